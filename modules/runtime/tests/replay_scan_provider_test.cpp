/*
 * Follows recorded data from the header and frames to the scans a device would deliver.
 * profile_from_header turns the header into a device profile, falling back to defaults or limits
 * for absent or extreme values, and FileReplayScanProvider uses recording and profile to build
 * ScanResult objects. frame_scan gives a whole frame by index, while next_scan gives a window of
 * the current row, which moves only through set_current_row in these tests. A status of 1 marks a
 * scan with nothing to deliver.
 */
#include "kv/replay/replay_scan_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "replay_test_support.h"

namespace kv::replay {
namespace {

using kv::devices::ScanResult;
using kv::simulation::StepWindow;
using std::chrono::milliseconds;

TEST(LwrRecordingExample, HoldsEveryHeaderFieldFrameAndStepOfTheExampleFile) {
  const auto r = testing::example_recording();
  EXPECT_EQ(r->app_name, "kavora");
  EXPECT_EQ(r->app_version, "1.0.1");
  EXPECT_EQ(r->firmware_version, "1.0.0");
  EXPECT_EQ(r->model, "MSR-1A");
  EXPECT_EQ(r->serial_number, "KVX1A000001");
  EXPECT_EQ(r->capture_mode, CaptureMode::DistanceIntensity);
  EXPECT_EQ(capture_mode_name(r->capture_mode), "GE_Capture_mode");
  EXPECT_EQ(r->step_count(), 3u);
  // Angles are measured from the front step, which is 1 here, so step 0 lies one interval of 360 /
  // 1440 degrees before it.
  EXPECT_DOUBLE_EQ(r->step_angle_deg(0), -0.25);
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(r->frames[1].timestamp_ms(), 25u);
  EXPECT_EQ(r->frames[1].logtime(), "2025-03-07 14:05:09.067");
  EXPECT_EQ(r->frames[0].inputs(), 262143u);
  EXPECT_EQ(r->frames[0].outputs(), 262143u);
  const auto& no_return = r->frames[0].step(1);
  EXPECT_FALSE(no_return.has_return());
  // A step without a return has a count of 0 but still carries the no-return distance in its first
  // echo, so code that reads that slot gets a defined value.
  EXPECT_EQ(no_return.count, 0);
  EXPECT_EQ(no_return.echoes[0].distance, kNoReturnDistance);
  const auto& step = r->frames[1].step(2);
  EXPECT_TRUE(step.has_return());
  EXPECT_EQ(step.echoes[0].distance, 1529u);
  EXPECT_EQ(step.echoes[0].intensity, 801u);
}

TEST(ProfileFromHeader, TakesIdentityGeometryRangeAndTimingFromTheHeader) {
  const auto r = testing::example_recording();
  const auto p = profile_from_header(*r);
  EXPECT_EQ(p.identity.model, "MSR-1A");
  EXPECT_EQ(p.identity.firmware, "1.0.0");
  EXPECT_EQ(p.identity.serial, "KVX1A000001");
  EXPECT_EQ(p.identity.protocol, "ZEVA 2.0");
  EXPECT_EQ(p.identity.vendor, "");
  EXPECT_EQ(p.identity.product, "");
  EXPECT_EQ(p.geometry.first_step, 0);
  EXPECT_EQ(p.geometry.last_step, 2);
  EXPECT_EQ(p.geometry.front_step, 1);
  // 360 degrees divided by the header's 1440 steps.
  EXPECT_FLOAT_EQ(p.geometry.angular_resolution_deg, 0.25f);
  EXPECT_EQ(p.range.min_mm, 20u);
  EXPECT_EQ(p.range.max_mm, 10000u);
  EXPECT_EQ(p.range.detection_max_mm, 100000u);
  EXPECT_EQ(p.timing.scan_rpm, 2400);
  EXPECT_EQ(p.timing.scan_cycle, milliseconds{25});
  // One millisecond less than the scan cycle, which keeps the profile valid: validation wants the
  // processing time below the cycle.
  EXPECT_EQ(p.timing.hp_processing, milliseconds{24});
  EXPECT_TRUE(p.capabilities.intensity);
  EXPECT_FALSE(p.capabilities.multiecho);
  EXPECT_FALSE(p.capabilities.io_information);
  EXPECT_TRUE(p.validate().ok());
}

TEST(ProfileFromHeader, EdgeValuesOfTheHeader) {
  struct Case {
    const char* what;
    std::function<void(LwrRecording&)> edit;
    std::function<void(const kv::devices::DeviceProfile&)> check;
  };
  // Each row changes a few header fields and checks only the profile fields that depend on them.
  // The names of the rows appear in failure output through SCOPED_TRACE.
  const std::vector<Case> cases = {
      {"minDistance 5 gives 10", [](LwrRecording& r) { r.min_distance = 5; },
       [](const auto& p) { EXPECT_EQ(p.range.min_mm, 10u); }},
      {"maxDistance 0 keeps 100000", [](LwrRecording& r) { r.max_distance = 0; },
       [](const auto& p) { EXPECT_EQ(p.range.max_mm, 100000u); }},
      {"minDistance 200000 without maxDistance",
       [](LwrRecording& r) {
         r.min_distance = 200000;
         r.max_distance = 0;
       },
       [](const auto& p) {
         // The maximum has to stay above the minimum, so it is raised to 200000 + 1, and the
         // detection limit is lifted along with it from its usual 100000.
         EXPECT_EQ(p.range.max_mm, 200001u);
         EXPECT_EQ(p.range.detection_max_mm, 200001u);
       }},
      {"endStep 12000 gives 9999", [](LwrRecording& r) { r.end_step = 12000; },
       [](const auto& p) { EXPECT_EQ(p.geometry.last_step, 9999); }},
      {"negative steps give 0",
       [](LwrRecording& r) {
         r.start_step = -4;
         r.front_step = -1;
       },
       [](const auto& p) {
         EXPECT_EQ(p.geometry.first_step, 0);
         EXPECT_EQ(p.geometry.front_step, 0);
       }},
      {"scanMsec 1 gives hp 1", [](LwrRecording& r) { r.scan_msec = 1; },
       [](const auto& p) { EXPECT_EQ(p.timing.hp_processing, milliseconds{1}); }},
      {"no scanMsec keeps 25", [](LwrRecording& r) { r.scan_msec = 0; },
       [](const auto& p) { EXPECT_EQ(p.timing.scan_cycle, milliseconds{25}); }},
      {"no totalSteps keeps 0.25", [](LwrRecording& r) { r.total_steps = 0; },
       [](const auto& p) { EXPECT_FLOAT_EQ(p.geometry.angular_resolution_deg, 0.25f); }},
      {"totalSteps 1081", [](LwrRecording& r) { r.total_steps = 1081; },
       [](const auto& p) { EXPECT_FLOAT_EQ(p.geometry.angular_resolution_deg, 360.0f / 1081); }},
      {"motorSpeed 0 keeps 600", [](LwrRecording& r) { r.motor_speed = 0; },
       [](const auto& p) { EXPECT_EQ(p.timing.scan_rpm, 600); }},
      {"empty texts keep the base",
       [](LwrRecording& r) {
         r.model.clear();
         r.serial_number.clear();
       },
       [](const auto& p) {
         EXPECT_EQ(p.identity.model, "");
         EXPECT_EQ(p.identity.serial, "");
       }},
      {"MultiEcho", [](LwrRecording& r) { r.capture_mode = CaptureMode::MultiEcho; },
       [](const auto& p) {
         EXPECT_TRUE(p.capabilities.multiecho);
         EXPECT_FALSE(p.capabilities.intensity);
       }},
      {"MultiEchoIntensity",
       [](LwrRecording& r) { r.capture_mode = CaptureMode::MultiEchoIntensity; },
       [](const auto& p) {
         EXPECT_TRUE(p.capabilities.multiecho);
         EXPECT_TRUE(p.capabilities.intensity);
       }},
      {"Unknown", [](LwrRecording& r) { r.capture_mode = CaptureMode::Unknown; },
       [](const auto& p) {
         EXPECT_FALSE(p.capabilities.multiecho);
         EXPECT_FALSE(p.capabilities.intensity);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = testing::example_recording();
    // The edit has to come before the profile is made, since the profile takes its values from the
    // header at that moment.
    c.edit(*r);
    c.check(profile_from_header(*r));
  }
}

std::shared_ptr<LwrRecording> multi_echo_recording() {
  auto r = testing::make_recording(2, 25, 4);
  r->start_step = 10;
  r->end_step = 13;
  r->front_step = 11;
  r->capture_mode = CaptureMode::MultiEchoIntensity;
  // Set before the frames are edited, because the lambda copies this limit when it is created.
  // With it, 70000 mm is a valid return, too large for 16 bits yet not out of range.
  r->max_distance = 100000;
  testing::edit_frames(*r, [max = r->max_distance](std::vector<LwrFrame>& frames) {
    frames[1].timestamp_ms = 0;  // an absent time stamp
    auto& steps = frames[0].steps;
    steps[0] = make_step({{1500, 80}, {2100, 12}}, max);
    steps[1] = make_step({{262140, 33}, {1800, 7}}, max);  // echo 0 invalid
    steps[2] = make_step({{70000, 70000}}, max);
    steps[3] = make_step({}, max);
  });
  return r;
}

TEST(FileReplayScanProvider, ConvertsEchoesClampsAndPlacesPoints) {
  const auto r = multi_echo_recording();
  FileReplayScanProvider provider(r, profile_from_header(*r));
  const auto scan = provider.frame_scan(0);
  const ScanResult& s = *scan;
  // The four steps show one case each: a plain first echo, an invalid first echo that gives 0
  // although a valid one follows, a value held at 65535, and no echo at all. The invalid echo
  // loses its distance but keeps its intensity of 33.
  EXPECT_EQ(s.distances, (std::vector<std::uint16_t>{1500, 0, 65535, 0}));
  EXPECT_EQ(s.intensities, (std::vector<std::uint16_t>{80, 33, 65535, 0}));
  ASSERT_EQ(s.echoes.size(), 4u);
  EXPECT_EQ(s.echoes[0].count, 2);
  // Only the first two slots hold measured echoes, as the count says; the unused third slot
  // repeats the last one.
  EXPECT_EQ(s.echoes[0].distance, (std::array<std::uint16_t, 3>{1500, 2100, 2100}));
  EXPECT_EQ(s.echoes[0].intensity, (std::array<std::uint16_t, 3>{80, 12, 12}));
  // Step 10 lies one step before the front step: -0.25 degrees.
  const float angle = -0.25f * static_cast<float>(M_PI / 180.0);
  // The first coordinate points along the front step and the second across it, so at -0.25 degrees
  // the point lies at about 1499.99 and -6.54. An invalid echo is placed at the origin.
  EXPECT_NEAR(s.echoes[0].position[0].first, 1500 * std::cos(angle), 1e-2);
  EXPECT_NEAR(s.echoes[0].position[0].second, 1500 * std::sin(angle), 1e-2);
  EXPECT_EQ(s.echoes[1].distance[0], 0);
  EXPECT_EQ(s.echoes[1].position[0], (std::pair<float, float>{0.0f, 0.0f}));
  EXPECT_EQ(s.echoes[1].count, 1);
  EXPECT_EQ(s.echoes[3].count, 0);
  EXPECT_TRUE(s.step_times_us.empty());
  EXPECT_EQ(s.timestamp_ns, 0);
  EXPECT_FALSE(s.sensor_timestamp_ms.has_value());
  EXPECT_EQ(s.status, 0);
  // Frame 1's stamp of 0 lies "before" frame 0's in unsigned arithmetic: no sensor time.
  EXPECT_FALSE(provider.frame_scan(1)->sensor_timestamp_ms.has_value());
  // Past the last frame: the empty result.
  EXPECT_EQ(provider.frame_scan(2)->status, 1);
}

TEST(FileReplayScanProvider, SingleEchoModesCarryNoEchoRecordsAndTimesFollowFrameZero) {
  const auto r = testing::make_recording(3, 25, 3, 1000);
  FileReplayScanProvider provider(r, profile_from_header(*r));
  const auto scan = provider.frame_scan(2);
  const ScanResult& s = *scan;
  EXPECT_EQ(s.distances, (std::vector<std::uint16_t>{1002, 1002, 1002}));
  EXPECT_EQ(s.intensities, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_TRUE(s.echoes.empty());
  // The scan time counts from frame 0, two frames of 25 ms in nanoseconds. The sensor time keeps
  // the recorded stamp of 1050, so frame 0 was stamped 1000.
  EXPECT_EQ(s.timestamp_ns, 50'000'000);
  EXPECT_EQ(s.sensor_timestamp_ms, 1050u);
  EXPECT_EQ(provider.frame_scan(0)->timestamp_ns, 0);
}

TEST(FileReplayScanProvider, WindowsAreCutToTheRecordedSteps) {
  const auto r = multi_echo_recording();
  FileReplayScanProvider provider(r, profile_from_header(*r));
  ScanResult out;
  struct Case {
    std::uint16_t first;
    std::uint16_t last;
    std::vector<std::uint16_t> distances;
    std::uint8_t status;
  };
  // Both ends of a window are inclusive and are cut to steps 10 to 13: 11 to 12 gives two values,
  // 0 to 100 gives all four. A window that misses the recorded steps or runs backwards gives
  // status 1.
  const std::vector<Case> cases = {
      {10, 13, {1500, 0, 65535, 0}, 0},
      {0, 100, {1500, 0, 65535, 0}, 0},
      {11, 12, {0, 65535}, 0},
      {14, 20, {}, 1},
      {0, 9, {}, 1},
      {12, 11, {}, 1},
  };
  for (const auto& c : cases) {
    // The same result object is used for each row, so next_scan must replace the old distances,
    // also when it has none to give. The calls all read frame 0, as next_scan does not move on by
    // itself.
    provider.next_scan(out, StepWindow{c.first, c.last, 1}, {});
    EXPECT_EQ(out.distances, c.distances) << c.first << ".." << c.last;
    EXPECT_EQ(out.status, c.status) << c.first << ".." << c.last;
  }
  provider.next_scan(out, StepWindow{10, 13, 1}, {});
  EXPECT_EQ(out, *provider.frame_scan(0));

  // Angles of exactly the window's length replace the recording's own geometry.
  const std::vector<float> zero_angles(2, 0.0f);
  provider.next_scan(out, StepWindow{9, 11, 1}, zero_angles);
  ASSERT_EQ(out.echoes.size(), 2u);
  EXPECT_EQ(out.echoes[0].position[1], (std::pair<float, float>{2100.0f, 0.0f}));

  // The recording has frames 0 and 1, so row 2 is past the end. The result is emptied and marked,
  // not left with the scan before it.
  provider.set_current_row(2);
  provider.next_scan(out, StepWindow{10, 13, 1}, {});
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.distances.empty());
}

TEST(FileReplayScanProvider, DamagedRecordingsGiveEmptyScansOrNoReturn) {
  // With no frames there is nothing at row 0 either, so even the first scan is empty with status
  // 1.
  auto empty = testing::make_recording(0, 25);
  FileReplayScanProvider none(empty, profile_from_header(*empty));
  ScanResult out;
  none.next_scan(out, StepWindow{0, 2, 1}, {});
  EXPECT_EQ(out.status, 1);

  auto short_frame = testing::make_recording(1, 25, 3);
  // Fewer steps than the header promises.
  testing::edit_frames(*short_frame, [](std::vector<LwrFrame>& f) { f[0].steps.resize(1); });
  FileReplayScanProvider provider(short_frame, profile_from_header(*short_frame));
  EXPECT_EQ(provider.frame_scan(0)->distances, (std::vector<std::uint16_t>{1000, 0, 0}));
}

}  // namespace
}  // namespace kv::replay
