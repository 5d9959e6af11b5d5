#pragma once
// Two drawing helpers the panels share: the themed collapsing section header and packed
// colours as the GUI's float colours.

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::editor::ui {

// The header's label: icon, two blanks, title, ASCII upper-cased, at most 127 bytes and never
// cut inside a UTF-8 sequence.
std::string section_header_label(std::string_view icon, std::string_view title);

// A collapsing header over the full width with an outline and an accent bar that are stronger
// while it is open; true when open.
// ImGui::CollapsingHeader, except that a label too long for the line is shortened with "…"
// (whole in a tooltip); its ID and open state stay those of the whole label.
bool collapsing_header_fitted(const char* label, int flags = 0);

bool section_header(const char* icon, const char* title, bool default_open);

// 0xRRGGBB and an alpha as (r, g, b, a), each channel byte divided by 255.
ImVec4 color_from_rgb(std::uint32_t rgb, float alpha);

}  // namespace kv::editor::ui
