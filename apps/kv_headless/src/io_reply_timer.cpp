#include "kv/headless/io_reply_timer.h"

#include <memory>
#include <utility>

#include <asio/steady_timer.hpp>

namespace kv::headless {

void IoReplyTimer::run_at(std::chrono::steady_clock::time_point when, std::function<void()> task) {
  // The handler owns its timer, so nothing has to track pending replies.
  auto timer = std::make_shared<asio::steady_timer>(io_, when);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) {
      task();
    }
  });
}

}  // namespace kv::headless
