#pragma once
// The pacers for the server's lines that any client can trigger at will: a client in a
// reconnect loop must not fill the console and the system log with open and close lines, nor
// a host that keeps the process out of descriptors with acceptor errors.

#include "kv/core/rate_limited_log.h"

namespace kv::network::detail {

// "session {} opened from {}" and "session {} closed from {}".
kv::core::RateLimitedLog& session_log();
// Acceptor errors the server recovers from.
kv::core::RateLimitedLog& accept_error_log();

}  // namespace kv::network::detail
