#pragma once
// The one request handler the emulated server's TCP layer sees. It forwards to a target that
// can be swapped while the server runs (the device, the proxy, the boot banner) and keeps
// every session with the target that was current when the session opened, so a session's
// frames and its close always reach the same handler.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kv/network/request_handler.h"

namespace kv::runtime {

class IndirectRequestHandler final : public kv::network::IRequestHandler {
 public:
  // default_target serves whenever no override is set; it must not be empty.
  explicit IndirectRequestHandler(std::shared_ptr<kv::network::IRequestHandler> default_target);

  // Installs the target for sessions opened from now on; empty restores the default.
  void set_target(std::shared_ptr<kv::network::IRequestHandler> target);

  std::vector<char> on_frame(std::uint64_t session_id, std::string_view frame) override;
  void on_session_opened(std::uint64_t session_id,
                         std::shared_ptr<kv::network::ISessionSink> sink) override;
  void on_session_closed(std::uint64_t session_id) override;
  std::chrono::milliseconds on_input_ended(std::uint64_t session_id) override;
  bool owes_session(std::uint64_t session_id) const override;

 private:
  std::shared_ptr<kv::network::IRequestHandler> current_() const;
  // The target the session is bound to, else the current one.
  std::shared_ptr<kv::network::IRequestHandler> target_of_(std::uint64_t session_id) const;

  // Guards the override and the bindings. Targets are called only after it is released, so
  // a target may call back in, and a replaced target lives until its call returns.
  mutable std::mutex mutex_;
  const std::shared_ptr<kv::network::IRequestHandler> default_target_;
  std::shared_ptr<kv::network::IRequestHandler> override_;
  std::unordered_map<std::uint64_t, std::shared_ptr<kv::network::IRequestHandler>> bindings_;
};

}  // namespace kv::runtime
