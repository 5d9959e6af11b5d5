/*
 * Feeds synthetic scan frames to a timeline view model and checks both its counters and what the
 * timing panel draws from it. TimingRig numbers the frames and hands them to a fake stream; the
 * model updates on each feed, without a frame being drawn, and the panel functions then read it
 * inside a headless GUI frame. Gaps come from skipped sequence numbers, and drift needs sensor
 * stamps, so a test picks its scenario through the arguments of feed(). Some sections need an
 * extra draw before their text is read, since headers and tables settle over one frame.
 */
#include "panels/timing_panel.h"

#include <gtest/gtest.h>

#include <optional>

#include "panels/tests/panel_gui_rig.h"
#include "services/tests/fake_services.h"
#include "ui/theme_palette.h"
#include "view_models/tests/timeline_test_doubles.h"
#include "widgets/tests/draw_list_probe.h"
#include "widgets/time_series_plot.h"

namespace kv::editor {
namespace {

using testing::PanelGui;
using testing::shows;

// Nanoseconds in a millisecond. Host times are fed in nanoseconds and sensor stamps in
// milliseconds, so only the host side is multiplied by it.
constexpr std::int64_t kMs = 1'000'000;

// The fakes are declared before the view model because its initialiser uses them; this order also
// destroys the model first, while they still exist.
struct TimingRig {
  testing::FedScanStream stream;
  testing::FakePipeline pipeline;
  testing::StatusGateway gateway;
  testing::ScriptedProxyService proxy;
  testing::StubReplayService replay;
  LiveTimelineViewModel vm{stream, pipeline, gateway, proxy, replay};
  std::uint64_t sequence = 0;

  // Skipping k leaves k sequence numbers unused before this frame: after ten plain frames, a skip
  // of 2 sends number 13 and loses 11 and 12. An empty stamp stands for a source without a sensor
  // clock.
  void feed(std::int64_t host_ns, std::optional<std::uint32_t> stamp, std::uint64_t skip = 0) {
    sequence += 1 + skip;
    kv::devices::ScanFrame f;
    f.source_id = 1;
    f.frame_sequence = sequence;
    f.result.timestamp_ns = host_ns;
    f.result.sensor_timestamp_ms = stamp;
    f.result.distances = {0, 100, 200, 300};
    stream.feed(f);
  }
};

TEST(TimingPanelTexts, UptimeAndGapClock) {
  struct Case {
    std::int64_t ms;
    const char* uptime;
    const char* clock;
  };
  const Case cases[] = {
      {3'723'004, "01:02:03", "01:02:03.004"},
      {25 * 3'600'000LL, "25:00:00", "01:00:00.000"},
      {-5, "00:00:00", "00:00:00.000"},
      {59'999, "00:00:59", "00:00:59.999"},
  };
  // 3,723,004 ms is 1 h 2 min 3.004 s. The two formats part at 25 hours: uptime keeps counting to
  // 25:00:00, while the gap clock wraps at a day to 01:00:00.000. Negative input shows as zero in
  // both.
  for (const Case& c : cases) {
    EXPECT_EQ(format_timing_uptime(c.ms), c.uptime);
    EXPECT_EQ(format_timing_gap_clock(c.ms * kMs), c.clock);
  }
  EXPECT_STREQ(timing_link_state_name(static_cast<kv::network::TransportState>(9)), "Unknown");
  EXPECT_STREQ(timing_link_state_name(kv::network::TransportState::Reconnecting), "Reconnecting");
}

TEST(TimingPanel, WaitsForFramesThenShowsTheSections) {
  PanelGui gui;
  TimingRig rig;
  std::string text = gui.draw([&] { draw_timing_tab(rig.vm); });
  EXPECT_TRUE(shows(text, "Timing"));
  EXPECT_TRUE(shows(text, "Freeze"));
  EXPECT_TRUE(shows(text, "Connected"));
  EXPECT_TRUE(shows(text, "Simulation"));
  EXPECT_TRUE(shows(text, "Uptime: 00:00:00    Reconnects: 0    Live: 0.00 Hz"));
  EXPECT_TRUE(shows(text, "Waiting for first frames..."));

  // Simulation frames: no stamps, so no sensor row and no drift.
  for (int i = 0; i < 10; ++i) rig.feed(i * 25 * kMs, std::nullopt);
  rig.feed(10 * 25 * kMs, std::nullopt, 2);
  gui.draw([&] { draw_timing_tab(rig.vm); });  // headers open themselves on this frame
  text = gui.draw([&] { draw_timing_tab(rig.vm); });
  EXPECT_FALSE(shows(text, "Waiting for first frames..."));
  EXPECT_TRUE(shows(text, "dt host"));
  EXPECT_FALSE(shows(text, "dt sensor"));
  EXPECT_TRUE(shows(text, "no-return"));
  EXPECT_TRUE(shows(text, "dt distribution"));
  // Eleven frames 25 ms apart cover 250 ms, yet the rate reads 11 and not 40. It is a count of
  // received frames rather than the inverse of their spacing, and the two skipped numbers are not
  // included.
  EXPECT_TRUE(shows(text, "Live: 11.00 Hz"));
}

TEST(TimingPanel, ClosedSectionsOpenToShowGapsAndDrift) {
  PanelGui gui;
  TimingRig rig;
  for (int i = 0; i < 10; ++i) rig.feed(i * 25 * kMs, std::nullopt);
  std::string text;
  // SetNextItemOpen affects just the item that follows, so it is repeated before each section.
  // Without it a closed header would hide the text that the test looks for.
  const auto open_all = [&] {
    ImGui::SetNextItemOpen(true);
    draw_timing_continuity(rig.vm);
    ImGui::SetNextItemOpen(true);
    draw_timing_drift(rig.vm);
  };
  text = gui.draw(open_all);
  // The trace copies the text of this first draw; later assignments to the variable do not change
  // what a failure prints.
  SCOPED_TRACE(text);
  EXPECT_TRUE(shows(text, "Frames received: 10    Gaps detected: 0"));
  EXPECT_TRUE(shows(text, "No gaps detected yet."));
  EXPECT_TRUE(shows(text, "Drift unavailable in this mode."));

  rig.feed(10 * 25 * kMs, std::nullopt, 2);
  gui.draw(open_all);  // a new table measures its columns first
  text = gui.draw(open_all);
  // The gap counter rises once per break in the sequence, not once per lost frame, so two missing
  // frames make one gap.
  EXPECT_TRUE(shows(text, "Gaps detected: 1"));
  EXPECT_TRUE(shows(text, "host"));
  // Frames 11 and 12 went missing between 225 ms and 250 ms.
  EXPECT_TRUE(shows(text, "11"));
  EXPECT_TRUE(shows(text, "13"));
  EXPECT_TRUE(shows(text, "25.0"));
  EXPECT_FALSE(shows(text, "No gaps detected yet."));
}

TEST(TimingPanel, FreezeHoldsTheSeriesWhileCountersRise) {
  PanelGui gui;
  TimingRig rig;
  for (int i = 0; i < 10; ++i) rig.feed(i * 25 * kMs, 1000 + i * 25);
  const auto body = [&] { draw_timing_panel(rig.vm); };
  std::string text = gui.press("Freeze", body);
  EXPECT_TRUE(rig.vm.frozen);
  text = gui.draw(body);
  EXPECT_TRUE(shows(text, "Frozen"));
  // This is a copy, so the later comparison sets the old values against the live series. The frame
  // fed next has a new host time and skips three numbers, which moves the counters to 11 frames
  // and 1 gap but must leave the series alone.
  const auto series = rig.vm.host_series.values;
  rig.feed(10 * 25 * kMs, 1000 + 10 * 25, 3);
  EXPECT_EQ(rig.vm.host_series.values, series);
  EXPECT_EQ(rig.vm.frames_received, 11U);
  EXPECT_EQ(rig.vm.gaps_detected, 1U);

  // The frozen button wears the warning colour.
  testing::plain_geometry_style();
  const ImU32 warning = ui::pack_rgb(ui::active_palette->warning);
  // The colour is looked up inside the draw callback because the current window's draw list can be
  // read only while that window is being built.
  gui.draw([&] {
    body();
    EXPECT_GT(testing::vertices_of_color(*ImGui::GetWindowDrawList(), warning).count, 0);
  });
  // The button's label changes with the state, so it has to be pressed by its new name to
  // unfreeze.
  gui.press("Frozen", body);
  EXPECT_FALSE(rig.vm.frozen);
}

TEST(TimingPanel, ReanchorClearsTheAnchor) {
  PanelGui gui;
  TimingRig rig;
  // Four stamped frames are enough for the model to anchor. No frame is fed after the press, so
  // the cleared anchor can be observed before new data arrives.
  for (int i = 0; i < 4; ++i) rig.feed(i * 25 * kMs, 1000 + i * 25);
  ASSERT_TRUE(rig.vm.anchored);
  const auto body = [&] {
    ImGui::SetNextItemOpen(true);
    draw_timing_drift(rig.vm);
  };
  gui.draw(body);
  gui.press("Re-anchor", body);
  EXPECT_FALSE(rig.vm.anchored);
  EXPECT_FALSE(rig.vm.anchor_sensor_ms.has_value());
}

TEST(TimingPanel, EmptyHistogramSaysSo) {
  PanelGui gui;
  const std::array<std::uint32_t, 16> none{};
  EXPECT_TRUE(
      shows(gui.draw([&] { draw_dt_histogram(none, 0, 0); }), "dt distribution: no data yet."));
  std::array<std::uint32_t, 16> some{};
  some[3] = 2;
  testing::plain_geometry_style();
  const ImU32 accent = ui::pack_rgb(ui::active_palette->accent);
  gui.draw([&] {
    draw_dt_histogram(some, 20, 60);
    // Sixteen bars, the tallest 36 px for the largest count.
    const auto bar = testing::vertices_of_color(*ImGui::GetWindowDrawList(), accent);
    // Bins with a count of zero still emit their four vertices, so the total is 64 although only
    // bin 3 holds anything.
    EXPECT_EQ(bar.count, 16 * 4);
    EXPECT_NEAR(bar.max_y - bar.min_y, 36.0F, 0.01F);
  });
}

}  // namespace
}  // namespace kv::editor
