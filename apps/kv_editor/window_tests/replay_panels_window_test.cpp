// The real kv_editor replaying a recording with one sensor gap: the play button pressed with
// the pointer, the replay tab's "Δt" strip chart with the gap's spike where its frame lies and
// the playhead moving right, then the timing tab from the contextual strip with the sensor
// interval's spike. Everything is found in the window's picture by the theme's colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/editor_frame_rules.h"
#include "ui/theme_palette.h"
#include "services/tests/lwr_test_files.h"
#include "window_tests/colour_blobs.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr std::size_t kReplayPanelsFrames = 200;
constexpr std::size_t kGapFrame = 120;  // the frame after the 100 ms gap

// 25 ms apart, 100 ms before kGapFrame.
std::vector<std::uint32_t> gap_stamps() {
  std::vector<std::uint32_t> stamps;
  std::uint32_t t = 0;
  for (std::size_t i = 0; i < kReplayPanelsFrames; ++i) {
    if (i == kGapFrame) t += 75;
    stamps.push_back(t);
    t += 25;
  }
  return stamps;
}

// A strip chart's line in `color`: its bottom row (where most of a mostly flat series lies),
// the line's horizontal extent on it, and the x of the pixels well above it.
struct StripChart {
  int baseline = 0;
  int left = 0;
  int right = 0;
  std::vector<int> raised_x;  // pixels 20 to 46 px above the baseline
};

std::optional<StripChart> find_strip_chart(const Grab& g, std::uint32_t color, int tolerance,
                                           PictureArea r) {
  std::map<int, std::vector<int>> rows;
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, g.height); ++y) {
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, g.width); ++x) {
      if (near(g, x, y, color, tolerance)) rows[y].push_back(x);
    }
  }
  if (rows.empty()) return std::nullopt;
  StripChart c;
  std::size_t best = 0;
  for (const auto& [y, xs] : rows) {
    if (xs.size() > best) {
      best = xs.size();
      c.baseline = y;
    }
  }
  if (best < 40) return std::nullopt;
  c.left = rows[c.baseline].front();
  c.right = rows[c.baseline].back();
  for (int y = c.baseline - 46; y <= c.baseline - 20; ++y) {
    const auto it = rows.find(y);
    if (it == rows.end()) continue;
    for (const int x : it->second) {
      if (x >= c.left && x <= c.right) c.raised_x.push_back(x);
    }
  }
  return c;
}

// The rightmost column of the chart's box where `g` differs from `reference` over most of the
// box's height: the playhead, when it has moved right of where it stood in `reference` (the
// series and the captions stay put; the baseline rows are left out).
std::optional<int> moved_playhead_x(const Grab& reference, const Grab& g, const StripChart& c) {
  std::optional<int> found;
  for (int x = c.left; x <= c.right; ++x) {
    int n = 0;
    for (int y = c.baseline - 40; y <= c.baseline - 5; ++y) {
      n += channel_distance(reference.at(x, y), g.at(x, y)) > 30 ? 1 : 0;
    }
    if (n >= 20) found = x;
  }
  return found;
}

double mean(const std::vector<int>& v) {
  double sum = 0.0;
  for (const int x : v) sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

class ReplayPanelsWindow : public EditorProgramFixture {};

TEST_F(ReplayPanelsWindow, PlayMovesThePlayheadPastTheGapAndTheTimingTabShowsItsSpike) {
  const auto& dark = ed::ui::dark_palette();
  const auto recording = ed::testing::write_text_file(dir_.path() / "sensor_gap.lwr",
                                                      ed::testing::lwr_text(gap_stamps(), 1500));
  Started shown;
  ASSERT_NO_FATAL_FAILURE(start_replay_shown(recording, shown));
  const CanvasPlace canvas = *shown.place;
  const int width = shown.first->width;
  const int height = shown.first->height;
  // The panes beside the canvas: the left one right of the icon strip, the right one left of
  // the contextual strip.
  const PictureArea left_pane{49, 0, canvas.x - 1, height};
  const PictureArea right_pane{canvas.x + canvas.width + 2, 0, width - 49, height};
  const PictureArea contextual_strip{width - 48, 0, width, height};

  // The replay tab comes forward by itself once the recording's statistics are in, with the
  // interval chart's gap spike at the gap's frame.
  std::optional<StripChart> chart;
  const auto chart_shown = [&](const Grab& g) {
    chart = find_strip_chart(g, dark.accent, 40, right_pane);
    return chart && !chart->raised_x.empty();
  };
  if (!wait_for_frame(display_.get(), shown.window, 60s, chart_shown)) {
    if (const auto g = grab(display_.get(), shown.window))
      write_png(*g, "replay-panels-no-chart.png");
    FAIL() << "no interval chart with a spike in the right pane";
  }
  // Once the pane has settled, the picture the playhead's moves are told from.
  std::this_thread::sleep_for(1500ms);
  const auto with_chart = wait_for_frame(display_.get(), shown.window, 30s, chart_shown);
  ASSERT_TRUE(with_chart) << shown.run->out() << shown.run->err();
  write_png(*with_chart, "replay-panels-before-play.png");
  const double span = chart->right - chart->left;
  ASSERT_GT(span, 100.0);
  const double spike_at = (mean(chart->raised_x) - chart->left) / span;
  EXPECT_NEAR(spike_at, static_cast<double>(kGapFrame) / (kReplayPanelsFrames - 1), 0.04);

  const auto play = square_blob(colour_blobs(*with_chart, dark.accent, 12, left_pane), 44);
  ASSERT_TRUE(play) << "no play button in the left pane";
  FakeInput input(display_.get(), shown.window);
  input.click(play->cx(), play->cy());

  std::optional<int> first_x;
  const auto playing = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    first_x = moved_playhead_x(*with_chart, g, *chart);
    return first_x && *first_x > chart->left + 4;
  });
  if (!playing) {
    if (const auto g = grab(display_.get(), shown.window))
      write_png(*g, "replay-panels-not-playing.png");
    FAIL() << "the playhead never left the start";
  }
  std::optional<int> later_x;
  const auto later = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    later_x = moved_playhead_x(*with_chart, g, *chart);
    return later_x && *later_x > *first_x + 10;
  });
  ASSERT_TRUE(later) << "the playhead stayed at " << *first_x;
  write_png(*playing, "replay-panels-playing.png");
  write_png(*later, "replay-panels-later.png");

  // The contextual strip: the replay entry is the highlighted one; the timing entry sits as
  // many buttons below it as the strip's list says.
  const auto active = square_blob(colour_blobs(*later, dark.accent, 12, contextual_strip), 38);
  ASSERT_TRUE(active) << "no highlighted entry in the contextual strip";
  std::vector<ed::ContextualStripEntry> entries;
  ed::build_contextual_strip(entries, ed::ui::DisplayDensity::advanced, kv::runtime::ModeId::Replay,
                             ed::ContextualStripBadges{});
  const auto index_of = [&](ed::ContextualTab tab) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].tab == tab) return static_cast<int>(i);
    }
    return -1;
  };
  const int replay_index = index_of(ed::ContextualTab::replay);
  const int timing_index = index_of(ed::ContextualTab::timing);
  ASSERT_GE(replay_index, 0);
  ASSERT_GE(timing_index, 0);
  // 38 px buttons 4 px apart.
  input.click(active->cx(), active->cy() + (timing_index - replay_index) * 42);

  // The timing tab: the sensor interval chart, higher up than anything of the replay tab in its
  // colour (the distance chart under the interval chart), rises well above its floor where the
  // gap lies. Which other frames the tab sees depends on how often the editor draws on this
  // machine (a missed frame lifts the chart too), so only the rise is looked for.
  std::optional<StripChart> sensor;
  const auto timing = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    sensor = find_strip_chart(g, dark.accent_soft, 16, right_pane);
    return sensor && sensor->baseline < chart->baseline - 20 && !sensor->raised_x.empty();
  });
  if (!timing) {
    if (const auto g = grab(display_.get(), shown.window))
      write_png(*g, "replay-panels-no-timing.png");
    FAIL() << "no sensor interval chart with a spike";
  }
  write_png(*timing, "replay-panels-timing.png");
}

}  // namespace
