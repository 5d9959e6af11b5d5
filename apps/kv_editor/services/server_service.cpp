/*
 * Adapts the running server to the panel's view and keeps the last settings it accepted, which
 * serve as the base for what the panel shows.
 */
#include "services/server_service.h"

namespace kv::editor {

IServerService::Status ServerServiceImpl::status() const {
  const auto s = server_.status();
  Status out;
  out.endpoint = s.endpoint;
  out.listening = s.listening;
  out.client_count = s.sessions;
  out.phase = s.phase;
  out.phase_deadline_ns = s.phase_deadline_ns;
  return out;
}

kv::runtime::ZevaServerSettings ServerServiceImpl::settings() const {
  auto out = current_;
  // A port taken from the fallback range shows as the port in use.
  if (server_.status().listening) {
    if (const auto bound = server_.tcp_server().bound_port(); bound != 0) out.port = bound;
  }
  return out;
}

kv::core::Result<void> ServerServiceImpl::apply(kv::runtime::ZevaServerSettings settings) {
  auto result = server_.apply_settings(settings);
  if (!result) return result;
  // Reached only once the server took the settings, so a refused apply keeps the old ones and
  // emits nothing.
  current_ = std::move(settings);
  changed_.emit();
  return result;
}

}  // namespace kv::editor
