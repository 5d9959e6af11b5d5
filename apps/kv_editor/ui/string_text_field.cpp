/*
 * Lets ImGui edit a std::string's own storage; when the text needs more room, a resize callback
 * lengthens the string and hands back its buffer.
 */
#include "ui/string_text_field.h"

namespace kv::editor::ui {
namespace {

int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    // The resize may have moved the storage, so ImGui must get the new address.
    data->Buf = text->data();
  }
  return 0;
}

}  // namespace

bool string_text_field(const char* label, std::string& text, ImGuiInputTextFlags flags) {
  // capacity() leaves out the terminating zero, hence the added one: capacity 15 offers ImGui 16
  // bytes.
  return ImGui::InputText(label, text.data(), text.capacity() + 1,
                          flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

bool string_text_area(const char* label, std::string& text, ImVec2 size,
                      ImGuiInputTextFlags flags) {
  return ImGui::InputTextMultiline(label, text.data(), text.capacity() + 1, size,
                                   flags | ImGuiInputTextFlags_CallbackResize, grow_string, &text);
}

}  // namespace kv::editor::ui
