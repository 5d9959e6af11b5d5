// A sensor among shapes, placed and turned as the tools and the inspector do, then saved and
// opened through the document service with the editor's profile library, again and again: the
// scene the first Open gives back is the one every later Open gives back.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kv/devices/profile_library.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/scene_provider.h"
#include "platform/tests/settings_test_support.h"
#include "services/document_service.h"
#include "test_support_temp_dir.h"
#include "tools/placement_tools.h"
#include "tools/tests/tool_test_support.h"

namespace kv::editor {
namespace {

using kv::core::Vec2;
namespace sc = kv::scene;

// A store, its history and the document service the shell builds over them, with the library
// of profiles the editor offers (the built-in models).
class SensorReopen : public ::testing::Test {
 protected:
  SensorReopen()
      : provider_(scene_.registry),
        document_(scene_.registry, scene_.history, scene_.document, provider_, scene_.properties,
                  &profiles_) {
    sc::register_builtin_properties(scene_.properties);
  }

  // A shape as its tool places it, turned as the inspector turns it.
  void place_shape(const char* base, sc::ShapeGeometry shape, Vec2 centre, float rotation) {
    auto ctx = scene_.context();
    const auto e = place_entity_snapshot(
        ctx, make_shape_snapshot(ctx, ShapeRole::obstacle, base, centre, std::move(shape)),
        "Place");
    turn(e, rotation);
  }

  // The sensor as the editor adds it, then moved and turned as a drag and the inspector do.
  void place_sensor(const std::string& model, Vec2 at, float rotation) {
    sc::EntitySnapshot snapshot;
    snapshot.set(sc::EntityName{"LiDAR Sensor"});
    snapshot.set(sc::Transform2D{0.0F, 0.0F, 0.0F, 1.0F, 1.0F});
    snapshot.set(sc::LidarSensor{model, std::nullopt, std::nullopt});
    snapshot.set(sc::Renderable{0xFF78C850U, 10});
    snapshot.set(sc::Selectable{});
    auto add = std::make_unique<sc::AddEntityCommand>(std::move(snapshot), "Add sensor");
    auto* raw = add.get();
    document_.execute(std::move(add));
    sensor_ = raw->entity();
    auto t = scene_.registry.get<sc::Transform2D>(sensor_);
    t.x = at.x;
    t.y = at.y;
    document_.execute(std::make_unique<sc::ModifyComponentCommand<sc::Transform2D>>(
        sensor_, scene_.registry.get<sc::Transform2D>(sensor_), t, "Move"));
    turn(sensor_, rotation);
  }

  void turn(kv::ecs::Entity e, float rotation) {
    auto t = scene_.registry.get<sc::Transform2D>(e);
    t.rotation = rotation;
    document_.execute(std::make_unique<sc::ModifyComponentCommand<sc::Transform2D>>(
        e, scene_.registry.get<sc::Transform2D>(e), t, "Rotate"));
  }

  sc::Transform2D sensor_pose() const {
    for (const auto e : scene_.registry.entities()) {
      if (scene_.registry.has<sc::LidarSensor>(e)) return scene_.registry.get<sc::Transform2D>(e);
    }
    ADD_FAILURE() << "no sensor";
    return {};
  }

  enum class FirstOpen { kept, moved, wedged };

  // Saved, then opened and saved again ten times. The sensor may move on the first Open only,
  // and not at all when the log says the pushes could not free it; from then on each Open gives
  // back exactly what was saved, and each save the same text.
  FirstOpen ten_reopens() {
    const auto path = dir_.path() / "scene.lmx";
    EXPECT_TRUE(document_.save_as(path).ok);
    const sc::Transform2D placed = sensor_pose();
    sc::Transform2D first{};
    bool wedged = false;
    std::string saved;
    for (int open = 1; open <= 10; ++open) {
      SCOPED_TRACE(open);
      const kv::test::LogWatch log;
      const auto opened = document_.open(path);
      EXPECT_TRUE(opened.ok) << opened.reason;
      if (!opened.ok) return FirstOpen::kept;
      const std::string text = scene_.bytes();
      if (open == 1) {
        first = sensor_pose();
        for (const auto& message : log.messages()) {
          wedged = wedged || message.find("pushes do not clear") != std::string::npos;
        }
        if (wedged) {
          EXPECT_EQ(first, placed);
        }
      } else {
        EXPECT_EQ(text, saved);
        EXPECT_EQ(sensor_pose(), first);
      }
      EXPECT_TRUE(document_.save().ok);
      saved = text;
    }
    if (wedged) return FirstOpen::wedged;
    return first == placed ? FirstOpen::kept : FirstOpen::moved;
  }

  testing::ToolScene scene_;
  kv::devices::profile::ProfileLibrary profiles_;
  sc::EcsSceneProvider provider_;
  DocumentServiceImpl document_;
  kv::test::TempDir dir_;
  kv::ecs::Entity sensor_ = 0;
};

// As a user places them: two to six small rectangles, ellipses and lines within 6 cm of a
// sensor of each built-in model, all turned. Most housings straddle an outline at first, and
// some lie wedged between outlines where every push runs into another.
TEST_F(SensorReopen, ASensorAmongShapesMovesOnTheFirstOpenAtMost) {
  const std::array<const char*, 3> models = {"MSR-1A", "MSR-3A", "MWR-4C-XT"};
  std::mt19937 rng(20240605U);
  const auto real = [&rng](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const float turn_range = std::numbers::pi_v<float>;
  std::map<FirstOpen, int> outcomes;
  constexpr int kScenes = 60;
  for (int n = 0; n < kScenes; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(document_.new_document().ok);
    const int shapes = std::uniform_int_distribution<int>(2, 6)(rng);
    for (int i = 0; i < shapes; ++i) {
      const float angle = real(-turn_range, turn_range);
      const float reach = real(0.0F, 0.06F);
      const Vec2 centre{reach * std::cos(angle), reach * std::sin(angle)};
      switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
          place_shape("Rectangle",
                      sc::ShapeGeometry::rectangle(real(0.01F, 0.1F), real(0.01F, 0.1F)), centre,
                      real(-turn_range, turn_range));
          break;
        case 1:
          place_shape("Ellipse",
                      sc::ShapeGeometry::ellipse(real(0.01F, 0.07F), real(0.01F, 0.07F),
                                                 std::uniform_int_distribution<int>(8, 32)(rng)),
                      centre, real(-turn_range, turn_range));
          break;
        default: {
          const float half = real(0.01F, 0.05F);
          place_shape("Line", sc::ShapeGeometry::line({-half, 0.0F}, {half, 0.0F}), centre,
                      real(-turn_range, turn_range));
          break;
        }
      }
    }
    place_sensor(models[static_cast<std::size_t>(n) % models.size()],
                 {real(-0.01F, 0.01F), real(-0.01F, 0.01F)}, real(-turn_range, turn_range));
    ++outcomes[ten_reopens()];
    if (HasFatalFailure()) return;
  }
  // The scenes are close enough for the correction to have work of both kinds to do.
  EXPECT_GT(outcomes[FirstOpen::moved], kScenes / 3);
  EXPECT_GT(outcomes[FirstOpen::wedged], 0);
}

}  // namespace
}  // namespace kv::editor
