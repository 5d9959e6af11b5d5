/*
 * Holds the last settings snapshot and tells listeners when a new reading differs from it. A
 * settings message makes the router's handler call refresh_, which reads, compares, stores and
 * then notifies.
 */
#include "platform/system_settings_source.h"

#include <utility>

namespace kv::editor::shell {

SystemSettingsSnapshot read_system_settings() { return SystemSettingsSnapshot{}; }

WinSystemSettingsSource::WinSystemSettingsSource(WinMessageRouter& router, Reader reader)
    : router_(router), reader_(reader ? std::move(reader) : Reader(read_system_settings)) {
  snapshot_ = reader_();
  handler_id_ =
      router_.add_handler({kWmSettingChange, kWmThemeChanged, kWmDwmColorizationColorChanged},
                          [this](unsigned, std::uint64_t, std::int64_t) {
                            refresh_();
                            // Passed on so that other handlers see the message too.
                            return WmHandlerResult::pass;
                          });
}

// The handler captured this, so it must go first, and the router must outlive this object.
WinSystemSettingsSource::~WinSystemSettingsSource() { router_.remove_handler(handler_id_); }

void WinSystemSettingsSource::add_listener(Listener listener) {
  listeners_.push_back(std::move(listener));
}

void WinSystemSettingsSource::refresh_() {
  const SystemSettingsSnapshot fresh = reader_();
  if (fresh == snapshot_) return;
  // Stored before the calls, so a listener that asks snapshot() gets the new values.
  snapshot_ = fresh;
  for (const auto& listener : listeners_) {
    if (listener) listener(snapshot_);
  }
}

}  // namespace kv::editor::shell
