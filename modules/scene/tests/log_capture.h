#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "kv/core/logging.h"

namespace kv::scene::testing {

// The warning texts logged through the program's logger since construction, without the line's
// time, level and logger prefix.
class LogCapture {
 public:
  LogCapture() {
    kv::core::logger();  // make sure the buffer sink is attached before taking the mark
    mark_ = kv::core::LogBuffer::instance()->snapshot().total_pushed;
  }

  std::vector<std::string> warnings() const {
    const auto snap = kv::core::LogBuffer::instance()->snapshot();
    const std::uint64_t fresh = snap.total_pushed - mark_;
    std::vector<std::string> out;
    const std::size_t first =
        fresh >= snap.lines.size() ? 0 : snap.lines.size() - static_cast<std::size_t>(fresh);
    for (std::size_t i = first; i < snap.lines.size(); ++i) {
      const auto& line = snap.lines[i];
      if (line.level != static_cast<std::int32_t>(spdlog::level::warn)) continue;
      const auto pos = line.text.find("[kv] ");
      out.push_back(pos == std::string::npos ? line.text : line.text.substr(pos + 5));
    }
    return out;
  }

 private:
  std::uint64_t mark_ = 0;
};

}  // namespace kv::scene::testing
