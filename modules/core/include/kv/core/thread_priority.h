#pragma once
// The threads that keep a stream's time (the scan runner, the transform stage, the stream
// fan-out and its delivery threads) ask to run ahead of ordinary work: on a machine whose cores
// are all busy, a scan of a few milliseconds at an ordinary thread's share of a core took three
// to six times as long and reached its boundary late, while a thread that only wakes and writes
// (what a real scanner's firmware does) kept its time.

namespace kv::core {

// How many steps of the system's niceness a timely thread is raised above the process's own.
// Ten steps give it about nine times an ordinary thread's share of a contended core, while a
// thread that runs on (a scan slower than its cycle) still leaves the rest of the machine its
// share, which a real-time scheduling class would not.
inline constexpr int kTimelyNiceSteps = 10;

// Raises the calling thread's scheduling priority by kTimelyNiceSteps (to at most the
// system's highest) where the system allows it: a privileged process, or a nice limit that
// permits it. Elsewhere nothing changes and the thread runs at the process's priority. A
// process started at a lower priority on purpose keeps that offset. True when raised.
bool favour_timely_thread() noexcept;

}  // namespace kv::core
