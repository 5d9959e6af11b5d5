#pragma once
// The kv_headless program: start-up, serving until SIGINT or SIGTERM, teardown.

#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace kv::headless {

// "trace", "debug", "info", "warn", "error" or "critical", exactly; empty for anything else.
std::optional<spdlog::level::level_enum> log_level_from_name(std::string_view name);

// The start-up notice for a listen address: the server has no authentication, so an address
// other hosts can reach deserves a line that says so. Empty for loopback addresses.
std::string exposure_notice(std::string_view host);

// The whole program; returns the exit code. Usage and the device list go to standard output,
// option and load failures to standard error, everything else to the logger.
int run_headless(int argc, const char* const* argv);

}  // namespace kv::headless
