/*
 * Lays out the shared read-out rows directly with ImGui. Both label and value functions pack their
 * arguments into a va_list and meet in value_row, which formats the text first because its width
 * decides where it is placed.
 */
#include "panels/panel_readouts.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "ui/utf8_cut.h"
#include "widgets/editor_widgets.h"

namespace kv::editor::ui {

namespace {

void value_row(const ImVec4* value_color, const char* label, const char* format, va_list args) {
  const std::string value = format_readout_value(format, args);
  text_fitted_disabled(label);
  ImGui::SameLine();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = ImGui::CalcTextSize(value.c_str()).x;
  if (width + 4.0F <= avail) {
    // This second SameLine replaces the first one's gap. With 200 px left and a value 50 px wide
    // the gap is 146 px; a value that barely fits still gets 4.
    ImGui::SameLine(0.0F, std::max(avail - width - 4.0F, 4.0F));
  } else {
    // Too long for the rest of the label's line: right-aligned on a line of its own, shortened
    // there (whole in its tooltip) only when even that line is too narrow.
    ImGui::NewLine();
    const float line = ImGui::GetContentRegionAvail().x;
    if (width + 4.0F <= line) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + line - width - 4.0F);
  }
  if (value_color != nullptr) {
    text_fitted_colored(*value_color, value.c_str());
  } else {
    text_fitted(value.c_str());
  }
}

}  // namespace

std::string format_readout_value(const char* format, va_list args) {
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring pass runs on a copy and `args` stays
  // fresh for the real one.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative length reports a formatting error; cast to size_t it would ask for a huge string.
  if (length < 0) return {};
  // Formatted whole, then cut: a byte cut could end in half a character of outside text.
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(value.data(), value.size(), format, args);
  // Drops the terminating zero that vsnprintf wrote into the extra byte.
  value.resize(static_cast<std::size_t>(length));
  return utf8_cut(value, kReadoutValueLimit);
}

void label_value_row(const char* label, const char* format, ...) {
  va_list args;
  va_start(args, format);
  value_row(nullptr, label, format, args);
  va_end(args);
}

void label_value_row_colored(const ImVec4& value_color, const char* label, const char* format,
                             ...) {
  va_list args;
  va_start(args, format);
  value_row(&value_color, label, format, args);
  va_end(args);
}

void state_label(const ImVec4& color, const char* label) {
  const float font_size = ImGui::GetFontSize();
  const float radius = 0.45F * font_size;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImVec4 faded = color;
  // Colours given straight to the draw list skip the style's alpha, so a faded or disabled row
  // needs it applied here.
  faded.w *= ImGui::GetStyle().Alpha;
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(cursor.x + radius, cursor.y + font_size * 0.5F), radius,
      ImGui::ColorConvertFloat4ToU32(faded), 20);
  // Drawing on the list reserves no space. The Dummy does, which keeps the label clear of the dot.
  ImGui::Dummy(ImVec2(2.0F * radius + 6.0F, font_size));
  ImGui::SameLine();
  text_fitted(label);
}

void titled_separator(const char* text) {
  ImGui::TextUnformatted(text);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // The content region is relative to the window while the draw list uses screen coordinates, so
  // the window position is added.
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
  const float left = max.x + ImGui::GetStyle().ItemSpacing.x;
  // A title that reaches the right edge leaves no room, and no line is drawn.
  if (right > left) {
    const float y = IM_FLOOR((min.y + max.y) * 0.5F);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y), ImVec2(right, y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
  }
}

}  // namespace kv::editor::ui
