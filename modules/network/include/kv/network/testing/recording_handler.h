/*
 * Calls coming in through IRequestHandler append to per-event vectors, while the test steers the
 * answers through setters and reads the records back through accessors. One mutex guards all of
 * this state, so the two sides may run on different threads. Accessors return copies, which later
 * calls do not change. The reply function and the closed hook run with the mutex released.
 */
#pragma once
// A request handler for server tests: records every call, keeps each session's sink, and
// answers frames with a reply function the test sets (echo by default). A session is owed
// replies while the test says so, and lingers after its input ends for the time the test set.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/network/request_handler.h"

namespace kv::network::testing {

class RecordingHandler final : public IRequestHandler {
 public:
  using ReplyFn = std::function<std::vector<char>(std::uint64_t, std::string_view)>;

  explicit RecordingHandler(ReplyFn reply = echo) : reply_(std::move(reply)) {}

  static std::vector<char> echo(std::uint64_t, std::string_view frame) {
    return {frame.begin(), frame.end()};
  }

  std::vector<char> on_frame(std::uint64_t id, std::string_view frame) override {
    // Copied under the lock and called after it: the mutex is not recursive, so a reply function
    // that calls set_reply or frames_of would otherwise deadlock. A replacement set meanwhile
    // applies from the next frame.
    ReplyFn reply;
    {
      std::lock_guard lock(mutex_);
      frames_.emplace_back(id, std::string(frame));
      reply = reply_;
    }
    // An empty function is allowed and yields an empty reply; the frame is recorded either way.
    return reply ? reply(id, frame) : std::vector<char>{};
  }

  void on_session_opened(std::uint64_t id, std::shared_ptr<ISessionSink> sink) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(id);
    sinks_[id] = std::move(sink);
  }

  void on_session_closed(std::uint64_t id) override {
    // Declared outside the locked block so that a last reference to the sink is dropped without
    // the mutex held. It lives until the method returns, so the hook runs before the release,
    // though sink(id) already gives null by then.
    std::shared_ptr<ISessionSink> released;
    std::function<void(std::uint64_t)> hook;
    {
      std::lock_guard lock(mutex_);
      closed_.push_back(id);
      if (auto it = sinks_.find(id); it != sinks_.end()) {
        released = std::move(it->second);
        sinks_.erase(it);
      }
      hook = on_closed_hook_;
    }
    if (hook) hook(id);
  }

  std::chrono::milliseconds on_input_ended(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    input_ended_.push_back(id);
    return linger_;
  }

  bool owes_session(std::uint64_t id) const override {
    std::lock_guard lock(mutex_);
    // An id that set_owed never named counts as not owed.
    return owed_.count(id) != 0 && owed_.at(id);
  }

  void set_reply(ReplyFn reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void set_on_closed_hook(std::function<void(std::uint64_t)> hook) {
    std::lock_guard lock(mutex_);
    on_closed_hook_ = std::move(hook);
  }

  void set_owed(std::uint64_t id, bool owed) {
    std::lock_guard lock(mutex_);
    owed_[id] = owed;
  }
  void set_linger(std::chrono::milliseconds linger) {
    std::lock_guard lock(mutex_);
    linger_ = linger;
  }
  std::vector<std::uint64_t> input_ended() const {
    std::lock_guard lock(mutex_);
    return input_ended_;
  }

  // Keeps arrival order: after frames (1, a), (2, b), (1, c), id 1 gives a, c.
  std::vector<std::string> frames_of(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [sid, frame] : frames_) {
      if (sid == id) out.push_back(frame);
    }
    return out;
  }
  std::vector<std::uint64_t> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::uint64_t> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Null for an id never opened or already closed; a returned pointer shares ownership, so it
  // stays valid after the session closes.
  std::shared_ptr<ISessionSink> sink(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = sinks_.find(id);
    return it == sinks_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  ReplyFn reply_;
  std::function<void(std::uint64_t)> on_closed_hook_;
  std::vector<std::pair<std::uint64_t, std::string>> frames_;
  std::vector<std::uint64_t> opened_;
  std::vector<std::uint64_t> closed_;
  std::vector<std::uint64_t> input_ended_;
  std::map<std::uint64_t, bool> owed_;
  std::chrono::milliseconds linger_{0};
  std::map<std::uint64_t, std::shared_ptr<ISessionSink>> sinks_;
};

}  // namespace kv::network::testing
