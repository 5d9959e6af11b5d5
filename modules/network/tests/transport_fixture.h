#pragma once
// A transport handler for client-transport tests: records every state report (with the time
// it arrived), every line and every drained queue, and lets the test wait for them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kv/network/testing/loopback.h"
#include "kv/network/transport.h"

namespace kv::network::testing {

struct StateReport {
  TransportState state;
  std::string text;
  std::chrono::steady_clock::time_point at;

  friend bool operator==(const StateReport& a, const StateReport& b) {
    return a.state == b.state && a.text == b.text;
  }
};

inline StateReport report(TransportState state, std::string text = {}) {
  return {state, std::move(text), {}};
}

inline void PrintTo(const StateReport& r, std::ostream* os) {
  *os << "{" << static_cast<int>(r.state) << ", \"" << r.text << "\"}";
}

class RecordingTransportHandler final : public ITransportHandler {
 public:
  void on_state(TransportState state, std::string_view text) override {
    std::function<void(TransportState)> hook;
    {
      std::lock_guard lock(mutex_);
      states_.push_back({state, std::string(text), std::chrono::steady_clock::now()});
      hook = on_state_hook;
    }
    changed_.notify_all();
    if (hook) hook(state);
  }

  void on_data(std::string_view line) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      hook = on_data_hook;
    }
    changed_.notify_all();
    if (hook) hook(line);
  }

  void on_drained() override {
    {
      std::lock_guard lock(mutex_);
      ++drains_;
    }
    changed_.notify_all();
  }

  std::vector<StateReport> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Waits until `count` reports of `state` have arrived; false when the limit passed first.
  bool wait_for_state(TransportState state, std::size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& r : states_) n += r.state == state ? 1 : 0;
      return n >= count;
    });
  }

  bool wait_for_drains(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return drains_ >= count; });
  }

  bool wait_for_lines(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
  }

  // Run on the I/O thread after each call is recorded; set before open.
  std::function<void(TransportState)> on_state_hook;
  std::function<void(std::string_view)> on_data_hook;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StateReport> states_;
  std::vector<std::string> lines_;
  std::size_t drains_ = 0;
};

// A client transport of type Client, built and destroyed on its own I/O thread.
template <class Client, class Settings>
class TransportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    io_.run([this] { client_.reset(); });
  }

  Client& make(Settings settings) {
    io_.run([&] { client_ = std::make_unique<Client>(io_.io(), std::move(settings), handler_); });
    return *client_;
  }

  IoThread io_;
  std::shared_ptr<RecordingTransportHandler> handler_ =
      std::make_shared<RecordingTransportHandler>();
  std::unique_ptr<Client> client_;
};

}  // namespace kv::network::testing
