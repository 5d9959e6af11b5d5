// The sensor the runtime serves and the model it serves it as, on the runtime alone with its
// real emulated port: which sensor of the scene is served through edits, undo and redo, a save
// and an Open (its pose, its place in the detection zones, its scan plane and its exclusion from
// crosstalk), and the model an opened project's sensor names, in the simulation and the replay
// workspaces. PP is asked through a real socket.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv/devices/profile_library.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/scene/components.h"
#include "kv/scene/scene_commands.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "services/tests/lwr_test_files.h"
#include "view_models/sensor_pose.h"
#include "view_models/tests/port_client.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
namespace sc = kv::scene;
using kv::runtime::ModeId;

struct SensorSpec {
  std::string name;
  float x = 0.0F;
  float y = 0.0F;
  float rotation = 0.0F;
  std::string model;
  std::optional<float> tilt;
  std::optional<float> phase;
};

void add_sensor(kv::ecs::Registry& registry, const SensorSpec& s) {
  const auto e = registry.create();
  registry.emplace_or_replace(e, sc::EntityName{s.name});
  registry.emplace_or_replace(e, sc::Transform2D{s.x, s.y, s.rotation, 1.0F, 1.0F});
  registry.emplace_or_replace(e, sc::LidarSensor{s.model, s.tilt, s.phase});
  registry.emplace_or_replace(e, sc::Renderable{0xFF78C850U, 10});
  registry.emplace_or_replace(e, sc::Selectable{});
}

// A project of the default room's four walls followed by `sensors`, in that order.
fs::path write_room_project(const fs::path& path, const std::vector<SensorSpec>& sensors) {
  kv::ecs::Registry registry;
  add_wall_entity(registry, "North Wall", {0.0F, 5.0F}, {-5.0F, 0.0F}, {5.0F, 0.0F});
  add_wall_entity(registry, "South Wall", {0.0F, -5.0F}, {-5.0F, 0.0F}, {5.0F, 0.0F});
  add_wall_entity(registry, "East Wall", {5.0F, 0.0F}, {0.0F, -5.0F}, {0.0F, 5.0F});
  add_wall_entity(registry, "West Wall", {-5.0F, 0.0F}, {0.0F, -5.0F}, {0.0F, 5.0F});
  for (const auto& s : sensors) add_sensor(registry, s);
  return testing::write_project(path, registry);
}

std::optional<kv::ecs::Entity> entity_named(const kv::ecs::Registry& registry,
                                            const std::string& name) {
  for (const auto e : registry.entities()) {
    if (registry.has<sc::EntityName>(e) && registry.get<sc::EntityName>(e).name == name) return e;
  }
  return std::nullopt;
}

// PP's fields as a client on the runtime's port reads them.
std::unordered_map<std::string, std::string> served_parameters(const EditorRuntime& runtime) {
  testing::PortClient client(runtime.server()->tcp_server().local_port());
  EXPECT_TRUE(client.connected());
  const auto reply = client.ask("PP\n");
  if (!reply || reply->status != "00") return {};
  return kv::devices::zeva::parse_info_fields(reply->data);
}

kv::devices::DeviceProfile builtin(const char* name) {
  return kv::devices::profile::load_profile_by_name(name).value();
}

class EditorRuntimePrimarySensor : public testing::TempAppDataTest {
 protected:
  std::unique_ptr<EditorRuntime> booted(kv::devices::DeviceProfile profile) {
    auto config = testing::loopback_editor_config();
    config.profile = std::move(profile);
    auto runtime = std::make_unique<EditorRuntime>(std::move(config));
    runtime->boot(3);
    return runtime;
  }
};

// Two sensors, the second listed last in the file; deleting a wall moves the transform store's
// last entry, the first sensor, into the wall's slot ahead of the second.
TEST_F(EditorRuntimePrimarySensor, TheSameSensorIsServedThroughAnUnrelatedDeletionAndAnOpen) {
  const auto project = write_room_project(
      dir_.path() / "two.lmx",
      {{"LiDAR Sensor", 0.0F, 0.0F, 0.0F, "MSR-1A", 1.5F, 20.0F},
       {"LiDAR Sensor 2", 2.0F, 1.0F, std::numbers::pi_v<float> / 2.0F, "MSR-1A", 4.0F, 60.0F}});
  const auto runtime = booted(builtin("msr1a"));
  auto& document = *runtime->document_service();
  ASSERT_NE(runtime->detection(), nullptr);

  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"open", [&] { ASSERT_TRUE(document.open(project).ok); }},
      {"delete the South Wall",
       [&] {
         const auto wall = entity_named(runtime->registry(), "South Wall");
         ASSERT_TRUE(wall.has_value());
         document.execute(
             std::make_unique<sc::RemoveEntityCommand>(sc::EntitySnapshot(*wall), "Delete"));
       }},
      {"undo", [&] { document.undo(); }},
      {"redo", [&] { document.redo(); }},
      {"save as and open",
       [&] {
         const auto copy = dir_.path() / "copy.lmx";
         ASSERT_TRUE(document.save_as(copy).ok);
         ASSERT_TRUE(document.open(copy).ok);
       }},
  };
  for (const auto& [step, run] : steps) {
    run();
    const auto& registry = runtime->registry();
    const auto sensor = entity_named(registry, "LiDAR Sensor");
    ASSERT_TRUE(sensor.has_value()) << step;
    EXPECT_EQ(find_primary_sensor_pose(registry), (SensorPose2D{0.0F, 0.0F, 0.0F})) << step;
    const auto detection = runtime->detection()->config();
    EXPECT_EQ(detection->sensor_x, 0.0F) << step;
    EXPECT_EQ(detection->sensor_y, 0.0F) << step;
    const auto params = runtime->pipeline()->simulation_module().raycast_params();
    ASSERT_TRUE(params.has_value()) << step;
    EXPECT_EQ(params->self_entity, static_cast<std::int64_t>(*sensor)) << step;
    EXPECT_EQ(params->beam.wobble_alpha_deg, 1.5F) << step;
    EXPECT_EQ(params->beam.wobble_phase_deg, 20.0F) << step;
  }
}

// The scan plane and the crosstalk exclusion are those of the sensor served now: after an Open,
// after an edit that deletes it or changes its scan plane, and with the profile's own values
// for a sensor that has none.
TEST_F(EditorRuntimePrimarySensor, ScanPlaneAndCrosstalkExclusionFollowThePrimarySensor) {
  const auto tilted = write_room_project(dir_.path() / "tilted.lmx",
                                         {{"Tilted", 1.0F, 0.0F, 0.0F, "MSR-1A", 2.5F, 45.0F},
                                          {"Level", -1.0F, 0.0F, 0.0F, "MSR-1A", {}, {}}});
  const auto empty = write_room_project(dir_.path() / "empty.lmx", {});
  const auto runtime = booted(builtin("msr1a"));
  auto& document = *runtime->document_service();
  const auto& registry = runtime->registry();
  const auto profile_beam = runtime->pipeline()->profile().beam;
  ASSERT_NE(profile_beam.wobble_alpha_deg, 2.5F);

  struct Step {
    const char* what;
    std::function<void()> run;
    const char* served;  // the sensor's name; null for none
    float tilt;
    float phase;
  };
  const auto edit_level = [&] {
    const auto level = entity_named(registry, "Level");
    ASSERT_TRUE(level.has_value());
    const sc::LidarSensor before = registry.get<sc::LidarSensor>(*level);
    sc::LidarSensor after = before;
    after.scan_plane_tilt_deg = 3.0F;
    document.execute(std::make_unique<sc::ModifyComponentCommand<sc::LidarSensor>>(
        *level, before, after, "Set tilt"));
  };
  const std::vector<Step> steps = {
      {"open", [&] { ASSERT_TRUE(document.open(tilted).ok); }, "Tilted", 2.5F, 45.0F},
      {"delete the tilted sensor",
       [&] {
         const auto sensor = entity_named(registry, "Tilted");
         ASSERT_TRUE(sensor.has_value());
         document.execute(
             std::make_unique<sc::RemoveEntityCommand>(sc::EntitySnapshot(*sensor), "Delete"));
       },
       "Level", profile_beam.wobble_alpha_deg, profile_beam.wobble_phase_deg},
      {"tilt the level sensor", edit_level, "Level", 3.0F, profile_beam.wobble_phase_deg},
      {"undo the tilt", [&] { document.undo(); }, "Level", profile_beam.wobble_alpha_deg,
       profile_beam.wobble_phase_deg},
      // Undone, the deletion brings the tilted sensor back under a new id, after the level one.
      {"undo the deletion", [&] { document.undo(); }, "Level", profile_beam.wobble_alpha_deg,
       profile_beam.wobble_phase_deg},
      {"open again", [&] { ASSERT_TRUE(document.open(tilted).ok); }, "Tilted", 2.5F, 45.0F},
      {"open a room without a sensor", [&] { ASSERT_TRUE(document.open(empty).ok); }, nullptr,
       profile_beam.wobble_alpha_deg, profile_beam.wobble_phase_deg},
  };
  for (const auto& step : steps) {
    step.run();
    const auto params = runtime->pipeline()->simulation_module().raycast_params();
    ASSERT_TRUE(params.has_value()) << step.what;
    std::int64_t self = -1;
    if (step.served != nullptr) {
      const auto sensor = entity_named(registry, step.served);
      ASSERT_TRUE(sensor.has_value()) << step.what;
      self = static_cast<std::int64_t>(*sensor);
    }
    EXPECT_EQ(params->self_entity, self) << step.what;
    EXPECT_EQ(params->beam.wobble_alpha_deg, step.tilt) << step.what;
    EXPECT_EQ(params->beam.wobble_phase_deg, step.phase) << step.what;
  }
}

// What the port serves after a project is opened in the simulation, by what its sensor names
// and what the editor was started on.
TEST_F(EditorRuntimePrimarySensor, AnOpenedProjectIsServedAsTheModelItsSensorNames) {
  auto edited_msr3a = builtin("msr3a");
  edited_msr3a.range.max_mm = 12345;
  edited_msr3a.range.detection_max_mm = 12345;
  const struct Case {
    const char* what;
    kv::devices::DeviceProfile started_on;
    std::optional<std::string> sensor_model;  // no sensor when empty
    kv::devices::DeviceProfile served;
    const char* toast;  // the notice the open leaves; null for none
  } cases[] = {
      {"an MSR-3A in an editor started on MSR-1A", builtin("msr1a"), "MSR-3A", builtin("msr3a"),
       nullptr},
      {"an MSR-1A in an editor started on MSR-3A", builtin("msr3a"), "MSR-1A", builtin("msr1a"),
       nullptr},
      {"no sensor", builtin("msr3a"), std::nullopt, builtin("msr3a"), nullptr},
      {"a sensor without a model", builtin("msr3a"), "", builtin("msr3a"), nullptr},
      {"a model the library does not know", builtin("msr1a"), "XR-9", builtin("msr1a"),
       "Sensor model \"XR-9\" not found; serving MSR-1A"},
      {"the model of the profile file the editor was started with", edited_msr3a, "MSR-3A",
       edited_msr3a, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<SensorSpec> sensors;
    if (c.sensor_model)
      sensors.push_back({"LiDAR Sensor", 0.0F, 0.0F, 0.0F, *c.sensor_model, {}, {}});
    const auto project = write_room_project(dir_.path() / "project.lmx", sensors);
    const auto runtime = booted(c.started_on);
    ASSERT_EQ(runtime->pipeline_service()->mode(), ModeId::Simulation) << c.what;
    ASSERT_TRUE(runtime->document_service()->open(project).ok) << c.what;

    const auto pp = served_parameters(*runtime);
    EXPECT_EQ(pp.count("MODL") != 0 ? pp.at("MODL") : "", c.served.identity.model) << c.what;
    EXPECT_EQ(pp.count("DMAX") != 0 ? pp.at("DMAX") : "", std::to_string(c.served.range.max_mm))
        << c.what;
    const auto& in_service = runtime->profile_service()->profile();
    EXPECT_TRUE(in_service == c.served) << c.what << ": " << in_service.identity.model;
    const auto toast = runtime->toasts().current();
    if (c.toast != nullptr) {
      ASSERT_TRUE(toast.has_value()) << c.what;
      EXPECT_EQ(toast->text, c.toast) << c.what;
      EXPECT_EQ(toast->level, ToastLevel::warning) << c.what;
    } else {
      EXPECT_FALSE(toast.has_value()) << c.what << ": " << toast->text;
    }
  }
}

// The replay goes on serving the recording; the simulation, once entered, serves the model the
// opened project's sensor names.
TEST_F(EditorRuntimePrimarySensor, AnOpenInTheReplayLeavesThePortAsItWas) {
  const auto project = write_room_project(dir_.path() / "msr3a.lmx",
                                          {{"LiDAR Sensor", 0.0F, 0.0F, 0.0F, "MSR-3A", {}, {}}});
  const auto runtime = booted(builtin("msr1a"));
  auto* workspaces = runtime->pipeline_service();
  ASSERT_EQ(workspaces->request_mode(ModeId::Replay, false).status, ModeRequestStatus::done);
  ASSERT_TRUE(
      runtime->replay_service()->open(testing::write_lwr(dir_.path() / "take.lwr", 5)).opened);
  const auto* controller = runtime->pipeline()->replay_controller();
  ASSERT_NE(controller, nullptr);
  const auto before = served_parameters(*runtime);
  ASSERT_FALSE(before.empty());
  const std::string model_before = runtime->pipeline()->profile().identity.model;

  ASSERT_TRUE(runtime->document_service()->open(project).ok);
  EXPECT_EQ(served_parameters(*runtime), before);
  EXPECT_EQ(runtime->pipeline()->replay_controller(), controller);
  EXPECT_EQ(runtime->pipeline()->profile().identity.model, model_before);
  EXPECT_EQ(runtime->profile_service()->profile().identity.model, "MSR-3A");

  ASSERT_EQ(workspaces->request_mode(ModeId::Simulation, false).status, ModeRequestStatus::done);
  const auto simulated = served_parameters(*runtime);
  EXPECT_EQ(simulated.count("MODL") != 0 ? simulated.at("MODL") : "", "MSR-3A");
  EXPECT_EQ(simulated.count("DMAX") != 0 ? simulated.at("DMAX") : "",
            std::to_string(builtin("msr3a").range.max_mm));
}

}  // namespace
}  // namespace kv::editor
