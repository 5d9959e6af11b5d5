#pragma once
// The widths of a fixed set of texts in the font in use, measured again only when the font or
// its size changes. Its owner keeps it between frames. UI thread only.

#include <imgui.h>

#include <array>
#include <cstddef>

namespace kv::editor::ui {

template <std::size_t N>
struct MeasuredWidths {
  const ImFont* font = nullptr;
  float size = 0.0F;
  std::array<float, N> widths{};

  // The widths of `texts` (always the same texts for one object) in the current font.
  const std::array<float, N>& of(const std::array<const char*, N>& texts) {
    const ImFont* current = ImGui::GetFont();
    const float current_size = ImGui::GetFontSize();
    if (current != font || current_size != size) {
      for (std::size_t i = 0; i < N; ++i) widths[i] = ImGui::CalcTextSize(texts[i]).x;
      font = current;
      size = current_size;
    }
    return widths;
  }
};

}  // namespace kv::editor::ui
