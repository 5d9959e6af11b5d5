#pragma once

// Small helpers shared by the Zeva codec tests.

#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/zeva/zeva_codec.h"

namespace kv::devices::zeva::testing {

inline std::string str(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

// The lines of `bytes`, each without its LF; a last line without LF is kept as well.
inline std::vector<std::string> split_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// `text` followed by its checksum character and LF.
inline std::string checked(std::string_view text) {
  return std::string(text) + checksum_char(text) + "\n";
}

}  // namespace kv::devices::zeva::testing
