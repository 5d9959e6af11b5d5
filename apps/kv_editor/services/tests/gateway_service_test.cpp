/*
 * Drives GatewayServiceImpl over a gateway module, first with no workspace attached, then against
 * a scripted scanner on the loopback address and a port where nobody listens. Calls such as
 * connect() and set_scan_window() store the requested values at once, while the connection itself
 * makes progress in the background. Stored values can therefore be checked right after a call, but
 * phases, states and lines seen by the scanner are polled with wait_until. Every test declares the
 * rig before the service, so the module outlives the service built on it.
 */
#include "services/gateway_service.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>

#include "services/tests/live_link_test_support.h"
#include "settings/gateway_settings_file.h"

namespace kv::editor {
namespace {

using kv::network::testing::FakeScanner;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::standard_script;
using testing::count_lines;
using testing::GatewayRig;
using testing::quick_config;
using testing::wait_until;
using namespace std::chrono_literals;

TEST(GatewayService, WithoutAnAttachedWorkspaceEverythingIsEmpty) {
  GatewayRig rig;
  GatewayServiceImpl service(rig.gateway);
  int changes = 0;
  const auto sub = service.changed().connect([&] { ++changes; });

  const auto status = service.status();
  EXPECT_EQ(status.state, GatewayState::idle);
  EXPECT_EQ(status.host, "");
  EXPECT_EQ(status.port, 10940);
  EXPECT_EQ(status.baud_rate, 115200U);
  EXPECT_EQ(status.window, (kv::devices::GatewayScanWindow{0, 1080, 1, 0}));
  EXPECT_EQ(status.status_text, "");
  EXPECT_EQ(status.reconnect_count, 0U);
  EXPECT_EQ(status.connected_since_ns, std::nullopt);
  EXPECT_EQ(service.connection_phase(), kv::devices::GatewayPhase::NotStarted);
  EXPECT_EQ(service.identity(), std::nullopt);
  EXPECT_EQ(service.geometry(), std::nullopt);
  EXPECT_EQ(service.supported_scan_commands(), 0);

  // The outer optional tells whether the callback ran at all, the inner one carries its error
  // text. Checking it right after the call requires the callback to run before request_ip_change
  // returns.
  std::optional<std::optional<std::string>> answer;
  service.request_ip_change({0x0700000AU, 0x00FFFFFFU, 0x0100000AU},
                            [&](std::optional<std::string> r) { answer = std::move(r); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional<std::string>("not_attached"));
  // Even a refused request notifies once, and so does the reboot below, so the counter climbs by
  // one per call.
  EXPECT_EQ(changes, 1);
  service.reboot_sensor();
  EXPECT_EQ(changes, 2);

  // A connect without a workspace only stores the values and the module's configuration.
  kv::devices::GatewayConfig config;
  config.host = "10.1.2.3";
  service.connect(config);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(service.status().host, "10.1.2.3");
  EXPECT_EQ(rig.gateway.config().host, "10.1.2.3");
  EXPECT_EQ(service.status().state, GatewayState::idle);
}

TEST(GatewayService, StreamsFromTheFakeScannerAndRestartsWithEveryPrelude) {
  FakeScannerModel model;
  FakeScanner scanner(standard_script(model));
  ASSERT_TRUE(scanner.listening());
  GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);

  service.connect(quick_config(scanner));
  // The scanner answers on its own time, so the phase must be polled before identity and geometry
  // can be read.
  ASSERT_TRUE(wait_until(
      [&] { return service.connection_phase() == kv::devices::GatewayPhase::Complete; }));
  auto status = service.status();
  EXPECT_EQ(status.state, GatewayState::streaming);
  EXPECT_EQ(status.host, "127.0.0.1");
  EXPECT_EQ(status.port, scanner.port());
  EXPECT_TRUE(status.connected_since_ns.has_value());
  // The first connect runs without the QT prelude. This zero is the baseline that makes the QT
  // line after the window change attributable to the restart.
  EXPECT_EQ(count_lines(scanner, "QT\n"), 0U);

  const auto identity = service.identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, (kv::devices::GatewayIdentity{model.vendor, model.product, model.firmware,
                                                     model.protocol, model.serial}));
  const auto geometry = service.geometry();
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(*geometry, (kv::devices::GatewayGeometry{44, 725, 384, 1024, 2400, 20, 30000}));

  // The window change restarts with the preludes on, whatever the connect passed.
  service.set_scan_window({44, 725, 1, 0});
  EXPECT_EQ(service.status().window, (kv::devices::GatewayScanWindow{44, 725, 1, 0}));
  ASSERT_TRUE(wait_until([&] { return count_lines(scanner, "QT\n") >= 1; }));
  ASSERT_TRUE(wait_until(
      [&] { return service.connection_phase() == kv::devices::GatewayPhase::Complete; }));
  EXPECT_NE(service.supported_scan_commands(), 0);

  service.reboot_sensor();
  // A single reboot_sensor() call must produce two RB lines at the scanner.
  ASSERT_TRUE(wait_until([&] { return count_lines(scanner, "RB\n") == 2; }));

  // The address is the stored host at once, before the scanner has answered.
  std::promise<std::optional<std::string>> done;
  service.request_ip_change({0x0700000AU, 0x00FFFFFFU, 0x0100000AU},
                            [&](std::optional<std::string> r) { done.set_value(std::move(r)); });
  EXPECT_EQ(service.status().host, "10.0.0.7");

  const auto before = count_lines(scanner, "QT\n");
  // Disconnecting while the address change may still be pending must not swallow its callback. The
  // wait below fails the test if no answer comes, and the answer has to carry an error text.
  service.disconnect();
  EXPECT_EQ(service.connection_phase(), kv::devices::GatewayPhase::NotStarted);
  EXPECT_EQ(service.status().state, GatewayState::idle);
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  const auto error = result.get();
  ASSERT_TRUE(error.has_value());
  // Whatever the scanner got to see, the stored host is where the module now points.
  EXPECT_EQ(service.status().host, rig.gateway.config().host);
  EXPECT_LE(before, count_lines(scanner, "QT\n"));
}

TEST(GatewayService, ARefusedPortEndsInGaveUp) {
  // A port that was just free: nothing listens there.
  std::uint16_t port = 0;
  {
    FakeScanner probe(standard_script());
    port = probe.port();
    // Closing the listener while keeping its number gives a port on which a connect is refused
    // quickly instead of timing out.
    probe.close_listener();
  }
  GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);
  kv::devices::GatewayConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  // With a budget of one attempt, the first refusal is already final and the state can reach
  // gave_up within the wait.
  config.attempt_budget = 1;
  service.connect(config);
  ASSERT_TRUE(wait_until([&] { return service.status().state == GatewayState::gave_up; }, 30s));
  EXPECT_EQ(service.connection_phase(), kv::devices::GatewayPhase::Failed);
  EXPECT_NE(service.status().status_text, "");
}

TEST(GatewayService, BeforeTheFirstConnectARestartGoesToTheSavedEndpoint) {
  FakeScanner scanner(standard_script());
  ASSERT_TRUE(scanner.listening());
  GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);
  GatewaySettings saved;
  saved.host = scanner.host();
  saved.port = scanner.port();
  // Seeding alone fills the stored host and port, as the status shows at once. No connect()
  // follows in this test, so the restart caused by set_mode has only these values to go by.
  service.seed_from_settings(saved);
  EXPECT_EQ(service.status().host, "127.0.0.1");

  service.set_mode({1, 0, 1, 0});
  ASSERT_TRUE(wait_until(
      [&] { return service.connection_phase() == kv::devices::GatewayPhase::Complete; }));
  EXPECT_EQ(rig.gateway.config().host, "127.0.0.1");
  EXPECT_EQ(rig.gateway.config().mode, (kv::devices::ScanMode{1, 0, 1, 0}));
  // The saved settings did not ask for the prelude here; the restart turns it on by itself.
  EXPECT_TRUE(rig.gateway.config().prelude_qt);

  // Once connected, later saved values no longer replace the stored ones.
  saved.host = "10.9.9.9";
  service.seed_from_settings(saved);
  EXPECT_EQ(service.status().host, "127.0.0.1");
}

}  // namespace
}  // namespace kv::editor
