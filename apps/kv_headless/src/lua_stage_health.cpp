#include "kv/headless/lua_stage_health.h"

#include <string_view>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/lua/log_entry.h"
#include "kv/lua/spdlog_log_sink.h"
#include "kv/lua/traceback.h"

namespace kv::headless {
namespace {

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// The error as one line of the log: its message (without the chunk name, which repeats the
// script's first line), at most `limit` bytes of it with the "…", and, when known, the line it
// names.
std::string describe(const std::string& error, const std::string& detail, std::size_t limit) {
  constexpr std::size_t kEllipsisBytes = 3;
  // Only the start is read: a script can raise an error of any size, and the line shows at
  // most `limit` bytes of it.
  const std::string_view text =
      std::string_view(detail.empty() ? error : detail).substr(0, 2 * limit);
  const auto location = kv::lua::parse_traceback(text);
  const std::string message = location ? location->message : std::string(first_line(text));
  std::string out =
      kv::lua::script_text_for_log(kv::core::clip_for_message(message, limit - kEllipsisBytes));
  if (location) out += " (line " + std::to_string(location->line) + ")";
  return out;
}

// The first frame of the script's own code in the traceback, blanks before it dropped; empty
// when the text has no traceback or only host frames.
std::string_view traceback_line(std::string_view text) {
  constexpr std::string_view kHeader = "stack traceback:";
  const std::size_t header = text.find(kHeader);
  if (header == std::string_view::npos) return {};
  std::size_t start = header + kHeader.size();
  while (start < text.size()) {
    if (text[start] == '\n') {
      ++start;
      continue;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.rfind("[C]:", 0) == 0) continue;
    return line;
  }
  return {};
}

}  // namespace

LuaStageHealthLog::LuaStageHealthLog(std::uint64_t chain_index,
                                     std::shared_ptr<const kv::core::TimeSource> clock)
    : chain_index_(chain_index),
      clock_(clock ? std::move(clock) : std::make_shared<kv::core::SteadyTimeSource>()) {}

void LuaStageHealthLog::on_outcome(bool ok, const std::string& error, const std::string& detail) {
  if (ok) {
    if (!failing_) return;
    kv::core::logger()->info("lua[chain {}]: the script runs clean again after {} failed frame(s)",
                             chain_index_, failed_frames_);
    failing_ = false;
    failed_frames_ = 0;
    unreported_frames_ = 0;
    return;
  }
  const std::int64_t now = clock_->now();
  ++failed_frames_;
  if (!failing_) {
    failing_ = true;
    unreported_frames_ = 0;
    last_report_ns_ = now;
    kv::core::logger()->warn("lua[chain {}]: {}", chain_index_,
                             describe(error, detail, kv::lua::kMaxLogEntryBytes));
    const std::string_view frame = traceback_line(detail.empty() ? error : detail);
    if (!frame.empty()) {
      kv::core::logger()->warn("lua[chain {}]: at {}", chain_index_,
                               kv::lua::script_text_for_log(kv::core::clip_for_message(frame)));
    }
    return;
  }
  ++unreported_frames_;
  // A clock that steps backwards reports at once rather than never.
  if (now - last_report_ns_ < kReportIntervalNs && now >= last_report_ns_) return;
  kv::core::logger()->warn("lua[chain {}]: still failing, {} more failed frame(s): {}",
                           chain_index_, unreported_frames_,
                           describe(error, detail, kv::core::kMessageTextLimit));
  unreported_frames_ = 0;
  last_report_ns_ = now;
}

}  // namespace kv::headless
