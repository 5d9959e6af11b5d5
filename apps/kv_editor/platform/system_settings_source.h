#pragma once
// The system's appearance settings and the source that tells listeners when they change.
// This desktop offers none of them through the window layer, so the snapshot read here is the
// fixed one a failed read gives: dark apps, the default accent, high contrast off, transparency
// on, animations on; and no settings message ever arrives. The change rule is kept and tested.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win_message_router.h"

namespace kv::editor::shell {

struct SystemSettingsSnapshot {
  bool apps_dark = true;
  std::uint32_t accent_rgb = 0x1F7BFF;  // 0x00RRGGBB
  bool high_contrast = false;
  bool transparency = true;
  bool reduce_motion = false;

  friend bool operator==(const SystemSettingsSnapshot&, const SystemSettingsSnapshot&) = default;
};

// The system's settings as far as this platform reports them (the fixed snapshot above).
SystemSettingsSnapshot read_system_settings();

class WinSystemSettingsSource {
 public:
  using Listener = std::function<void(const SystemSettingsSnapshot&)>;
  using Reader = std::function<SystemSettingsSnapshot()>;

  // Reads the first snapshot and listens for the three settings messages. `reader` replaces
  // read_system_settings (tests).
  explicit WinSystemSettingsSource(WinMessageRouter& router, Reader reader = {});
  ~WinSystemSettingsSource();
  WinSystemSettingsSource(const WinSystemSettingsSource&) = delete;
  WinSystemSettingsSource& operator=(const WinSystemSettingsSource&) = delete;

  // Appended in order; there is no removal.
  void add_listener(Listener listener);
  const SystemSettingsSnapshot& snapshot() const { return snapshot_; }

 private:
  void refresh_();

  WinMessageRouter& router_;
  Reader reader_;
  int handler_id_ = 0;
  SystemSettingsSnapshot snapshot_;
  std::vector<Listener> listeners_;
};

}  // namespace kv::editor::shell
