#include "panels/committed_input_int.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ui/field_layout.h"

namespace kv::editor::ui {

namespace {

int stored(ImGuiStorage& storage, ImGuiID key, int fallback) {
  return storage.GetInt(key, fallback);
}
float stored(ImGuiStorage& storage, ImGuiID key, float fallback) {
  return storage.GetFloat(key, fallback);
}
void store(ImGuiStorage& storage, ImGuiID key, int value) { storage.SetInt(key, value); }
void store(ImGuiStorage& storage, ImGuiID key, float value) { storage.SetFloat(key, value); }

// What `field` (drawing the text box labelled `label`, returning whether it edited its value)
// shows: the typed value while its text box is active, else `current`. The typed value on the
// frame it is committed.
template <class T, class Field>
std::optional<T> typed_then_committed(const char* label, T current, Field&& field) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The text box inside the field has the field's own ID. Asking for it must not keep it
  // alive, or the field's group would no longer see its text box become active.
  const ImGuiID box = ImGui::GetCurrentWindow()->GetIDNoKeepAlive(label);
  const ImGuiID pending_flag = ImHashStr("##typed", 0, box);
  const ImGuiID pending_value = ImHashStr("##typed_value", 0, box);
  const bool had_pending = storage->GetBool(pending_flag, false);
  T shown = had_pending ? stored(*storage, pending_value, current) : current;

  const bool edited = field(shown);
  if (ImGui::GetActiveID() == box) {
    if (edited) {
      store(*storage, pending_value, shown);
      storage->SetBool(pending_flag, true);
    }
    return std::nullopt;
  }
  if (!edited && !had_pending) return std::nullopt;
  storage->SetBool(pending_flag, false);
  // A step button (an edit while the text box is not active) applies at once; leaving the
  // box or Enter commits what was typed; Escape drops it.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return std::nullopt;
  return shown;
}

// The committed value, clamped, on the frame it is committed.
std::optional<std::int32_t> committed_value(const char* label, std::int32_t current, int step,
                                            int fast_step, std::int32_t minimum,
                                            std::int32_t maximum) {
  const std::string field = fit_field_label(label, min_int_input_width(minimum, maximum));
  const auto typed = typed_then_committed<int>(field.c_str(), current, [&](int& shown) {
    return ImGui::InputInt(field.c_str(), &shown, step, fast_step);
  });
  if (!typed) return std::nullopt;
  return std::clamp<std::int32_t>(*typed, minimum, maximum);
}

}  // namespace

std::optional<std::int32_t> input_int_commit(const char* label, std::int32_t value, int step,
                                             int fast_step, std::int32_t minimum,
                                             std::int32_t maximum) {
  return committed_value(label, value, step, fast_step, minimum, maximum);
}

bool input_int_on_commit(const char* label, std::int32_t& value, int step, int fast_step,
                         std::int32_t minimum, std::int32_t maximum) {
  const auto committed = committed_value(label, value, step, fast_step, minimum, maximum);
  if (!committed || *committed == value) return false;
  value = *committed;
  return true;
}

bool input_int_on_commit(const char* label, std::uint32_t& value, int step, int fast_step,
                         std::int32_t minimum, std::int32_t maximum) {
  constexpr auto kLargest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  const auto shown = static_cast<std::int32_t>(std::min(value, kLargest));
  const auto committed = committed_value(label, shown, step, fast_step, minimum, maximum);
  if (!committed || static_cast<std::uint32_t>(*committed) == value) return false;
  value = static_cast<std::uint32_t>(*committed);
  return true;
}

std::optional<float> input_float_commit(const char* label, float value, const char* format) {
  const std::string field = fit_field_label(label, ImGui::CalcTextSize("000000000").x);
  const auto typed = typed_then_committed<float>(field.c_str(), value, [&](float& shown) {
    return ImGui::InputFloat(field.c_str(), &shown, 0.0F, 0.0F, format);
  });
  if (!typed || !std::isfinite(*typed)) return std::nullopt;
  return typed;
}

}  // namespace kv::editor::ui
