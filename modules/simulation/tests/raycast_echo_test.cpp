#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kv/simulation/echo_model.h"
#include "raycast_test_support.h"

namespace kv::simulation {
namespace {

using kv::core::Vec2;
using testing::wall;

// A hit straight ahead (+x) from the origin on segment 0, whose normal faces the ray.
RayHit ahead(float distance_mm, float fog_depth = 0.0F) {
  RayHit h;
  h.distance_mm = distance_mm;
  h.primitive = 0;
  h.direction = {1.0F, 0.0F};
  h.normal = {-1.0F, 0.0F};
  h.point = {distance_mm / 1000.0F, 0.0F};
  h.fog_depth = fog_depth;
  return h;
}

SubRayHits record(std::initializer_list<std::pair<RayHit, float>> hits) {
  SubRayHits rec;
  rec.reset(100.0F);
  for (const auto& [hit, energy] : hits) {
    rec.hits[rec.count] = hit;
    rec.energy[rec.count] = energy;
    ++rec.count;
  }
  return rec;
}

class EchoModelTest : public ::testing::Test {
 protected:
  EchoModelTest() { scene_.update_geometry({wall(5, -1, 5, 1)}, {}); }

  StepEchoes form(const std::vector<SubRayHits>& recs, float min_mm = 0.0F) {
    const std::vector<float> weights(recs.size(), 1.0F);
    return model_.form_echoes(recs, weights, scene_.view(), min_mm, {0, 0}, {1, 0});
  }

  void build(EchoModelSettings settings, std::string_view serial = "S1",
             std::optional<std::uint64_t> seed = std::nullopt) {
    model_.build(settings, serial, seed);
  }

  Scene scene_;
  EchoModel model_;
};

TEST_F(EchoModelTest, OneWallOneEchoWithTheIntensityOfItsReflectivity) {
  build({});
  const StepEchoes e = form({record({{ahead(5000.0F), 1.0F}})});
  ASSERT_EQ(e.count, 1);
  EXPECT_EQ(e.slots[0].distance, 5000);
  EXPECT_EQ(e.slots[0].intensity, 2000);  // 0.8 / 25 * 62500
  EXPECT_EQ(e.primary, e.slots[0]);
  EXPECT_EQ(e.slots[1], e.slots[0]);  // empty slots repeat the last echo
  EXPECT_EQ(e.slots[2], e.slots[0]);
  EXPECT_NEAR(e.slots[0].position.x, 5.0F, 1e-6F);
}

TEST_F(EchoModelTest, ReturnsWithinOnePulseWidthMerge) {
  EchoModelSettings s;
  s.amcw.echo_pulse_width_mm = 100.0F;
  s.multiecho = true;
  struct Case {
    float gap_mm;
    std::uint8_t echoes;
  };
  for (const Case c : {Case{50.0F, 1}, Case{150.0F, 2}}) {
    build(s);
    const StepEchoes e =
        form({record({{ahead(5000.0F), 1.0F}}), record({{ahead(5000.0F + c.gap_mm), 1.0F}})});
    EXPECT_EQ(e.count, c.echoes) << c.gap_mm;
    if (c.echoes == 1) {
      // Direct returns spread over 50 mm: the weighted mean stays inside the spread.
      EXPECT_GE(e.slots[0].distance, 5000);
      EXPECT_LE(e.slots[0].distance, 5050);
    } else {
      EXPECT_EQ(e.slots[0].distance, 5000);
      EXPECT_EQ(e.slots[1].distance, 5150);
    }
  }
}

TEST_F(EchoModelTest, EchoesBelowTheMinimumIntensityAreNotReported) {
  EchoModelSettings s;
  s.amcw.min_return_intensity = 2500.0F;  // the wall gives 2000
  build(s);
  const StepEchoes e = form({record({{ahead(5000.0F), 1.0F}})});
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(e, StepEchoes{});
}

TEST_F(EchoModelTest, OnlyTheThreeStrongestAreKeptInOrderOfDistance) {
  EchoModelSettings s;
  s.amcw.echo_pulse_width_mm = 100.0F;
  s.multiecho = true;
  build(s);
  // The nearest return is the weakest because little energy reached it.
  const StepEchoes e = form({record({{ahead(2000.0F), 0.001F}}), record({{ahead(4000.0F), 1.0F}}),
                             record({{ahead(6000.0F), 1.0F}}), record({{ahead(8000.0F), 1.0F}})});
  ASSERT_EQ(e.count, 3);
  EXPECT_EQ(e.slots[0].distance, 4000);
  EXPECT_EQ(e.slots[1].distance, 6000);
  EXPECT_EQ(e.slots[2].distance, 8000);
}

TEST_F(EchoModelTest, PhaseEstimateWrapsUnlessTheDirectSpreadClampsIt) {
  EchoModelSettings s;
  s.principle = MeasurementPrinciple::amcw;
  s.amcw.modulation_freq_mhz = 5.0F;
  s.intensity.scale = 1e9F;  // keep the far wall above the intensity floor
  build(s);
  const StepEchoes direct =
      form({record({{ahead(35000.0F), 1.0F}}), record({{ahead(35004.0F), 1.0F}})});
  ASSERT_EQ(direct.count, 1);
  EXPECT_GE(direct.slots[0].distance, 35000);
  EXPECT_LE(direct.slots[0].distance, 35004);

  // The same returns seen off their ray (after a bounce) are not direct: the wrap stays.
  RayHit a = ahead(35000.0F);
  RayHit b = ahead(35004.0F);
  a.point = {10.0F, 10.0F};
  b.point = {10.0F, 10.0F};
  build(s);
  const StepEchoes wrapped = form({record({{a, 1.0F}}), record({{b, 1.0F}})});
  ASSERT_EQ(wrapped.count, 1);
  const double wrap_mm = 299792458.0 / (2.0 * 5e6) * 1000.0;
  EXPECT_NEAR(wrapped.slots[0].distance, 35002.0 - wrap_mm, 3.0);
  EXPECT_EQ(wrapped.slots[0].position, (Vec2{10.0F, 10.0F}));
}

TEST_F(EchoModelTest, TimeToDigitalTakesTheDistanceWhereThePulseCrossesItsThreshold) {
  EchoModelSettings s;
  s.principle = MeasurementPrinciple::tdc;
  s.amcw.echo_pulse_width_mm = 500.0F;
  build(s);
  // Returns at 5000, 5100 and 5200 mm in one group.
  const StepEchoes e = form({record({{ahead(5000.0F), 1.0F}}), record({{ahead(5100.0F), 1.0F}}),
                             record({{ahead(5200.0F), 1.0F}})});
  ASSERT_EQ(e.count, 1);
  // The nearer returns are slightly stronger (1/D^2), so the sum crosses 35 % at the second.
  EXPECT_EQ(e.slots[0].distance, 5100);
}

// Returns at equal distances are ordered among themselves by their place in the step; the
// groups they form stay whole whichever way the step's returns are ordered (by counting, past
// two dozen returns, or by sorting, past four dozen).
TEST_F(EchoModelTest, ReturnsAtEqualDistancesKeepTheirGroups) {
  EchoModelSettings s;
  s.principle = MeasurementPrinciple::tdc;
  s.amcw.echo_pulse_width_mm = 100.0F;
  s.multiecho = true;
  for (const std::size_t returns : {5U, 30U, 60U}) {
    build(s);
    std::vector<SubRayHits> recs;
    for (std::size_t i = 0; i < returns; ++i) {
      recs.push_back(record({{ahead(i % 2 == 0 ? 5200.0F : 5000.0F), 1.0F}}));
    }
    const StepEchoes e = form(recs);
    ASSERT_EQ(e.count, 2) << returns;
    EXPECT_EQ(e.slots[0].distance, 5000) << returns;
    EXPECT_EQ(e.slots[1].distance, 5200) << returns;
  }
}

// A step whose sub-rays have their first hits alone gives, without records, exactly what its
// records give: over surfaces of every kind (glossy, matte, retroreflective, a pane), misses,
// and every measurement principle with the losses and noise on; in steps with misses, steps
// whose sub-rays all return, and steps of more sub-rays than the profiles' usual 21.
TEST(EchoModelFirstHits, EqualTheRecordsBitForBit) {
  Scene scene;
  std::vector<Scene::Segment> segments{testing::wall(5, -1, 5, 1), testing::wall(-3, -4, 2, -4),
                                       testing::wall(-6, 2, -6, -2), testing::pane(3, 2, 0.5F)};
  segments[1].roughness = 1.0F;
  segments[2].scatter_mode = Scene::kScatterRetroreflective;
  segments[2].retro_gain = 2.0F;
  segments[2].retro_cutoff_deg = 30.0F;
  scene.update_geometry(segments, {});
  const auto view = scene.view();
  const Vec2 position{0.5F, -0.25F};
  const float range_m = 30.0F;

  struct Case {
    MeasurementPrinciple principle;
    bool multiecho;
    float overlap_k;
    float atm_alpha;
    float gamma;
  };
  const Case cases[] = {
      {MeasurementPrinciple::tdc, false, 8.0F, 0.0F, 0.72F},
      {MeasurementPrinciple::tdc, true, 8.0F, 0.0F, 0.72F},
      {MeasurementPrinciple::adc, true, 6.0F, 0.004F, 0.7F},
      {MeasurementPrinciple::amcw, false, 0.0F, 0.006F, 1.0F},
      {MeasurementPrinciple::generic, true, 0.0F, 0.0F, 0.0F},
  };
  struct Steps {
    std::size_t rays;
    bool misses;
  };
  const Steps steps[] = {{21, true}, {21, false}, {45, true}, {45, false}};
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  for (const auto& [kRays, misses] : steps)
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.principle) << " rays " << kRays
                                        << (misses ? " with misses" : ""));
      EchoModelSettings s;
      s.principle = c.principle;
      s.multiecho = c.multiecho;
      s.intensity.overlap_k = c.overlap_k;
      s.intensity.atm_alpha = c.atm_alpha;
      s.intensity.gamma = c.gamma;
      s.noise.repeatability_max_mm = 20.0F;
      s.noise.intensity_repeatability_counts = 10.0F;
      EchoModel from_records;
      EchoModel from_first_hits;
      from_records.build(s, "F1", 3U);
      from_first_hits.build(s, "F1", 3U);
      int reported = 0;
      for (int step = 0; step < 300; ++step) {
        std::vector<float> t(kRays);
        std::vector<std::int32_t> primitive(kRays);
        std::vector<Vec2> directions(kRays);
        std::vector<float> weights(kRays);
        std::vector<SubRayHits> records(kRays);
        for (std::size_t r = 0; r < kRays; ++r) {
          const float angle = 6.2831853F * unit(rng);
          directions[r] = {std::cos(angle), std::sin(angle)};
          weights[r] = unit(rng);
          // A few near misses of the whole range, and the distances close enough for groups.
          const int pick = static_cast<int>(unit(rng) * (misses ? 10.0F : 8.0F));
          primitive[r] = pick >= 8 ? kPrimitiveNone : pick;
          t[r] = pick == 7 ? range_m : 0.2F + 8.0F * unit(rng) * unit(rng);
          SubRayHits& rec = records[r];
          rec.reset(range_m);
          if (primitive[r] == kPrimitiveNone) continue;
          RayHit& h = rec.hits[0];
          h.distance_mm = 1000.0F * t[r];
          h.primitive = primitive[r];
          h.normal = view.normal(primitive[r] / 2);
          h.direction = directions[r];
          h.point = {position.x + directions[r].x * t[r], position.y + directions[r].y * t[r]};
          rec.energy[0] = 1.0F;
          rec.count = 1;
          rec.opaque_m = view.segment(primitive[r] / 2).transmittance <= 0.0F ? t[r] : range_m;
        }
        const Vec2 central = directions[0];
        const StepEchoes expected =
            from_records.form_echoes(records, weights, view, 60.0F, position, central);
        const StepEchoes got = from_first_hits.form_echoes(
            FirstHits{t, primitive, directions, weights, range_m}, view, 60.0F, position, central);
        ASSERT_EQ(got, expected) << "step " << step;
        reported += expected.count;
      }
      EXPECT_GT(reported, 300);  // most steps report echoes: the comparison is not of empty steps
    }
}

TEST(EchoModelMath, RangeSigmaTable) {
  struct Case {
    float repeatability, accuracy, power, sigma;
  };
  const Case cases[] = {
      {0.0F, 30.0F, 1.0F, 0.0F},      // no repeatability: no noise
      {10.0F, 0.0F, 0.4F, 10.0F},     // s = 1
      {10.0F, 0.0F, 100.0F, 5.0F},    // floor at half the repeatability
      {10.0F, 0.0F, 0.004F, 100.0F},  // unbounded without accuracy
      {10.0F, 30.0F, 0.004F, 15.0F},  // capped at half the accuracy
      {10.0F, 30.0F, 0.0F, 15.0F},    // power floored at 0.001
  };
  for (const Case& c : cases) {
    EchoModelSettings s;
    s.noise.repeatability_max_mm = c.repeatability;
    s.noise.accuracy_max_mm = c.accuracy;
    EXPECT_NEAR(range_sigma(s, c.power), c.sigma, 1e-3F)
        << c.repeatability << " " << c.accuracy << " " << c.power;
  }
}

TEST(EchoModelMath, RetroGainFactorTable) {
  struct Case {
    float incidence_cos, gain, cutoff_deg, factor;
  };
  const float cos45 = std::cos(45.0F * 0.017453292F);
  const Case cases[] = {
      {1.0F, 2.0F, 45.0F, 2.0F},
      {cos45, 2.0F, 45.0F, 0.0F},  // on the cone's edge
      {(1.0F + cos45) / 2.0F, 2.0F, 45.0F, 1.0F},
      {1.0F, 0.0F, 45.0F, 0.0F},
      {1.0F, 2.0F, 0.0F, 0.0F},
      {1.0F, 2.0F, 0.5F, 0.0F},  // a cone this narrow counts as none
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(retro_gain_factor(c.incidence_cos, c.gain, c.cutoff_deg), c.factor, 1e-5F)
        << c.incidence_cos << " " << c.gain << " " << c.cutoff_deg;
  }
}

TEST(EchoModelMath, SeedComesFromTheSeedElseTheSerial) {
  EXPECT_EQ(echo_seed("", std::nullopt), 0x4C494441U);
  EXPECT_EQ(echo_seed("", 0U), 0x4C494441U);
  EXPECT_EQ(echo_seed("A123", std::nullopt), echo_seed("A123", 0U));
  EXPECT_NE(echo_seed("A123", std::nullopt), echo_seed("A124", std::nullopt));
  EXPECT_NE(echo_seed("A123", 5U), echo_seed("A123", std::nullopt));
  EXPECT_EQ(echo_seed("A123", 5U), echo_seed("other", 5U));
}

TEST_F(EchoModelTest, DenseFogDropsAboutSeventyEightPercent) {
  EchoModelSettings s;
  s.intensity.scale = 1e13F;  // 100 m of fog dims the wall by e^-22; keep it above the floor
  build(s);
  const std::vector<SubRayHits> recs{record({{ahead(5000.0F, 100.0F), 1.0F}})};
  int dropped = 0;
  const int trials = 4000;
  for (int i = 0; i < trials; ++i) {
    if (form(recs).count == 0) ++dropped;
  }
  EXPECT_NEAR(static_cast<double>(dropped) / trials, 1.0 - std::exp(-1.5), 0.025);
}

TEST_F(EchoModelTest, TheSameSerialRepeatsItsNoiseAfterEveryRebuild) {
  EchoModelSettings s;
  s.noise.repeatability_max_mm = 20.0F;
  s.noise.intensity_repeatability_counts = 50.0F;
  const std::vector<SubRayHits> recs{record({{ahead(5000.0F), 1.0F}})};
  auto run = [&](std::string_view serial) {
    build(s, serial);
    std::vector<StepEchoes> out;
    for (int i = 0; i < 20; ++i) out.push_back(form(recs));
    return out;
  };
  const auto first = run("H1234");
  const auto again = run("H1234");
  const auto other = run("H9999");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  bool varies = false;
  for (const auto& e : first) varies = varies || e.slots[0].distance != first[0].slots[0].distance;
  EXPECT_TRUE(varies);
}

TEST_F(EchoModelTest, EchoesNearerThanTheMinimumAreDropped) {
  build({});
  EXPECT_EQ(form({record({{ahead(5000.0F), 1.0F}})}, 6000.0F).count, 0);
}

TEST_F(EchoModelTest, RainDropsEchoOnTheirOwnAndHitsBeyondTheOpaqueSurfaceDoNot) {
  EchoModelSettings s;
  s.amcw.echo_pulse_width_mm = 100.0F;
  s.multiecho = true;
  build(s);
  RayHit drop;
  drop.distance_mm = 2000.0F;
  drop.primitive = kPrimitiveRain;
  drop.direction = {1, 0};
  drop.normal = {-1, 0};
  drop.point = {2.0F, 0.0F};
  drop.weather = true;
  drop.rain_strength = 0.5F;
  drop.rain_reflectivity = 0.5F;
  SubRayHits rec = record({{drop, 1.0F}, {ahead(5000.0F), 1.0F}, {ahead(9000.0F), 1.0F}});
  rec.opaque_m = 5.0F;  // the 9 m hit lies behind the opaque wall
  const StepEchoes e = form({rec});
  ASSERT_EQ(e.count, 2);
  EXPECT_EQ(e.slots[0].distance, 2000);
  EXPECT_EQ(e.slots[0].intensity, 7812);  // 0.5 / 4 * 62500
  EXPECT_EQ(e.slots[0].position, (Vec2{2.0F, 0.0F}));
  EXPECT_EQ(e.slots[1].distance, 5000);
}

// Drops are ranked with the surfaces' echoes wherever they sit among the records; the three
// strongest win whether intensity follows power (gamma 1) or not (gamma 0: all equally bright).
TEST_F(EchoModelTest, TheStrongestDropsAndSurfacesWinWhereverTheySit) {
  auto drop = [](float distance_mm, float strength) {
    RayHit h;
    h.distance_mm = distance_mm;
    h.primitive = kPrimitiveRain;
    h.direction = {1, 0};
    h.normal = {-1, 0};
    h.point = {distance_mm / 1000.0F, 0.0F};
    h.weather = true;
    h.rain_strength = strength;
    h.rain_reflectivity = strength;
    return h;
  };
  // Powers: 1500 mm 0.022, wall 5000 mm 0.032, 2000 mm 0.125, 3000 mm 0.056, 3500 mm 0.004,
  // 4000 mm 0.031 (just under the wall).
  SubRayHits first = record({{drop(1500.0F, 0.05F), 1.0F}, {ahead(5000.0F), 1.0F}});
  first.opaque_m = 5.0F;
  const std::vector<SubRayHits> records{
      first, record({{drop(2000.0F, 0.5F), 1.0F}}),
      record({{drop(3000.0F, 0.5F), 1.0F}, {drop(3500.0F, 0.05F), 1.0F}}),
      record({{drop(4000.0F, 0.5F), 1.0F}})};
  for (const float gamma : {1.0F, 0.0F}) {
    EchoModelSettings s;
    s.amcw.echo_pulse_width_mm = 100.0F;
    s.multiecho = true;
    s.intensity.gamma = gamma;
    build(s);
    const StepEchoes e = form(records);
    ASSERT_EQ(e.count, 3) << gamma;
    EXPECT_EQ(e.slots[0].distance, 2000) << gamma;
    EXPECT_EQ(e.slots[1].distance, 3000) << gamma;
    EXPECT_EQ(e.slots[2].distance, 5000) << gamma;
    EXPECT_EQ(e.slots[0].intensity, gamma == 1.0F ? 7812 : 62500);
    EXPECT_EQ(e.slots[1].position, (Vec2{3.0F, 0.0F}));
  }
}

}  // namespace
}  // namespace kv::simulation
