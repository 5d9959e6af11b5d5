/*
 * Walks the layout tree from a node and its rectangle down to the leaves, drawing as it goes. A
 * split hands its rectangle to place_split, recurses into the children that received a part, and
 * then runs or paints the bar between them. Panel leaves become ImGui windows, custom leaves call
 * their own function, and the viewport slot just records its rectangle in the result shared by the
 * whole recursion.
 */
#include "panels/editor_frame_layout.h"

#include <imgui.h>

#include <algorithm>

namespace kv::editor {

bool layout_node_visible(const LayoutNode* node, const LayoutPanelLookup& panels) {
  if (node == nullptr) return true;
  const auto* leaf = std::get_if<PanelLeaf>(&node->value);
  if (leaf == nullptr) return true;
  // Calling an empty std::function throws, so a missing lookup is treated like an unknown panel.
  ui::IPanel* panel = panels ? panels(leaf->panel_id) : nullptr;
  return panel != nullptr && panel->is_visible();
}

void draw_default_panel_header(const char* icon, const char* title) {
  ImGui::AlignTextToFramePadding();
  if (icon != nullptr && icon[0] != '\0') {
    ImGui::TextUnformatted(icon);
    ImGui::SameLine(0.0F, 6.0F);
  }
  ImGui::TextUnformatted(title);
  ImGui::Spacing();
}

void draw_panel_body(ui::IPanel& panel, LayoutRect rect) {
  int flags = panel.window_flags() | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse;
  // A panel wider than its slot scrolls sideways instead of being squeezed.
  if (panel.min_width() > rect.width) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height), ImGuiCond_Always);
  if (ImGui::Begin(panel.window_label().c_str(), nullptr, flags)) {
    panel.draw_header();
    // Pushed after the header, which keeps the normal padding, and before BeginChild, because a
    // window takes its padding when it begins.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(0.0F, ImGui::GetStyle().WindowPadding.y));
    if (ImGui::BeginChild("##panel_body", ImVec2(0.0F, 0.0F), false, panel.body_flags())) {
      panel.draw_body();
    }
    // ImGui requires EndChild and End whatever their Begin calls returned, so both stand outside
    // the ifs.
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::End();
}

void draw_layout_splitter_bar(ImDrawList& list, SplitterAxis axis, LayoutRect bar) {
  const ImVec2 min(bar.x, bar.y);
  const ImVec2 max(bar.x + bar.width, bar.y + bar.height);
  list.AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_WindowBg));
  const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
  // A horizontal axis puts the children side by side, so the line runs vertically: a bar at x 100
  // with width 8 gets it at 104.
  if (axis == SplitterAxis::horizontal) {
    const float cx = bar.x + bar.width * 0.5F;
    list.AddLine(ImVec2(cx, min.y), ImVec2(cx, max.y), line, 1.0F);
  } else {
    const float cy = bar.y + bar.height * 0.5F;
    list.AddLine(ImVec2(min.x, cy), ImVec2(max.x, cy), line, 1.0F);
  }
}

void draw_layout_node(LayoutNode& node, const LayoutPanelLookup& panels, LayoutRect rect,
                      LayoutPassResult& result, const LayoutSplitterRun& splitter) {
  if (auto* leaf = std::get_if<PanelLeaf>(&node.value)) {
    ui::IPanel* panel = panels ? panels(leaf->panel_id) : nullptr;
    if (panel != nullptr && panel->is_visible()) draw_panel_body(*panel, rect);
    return;
  }
  if (std::holds_alternative<ViewportSlot>(node.value)) {
    result.viewport_rect = rect;
    result.has_viewport = true;
    return;
  }
  if (auto* custom = std::get_if<CustomLeaf>(&node.value)) {
    if (custom->draw) custom->draw(rect.x, rect.y, rect.width, rect.height);
    return;
  }
  auto& split = std::get<LayoutSplit>(node.value);
  // Gives place_split the same visibility test that the panel leaf above uses to decide whether to
  // draw.
  const PanelVisibility visible = [&panels](std::string_view id) {
    ui::IPanel* panel = panels ? panels(id) : nullptr;
    return panel != nullptr && panel->is_visible();
  };
  const SplitPlacement place = place_split(split, rect, visible);
  if (place.first) draw_layout_node(*split.first, panels, *place.first, result, splitter);
  if (place.second) draw_layout_node(*split.second, panels, *place.second, result, splitter);
  if (!place.splitter) return;
  const float extent = split.axis == SplitterAxis::horizontal ? rect.width : rect.height;
  const float wanted = extent * split.default_ratio;
  // The default share is held between the minimum and the upper limit. With an extent of 1000, a
  // minimum of 200 and an upper limit of 250, a ratio of 0.3 gives 250 and a ratio of 0.1 gives
  // 200.
  const float reset = wanted > place.upper ? place.upper : std::max(wanted, split.min_size);
  if (splitter) {
    // The flag is set but never cleared here, so one committed size anywhere in the tree survives
    // the rest of the pass.
    if (splitter(split, *place.splitter, place.upper, reset)) result.changed = true;
  } else if (ImGui::GetCurrentContext() != nullptr) {
    draw_layout_splitter_bar(*ImGui::GetBackgroundDrawList(), split.axis, *place.splitter);
  }
}

}  // namespace kv::editor
