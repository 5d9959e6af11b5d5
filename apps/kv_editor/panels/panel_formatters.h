#pragma once
// Text read-outs the panels share: byte counts, durations and time-stamped file names.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::editor {

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB", "1.0 GB" (binary steps, one decimal).
std::string format_byte_size(std::uint64_t bytes);

// "HH:MM:SS.mmm"; the hours do not wrap and take as many digits as they need.
std::string format_duration_ms(std::uint64_t ms);

// "<prefix>-YYYYmmdd-HHMMSS.<extension>" in local time, to the whole second of `now`.
std::string timestamped_name(std::string_view prefix, std::string_view extension,
                             std::chrono::system_clock::time_point now);
// The same at the system clock's present time.
std::string timestamped_name(std::string_view prefix, std::string_view extension);

}  // namespace kv::editor
