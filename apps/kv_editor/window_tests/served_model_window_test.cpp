// The real kv_editor started on one model with a project whose sensor names another on its
// command line: once its window shows, a Zeva client on its port reads the sensor's model in PP.

#include <gtest/gtest.h>

#include <string>

#include "kv/devices/profile_library.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "view_models/tests/port_client.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;
namespace sc = kv::scene;

class ServedModelWindow : public EditorProgramFixture {};

TEST_F(ServedModelWindow, AProjectOnTheCommandLineIsServedAsTheModelItsSensorNames) {
  const auto project = dir_.path() / "msr3a.lmx";
  {
    kv::ecs::Registry registry;
    const auto sensor = registry.create();
    registry.emplace_or_replace(sensor, sc::EntityName{"LiDAR Sensor"});
    registry.emplace_or_replace(sensor, sc::Transform2D{0.0F, 0.0F, 0.0F, 1.0F, 1.0F});
    // This name differs from the --device-name given at launch, so the reply shows which of the
    // two the editor serves.
    registry.emplace_or_replace(sensor, sc::LidarSensor{"MSR-3A", {}, {}});
    sc::ProjectDocument document;
    kv::animation::PropertyRegistry properties;
    sc::register_builtin_properties(properties);
    ASSERT_TRUE(sc::save_project_file(project, registry, document, properties).ok());
  }
  // Picked before launch because the same number goes both on the editor's command line and to the
  // client below; 0 means there is no port to use.
  const int port = free_loopback_port();
  ASSERT_NE(port, 0);
  // With msr1a asked for here and MSR-3A in the file, an editor that kept its start-up model would
  // fail the MODL check.
  Started shown = start_shown({"--workspace", "simulation", "--device-name", "msr1a", "--port",
                               std::to_string(port), project.string()});
  ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();

  ed::testing::PortClient client(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(client.connected());
  const auto reply = client.ask("PP\n");
  ASSERT_TRUE(reply.has_value());
  // The fields are parsed only once the status is "00", so a refused PP stops the test here and
  // not at a missing field.
  ASSERT_EQ(reply->status, "00");
  const auto fields = kv::devices::zeva::parse_info_fields(reply->data);
  // The expected range comes from the profile library, so the test holds no copy of the number.
  const auto msr3a = kv::devices::profile::load_profile_by_name("msr3a").value();
  // at() throws on a missing key, so the count is checked first and an absent field compares as
  // "", which fails as an ordinary mismatch.
  EXPECT_EQ(fields.count("MODL") != 0 ? fields.at("MODL") : "", "MSR-3A");
  EXPECT_EQ(fields.count("DMAX") != 0 ? fields.at("DMAX") : "", std::to_string(msr3a.range.max_mm));
}

}  // namespace
