/*
 * Drives the properties view model against a small scene document and checks what an edit leaves
 * in the registry, in the undo history and in the auto-key hook. The fixture wires document,
 * selection, IO state and two fixed stubs into one view model. A test selects an entity, calls an
 * edit and then reads the undo label or depth and the property ids the hook collected. The last
 * two tests need no scene: they run the free functions for committing typed transform fields and
 * for rebalancing material shares over tables of numbers.
 */
#include "view_models/properties_view_model.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "scene_models_fixture.h"
#include "view_models/component_kind_hooks.h"

namespace kv::editor {
namespace {

// The hook reports a property as the 32-bit FNV-1a hash of its name, so the expected lists are
// built by hashing the same strings.
const std::uint32_t kPropertyPosX = animation::fnv1a_32("position_x");
const std::uint32_t kPropertyPosY = animation::fnv1a_32("position_y");

// Gives active zone stats for one chosen entity and nothing for others, so a status that carries
// stats shows that the selected entity was the one asked about.
class FixedDetectionStats final : public IDetectionLiveStats {
 public:
  std::optional<DetectionZoneStats> area_stats(std::uint32_t entity) const override {
    if (entity != area) return std::nullopt;
    DetectionZoneStats stats;
    stats.active = true;
    return stats;
  }
  std::optional<DetectionZoneStats> stats_for(std::uint64_t) const override { return std::nullopt; }
  // A test sets this before it reads a status. The initial 0 is itself a value that area_stats
  // would answer for.
  std::uint32_t area = 0;
};

// Knows output 3 alone, the output that the tests give their DetectionArea. A lookup with another
// index yields no time and an empty history.
class FixedTelemetry final : public IDetectionTelemetryService {
 public:
  std::optional<std::int64_t> last_change(std::size_t output) const override {
    return output == 3 ? std::optional<std::int64_t>(1234) : std::nullopt;
  }
  // The span points into samples, so it holds only while the stub lives and the vector is not
  // resized.
  std::span<const std::uint8_t> history(std::size_t output) const override {
    return output == 3 ? std::span<const std::uint8_t>(samples) : std::span<const std::uint8_t>();
  }
  std::vector<std::uint8_t> samples{0, 1, 1};
};

class PropertiesViewModelTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so doc_, selection_, io_ and the stubs must stay above
  // vm_, which takes them. The hook is set in the body because keyed_ is declared after vm_ and
  // exists only by then.
  PropertiesViewModelTest()
      : selection_(make_pose_resolver(doc_.registry)),
        vm_(*doc_.service, selection_, io_, stats_, telemetry_) {
    vm_.auto_key_hook = [this](std::uint32_t id) { keyed_.push_back(id); };
  }

  void select(ecs::Entity e) { selection_.set_selection({e}); }
  std::size_t depth() const { return doc_.history.undo_depth(); }

  test::SceneModelsDocument doc_;
  SelectionServiceImpl selection_;
  IoStateServiceImpl io_;
  FixedDetectionStats stats_;
  FixedTelemetry telemetry_;
  PropertiesViewModel vm_;
  std::vector<std::uint32_t> keyed_;
};

TEST_F(PropertiesViewModelTest, WithoutASelectionNothingIsShownOrChanged) {
  // The entity has a shape and a pose away from the origin, so the edits below would have
  // something to change if they reached it without being selected.
  const ecs::Entity e = doc_.add("Box", {3.0F, 4.0F, 0.0F, 1.0F, 1.0F});
  doc_.registry.emplace<scene::ShapeGeometry>(e);
  EXPECT_FALSE(vm_.selection_summary().has_value());
  EXPECT_FALSE(vm_.selected_shape().has_value());
  EXPECT_FALSE(vm_.selected_detection_status().has_value());
  EXPECT_FALSE(vm_.is_hidden());
  vm_.set_position(1, 1, 1);
  vm_.reset_transform();
  vm_.set_hidden(true);
  vm_.set_shape(scene::ShapeGeometry{}, "Edit shape");
  EXPECT_FALSE(doc_.service->can_undo());
  EXPECT_FALSE(doc_.service->is_dirty());
  EXPECT_TRUE(keyed_.empty());
}

// The cases run in table order on one document and build on each other: the first moves the sensor
// from (1, 2) to (1, 3), which keys y alone, and the second repeats that position, which still
// pushes a step but keys nothing.
TEST_F(PropertiesViewModelTest, EditsPushTheirLabelAndKeyWhatChanged) {
  const ecs::Entity sensor = doc_.add("Sensor", {1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  doc_.registry.emplace<scene::LidarSensor>(sensor);
  const ecs::Entity box = doc_.add("Box", {0.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  doc_.registry.emplace<scene::ShapeGeometry>(box);
  doc_.registry.emplace_or_replace(box, scene::SurfaceMaterial{});
  doc_.registry.emplace<scene::Hidden>(box);
  const ecs::Entity rain = doc_.add("Rain");
  doc_.registry.emplace_or_replace(rain, scene::AtmosphericRegion{scene::AtmosphericKind::rain});
  const ecs::Entity measure = doc_.registry.create();
  scene::Measurement m;
  m.a = {0.0F, 0.0F};
  m.vertex = {1.0F, 0.0F};
  m.b = {1.0F, 1.0F};
  doc_.registry.emplace_or_replace(measure, m);

  // The table's lambdas capture by reference, so this must outlive the loop that calls them.
  scene::AtmosphericRegion fog{scene::AtmosphericKind::fog};

  struct Case {
    const char* what;
    ecs::Entity entity;
    std::function<void()> edit;
    std::string label;  // empty: nothing pushed
    std::vector<std::uint32_t> keyed;
  };
  // A reset keys what it really changes: the sensor goes from (1, 3) to the origin, which gives x
  // and y but no rotation, while the box already lies at the origin and pushes nothing.
  const Case cases[] = {
      {"move sensor",
       sensor,
       [&] { vm_.set_position(1, 3, 0); },
       "Modify transform",
       {kPropertyPosY}},
      {"same place still pushes",
       sensor,
       [&] { vm_.set_position(1, 3, 0); },
       "Modify transform",
       {}},
      {"move measurement", measure, [&] { vm_.set_position(2, 2, 5); }, "Move measurement", {}},
      {"reset at origin", box, [&] { vm_.reset_transform(); }, "", {}},
      {"reset",
       sensor,
       [&] { vm_.reset_transform(); },
       "Reset transform",
       {kPropertyPosX, kPropertyPosY}},
      {"hide hidden", box, [&] { vm_.set_hidden(true); }, "", {}},
      {"show", box, [&] { vm_.set_hidden(false); }, "Show entity", {scene::kVisibilityPropertyId}},
      {"disable sensor", sensor, [&] { vm_.set_disabled(true); }, "", {}},
      {"disable box",
       box,
       [&] { vm_.set_disabled(true); },
       "Disable entity",
       {scene::kEnabledPropertyId}},
      {"preset",
       box,
       [&] { vm_.apply_material_preset("retroreflective"); },
       "Apply preset: Retroreflective",
       {}},
      {"unknown preset", box, [&] { vm_.apply_material_preset("velvet"); }, "", {}},
      {"rain to fog",
       rain,
       [&] { vm_.set_atmospheric_region(fog, "Edit region"); },
       "Edit region",
       {}},
  };
  for (const Case& c : cases) {
    select(c.entity);
    // With the history emptied, the undo label can only come from this case's edit, and an empty
    // label means that nothing was pushed.
    doc_.history.clear();
    keyed_.clear();
    c.edit();
    EXPECT_EQ(doc_.undo_label(), c.label) << c.what;
    EXPECT_EQ(keyed_, c.keyed) << c.what;
  }
  // The vertex moves from (1, 0) to (2, 2), and both end points take the same offset (1, 2): a
  // goes from (0, 0) to (1, 2) and b from (1, 1) to (2, 3). The rotation of 5 passed along turns
  // neither of them.
  EXPECT_EQ(doc_.registry.get<scene::Measurement>(measure).a, (kv::core::Vec2{1.0F, 2.0F}));
  EXPECT_EQ(doc_.registry.get<scene::Measurement>(measure).b, (kv::core::Vec2{2.0F, 3.0F}));

  // The preset is now applied: applying it again changes nothing.
  select(box);
  // Drops the steps of the table, so can_undo speaks for the repeated preset alone.
  doc_.history.clear();
  vm_.apply_material_preset("retroreflective");
  EXPECT_FALSE(doc_.service->can_undo());
}

// The sensor stands at (5, 0) turned by a quarter circle, and the area lies at the same point
// turned by 0.25. Seen from the sensor the area is therefore at (0, 0) with rotation 0.25 - pi/2,
// about -1.32.
TEST_F(PropertiesViewModelTest, SwitchingTheDetectionFrameIsOneStepAndKeepsTheAreaInPlace) {
  const ecs::Entity sensor =
      doc_.add("Sensor", {5.0F, 0.0F, std::numbers::pi_v<float> / 2.0F, 1.0F, 1.0F});
  doc_.registry.emplace<scene::LidarSensor>(sensor);
  const scene::Transform2D start{5.0F, 0.0F, 0.25F, 2.0F, 1.0F};
  const ecs::Entity area = doc_.add("Zone", start);
  doc_.registry.emplace<scene::ShapeGeometry>(area);
  doc_.registry.emplace_or_replace(area, scene::DetectionArea{3});
  select(area);

  vm_.set_detection_frame(scene::DetectionFrame::sensor, "Detection frame");
  EXPECT_EQ(doc_.history.undo_depth(), 1U);
  EXPECT_EQ(doc_.undo_label(), "Detection frame");
  const auto& t = doc_.registry.get<scene::Transform2D>(area);
  EXPECT_NEAR(t.x, 0.0F, 1e-5F);
  EXPECT_NEAR(t.y, 0.0F, 1e-5F);
  EXPECT_NEAR(t.rotation, 0.25F - std::numbers::pi_v<float> / 2.0F, 1e-5F);
  EXPECT_EQ(doc_.registry.get<scene::DetectionArea>(area).frame, scene::DetectionFrame::sensor);

  // One undo has to bring back both the pose and the frame. If they were separate steps, the area
  // would jump to another place in between.
  doc_.service->undo();
  EXPECT_EQ(doc_.registry.get<scene::Transform2D>(area), start);
  EXPECT_EQ(doc_.registry.get<scene::DetectionArea>(area).frame, scene::DetectionFrame::world);
  doc_.service->redo();

  vm_.set_detection_frame(scene::DetectionFrame::sensor, "Detection frame");  // already there
  // The redo put the depth back to 1, and asking for the frame already in use adds no step.
  EXPECT_EQ(doc_.history.undo_depth(), 1U);
  // The way back goes through the sensor's pose again, so the result is compared with a tolerance,
  // unlike the exact pose after the undo.
  vm_.set_detection_frame(scene::DetectionFrame::world, "Detection frame");
  EXPECT_NEAR(doc_.registry.get<scene::Transform2D>(area).x, 5.0F, 1e-5F);
  EXPECT_NEAR(doc_.registry.get<scene::Transform2D>(area).y, 0.0F, 1e-5F);
  EXPECT_NEAR(doc_.registry.get<scene::Transform2D>(area).rotation, 0.25F, 1e-5F);

  // A detection area takes no material.
  doc_.registry.emplace_or_replace(area, scene::SurfaceMaterial{});
  // The material was put straight into the registry, so a missing component cannot be the reason
  // why set_material pushes nothing.
  const std::size_t depth_before = depth();
  vm_.set_material(scene::SurfaceMaterial{}, "Edit material");
  EXPECT_EQ(depth(), depth_before);
}

TEST_F(PropertiesViewModelTest, SummaryAndDetectionStatusOfTheSelection) {
  const ecs::Entity area = doc_.add("Zone", {1.0F, 2.0F, 0.5F, 1.0F, 1.0F});
  doc_.registry.emplace_or_replace(area, scene::ShapeGeometry{scene::ShapeKind::ellipse, {}});
  doc_.registry.emplace_or_replace(area, scene::DetectionArea{3});
  stats_.area = area;
  select(area);

  const auto summary = vm_.selection_summary();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->name, "Zone");
  EXPECT_EQ(summary->kind, PropertiesViewModel::SelectionKind::detection_area);
  EXPECT_EQ(summary->shape_kind, scene::ShapeKind::ellipse);
  EXPECT_EQ(summary->pose, (SelectionPose{1.0F, 2.0F, 0.5F}));

  io_.set_source(IoSource::console);
  // An output counts as active when its effective bit is 0, so setting manual bit 3 must give
  // output_active true, and clearing it below must give false.
  io_.set_manual_outputs(1U << 3U);  // output 3 on, so its effective bit reads 0
  auto status = vm_.selected_detection_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->output_bit, 3);
  EXPECT_TRUE(status->output_active);
  ASSERT_TRUE(status->zone_stats.has_value());
  // This time and the history after it come from the telemetry stub, which answers for output 3,
  // the area's own output.
  EXPECT_EQ(status->last_change, 1234);
  EXPECT_EQ(status->history, (std::vector<std::uint8_t>{0, 1, 1}));

  io_.set_manual_outputs(0);
  EXPECT_FALSE(vm_.selected_detection_status()->output_active);
}

TEST(TransformCommit, UncommittedFieldsPassThePoseBitForBit) {
  const SelectionPose pose{1500.0F, 2.0F, 0.1234567F};
  // Turning radians into degrees and back can change the last bits, so an uncommitted rotation has
  // to come from the pose and not from this value.
  const float shown_degrees = pose.rotation * 57.295776F;
  struct Case {
    bool x, y, r;
    float x_in, y_in, deg_in;
    TransformCommit want;
  };
  const Case cases[] = {
      // Editing Y leaves x = 1500 m and the rotation exactly as they were.
      {false, true, false, 1000.0F, 5.0F, shown_degrees, {1500.0F, 5.0F, 0.1234567F}},
      {true, false, false, 2000.0F, 2.0F, shown_degrees, {1000.0F, 2.0F, 0.1234567F}},
      {true, false, false, -2000.0F, 2.0F, shown_degrees, {-1000.0F, 2.0F, 0.1234567F}},
      {false, false, true, 1000.0F, 2.0F, 400.0F, {1500.0F, 2.0F, 360.0F * 3.14159265F / 180.0F}},
      {false, false, true, 1000.0F, 2.0F, 90.0F, {1500.0F, 2.0F, 90.0F * 3.14159265F / 180.0F}},
  };
  for (const Case& c : cases) {
    const TransformCommit got = transform_commit(pose, c.x_in, c.y_in, c.deg_in, c.x, c.y, c.r);
    // Comparing bit patterns allows no rounding at all and would even tell -0 from 0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.x), std::bit_cast<std::uint32_t>(c.want.x));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.y), std::bit_cast<std::uint32_t>(c.want.y));
    // A committed rotation has gone through the conversion from degrees, so it is compared with a
    // tolerance.
    if (c.r) {
      EXPECT_NEAR(got.rotation, c.want.rotation, 1e-6F);
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.rotation),
                std::bit_cast<std::uint32_t>(c.want.rotation));
    }
  }
}

TEST(MaterialEnergy, EditedShareSqueezesTheOtherTwo) {
  struct Case {
    // 0 is reflectivity, 1 is transmittance and 2 is absorption. That is not the argument order of
    // m, which takes absorption second.
    int edited;
    scene::SurfaceMaterial in;
    float r, a, t;
  };
  const auto m = [](float r, float a, float t) {
    scene::SurfaceMaterial material;
    material.reflectivity = r;
    material.absorption = a;
    material.transmittance = t;
    return material;
  };
  // The edited share stays and the other two shrink in proportion to fill what is left of 1. In
  // the first row 0.1 is left for 0.5 + 0.3 = 0.8, so both are scaled by 0.125 to 0.0625 and
  // 0.0375. In the fifth row transmittance keeps 0.5, and two shares of 0.6 become 0.25 each.
  const Case cases[] = {
      {0, m(0.9F, 0.5F, 0.3F), 0.9F, 0.0625F, 0.0375F},
      {0, m(0.2F, 0.5F, 0.3F), 0.2F, 0.5F, 0.3F},  // fits: untouched
      {0, m(1.5F, 0.5F, 0.3F), 1.0F, 0.0F, 0.0F},  // clamped, then nothing left
      {0, m(1.0F, 0.0F, 0.0F), 1.0F, 0.0F, 0.0F},  // a zero sum is not divided by
      {1, m(0.6F, 0.6F, 0.5F), 0.25F, 0.25F, 0.5F},
      {2, m(0.3F, 0.8F, 0.1F), 0.15F, 0.8F, 0.05F},
  };
  for (const Case& c : cases) {
    scene::SurfaceMaterial got = c.in;
    rebalance_material_energy(got, c.edited);
    EXPECT_NEAR(got.reflectivity, c.r, 1e-6F) << c.edited;
    EXPECT_NEAR(got.absorption, c.a, 1e-6F) << c.edited;
    EXPECT_NEAR(got.transmittance, c.t, 1e-6F) << c.edited;
  }
}

}  // namespace
}  // namespace kv::editor
