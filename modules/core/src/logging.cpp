#include "kv/core/logging.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "kv/platform/event_log.h"

namespace kv::core {
namespace {

std::once_flag g_setup_once;
std::shared_ptr<spdlog::logger> g_logger;  // set once inside g_setup_once, never changed after

// The console, which is let go once the reader of standard output has gone (`| head -c 10`, a
// `grep -m1` that found its line, a tee that ended): the program goes on with its work and
// says so once on standard error, rather than failing a write for every line it logs. The
// program must have the broken-pipe signal ignored, or the first such write ends it.
class ConsoleSink final : public spdlog::sinks::ansicolor_stdout_sink_mt {
 public:
  ConsoleSink() : spdlog::sinks::ansicolor_stdout_sink_mt(spdlog::color_mode::automatic) {}

  void log(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    errno = 0;
    spdlog::sinks::ansicolor_stdout_sink_mt::log(msg);
    note_closed_output_();
  }

  void flush() override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    errno = 0;
    spdlog::sinks::ansicolor_stdout_sink_mt::flush();
    note_closed_output_();
  }

 private:
  // The write and flush above end with the stream's own flush, whose failure sets errno last.
  void note_closed_output_() {
    if (std::ferror(stdout) == 0) return;
    const bool reader_gone = errno == EPIPE;
    std::clearerr(stdout);
    if (!reader_gone) return;
    closed_ = true;
    std::fputs("warning: standard output is closed; the log is no longer written there\n", stderr);
  }

  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace

void configure_logging(std::string_view pattern) {
  std::call_once(g_setup_once, [pattern] {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<ConsoleSink>());
    sinks.push_back(std::make_shared<LogBufferSink>());
    try {
      auto event_log = kv::platform::make_event_log_sink(kEventLogSource);
      event_log->set_level(spdlog::level::err);
      sinks.push_back(std::move(event_log));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "warning: failed to attach system log sink: %s\n", e.what());
    }
    auto lg = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    lg->set_pattern(std::string(pattern), spdlog::pattern_time_type::local);
    lg->set_level(spdlog::level::debug);
    lg->flush_on(spdlog::level::warn);
    spdlog::drop(kLoggerName);
    spdlog::register_logger(lg);
    spdlog::set_default_logger(lg);
    g_logger = std::move(lg);
  });
}

std::shared_ptr<spdlog::logger> logger() {
  configure_logging(kLogPattern);
  return g_logger;
}

bool parse_log_level(std::string_view text, spdlog::level::level_enum* out) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  for (const auto& [name, level] : kLevels) {
    if (name == text) {
      if (out) *out = level;
      return true;
    }
  }
  return false;
}

LogBuffer::LogBuffer(std::size_t capacity) : capacity_(capacity) {}

std::shared_ptr<LogBuffer> LogBuffer::instance() {
  static const std::shared_ptr<LogBuffer> buffer = std::make_shared<LogBuffer>(1000);
  return buffer;
}

void LogBuffer::push(Line line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > capacity_) lines_.pop_front();
  ++total_pushed_;
}

LogBuffer::Snapshot LogBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{std::vector<Line>(lines_.begin(), lines_.end()), capacity_, total_pushed_};
}

void LogBuffer::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void LogBufferSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::string text(formatted.data(), formatted.size());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  LogBuffer::instance()->push({std::move(text), static_cast<std::int32_t>(msg.level)});
}

}  // namespace kv::core
