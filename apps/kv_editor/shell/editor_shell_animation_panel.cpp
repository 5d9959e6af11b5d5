/*
 * Keys the selected entities at the playhead frame, opens the panel and reports the result as a
 * toast; separately, tests whether a key event belongs to the dope sheet. A null view model ends
 * the keying silently, while an empty selection gives a warning toast.
 */
#include "shell/editor_shell_animation_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gui_keys.h"
#include "timeline/dope_sheet.h"

namespace kv::editor {

std::string keyframe_inserted_notice(float playhead, bool with_state) {
  const float rounded = std::round(playhead);
  long long frame = 0;
  // NaN and infinities stay at frame 0; the clamp keeps the cast within long long, whose maximum
  // is about 9.22e18. A playhead of 12.5 reads as frame 13.
  if (std::isfinite(rounded)) {
    constexpr float kLimit = 9.0e18F;
    frame = static_cast<long long>(std::clamp(rounded, -kLimit, kLimit));
  }
  return std::string(with_state ? "Keyframe + visibility @ frame " : "Keyframe @ frame ") +
         std::to_string(frame);
}

void insert_keyframe_for_selection(AnimationPanelViewModel* vm, const ISelectionService* selection,
                                   IToastBus* toasts, LayoutNode* layout, ecs::Registry& registry,
                                   bool with_state) {
  if (vm == nullptr) return;
  if (selection == nullptr || !selection->has_selection()) {
    if (toasts != nullptr) toasts->push("Keyframe: select an entity first", 1, 5000);
    return;
  }
  const float frame = vm->playhead().current_frame();
  const char* label = with_state ? "Insert keyframe + state" : "Insert keyframe";
  if (!vm->insert_keys_for_selection(label, registry, frame, with_state)) return;
  if (vm->collapsed) vm->set_collapsed(false);
  if (LayoutSplit* split = find_layout_split(layout, "##split_animation")) {
    // Checked after expanding, so it sees the size that left. With min_size 120, 130 becomes 0 but
    // 136 stays.
    if (split->size > 0.0F && split->size < split->min_size + 16.0F) split->size = 0.0F;
  }
  if (toasts != nullptr) toasts->push(keyframe_inserted_notice(frame, with_state), 0, 5000);
}

bool dope_sheet_keeps_event(const SDL_Event& event) {
  // Releases pass the same test as presses.
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  if (!dope_sheet_has_keyboard()) return false;
  const GuiKey key = imgui_key_from_sdl(event.key.keysym.sym);
  if (key == GuiKey::None) return false;
  const auto mod = event.key.keysym.mod;
  return dope_sheet_takes_key(static_cast<int>(key), (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0);
}

}  // namespace kv::editor
