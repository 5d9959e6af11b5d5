/*
 * Tests the decisions behind the status bar without drawing it. Stream health, read-out texts and
 * snap names are checked as tables of inputs and results. For the layout, fixed widths take the
 * place of measured text, so the step from one shortened form to the next can be checked to the
 * pixel, and the chosen layout is measured again with the same widths. The last test edits a
 * connection and reads the endpoint label after each change.
 */
#include "panels/status_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/tests/status_panels_test_support.h"
#include "view_models/connection_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

TEST(StatusBarReadouts, StreamHealthByPhaseAndAgeOfTheLastFrame) {
  struct Case {
    std::uint8_t phase;
    std::int64_t ms;
    StreamHealth health;
    const char* name;
  };
  // In phase 3 the age decides, and a limit belongs to the worse state: 199 is Live, 200 Stalling,
  // 2000 Stalled. The rows for phases 0, 2 and 4 are Offline whatever the age.
  const std::vector<Case> cases = {
      {3, 0, StreamHealth::live, "Live"},           {3, 199, StreamHealth::live, "Live"},
      {3, 200, StreamHealth::stalling, "Stalling"}, {3, 1999, StreamHealth::stalling, "Stalling"},
      {3, 2000, StreamHealth::stalled, "Stalled"},  {2, 0, StreamHealth::offline, "Offline"},
      {0, 50000, StreamHealth::offline, "Offline"}, {4, 10, StreamHealth::offline, "Offline"},
  };
  for (const Case& c : cases) {
    const StreamHealth h = stream_health(static_cast<kv::devices::GatewayPhase>(c.phase), c.ms);
    EXPECT_EQ(h, c.health) << int(c.phase) << " " << c.ms;
    EXPECT_STREQ(stream_health_name(h), c.name);
  }
}

TEST(StatusBarReadouts, TextsOfEachGroup) {
  // Passed in as the time formatter, so the expected recording texts show the raw milliseconds.
  const auto elapsed = [](std::uint64_t ms) { return "t=" + std::to_string(ms); };
  struct Case {
    const char* name;
    StatusReadoutInputs in;
    std::vector<std::string> texts;  // health full, compact, cursor full, compact, zoom, snap
                                     // full, compact, rec full, label
  };
  // Metres become rounded millimetres: 1.2346 gives 1235. The -0.0004 is -0.4 mm and must print as
  // 0, not -0.
  StatusReadoutInputs live;
  live.health = StreamHealth::live;
  live.frames_last_second = 30.4;
  live.cursor_valid = true;
  live.cursor_x_m = 1.2346;
  live.cursor_y_m = -0.0004;
  live.zoom = 0.756F;
  live.snap = true;
  live.grid_step_m = 0.1F;
  live.recording = RecorderState::recording;
  live.recording_elapsed_ms = 1500;

  // The copy keeps zoom, snap and elapsed time. Its 1500 frames are capped at 999, and a step of
  // 0.25 has no short name, so it is written with two decimals.
  StatusReadoutInputs fast = live;
  fast.frames_last_second = 1500.0;
  fast.cursor_x_m = -2.0;
  fast.cursor_y_m = 3.0006;
  fast.grid_step_m = 0.25F;
  fast.recording = RecorderState::finalizing;

  // With no valid cursor the position is dashes, and with no grid step set snap reads "on". The
  // compact health text is the age alone.
  StatusReadoutInputs stalling;
  stalling.health = StreamHealth::stalling;
  stalling.ms_since_last_frame = 450;
  stalling.snap = true;

  // A recorder in the error state gets empty recording texts.
  StatusReadoutInputs offline;
  offline.recording = RecorderState::error;

  const std::vector<Case> cases = {
      {"live",
       live,
       {"Live  30 fps", "Live 30", "X 1235  Y 0 mm", "1235,0 mm", "76%", "Snap 10 cm", "10 cm",
        "REC  t=1500", "REC"}},
      {"fast",
       fast,
       {"Live  999 fps", "Live 999", "X -2000  Y 3001 mm", "-2000,3001 mm", "76%", "Snap 0.25 m",
        "0.25 m", "FIN  t=1500", "FIN"}},
      {"stalling",
       stalling,
       {"Stalling  450ms", "450ms", "X --  Y -- mm", "--,-- mm", "100%", "Snap on", "on", "", ""}},
      {"offline",
       offline,
       {"Offline", "Offline", "X --  Y -- mm", "--,-- mm", "100%", "Snap off", "off", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusReadoutTexts t = format_status_readouts(c.in, elapsed);
    EXPECT_EQ(
        (std::vector<std::string>{t.health_full, t.health_compact, t.cursor_full, t.cursor_compact,
                                  t.zoom, t.snap_full, t.snap_compact, t.rec_full, t.rec_label}),
        c.texts);
  }
}

TEST(StatusBarReadouts, SnapStepNames) {
  // Powers of ten from 1 mm to 100 m have short names. Other steps are written in metres with two
  // decimals, and so is 1000, which lies past that range.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.001F, "1 mm"}, {0.01F, "1 cm"},   {0.1F, "10 cm"},  {1.0F, "1 m"},
      {10.0F, "10 m"},  {100.0F, "100 m"}, {0.5F, "0.50 m"}, {1000.0F, "1000.00 m"},
  };
  for (const auto& [step, name] : cases) EXPECT_EQ(snap_step_name(step), name);
}

// Widths chosen so that every candidate has its own band: see the sums below.
ReadoutWidths sample_widths(bool recording) {
  // At full size while recording: health 12 + 60, cursor 10 + 5 + 100, zoom 10 + 5 + 30, snap 10 +
  // 5 + 60, recording 12 + 80, and four separators of 21 make 483. The 5 is the gap between glyph
  // and text.
  ReadoutWidths w;
  w.dot = 12.0F;
  w.cursor_glyph = w.zoom_glyph = w.snap_glyph = 10.0F;
  w.health_full = 60.0F;
  w.health_compact = 40.0F;
  w.cursor_full = 100.0F;
  w.cursor_compact = 70.0F;
  w.zoom_text = 30.0F;
  w.snap_full = 60.0F;
  w.snap_compact = 40.0F;
  w.rec_full = 80.0F;
  w.rec_label = 20.0F;
  w.recording = recording;
  return w;
}

TEST(StatusBarReadouts, TheFirstCandidateThatFitsWinsElseTheFallback) {
  // Levels are in the order health, cursor, zoom, snap, recording: 3 is full, 2 compact, 1 the
  // glyph or dot alone, 0 absent. An absent group takes its separator along: from c6 to c7 snap
  // loses 10 + 21, so 182 becomes 151.
  const ReadoutLevels c1{3, 3, 3, 3, 3}, c2{2, 2, 3, 2, 2}, c3{2, 2, 3, 1, 2}, c4{2, 1, 3, 1, 2},
      c5{2, 1, 3, 1, 1}, c6{2, 0, 3, 1, 1}, c7{2, 0, 3, 0, 1}, c8{2, 0, 1, 0, 1};
  // Without recording c4 and c5 are the same layout, so the idle rows go from c4 straight to c6.
  const auto idle = [](ReadoutLevels l) {
    l.recording = 0;
    return l;
  };
  struct Case {
    bool recording;
    float available;
    ReadoutLevels chosen;
    float width;
  };
  // An exact fit counts: 483 takes c1, and one pixel less takes c2. When nothing fits, c8 is
  // returned anyway, so the result can be wider than the space, as with 116 for 20.
  const std::vector<Case> cases = {
      {true, 483.0F, c1, 483.0F},        {true, 482.0F, c2, 353.0F},
      {true, 352.0F, c3, 308.0F},        {true, 307.0F, c4, 233.0F},
      {true, 232.0F, c5, 213.0F},        {true, 212.0F, c6, 182.0F},
      {true, 181.0F, c7, 151.0F},        {true, 150.0F, c8, 116.0F},
      {true, 20.0F, c8, 116.0F},         {false, 370.0F, idle(c1), 370.0F},
      {false, 369.0F, idle(c2), 300.0F}, {false, 299.0F, idle(c3), 255.0F},
      {false, 254.0F, idle(c4), 180.0F}, {false, 179.0F, idle(c6), 149.0F},
      {false, 148.0F, idle(c7), 118.0F}, {false, 117.0F, idle(c8), 83.0F},
      {false, 0.0F, idle(c8), 83.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.available) + (c.recording ? " recording" : ""));
    const ReadoutWidths w = sample_widths(c.recording);
    const ReadoutLevels chosen = choose_readout_layout(c.available, w);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_FLOAT_EQ(readout_layout_width(chosen, w), c.width);
  }
}

TEST(StatusBarViewModel, EndpointLabelOfTheEditedConnection) {
  testing::StaticGateway gateway;
  testing::EmptyScanStream scans;
  ConnectionViewModel connection(gateway, scans, ConnectionViewModel::Platform{});
  // The model's constructor needs a status source, but the label under test is built from the
  // connection.
  struct NoStatus final : IStatusAggregator {
    StatusSnapshot compose() override { return {}; }
    void extend_toast(std::uint64_t) override {}
    Signal<>& changed() override { return changed_; }
    Signal<> changed_;
  } status;
  ViewportViewModel viewport(ViewportViewModel::Sources{});
  // Created before the edits below, so the label has to be worked out from the connection's
  // current values at the time of the call.
  const StatusBarViewModel model(status, connection, viewport);

  connection.host = "10.0.0.7";
  connection.port = 2111;
  EXPECT_EQ(model.endpoint_label(), "10.0.0.7:2111");
  // Host and port stay set, yet the transport decides which fields are used. Without a port name
  // the placeholder stands alone, with no baud rate.
  connection.transport = kv::network::TransportKind::Serial;
  EXPECT_EQ(model.endpoint_label(), "(no serial port)");
  connection.serial_port = "/dev/ttyUSB0";
  connection.baud_rate = 115200;
  EXPECT_EQ(model.endpoint_label(), "/dev/ttyUSB0 @ 115200");
}

}  // namespace
}  // namespace kv::editor
