#include "widgets/short_hover_delay.h"

#include <imgui_internal.h>

namespace kv::editor::ui {
namespace {

// The hovered thing and since when, in GUI time and frames of the context that owns it.
struct HoverRecord {
  ImGuiID key = 0;
  int last_frame = -1;
  double since = 0.0;
};

// Tags the hook that holds a context's record among the context's other hooks.
constexpr ImGuiID kHoverRecordOwner = 0x6B764844U;

void free_hover_record(ImGuiContext* /*context*/, ImGuiContextHook* hook) {
  delete static_cast<HoverRecord*>(hook->UserData);
  hook->UserData = nullptr;
}

// The record lives with the GUI context it times: made on the context's first hover and freed
// by the context's shutdown hook, so GUI time and frame numbers of one context are never
// compared with another's (nor with those of a context that once had the same address).
HoverRecord& hover_record(ImGuiContext& context) {
  for (ImGuiContextHook& hook : context.Hooks) {
    if (hook.Owner == kHoverRecordOwner && hook.Type == ImGuiContextHookType_Shutdown &&
        hook.UserData != nullptr) {
      return *static_cast<HoverRecord*>(hook.UserData);
    }
  }
  auto* record = new HoverRecord;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Owner = kHoverRecordOwner;
  hook.Callback = free_hover_record;
  hook.UserData = record;
  ImGui::AddContextHook(&context, &hook);
  return *record;
}

}  // namespace

bool hovered_short_delay(ImGuiID key, bool hovered) {
  if (!hovered) return false;
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return false;
  HoverRecord& hover = hover_record(*context);
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  const bool continues =
      hover.key == key && (hover.last_frame == frame || hover.last_frame == frame - 1);
  if (!continues) {
    hover.key = key;
    hover.since = now;
  }
  hover.last_frame = frame;
  return now - hover.since >= kShortHoverDelay - 1e-9;
}

bool item_hovered_short_delay(ImGuiHoveredFlags flags) {
  const bool hovered = ImGui::IsItemHovered(flags);
  if (!hovered) return false;
  ImGuiID key = ImGui::GetItemID();
  if (key == 0) {
    // Items without an id (texts) are told apart by where they are.
    const ImVec2 min = ImGui::GetItemRectMin();
    const int pos[2] = {static_cast<int>(min.x), static_cast<int>(min.y)};
    key = ImHashData(pos, sizeof(pos), ImGui::GetID("##short_hover"));
  }
  return hovered_short_delay(key, true);
}

}  // namespace kv::editor::ui
