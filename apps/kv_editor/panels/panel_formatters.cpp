/*
 * Turns sizes, durations and times into text with small stack buffers and no state kept between
 * calls.
 */
#include "panels/panel_formatters.h"

#include <cstdio>
#include <ctime>

namespace kv::editor {

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  char buffer[32];
  // The unit is picked before rounding, so a value just under a step stays in the smaller unit:
  // 1048575 bytes show as "1024.0 KB".
  if (bytes < kKiB) {
    std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < kMiB) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / kKiB);
  } else if (bytes < kGiB) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / kMiB);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f GB", static_cast<double>(bytes) / kGiB);
  }
  return buffer;
}

std::string format_duration_ms(std::uint64_t ms) {
  char buffer[32];
  // For example 3723004 ms gives "01:02:03.004". The largest 64-bit input needs 13 hour digits,
  // which still fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%02llu:%02u:%02u.%03u",
                static_cast<unsigned long long>(ms / 3600000U),
                static_cast<unsigned>(ms / 60000U % 60U), static_cast<unsigned>(ms / 1000U % 60U),
                static_cast<unsigned>(ms % 1000U));
  return buffer;
}

std::string timestamped_name(std::string_view prefix, std::string_view extension,
                             std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  char stamp[32] = "";
  // If the conversion fails the stamp stays empty and the name becomes "<prefix>-.<extension>".
  if (localtime_r(&seconds, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  }
  std::string name;
  // The stamp takes 15 characters and the dash and dot two more, so 18 avoids a second allocation.
  name.reserve(prefix.size() + extension.size() + 18);
  name.append(prefix).append("-").append(stamp).append(".").append(extension);
  return name;
}

std::string timestamped_name(std::string_view prefix, std::string_view extension) {
  return timestamped_name(prefix, extension, std::chrono::system_clock::now());
}

}  // namespace kv::editor
