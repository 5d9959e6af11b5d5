#pragma once
// State that belongs to one GUI context rather than to the process: a record kept in one of the
// context's own hooks, made on first use and freed by the context's shutdown, so that what one
// context stored (fonts of its atlas, its GUI time) never reaches another, nor a later context
// that happens to get the same address. UI thread only.

#include <imgui_internal.h>

namespace kv::editor::ui {

// The record of type T that `owner` (a tag unique to the record's kind) keeps in `context`;
// null when none was made yet.
template <class T>
T* find_gui_context_record(ImGuiContext& context, ImGuiID owner) {
  for (ImGuiContextHook& hook : context.Hooks) {
    if (hook.Owner == owner && hook.Type == ImGuiContextHookType_Shutdown &&
        hook.UserData != nullptr) {
      return static_cast<T*>(hook.UserData);
    }
  }
  return nullptr;
}

// The record, made (value-initialised) on the first call for this context.
template <class T>
T& gui_context_record(ImGuiContext& context, ImGuiID owner) {
  if (T* record = find_gui_context_record<T>(context, owner)) return *record;
  auto* record = new T{};
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Owner = owner;
  hook.Callback = [](ImGuiContext* /*context*/, ImGuiContextHook* self) {
    delete static_cast<T*>(self->UserData);
    self->UserData = nullptr;
  };
  hook.UserData = record;
  ImGui::AddContextHook(&context, &hook);
  return *record;
}

}  // namespace kv::editor::ui
