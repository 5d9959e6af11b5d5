// What the server view model sees of a real emulated server behind the server service: a
// fallback port and a reboot's timing.

#include "view_models/server_view_model.h"

#include <gtest/gtest.h>

#include "services/tests/server_service_fixture.h"

namespace kv::editor {
namespace {

// A suite of its own: the shared fixture is a class of this file's, not the services test's.
class ServerViewModelOverServiceTest : public ServerServiceTest {};

TEST_F(ServerViewModelOverServiceTest, AFallbackPortShowsInTheSettingsAndTheEndpoint) {
  asio::io_context other;
  asio::ip::tcp::acceptor squatter(other,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto taken = squatter.local_endpoint().port();
  auto settings = loopback();
  settings.port = taken;
  settings.port_fallback_count = 8;
  start(settings);
  const auto status = service_->status();
  if (!status.listening) GTEST_SKIP() << "no free port after " << taken;
  const auto bound = server_->tcp_server().bound_port();
  EXPECT_NE(bound, taken);
  EXPECT_EQ(service_->settings().port, bound);
  EXPECT_EQ(service_->settings().port_fallback_count, 8);
  EXPECT_EQ(status.endpoint, "127.0.0.1:" + std::to_string(bound));

  // The view model takes the fallback range from what it last saw: no edit looks pending.
  ServerViewModel vm(*service_);
  vm.reset_edits(service_->settings());
  ASSERT_TRUE(vm.edited_settings().ok());
  EXPECT_EQ(*vm.edited_settings(), vm.applied);
}

TEST_F(ServerViewModelOverServiceTest, ARebootSeenOverTicksIsRecordedOnce) {
  start(loopback(), 150, 150);
  ServerViewModel vm(*service_, [] { return std::int64_t{777}; });
  vm.reset_edits(service_->settings());
  std::int64_t now = 1'000'000'000;
  vm.tick(now);
  flags_.reboot_requested = true;

  // The ticks at which the view model first saw the reboot and first saw it over.
  std::int64_t seen_down = 0;
  std::int64_t seen_up = 0;
  bool saw_offline = false;
  bool saw_booting = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen_up == 0 && std::chrono::steady_clock::now() < deadline) {
    now += 10'000'000;  // each tick 10 ms later on the view model's clock
    const auto phase = service_->status().phase;
    saw_offline = saw_offline || phase == ServerPhase::Offline;
    saw_booting = saw_booting || phase == ServerPhase::Booting;
    vm.tick(now);
    if (vm.was_rebooting && seen_down == 0) seen_down = now;
    if (vm.has_last_reboot) seen_up = now;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(seen_up, 0) << "the reboot did not end";
  EXPECT_TRUE(saw_offline);
  EXPECT_TRUE(saw_booting);
  EXPECT_EQ(vm.last_reboot_started_ns, seen_down);
  EXPECT_EQ(vm.last_reboot_ms, (seen_up - seen_down) / 1'000'000);
  EXPECT_GE(vm.last_reboot_ms, 10);
  EXPECT_EQ(vm.last_reboot_wall_ticks, 777);
  EXPECT_EQ(vm.reboot_started_ns, 0);
  EXPECT_EQ(vm.reboot_wall_ticks, 0);
  const auto recorded = vm.last_reboot_started_ns;
  for (int i = 0; i < 5; ++i) vm.tick(now += 10'000'000);
  EXPECT_EQ(vm.last_reboot_started_ns, recorded);
}

}  // namespace
}  // namespace kv::editor
