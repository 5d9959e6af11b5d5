// The server service over a real emulated server on 127.0.0.1.

#include "services/tests/server_service_fixture.h"

namespace kv::editor {
namespace {

TEST_F(ServerServiceTest, ApplyWithAClientConnectedIsRefusedAndChangesNothing) {
  start(loopback());
  int emitted = 0;
  auto conn = service_->changed().connect([&] { ++emitted; });
  const auto port = server_->tcp_server().local_port();
  LoopbackClient client;
  ASSERT_TRUE(client.connect(port));
  // A finished connect on the client side does not mean the server has counted it yet, so the test
  // waits before it relies on the refusal.
  ASSERT_TRUE(eventually([&] { return service_->status().client_count == 1; }, 5s));

  auto next = loopback();
  next.wire_trace = true;
  const auto result = service_->apply(next);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            (kv::core::Error{1, "cannot change ZEVA server settings while clients are connected"}));
  EXPECT_EQ(emitted, 0);
  // The old settings remain in force after the refusal, with no emission.
  EXPECT_FALSE(service_->settings().wire_trace);

  client.close();
  // The same `next` is accepted once the count is back to 0, which shows that the client was the
  // obstacle and not the settings.
  ASSERT_TRUE(eventually([&] { return service_->status().client_count == 0; }, 5s));
  ASSERT_TRUE(service_->apply(next).ok());
  EXPECT_EQ(emitted, 1);
  EXPECT_TRUE(service_->settings().wire_trace);
}

}  // namespace
}  // namespace kv::editor
