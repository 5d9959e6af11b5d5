/*
 * Assembles a running proxy for one test and takes it down again. The constructor starts the
 * server on the I/O thread, then builds the module, the store and the service on top of it, and
 * the module reaches the server through a callback that swaps its target handler. A test then
 * applies settings, calls attach() and connects to port. The helpers at the end read the service's
 * log, and teardown follows the dependencies backwards.
 */
#pragma once
// The editor's side of the proxy over real sockets: an emulated server on a free loopback port
// whose sessions the proxy module's relay takes over once attached, the module, its settings
// store in a temp folder and the service.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kv/network/testing/recording_handler.h"
#include "kv/runtime/zeva_server.h"
#include "services/proxy_service.h"
#include "services/tests/live_link_test_support.h"
#include "settings/settings_json.h"

namespace kv::editor::testing {

// Binary mode keeps line endings as written. A file that cannot be opened gives an empty string,
// not an error.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProxyRig {
  std::filesystem::path dir;
  kv::network::testing::IoThread io;
  std::shared_ptr<kv::network::testing::RecordingHandler> device =
      std::make_shared<kv::network::testing::RecordingHandler>();
  std::unique_ptr<kv::runtime::ZevaServer> server;
  std::uint16_t port = 0;
  // Initialized from io, so io has to stay declared above it.
  kv::runtime::ModuleContext context{io.io()};
  std::unique_ptr<kv::proxy::ProxyModule> module;
  settings_json::RefusedFiles refused;
  std::unique_ptr<ProxySettingsStoreImpl> store;
  std::unique_ptr<ProxyServiceImpl> service;

  ProxyRig() {
    // The process id and test name keep parallel runs apart, and leftovers under the same name are
    // removed first. This needs a running test, since current_test_info() is null outside one.
    dir = std::filesystem::temp_directory_path() /
          ("kv_proxy_service_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    kv::runtime::ZevaServerSettings settings;
    settings.host = "127.0.0.1";
    // Port 0 lets the system pick a free one, so the real number can only be read after start()
    // has run.
    settings.port = 0;
    server = std::make_unique<kv::runtime::ZevaServer>(
        kv::runtime::ZevaServer::Config{.io = io.io(), .target = device, .settings = settings});
    io.run([this] { server->start(); });
    port = server->tcp_server().local_port();
    module = std::make_unique<kv::proxy::ProxyModule>(
        io.io(),
        [this](std::shared_ptr<kv::network::IRequestHandler> handler) {
          server->set_target_handler(std::move(handler));
        },
        nullptr);
    store = std::make_unique<ProxySettingsStoreImpl>(refused, dir / "proxy.json");
    service = std::make_unique<ProxyServiceImpl>(*module, *store);
  }
  ~ProxyRig() {
    // The service refers to the module and the store, and the module's callback uses the server,
    // so each goes before what it depends on. The I/O thread stops last.
    service.reset();
    module.reset();
    server.reset();
    io.stop();
    std::filesystem::remove_all(dir);
  }
  bool attach() { return module->on_attach(context, kv::devices::profile::builtin_msr1a()).ok(); }
  kv::proxy::ProxySettings upstream(std::uint16_t upstream_port) const {
    kv::proxy::ProxySettings s;
    s.host = "127.0.0.1";
    s.port = upstream_port;
    return s;
  }
  std::vector<std::string> log_texts() const {
    std::vector<std::string> texts;
    for (const auto& e : service->log_tail(100000)) texts.push_back(e.text);
    return texts;
  }
  // Compares whole entries; a part of a line does not match.
  bool logged(std::string_view text) const {
    for (const auto& t : log_texts()) {
      if (t == text) return true;
    }
    return false;
  }
};

}  // namespace kv::editor::testing
