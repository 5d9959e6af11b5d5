#include "panels/unsafe_scripts_dialog.h"

#include <imgui.h>

namespace kv::editor {

bool draw_unsafe_scripts_dialog(UnsafeScriptsViewModel& model) {
  if (model.names().empty()) return false;
  ImGui::OpenPopup(kUnsafeScriptsPopup);
  if (ImGui::BeginPopupModal(kUnsafeScriptsPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    for (const auto& name : model.names()) ImGui::Text("%s", name.c_str());
    if (ImGui::Button("Disable all")) {
      model.disable_all();
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // The warning's answer is the opt-in: the stages get the unsafe library.
    if (ImGui::Button("Dismiss")) {
      model.dismiss();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  return true;
}

}  // namespace kv::editor
