#pragma once
// The process logger "kv" and the in-memory buffer of recent lines.
//
//   logger()            the one logger every part uses; sets itself up on first use
//   configure_logging() the one-time set-up (console, buffer, system log)
//   LogBuffer           the last 1000 formatted lines, for the log panel and event recorder
//   LogBufferSink       the sink that fills LogBuffer::instance()

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace kv::core {

inline constexpr std::string_view kLogPattern = "[%H:%M:%S.%e] [%^%l%$] [%n] %v";
inline constexpr const char* kLoggerName = "kv";
inline constexpr const char* kEventLogSource = "Lumaro Studio";

// Sets up the process logger once; later calls do nothing.
void configure_logging(std::string_view pattern = kLogPattern);

// The process logger, set up first when needed. Hold the pointer only for one log call.
std::shared_ptr<spdlog::logger> logger();

// Maps a --log-level text ("trace".."critical", "off") to spdlog's level; false when unknown.
bool parse_log_level(std::string_view text, spdlog::level::level_enum* out);

class LogBuffer {
 public:
  struct Line {
    std::string text;
    std::int32_t level = 0;
  };
  struct Snapshot {
    std::vector<Line> lines;  // oldest first
    std::size_t capacity = 0;
    std::uint64_t total_pushed = 0;
  };

  explicit LogBuffer(std::size_t capacity);

  // The process instance (capacity 1000).
  static std::shared_ptr<LogBuffer> instance();

  // Appends a line, dropping the oldest past capacity; total_pushed counts every push.
  void push(Line line);
  Snapshot snapshot() const;
  // Removes every line; total_pushed keeps counting.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<Line> lines_;
  std::size_t capacity_;
  std::uint64_t total_pushed_ = 0;
};

class LogBufferSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
};

}  // namespace kv::core
