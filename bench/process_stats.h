#pragma once
// What a process on this machine has cost so far, read from /proc.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kv::bench {

// User plus system CPU time of a process in seconds, from /proc.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Busy and total time of one core so far, in clock ticks, from /proc/stat (busy: user, nice,
// system, interrupts and time stolen by the host; total adds idle and I/O wait).
struct CoreTimes {
  double busy = 0.0;
  double total = 0.0;
};

inline CoreTimes core_times(long core) {
  std::ifstream in("/proc/stat");
  const std::string name = "cpu" + std::to_string(core);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label != name) continue;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const double busy = user + nice + system + irq + softirq + steal;
    return {busy, busy + idle + iowait};
  }
  return {};
}

// This process's resident size in bytes, from /proc/self/statm; 0 when it cannot be read.
inline std::uint64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The share of `core` that was busy between two readings.
inline double core_busy_share(const CoreTimes& before, const CoreTimes& after) {
  const double total = after.total - before.total;
  return total > 0.0 ? (after.busy - before.busy) / total : 0.0;
}

}  // namespace kv::bench
