/*
 * Runs the built-in filters on small hand-made scans and compares the distances with values worked
 * out by hand, then compares several filters with plain reference versions of their rules on
 * random scans. Most checks go through filtered(), which builds a frame, applies the filter and
 * returns the distances. The filter object outlives the call, so consecutive calls feed its
 * history, and their order matters for average and lowpass. A distance of 0 marks a step without a
 * measurement throughout. Filters that need a sensor geometry must get one with the same step
 * count before the frame arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kv/transformers/average_transformer.h"
#include "kv/transformers/bilateral_transformer.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/clamp_range_transformer.h"
#include "kv/transformers/dropout_interp_transformer.h"
#include "kv/transformers/hampel_transformer.h"
#include "kv/transformers/lowpass_transformer.h"
#include "kv/transformers/median_transformer.h"
#include "kv/transformers/nearest_neighbor_transformer.h"
#include "kv/transformers/savitzky_golay_transformer.h"
#include "kv/transformers/shadow_transformer.h"
#include "kv/transformers/step_average_transformer.h"
#include "transformer_test_support.h"

namespace kv::transformers {
namespace {

using Distances = std::vector<std::uint16_t>;
using test::make_frame;
using test::make_geometry;
using test::make_rich_frame;

// Angles in radians. On a wall at 1000 mm neighbouring points lie about 4.4 mm apart at a quarter
// degree and about 17.5 mm apart at one degree, which decides who counts as a neighbour in the
// tests below.
constexpr float kQuarterDegree = 0.0043633231f;
constexpr float kOneDegree = 0.017453292f;

// Takes the filter by reference, so state left by one call acts on the next. The frame is local: a
// test that also checks intensities or echoes has to build its own.
Distances filtered(simulation::ITransformer& transformer, Distances input) {
  auto frame = make_frame(std::move(input));
  transformer.apply(frame);
  return frame.result.distances;
}

// ---- properties every filter shares -------------------------------------------------------

class EveryBuiltinFilter : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { test::register_transformer_types(); }

  // Creates the filter named by the test parameter. The step count must equal the length of the
  // scan to come; otherwise the geometry filters pass the frame through and the test would show
  // nothing.
  std::unique_ptr<simulation::ITransformer> make(std::int32_t steps) const {
    auto transformer = TransformerRegistry::instance().create(GetParam());
    // The cast gives null for filters that take no geometry, and those are returned as created.
    if (auto* aware = dynamic_cast<simulation::ISensorAware*>(transformer.get())) {
      aware->set_sensor(make_geometry(steps, kQuarterDegree));
    }
    return transformer;
  }
};

TEST_P(EveryBuiltinFilter, ReportsItsRegisteredName) {
  // No frame is applied here, so a geometry of 0 steps is enough.
  EXPECT_EQ(make(0)->type_name(), GetParam());
}

TEST_P(EveryBuiltinFilter, LeavesAnEmptyFrameAndItsOwnStateAlone) {
  auto transformer = make(0);
  auto frame = make_rich_frame({});
  // A full copy, so the comparison after apply() covers the header fields and the other lists as
  // well as the distances.
  const auto before = frame;
  transformer->apply(frame);
  EXPECT_EQ(frame, before);
  if (auto* average = dynamic_cast<AverageTransformer*>(transformer.get())) {
    // An empty scan must not enter the history, where it would take up a place in the window.
    EXPECT_EQ(average->history_size(), 0u);
  }
  // The first real frame still behaves as a first frame: the temporal filters pass it.
  auto first = make_frame({1000, 1000, 1000});
  if (GetParam() == "average" || GetParam() == "lowpass") {
    transformer->apply(first);
    EXPECT_EQ(first.result.distances, (Distances{1000, 1000, 1000}));
  }
}

// A rough scan with a spike, gaps and a depth jump gets each filter to do something; whatever
// it does, the step count and everything but the lists it may touch stay as they were.
TEST_P(EveryBuiltinFilter, TouchesOnlyTheListsItOwnsAndKeepsTheStepCount) {
  // 23 steps. The 5000 is the spike, the zeros form gaps of one and two steps, and the jump from
  // 1024 to 3000 is the depth edge.
  const Distances input = {1000, 1003, 0,    1009, 5000, 1012, 1015, 0,    0,    1021, 1024, 3000,
                           3003, 3006, 3009, 0,    3015, 3018, 3021, 3024, 3027, 3030, 3033};
  auto transformer = make(static_cast<std::int32_t>(input.size()));
  // The same filter sees the scan three times in a fresh frame. The second and third pass run with
  // history, so the temporal filters take their blending path too.
  for (int pass = 0; pass < 3; ++pass) {
    auto frame = make_rich_frame(input);
    const auto before = frame;
    transformer->apply(frame);
    EXPECT_EQ(frame.source_id, before.source_id);
    EXPECT_EQ(frame.scan_sequence, before.scan_sequence);
    EXPECT_EQ(frame.frame_sequence, before.frame_sequence);
    // The lists must stay equally long, because an index stands for the same step in each of them.
    EXPECT_EQ(frame.result.distances.size(), input.size());
    EXPECT_EQ(frame.result.intensities.size(), input.size());
    EXPECT_EQ(frame.result.echoes.size(), input.size());
    EXPECT_EQ(frame.result.step_times_us, before.result.step_times_us);
    EXPECT_EQ(frame.result.timestamp_ns, before.result.timestamp_ns);
    EXPECT_EQ(frame.result.sensor_timestamp_ms, before.result.sensor_timestamp_ms);
    EXPECT_EQ(frame.result.status, before.result.status);
    for (std::size_t i = 0; i < input.size(); ++i) {
      // Only a filter that removes a point may clear what else belongs to the step.
      if (frame.result.distances[i] != 0) {
        EXPECT_EQ(frame.result.intensities[i], before.result.intensities[i]) << i;
        EXPECT_EQ(frame.result.echoes[i], before.result.echoes[i]) << i;
      } else if (frame.result.intensities[i] != before.result.intensities[i]) {
        // Of these filters only nearest_neighbor clears the intensity of a removed step. Echo
        // records at a zero step are not compared, since clamp_range, shadow and nearest_neighbor
        // empty them.
        EXPECT_EQ(GetParam(), "nearest_neighbor");
      }
    }
  }
}

// The names are registry keys passed to create(). The scripted "lua" type is left out, as it has
// no fixed behaviour to check.
INSTANTIATE_TEST_SUITE_P(Builtins, EveryBuiltinFilter,
                         ::testing::Values("average", "lowpass", "clamp_range", "nearest_neighbor",
                                           "step_average", "median", "hampel", "shadow",
                                           "bilateral", "savitzky_golay", "dropout_interp"));

// ---- average -------------------------------------------------------------------------------

TEST(AverageTransformerTest, MeansEachStepOverTheScansItRemembers) {
  AverageTransformer average;
  // With no history the mean of one value is that value, so the first scan comes out unchanged.
  EXPECT_EQ(filtered(average, {1000, 0, 500, 700}), (Distances{1000, 0, 500, 700}));
  // Step 1 has only the current value; step 2 is 0 now and stays 0 whatever came before.
  EXPECT_EQ(filtered(average, {1001, 800, 0, 703}), (Distances{1000, 800, 0, 701}));
  // Step 0 is (1000 + 1001 + 1002) / 3 = 1001. Averaging the earlier outputs 1000 and 1000 with
  // 1002 would give 1000, so the history holds the input scans. Step 1 is 800.5 cut to 800, and
  // the zero in the middle scan is left out of step 2: (500 + 900) / 2.
  EXPECT_EQ(filtered(average, {1002, 801, 900, 0}), (Distances{1001, 800, 700, 0}));
  EXPECT_EQ(average.history_size(), 3u);
}

TEST(AverageTransformerTest, ThresholdLeavesOutOlderValuesTooFarFromTheCurrentOne) {
  AverageTransformer average;
  average.set_threshold_mm(100);
  // Called only to fill the history; the returned distances are of no interest.
  filtered(average, {1000, 1050, 2000});
  // 150 mm apart: left out. 50 mm apart: averaged. Exactly 100 mm: the bound passes.
  EXPECT_EQ(filtered(average, {1150, 1100, 2100}), (Distances{1150, 1075, 2050}));
}

TEST(AverageTransformerTest, WindowBoundsTheHistoryAndLoweringItDropsTheOldestAtOnce) {
  AverageTransformer average;
  // The loop variable is a uint16_t because the braced {d} below would otherwise be a narrowing
  // conversion, which does not compile.
  for (std::uint16_t d : {100, 200, 300, 400, 500, 600}) {
    filtered(average, {d});
  }
  // Six scans went in and the default window holds five, so the 100 has been dropped.
  EXPECT_EQ(average.history_size(), 5u);
  // Trimming happens in the setter and not at the next frame. The window counts the current scan:
  // after this the history is 500 and 600, and the next scan pushes out the 500.
  average.set_window(2);
  EXPECT_EQ(average.history_size(), 2u);
  // Only 600 and the new frame take part.
  EXPECT_EQ(filtered(average, {700}), (Distances{650}));
  EXPECT_EQ(average.history_size(), 2u);

  // With a window of 1 the current scan is averaged with nothing else, so output equals input.
  average.set_window(1);
  EXPECT_EQ(filtered(average, {100}), (Distances{100}));
  EXPECT_EQ(average.history_size(), 1u);

  // Raising the window again grows the history back from here.
  average.set_window(3);
  // The history still holds the 100: (100 + 200) / 2 = 150, then (100 + 200 + 300) / 3 = 200. The
  // 400 pushes out the 100, which gives (200 + 300 + 400) / 3 = 300.
  EXPECT_EQ(filtered(average, {200}), (Distances{150}));
  EXPECT_EQ(filtered(average, {300}), (Distances{200}));
  EXPECT_EQ(filtered(average, {400}), (Distances{300}));
}

TEST(AverageTransformerTest, WindowIsLimitedToTheSupportedRange) {
  AverageTransformer average;
  average.set_window(0);
  EXPECT_EQ(average.window(), 1);
  average.set_window(1'000'000);
  EXPECT_EQ(average.window(), AverageTransformer::kMaxWindow);
  // Goes 20 scans past the limit, so the history has been full for a while when its size is
  // checked.
  for (int i = 0; i < AverageTransformer::kMaxWindow + 20; ++i) {
    filtered(average, {1000});
  }
  EXPECT_EQ(average.history_size(), static_cast<std::size_t>(AverageTransformer::kMaxWindow));
}

TEST(AverageTransformerTest, OlderScansOfAnotherLengthContributeWhereTheyHaveSteps) {
  AverageTransformer average;
  filtered(average, {1000});
  // The older scan has just one step: step 0 is (1000 + 2000) / 2, while step 1 has no older value
  // and stays 3000. The divisor is therefore counted per step.
  EXPECT_EQ(filtered(average, {2000, 3000}), (Distances{1500, 3000}));
  // Both older scans have a step 0, so this is (1000 + 2000 + 3000) / 3; the extra step of the
  // longer scan is ignored.
  EXPECT_EQ(filtered(average, {3000}), (Distances{2000}));
}

// ---- nearest_neighbor ----------------------------------------------------------------------

TEST(NearestNeighborTransformerTest, RemovesAnIsolatedPointWithItsIntensityAndEcho) {
  NearestNeighborTransformer filter;
  Distances input(21, 1000);
  // The point lies about 2000 mm behind the wall, far from any other point, while the wall points
  // still have enough neighbours without it.
  input[10] = 3000;
  filter.set_sensor(make_geometry(21, kQuarterDegree));
  auto frame = make_rich_frame(input);
  // The expectation starts as a copy and changes step 10 alone, so any other difference in the
  // frame fails the comparison.
  auto expected = frame;
  expected.result.distances[10] = 0;
  expected.result.intensities[10] = 0;
  expected.result.echoes[10] = devices::EchoRecord{};
  filter.apply(frame);
  EXPECT_EQ(frame, expected);

  // Without intensities and echoes only the distance goes.
  auto bare = make_frame(input);
  // The optional lists are empty here; clearing them by step index without a check on their size
  // would write out of bounds.
  filter.apply(bare);
  EXPECT_EQ(bare.result.distances, expected.result.distances);
  EXPECT_TRUE(bare.result.intensities.empty());
  EXPECT_TRUE(bare.result.echoes.empty());
}

TEST(NearestNeighborTransformerTest, KeepsPointsWithEnoughNeighboursAndDropsSmallerClusters) {
  NearestNeighborTransformer filter;
  // Neighbours three steps apart at 1000 mm are about 13 mm apart, and two steps apart at 2000 mm
  // about 17 mm, so within each cluster the points are near enough to count.
  filter.set_sensor(make_geometry(20, kQuarterDegree));
  Distances input(20, 0);
  for (std::size_t i = 2; i <= 5; ++i) input[i] = 1000;    // each has 3 neighbours
  for (std::size_t i = 12; i <= 14; ++i) input[i] = 2000;  // each has only 2
  Distances expected(20, 0);
  for (std::size_t i = 2; i <= 5; ++i) expected[i] = 1000;
  EXPECT_EQ(filtered(filter, input), expected);

  // A point does not count itself: in the cluster of three each has two others, which now
  // suffices.
  filter.set_min_neighbors(2);
  EXPECT_EQ(filtered(filter, input), input);
}

TEST(NearestNeighborTransformerTest, SearchesOnlyWithinTheSubsetRange) {
  NearestNeighborTransformer filter;
  filter.set_sensor(make_geometry(8, kQuarterDegree));
  filter.set_min_neighbors(1);
  // Step 0 now looks at step 1 alone and finds a zero, so it goes; steps 3 and 4 find each other
  // and stay.
  filter.set_subset_range(1);
  // Steps 0 and 3 are close in space but three steps apart.
  const Distances input = {1000, 0, 0, 1000, 1000, 0, 0, 0};
  EXPECT_EQ(filtered(filter, input), (Distances{0, 0, 0, 1000, 1000, 0, 0, 0}));
  // Step 0 reaches step 3, about 13 mm away, and the single neighbour asked for is found.
  filter.set_subset_range(3);
  EXPECT_EQ(filtered(filter, input), input);
}

// ---- geometry filters without a matching geometry -------------------------------------------

TEST(GeometryFiltersTest, PassFramesThroughUntilTheirGeometryMatchesTheStepCount) {
  // An isolated far point, a mixed pixel beside it and a flat stretch: each geometry filter
  // changes something here once it has the right tables.
  const Distances input = {1000, 1010, 1000, 1010, 1000, 1010, 1000, 5000, 3000, 3010, 3000, 3010};
  const std::vector<std::string> names = {"nearest_neighbor", "step_average", "shadow"};
  // These tests do not use the fixture, so the registration has to be done here.
  test::register_transformer_types();
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto transformer = TransformerRegistry::instance().create(name);
    auto* aware = dynamic_cast<simulation::ISensorAware*>(transformer.get());
    ASSERT_NE(aware, nullptr);
    auto frame = make_rich_frame(input);
    const auto before = frame;
    transformer->apply(frame);
    EXPECT_EQ(frame, before) << "before any geometry";

    // The geometry has one step more than the scan. Its angles would not belong to these steps, so
    // the filter must treat it like no geometry.
    aware->set_sensor(make_geometry(13, kQuarterDegree));
    transformer->apply(frame);
    EXPECT_EQ(frame, before) << "geometry for another step count";

    // The frame can be reused because both earlier calls left it as it was.
    aware->set_sensor(make_geometry(12, kQuarterDegree));
    transformer->apply(frame);
    EXPECT_NE(frame.result.distances, before.result.distances) << "matching geometry";
  }
}

// ---- step_average --------------------------------------------------------------------------

TEST(StepAverageTransformerTest, AveragesAFlatWallToTheFloorOfTheMean) {
  StepAverageTransformer filter;
  filter.set_sensor(make_geometry(7, kQuarterDegree));
  // The window reaches three steps to each side and is cut off at the ends. Step 0 averages the
  // first four values, 4014 / 4 = 1003.5, to 1003; step 3 averages the seven, 7020 / 7 = 1002.86,
  // to 1002.
  EXPECT_EQ(filtered(filter, {1000, 1001, 1003, 1010, 1004, 1002, 1000}),
            (Distances{1003, 1003, 1003, 1002, 1003, 1003, 1004}));
}

TEST(StepAverageTransformerTest, KeepsStepsWhoseWindowReachesAcrossADepthJump) {
  StepAverageTransformer filter;
  filter.set_sensor(make_geometry(7, kQuarterDegree));
  // A step with a far point in its window is left as measured, not averaged over the near part of
  // the window. Otherwise the 1010 at step 3 would be changed although the edge is in sight.
  const auto out = filtered(filter, {1000, 1001, 1003, 1010, 1004, 1002, 1100});
  // Steps 0..2 see no jump; steps 3..6 have the 1100 (or its neighbours) within 3 steps.
  EXPECT_EQ(out, (Distances{1003, 1003, 1003, 1010, 1004, 1002, 1100}));
}

TEST(StepAverageTransformerTest, ZeroStepsNeitherChangeNorCount) {
  StepAverageTransformer filter;
  filter.set_sensor(make_geometry(5, kQuarterDegree));
  // Steps 0 and 4 see two valid values, 2003 / 2 = 1001.5, and step 2 sees three, 3003 / 3 = 1001.
  // The zeros add nothing to the sum or the divisor and are not filled.
  EXPECT_EQ(filtered(filter, {1000, 0, 1003, 0, 1000}), (Distances{1001, 0, 1001, 0, 1001}));
  // With a threshold of 0 only coinciding points are inside.
  filter.set_threshold_mm(0);
  // Points at different steps do not coincide, so no averaging takes place.
  EXPECT_EQ(filtered(filter, {1000, 0, 1003, 0, 1000}), (Distances{1000, 0, 1003, 0, 1000}));
}

// ---- clamp_range ---------------------------------------------------------------------------

TEST(ClampRangeTransformerTest, DropsDistancesOutsideTheBoundsAndTheirEchoes) {
  ClampRangeTransformer filter;
  filter.set_range(100, 5000);
  // 99 and 5001 lie just outside and 100 and 5000 exactly on the bounds, which are inclusive. The
  // expected frame keeps its intensities, even at the dropped steps.
  auto frame = make_rich_frame({99, 100, 5000, 5001, 0});
  auto expected = frame;
  expected.result.distances = {0, 100, 5000, 0, 0};
  // Step 4 had no distance on input but carried an echo record: it is emptied too.
  expected.result.echoes[0] = expected.result.echoes[3] = expected.result.echoes[4] = {};
  filter.apply(frame);
  EXPECT_EQ(frame, expected);
}

TEST(ClampRangeTransformerTest, MaximumBelowTheMinimumIsRaisedToIt) {
  ClampRangeTransformer filter;
  filter.set_range(500, 100);
  EXPECT_EQ(filter.min_mm(), 500);
  EXPECT_EQ(filter.max_mm(), 500);
  // Minimum and maximum are now both 500, so that single distance passes.
  EXPECT_EQ(filtered(filter, {499, 500, 501}), (Distances{0, 500, 0}));
}

// ---- hampel --------------------------------------------------------------------------------

TEST(HampelTransformerTest, ReplacesAnOutlierByTheMedianOfItsWindow) {
  HampelTransformer filter;
  // The median of the seven values is 103, which takes the place of the 500. The other values lie
  // close to their medians and keep their exact readings, so this filter does not smooth.
  EXPECT_EQ(filtered(filter, {100, 101, 102, 500, 103, 104, 105}),
            (Distances{100, 101, 102, 103, 103, 104, 105}));
}

TEST(HampelTransformerTest, NeedsThreeValidValuesInTheWindow) {
  HampelTransformer filter;
  // The 5000 can see no valid value other than itself and the 100. Two values give no way to tell
  // which is the outlier, so both stay.
  EXPECT_EQ(filtered(filter, {100, 0, 0, 5000, 0, 0, 0, 0}),
            (Distances{100, 0, 0, 5000, 0, 0, 0, 0}));
}

TEST(HampelTransformerTest, EvenWindowCountUsesTheMeanOfTheMiddleValuesRoundedHalfUp) {
  HampelTransformer filter;
  // A window of 3 is one step to each side, which keeps the lists below short enough to follow by
  // hand.
  filter.set_window(3);
  // Step 0 sees {100, 900}; step 1 sees {100, 900, 101}: median 101, MAD 1, 900 is replaced.
  // Step 3 sees {101, 102, 0}: two values only.
  EXPECT_EQ(filtered(filter, {100, 900, 101, 102, 0}), (Distances{100, 101, 101, 102, 0}));
  // A zero MAD replaces any value that differs from the median at all.
  EXPECT_EQ(filtered(filter, {100, 100, 101, 100, 100}), (Distances{100, 100, 100, 100, 100}));
  // With four values in the window (window 5 at the start of the list) the median is the
  // mean of the middle two, 101.5, and the outlier becomes 102.
  filter.set_window(5);
  // Step 1 sees 100, 100, 103 and 900. Three of the deviations from 101.5 are 1.5, so the MAD is
  // 1.5 while the 900 is off by 798.5. The result 101.5 is rounded up to 102.
  EXPECT_EQ(filtered(filter, {100, 900, 103, 100}), (Distances{100, 102, 103, 100}));
}

// ---- shadow --------------------------------------------------------------------------------

TEST(ShadowTransformerTest, RemovesPointsWhoseChordRunsAlongTheBeam) {
  ShadowTransformer filter;
  filter.set_sensor(make_geometry(5, kOneDegree));
  // At the jump the chord makes an angle of about 1.5 degrees with the beam of step 2 and about
  // 0.5 degrees with that of step 3, against nearly 90 along the wall. Both points go, so the
  // filter must judge the input scan: with step 2 already cleared, step 3 would have nothing to be
  // compared with.
  auto frame = make_rich_frame({1000, 1000, 1000, 3000, 3000});
  auto expected = frame;
  // Across the depth jump both points' chords lie almost on their beams; along the wall the
  // chords are perpendicular to the beams.
  expected.result.distances = {1000, 1000, 0, 0, 3000};
  // The echoes of the removed steps are emptied, while their intensities stay as they are in the
  // copied frame.
  expected.result.echoes[2] = expected.result.echoes[3] = {};
  filter.apply(frame);
  EXPECT_EQ(frame, expected);
}

TEST(ShadowTransformerTest, LooksAsFarAsItsNeighbourCount) {
  ShadowTransformer filter;
  filter.set_sensor(make_geometry(6, kOneDegree));
  const Distances input = {1000, 1000, 1000, 0, 3000, 3000};
  // With one neighbour to each side, steps 2 and 4 meet the zero between them and otherwise see
  // their own wall, so the jump goes unnoticed.
  EXPECT_EQ(filtered(filter, input), input);
  // Steps 2 and 4 now see each other across the gap, at angles of about 3 degrees and 1 degree.
  // Steps 1 and 5 reach just as far but land on the zero, so they stay.
  filter.set_neighbors(2);
  EXPECT_EQ(filtered(filter, input), (Distances{1000, 1000, 0, 0, 0, 3000}));
}

// ---- bilateral -----------------------------------------------------------------------------

TEST(BilateralTransformerTest, KeepsConstantListsAndDepthEdges) {
  BilateralTransformer filter;
  const Distances constant(30, 1234);
  // A weighted mean of equal values is that value, also near the ends where the window is cut off.
  EXPECT_EQ(filtered(filter, constant), constant);
  Distances plateaus(30, 1000);
  for (std::size_t i = 15; i < 30; ++i) plateaus[i] = 2000;
  // The two levels must not pull on each other: values 1000 mm away have to weigh so little that
  // the rounded mean does not move, even at steps 14 and 15.
  EXPECT_EQ(filtered(filter, plateaus), plateaus);
  EXPECT_EQ(filtered(filter, {1000, 0, 1000, 0}), (Distances{1000, 0, 1000, 0}));
}

TEST(BilateralTransformerTest, SmoothsASmallBumpSymmetrically) {
  BilateralTransformer filter;
  // The exact results depend on floating-point weights, so the checks below give bounds: the bump
  // gets lower, its neighbours rise a little, and mirrored steps come out equal.
  const auto out = filtered(filter, {1000, 1000, 1000, 1000, 1020, 1000, 1000, 1000, 1000});
  EXPECT_GT(out[4], 1000);
  EXPECT_LT(out[4], 1020);
  EXPECT_GT(out[3], 1000);
  EXPECT_EQ(out[3], out[5]);
  EXPECT_EQ(out[0], out[8]);
}

// ---- savitzky_golay ------------------------------------------------------------------------

TEST(SavitzkyGolayTransformerTest, FivePointQuadraticCoefficients) {
  SavitzkyGolayTransformer filter;
  // The arguments are the window and then the polynomial order.
  filter.set_params(5, 2);
  // The coefficients are read after a scan has gone through. Five steps is the shortest list that
  // holds a full window of 5.
  filtered(filter, Distances(5, 1000));
  // The five weights add up to 35 / 35 = 1, which is why flat stretches keep their level.
  const std::vector<float> expected = {-3.0f / 35, 12.0f / 35, 17.0f / 35, 12.0f / 35, -3.0f / 35};
  ASSERT_EQ(filter.coefficients().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compares to within a few units in the last place, since the weights come out of a
    // floating-point computation.
    EXPECT_FLOAT_EQ(filter.coefficients()[i], expected[i]) << i;
  }
}

TEST(SavitzkyGolayTransformerTest, SmoothsASpikeAndNeverTouchesTheEnds) {
  SavitzkyGolayTransformer filter;
  filter.set_params(5, 2);
  // The spike is 350 high, so each weight gives a whole number: 350 * 17 / 35 = 170 at the spike,
  // 350 * 12 / 35 = 120 beside it and 350 * -3 / 35 = -30 two steps away. The last is why 970
  // falls below the wall.
  EXPECT_EQ(filtered(filter, {1000, 1000, 1000, 1000, 1350, 1000, 1000, 1000, 1000}),
            (Distances{1000, 1000, 970, 1120, 1170, 1120, 970, 1000, 1000}));
  // The ends keep their values even where a fit would change them.
  EXPECT_EQ(filtered(filter, {1350, 1000, 1000, 1000, 1000, 1000, 1350}),
            (Distances{1350, 1000, 970, 1000, 970, 1000, 1350}));
}

TEST(SavitzkyGolayTransformerTest, ReproducesPolynomialsUpToItsOrder) {
  SavitzkyGolayTransformer filter;  // window 9, order 2
  // The values run from 1000 to 1361. A fit of order 2 passes through them exactly, so the inner
  // steps must be reproduced and the end steps are left alone anyway.
  Distances quadratic;
  for (std::uint16_t i = 0; i < 20; ++i)
    quadratic.push_back(static_cast<std::uint16_t>(1000 + i * i));
  EXPECT_EQ(filtered(filter, quadratic), quadratic);
}

TEST(SavitzkyGolayTransformerTest, LeavesShortListsAndWindowsWithAZero) {
  SavitzkyGolayTransformer filter;
  filter.set_params(5, 2);
  // Four steps cannot hold a window of 5, so even the spike stays.
  EXPECT_EQ(filtered(filter, {1000, 1350, 1000, 1000}), (Distances{1000, 1350, 1000, 1000}));
  // The windows around steps 2..4 hold the 0; those around steps 5..7 do not.
  EXPECT_EQ(filtered(filter, {1000, 1000, 0, 1350, 1000, 1000, 1000, 1000, 1350, 1000}),
            (Distances{1000, 1000, 0, 1350, 1000, 970, 970, 1120, 1350, 1000}));
}

TEST(SavitzkyGolayTransformerTest, RecomputesCoefficientsWhenTheParametersChange) {
  SavitzkyGolayTransformer filter;
  filter.set_params(5, 2);
  filtered(filter, Distances(9, 1000));
  EXPECT_EQ(filter.coefficients().size(), 5u);
  // Coefficients kept from the earlier window would still number five. The scan has 9 steps, so a
  // 7-point window fits and the filter has reason to compute new ones.
  filter.set_params(7, 2);
  filtered(filter, Distances(9, 1000));
  ASSERT_EQ(filter.coefficients().size(), 7u);
  EXPECT_FLOAT_EQ(filter.coefficients()[3], 7.0f / 21);  // centre weight of the 7-point fit
}

// ---- lowpass -------------------------------------------------------------------------------

TEST(LowpassTransformerTest, BlendsEachStepWithItsPreviousOutput) {
  LowpassTransformer filter;
  // The first scan passes unchanged and seeds the stored outputs, including a 0 at step 1. New
  // value and stored output count half each by default, which gives (1000 + 2000) / 2 = 1500 in
  // the next scan.
  EXPECT_EQ(filtered(filter, {1000, 0, 500, 1000}), (Distances{1000, 0, 500, 1000}));
  // A step first valid now is blended with the 0 it was seeded with; a zero step keeps its
  // previous output for later; 1000.5 rounds away from zero.
  EXPECT_EQ(filtered(filter, {2000, 800, 0, 1001}), (Distances{1500, 400, 0, 1001}));
  // Step 2 is blended with the 500 from two scans ago, (500 + 900) / 2 = 700, because the zero in
  // between did not overwrite it.
  EXPECT_EQ(filtered(filter, {1500, 400, 900, 1001}), (Distances{1500, 400, 700, 1001}));
  // Another step count starts over.
  EXPECT_EQ(filtered(filter, {3000, 3000}), (Distances{3000, 3000}));
  // The blend starts from the 3000s of the scan before, (3000 + 1000) / 2 and (3000 + 2000) / 2,
  // so nothing of the four-step scans is left.
  EXPECT_EQ(filtered(filter, {1000, 2000}), (Distances{2000, 2500}));
}

TEST(LowpassTransformerTest, AlphaOneFollowsTheInputAndZeroHoldsTheFirstScan) {
  LowpassTransformer follow;
  // Alpha is the share of the new value: 1 ignores the past, and 0 repeats the stored output,
  // whatever arrives.
  follow.set_alpha(1.0f);
  filtered(follow, {1000});
  EXPECT_EQ(filtered(follow, {2000}), (Distances{2000}));
  LowpassTransformer hold;
  hold.set_alpha(0.0f);
  filtered(hold, {1000});
  EXPECT_EQ(filtered(hold, {2000}), (Distances{1000}));
}

// ---- median --------------------------------------------------------------------------------

TEST(MedianTransformerTest, FillsAGapWithEnoughValidNeighbours) {
  MedianTransformer filter;
  // Step 2 sees four valid values and takes the upper middle one; the ends see only two.
  EXPECT_EQ(filtered(filter, {1000, 1010, 0, 1020, 1030}),
            (Distances{1000, 1010, 1020, 1020, 1030}));
  // Steps 4 and 5 see two valid values where a window of 5 asks for three, so the gap is not
  // filled.
  EXPECT_EQ(filtered(filter, {0, 0, 0, 1000, 0, 0, 1000, 0, 0}),
            (Distances{0, 0, 0, 1000, 0, 0, 1000, 0, 0}));
  // A single spike vanishes entirely; the ends see 1000, 1000 and 5000 and keep 1000 as well.
  EXPECT_EQ(filtered(filter, {1000, 1000, 5000, 1000, 1000}), (Distances(5, 1000)));
}

TEST(MedianTransformerTest, WindowOfOneChangesNothing) {
  MedianTransformer filter;
  // The window holds the step itself and nothing else, so a zero finds no valid value to be filled
  // from.
  filter.set_window(1);
  EXPECT_EQ(filtered(filter, {1000, 0, 5000, 1000}), (Distances{1000, 0, 5000, 1000}));
}

// ---- dropout_interp ------------------------------------------------------------------------

TEST(DropoutInterpTransformerTest, FillsShortInnerGapsOnTheLineBetweenTheirEnds) {
  struct Case {
    Distances input;
    Distances expected;
  };
  // The default limit fills runs of up to three zeros, as the second and third rows show. In the
  // row from 1 to 2 the line gives 1.25, 1.5 and 1.75, rounded to 1, 2 and 2. Two gaps in one scan
  // are filled independently, each from its own ends.
  const Case cases[] = {
      {{1000, 0, 0, 1300}, {1000, 1100, 1200, 1300}},
      {{1000, 0, 0, 0, 1400}, {1000, 1100, 1200, 1300, 1400}},
      {{1000, 0, 0, 0, 0, 1500}, {1000, 0, 0, 0, 0, 1500}},  // longer than max_gap
      {{0, 0, 1000, 1100}, {0, 0, 1000, 1100}},              // no step before it
      {{1000, 1100, 0, 0}, {1000, 1100, 0, 0}},              // no step after it
      {{1000, 0, 1001}, {1000, 1001, 1001}},                 // 1000.5 rounds up
      {{1300, 0, 0, 1000}, {1300, 1200, 1100, 1000}},
      {{1, 0, 0, 0, 2}, {1, 1, 2, 2, 2}},
      {{500, 0, 600, 0, 0, 900}, {500, 550, 600, 700, 800, 900}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A new filter for each row, with the default max_gap.
    DropoutInterpTransformer filter;
    EXPECT_EQ(filtered(filter, c.input), c.expected);
  }
}

TEST(DropoutInterpTransformerTest, MaxGapSetsTheLongestRunFilled) {
  DropoutInterpTransformer filter;
  // The run of two zeros stays whole and is not filled in part; the single zero becomes (1300 +
  // 1500) / 2 = 1400.
  filter.set_max_gap(1);
  EXPECT_EQ(filtered(filter, {1000, 0, 0, 1300, 0, 1500}),
            (Distances{1000, 0, 0, 1300, 1400, 1500}));
}

// ---- the fast paths against the rules they implement ----------------------------------------

namespace reference {

// The window rules written out plainly, for comparison with the filters' incremental forms.
std::vector<float> window_values(const Distances& s, std::size_t i, std::size_t half) {
  std::vector<float> values;
  // The indices are unsigned, so i - half would wrap to a huge number near the start; the test
  // comes before the subtraction.
  const std::size_t first = i >= half ? i - half : 0;
  // Requires a scan that is not empty, or s.size() - 1 would wrap. The callers use it inside loops
  // over the scan, where that holds.
  for (std::size_t k = first; k <= std::min(s.size() - 1, i + half); ++k) {
    if (s[k] != 0) values.push_back(static_cast<float>(s[k]));
  }
  return values;
}

// Takes its argument by value because it sorts it. The list must not be empty; the caller passes
// at least three values. For 100, 100, 103 and 900 it returns the mean of the middle two, 101.5.
float middle(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2.0f;
}

Distances hampel(const Distances& s, std::int32_t window, float n_sigma) {
  // Results go to a copy while the windows read the input, so a replaced value does not affect the
  // windows after it. The other reference filters do the same.
  Distances out = s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto values = window_values(s, i, static_cast<std::size_t>(window / 2));
    // A zero step is skipped, so this filter does not fill gaps, and with fewer than three values
    // no outlier can be told.
    if (s[i] == 0 || values.size() < 3) continue;
    const float m = middle(values);
    std::vector<float> deviations;
    for (const float v : values) deviations.push_back(std::fabs(v - m));
    const float mad = middle(deviations);
    // The comparison is strict: with a MAD of 0 the limit is 0, a value equal to the median stays,
    // and one that differs by 1 is replaced.
    if (std::fabs(static_cast<float>(s[i]) - m) > mad * 1.4826f * n_sigma) {
      // Adding 0.5 and cutting off the fraction rounds halves up. The clamp comes before the cast
      // because converting a float outside the range of uint16_t is undefined.
      out[i] = static_cast<std::uint16_t>(std::clamp(m + 0.5f, 0.0f, 65535.0f));
    }
  }
  return out;
}

Distances median(const Distances& s, std::int32_t window) {
  Distances out = s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto values = window_values(s, i, static_cast<std::size_t>(window / 2));
    // At least half the window, rounded up, must be valid: three for a window of 5. Unlike hampel,
    // a zero step is not skipped, which is how short gaps get filled.
    if (values.size() < static_cast<std::size_t>((window + 1) / 2)) continue;
    std::sort(values.begin(), values.end());
    // With an even number of values this takes the upper of the middle two and not their mean, so
    // the output is a distance that occurs in the window.
    out[i] = static_cast<std::uint16_t>(values[values.size() / 2]);
  }
  return out;
}

Distances shadow(const Distances& d, const simulation::SensorGeometry& g, float min_angle_deg,
                 std::int32_t neighbors) {
  Distances out = d;
  // Signed, so that i + j may go below 0 before it is clamped.
  const auto n = static_cast<std::int64_t>(d.size());
  const auto cosine = [&](std::int64_t i) {
    return std::cos(g.angle_min_rad + static_cast<float>(i) * g.step_angle_rad);
  };
  const auto sine = [&](std::int64_t i) {
    return std::sin(g.angle_min_rad + static_cast<float>(i) * g.step_angle_rad);
  };
  for (std::int64_t i = 0; i < n; ++i) {
    if (d[static_cast<std::size_t>(i)] == 0) continue;
    const float di = d[static_cast<std::size_t>(i)];
    for (std::int32_t j = -neighbors; j <= neighbors; ++j) {
      // An offset past either end lands on the end step, so some neighbours are looked at twice,
      // which does no harm. For the end step itself it lands on i, which the next line skips.
      const std::int64_t e = std::clamp<std::int64_t>(i + j, 0, n - 1);
      if (j == 0 || e == i || d[static_cast<std::size_t>(e)] == 0) continue;
      const float de = d[static_cast<std::size_t>(e)];
      const float dx = de * cosine(e) - di * cosine(i);
      const float dy = de * sine(e) - di * sine(i);
      // The first argument is the part of the chord across the beam of step i, the second the part
      // along it. Their absolute values give an angle between 0 and 90 degrees, the same for
      // nearer and farther neighbours.
      const float angle = std::atan2(std::fabs(dx * sine(i) - dy * cosine(i)),
                                     std::fabs(dx * cosine(i) + dy * sine(i)));
      // The limit is converted from degrees to radians. An angle equal to the limit keeps the
      // point.
      if (min_angle_deg * 0.017453292f > angle) {
        out[static_cast<std::size_t>(i)] = 0;
        // One neighbour at too small an angle is enough to remove the point.
        break;
      }
    }
  }
  return out;
}

Distances nearest_neighbor(const Distances& d, const simulation::SensorGeometry& g,
                           std::int32_t min_neighbors, float radius_pct,
                           std::int32_t subset_range) {
  Distances out = d;
  const auto n = static_cast<std::int64_t>(d.size());
  const auto point = [&](std::int64_t i) {
    const float theta = g.angle_min_rad + static_cast<float>(i) * g.step_angle_rad;
    const float r = d[static_cast<std::size_t>(i)];
    return std::pair<float, float>{r * std::cos(theta), r * std::sin(theta)};
  };
  for (std::int64_t i = 0; i < n; ++i) {
    if (d[static_cast<std::size_t>(i)] == 0) continue;
    // The search radius grows with the distance, as the gaps between neighbouring points do: 1
    // percent at 3000 mm is 30 mm.
    const float r = radius_pct / 100.0f * static_cast<float>(d[static_cast<std::size_t>(i)]);
    std::int32_t count = 0;
    // The window is cut off at the ends of the scan, and counting stops once enough neighbours are
    // found, since a higher count would not change the result.
    for (std::int64_t k = std::max<std::int64_t>(0, i - subset_range);
         k <= std::min(n - 1, i + subset_range) && count < min_neighbors; ++k) {
      if (k == i || d[static_cast<std::size_t>(k)] == 0) continue;
      const auto [xi, yi] = point(i);
      const auto [xk, yk] = point(k);
      // Squares are compared, which saves the root. A neighbour exactly on the radius counts.
      if ((xk - xi) * (xk - xi) + (yk - yi) * (yk - yi) <= r * r) ++count;
    }
    if (count < min_neighbors) out[static_cast<std::size_t>(i)] = 0;
  }
  return out;
}

Distances bilateral(const Distances& s, float sigma_step, float sigma_range) {
  Distances out = s;
  const auto n = static_cast<std::int64_t>(s.size());
  // Neighbours beyond three sigmas are ignored. The sigmas used below, 0.5, 3 and 15, give radii
  // of 2, 9 and 45 steps.
  const auto radius = static_cast<std::int64_t>(std::ceil(3.0f * sigma_step));
  const float ks = 0.5f / (sigma_step * sigma_step);
  const float kr = 0.5f / (sigma_range * sigma_range);
  for (std::int64_t i = 0; i < n; ++i) {
    // 64-bit because the squared difference of two distances can reach about 4.29 billion, more
    // than a 32-bit signed integer holds.
    const auto si = static_cast<std::int64_t>(s[static_cast<std::size_t>(i)]);
    if (si == 0) continue;
    float numerator = 0.0f;
    float denominator = 0.0f;
    for (std::int64_t j = std::max<std::int64_t>(0, i - radius); j <= std::min(n - 1, i + radius);
         ++j) {
      const auto sj = static_cast<std::int64_t>(s[static_cast<std::size_t>(j)]);
      if (sj == 0) continue;
      // The weight falls with the difference in distance and with the difference in steps, so a
      // value across a depth edge hardly counts even right beside the step. The step itself weighs
      // 1.
      const float w = std::exp(-kr * static_cast<float>((sj - si) * (sj - si))) *
                      std::exp(-ks * static_cast<float>((j - i) * (j - i)));
      numerator += static_cast<float>(sj) * w;
      denominator += w;
    }
    if (denominator > 1e-9f) {
      // Rounded to the nearest millimetre and not cut off, or a constant list could lose 1 mm to a
      // mean slightly below its value.
      out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(
          std::round(std::clamp(numerator / denominator, 0.0f, 65535.0f)));
    }
  }
  return out;
}

// Noisy walls with edges, runs of dropouts and repeated values.
Distances noisy_scan(std::uint32_t seed, std::size_t steps) {
  // A fixed seed repeats the scan from run to run. The distributions may differ between standard
  // libraries, which does not matter here because filter and reference get the same scan.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 15.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Distances s;
  double level = 3000.0;
  for (std::size_t i = 0; i < steps; ++i) {
    // With a chance of 3 percent per step the wall jumps to a new distance between 500 and 8500
    // mm, which makes the depth edges.
    if (unit(rng) < 0.03) level = 500.0 + 8000.0 * unit(rng);
    // One draw decides the kind of step: 8 percent are dropouts, the next 4 percent repeat the
    // value before, which may itself be a dropout, and the rest are noisy readings. Readings are
    // kept at 1 or more, so noise cannot produce a zero by accident.
    const double draw = unit(rng);
    if (draw < 0.08)
      s.push_back(0);
    else if (draw < 0.12 && !s.empty())
      s.push_back(s.back());
    else
      s.push_back(static_cast<std::uint16_t>(std::clamp(level + noise(rng), 1.0, 65535.0)));
  }
  return s;
}

}  // namespace reference

TEST(FilterFastPathsTest, MatchTheirRulesOnNoisyScans) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const auto scan = reference::noisy_scan(seed, 400);
    // The windows are odd and within the supported range, so the setters do not alter them and the
    // reference works with the same number.
    for (std::int32_t window : {3, 5, 7, 13, 21}) {
      HampelTransformer hampel;
      hampel.set_window(window);
      // The reference below must be given the same 1.5. All filters here are created anew for each
      // setting, so no state is carried over.
      hampel.set_n_sigma(1.5f);
      EXPECT_EQ(filtered(hampel, scan), reference::hampel(scan, window, 1.5f)) << window;
      MedianTransformer median;
      median.set_window(window);
      EXPECT_EQ(filtered(median, scan), reference::median(scan, window)) << window;
    }
    // A middle setting, then a narrow and a wide one, with windows of 5 and 91 steps for the last
    // two.
    for (const auto& [sigma_step, sigma_range] :
         {std::pair{3.0f, 50.0f}, std::pair{0.5f, 5.0f}, std::pair{15.0f, 500.0f}}) {
      BilateralTransformer bilateral;
      bilateral.set_sigma_step(sigma_step);
      bilateral.set_sigma_range_mm(sigma_range);
      // Equality is on whole millimetres: the filter may sum in its own way, but the mean has to
      // round to the same value as the reference.
      EXPECT_EQ(filtered(bilateral, scan), reference::bilateral(scan, sigma_step, sigma_range))
          << sigma_step << " " << sigma_range;
    }
    // The step count must match the 400 of the scan, or the filters would pass it through. The
    // same object goes to the references, so both sides derive their angles from the same numbers.
    const auto geometry = make_geometry(400, kOneDegree / 3.0f, -1.2f);
    // The counts run from one that a lone pair satisfies to one that asks for a dense stretch, so
    // points are kept and dropped for different reasons.
    for (const std::int32_t min_neighbors : {1, 3, 8}) {
      NearestNeighborTransformer nearest;
      nearest.set_sensor(geometry);
      nearest.set_min_neighbors(min_neighbors);
      nearest.set_radius_pct(1.0f);
      nearest.set_subset_range(20);
      EXPECT_EQ(filtered(nearest, scan),
                reference::nearest_neighbor(scan, geometry, min_neighbors, 1.0f, 20))
          << min_neighbors;
    }
    // 1 and 89 degrees are the limits that the parameter codec allows, so the comparison covers
    // both ends of the range.
    for (const float angle : {1.0f, 10.0f, 45.0f, 89.0f}) {
      ShadowTransformer shadow;
      shadow.set_sensor(geometry);
      shadow.set_min_angle_deg(angle);
      shadow.set_neighbors(3);
      EXPECT_EQ(filtered(shadow, scan), reference::shadow(scan, geometry, angle, 3)) << angle;
    }
  }
}

}  // namespace
}  // namespace kv::transformers
