#pragma once
// A TCP server on 127.0.0.1 with a recording handler, run by its own I/O thread.

#include <memory>

#include <gtest/gtest.h>

#include "kv/core/logging.h"
#include "kv/network/tcp_server.h"
#include "kv/network/testing/loopback.h"
#include "kv/network/testing/recording_handler.h"

namespace kv::network::testing {

inline kv::runtime::ZevaServerSettings loopback_settings() {
  kv::runtime::ZevaServerSettings s;
  s.host = "127.0.0.1";
  s.port = 0;
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { kv::core::LogBuffer::instance()->clear(); }

  void TearDown() override {
    // Every client gone means every session closed and released by the handler.
    for (auto* server : {server_.get(), extra_.get()}) {
      if (server) {
        EXPECT_TRUE(eventually([server] { return server->session_count() == 0; }));
      }
    }
    if (io_.io().stopped()) {
      server_.reset();
      extra_.reset();
      return;
    }
    io_.run([this] {
      server_.reset();
      extra_.reset();
    });
  }

  // Builds and starts the server on the I/O thread.
  TcpServer& start(kv::runtime::ZevaServerSettings settings = loopback_settings()) {
    server_ = std::make_unique<TcpServer>(io_.io(), std::move(settings), handler_);
    io_.run([this] { server_->start(); });
    return *server_;
  }

  LoopbackClient connect(int receive_buffer = 0) {
    LoopbackClient c;
    EXPECT_TRUE(c.connect(server_->local_port(), receive_buffer));
    return c;
  }

  // The identifier of the n-th session the handler saw open (0-based), once it has.
  std::uint64_t session_id(std::size_t n = 0) {
    EXPECT_TRUE(eventually([&] { return handler_->opened().size() > n; }));
    const auto opened = handler_->opened();
    return opened.size() > n ? opened[n] : 0;
  }

  IoThread io_;
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  std::unique_ptr<TcpServer> server_;
  std::unique_ptr<TcpServer> extra_;
};

}  // namespace kv::network::testing
