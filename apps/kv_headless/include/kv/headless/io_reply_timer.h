#pragma once
// Delayed replies of the emulated device, run as timers on the I/O context instead of blocking
// the thread that serves every client.

#include <asio/io_context.hpp>

#include "kv/devices/zeva_device.h"

namespace kv::headless {

class IoReplyTimer final : public kv::devices::IReplyTimer {
 public:
  // The context must outlive the timer; tasks still pending when it is destroyed never run.
  explicit IoReplyTimer(asio::io_context& io) : io_(io) {}

  void run_at(std::chrono::steady_clock::time_point when, std::function<void()> task) override;

 private:
  asio::io_context& io_;
};

}  // namespace kv::headless
