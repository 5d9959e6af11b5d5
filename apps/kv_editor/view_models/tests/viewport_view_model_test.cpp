/*
 * Drives the viewport view model through a fixture whose frame, profile, grid, registry and clock
 * it reads by callback, so a test can change a field and see the effect without building a new
 * model. The readout tests pick a step, call update_step_readout() and inspect what was stored.
 * Time is a plain number the test moves, which makes the refresh limit testable without waiting.
 * The rest covers the colour filter window, the choice of primary sensor and the hidden cluster
 * set.
 */
#include "view_models/viewport_view_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "kv/scene/components.h"

namespace kv::editor {
namespace {

// The callbacks from make() capture this fixture's address, so it must outlive the view model and
// stay where it is.
struct Fixture {
  kv::devices::ScanFrame frame;
  // When false, the live frame source returns null.
  bool has_frame = true;
  kv::devices::DeviceProfile profile;
  kv::scene::GridSettings grid;
  kv::ecs::Registry registry;
  double now = 100.0;

  ViewportViewModel make() {
    return ViewportViewModel({[this] { return has_frame ? &frame : nullptr; },
                              [this] { return &profile; }, [this] { return &grid; },
                              [this] { return &registry; }, [this] { return now; }});
  }
};

TEST(ViewportViewModel, StartsEmptyWithTheDefaultCamera) {
  Fixture f;
  const ViewportViewModel vm = f.make();
  EXPECT_EQ(vm.camera, (CanvasCamera{0.0F, 0.0F, 1.0F}));
  EXPECT_EQ(vm.frames.capacity(), 60U);
  EXPECT_FALSE(vm.frames.paused());
  EXPECT_TRUE(vm.live());
  EXPECT_FALSE(vm.readout.valid);
  // -1 marks a readout that has not been taken; clearing the selection brings it back.
  EXPECT_EQ(vm.readout.refreshed_at, -1.0);
  EXPECT_EQ(vm.filter_max_t, 1.0F);
  EXPECT_TRUE(vm.show_noise);
}

TEST(ViewportViewModel, ScanColorFilterIsClampedAndStored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float min_t, max_t;
    float stored_min, stored_max;
  };
  // Both ends are clamped to 0..1, then the maximum is raised to the minimum if it lies below: 1.5
  // and 0.2 become 1.0 and 0.2, then 1.0 and 1.0. A NaN or infinite end discards the whole call,
  // so the earlier 0.1..0.9 stays.
  const Case cases[] = {
      {-0.5F, 2.0F, 0.0F, 1.0F}, {0.7F, 0.3F, 0.7F, 0.7F}, {0.2F, 0.6F, 0.2F, 0.6F},
      {1.5F, 0.2F, 1.0F, 1.0F},  {nan, 0.5F, 0.1F, 0.9F},  {0.5F, inf, 0.1F, 0.9F},
  };
  for (const Case& c : cases) {
    Fixture f;
    ViewportViewModel vm = f.make();
    // A window other than the default 0..1 comes first, so that an ignored call can be told from
    // one that resets the filter.
    vm.set_scan_color_filter(0.1F, 0.9F);
    vm.set_scan_color_filter(c.min_t, c.max_t);
    EXPECT_EQ(vm.filter_min_t, c.stored_min) << c.min_t << ".." << c.max_t;
    EXPECT_EQ(vm.filter_max_t, c.stored_max) << c.min_t << ".." << c.max_t;
    EXPECT_EQ(f.grid.scan_color_filter_min_t, c.stored_min) << c.min_t << ".." << c.max_t;
    EXPECT_EQ(f.grid.scan_color_filter_max_t, c.stored_max) << c.min_t << ".." << c.max_t;
  }
}

TEST(ViewportViewModel, AFilterHookTakesTheWindowInsteadOfTheDocument) {
  Fixture f;
  ViewportViewModel vm = f.make();
  float hooked_min = -1.0F;
  float hooked_max = -1.0F;
  vm.filter_hook = [&](float lo, float hi) {
    hooked_min = lo;
    hooked_max = hi;
  };
  // The hook gets the corrected window, 0.7..0.7, not the raw arguments, while the grid keeps its
  // defaults.
  vm.set_scan_color_filter(0.7F, 0.3F);
  EXPECT_EQ(hooked_min, 0.7F);
  EXPECT_EQ(hooked_max, 0.7F);
  EXPECT_EQ(f.grid.scan_color_filter_min_t, 0.0F);
  EXPECT_EQ(f.grid.scan_color_filter_max_t, 1.0F);
}

Fixture scanner_fixture() {
  Fixture f;
  f.profile.geometry.first_step = 0;
  f.profile.geometry.front_step = 384;
  f.profile.geometry.angular_resolution_deg = 0.25F;
  f.frame.result.distances.assign(769, 1000);
  f.frame.result.distances[5] = 0;
  f.frame.result.intensities.assign(100, 7);
  return f;
}

TEST(ViewportViewModel, StepReadoutDescribesThePickedStep) {
  Fixture f = scanner_fixture();
  ViewportViewModel vm = f.make();
  struct Case {
    std::uint64_t index;
    float angle;
    std::int32_t echoes;
    std::uint16_t distance;
    std::uint16_t intensity;
  };
  const Case cases[] = {
      {384, 0.0F, 1, 1000, 0},  // front step; no intensity that far in the list
      {0, -96.0F, 1, 1000, 7},
      {5, -94.75F, 0, 0, 7},  // a zero distance is no echo
  };
  for (const Case& c : cases) {
    vm.selected_step = c.index;
    // Moving the clock gives each case its own refreshed_at to compare.
    f.now += 1.0;
    vm.update_step_readout();
    ASSERT_TRUE(vm.readout.valid) << c.index;
    EXPECT_EQ(vm.readout.step_number, c.index);
    EXPECT_NEAR(vm.readout.angle_deg, c.angle, 1e-4) << c.index;
    EXPECT_EQ(vm.readout.echo_count, c.echoes) << c.index;
    // Without echo records only the first slot is used; the other two must read zero.
    EXPECT_EQ(vm.readout.distances, (std::array<std::uint16_t, 3>{c.distance, 0, 0})) << c.index;
    EXPECT_EQ(vm.readout.intensities, (std::array<std::uint16_t, 3>{c.intensity, 0, 0}));
    EXPECT_EQ(vm.readout.step, c.index);
    EXPECT_EQ(vm.readout.refreshed_at, f.now);
  }

  // Beyond the last distance: the readout stays as it was.
  vm.selected_step = 5000;
  f.now += 1.0;
  vm.update_step_readout();
  EXPECT_TRUE(vm.readout.valid);
  EXPECT_EQ(vm.readout.step, 5U);

  // Unlike a step out of range, having no selection empties the readout, and does so at once
  // although the clock has not moved.
  vm.selected_step.reset();
  vm.update_step_readout();
  EXPECT_FALSE(vm.readout.valid);
  EXPECT_EQ(vm.readout.refreshed_at, -1.0);
  EXPECT_FALSE(vm.readout.step.has_value());
}

// Where echo records exist they win over the flat lists: the first intensity is 10, not the 7 that
// the fixture's list holds for step 2.
TEST(ViewportViewModel, EchoRecordsFillEveryEcho) {
  Fixture f = scanner_fixture();
  f.frame.result.distances.assign(3, 1000);
  kv::devices::EchoRecord record;
  record.count = 5;  // more than three: limited
  record.distance = {1000, 2000, 3000};
  record.intensity = {10, 20, 30};
  f.frame.result.echoes.assign(3, record);
  ViewportViewModel vm = f.make();
  vm.selected_step = 2;
  vm.update_step_readout();
  EXPECT_EQ(vm.readout.echo_count, 3);
  EXPECT_EQ(vm.readout.distances, (std::array<std::uint16_t, 3>{1000, 2000, 3000}));
  EXPECT_EQ(vm.readout.intensities, (std::array<std::uint16_t, 3>{10, 20, 30}));
}

TEST(ViewportViewModel, TheSameStepRefreshesAtMostFiveTimesASecond) {
  Fixture f = scanner_fixture();
  ViewportViewModel vm = f.make();
  vm.selected_step = 10;
  vm.update_step_readout();
  const double first = vm.readout.refreshed_at;
  f.frame.result.distances[10] = 2500;
  // 0.1 s is less than the 0.2 s between refreshes of one step, so the readout keeps 1000 although
  // the frame now holds 2500.
  f.now += 0.1;
  vm.update_step_readout();
  EXPECT_EQ(vm.readout.refreshed_at, first);
  EXPECT_EQ(vm.readout.distances[0], 1000);
  vm.selected_step = 11;  // another step: at once
  vm.update_step_readout();
  EXPECT_EQ(vm.readout.step, 11U);
  vm.selected_step = 10;
  f.now += 0.25;
  vm.update_step_readout();
  EXPECT_EQ(vm.readout.distances[0], 2500);
}

TEST(ViewportViewModel, APausedHistoryShowsTheFrozenFrameAtThePlayhead) {
  Fixture f = scanner_fixture();
  ViewportViewModel vm = f.make();
  // The live frame still reads 1000, so a result of 2222 can only come from the history.
  for (std::uint16_t d : {1111, 2222, 3333}) {
    auto frame = std::make_shared<kv::devices::ScanFrame>();
    frame->result.distances.assign(20, d);
    vm.frames.push_live({d, frame});
  }
  vm.frames.set_paused(true);
  // The playhead counts back from the newest frame: -1 is the one before 3333.
  vm.frames.set_playhead(-1);
  vm.selected_step = 3;
  vm.update_step_readout();
  EXPECT_EQ(vm.readout.distances[0], 2222);

  // Once resumed, the readout does not fall back on the pushed frames, so with no live frame it
  // stays on step 3.
  f.has_frame = false;
  vm.frames.set_paused(false);
  vm.selected_step = 4;
  vm.update_step_readout();  // no frame anywhere: unchanged
  EXPECT_EQ(vm.readout.step, 3U);
}

TEST(ViewportViewModel, PrimarySensorIsTheSensorWithTheLowestId) {
  Fixture f;
  const ViewportViewModel vm = f.make();
  EXPECT_FALSE(vm.primary_sensor_transform().has_value());
  // Created first and given a transform but no LidarSensor, the obstacle checks that a transform
  // alone does not make a primary sensor.
  const auto obstacle = f.registry.create();
  f.registry.emplace_or_replace(obstacle, kv::scene::Transform2D{5, 5, 0, 1, 1});
  for (float x : {1.0F, 2.0F}) {
    const auto sensor = f.registry.create();
    f.registry.emplace_or_replace(sensor, kv::scene::Transform2D{x, 0.0F, 0.5F, 1, 1});
    f.registry.emplace_or_replace(sensor, kv::scene::LidarSensor{});
  }
  EXPECT_EQ(vm.primary_sensor_transform(), (SensorPose2D{1.0F, 0.0F, 0.5F}));
  // The transform store fills the obstacle's slot with its last entry, the second sensor.
  f.registry.destroy(obstacle);
  // The answer must not change with the storage order, so the sensors are compared by id rather
  // than by which comes first.
  EXPECT_EQ(vm.primary_sensor_transform(), (SensorPose2D{1.0F, 0.0F, 0.5F}));
}

TEST(ClusterSet, TheUnclusteredIdIsNeverHidden) {
  // Id 0 is put in the set on purpose: it must still be reported as not contained.
  const std::unordered_set<std::uint16_t> hidden{0, 3};
  EXPECT_FALSE(cluster_set_contains(hidden, 0));
  EXPECT_TRUE(cluster_set_contains(hidden, 3));
  EXPECT_FALSE(cluster_set_contains(hidden, 4));
}

}  // namespace
}  // namespace kv::editor
