/*
 * Draws a modal question with a row of answer buttons and reports the pressed one by its index;
 * the confirmation dialog is built on it as a question with two answers.
 */
#include "panels/question_modal.h"

#include <imgui.h>

namespace kv::editor {

namespace {

// Wide enough for a question with a long file name on one or two lines.
constexpr float kWrapEms = 32.0F;

}  // namespace

std::optional<std::size_t> draw_question_modal(const char* popup_id, const std::string& question,
                                               std::initializer_list<const char*> answers) {
  if (!ImGui::IsPopupOpen(popup_id)) ImGui::OpenPopup(popup_id);
  // Centred each time it appears: the question's length changes with what it names.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                          ImVec2(0.5F, 0.5F));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings;
  // EndPopup may only follow a BeginPopupModal that returned true, so this exit skips it.
  if (!ImGui::BeginPopupModal(popup_id, nullptr, kFlags)) return std::nullopt;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * kWrapEms);
  ImGui::TextUnformatted(question.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  std::optional<std::size_t> answer;
  std::size_t index = 0;
  for (const char* label : answers) {
    if (index > 0) ImGui::SameLine();
    if (ImGui::Button(label)) answer = index;
    ++index;
  }
  // Closing works on the popup being drawn, so it must come before EndPopup.
  if (answer) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return answer;
}

void draw_confirm_dialog(ConfirmDialog& dialog) {
  if (!dialog.request) return;
  dialog.open = true;
  // The order of the labels fixes the meaning of the index: 0 confirms, 1 cancels.
  const auto answer = draw_question_modal(
      dialog.request->title.c_str(), dialog.request->message,
      {dialog.request->confirm_label.c_str(), dialog.request->cancel_label.c_str()});
  // Resolved last, when the request's strings are no longer in use here.
  if (answer) dialog.resolve(*answer == 0);
}

}  // namespace kv::editor
