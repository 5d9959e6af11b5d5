#pragma once
// Small drawing helpers of the right pane's scan views (I/O status, canvas controls, scan data
// table, step statistics). UI thread only.

#include <imgui.h>

#include <cstdint>

namespace kv::editor::scan_views {

// Where a labelled row's control starts, from the row's start.
inline constexpr float kRowLabelWidth = 78.0F;

// Shows the text as the last item's tooltip once the pointer has rested on it for the delay.
void hover_tooltip(const char* text, ImGuiHoveredFlags flags = 0);
// A row's label as disabled text; the control that follows starts at the label width and
// fills the row.
void row_label(const char* label);
// The upper-cased title of a group of rows over a thin rule.
void sub_title(const char* text);
// A thin vertical rule between texts on one line, `width` px wide in all.
void vertical_rule(float width = 6.0F);
// A theme colour (0xRRGGBB) with an alpha.
ImVec4 theme_color(std::uint32_t rgb, float alpha = 1.0F);
// A centred icon, title and hint where a view has nothing to show.
void empty_note(const char* icon, const char* title, const char* hint);
// The selectable's colours of the step rows: accent at 0.22, wash at 0.9 hovered, accent at
// 0.3 active. Pops with ImGui::PopStyleColor(3).
void push_row_select_colors();

}  // namespace kv::editor::scan_views
