#pragma once
// The editor's publish-and-subscribe notification, used on the UI thread only.
//
//   Signal<Args...>  a list of shared slots, called in connection order by emit
//   Connection       the subscriber's scoped handle: disconnects when destroyed

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv::editor {

namespace detail {
// What a Connection touches of a slot, whatever the signal's argument types.
struct SlotBase {
  bool connected = true;
};
}  // namespace detail

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<detail::SlotBase> slot) : slot_(std::move(slot)) {}
  Connection(Connection&& other) noexcept : slot_(std::exchange(other.slot_, {})) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      slot_ = std::exchange(other.slot_, {});
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  // The slot stays in its signal's list, inert, until the next emission erases it.
  void disconnect() {
    if (auto slot = slot_.lock()) slot->connected = false;
    slot_.reset();
  }
  bool connected() const {
    const auto slot = slot_.lock();
    return slot && slot->connected;
  }

 private:
  std::weak_ptr<detail::SlotBase> slot_;
};

template <class... Args>
class Signal {
 public:
  using Callback = std::function<void(Args...)>;

  Connection connect(Callback callback) {
    auto slot = std::make_shared<Slot>();
    slot->callback = std::move(callback);
    slots_.push_back(slot);
    return Connection(std::weak_ptr<detail::SlotBase>(slot));
  }

  // Calls the slots connected when the emission began and still connected when their turn
  // comes; then drops the disconnected ones. An exception from a callback passes through.
  void emit(Args... args) {
    if (slots_.empty()) return;
    const std::vector<std::shared_ptr<Slot>> snapshot = slots_;
    for (const auto& slot : snapshot) {
      if (slot && slot->connected) slot->callback(args...);
    }
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                [](const std::shared_ptr<Slot>& s) { return !s || !s->connected; }),
                 slots_.end());
  }

  std::size_t slot_count() const { return slots_.size(); }

 private:
  struct Slot : detail::SlotBase {
    Callback callback;
  };
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace kv::editor
