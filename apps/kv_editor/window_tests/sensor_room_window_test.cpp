// A project whose sensor stands inside a rectangle or an ellipse, opened by the real kv_editor
// from its command line (the editor's own open, with its profile library): the sensor stays where
// the file put it, also when it straddles the edge of a box that the animation hides. A client on
// the served port gets a scan of the inside of the shape, every step with an echo and none
// farther than the shape reaches, and Ctrl+S writes the sensor back where it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_document.h"
#include "kv/scene/project_file.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/served_scan.h"

namespace {

using namespace kv::test::program;
namespace sc = kv::scene;

constexpr std::size_t kSteps = 1081;
// Five times the widest range noise the served model draws (30 mm): no step of a scan of the
// inside lies beyond the shape by that much, while the outside of the shape lies metres beyond.
constexpr std::uint32_t kNoiseMm = 150;
// Away from the origin, where the editor's start-up sensor stands among its start-up walls: no
// scan taken from that pose, or of those walls, can pass for a scan of the project's room.
constexpr float kRoomX = 20.0F;
constexpr float kRoomY = 10.0F;

struct Room {
  const char* name;
  sc::ShapeGeometry (*shape)();
  float sensor_dx;            // the sensor's place relative to the shape's centre
  std::uint32_t farthest_mm;  // the farthest outline point the scan reaches
  // A 1 m box inside the shape whose edge runs through the sensor, hidden by a visibility key
  // at the opening frame: the scan never sees it, so it pushes the sensor nowhere.
  bool hidden_box_on_the_sensor = false;
};

// ctest lists each case by this name rather than by the value's bytes.
void PrintTo(const Room& room, std::ostream* out) { *out << room.name; }

std::string describe(const kv::devices::zeva::DecodedScan& scan) {
  std::size_t valid = 0;
  std::uint32_t lo = UINT32_MAX;
  std::uint32_t hi = 0;
  for (const auto& range : scan.ranges) {
    if (range.error) continue;
    ++valid;
    lo = std::min(lo, range.distance_mm);
    hi = std::max(hi, range.distance_mm);
  }
  std::ostringstream out;
  out << valid << " of " << scan.ranges.size() << " steps valid";
  if (valid > 0) out << ", " << lo << "-" << hi << " mm";
  return out.str();
}

// Every step of the whole range has an echo within the shape's reach.
bool scan_of_the_inside(const kv::devices::zeva::DecodedScan& scan, std::uint32_t farthest_mm) {
  return scan.ranges.size() == kSteps &&
         std::all_of(scan.ranges.begin(), scan.ranges.end(), [&](const auto& range) {
           return !range.error && range.distance_mm <= farthest_mm + kNoiseMm;
         });
}

class SensorRoomWindow : public EditorProgramFixture, public ::testing::WithParamInterface<Room> {
 protected:
  // The shape, an obstacle as every drawn shape is, and an MSR-1A sensor inside it.
  fs::path write_project(const Room& room) {
    kv::ecs::Registry registry;
    const auto shape = registry.create();
    registry.emplace_or_replace(shape, sc::EntityName{"Room"});
    registry.emplace_or_replace(shape, sc::Transform2D{kRoomX, kRoomY, 0.0F, 1.0F, 1.0F});
    registry.emplace_or_replace(shape, room.shape());
    registry.emplace_or_replace(shape, sc::Obstacle{});
    const auto sensor = registry.create();
    registry.emplace_or_replace(sensor, sc::EntityName{"LiDAR Sensor"});
    registry.emplace_or_replace(sensor, sensor_pose(room));
    registry.emplace_or_replace(sensor, sc::LidarSensor{"MSR-1A", {}, {}});
    sc::ProjectDocument document;
    document.animation.ensure_active_action();
    if (room.hidden_box_on_the_sensor) {
      const auto box = registry.create();
      registry.emplace_or_replace(box, sc::EntityName{"Hidden box"});
      const sc::Transform2D at = sensor_pose(room);
      registry.emplace_or_replace(box, sc::Transform2D{at.x - 0.5F, at.y, 0.0F, 1.0F, 1.0F});
      registry.emplace_or_replace(box, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
      registry.emplace_or_replace(box, sc::Obstacle{});
      document.animation.active_action()->track(box, kv::animation::fnv1a_32("visibility")) = {
          {1.0F, 0.0F, kv::animation::Interpolation::constant, {}, {}}};
    }
    kv::animation::PropertyRegistry properties;
    sc::register_builtin_properties(properties);
    const fs::path path = dir_.path() / "room.lmx";
    const auto saved = sc::save_project_file(path, registry, document, properties);
    EXPECT_TRUE(saved.ok()) << saved.error().message;
    return path;
  }
  static sc::Transform2D sensor_pose(const Room& room) {
    return {kRoomX + room.sensor_dx, kRoomY, 0.0F, 1.0F, 1.0F};
  }
};

// The sensor of a saved project, as the file holds it.
std::optional<sc::Transform2D> saved_sensor(const fs::path& path) {
  kv::ecs::Registry registry;
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  if (!sc::read_project_json(read_all(path), registry, properties).ok()) return std::nullopt;
  for (const auto e : registry.entities()) {
    if (registry.has<sc::LidarSensor>(e) && registry.has<sc::Transform2D>(e)) {
      return registry.get<sc::Transform2D>(e);
    }
  }
  return std::nullopt;
}

TEST_P(SensorRoomWindow, OpensWithTheSensorWhereTheFilePutIt) {
  const Room& room = GetParam();
  const fs::path project = write_project(room);
  Started shown;
  ASSERT_NO_FATAL_FAILURE(start_shown_on(project, shown));
  ProgramRun& run = *shown.run;
  const auto output = [&] {
    read_output(run);
    return run.out() + run.err();
  };
  ASSERT_TRUE(run.wait_for_output("TcpServer listening on ", 60s)) << output();
  const auto endpoint = logged_endpoint(output());
  ASSERT_TRUE(endpoint.has_value()) << output();
  const auto port = static_cast<std::uint16_t>(endpoint->second);

  // The opened scene reaches the scan a few frames after the window shows; until then the port
  // serves the start-up scene.
  std::optional<kv::devices::zeva::DecodedScan> last;
  bool inside = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!inside && std::chrono::steady_clock::now() < deadline) {
    if (auto scan = served_scan(port)) {
      inside = scan_of_the_inside(*scan, room.farthest_mm);
      last = std::move(scan);
    }
    if (!inside) std::this_thread::sleep_for(100ms);
  }
  if (last) std::printf("served: %s\n", describe(*last).c_str());
  EXPECT_TRUE(inside) << "the last scan served: " << (last ? describe(*last) : std::string("none"))
                      << "; allowed up to " << room.farthest_mm + kNoiseMm << " mm\n"
                      << output();

  // Saved again, the sensor is where the file had it.
  FakeInput input(display_.get(), shown.window);
  input.move(shown.place->x + shown.place->width - 40, shown.place->y + 40);
  ASSERT_TRUE(save_and_wait(input, project)) << output();
  const auto sensor = saved_sensor(project);
  ASSERT_TRUE(sensor.has_value()) << read_all(project);
  EXPECT_EQ(*sensor, sensor_pose(room));

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << output();
}

sc::ShapeGeometry square() { return sc::ShapeGeometry::rectangle(4.0F, 4.0F); }
sc::ShapeGeometry oval() { return sc::ShapeGeometry::ellipse(1.0F, 0.6F); }

// The farthest outline point within the scan's 270 degrees, the sensor facing +x: from the centre
// a corner, 2.83 m away; from 1.5 m off it the far corners lie behind the scan, whose last steps
// meet the side walls 2.83 m away; the end of the ellipse's 1 m semi-major axis.
INSTANTIATE_TEST_SUITE_P(
    Rooms, SensorRoomWindow,
    ::testing::Values(Room{"RectangleCentre", square, 0.0F, 2829},
                      Room{"RectangleOffCentre", square, 1.5F, 2829},
                      Room{"EllipseCentre", oval, 0.0F, 1000},
                      Room{"RectangleCentreOnAHiddenBoxsEdge", square, 0.0F, 2829, true}),
    [](const ::testing::TestParamInfo<Room>& info) { return std::string(info.param.name); });

}  // namespace
