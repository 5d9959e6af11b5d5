/*
 * Decides which palette is in force and turns it into ImGui colours. The setters change one input
 * of Theme and call apply(), which picks the palette, stores it in the shared active_palette and
 * then runs the listeners. apply_imgui_theme() reads active_palette, converts its packed colours
 * to floats and writes them with fixed metrics into the current style. Because it takes no palette
 * argument, it must run after apply() has chosen one, for example from a listener.
 */
#include "ui/theme.h"

#include <utility>

namespace kv::editor::ui {

// The listener is not called on registration; it first runs with the next apply(). Do not register
// from inside a listener: apply() is then looping over this vector, and growing it can invalidate
// the loop.
void Theme::add_listener(std::function<void()> listener) {
  listeners_.push_back(std::move(listener));
}

// Ignores high_contrast, which apply() handles first. An empty system_theme is tested before the
// call, since calling an empty std::function throws.
bool Theme::resolve_dark() const {
  switch (choice) {
    case ThemeChoice::light:
      return false;
    case ThemeChoice::dark:
      return true;
    default:
      // Only an explicit light answer gives light: an unknown system theme counts as dark.
      return !system_theme || system_theme() != SystemTheme::light;
  }
}

void Theme::apply() {
  // Rewritten on every apply so it always follows the dark palette it derives from.
  static ThemePalette high_contrast_palette = make_high_contrast_palette();
  if (high_contrast) {
    // choice is left untouched, so switching high contrast off returns to the user's own setting.
    dark = true;
    high_contrast_palette = make_high_contrast_palette();
    // The palette is static because active_palette keeps its address after this call. The address
    // is the same each time, so a changed pointer is no sign of a new apply.
    active_palette = &high_contrast_palette;
  } else {
    dark = resolve_dark();
    active_palette = dark ? &dark_palette() : &light_palette();
  }
  // Listeners run last so that they see the new dark flag and active_palette.
  for (const auto& listener : listeners_) {
    if (listener) listener();
  }
}

void Theme::set_choice(ThemeChoice new_choice) {
  if (new_choice == choice) return;
  // Stored before apply(), which reads it. With high contrast on, the palette stays the same but
  // the listeners still run.
  choice = new_choice;
  apply();
}

void Theme::set_system_high_contrast(bool on) {
  if (on != high_contrast) {
    high_contrast = on;
    apply();
  }
  // Runs even when the flag is unchanged, since the light or dark setting may have moved alone.
  // With the flag off, choice system and dark true, a system now light gives false from
  // resolve_dark() and leads to an apply.
  on_system_theme_changed();
}

void Theme::on_system_theme_changed() {
  // High contrast forces dark to true while resolve_dark() ignores it, so on a light system the
  // comparison below would differ on each call and rerun the listeners for nothing.
  if (choice != ThemeChoice::system || high_contrast) return;
  // dark starts out false, so on a light system this does not replace a first call of apply().
  if (resolve_dark() != dark) apply();
}

// For example 0x336699 gives 51, 102 and 153, which are 0.2, 0.4 and 0.6. The masks drop the top
// byte, so alpha comes from the argument alone.
ImVec4 palette_color_to_float(std::uint32_t rgb, float alpha) {
  return ImVec4(static_cast<float>((rgb >> 16) & 0xFFu) / 255.0f,
                static_cast<float>((rgb >> 8) & 0xFFu) / 255.0f,
                static_cast<float>(rgb & 0xFFu) / 255.0f, alpha);
}

// A field added to PaletteStyleColors must be filled here too, or it stays at ImVec4's zeros and
// draws as fully transparent.
PaletteStyleColors palette_style_colors(const ThemePalette& p) {
  PaletteStyleColors c;
  c.text = palette_color_to_float(p.text);
  c.text_secondary = palette_color_to_float(p.text_secondary);
  c.text_muted = palette_color_to_float(p.text_muted);
  c.surface = palette_color_to_float(p.surface);
  c.surface_raised = palette_color_to_float(p.surface_raised);
  c.surface_hover = palette_color_to_float(p.surface_hover);
  c.surface_active = palette_color_to_float(p.surface_active);
  c.border_subtle = palette_color_to_float(p.border_subtle);
  c.border = palette_color_to_float(p.border);
  c.accent = palette_color_to_float(p.accent);
  c.accent_hover = palette_color_to_float(p.accent_hover);
  c.accent_soft = palette_color_to_float(p.accent_soft);
  return c;
}

void apply_imgui_style(ImGuiStyle& style, const PaletteStyleColors& c) {
  // The metrics are assigned, not multiplied, so repeated theme switches do not add up. Any
  // scaling done to these fields beforehand is overwritten.
  style.WindowPadding = ImVec2(8.0f, 8.0f);
  style.WindowRounding = 4.0f;
  style.WindowBorderSize = 0.0f;
  style.ChildRounding = 4.0f;
  style.ChildBorderSize = 0.0f;
  style.PopupRounding = 4.0f;
  style.PopupBorderSize = 1.0f;
  style.FramePadding = ImVec2(6.0f, 4.0f);
  style.FrameRounding = 4.0f;
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = ImVec2(8.0f, 7.0f);
  style.ScrollbarSize = 12.0f;
  style.ScrollbarRounding = 4.0f;
  style.GrabRounding = 4.0f;
  style.TabRounding = 4.0f;
  style.TabBorderSize = 0.0f;

  const auto with_alpha = [](ImVec4 colour, float alpha) {
    colour.w = alpha;
    return colour;
  };
  const ImVec4 transparent(0.0f, 0.0f, 0.0f, 0.0f);
  ImVec4* col = style.Colors;
  col[ImGuiCol_Text] = c.text;
  col[ImGuiCol_TextDisabled] = c.text_muted;
  col[ImGuiCol_WindowBg] = col[ImGuiCol_ChildBg] = col[ImGuiCol_PopupBg] = c.surface;
  col[ImGuiCol_Border] = c.border;
  col[ImGuiCol_BorderShadow] = transparent;
  col[ImGuiCol_FrameBg] = c.surface_raised;
  col[ImGuiCol_FrameBgHovered] = c.surface_hover;
  col[ImGuiCol_FrameBgActive] = c.surface_active;
  col[ImGuiCol_TitleBg] = col[ImGuiCol_TitleBgActive] = col[ImGuiCol_TitleBgCollapsed] = c.surface;
  col[ImGuiCol_MenuBarBg] = col[ImGuiCol_ScrollbarBg] = c.surface;
  col[ImGuiCol_ScrollbarGrab] = c.border;
  col[ImGuiCol_ScrollbarGrabHovered] = c.text_secondary;
  col[ImGuiCol_ScrollbarGrabActive] = c.text;
  col[ImGuiCol_CheckMark] = col[ImGuiCol_SliderGrab] = c.accent;
  col[ImGuiCol_SliderGrabActive] = c.accent_hover;
  col[ImGuiCol_Button] = c.surface_raised;
  col[ImGuiCol_ButtonHovered] = c.surface_hover;
  col[ImGuiCol_ButtonActive] = c.surface_active;
  col[ImGuiCol_Header] = col[ImGuiCol_HeaderHovered] = c.surface_hover;
  col[ImGuiCol_HeaderActive] = c.surface_active;
  col[ImGuiCol_Separator] = c.border_subtle;
  col[ImGuiCol_SeparatorHovered] = c.border;
  col[ImGuiCol_SeparatorActive] = c.accent;
  col[ImGuiCol_ResizeGrip] = c.border;
  col[ImGuiCol_ResizeGripHovered] = c.accent_hover;
  col[ImGuiCol_ResizeGripActive] = c.accent;
  col[ImGuiCol_TabHovered] = c.surface_hover;
  col[ImGuiCol_Tab] = c.surface;
  // This GUI library names the selected tab "active" and the tabs of an unfocused window
  // "unfocused"; it draws no overline on the selected tab.
  col[ImGuiCol_TabActive] = c.surface_active;
  col[ImGuiCol_TabUnfocused] = c.surface;
  col[ImGuiCol_TabUnfocusedActive] = c.surface_hover;
  col[ImGuiCol_TableHeaderBg] = c.surface_raised;
  col[ImGuiCol_TableBorderStrong] = c.border;
  col[ImGuiCol_TableBorderLight] = c.border_subtle;
  // Plain rows let the background behind them show through; alternate rows are tinted over it at
  // 65 percent.
  col[ImGuiCol_TableRowBg] = transparent;
  col[ImGuiCol_TableRowBgAlt] = with_alpha(c.surface_raised, 0.65f);
  col[ImGuiCol_TextSelectedBg] = with_alpha(c.accent_soft, 0.95f);
  col[ImGuiCol_DragDropTarget] = c.accent;
  col[ImGuiCol_NavHighlight] = c.accent;
  col[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.55f);
}

void apply_imgui_theme() {
  // ImGui::GetStyle() needs a current context, so a theme applied before the GUI exists skips the
  // style and must be applied again later.
  if (ImGui::GetCurrentContext() != nullptr) {
    apply_imgui_style(ImGui::GetStyle(), palette_style_colors(*active_palette));
  }
}

}  // namespace kv::editor::ui
