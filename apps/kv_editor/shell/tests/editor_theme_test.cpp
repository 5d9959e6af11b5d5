// The editor's first theme listener: the GUI style and the canvas palette follow every switch.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "canvas/canvas_palette.h"
#include "platform/system_settings_source.h"
#include "shell/editor_graphics.h"
#include "ui/tests/headless_gui.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

// Puts the palette pointer and the canvas palette back so tests do not see each other's theme.
class ThemeScope {
 public:
  ThemeScope() : palette_(ui::active_palette), canvas_(canvas_palette()) {}
  ~ThemeScope() {
    ui::active_palette = palette_;
    canvas_palette() = canvas_;
  }
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;

 private:
  const ui::ThemePalette* palette_;
  CanvasPalette canvas_;
};

// A GUI context with the library's dark defaults, as the GUI set-up leaves it.
struct DarkDefaultsGui {
  DarkDefaultsGui() { ImGui::StyleColorsDark(); }
  testing::HeadlessGui gui;
};

// The canvas palette is the one made from the palette in force.
bool canvas_follows_the_palette() {
  const CanvasPalette expected = make_canvas_palette(*ui::active_palette);
  const CanvasPalette& actual = canvas_palette();
  return actual.ruler_background == expected.ruler_background &&
         actual.foreground == expected.foreground &&
         actual.label_background == expected.label_background &&
         actual.label_text == expected.label_text;
}

TEST(EditorTheme, RebuildsTheCanvasPaletteFromTheNewPalette) {
  ThemeScope scope;
  DarkDefaultsGui gui;
  std::vector<std::uint32_t> seen_backgrounds;
  ui::Theme theme;
  theme.add_listener(apply_editor_theme);
  theme.add_listener([&] {
    if (canvas_follows_the_palette()) seen_backgrounds.push_back(ui::active_palette->background);
  });
  theme.choice = ui::ThemeChoice::light;
  theme.apply();
  theme.set_choice(ui::ThemeChoice::dark);
  EXPECT_EQ(seen_backgrounds, (std::vector<std::uint32_t>{0xF6F8FB, 0x0D1117}));
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0x11 / 255.0F);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].y, 0x18 / 255.0F);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].z, 0x20 / 255.0F);

  // A settings snapshot reporting high contrast reaches the style through the same listener.
  shell::SystemSettingsSnapshot snapshot;
  snapshot.high_contrast = true;
  theme.on_system_settings(snapshot);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_CheckMark].y, 0xEB / 255.0F);
  EXPECT_EQ(seen_backgrounds.size(), 3u);
}

TEST(EditorTheme, WithoutAGuiContextOnlyTheCanvasPaletteFollows) {
  ThemeScope scope;
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  ui::active_palette = &ui::dark_palette();
  apply_editor_theme();
  EXPECT_TRUE(canvas_follows_the_palette());
}

}  // namespace
}  // namespace kv::editor
