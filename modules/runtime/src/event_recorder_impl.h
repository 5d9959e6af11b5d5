#pragma once

// The event recorder's state, shared by the files that build its sessions, sections and
// output.

#include <mutex>
#include <optional>

#include "kv/capture/event_recorder.h"

namespace kv::capture {

struct EventRecorder::Impl {
  explicit Impl(Clocks c) : clocks(std::move(c)) {
    if (!clocks.steady) clocks.steady = std::make_shared<kv::core::SteadyTimeSource>();
    if (!clocks.wall.now_ticks) clocks.wall.now_ticks = kv::replay::system_wall_clock().now_ticks;
  }

  Clocks clocks;

  mutable std::mutex mutex;
  Settings settings;
  CircularBufferEngine ring;
  bool armed = false;
  std::optional<Session> session;
  // Accounted bytes of the open session's frames and markers.
  std::uint64_t session_bytes = 0;
  std::uint64_t files_written = 0;
  std::uint64_t frames_written = 0;
  std::uint64_t frames_skipped = 0;
  std::filesystem::path last_file;
  std::string last_trigger_kind;
  std::string last_error;
};

// Seconds since 1970 as local calendar time through the clock; UTC when it cannot convert.
std::tm local_calendar(const kv::replay::WallClock& clock, std::int64_t seconds);
// The wall clock's present time in whole seconds since 1970.
std::int64_t wall_seconds_now(const kv::replay::WallClock& clock);

}  // namespace kv::capture
