#pragma once
// The one HTTPS GET that the manifest check and the installer download share: verification
// always on, redirects to https only, bounded in time, cancellable, and every failure turned
// into the update code's error tokens.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::update::detail {

struct GetRequest {
  std::string_view url;
  std::string_view user_agent;
  std::string_view extra_ca_pem;
  long connect_timeout_ms = 0;
  long no_progress_seconds = 0;
  long total_timeout_ms = 0;  // 0: none
  const std::atomic<bool>* cancelled = nullptr;
  // Each chunk of a 200 answer's body, with the announced length (-1 when none). Returns an
  // empty text to go on, or the error token to stop the transfer with.
  std::function<std::string(std::string_view chunk, std::int64_t content_length)> on_body;
};

// Empty after a complete 200 answer; otherwise the error token.
std::string https_get(const GetRequest& request);

}  // namespace kv::update::detail
