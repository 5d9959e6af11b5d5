/*
 * Checks how a simulated beam is split into weighted sub-rays and what each ray records on its way
 * through panes, mirrors, retroreflectors, rain and fog. Small scenes have answers worked out by
 * hand, while random ones are compared with brute_force_hit, or one casting path with another. A
 * scene gets its walls from update_geometry() and its weather from set_regions() before rays are
 * cast, and a ray's results come back as a SubRayHits record. Rain draws depend on the generator's
 * state, so seeds are fixed, and tests that compare two paths start both from the same state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kv/simulation/beam_geometry.h"
#include "raycast_test_support.h"

namespace kv::simulation {
namespace {

using testing::brute_force_hit;
using testing::cast_one_ray;
using testing::pane;
using testing::wall;

// finish() runs once the ray count is set. The angular errors that a later test changes on the
// returned beam take effect without another finish().
BeamGeometry beam_with(std::int32_t sub_rays) {
  BeamGeometry beam;
  beam.beam.sub_ray_count = sub_rays;
  beam.finish();
  return beam;
}

TEST(RaycastBeam, SubRayRingsFollowTheRayCount) {
  struct Case {
    std::int32_t sub_rays;
    int inner, middle, outer;
  };
  // The central ray is part of the count: 6 is 1 + 1 + 2 + 2 and 21 is 1 + 4 + 8 + 8. With two
  // rays the single extra one goes to the outer ring, not the inner.
  const Case cases[] = {{1, 0, 0, 0}, {2, 0, 0, 1}, {6, 1, 2, 2}, {21, 4, 8, 8}};
  // Gaussian weights exp(-2 r^2) at ring radii 0.45, 0.85 and 1.25, about 0.667, 0.236 and 0.044.
  // They are matched below by exact equality, so they have to be computed in float just as the
  // beam computes them.
  const float w_inner = std::exp(-2.0F * 0.45F * 0.45F);
  const float w_middle = std::exp(-2.0F * 0.85F * 0.85F);
  const float w_outer = std::exp(-2.0F * 1.25F * 1.25F);
  for (const Case& c : cases) {
    const BeamGeometry beam = beam_with(c.sub_rays);
    CentralRay ray;
    // Both calls fill the same CentralRay and get the same angle, step and step count.
    beam.central_ray(0.3F, 5, 1081, ray);
    beam.sub_rays(0.3F, 5, 1081, ray);
    ASSERT_EQ(ray.sub_rays.size(), static_cast<std::size_t>(1 + c.inner + c.middle + c.outer))
        << c.sub_rays;
    EXPECT_EQ(ray.sub_rays[0].offset, 0.0F);
    EXPECT_EQ(ray.sub_rays[0].weight, 1.0F);
    int seen[3] = {0, 0, 0};
    for (std::size_t i = 1; i < ray.sub_rays.size(); ++i) {
      const float w = ray.sub_rays[i].weight;
      if (w == w_inner)
        ++seen[0];
      else if (w == w_middle)
        ++seen[1];
      else if (w == w_outer)
        ++seen[2];
      else
        ADD_FAILURE() << "unexpected weight " << w;
    }
    EXPECT_EQ(seen[0], c.inner) << c.sub_rays;
    EXPECT_EQ(seen[1], c.middle) << c.sub_rays;
    EXPECT_EQ(seen[2], c.outer) << c.sub_rays;
  }
}

TEST(RaycastBeam, SecondSubRaySitsOnTheOuterRingAtAQuarterOfTheHalfTurn) {
  BeamGeometry beam = beam_with(2);
  // The expected offsets below contain no wobble term, so the wobble is switched off.
  beam.beam.wobble_alpha_deg = 0.0F;
  CentralRay ray;
  beam.central_ray(0.0F, 0, 1081, ray);
  beam.sub_rays(0.0F, 0, 1081, ray);
  ASSERT_EQ(ray.sub_rays.size(), 2U);
  // 15 degrees around the ring. The horizontal offset comes to 1.25 * 0.012 * cos(15 deg), about
  // 0.01449, and the vertical one to 1.25 * 0.00225 * sin(15 deg), about 0.00073.
  const float theta = std::numbers::pi_v<float> / 12.0F;
  const float gx = 0.008F * 1.5F;  // 16 mrad / 2, waist 1.5
  const float gy = 0.0015F * 1.5F;
  EXPECT_NEAR(ray.sub_rays[1].offset, 1.25F * gx * std::cos(theta), 1e-7F);
  EXPECT_NEAR(ray.sub_rays[1].vertical, 1.25F * gy * std::sin(theta), 1e-7F);
  EXPECT_EQ(ray.sub_rays[0].vertical, 0.0F);
}

TEST(RaycastBeam, AngularErrorsShiftTheBeamAngle) {
  BeamGeometry beam = beam_with(1);
  // The field-of-view error enters as its share of one step, 10 / 100 = 0.1 degree. The same
  // amount is expected at step 0 and at step 50, so it does not build up along the scan; the sine
  // term is what changes with the step.
  beam.angular_error.fov_error_deg = 10.0F;
  beam.angular_error.step_error_amplitude_deg = 1.0F;
  beam.angular_error.step_error_phase_deg = 90.0F;
  const float k = 0.017453292F;
  // Step 0: sin(90 deg) = 1 -> +1 deg; plus 10 deg / 100 steps.
  EXPECT_NEAR(beam.beam_angle(0.5F, 0, 100), 0.5F + 1.0F * k + 0.1F * k, 1e-6F);
  // Step 50 of 100: sin(pi + 90 deg) = -1.
  EXPECT_NEAR(beam.beam_angle(0.5F, 50, 100), 0.5F - 1.0F * k + 0.1F * k, 1e-6F);
  // No steps counts as one rather than dividing by zero.
  EXPECT_TRUE(std::isfinite(beam.beam_angle(0.5F, 0, 0)));
}

TEST(RaycastBeam, GlassPanesPassAShareOfTheEnergyAndAtMostThreeHitsAreKept) {
  struct Case {
    int panes;
    std::vector<float> energies;
    std::vector<float> distances_mm;
  };
  // Each pane passes half of what reaches it, so the energies run 1, 0.5, 0.25. The energy stored
  // with a hit is what arrives there, before that surface takes its share.
  const std::vector<Case> cases = {
      {0, {1.0F}, {5000}},
      {1, {1.0F, 0.5F}, {2000, 5000}},
      {2, {1.0F, 0.5F, 0.25F}, {2000, 3000, 5000}},
      {3, {1.0F, 0.5F, 0.25F}, {2000, 3000, 4000}},  // the wall would be the fourth
  };
  for (const Case& c : cases) {
    std::vector<Scene::Segment> segs;
    for (int i = 0; i < c.panes; ++i) segs.push_back(pane(2.0F + i, 1.0F, 0.5F));
    segs.push_back(wall(5, -1, 5, 1));
    Scene scene;
    scene.update_geometry(segs, {});
    const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F);
    ASSERT_EQ(rec.count, c.energies.size()) << c.panes << " panes";
    for (std::size_t i = 0; i < c.energies.size(); ++i) {
      EXPECT_FLOAT_EQ(rec.energy[i], c.energies[i]) << c.panes << " panes, hit " << i;
      EXPECT_NEAR(rec.hits[i].distance_mm, c.distances_mm[i], 0.5F) << c.panes << " panes";
    }
    // The opaque distance is found separately from the recorded hits: with three panes the wall no
    // longer fits in the record, yet it still ends the search at 5 m.
    EXPECT_NEAR(rec.opaque_m, 5.0F, 1e-3F);
  }
}

TEST(RaycastBeam, FivePanesHideTheWallFromTheOpaqueSearch) {
  std::vector<Scene::Segment> segs;
  for (int i = 0; i < 5; ++i) segs.push_back(pane(1.0F + i * 0.5F, 1.0F, 0.9F));
  segs.push_back(wall(5, -1, 5, 1));
  Scene scene;
  scene.update_geometry(segs, {});
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F);
  // The panes stand at 1, 1.5, 2, 2.5 and 3 m. Three panes are still searched through in the test
  // above, but five exhaust the search before the wall, and the opaque distance falls back to the
  // full 30 m range.
  EXPECT_FLOAT_EQ(rec.opaque_m, 30.0F);
  EXPECT_EQ(rec.count, 3);
}

TEST(RaycastBeam, MirrorHitIsRecordedButTheWallSeenThroughItIsFartherThanTheMirror) {
  Scene::Segment mirror = wall(4, -1, 6, 1);  // 45 degrees: sends +x rays to +y
  mirror.reflectivity = 0.9F;
  mirror.roughness = 0.0F;
  Scene scene;
  scene.update_geometry({mirror, wall(0, 3, 10, 3)}, {});
  const MultipathSettings multipath{};
  // The ray meets the mirror at (5, 0) and would reach the wall at y = 3 after 5 + 3 = 8 m. The
  // mirror is opaque and sets the opaque distance to 5 m, so the reflected hit lies beyond the
  // limit and is left out.
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F, &multipath);
  ASSERT_EQ(rec.count, 1);
  EXPECT_NEAR(rec.hits[0].distance_mm, 5000.0F, 0.5F);
  // A segment is made of two primitives, so halving the primitive number gives the index of the
  // segment in the list.
  EXPECT_EQ(rec.hits[0].primitive / 2, 0);
  EXPECT_FLOAT_EQ(rec.energy[0], 1.0F);
}

TEST(RaycastBeam, BounceFromAMirrorReachesAWallInsideTheOpaqueDistance) {
  // A mirror behind glass: the glass is not opaque, so the opaque search ends at a far wall,
  // and the mirror's reflection is recorded with the reflected share of the energy.
  Scene::Segment mirror = wall(2, -1, 4, 1);  // hit at (3, 0), reflects to +y
  mirror.reflectivity = 0.9F;
  mirror.roughness = 0.0F;
  mirror.transmittance = 0.01F;  // below the 0.05 bounce limit, yet not opaque
  Scene scene;
  // The opaque search passes the mirror and ends at the wall at x = 20, which leaves room for the
  // reflected path of 3 + 1 = 4 m.
  scene.update_geometry({mirror, wall(0, 1, 10, 1), wall(20, -5, 20, 5)}, {});
  const MultipathSettings multipath{};
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F, &multipath);
  ASSERT_GE(rec.count, 2);
  EXPECT_NEAR(rec.hits[0].distance_mm, 3000.0F, 0.5F);
  EXPECT_NEAR(rec.hits[1].distance_mm, 4000.0F, 1.0F);  // 3 m out, 1 m up
  EXPECT_NEAR(rec.hits[1].direction.y, 1.0F, 1e-4F);
  EXPECT_NEAR(rec.energy[1], 0.9F, 1e-6F);
}

TEST(RaycastBeam, RetroreflectorSendsTheBounceStraightBackOnlyInsideItsCone) {
  // A faint pane (not opaque, but too dense to pass on much) lets the walk go on after it: back
  // to a wall behind the sensor when the retro cone returns the beam, else on to the far wall.
  struct Case {
    const char* name;
    Scene::Segment retro;
    float second_mm;
    float second_dir_x;
    float second_energy;
  };
  const float c30 = std::cos(0.5235988F);
  const float s30 = std::sin(0.5235988F);
  // Head on, the beam turns back at 5 m and travels 7 m to the wall at x = -2, 12 m in total, with
  // the reflected 0.9 of its energy. The tilted plate meets the beam at 60 degrees, outside the 45
  // degree cutoff, so the beam goes on to x = 20 with the transmitted 0.04.
  const Case cases[] = {
      {"head on", wall(5, -1, 5, 1), 12000.0F, -1.0F, 0.9F},
      {"60 degrees off its normal", wall(5 - c30, -s30, 5 + c30, s30), 20000.0F, 1.0F, 0.04F},
  };
  // Taken by value because the shared retroreflector settings are filled in here, leaving the
  // table with just the geometry.
  for (Case c : cases) {
    c.retro.scatter_mode = Scene::kScatterRetroreflective;
    c.retro.reflectivity = 0.9F;
    c.retro.transmittance = 0.04F;
    c.retro.retro_gain = 1.0F;
    c.retro.retro_cutoff_deg = 45.0F;
    Scene scene;
    scene.update_geometry({c.retro, wall(-2, -3, -2, 3), wall(20, -3, 20, 3)}, {});
    const MultipathSettings multipath{};
    const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F, &multipath);
    ASSERT_GE(rec.count, 2) << c.name;
    EXPECT_NEAR(rec.hits[0].distance_mm, 5000.0F, 1.0F) << c.name;
    EXPECT_NEAR(rec.hits[1].distance_mm, c.second_mm, 1.0F) << c.name;
    EXPECT_NEAR(rec.hits[1].direction.x, c.second_dir_x, 1e-5F) << c.name;
    EXPECT_NEAR(rec.energy[1], c.second_energy, 1e-6F) << c.name;
  }
}

// The box spans cx - half_w to cx + half_w along x and -1 to 1 along y, so rays along the x axis
// run through its middle.
Scene::Region rain_box(float cx, float half_w) {
  return testing::rain_region({cx, 0.0F}, half_w, 1.0F, 5000.0F, 50.0F);
}

TEST(RaycastBeam, HeavyRainGivesAtMostTwoDropsBeforeTheSurface) {
  Scene scene;
  scene.update_geometry({wall(10, -1, 10, 1)}, {});
  // The rain covers 2 to 8 m, which bounds the drop distances checked below.
  scene.set_regions({rain_box(5.0F, 3.0F)});
  std::vector<kv::core::Vec2> drops;
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F, nullptr, &drops);
  // Two drops and the wall fill the three places in the record. The drops come before the surface
  // in it, nearest first.
  ASSERT_EQ(rec.count, 3);
  EXPECT_TRUE(rec.hits[0].weather);
  EXPECT_TRUE(rec.hits[1].weather);
  EXPECT_EQ(rec.hits[0].primitive, kPrimitiveRain);
  EXPECT_LE(rec.hits[0].distance_mm, rec.hits[1].distance_mm);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(rec.hits[i].distance_mm, 2000.0F);
    EXPECT_LE(rec.hits[i].distance_mm, 8000.0F);
    EXPECT_GE(rec.hits[i].rain_strength, 0.05F);
    EXPECT_EQ(rec.hits[i].rain_strength, rec.hits[i].rain_reflectivity);
    // A drop has no surface orientation, so its normal is the reversed ray direction. The sign of
    // the zero does not matter, as -0 equals 0.
    EXPECT_EQ(rec.hits[i].normal, (kv::core::Vec2{-1.0F, -0.0F}));
  }
  EXPECT_FALSE(rec.hits[2].weather);
  EXPECT_NEAR(rec.hits[2].distance_mm, 10000.0F, 0.5F);
  EXPECT_LT(rec.hits[2].transmission, 1.0F);  // the path crossed 6 m of rain
  ASSERT_EQ(drops.size(), 2U);
  // The separate drop list holds the same points in the same order as the weather hits.
  EXPECT_EQ(drops[0], rec.hits[0].point);
}

TEST(RaycastBeam, RainBehindTheFirstOpaqueSurfaceIsIgnored) {
  Scene scene;
  scene.update_geometry({wall(10, -1, 10, 1)}, {});
  // This box starts at 12 m, past the wall at 10 m, so it must neither add drops nor weaken the
  // wall's return.
  scene.set_regions({rain_box(15.0F, 3.0F)});
  std::vector<kv::core::Vec2> drops;
  const SubRayHits rec = cast_one_ray(scene, {0, 0}, 0.0F, 30.0F, nullptr, &drops);
  ASSERT_EQ(rec.count, 1);
  EXPECT_FALSE(rec.hits[0].weather);
  EXPECT_FLOAT_EQ(rec.hits[0].transmission, 1.0F);
  EXPECT_TRUE(drops.empty());
}

TEST(RaycastBeam, ALegOfNoLengthSamplesNoDrops) {
  const Scene::Region regions[] = {rain_box(0.0F, 5.0F)};
  kv::simulation::Mt19937 rng(1);
  RainDrop out[2];
  // In float the leg is still slightly longer than zero, about 4.8e-7 m, so this checks a minimum
  // length and not just equal end points. The last call uses the same region over 4 m to show that
  // it does produce drops.
  EXPECT_EQ(sample_rain_drops(regions, {0, 0}, {1, 0}, 1.0F, 1.0F + 5e-7F, rng, Footprint{}, out),
            0U);
  EXPECT_EQ(sample_rain_drops(regions, {0, 0}, {1, 0}, 0.0F, 4.0F, rng, Footprint{},
                              std::span<RainDrop>()),
            0U);
  EXPECT_EQ(sample_rain_drops(regions, {0, 0}, {1, 0}, 0.0F, 4.0F, rng, Footprint{}, out), 2U);
  EXPECT_LE(out[0].distance, out[1].distance);
}

// Two drops come out nearest first with each keeping its own size, also when the farther
// region is listed first and so draws first.
TEST(RaycastBeam, TwoDropsOfTwoRegionsComeOutNearestFirstWithTheirOwnSizes) {
  using testing::rain_region;
  const float far_area = 3.0F;
  const float near_area = 10.0F;
  // Along +x: a sparse region over 6..8 m (about one drop a leg), listed first, and a dense
  // one over 1..3 m that fills what room is left.
  const Scene::Region regions[] = {rain_region({7.0F, 0.0F}, 1.0F, 1.0F, 36.0F, far_area),
                                   rain_region({2.0F, 0.0F}, 1.0F, 1.0F, 5000.0F, near_area)};
  // Diameter in metres of a circle with the given area in square millimetres: about 1.95 mm for
  // the far region and 3.57 mm for the near one. The two differ enough to tell which region a drop
  // came from.
  const auto diameter = [](float area) {
    return 2.0F * std::sqrt(area * 1e-6F / std::numbers::pi_v<float>);
  };
  int mixed = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    kv::simulation::Mt19937 rng(seed);
    RainDrop out[2];
    ASSERT_EQ(sample_rain_drops(regions, {0, 0}, {1, 0}, 0.0F, 10.0F, rng, Footprint{}, out), 2U);
    EXPECT_LE(out[0].distance, out[1].distance) << seed;
    for (const RainDrop& drop : out) {
      // No rain lies between 3 and 6 m, so 5 m separates the regions cleanly. A sort that moved
      // the distances without their sizes would fail here.
      EXPECT_FLOAT_EQ(drop.diameter, diameter(drop.distance > 5.0F ? far_area : near_area))
          << seed << " at " << drop.distance;
    }
    // Counts the seeds that give one drop from each region, the near one first in the output
    // although its region draws second.
    mixed += out[0].distance < 5.0F && out[1].distance > 5.0F ? 1 : 0;
  }
  EXPECT_GT(mixed, 50);  // the case that has to swap them came up often
}

TEST(RaycastBeam, ClipToRegionTable) {
  // Centred at x = 5 with half sizes 2 and 1, so unrotated it covers x from 3 to 7 and y from -1
  // to 1.
  const Scene::Region fog = testing::fog_region({5.0F, 0.0F}, 2.0F, 1.0F, 0.5F);
  Scene::Region turned = fog;
  turned.rotation = std::numbers::pi_v<float> / 2.0F;  // now 2 m deep along y, 1 m along x
  Scene::Region thin = fog;
  // A region with no density, or with no drop size, counts as not crossed even when the line runs
  // straight through it.
  thin.fog_density = 0.0F;
  Scene::Region dry = rain_box(5.0F, 2.0F);
  dry.drop_section_area_mm2 = 0.0F;

  struct Case {
    const char* name;
    const Scene::Region* region;
    kv::core::Vec2 p0, p1;
    bool crossed;
    float enter, exit;
  };
  // Enter and exit are metres from p0, not positions in the scene: a line from x = 5 to x = 10
  // starts inside the box and leaves it after 2 m, at x = 7. A start inside gives 0 and an end
  // inside gives the length of the line.
  const Case cases[] = {
      {"straight through", &fog, {0, 0}, {10, 0}, true, 3.0F, 7.0F},
      {"starts inside", &fog, {5, 0}, {10, 0}, true, 0.0F, 2.0F},
      {"ends inside", &fog, {0, 0}, {4, 0}, true, 3.0F, 4.0F},
      {"stops short", &fog, {0, 0}, {2, 0}, false, 0, 0},
      {"parallel, outside", &fog, {0, 2}, {10, 2}, false, 0, 0},
      {"parallel, inside", &fog, {0, 0.5F}, {10, 0.5F}, true, 3.0F, 7.0F},
      {"rotated", &turned, {0, 0}, {10, 0}, true, 4.0F, 6.0F},
      {"no length", &fog, {5, 0}, {5, 0}, false, 0, 0},
      {"no density", &thin, {0, 0}, {10, 0}, false, 0, 0},
      {"no drop size", &dry, {0, 0}, {10, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto got = clip_to_region(*c.region, c.p0, c.p1);
    ASSERT_EQ(got.has_value(), c.crossed) << c.name;
    if (!got) continue;
    EXPECT_NEAR(got->first, c.enter, 1e-5F) << c.name;
    EXPECT_NEAR(got->second, c.exit, 1e-5F) << c.name;
  }
}

TEST(RaycastBeam, PathAttenuationAddsFogDepthAndMultipliesRainTransmission) {
  const Scene::Region fog = testing::fog_region({5.0F, 0.0F}, 2.0F, 1.0F, 0.5F);
  const Scene::Region regions[] = {fog, rain_box(5.0F, 1.0F)};
  float transmission = 0.3F;  // reset by the call
  float fog_depth = 1.0F;     // added to
  path_attenuation(regions, {0, 0}, {10, 0}, transmission, fog_depth);
  // The line spends 4 m in the fog at density 0.5, which adds 2 to the 1 already there.
  EXPECT_NEAR(fog_depth, 1.0F + 4.0F * 0.5F, 1e-5F);
  // Drop density times drop diameter, where a 50 square millimetre section gives a diameter of
  // about 8 mm. That makes sigma about 40 per metre.
  const float sigma = 5000.0F * 2.0F * std::sqrt(50e-6F / std::numbers::pi_v<float>);
  EXPECT_NEAR(transmission, std::exp(-2.0F * sigma * 2.0F), 1e-6F);
}

TEST(RaycastBeam, CappedPoissonDrawsFollowTheDistribution) {
  kv::simulation::Mt19937 rng(42);
  const int n = 20000;
  for (const double mean : {0.3, 1.5, 12.0, 40.0, 60.0}) {
    int counts[3] = {0, 0, 0};
    // The cap gathers every draw of two or more in the last bucket, so its share is 1 - p0 - p1.
    // For a mean of 1.5 the three shares are about 0.223, 0.335 and 0.442. With 20000 draws the
    // standard error is at most about 0.0035, well inside the 0.01 tolerance.
    for (int i = 0; i < n; ++i) ++counts[poisson_capped(rng, mean, 2)];
    const double p0 = std::exp(-mean);
    const double p1 = mean * p0;
    EXPECT_NEAR(counts[0] / double(n), p0, 0.01) << mean;
    EXPECT_NEAR(counts[1] / double(n), p1, 0.01) << mean;
    EXPECT_NEAR(counts[2] / double(n), 1.0 - p0 - p1, 0.01) << mean;
  }
  double sum = 0.0;
  // A cap of 1000 is far beyond any likely draw at mean 3, so the average should be that of the
  // uncapped distribution.
  for (int i = 0; i < n; ++i) sum += poisson_capped(rng, 3.0, 1000);
  EXPECT_NEAR(sum / n, 3.0, 0.05);
  EXPECT_EQ(poisson_capped(rng, 5.0, 0), 0U);
}

// Draws that end at the cap are answered without the exponential; every draw must still give
// what the plain search gives for it, near each mean at which that shortcut changes too.
TEST(RaycastBeam, CappedPoissonEqualsThePlainSearchOnEveryDraw) {
  std::vector<double> means{0.0, 0.5, 1.0, 1.99, 44.9, 45.0, 45.1, 80.0};
  for (const double edge : {2.0, 3.0, 4.0, 6.0, 10.0, 16.0, 24.0}) {
    for (const double step : {-0.01, 0.0, 0.01, 0.5}) means.push_back(edge + step);
  }
  for (const double mean : means) {
    for (const std::uint32_t cap : {0U, 1U, 2U, 3U}) {
      Mt19937 ours(static_cast<std::uint32_t>(mean * 1000.0) + cap);
      // Both generators start in the same state and are never realigned. A shortcut that took more
      // or less generator output than one uniform_double() would put them out of step for the
      // draws that follow.
      Mt19937 reference = ours;
      for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(poisson_capped(ours, mean, cap),
                  poisson_count(uniform_double(reference), mean, cap))
            << "mean " << mean << " cap " << cap << " draw " << i;
      }
    }
  }
}

TEST(RaycastBeam, GeneratorIsTheStandardMersenneTwister) {
  for (const std::uint32_t seed : {5489U, 1U, 0xDEADBEEFU}) {
    Mt19937 ours(seed);
    std::mt19937 standard(seed);
    // The state holds 624 words, so 5000 outputs also cover several refills of it and not just the
    // seeding.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(ours(), standard()) << seed << " output " << i;
  }
}

// The walk clips a leg against the regions once and draws its drops and losses from those
// chords; they must be what the public sampler and path attenuation give for the same stretch,
// with rotated regions and from points inside and outside them.
TEST(RaycastBeam, WalkDropsAndLossesMatchTheSamplerAndPathAttenuation) {
  Scene scene;
  // A closed room of 60 by 60 m. Origins stay within 8 m of the centre, so the longest path to a
  // corner is 38 * sqrt(2), about 53.7 m. That is within the 60 m range, and each ray therefore
  // ends on a wall.
  scene.update_geometry({wall(-30, -30, 30, -30), wall(30, -30, 30, 30), wall(30, 30, -30, 30),
                         wall(-30, 30, -30, -30)},
                        {});
  Scene::Region rain = testing::rain_region({4.0F, 1.0F}, 6.0F, 3.0F, 40.0F, 3.0F);
  rain.rotation = 0.6F;
  Scene::Region fog = testing::fog_region({-3.0F, 2.0F}, 4.0F, 4.0F, 0.2F);
  fog.rotation = -1.1F;
  const std::vector<Scene::Region> regions{fog, rain};
  scene.set_regions(regions);
  Mt19937 pick(11);
  std::uniform_real_distribution<float> pos(-8.0F, 8.0F);
  std::uniform_real_distribution<float> turn(-3.14159F, 3.14159F);
  int with_drops = 0;
  int through_fog = 0;
  for (std::uint32_t i = 0; i < 400; ++i) {
    const kv::core::Vec2 o{pos(pick), pos(pick)};
    const float angle = turn(pick);
    const kv::core::Vec2 d{std::cos(angle), std::sin(angle)};
    // The same seed goes to the walk and to the sampler below, so the drops can be compared one by
    // one.
    const std::uint32_t seed = 100 + i;
    std::vector<kv::core::Vec2> points;
    const SubRayHits rec = cast_one_ray(scene, o, angle, 60.0F, nullptr, &points, seed);
    ASSERT_GE(rec.count, 1) << i;
    const RayHit& surface = rec.hits[rec.count - 1];
    ASSERT_FALSE(surface.weather) << i;
    const float t = surface.distance_mm / 1000.0F;

    Mt19937 rng(seed);
    RainDrop want[2];
    // The leg runs from the sensor to the wall just found, because the walk draws its drops over
    // that same stretch.
    const std::size_t n = sample_rain_drops(regions, o, d, 0.0F, t, rng, Footprint{}, want);
    ASSERT_EQ(rec.count, n + 1) << i;
    ASSERT_EQ(points.size(), n) << i;
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(rec.hits[k].distance_mm, want[k].distance * 1000.0F, 0.5F) << i;
      float drop_t = 1.0F;
      float drop_fog = 0.0F;
      // A drop's losses cover the path from the sensor to the drop, not the whole way to the wall.
      path_attenuation(regions, o, {o.x + want[k].distance * d.x, o.y + want[k].distance * d.y},
                       drop_t, drop_fog);
      EXPECT_NEAR(rec.hits[k].transmission, drop_t, 1e-4F) << i;
      EXPECT_NEAR(rec.hits[k].fog_depth, drop_fog, 1e-4F) << i;
    }
    float transmission = 1.0F;
    float fog_depth = 0.0F;
    path_attenuation(regions, o, surface.point, transmission, fog_depth);
    EXPECT_NEAR(surface.transmission, transmission, 1e-4F) << i;
    EXPECT_NEAR(surface.fog_depth, fog_depth, 1e-4F) << i;
    with_drops += n > 0 ? 1 : 0;
    through_fog += fog_depth > 0.0F ? 1 : 0;
  }
  // These two limits make sure the comparisons above met enough rays with drops and with fog to
  // mean something.
  EXPECT_GT(with_drops, 50);
  EXPECT_GT(through_fog, 50);
}

// Random scenes of opaque walls: the packet path must agree with the single-ray path, and both
// with a brute-force intersection of the plane segments.
class RaycastRandomScene : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    segments_ = testing::random_walls(GetParam(), 300, 20.0F, 0.2F, 6.0F);
    scene_.update_geometry(segments_, {});
  }

  // Kept next to the scene because the brute-force search reads the plain list, and its segment
  // indices must match those of the scene.
  std::vector<Scene::Segment> segments_;
  Scene scene_;
};

TEST_P(RaycastRandomScene, NearestHitAgreesWithBruteForce) {
  kv::simulation::Mt19937 rng(GetParam() + 1000);
  std::uniform_real_distribution<float> pos(-15.0F, 15.0F);
  const float range = 30.0F;
  int compared = 0;
  for (int origin = 0; origin < 5; ++origin) {
    const kv::core::Vec2 o{pos(rng), pos(rng)};
    for (int step = 0; step < 1081; ++step) {
      // Steps are 0.25 degree apart with step 540 straight ahead, so 1081 steps span -135 to +135
      // degrees.
      const float angle = (static_cast<float>(step) - 540.0F) * 0.25F * 0.017453292F;
      const auto want = brute_force_hit(segments_, o.x, o.y, angle, range);
      // Rays that graze a segment end or meet two crossings within a millimetre may go either
      // way in single precision.
      if (want.hit && (want.edge_margin < 1e-3 || want.second_t - want.t < 1e-3 || want.t < 1e-3)) {
        continue;
      }
      const SubRayHits got = cast_one_ray(scene_, o, angle, range);
      ASSERT_EQ(got.count > 0, want.hit) << "origin " << origin << " step " << step;
      if (!want.hit) continue;
      EXPECT_NEAR(got.hits[0].distance_mm, want.t * 1000.0, 1.0) << "step " << step;
      EXPECT_EQ(got.hits[0].primitive / 2, want.segment) << "step " << step;
      ++compared;
    }
  }
  // Out of 5405 rays, more than 1000 must survive the skips above, or the test would pass having
  // compared too little.
  EXPECT_GT(compared, 1000);
}

// Sub-rays go to the ray tracer in packets: every lane must come back with its own ray's hit.
TEST_P(RaycastRandomScene, PacketsOfSubRaysAgreeWithBruteForce) {
  kv::simulation::Mt19937 rng(GetParam() + 3000);
  std::uniform_real_distribution<float> pos(-15.0F, 15.0F);
  const float range = 30.0F;
  std::vector<float> angles(1081);
  for (std::size_t step = 0; step < angles.size(); ++step) {
    angles[step] = (static_cast<float>(step) - 540.0F) * 0.25F * 0.017453292F;
  }
  // Level rays keep the cast in the plane, which is where the brute-force search works.
  const std::vector<float> verticals(angles.size(), 0.0F);
  int compared = 0;
  for (int origin = 0; origin < 3; ++origin) {
    const kv::core::Vec2 o{pos(rng), pos(rng)};
    std::vector<SubRayHits> records(angles.size());
    std::vector<kv::core::Vec2> drops;
    kv::simulation::Mt19937 cast_rng(5);
    {
      const auto view = scene_.view();
      cast_subrays(view, CastPose{o, 0.0F, range}, angles, verticals, records, nullptr, cast_rng,
                   Footprint{}, drops);
    }
    for (std::size_t step = 0; step < angles.size(); ++step) {
      const auto want = brute_force_hit(segments_, o.x, o.y, angles[step], range);
      if (want.hit && (want.edge_margin < 1e-3 || want.second_t - want.t < 1e-3 || want.t < 1e-3)) {
        continue;
      }
      // Records are matched to rays by index, so a result handed back to the wrong lane shows up
      // as a wrong distance or segment.
      ASSERT_EQ(records[step].count > 0, want.hit) << "origin " << origin << " step " << step;
      if (!want.hit) continue;
      EXPECT_NEAR(records[step].hits[0].distance_mm, want.t * 1000.0, 1.0) << "step " << step;
      EXPECT_EQ(records[step].hits[0].primitive / 2, want.segment) << "step " << step;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST_P(RaycastRandomScene, PacketPathEqualsSingleRayPath) {
  kv::simulation::Mt19937 rng(GetParam() + 2000);
  std::uniform_real_distribution<float> angle(-3.14159F, 3.14159F);
  std::uniform_real_distribution<float> vertical(-0.01F, 0.01F);
  const CastPose pose{{1.5F, -2.0F}, 0.3F, 30.0F};
  // 19 is one packet of sixteen and three more, so a partly filled packet is tested as well.
  std::vector<float> angles(19);
  std::vector<float> verticals(19);
  for (int round = 0; round < 200; ++round) {
    for (std::size_t i = 0; i < angles.size(); ++i) {
      angles[i] = angle(rng);
      verticals[i] = vertical(rng);
    }
    std::vector<SubRayHits> single(angles.size());
    std::vector<SubRayHits> packet(angles.size());
    std::vector<kv::core::Vec2> drops;
    kv::simulation::Mt19937 cast_rng(3);
    const auto view = scene_.view();
    cast_subrays(view, pose, angles, verticals, single, nullptr, cast_rng, Footprint{}, drops);
    // The packet call takes neither bounce settings nor a generator. It can stand in for the
    // general path here because the walls are opaque and the scene has no weather, which leaves at
    // most one hit a ray.
    cast_subrays_packet(view, pose, angles, verticals, packet);
    for (std::size_t i = 0; i < angles.size(); ++i) {
      ASSERT_EQ(packet[i].count, single[i].count) << "round " << round << " ray " << i;
      EXPECT_NEAR(packet[i].opaque_m, single[i].opaque_m, 1e-5F);
      // Without a hit there is nothing in the first slot to compare.
      if (single[i].count == 0) continue;
      EXPECT_EQ(packet[i].hits[0].primitive, single[i].hits[0].primitive);
      EXPECT_NEAR(packet[i].hits[0].distance_mm, single[i].hits[0].distance_mm, 0.01F);
      EXPECT_EQ(packet[i].hits[0].normal, single[i].hits[0].normal);
      EXPECT_EQ(packet[i].energy[0], 1.0F);
    }
  }
}

// Rays cast in another order than their own, sixteen neighbours in angle to a packet: the first
// hits come back to their rays' places equal to the single-ray path's, and walks whose opaque
// searches went out in that order record exactly what walks in the rays' order record, drawing
// the same numbers.
TEST_P(RaycastRandomScene, RaysCastInAnotherOrderGiveEachRayItsOwnResult) {
  kv::simulation::Mt19937 rng(GetParam() + 4000);
  std::uniform_real_distribution<float> angle(-3.14159F, 3.14159F);
  std::uniform_real_distribution<float> vertical(-0.01F, 0.01F);
  const CastPose pose{{0.5F, 1.0F}, 0.0F, 30.0F};
  MultipathSettings bounces;
  bounces.reflectivity_threshold = 0.5F;  // the walls (0.8) bounce
  constexpr std::size_t kRays = 77;       // four full packets and a part
  std::vector<kv::core::Vec2> dirs(kRays);
  std::vector<float> verticals(kRays);
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < kRays; ++i) {
      const float a = angle(rng);
      dirs[i] = {std::cos(a), std::sin(a)};
      verticals[i] = vertical(rng);
    }
    std::vector<std::uint32_t> order(kRays);
    for (std::uint32_t i = 0; i < kRays; ++i) order[i] = i;
    // Sorting indices by direction puts rays with similar angles in the same packet, while the
    // rays themselves stay where they are.
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      return std::atan2(dirs[x].y, dirs[x].x) < std::atan2(dirs[y].y, dirs[y].x);
    });
    const auto view = scene_.view();

    std::vector<SubRayHits> own(kRays);
    std::vector<SubRayHits> sorted(kRays);
    std::vector<kv::core::Vec2> own_drops;
    std::vector<kv::core::Vec2> sorted_drops;
    kv::simulation::Mt19937 own_rng(11);
    kv::simulation::Mt19937 sorted_rng(11);
    cast_subrays(view, pose, dirs, verticals, own, &bounces, own_rng, Footprint{}, own_drops);
    cast_subrays(view, pose, dirs, verticals, sorted, &bounces, sorted_rng, Footprint{},
                 sorted_drops, order);
    // Equal next outputs show that both casts left their generators in the same state.
    EXPECT_EQ(own_rng(), sorted_rng());
    for (std::size_t i = 0; i < kRays; ++i) {
      ASSERT_EQ(sorted[i].count, own[i].count) << "round " << round << " ray " << i;
      // Compared exactly, not within a tolerance: the casting order must not change even the last
      // bit.
      EXPECT_EQ(sorted[i].opaque_m, own[i].opaque_m);
      for (std::size_t k = 0; k < own[i].count; ++k) {
        EXPECT_EQ(sorted[i].hits[k].distance_mm, own[i].hits[k].distance_mm);
        EXPECT_EQ(sorted[i].hits[k].primitive, own[i].hits[k].primitive);
        EXPECT_EQ(sorted[i].energy[k], own[i].energy[k]);
      }
    }

    std::vector<float> x(kRays);
    std::vector<float> y(kRays);
    std::vector<float> z(kRays);
    // A mask of -1 has all its bits set, which is how Embree marks a lane as active.
    std::vector<std::int32_t> valid(kRays, -1);
    std::vector<std::uint32_t> place(kRays);
    for (std::size_t k = 0; k < kRays; ++k) {
      x[k] = dirs[order[k]].x;
      y[k] = dirs[order[k]].y;
      z[k] = verticals[order[k]];
      // Rays are laid out in sorted order and place says where each result belongs. If order[0] is
      // 42, lane 0 carries ray 42 and its hit is written to t[42] and primitive[42].
      place[k] = order[k];
    }
    std::vector<float> t(kRays, -1.0F);
    std::vector<std::int32_t> primitive(kRays);
    cast_first_hits(view.embree(), pose.position, pose.range_m, PacketRays{x, y, z, valid}, place,
                    t, primitive);
    std::vector<SubRayHits> single(kRays);
    kv::simulation::Mt19937 single_rng(3);
    std::vector<kv::core::Vec2> drops;
    cast_subrays(view, pose, dirs, verticals, single, nullptr, single_rng, Footprint{}, drops);
    for (std::size_t i = 0; i < kRays; ++i) {
      ASSERT_EQ(primitive[i] != kPrimitiveNone, single[i].count > 0)
          << "round " << round << " ray " << i;
      if (single[i].count == 0) continue;
      EXPECT_EQ(primitive[i], single[i].hits[0].primitive);
      // cast_first_hits() reports metres while the records hold millimetres.
      EXPECT_NEAR(1000.0F * t[i], single[i].hits[0].distance_mm, 0.01F);
    }
  }
}

// Each seed builds its own set of walls. The tests add 1000, 2000, 3000 or 4000 to it for their
// rays, so the rays do not repeat the numbers that placed the walls.
INSTANTIATE_TEST_SUITE_P(Seeds, RaycastRandomScene, ::testing::Values(1U, 2U, 3U));

}  // namespace
}  // namespace kv::simulation
