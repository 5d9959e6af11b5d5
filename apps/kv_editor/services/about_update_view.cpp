/*
 * Turns an update status into the plain fields the About dialog shows, by visiting whichever
 * alternative the status holds. Each branch sets the kind and only those texts its alternative
 * supplies.
 */
#include "services/about_update_view.h"

#include <type_traits>
#include <variant>

namespace kv::editor {

void to_about_update_view(const kv::update::UpdateStatus& status, AboutDialogState& state) {
  namespace up = kv::update;
  // Texts left from an earlier status would otherwise stand beside a later failure. The callbacks
  // and open_request are left alone.
  state.latest_version.clear();
  state.release_notes_summary.clear();
  state.release_notes_url.clear();
  std::visit(
      [&state](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, up::StatusDisabled>) {
          state.kind = AboutUpdateKind::disabled;
        } else if constexpr (std::is_same_v<T, up::StatusNotChecked>) {
          state.kind = AboutUpdateKind::checking;
        } else if constexpr (std::is_same_v<T, up::StatusUpToDate>) {
          state.kind = AboutUpdateKind::up_to_date;
        } else if constexpr (std::is_same_v<T, up::StatusAvailable>) {
          state.kind = AboutUpdateKind::available;
          state.latest_version = up::to_string(s.version);
          state.release_notes_summary = s.release_notes_summary;
          state.release_notes_url = s.release_notes_url;
        } else if constexpr (std::is_same_v<T, up::StatusFailed>) {
          state.kind = AboutUpdateKind::failed;
        } else {
          // Any other alternative must have a version and a release notes address, or this does
          // not compile. The summary stays empty here.
          state.kind = AboutUpdateKind::available;
          state.latest_version = up::to_string(s.version);
          state.release_notes_url = s.release_notes_url;
        }
      },
      status);
}

}  // namespace kv::editor
