/*
 * Exercises the per-step distance statistics: which steps are tracked, how frames become samples
 * in a bounded window, and the figures computed from them. Frames enter through `take` or
 * `ingest_frame`, which append one sample per tracked step that the frame contains and skip a
 * repeated sequence number. `compute_step_stats_rows` then fills `model.table` from the histories
 * and references, so it has to be called again after either changes. The last tests check the
 * quartile arithmetic on its own.
 */
#include "view_models/step_stats_view_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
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

// Keeps just the distances, so a window can be compared with a plain list in order of arrival,
// oldest first.
std::deque<float> distances_of(const StepStatsViewModel::History& history) {
  std::deque<float> out;
  for (const auto& sample : history) out.push_back(sample.distance);
  return out;
}

// The statistics never look at the viewport; this stands in for the canvas's view model.
struct Rig {
  alignas(16) unsigned char viewport_stand_in[16] = {};
  StepStatsViewModel model{*reinterpret_cast<ViewportViewModel*>(viewport_stand_in)};
};

// Feeds step 0 (and every other tracked step below 1) one frame per distance.
void feed(StepStatsViewModel& model, const std::vector<std::uint16_t>& distances) {
  // The counter is static so that it keeps rising across calls; restarting it would repeat
  // sequence numbers, and the model would drop those frames as already seen.
  static std::uint64_t sequence = 1000;
  for (const auto d : distances) model.ingest_frame(frame(++sequence, {d}));
}

TEST(StepStatsViewModel, ReferencesPerStep) {
  Rig rig;
  // Zero means that no reference is set, so setting a reference to 0 has the same effect as
  // clearing it.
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
  // An untracked step has no history at all, whereas the tracked step 5 has an empty one.
  EXPECT_EQ(rig.model.history(2), nullptr);

  EXPECT_TRUE(rig.model.take(frame(1, {10, 1000})));
  // The sequence number decides, not the content: 9999 must not show up in the history below.
  EXPECT_FALSE(rig.model.take(frame(1, {10, 9999})));
  EXPECT_TRUE(rig.model.take(frame(2, {10, 0})));
  EXPECT_TRUE(rig.model.take(frame(3, {10, 1004})));
  EXPECT_EQ(distances_of(*rig.model.history(1)), (std::deque<float>{1000, 0, 1004}));
  EXPECT_TRUE(rig.model.history(5)->empty());

  const auto stats = rig.model.stats(1);
  EXPECT_EQ(stats.samples, 3U);
  EXPECT_EQ(stats.dropouts, 1U);
  // The dropout, a distance of 0, counts as a sample but stays out of the figures: the mean is
  // (1000 + 1004) / 2 = 1002, and the deviation divides by n, sqrt((4 + 4) / 2) = 2.
  EXPECT_FLOAT_EQ(stats.mean_mm, 1002.0F);
  EXPECT_FLOAT_EQ(stats.stddev_mm, 2.0F);
  EXPECT_EQ(stats.min_mm, 1000.0F);
  EXPECT_EQ(stats.max_mm, 1004.0F);

  // Shrinking the window drops the oldest samples at once, without waiting for the next frame.
  rig.model.set_window_size(2);
  EXPECT_EQ(distances_of(*rig.model.history(1)), (std::deque<float>{0, 1004}));
  rig.model.take(frame(4, {10, 1006}));
  EXPECT_EQ(distances_of(*rig.model.history(1)), (std::deque<float>{1004, 1006}));
  // A window of 0 is raised to 1.
  rig.model.set_window_size(0);
  EXPECT_EQ(rig.model.window_size(), 1U);

  rig.model.untrack(1);
  EXPECT_FALSE(rig.model.is_tracked(1));
  EXPECT_EQ(rig.model.stats(1).samples, 0U);
}

TEST(StepStatsIngest, SamplesCarryIntensityAndEchoesOnlyWhenOnePerStep) {
  Rig rig;
  rig.model.track(1);
  rig.model.track(4);  // beyond every frame below
  auto f = frame(7, {100, 200, 300});
  // Index 1 exists in this list, but with two values for three steps the assignment to steps is
  // unknown, so the sample must store 0 rather than 2.
  f.result.intensities = {1, 2};  // not one per step: no intensity
  rig.model.ingest_frame(f);
  f.frame_sequence = 8;
  f.result.intensities = {11, 22, 33};
  f.result.echoes.resize(3);
  f.result.echoes[1].distance = {200, 250, 0};
  f.result.echoes[1].intensity = {22, 5, 0};
  f.result.echoes[1].count = 2;
  rig.model.ingest_frame(f);
  rig.model.ingest_frame(f);  // same sequence: taken once
  f.result.echoes.resize(2);  // not one per step: single echo
  f.frame_sequence = 9;
  rig.model.ingest_frame(f);

  const auto& history = *rig.model.history(1);
  // Four ingests gave three samples, because the second frame with sequence 8 was skipped.
  ASSERT_EQ(history.size(), 3U);
  EXPECT_EQ(history[0].intensity, 0);
  EXPECT_EQ(history[0].echo_count, 0);
  EXPECT_EQ(history[1].intensity, 22);
  EXPECT_EQ(history[1].echo_count, 2);
  EXPECT_EQ(history[1].echo_distances, (std::array<std::uint16_t, 3>{200, 250, 0}));
  EXPECT_EQ(history[1].echo_intensities, (std::array<std::uint16_t, 3>{22, 5, 0}));
  EXPECT_EQ(history[1].sequence, 8U);
  EXPECT_EQ(history[2].echo_count, 0);
  EXPECT_EQ(history[2].echo_distances, (std::array<std::uint16_t, 3>{}));
  EXPECT_TRUE(rig.model.history(4)->empty());
  EXPECT_EQ(rig.model.last_sequence(), 9U);

  // A frame without a hub sequence is never taken for a repeat.
  rig.model.ingest_frame(frame(0, {1, 2}));
  rig.model.ingest_frame(frame(0, {1, 2}));
  // Three earlier samples plus both frames with sequence 0.
  EXPECT_EQ(rig.model.history(1)->size(), 5U);
}

TEST(StepStatsIngest, WindowEditsClampAndCutAtOnce) {
  struct Case {
    std::int64_t typed;
    std::size_t stored;
  };
  // Values typed by the user are clamped to 10 to 10000, a narrower range than `set_window_size`
  // accepts, which goes down to 1.
  for (const Case c : {Case{5, 10}, Case{-3, 10}, Case{20000, 10000}, Case{250, 250}}) {
    Rig rig;
    rig.model.set_window_size(1000);
    rig.model.track(0);
    feed(rig.model, std::vector<std::uint16_t>(300, 7));
    rig.model.set_window_from_edit(c.typed);
    EXPECT_EQ(rig.model.window_size(), c.stored) << c.typed;
    // With 300 samples stored, a limit of 250 cuts 50 of them, while a limit of 10000 keeps all
    // 300.
    EXPECT_EQ(rig.model.history(0)->size(), std::min<std::size_t>(c.stored, 300)) << c.typed;
  }
}

TEST(StepStatsIngest, RangesTrackEveryIndexInEitherOrderUpToTheTop) {
  struct Case {
    std::int64_t first, last;
    std::uint16_t lo, hi;
  };
  // Reversed ends are swapped and values outside 0 to 65535 are cut to it, so -4 to 2 tracks steps
  // 0, 1 and 2. Both ends are included.
  for (const Case c : {Case{10, 5, 5, 10}, Case{65530, 70000, 65530, 65535}, Case{-4, 2, 0, 2},
                       Case{3, 3, 3, 3}}) {
    Rig rig;
    rig.model.track_range(c.first, c.last);
    const auto steps = rig.model.tracked_steps();
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(c.hi - c.lo + 1)) << c.first;
    EXPECT_EQ(steps.front(), c.lo);
    EXPECT_EQ(steps.back(), c.hi);
  }
  Rig whole;
  whole.model.track_range(0, 65535);  // the full 16-bit range ends
  // The count is one more than a 16-bit value can hold.
  EXPECT_EQ(whole.model.tracked_count(), 65536U);
}

TEST(StepStatsIngest, ClearKeepsStepsAndReferencesRemoveDropsBoth) {
  Rig rig;
  rig.model.track(0);
  rig.model.set_reference(0, 50.0F);
  feed(rig.model, {1, 2, 3});
  // Clearing empties the window but keeps the step and its reference, so sampling can go on;
  // `remove_step` below drops both.
  rig.model.clear_histories();
  EXPECT_TRUE(rig.model.is_tracked(0));
  EXPECT_TRUE(rig.model.history(0)->empty());
  EXPECT_EQ(rig.model.reference_mm(0), 50.0F);
  rig.model.remove_step(0);
  EXPECT_FALSE(rig.model.is_tracked(0));
  EXPECT_EQ(rig.model.reference_mm(0), 0.0F);
}

// Sorted, the samples are 10, 20, 30, 40. Q1 sits at rank 0.25 x 3 = 0.75, giving 10 + 0.75 x 10 =
// 17.5, and Q3 at rank 2.25 gives 32.5. The distances from the median 25 are 15, 5, 5 and 15,
// whose median is the MAD of 10.
TEST(StepStatsRows, FiguresOfTheQuartileExample) {
  Rig rig;
  rig.model.track(0);
  feed(rig.model, {40, 10, 30, 20});
  compute_step_stats_rows(rig.model);
  ASSERT_EQ(rig.model.table.rows.size(), 1U);
  const StepStatsRow& row = rig.model.table.rows[0];
  EXPECT_EQ(row.count, 4U);
  EXPECT_FLOAT_EQ(row.mean, 25.0F);
  // The table divides by n - 1: sqrt(500 / 3) = 12.9099. `stats` divides by n, so the two
  // deviations differ for the same samples.
  EXPECT_NEAR(row.std, 12.9099F, 1e-3);
  EXPECT_EQ(row.min, 10.0F);
  EXPECT_EQ(row.max, 40.0F);
  EXPECT_FLOAT_EQ(row.robust.median, 25.0F);
  EXPECT_FLOAT_EQ(row.robust.q1, 17.5F);
  EXPECT_FLOAT_EQ(row.robust.q3, 32.5F);
  EXPECT_FLOAT_EQ(row.robust.mad, 10.0F);
  EXPECT_FALSE(row.has_rms_error);
  ASSERT_TRUE(row.has_histogram);
  EXPECT_EQ(row.bins[0], 1.0F);   // 10
  EXPECT_EQ(row.bins[5], 1.0F);   // 20: floor(16/30 x 10)
  EXPECT_EQ(row.bins[10], 1.0F);  // 30
  EXPECT_EQ(row.bins[15], 1.0F);  // 40 lands in the last bin
  EXPECT_EQ(row.range_label, "10..40 mm  d=30");
}

TEST(StepStatsRows, SmallWindowsAndReferences) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> samples;
    float reference;
    float std;
    bool histogram;
    bool errors;
    float rms;
    float peak;
  };
  // Unlike `stats`, the table counts a dropout as a real 0: {0, 100} has mean 50 and deviation
  // sqrt(5000 / 1) = 70.7107. A histogram needs a spread above zero, so equal samples get none.
  // For {90, 110} against 100 both errors are 10.
  const Case cases[] = {
      {"one sample", {500}, 0.0F, 0.0F, false, false, 0.0F, 0.0F},
      {"all equal", {500, 500, 500}, 0.0F, 0.0F, false, false, 0.0F, 0.0F},
      {"dropouts count as 0 mm", {0, 100}, 0.0F, 70.7107F, true, false, 0.0F, 0.0F},
      {"reference", {90, 110}, 100.0F, 14.1421F, true, true, 10.0F, 10.0F},
      {"negative reference is none", {90, 110}, -5.0F, 14.1421F, true, false, 0.0F, 0.0F},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.model.track(0);
    rig.model.set_reference(0, c.reference);
    feed(rig.model, c.samples);
    compute_step_stats_rows(rig.model);
    const StepStatsRow& row = rig.model.table.rows.at(0);
    EXPECT_EQ(row.count, c.samples.size()) << c.what;
    EXPECT_NEAR(row.std, c.std, 1e-3) << c.what;
    EXPECT_EQ(row.has_histogram, c.histogram) << c.what;
    EXPECT_EQ(row.has_rms_error, c.errors) << c.what;
    EXPECT_EQ(row.has_max_error, c.errors) << c.what;
    EXPECT_FLOAT_EQ(row.rms_error, c.rms) << c.what;
    EXPECT_FLOAT_EQ(row.max_error, c.peak) << c.what;
    if (c.samples.size() == 1) {
      EXPECT_EQ(row.robust.mad, 0.0F);
      EXPECT_EQ(row.robust.q3 - row.robust.q1, 0.0F);
    }
  }
}

// Step 0 holds 10 and 30, so its mean is 20, its deviation 14.1421 and its quartile range 25 - 15
// = 10. Step 1 holds 90 twice, so its deviation is 0, and as the one step with a reference it
// supplies both ends of the RMS error.
TEST(StepStatsRows, SummaryTakesColumnExtremesOfRowsWithSamples) {
  Rig rig;
  rig.model.track(0);
  rig.model.track(1);
  rig.model.track(2);  // no sample ever: stays out of the summary
  rig.model.set_reference(1, 100.0F);
  std::uint64_t sequence = 1;
  rig.model.ingest_frame(frame(sequence++, {10, 90}));
  rig.model.ingest_frame(frame(sequence++, {30, 90}));
  compute_step_stats_rows(rig.model);
  const auto& table = rig.model.table;
  ASSERT_EQ(table.rows.size(), 3U);
  EXPECT_EQ(table.rows[2].count, 0U);
  const auto& s = table.summary;
  EXPECT_TRUE(s.any);
  EXPECT_TRUE(s.any_std);
  EXPECT_TRUE(s.any_rms_error);
  EXPECT_TRUE(s.any_max_error);
  EXPECT_FLOAT_EQ(s.mean.min, 20.0F);
  EXPECT_FLOAT_EQ(s.mean.max, 90.0F);
  EXPECT_FLOAT_EQ(s.min.min, 10.0F);
  EXPECT_FLOAT_EQ(s.max.max, 90.0F);
  EXPECT_FLOAT_EQ(s.std.min, 0.0F);
  EXPECT_NEAR(s.std.max, 14.1421F, 1e-3);
  EXPECT_FLOAT_EQ(s.iqr.max, 10.0F);
  EXPECT_FLOAT_EQ(s.rms_error.min, 10.0F);
  EXPECT_FLOAT_EQ(s.rms_error.max, 10.0F);

  rig.model.untrack(0);
  rig.model.untrack(1);
  compute_step_stats_rows(rig.model);
  // Step 2 is still tracked and keeps its row, but without samples it gives the summary nothing.
  EXPECT_FALSE(rig.model.table.summary.any);
}

// The table's own sort must give the very figures of the two comparison sorts.
TEST(StepStatsRows, FastSortMatchesComparisonSorts) {
  // A fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937 random(4711);
  for (const std::size_t n : {1U, 2U, 3U, 10U, 101U, 1000U}) {
    // A spread of 3 produces many equal values, while 65535 covers the full range of a distance.
    for (int spread : {3, 40, 65535}) {
      Rig rig;
      // The default window of 100 would cut the runs of 101 and 1000 samples, and the figures
      // would no longer match `values`.
      rig.model.set_window_size(n);
      rig.model.track(0);
      std::uniform_int_distribution<int> pick(0, spread);
      std::vector<float> values;
      for (std::size_t i = 0; i < n; ++i) {
        const auto d = static_cast<std::uint16_t>(pick(random));
        values.push_back(d);
        feed(rig.model, {d});
      }
      compute_step_stats_rows(rig.model);
      std::vector<float> scratch;
      const RobustStats expected = robust_stats(values, scratch);
      const RobustStats& got = rig.model.table.rows.at(0).robust;
      EXPECT_EQ(got.count, expected.count);
      EXPECT_EQ(got.median, expected.median) << n << " " << spread;
      EXPECT_EQ(got.q1, expected.q1) << n << " " << spread;
      EXPECT_EQ(got.q3, expected.q3) << n << " " << spread;
      EXPECT_EQ(got.mad, expected.mad) << n << " " << spread;
    }
  }
}

// The rank is p x (n - 1): for three values, p = 0.25 gives 0.5, halfway between 1 and 2, and p =
// 0.75 gives 1.5, halfway between 2 and 4. A single value is the answer for any p.
TEST(StepStatsRows, QuantilesInterpolateBetweenClosestRanks) {
  const std::vector<float> v{1.0F, 2.0F, 4.0F};
  EXPECT_EQ(quantile_sorted(v, 0.0), 1.0F);
  EXPECT_EQ(quantile_sorted(v, 0.25), 1.5F);
  EXPECT_EQ(quantile_sorted(v, 0.75), 3.0F);
  EXPECT_EQ(quantile_sorted(v, 1.0), 4.0F);
  EXPECT_EQ(quantile_sorted(std::vector<float>{9.0F}, 0.3), 9.0F);
}

}  // namespace
}  // namespace kv::editor
