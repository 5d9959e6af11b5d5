#pragma once
// Helpers shared by the kv_headless tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/time_source.h"
#include "program_runner.h"

namespace kv::headless::testing {

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The newest logged line without its time stamp: "[level] [kv] message".
inline std::string last_log_line() {
  const auto snapshot = kv::core::LogBuffer::instance()->snapshot();
  if (snapshot.lines.empty()) {
    return {};
  }
  const std::string& text = snapshot.lines.back().text;
  const auto end_of_time = text.find("] ");
  return end_of_time == std::string::npos ? text : text.substr(end_of_time + 2);
}

// A device-profile file with only the keys the reader requires, named `model`; `timing_extra`
// adds keys to the timing section (a leading comma included).
inline std::string profile_file_text(const std::string& model,
                                     const std::string& timing_extra = "") {
  return R"({"identity": {"model": ")" + model + R"(", "vendor": "Test", "product": "Test",
                          "firmware": "1", "protocol": "ZEVA 2.0"},
             "measurement": {"principle": "tdc"},
             "geometry": {"first_step": 0, "last_step": 720, "front_step": 360,
                          "angular_resolution_deg": 0.375},
             "range": {"min_mm": 20, "max_mm": 5600, "detection_max_mm": 6000},
             "timing": {"scan_rpm": 600, "motor_direction": "ccw", "response_delay_ms": 0)" +
         timing_extra + R"(},
             "capabilities": {"intensity": false, "multiecho": false},
             "network": {"default_port": 10940},
             "beam": {"fast_divergence_mrad": 10, "slow_divergence_mrad": 2},
             "angular_error": {}, "noise": {}, "amcw": {}, "multipath": {}, "crosstalk": {},
             "intensity": {}})";
}

// kv_headless serving the device profile `text`, written to `file`, on 127.0.0.1 at `port`.
inline std::unique_ptr<ProgramRun> serve_profile_file(const std::filesystem::path& file,
                                                      std::string_view text, std::uint16_t port) {
  write_file(file, text);
  return std::make_unique<ProgramRun>(std::vector<std::string>{
      "--device", file.string(), "--host", "127.0.0.1", "--port", std::to_string(port)});
}

inline std::uint64_t log_count() {
  return kv::core::LogBuffer::instance()->snapshot().total_pushed;
}

// The lines logged since log_count() was `before`, without time stamps.
inline std::vector<std::string> lines_since(std::uint64_t before) {
  const auto snapshot = kv::core::LogBuffer::instance()->snapshot();
  const std::size_t count = static_cast<std::size_t>(snapshot.total_pushed - before);
  std::vector<std::string> out;
  for (std::size_t i = snapshot.lines.size() - count; i < snapshot.lines.size(); ++i) {
    const std::string& text = snapshot.lines[i].text;
    out.push_back(text.substr(text.find("] ") + 2));
  }
  return out;
}

// A clock that reads what the test sets.
class ManualClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns; }
  std::int64_t now_ns = 5'000'000'000;
};

}  // namespace kv::headless::testing
