/*
 * Passes each session's calls to a request handler that can be exchanged while sessions are open.
 * A session is bound on opening to the handler current at that moment and stays with it until it
 * closes. One mutex guards the override and the bindings, and it is released before a handler is
 * called.
 */
#include "kv/runtime/indirect_request_handler.h"

#include <utility>

namespace kv::runtime {

IndirectRequestHandler::IndirectRequestHandler(
    std::shared_ptr<kv::network::IRequestHandler> default_target)
    : default_target_(std::move(default_target)) {}

// A null target brings the default back. Sessions already bound keep their handler.
void IndirectRequestHandler::set_target(std::shared_ptr<kv::network::IRequestHandler> target) {
  std::lock_guard lock(mutex_);
  override_ = std::move(target);
}

// The caller must hold mutex_.
std::shared_ptr<kv::network::IRequestHandler> IndirectRequestHandler::current_() const {
  return override_ ? override_ : default_target_;
}

// Returns an owning pointer, so the handler outlives the call even if the session closes
// meanwhile.
std::shared_ptr<kv::network::IRequestHandler> IndirectRequestHandler::target_of_(
    std::uint64_t session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = bindings_.find(session_id);
  return it != bindings_.end() ? it->second : current_();
}

std::vector<char> IndirectRequestHandler::on_frame(std::uint64_t session_id,
                                                   std::string_view frame) {
  return target_of_(session_id)->on_frame(session_id, frame);
}

std::chrono::milliseconds IndirectRequestHandler::on_input_ended(std::uint64_t session_id) {
  return target_of_(session_id)->on_input_ended(session_id);
}

bool IndirectRequestHandler::owes_session(std::uint64_t session_id) const {
  return target_of_(session_id)->owes_session(session_id);
}

void IndirectRequestHandler::on_session_opened(std::uint64_t session_id,
                                               std::shared_ptr<kv::network::ISessionSink> sink) {
  std::shared_ptr<kv::network::IRequestHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = current_();
    // Bound before the handler hears of the session, so calls made during opening reach the same
    // handler.
    bindings_[session_id] = handler;
  }
  handler->on_session_opened(session_id, std::move(sink));
}

void IndirectRequestHandler::on_session_closed(std::uint64_t session_id) {
  std::shared_ptr<kv::network::IRequestHandler> handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = bindings_.find(session_id);
    if (it == bindings_.end()) return;
    handler = std::move(it->second);
    bindings_.erase(it);
  }
  handler->on_session_closed(session_id);
}

}  // namespace kv::runtime
