#include "widgets/short_hover_delay.h"

#include <imgui_internal.h>

namespace kv::editor::ui {
namespace {

struct HoverRecord {
  ImGuiContext* context = nullptr;
  ImGuiID key = 0;
  int last_frame = -1;
  double since = 0.0;
};

HoverRecord g_hover;

}  // namespace

bool hovered_short_delay(ImGuiID key, bool hovered) {
  if (!hovered) return false;
  ImGuiContext* context = ImGui::GetCurrentContext();
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  const bool continues = g_hover.context == context && g_hover.key == key &&
                         (g_hover.last_frame == frame || g_hover.last_frame == frame - 1);
  if (!continues) {
    g_hover.context = context;
    g_hover.key = key;
    g_hover.since = now;
  }
  g_hover.last_frame = frame;
  return now - g_hover.since >= kShortHoverDelay - 1e-9;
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
