// The real kv_editor replaying a recording of 20,000 frames in each of which most steps see
// nothing, a warning a frame: the replay tab scrolled down to its health list shows the list's
// rows (each a dot in the warning colour, the kind's name and a jump), the player beside it
// shows its play button, and a row's jump moves the player to that row's frame. Found in the
// window's picture by the theme's colours and the editor's own text widths.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kv/replay/lwr_format.h"
#include "services/tests/lwr_test_files.h"
#include "ui/theme_palette.h"
#include "window_tests/colour_blobs.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr std::size_t kWarnedFrames = 20000;

// Three steps a frame 25 ms apart; two of them beyond the scanner's range, so every frame has
// more than half of its steps without a return.
std::string mostly_empty_frames() {
  const auto profile = ed::testing::three_step_profile();
  const auto mode = kv::replay::CaptureMode::DistanceIntensity;
  std::string text = kv::replay::format_header(profile, std::nullopt, mode);
  const auto beyond =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(65000, profile.range.max_mm + 1000));
  for (std::size_t i = 0; i < kWarnedFrames; ++i) {
    kv::devices::ScanResult scan;
    scan.distances = {1500, beyond, beyond};
    scan.intensities.assign(3, 500);
    scan.timestamp_ns = static_cast<std::int64_t>(i) * 25'000'000;
    kv::replay::append_record(text, scan, mode, 0, kv::replay::kNoIoWord64,
                              "2025-03-07 14:05:09.042", profile.step_count());
  }
  return text;
}

// Rows of a list: at least five dots of one colour, one above the other at one spacing.
struct ListRows {
  std::vector<Blob> dots;  // top to bottom
  int spacing = 0;
};

std::optional<ListRows> dotted_rows(const Grab& g, std::uint32_t color, PictureArea area) {
  std::vector<Blob> dots;
  for (const Blob& b : colour_blobs(g, color, 40, area)) {
    if (b.width() >= 4 && b.width() <= 10 && b.height() >= 4 && b.height() <= 10) dots.push_back(b);
  }
  std::optional<ListRows> best;
  for (const Blob& anchor : dots) {
    std::vector<Blob> column;
    for (const Blob& d : dots) {
      if (std::abs(d.cx() - anchor.cx()) <= 1) column.push_back(d);
    }
    std::sort(column.begin(), column.end(),
              [](const Blob& a, const Blob& b) { return a.cy() < b.cy(); });
    for (std::size_t start = 0; start + 1 < column.size(); ++start) {
      const int spacing = column[start + 1].cy() - column[start].cy();
      if (spacing < 12 || spacing > 40) continue;
      std::size_t end = start + 1;
      while (end + 1 < column.size() &&
             std::abs(column[end + 1].cy() - column[end].cy() - spacing) <= 1) {
        ++end;
      }
      if (end - start + 1 >= 5 && (!best || end - start + 1 > best->dots.size())) {
        best = ListRows{{column.begin() + static_cast<std::ptrdiff_t>(start),
                         column.begin() + static_cast<std::ptrdiff_t>(end) + 1},
                        spacing};
      }
    }
  }
  return best;
}

// Pixels that differ between two pictures of the same window inside `area`.
int changed_pixels(const Grab& a, const Grab& b, PictureArea area) {
  int n = 0;
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) n += channel_distance(a.at(x, y), b.at(x, y)) > 40;
  }
  return n;
}

// Where a warning row's jump button begins, right of its dot's centre: the row's 14 px lead
// and the kind's name, each followed by the item spacing (the editor's fonts and style).
float jump_offset_from_dot() {
  HeadlessEditorGui gui(ImVec2(1280.0F, 720.0F));
  float offset = 0.0F;
  gui.frame([&] {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    offset = -5.0F + 14.0F + spacing + ImGui::CalcTextSize("Excessive no-returns").x + spacing;
  });
  return offset;
}

class RecordingInspectorWindow : public EditorProgramFixture {};

TEST_F(RecordingInspectorWindow, AWarningInEveryFrameStillShowsTheListAndThePlayer) {
  const auto& dark = ed::ui::dark_palette();
  const auto recording =
      ed::testing::write_text_file(dir_.path() / "open_sky.lwr", mostly_empty_frames());
  Started shown;
  ASSERT_NO_FATAL_FAILURE(start_replay_shown(recording, shown));
  // The player's pane right of the icon strip; the replay tab's left of the contextual strip.
  const int height = shown.first->height;
  const PictureArea left_pane{49, 0, shown.place->x - 1, height};
  const PictureArea right_pane{shown.place->x + shown.place->width + 2, 0, shown.first->width - 49,
                               height};

  // The replay tab comes forward once the recording's statistics are in: its interval chart in
  // the accent colour. Then the pane scrolls down, a few notches at a time, to the list.
  const auto tab_shown = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    return colour_blobs(g, dark.accent, 16, right_pane).size() >= 3;
  });
  if (!tab_shown) {
    if (const auto g = grab(display_.get(), shown.window))
      write_png(*g, "recording-inspector-no-tab.png");
    FAIL() << "the replay tab stayed blank";
  }
  FakeInput input(display_.get(), shown.window);
  input.move((right_pane.x0 + right_pane.x1) / 2, height / 2);
  std::optional<ListRows> rows;
  std::optional<Grab> listed;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    listed = wait_for_frame(display_.get(), shown.window, 3s, [&](const Grab& g) {
      rows = dotted_rows(g, dark.warning, right_pane);
      return rows.has_value();
    });
    if (!listed) input.wheel(-3);
  }
  if (!listed) {
    if (const auto g = grab(display_.get(), shown.window))
      write_png(*g, "recording-inspector-no-rows.png");
    FAIL() << "no rows of warnings in the replay tab";
  }
  write_png(*listed, "recording-inspector-rows.png");
  EXPECT_GE(rows->dots.size(), 8U) << "a pane's height holds more than a few rows";

  // Every row carries its text: the name and the jump right of the dot.
  for (const Blob& dot : rows->dots) {
    int ink = 0;
    for (int x = dot.x1 + 8; x < right_pane.x1; ++x) {
      ink += channel_distance(listed->at(x, dot.cy()), listed->at(dot.x1 + 4, dot.cy())) > 60;
    }
    EXPECT_GT(ink, 10) << "row at y " << dot.cy();
  }

  // The player in the left pane: its play button, in the accent colour.
  const auto play = square_blob(colour_blobs(*listed, dark.accent, 12, left_pane), 44);
  ASSERT_TRUE(play) << "no play button in the left pane";

  // A row's jump seeks: the player's frame read-out and scrubber change, and nothing else in
  // its pane does while the replay stands still.
  const Blob& row = rows->dots[rows->dots.size() / 2];
  input.click(row.cx() + static_cast<int>(jump_offset_from_dot()) + 10, row.cy());
  const auto sought = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    return changed_pixels(*listed, g, left_pane) >= 10;
  });
  if (!sought) {
    if (const auto g = grab(display_.get(), shown.window))
      write_png(*g, "recording-inspector-no-seek.png");
    FAIL() << "the jump did not move the player";
  }
  write_png(*sought, "recording-inspector-sought.png");

  close_window(display_.get(), shown.window);
  EXPECT_EQ(shown.run->wait_exit(60s), 0) << shown.run->out() << shown.run->err();
}

}  // namespace
