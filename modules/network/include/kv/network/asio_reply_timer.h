#pragma once

// The emulated device's reply timer on an I/O context: a held reply (response delay, scan
// boundary) waits on a steady timer of the network thread instead of blocking that thread, so
// every other session keeps being served meanwhile.

#include <asio.hpp>

#include <functional>
#include <memory>

#include "kv/devices/zeva_device.h"

namespace kv::network {

class AsioReplyTimer final : public kv::devices::IReplyTimer {
 public:
  explicit AsioReplyTimer(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Runs `task` on the executor's thread at or after `when`; a timer cancelled by the context
  // shutting down drops the task.
  void run_at(std::chrono::steady_clock::time_point when, std::function<void()> task) override {
    auto timer = std::make_shared<asio::steady_timer>(executor_, when);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
      if (!ec) task();
    });
  }

 private:
  asio::any_io_executor executor_;
};

}  // namespace kv::network
