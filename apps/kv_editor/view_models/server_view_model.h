#pragma once
// The server panel's edit fields: they follow settings changed elsewhere unless the user has
// a pending edit, are checked before they are applied, and the emulated server's reboots are
// timed. UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "kv/core/result.h"
#include "kv/runtime/zeva_server_settings.h"
#include "services/server_service.h"

namespace kv::editor {

class ServerViewModel {
 public:
  // Wall-clock time in 100 ns units since 1970-01-01 UTC.
  using WallClock = std::function<std::int64_t()>;

  // An empty wall clock reads the system clock.
  explicit ServerViewModel(IServerService& service, WallClock wall_clock = {});

  // Edit fields. The port and frame size are wider than their settings so that a value
  // typed out of range is refused rather than wrapped.
  std::string host = "0.0.0.0";
  std::int32_t port = 10940;
  std::int64_t max_frame_bytes = 8192;
  bool wire_trace = false;
  std::uint64_t max_write_queue_bytes = 1048576;

  std::string error_text;
  bool follow_external = true;

  // Reboot record (steady-clock nanoseconds, wall ticks of 100 ns).
  std::int64_t last_reboot_started_ns = 0;
  std::int64_t last_reboot_wall_ticks = 0;
  std::int64_t last_reboot_ms = 0;
  bool has_last_reboot = false;
  bool was_rebooting = false;
  std::int64_t reboot_started_ns = 0;
  std::int64_t reboot_wall_ticks = 0;

  kv::runtime::ZevaServerSettings applied;

  // The log panel's view: a substring filter, one switch per level (trace .. critical), and
  // whether it follows new lines; the total-pushed count seen last frame tells new lines.
  std::array<char, 128> log_filter{};
  bool log_auto_scroll = true;
  std::array<bool, 6> log_show_level{true, true, true, true, true, true};
  std::uint64_t log_last_total = 0;

  // The edit fields as settings, with `applied`'s port fallback. Code 1 "port must be 0 to
  // 65535" or "max frame bytes must not be negative" for values the settings cannot hold.
  kv::core::Result<kv::runtime::ZevaServerSettings> edited_settings() const;
  // Takes the settings into the edit fields and `applied`, and clears `error_text`.
  void reset_edits(const kv::runtime::ZevaServerSettings& settings);
  // Once per frame: times reboots and, while `follow_external`, follows outside changes.
  void tick(std::int64_t now_ns);

  // The panel's Apply: refused while the server reboots or the edits are invalid (the reason
  // in `error_text`); true when the service took the settings.
  bool apply();
  // The panel's Revert.
  void revert() { reset_edits(service_.settings()); }

  IServerService& service() const { return service_; }

 private:
  IServerService& service_;
  WallClock wall_clock_;
};

}  // namespace kv::editor
