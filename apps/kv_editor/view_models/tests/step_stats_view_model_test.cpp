#include "view_models/step_stats_view_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace kv::editor {
namespace {

kv::devices::ScanFrame frame(std::uint64_t sequence, std::vector<std::uint16_t> distances) {
  kv::devices::ScanFrame f;
  f.frame_sequence = sequence;
  f.result.distances = std::move(distances);
  return f;
}

// The statistics never look at the viewport; this stands in for the canvas's view model.
struct Rig {
  alignas(16) unsigned char viewport_stand_in[16] = {};
  StepStatsViewModel model{*reinterpret_cast<ViewportViewModel*>(viewport_stand_in)};
};

TEST(StepStatsViewModel, ReferencesPerStep) {
  Rig rig;
  EXPECT_EQ(rig.model.reference_mm(7), 0.0F);
  rig.model.clear_reference(7);  // nothing set: nothing happens
  rig.model.set_reference(7, 1234.5F);
  rig.model.set_reference(8, 99.0F);
  EXPECT_EQ(rig.model.reference_mm(7), 1234.5F);
  rig.model.clear_reference(7);
  EXPECT_EQ(rig.model.reference_mm(7), 0.0F);
  EXPECT_EQ(rig.model.reference_mm(8), 99.0F);
  rig.model.set_reference(8, 0.0F);
  EXPECT_EQ(rig.model.reference_mm(8), 0.0F);
}

TEST(StepStatsViewModel, TracksAWindowOfEachStepAndTakesAFrameOnce) {
  Rig rig;
  EXPECT_EQ(rig.model.window_size(), 100U);
  rig.model.track(1);
  rig.model.track(5);  // beyond the frames below: never sampled
  EXPECT_EQ(rig.model.history(2), nullptr);

  EXPECT_TRUE(rig.model.take(frame(1, {10, 1000})));
  EXPECT_FALSE(rig.model.take(frame(1, {10, 9999})));
  EXPECT_TRUE(rig.model.take(frame(2, {10, 0})));
  EXPECT_TRUE(rig.model.take(frame(3, {10, 1004})));
  EXPECT_EQ(*rig.model.history(1), (std::deque<float>{1000, 0, 1004}));
  EXPECT_TRUE(rig.model.history(5)->empty());

  const auto stats = rig.model.stats(1);
  EXPECT_EQ(stats.samples, 3U);
  EXPECT_EQ(stats.dropouts, 1U);
  EXPECT_FLOAT_EQ(stats.mean_mm, 1002.0F);
  EXPECT_FLOAT_EQ(stats.stddev_mm, 2.0F);
  EXPECT_EQ(stats.min_mm, 1000.0F);
  EXPECT_EQ(stats.max_mm, 1004.0F);

  rig.model.set_window_size(2);
  EXPECT_EQ(*rig.model.history(1), (std::deque<float>{0, 1004}));
  rig.model.take(frame(4, {10, 1006}));
  EXPECT_EQ(*rig.model.history(1), (std::deque<float>{1004, 1006}));
  rig.model.set_window_size(0);
  EXPECT_EQ(rig.model.window_size(), 1U);

  rig.model.untrack(1);
  EXPECT_FALSE(rig.model.is_tracked(1));
  EXPECT_EQ(rig.model.stats(1).samples, 0U);
}

}  // namespace
}  // namespace kv::editor
