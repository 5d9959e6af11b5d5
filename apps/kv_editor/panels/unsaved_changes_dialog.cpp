#include "panels/unsaved_changes_dialog.h"

#include <imgui.h>

#include <string>

namespace kv::editor {

namespace {

enum class Answer { none, save, discard, cancel };

// Wide enough for the question with a long file name on one or two lines.
constexpr float kWrapEms = 32.0F;

}  // namespace

void draw_unsaved_changes_dialog(UnsavedChangesGuard& guard) {
  if (!guard.asking()) return;
  if (!ImGui::IsPopupOpen(kUnsavedChangesPopup)) ImGui::OpenPopup(kUnsavedChangesPopup);
  // Centred each time it appears: the question's length changes with the file's name.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                          ImVec2(0.5F, 0.5F));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal(kUnsavedChangesPopup, nullptr, kFlags)) return;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * kWrapEms);
  ImGui::TextUnformatted(guard.question().c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  Answer answer = Answer::none;
  if (ImGui::Button("Save")) answer = Answer::save;
  ImGui::SameLine();
  if (ImGui::Button("Don't Save")) answer = Answer::discard;
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) answer = Answer::cancel;
  if (answer != Answer::none) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  // Outside the popup: the answer may replace the document or start a file dialog.
  switch (answer) {
    case Answer::save:
      guard.save();
      break;
    case Answer::discard:
      guard.discard();
      break;
    case Answer::cancel:
      guard.cancel();
      break;
    case Answer::none:
      break;
  }
}

}  // namespace kv::editor
