#include "services/about_update_view.h"

#include <type_traits>
#include <variant>

namespace kv::editor {

void to_about_update_view(const kv::update::UpdateStatus& status, AboutDialogState& state) {
  namespace up = kv::update;
  state.version_text.clear();
  state.update_detail.clear();
  state.release_notes_url.clear();
  std::visit(
      [&state](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, up::StatusDisabled>) {
          state.update_kind = 0;
        } else if constexpr (std::is_same_v<T, up::StatusNotChecked>) {
          state.update_kind = 1;
        } else if constexpr (std::is_same_v<T, up::StatusUpToDate>) {
          state.update_kind = 2;
        } else if constexpr (std::is_same_v<T, up::StatusAvailable>) {
          state.update_kind = 3;
          state.version_text = up::to_string(s.version);
          state.update_detail = s.release_notes_summary;
          state.release_notes_url = s.release_notes_url;
        } else if constexpr (std::is_same_v<T, up::StatusFailed>) {
          state.update_kind = 4;
        } else {
          state.update_kind = 3;
          state.version_text = up::to_string(s.version);
          state.release_notes_url = s.release_notes_url;
        }
      },
      status);
}

}  // namespace kv::editor
