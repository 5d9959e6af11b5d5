// The server service test's fixture: a real emulated server on 127.0.0.1 behind the server
// service. Shared with the server view model's tests over it.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "kv/devices/device_state.h"
#include "kv/network/testing/loopback.h"
#include "kv/network/testing/recording_handler.h"
#include "services/server_service.h"

namespace kv::editor {
namespace {

using namespace std::chrono_literals;
using kv::network::testing::eventually;
using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;
using kv::network::testing::RecordingHandler;
using kv::runtime::ServerPhase;
using kv::runtime::ZevaServerSettings;

class ServerServiceTest : public ::testing::Test {
 protected:
  // Ends the server while the io thread, the control flags and the device handler it was
  // configured with still exist.
  void TearDown() override { server_.reset(); }

  void start(ZevaServerSettings settings, std::int64_t grace_ms = 0, std::int64_t banner_ms = 0) {
    // Copied before `settings` is moved into the server's config, because the service below needs
    // the same values.
    initial_ = settings;
    server_ = std::make_unique<kv::runtime::ZevaServer>(kv::runtime::ZevaServer::Config{
        .io = io_.io(),
        .target = device_,
        .settings = std::move(settings),
        .control = &flags_,
        .shutdown_grace_ms = grace_ms,
        .boot_banner_delay_ms = banner_ms,
    });
    // Startup runs through the io thread that owns the server's io context, and the service is
    // built over the server afterwards.
    io_.run([this] { server_->start(); });
    service_ = std::make_unique<ServerServiceImpl>(*server_, initial_);
  }

  static ZevaServerSettings loopback() {
    ZevaServerSettings s;
    s.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests can't collide on a fixed one; the real
    // number is read from the server's local_port().
    s.port = 0;
    return s;
  }

  IoThread io_;
  kv::devices::DeviceControlFlags flags_;
  // Echoes the request and appends a fixed ending: "BM\n" would be answered with "BM\n00P\n\n".
  std::shared_ptr<RecordingHandler> device_ =
      std::make_shared<RecordingHandler>([](std::uint64_t, std::string_view f) {
        std::string reply = std::string(f) + "00P\n\n";
        return std::vector<char>(reply.begin(), reply.end());
      });
  std::unique_ptr<kv::runtime::ZevaServer> server_;
  ZevaServerSettings initial_;
  std::unique_ptr<ServerServiceImpl> service_;
};

}  // namespace
}  // namespace kv::editor
