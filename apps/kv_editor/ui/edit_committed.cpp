/*
 * Reads ImGui's last-item state, so call it before submitting another item.
 */
#include "ui/edit_committed.h"

#include <imgui.h>

namespace kv::editor::ui {

bool edit_committed(bool changed) {
  return ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
}

}  // namespace kv::editor::ui
