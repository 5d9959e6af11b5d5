#include "kv/replay/lwr_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/replay/lwr_recording.h"

namespace {

using kv::replay::LwrEcho;
using kv::replay::LwrFrame;
using kv::replay::LwrFrames;
using kv::replay::LwrStep;
using kv::replay::make_step;

LwrStep step_of(std::vector<std::pair<std::uint32_t, std::uint32_t>> echoes,
                std::int32_t max_distance = 10000) {
  return make_step(echoes, max_distance);
}

void expect_frame(const kv::replay::LwrFrameView& view, const LwrFrame& given) {
  EXPECT_EQ(view.logtime(), given.logtime);
  EXPECT_EQ(view.timestamp_ms(), given.timestamp_ms);
  EXPECT_EQ(view.inputs(), given.inputs);
  EXPECT_EQ(view.outputs(), given.outputs);
  ASSERT_EQ(view.step_count(), given.steps.size());
  std::size_t i = 0;
  for (const LwrStep& step : view.steps()) {
    EXPECT_EQ(step, given.steps[i]) << "step " << i << " in turn";
    ++i;
  }
  EXPECT_EQ(i, given.steps.size());
  // Out of order, and from a step on: the same steps.
  for (std::size_t j = given.steps.size(); j-- > 0;) {
    EXPECT_EQ(view.step(j), given.steps[j]) << "step " << j << " alone";
    EXPECT_EQ(*view.steps(j).begin(), given.steps[j]) << "steps from " << j;
  }
}

// Frames appended decoded read back exactly as given: steps that a file's tokens make, with
// values of every width, and steps no token makes (validity against another maximum, slots that
// do not repeat the last echo, a count that disagrees), which are kept as they are.
TEST(LwrFramesTest, FramesReadBackExactlyAsTheyWereAdded) {
  LwrStep odd_slots;
  odd_slots.echoes[0] = {1000, 10, false};
  odd_slots.count = 1;  // slots 1 and 2 stay the default no-return: no token gives that
  LwrStep odd_count = step_of({{1000, 10}});
  odd_count.count = 3;
  const std::vector<LwrFrame> frames = {
      {"2025-03-07 14:05:09.042",
       0,
       {step_of({{1523, 812}}), step_of({{262140, 0}}), step_of({}), step_of({{65535, 65535}})},
       262143,
       262143},
      {"",
       25,
       {step_of({{1500, 80}, {2100, 12}}), step_of({{262140, 0}, {900, 5}}),
        step_of({{1, 2}, {3, 4}, {5, 6}}), step_of({{1500, 80}, {1500, 80}})},
       1,
       2},
      {std::string(300, 'x'),
       50,
       {step_of({{70000, 0}}), step_of({{0, 0}}), step_of({{4294967295u, 4294967295u}}),
        step_of({{10001, 7}})},
       0,
       0},
      {"raw", 75, {odd_slots, step_of({{80000, 0}}, 100000), odd_count}, 5, 9},
      // A distance of 0 beside values that all fit 16 bits: 0 is not the no-return distance.
      {"zero",
       90,
       {step_of({{1500, 80}}), step_of({{0, 0}}), step_of({{262140, 0}}),
        step_of({{0, 7}, {1200, 3}})},
       262143,
       262143},
      {"no steps", 100, {}, 3, 4},
  };
  LwrFrames stored;
  stored.set_max_distance(10000);
  for (const auto& f : frames) stored.push_back(f);
  ASSERT_EQ(stored.size(), frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    expect_frame(stored[k], frames[k]);
    EXPECT_EQ(stored.timestamp_ms(k), frames[k].timestamp_ms);
  }
  // A copy, and what is left after the spare room is given back, hold the same.
  const LwrFrames copy = stored;
  stored.shrink_to_fit();
  std::size_t k = 0;
  for (const auto view : copy) {
    SCOPED_TRACE(k);
    expect_frame(view, frames[k]);
    expect_frame(stored[k], frames[k]);
    ++k;
  }
}

// A single-echo distance step takes two bytes, against its forty decoded; a frame with a wider
// value takes four a value, and only that frame does (its echoes lie past the maximum distance:
// invalid, as the steps were made).
TEST(LwrFramesTest, StepsTakeTheBytesTheirValuesNeed) {
  auto frame = [](std::uint32_t distance) {
    LwrFrame f;
    for (int i = 0; i < 1000; ++i) f.steps.push_back(step_of({{distance + i % 7, 0}}));
    return f;
  };
  LwrFrames narrow;
  narrow.set_max_distance(10000);
  for (int k = 0; k < 100; ++k) narrow.push_back(frame(1500));
  narrow.shrink_to_fit();
  EXPECT_LE(narrow.held_bytes(), 100u * (1000 * 2 + 64));

  LwrFrames one_wide;
  one_wide.set_max_distance(10000);
  for (int k = 0; k < 100; ++k) one_wide.push_back(frame(k == 50 ? 70000 : 1500));
  one_wide.shrink_to_fit();
  EXPECT_LE(one_wide.held_bytes(), 100u * (1000 * 2 + 64) + 1000 * 2);
  EXPECT_EQ(one_wide[50].step(3).echoes[0].distance, 70003u);
  EXPECT_EQ(one_wide[51].step(3).echoes[0].distance, 1503u);
}

// Frames keep reading back as added across many pieces (here one a frame, as large frames
// take), across groups of entries, after the spare room is given back and in a copy that
// grows on its own; and what they hold is counted as it changes.
TEST(LwrFramesTest, FramesAddedAfterShrinkingAndToACopyReadBack) {
  auto frame = [](std::uint32_t k) {
    LwrFrame f;
    f.logtime = "t" + std::to_string(k);
    f.timestamp_ms = k * 25;
    if (k % 3 == 0) f.inputs = f.outputs = k % 262143;
    for (std::uint32_t i = 0; i < 200; ++i)
      f.steps.push_back(step_of({{1000 + (i + k) % 9000, k % 5}}));
    return f;
  };
  LwrFrames stored;
  stored.set_max_distance(10000);
  stored.expect_bytes(256);
  for (std::uint32_t k = 0; k < 300; ++k) stored.push_back(frame(k));
  stored.shrink_to_fit();
  const std::uint64_t shrunk = stored.held_bytes();
  for (std::uint32_t k = 300; k < 700; ++k) stored.push_back(frame(k));
  EXPECT_GT(stored.held_bytes(), shrunk);
  LwrFrames copy = stored;
  EXPECT_LE(copy.held_bytes(), stored.held_bytes());
  for (std::uint32_t k = 700; k < 800; ++k) copy.push_back(frame(k));
  ASSERT_EQ(stored.size(), 700u);
  ASSERT_EQ(copy.size(), 800u);
  for (std::uint32_t k = 0; k < 800; ++k) {
    SCOPED_TRACE(k);
    if (k < 700) expect_frame(stored[k], frame(k));
    expect_frame(copy[k], frame(k));
    EXPECT_EQ(copy.timestamp_ms(k), k * 25);
  }
}

}  // namespace
