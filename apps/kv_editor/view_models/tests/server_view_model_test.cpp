/*
 * Checks how the server settings pane keeps three things apart: the service's settings, the
 * `applied` copy the view model last saw, and the edit fields the user types into. The tests
 * change the fake service directly and call `tick` to let the view model notice, or fill the
 * fields and call `apply`, then look at the fields, the error text and the service.
 */
#include "view_models/server_view_model.h"

#include <gtest/gtest.h>

#include <utility>

#include "kv/runtime/zeva_server.h"
#include "services/server_service.h"
#include "services/signal.h"

namespace kv::editor {
namespace {

using kv::runtime::ServerPhase;
using kv::runtime::ZevaServerSettings;

// A service whose settings the test changes "elsewhere".
class FakeServerService final : public IServerService {
 public:
  Status status() const override { return status_; }
  ZevaServerSettings settings() const override { return settings_; }
  // Accepts whatever it is given and does not raise `changed_`, so the view model learns of
  // outside changes in these tests through `tick`. The counter shows whether a refused edit got
  // this far.
  kv::core::Result<void> apply(ZevaServerSettings settings) override {
    applied_calls++;
    settings_ = std::move(settings);
    return {};
  }
  Signal<>& changed() override { return changed_; }

  Status status_;
  ZevaServerSettings settings_;
  int applied_calls = 0;
  Signal<> changed_;
};

TEST(ServerViewModel, FollowsOutsideChangesWithoutLosingPendingEdits) {
  FakeServerService service;
  service.settings_.port_fallback_count = 8;
  service.settings_.max_frame_bytes = 3'000'000'000ULL;
  ServerViewModel vm(service);
  vm.reset_edits(service.settings());
  // Above 2^31: survives the edit fields unchanged.
  EXPECT_EQ(vm.edited_settings()->max_frame_bytes, 3'000'000'000ULL);
  EXPECT_EQ(*vm.edited_settings(), vm.applied);

  vm.error_text = "old";
  // No edit is pending here, so the field follows the service and the old error text is cleared.
  service.settings_.wire_trace = true;
  vm.tick(1);
  EXPECT_TRUE(vm.wire_trace);
  EXPECT_EQ(vm.error_text, "");

  vm.port = 2000;  // a pending edit
  service.settings_.host = "0.0.0.0";
  vm.tick(2);
  EXPECT_EQ(vm.applied.host, "0.0.0.0");
  // With the port edit pending, `applied` takes the new host but the host field keeps its old
  // value.
  EXPECT_EQ(vm.host, "127.0.0.1");
  EXPECT_EQ(vm.port, 2000);

  vm.port = 70000;  // invalid edits are pending too
  service.settings_.wire_trace = false;
  vm.tick(3);
  EXPECT_EQ(vm.port, 70000);
  EXPECT_FALSE(vm.applied.wire_trace);

  // With following turned off, even `applied` stays as it was.
  vm.follow_external = false;
  service.settings_.host = "::1";
  vm.tick(4);
  EXPECT_EQ(vm.applied.host, "0.0.0.0");
}

TEST(ServerViewModel, ApplyRefusesValuesTheSettingsCannotHold) {
  FakeServerService service;
  ServerViewModel vm(service);
  vm.reset_edits(service.settings());
  struct Row {
    std::int32_t port;
    std::int64_t frame;
    const char* error;
  };
  // The edit fields are wider than the settings, so they can hold 65536 or -1 and be refused
  // instead of wrapping.
  const Row rows[] = {{65536, 8192, "port must be 0 to 65535"},
                      {-1, 8192, "port must be 0 to 65535"},
                      {80, -1, "max frame bytes must not be negative"}};
  for (const auto& row : rows) {
    vm.port = row.port;
    vm.max_frame_bytes = row.frame;
    EXPECT_FALSE(vm.apply());
    EXPECT_EQ(vm.error_text, row.error);
  }
  EXPECT_EQ(service.applied_calls, 0);

  service.status_.phase = ServerPhase::Booting;
  vm.port = 0;
  vm.max_frame_bytes = 0;
  EXPECT_FALSE(vm.apply());
  EXPECT_EQ(vm.error_text, "server is rebooting");
  service.status_.phase = ServerPhase::Running;
  EXPECT_TRUE(vm.apply());
  EXPECT_EQ(vm.error_text, "");
  EXPECT_EQ(service.settings_.port, 0);
  EXPECT_EQ(service.settings_.max_frame_bytes, 0U);
  vm.port = 5;
  // Revert returns to the last applied settings, where the port is 0.
  vm.revert();
  EXPECT_EQ(vm.port, 0);
}

}  // namespace
}  // namespace kv::editor
