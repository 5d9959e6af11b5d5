#pragma once
// What a Lua stage's status would show on a panel, told to the log: the program has no panel,
// and a stage that fails passes frames through unfiltered, which must not look like success.

#include <cstdint>
#include <memory>
#include <string>

#include "kv/core/time_source.h"

namespace kv::headless {

class LuaStageHealthLog {
 public:
  // At most one count line per this long while the stage keeps failing.
  static constexpr std::int64_t kReportIntervalNs = 1'000'000'000;

  // A null clock means the steady clock.
  explicit LuaStageHealthLog(std::uint64_t chain_index,
                             std::shared_ptr<const kv::core::TimeSource> clock = nullptr);

  // One frame's outcome, as the stage reports it (see LuaTransformer::OutcomeListener). The
  // first failure of a run of failures logs a warning "lua[chain N]: <error> (line L)" and, when
  // the error carries a traceback, a second one with the script's frame in it; further failures
  // are counted and logged at most once per kReportIntervalNs; the first clean frame after them
  // logs one info line.
  void on_outcome(bool ok, const std::string& error, const std::string& detail);

 private:
  std::uint64_t chain_index_;
  std::shared_ptr<const kv::core::TimeSource> clock_;
  bool failing_ = false;
  std::uint64_t failed_frames_ = 0;      // in the current run of failures
  std::uint64_t unreported_frames_ = 0;  // failed since the last line
  std::int64_t last_report_ns_ = 0;
};

}  // namespace kv::headless
