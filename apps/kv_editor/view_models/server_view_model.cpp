/*
 * Keeps the edit fields beside `applied`, the settings they were last matched to, and treats an
 * edit as pending while the two differ. tick times reboots from the service's phase, then merges
 * outside changes; apply checks the fields through edited_settings, hands them to the service and
 * reloads them with reset_edits.
 */
#include "view_models/server_view_model.h"

#include <chrono>
#include <limits>

namespace kv::editor {

ServerViewModel::ServerViewModel(IServerService& service, WallClock wall_clock)
    : service_(service), wall_clock_(std::move(wall_clock)) {
  if (!wall_clock_) {
    wall_clock_ = [] {
      const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100);
    };
  }
  // Pending edits are found by comparing the fields with `applied`, so both hosts have to start
  // out the same.
  applied.host = host;
}

kv::core::Result<kv::runtime::ZevaServerSettings> ServerViewModel::edited_settings() const {
  if (port < 0 || port > 65535) {
    return kv::core::make_invalid_argument_error("port must be 0 to 65535");
  }
  if (max_frame_bytes < 0) {
    return kv::core::make_invalid_argument_error("max frame bytes must not be negative");
  }
  kv::runtime::ZevaServerSettings s;
  s.host = host;
  s.port = static_cast<std::uint16_t>(port);
  s.max_frame_bytes = static_cast<std::uint64_t>(max_frame_bytes);
  s.max_write_queue_bytes = max_write_queue_bytes;
  s.wire_trace = wire_trace;
  // Not an edit field: without it every edit would look pending and Apply would drop it.
  s.port_fallback_count = applied.port_fallback_count;
  return s;
}

void ServerViewModel::reset_edits(const kv::runtime::ZevaServerSettings& settings) {
  host = settings.host;
  port = settings.port;
  // A larger unsigned value would turn negative in the signed field, and edited_settings would
  // then refuse it.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  max_frame_bytes =
      static_cast<std::int64_t>(settings.max_frame_bytes > kMax ? kMax : settings.max_frame_bytes);
  wire_trace = settings.wire_trace;
  max_write_queue_bytes = settings.max_write_queue_bytes;
  applied = settings;
  error_text.clear();
}

void ServerViewModel::tick(std::int64_t now_ns) {
  const bool rebooting = service_.status().phase != kv::runtime::ServerPhase::Running;
  // Only the first frame outside Running sets the start. Started at 2,000,000,000 ns and back at
  // 3,500,000,000, the reboot is recorded as 1500 ms.
  if (rebooting && !was_rebooting) {
    reboot_started_ns = now_ns;
    reboot_wall_ticks = wall_clock_();
  } else if (!rebooting && reboot_started_ns != 0) {
    last_reboot_started_ns = reboot_started_ns;
    last_reboot_wall_ticks = reboot_wall_ticks;
    last_reboot_ms = (now_ns - reboot_started_ns) / 1'000'000;
    has_last_reboot = true;
    reboot_started_ns = 0;
    reboot_wall_ticks = 0;
  }
  was_rebooting = rebooting;

  if (!follow_external) return;
  const auto current = service_.settings();
  if (current == applied) return;
  // Invalid edits count as pending: the user's text is kept.
  const auto edited = edited_settings();
  // With nothing pending the fields take the new settings; otherwise only the baseline moves and
  // the typed values stay.
  if (edited && *edited == applied) {
    reset_edits(current);
  } else {
    applied = current;
  }
}

bool ServerViewModel::apply() {
  if (service_.status().phase != kv::runtime::ServerPhase::Running) {
    error_text = "server is rebooting";
    return false;
  }
  auto edited = edited_settings();
  if (!edited) {
    error_text = edited.error().message;
    return false;
  }
  const auto result = service_.apply(std::move(*edited));
  if (!result) {
    error_text = result.error().message;
    return false;
  }
  // Reads the settings back, so the fields show what the service now holds.
  reset_edits(service_.settings());
  return true;
}

}  // namespace kv::editor
