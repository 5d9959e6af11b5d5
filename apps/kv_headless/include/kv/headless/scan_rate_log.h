#pragma once
// Tells the log when the simulation does not keep its scan rate. A scene too dense for the
// rate (or a machine too busy) makes the runner miss the rotor's boundaries, and the clients
// get a fraction of the scans they expect while every request is still answered "00"; the
// program has no diagnostics panel, so the log is where the user learns of it. What is served
// is not changed.

#include <cstdint>
#include <memory>
#include <optional>

#include "kv/core/time_source.h"
#include "kv/simulation/scan_runner.h"

namespace kv::headless {

class ScanRateLog {
 public:
  // How often the program looks at the runner.
  static constexpr std::int64_t kPollIntervalNs = 1'000'000'000;
  // The scans are judged over at least this long and at least this many turns of the rotor,
  // so that one late scan, or a slow rotor's few turns, do not decide alone.
  static constexpr std::int64_t kWindowNs = 2'000'000'000;
  static constexpr double kWindowTurns = 4.0;
  // Fewer scans than this share of the turns, with a boundary missed or a scan over its
  // budget (or no scan at all), is falling behind; from the second share on they keep up
  // again. The gap between the two keeps a rate that hovers near one of them from logging at
  // every look.
  static constexpr double kBehindShare = 0.9;
  static constexpr double kKeptShare = 0.95;
  // While the scans stay behind, at most one line per this long.
  static constexpr std::int64_t kRepeatNs = 10'000'000'000;

  // A null clock means the steady clock; it must be the runner's, whose statistics it reads.
  explicit ScanRateLog(std::shared_ptr<const kv::core::TimeSource> clock = nullptr);

  // One look: the runner's statistics (none while no runner runs) and the rotor's speed now
  // in revolutions per minute (one scan is due per turn; a rotor at rest, or a speed that is
  // not a number, has no cycle to keep). Logs a warning when the scans start to fall behind,
  // again at most every kRepeatNs while they stay behind, and one info line when they keep up
  // again.
  void observe(const std::optional<kv::simulation::TimingStats>& stats, double rotor_rpm);

  bool behind() const { return behind_; }

 private:
  // The counters at one instant; `turns` counts the rotor's turns since the first look.
  struct Mark {
    std::int64_t time_ns = 0;
    std::uint64_t cycles = 0;
    std::uint64_t late = 0;  // boundary misses and overruns
    double turns = 0.0;
  };

  void judge_(const Mark& now, const kv::simulation::TimingStats& stats, double rotor_rpm);

  std::shared_ptr<const kv::core::TimeSource> clock_;
  std::optional<Mark> last_;  // the previous look
  double last_rpm_ = 0.0;
  Mark window_;  // where the stretch being judged began
  Mark line_;    // the last line logged
  // The last look that found a scan finished since the one before, or the stretch's start.
  std::int64_t progress_ns_ = 0;
  bool behind_ = false;
};

}  // namespace kv::headless
