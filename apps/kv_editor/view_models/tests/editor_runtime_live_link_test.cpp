// The runtime's live link in this process: the gateway workspace over a real emulated scanner
// (connected as the connection pane connects), the detection hand-off and the proxy service
// the network start builds.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/network/testing/loopback.h"
#include "kv/scene/components.h"
#include "services/tests/live_link_test_support.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "test_support_temp_dir.h"
#include "view_models/connection_view_model.h"
#include "view_models/tests/runtime_gateway_link.h"

namespace kv::editor {
namespace {

using kv::network::testing::LoopbackClient;
using testing::ask;
using testing::HeadlessScanner;
using testing::wait_until;
using namespace std::chrono_literals;
namespace sc = kv::scene;

class EditorRuntimeLiveLink : public testing::TempAppDataTest {};

// The data lines of one streamed frame (echo, status and time stamp lines dropped), each
// without its checksum character.
std::string frame_payload(const std::string& frame) {
  std::string payload;
  std::size_t start = 0;
  int line = 0;
  while (start < frame.size()) {
    const auto end = frame.find('\n', start);
    if (end == std::string::npos || end == start) break;
    if (line >= 3) payload += frame.substr(start, end - start - 1);
    ++line;
    start = end + 1;
  }
  return payload;
}

TEST_F(EditorRuntimeLiveLink, GatewayWorkspaceMirrorsTheEmulatedScanner) {
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  const std::string vv = ask(scanner.port, "VV\n");
  const std::string pp = ask(scanner.port, "PP\n");
  ASSERT_NE(vv, "");
  ASSERT_NE(pp, "");

  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_NE(runtime.gateway_service(), nullptr);
  ASSERT_NE(runtime.scan_stream(), nullptr);
  ASSERT_NE(runtime.proxy_service(), nullptr);
  runtime.set_gateway_workspace_source([] { return kv::runtime::ModeId::Gateway; });
  runtime.set_gateway_link(false);  // enters the workspace without connecting
  ASSERT_EQ(runtime.pipeline()->active_module(), &runtime.gateway_module());
  EXPECT_EQ(runtime.gateway_service()->connection_phase(), kv::devices::GatewayPhase::NotStarted);

  const auto vm = testing::connect_as_the_pane(runtime, scanner.port);
  ASSERT_TRUE(wait_until([&] {
    vm->tick();
    return runtime.gateway_service()->connection_phase() == kv::devices::GatewayPhase::Complete &&
           vm->window_auto_applied;
  }));
  ASSERT_TRUE(wait_until([&] {
    return runtime.gateway_service()->connection_phase() == kv::devices::GatewayPhase::Complete;
  }));

  const auto editor_port = runtime.server()->tcp_server().local_port();
  EXPECT_EQ(ask(editor_port, "VV\n"), vv);
  EXPECT_EQ(ask(editor_port, "PP\n"), pp);
  const auto ii = ask(editor_port, "II\n");
  EXPECT_EQ(ii.substr(0, 3), "II\n");
  EXPECT_NE(ii.find("MODL:"), std::string::npos);

  // A streamed distance-and-intensity request over the whole range.
  const auto profile = kv::devices::profile::load_profile_by_name("msr1a").value();
  const int first = profile.geometry.first_step;
  const int last = profile.geometry.last_step;
  char request[32];
  std::snprintf(request, sizeof request, "ME%04d%04d01000\n", first, last);
  LoopbackClient client;
  ASSERT_TRUE(client.connect(editor_port));
  ASSERT_TRUE(client.send(request));
  const auto ack = client.read_until("\n\n", 20s);
  EXPECT_EQ(ack.substr(0, std::strlen(request)), request);
  std::vector<std::uint32_t> stamps;
  for (int i = 0; i < 11; ++i) {
    const auto frame = client.read_until("\n\n", 20s);
    ASSERT_NE(frame.find("\n99"), std::string::npos) << frame;
    // Three characters of distance and three of intensity a step.
    EXPECT_EQ(frame_payload(frame).size(), static_cast<std::size_t>(last - first + 1) * 6U);
    // The third line is the time stamp: four characters and the checksum.
    const auto second = frame.find('\n', frame.find('\n') + 1);
    stamps.push_back(
        kv::devices::zeva::decode_chars(std::string_view(frame).substr(second + 1, 4)));
  }
  client.close();
  // Each frame is a newer scan. The pace is the emulated scanner's, which a loaded machine
  // slows down: speed is for the benchmarks, not for this test.
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]) << i;

  scanner.run.send_signal(SIGTERM);
  ASSERT_TRUE(wait_until(
      [&] {
        return runtime.gateway_service()->connection_phase() != kv::devices::GatewayPhase::Complete;
      },
      30s));
  ASSERT_TRUE(wait_until([&] { return runtime.gateway_service()->status().status_text != ""; }));
  EXPECT_NE(runtime.gateway_service()->status().state, GatewayState::streaming);
}

TEST_F(EditorRuntimeLiveLink, DetectionOutputReachesTheIoStateAtTheNextIteration) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_NE(runtime.detection(), nullptr);
  ASSERT_NE(runtime.detection_telemetry(), nullptr);
  // At start the scene has a sensor and no detection area: the pending word is 0.
  runtime.io_state()->set_output_mask(0x5);
  EXPECT_TRUE(runtime.hand_off_detection_output());
  EXPECT_EQ(runtime.io_state()->output_mask(), 0U);

  // A detection area over the east wall, which the sensor sees straight ahead: output 2.
  auto& registry = runtime.registry();
  const auto area = registry.create();
  registry.emplace_or_replace(area, sc::Transform2D{5.0F, 0.0F, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(area, sc::ShapeGeometry::rectangle(2.0F, 2.0F));
  sc::DetectionArea settings;
  settings.output_bit = 2;
  registry.emplace_or_replace(area, settings);
  runtime.refresh_detection_config();
  ASSERT_TRUE(wait_until([&] {
    runtime.hand_off_detection_output();
    return runtime.io_state()->output_mask() == (1U << 2);
  }));

  // Without a sensor the word drops to 0 at once.
  const auto* pool = registry.find_pool<sc::LidarSensor>();
  ASSERT_NE(pool, nullptr);
  const auto sensor = pool->entities().front();
  registry.remove<sc::LidarSensor>(sensor);
  runtime.refresh_detection_config();
  EXPECT_TRUE(runtime.hand_off_detection_output());
  EXPECT_EQ(runtime.io_state()->output_mask(), 0U);
}

}  // namespace
}  // namespace kv::editor
