#pragma once
// The platform part the user agents carry.

#include <string_view>

namespace kv::update::detail {

#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "arm64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace kv::update::detail
