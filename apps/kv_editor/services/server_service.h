#pragma once
// The emulated server as the server panel sees it: its status, its settings (the bound port
// while listening) and applying edited settings. UI thread only.

#include <cstdint>
#include <string>

#include "kv/core/result.h"
#include "kv/runtime/zeva_server.h"
#include "kv/runtime/zeva_server_settings.h"
#include "services/signal.h"

namespace kv::editor {

class IServerService {
 public:
  struct Status {
    std::string endpoint;  // host:port, the bound port while listening
    bool listening = false;
    std::uint64_t client_count = 0;
    kv::runtime::ServerPhase phase = kv::runtime::ServerPhase::Running;
    std::int64_t phase_deadline_ns = 0;  // steady clock; 0 while Running
  };

  virtual ~IServerService() = default;
  virtual Status status() const = 0;
  virtual kv::runtime::ZevaServerSettings settings() const = 0;
  // Carried out on the network thread while the caller waits. Code 1 while clients are
  // connected, code 3 when a new host or port cannot be bound; nothing is stored then.
  virtual kv::core::Result<void> apply(kv::runtime::ZevaServerSettings settings) = 0;
  virtual Signal<>& changed() = 0;
};

class ServerServiceImpl final : public IServerService {
 public:
  // `initial`: the settings the server was started with.
  ServerServiceImpl(kv::runtime::ZevaServer& server, kv::runtime::ZevaServerSettings initial)
      : server_(server), current_(std::move(initial)) {}

  Status status() const override;
  kv::runtime::ZevaServerSettings settings() const override;
  kv::core::Result<void> apply(kv::runtime::ZevaServerSettings settings) override;
  Signal<>& changed() override { return changed_; }

 private:
  kv::runtime::ZevaServer& server_;
  kv::runtime::ZevaServerSettings current_;
  Signal<> changed_;
};

}  // namespace kv::editor
