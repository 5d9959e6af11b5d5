/*
 * Checks how an LWR recording is held in memory, from capture mode names up to whole frames. A
 * mode name is parsed to an enum, and make_step turns one token's raw distance and intensity pairs
 * into a step with three echo slots, marking each slot valid or invalid against the recording's
 * maximum distance. Frames collect such steps, and the recording derives step counts and angles
 * from its header fields. The maximum must therefore be known before the steps are built, since
 * validity is settled in make_step and not when a step is read.
 */
#include <gtest/gtest.h>

#include "kv/replay/lwr_recording.h"

using kv::replay::CaptureMode;
using kv::replay::LwrRecording;

// Two spellings share each known mode, so a name does not survive a round trip: "MD_Capture_mode"
// parses to Distance, which is named "GD_Capture_mode" again.
TEST(CaptureModeTest, ReaderNamesWriterNamesAndFlags) {
  const struct {
    const char* text;
    CaptureMode mode;
  } cases[] = {
      {"GD_Capture_mode", CaptureMode::Distance},
      {"MD_Capture_mode", CaptureMode::Distance},
      {"GE_Capture_mode", CaptureMode::DistanceIntensity},
      {"ME_Capture_mode", CaptureMode::DistanceIntensity},
      {"HE_Capture_mode", CaptureMode::MultiEchoIntensity},
      {"NE_Capture_mode", CaptureMode::MultiEchoIntensity},
      {"HD_Capture_mode", CaptureMode::MultiEcho},
      {"ND_Capture_mode", CaptureMode::MultiEcho},
      {"gd_capture_mode", CaptureMode::Unknown},
      {"", CaptureMode::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::replay::parse_capture_mode(c.text), c.mode) << c.text;

  // The numbers do not rise with the data a mode carries: 2 has intensities and 3 has none, so
  // code must ask capture_mode_has_intensity instead of comparing values.
  EXPECT_EQ(static_cast<int>(CaptureMode::MultiEchoIntensity), 2);
  EXPECT_EQ(static_cast<int>(CaptureMode::MultiEcho), 3);
  EXPECT_EQ(kv::replay::capture_mode_name(CaptureMode::Distance), "GD_Capture_mode");
  EXPECT_EQ(kv::replay::capture_mode_name(CaptureMode::MultiEcho), "HD_Capture_mode");
  EXPECT_EQ(kv::replay::capture_mode_name(CaptureMode::Unknown), "");
  EXPECT_TRUE(kv::replay::capture_mode_has_intensity(CaptureMode::MultiEchoIntensity));
  EXPECT_FALSE(kv::replay::capture_mode_has_intensity(CaptureMode::MultiEcho));
  EXPECT_TRUE(kv::replay::capture_mode_is_multi_echo(CaptureMode::MultiEcho));
  EXPECT_FALSE(kv::replay::capture_mode_is_multi_echo(CaptureMode::DistanceIntensity));
}

TEST(LwrRecordingTest, HoldsTheThreeStepDistanceIntensityExample) {
  LwrRecording rec;
  rec.app_name = "kavora";
  rec.app_version = "1.0.1";
  rec.firmware_version = "1.0.0";
  rec.model = "MSR-1A";
  rec.serial_number = "KVX1A000001";
  rec.start_step = 0;
  rec.end_step = 2;
  rec.front_step = 1;
  rec.total_steps = 1440;
  rec.min_distance = 20;
  rec.max_distance = 10000;
  rec.motor_speed = 2400;
  rec.scan_msec = 25;
  rec.capture_mode = kv::replay::parse_capture_mode("GE_Capture_mode");
  // Frames are filled by position: time text, milliseconds, steps, then two I/O words. A change in
  // the field order has to be followed here.
  rec.frames.push_back({"2025-03-07 14:05:09.042",
                        0,
                        {kv::replay::make_step({{1523, 812}}, rec.max_distance),
                         kv::replay::make_step({{262140, 0}}, rec.max_distance),
                         kv::replay::make_step({{1530, 799}}, rec.max_distance)},
                        kv::replay::kNoIoWord,
                        kv::replay::kNoIoWord});
  rec.frames.push_back({"2025-03-07 14:05:09.067",
                        25,
                        {kv::replay::make_step({{1524, 815}}, rec.max_distance),
                         kv::replay::make_step({{262140, 0}}, rec.max_distance),
                         kv::replay::make_step({{1529, 801}}, rec.max_distance)},
                        262143,
                        262143});

  EXPECT_EQ(rec.grouping, 1);
  // Both ends count: 2 - 0 + 1 = 3. The angle is taken from the front step, (0 - 1) * 360 / 1440 =
  // -0.25 degrees.
  EXPECT_EQ(rec.step_count(), 3u);
  EXPECT_DOUBLE_EQ(rec.step_angle_deg(0), -0.25);
  EXPECT_DOUBLE_EQ(rec.step_angle_deg(2), 0.25);
  ASSERT_EQ(rec.frames.size(), 2u);
  const auto f0 = rec.frames[0];
  EXPECT_TRUE(f0.step(0).has_return());
  EXPECT_EQ(f0.step(0).echoes[0].distance, 1523u);
  EXPECT_EQ(f0.step(0).echoes[0].intensity, 812u);
  EXPECT_EQ(f0.step(0).echoes[2].distance, 1523u);  // later slots repeat the last echo
  EXPECT_FALSE(f0.step(1).has_return());
  // 262140 lies beyond the maximum of 10000, so the slot is invalid and adds nothing to the count.
  EXPECT_EQ(f0.step(1).count, 0);
  EXPECT_EQ(rec.frames[1].timestamp_ms(), 25u);
  EXPECT_EQ(rec.frames[1].outputs(), 262143u);
  EXPECT_EQ(rec.event_schema, 0u);
  EXPECT_TRUE(rec.event_markers.empty());
}

TEST(LwrRecordingTest, StepsCountOnlyValidEchoes) {
  // Two returns in a multi-echo mode: the third slot repeats the second.
  auto two = kv::replay::make_step({{1500, 80}, {2100, 12}}, 0);
  EXPECT_EQ(two.count, 2);
  EXPECT_EQ(two.echoes[2].distance, 2100u);
  EXPECT_EQ(two.echoes[2].intensity, 12u);

  // First echo invalid, a later one valid: count 1 but no return.
  auto late = kv::replay::make_step({{262140, 0}, {900, 5}}, 10000);
  // has_return looks at the first echo, not at the count, so the two can disagree.
  EXPECT_EQ(late.count, 1);
  EXPECT_FALSE(late.has_return());

  // Beyond a positive maximum distance is invalid; without a maximum only no-return is.
  EXPECT_TRUE(kv::replay::make_step({{10001, 0}}, 10000).echoes[0].invalid);
  EXPECT_FALSE(kv::replay::make_step({{10001, 0}}, 0).echoes[0].invalid);

  // An empty token: three invalid no-return slots.
  auto empty = kv::replay::make_step({}, 10000);
  EXPECT_EQ(empty.count, 0);
  for (const auto& e : empty.echoes) {
    EXPECT_EQ(e.distance, kv::replay::kNoReturnDistance);
    EXPECT_TRUE(e.invalid);
  }
}
