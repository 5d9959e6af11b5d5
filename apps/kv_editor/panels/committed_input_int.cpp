#include "panels/committed_input_int.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace kv::editor::ui {

namespace {

// The committed value, clamped, on the frame it is committed.
std::optional<std::int32_t> committed_value(const char* label, std::int32_t current, int step,
                                            int fast_step, std::int32_t minimum,
                                            std::int32_t maximum) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The text box inside the field has the field's own ID. Asking for it must not keep it
  // alive, or the field's group would no longer see its text box become active.
  const ImGuiID field = ImGui::GetCurrentWindow()->GetIDNoKeepAlive(label);
  const ImGuiID pending_flag = ImHashStr("##typed", 0, field);
  const ImGuiID pending_value = ImHashStr("##typed_value", 0, field);
  const bool had_pending = storage->GetBool(pending_flag, false);
  int shown = had_pending ? storage->GetInt(pending_value, current) : current;

  const bool edited = ImGui::InputInt(label, &shown, step, fast_step);
  if (ImGui::GetActiveID() == field) {
    if (edited) {
      storage->SetInt(pending_value, shown);
      storage->SetBool(pending_flag, true);
    }
    return std::nullopt;
  }
  if (!edited && !had_pending) return std::nullopt;
  storage->SetBool(pending_flag, false);
  // A step button (an edit while the text box is not active) applies at once; leaving the
  // box or Enter commits what was typed; Escape drops it.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return std::nullopt;
  return std::clamp<std::int32_t>(shown, minimum, maximum);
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

}  // namespace kv::editor::ui
