#include "kv/headless/scan_rate_log.h"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kv/core/logging.h"

namespace kv::headless {
namespace {

constexpr double kNsPerSecond = 1e9;
constexpr double kNsPerMinute = 60e9;

struct Rates {
  double served = 0.0;   // scans a second
  double nominal = 0.0;  // turns a second
  double seconds = 0.0;
};

// Three significant digits, but whole numbers from 100 on (a slow rotor's turn takes
// thousands of milliseconds, which would read as an exponent).
std::string figure(double value) {
  return value >= 100.0 ? fmt::format("{:.0f}", value) : fmt::format("{:.3g}", value);
}

Rates rates_between(std::int64_t from_ns, std::uint64_t from_cycles, double from_turns,
                    std::int64_t to_ns, std::uint64_t to_cycles, double to_turns) {
  Rates r;
  r.seconds = static_cast<double>(to_ns - from_ns) / kNsPerSecond;
  if (r.seconds > 0.0) {
    r.served = static_cast<double>(to_cycles - from_cycles) / r.seconds;
    r.nominal = (to_turns - from_turns) / r.seconds;
  }
  return r;
}

}  // namespace

ScanRateLog::ScanRateLog(std::shared_ptr<const kv::core::TimeSource> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<kv::core::SteadyTimeSource>()) {}

void ScanRateLog::observe(const std::optional<kv::simulation::TimingStats>& stats,
                          double rotor_rpm) {
  const std::int64_t now_ns = clock_->now();
  if (!stats || !std::isfinite(rotor_rpm) || !(rotor_rpm > 1.0)) {
    // No cycle to keep: the next stretch starts when the rotor turns again.
    last_.reset();
    return;
  }
  Mark now{now_ns, stats->cycles, stats->boundary_misses + stats->overruns, 0.0};
  // A fresh runner (the simulation attached again) counts from zero, and a clock that stepped
  // back measures nothing: either starts a new stretch.
  if (last_ &&
      (now.cycles < last_->cycles || now.late < last_->late || now.time_ns <= last_->time_ns)) {
    last_.reset();
  }
  if (!last_ || now.cycles > last_->cycles) progress_ns_ = now.time_ns;
  if (!last_) {
    last_ = now;
    last_rpm_ = rotor_rpm;
    window_ = now;
    // The counters of the stretch before are no base for the next line's rates.
    line_ = now;
    return;
  }
  // The turns since the previous look, at the mean of the two speeds read: a set point that
  // changed in between is followed to within one look.
  now.turns = last_->turns + static_cast<double>(now.time_ns - last_->time_ns) / kNsPerMinute *
                                 (rotor_rpm + last_rpm_) / 2.0;
  last_ = now;
  last_rpm_ = rotor_rpm;
  if (now.time_ns - window_.time_ns < kWindowNs || now.turns - window_.turns < kWindowTurns) {
    return;
  }
  judge_(now, *stats, rotor_rpm);
  window_ = now;
}

void ScanRateLog::judge_(const Mark& now, const kv::simulation::TimingStats& stats,
                         double rotor_rpm) {
  const double turns = now.turns - window_.turns;
  const std::uint64_t made = now.cycles - window_.cycles;
  const double share = static_cast<double>(made) / turns;
  const Rates window = rates_between(window_.time_ns, window_.cycles, window_.turns, now.time_ns,
                                     now.cycles, now.turns);
  if (!behind_) {
    const bool late = now.late > window_.late || made == 0;
    if (share < kBehindShare && late) {
      behind_ = true;
      line_ = now;
      // With no scan finished in the window the median is of older scans, or none at all.
      const std::string scans =
          made == 0
              ? fmt::format("no scan finished in the last {} s",
                            figure(static_cast<double>(now.time_ns - progress_ns_) / kNsPerSecond))
              : fmt::format("median scan {} ms", figure(stats.scan_p50_ms));
      kv::core::logger()->warn(
          "scans fall behind their cycle: {} scans/s served of {} nominal ({}, turn {} ms)",
          figure(window.served), figure(window.nominal), scans, figure(60000.0 / rotor_rpm));
    }
    return;
  }
  if (share >= kKeptShare) {
    behind_ = false;
    line_ = now;
    kv::core::logger()->info("scans keep their cycle again: {} scans/s served of {} nominal",
                             figure(window.served), figure(window.nominal));
    return;
  }
  if (now.time_ns - line_.time_ns < kRepeatNs) return;
  // Since the last line, so that each line tells the whole stretch it stands for.
  const Rates since =
      rates_between(line_.time_ns, line_.cycles, line_.turns, now.time_ns, now.cycles, now.turns);
  line_ = now;
  kv::core::logger()->warn(
      "scans still behind their cycle: {} scans/s served of {} nominal over the last {:.0f} s",
      figure(since.served), figure(since.nominal), since.seconds);
}

}  // namespace kv::headless
