/*
 * Checks how a theme turns a stored choice, the system's theme and the high-contrast flag into one
 * active palette, and how that palette reaches the ImGui style. Theme::apply sets `dark` and the
 * global `active_palette`, then runs the listeners; apply_imgui_theme takes its colours from the
 * same pointer and writes them to the current context's style. The tests share that pointer, so
 * those that change it hold an ActivePaletteScope, declared first so that it is destroyed last.
 * The style tests also need a live GuiContext before they touch the style.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::editor::ui {
namespace {

// A GUI context with the library's dark defaults, as the GUI set-up leaves it.
class GuiContext {
 public:
  // CreateContext makes the new context current only when there is none yet, and StyleColorsDark
  // writes to the current one, so no other context may be current at this point.
  GuiContext() : context_(ImGui::CreateContext()) { ImGui::StyleColorsDark(); }
  ~GuiContext() { ImGui::DestroyContext(context_); }
  // A copy would destroy the same context twice.
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;

 private:
  ImGuiContext* context_;
};

// Puts the global palette pointer back so tests do not see each other's theme.
class ActivePaletteScope {
 public:
  ActivePaletteScope() : saved_(active_palette) {}
  ~ActivePaletteScope() { active_palette = saved_; }
  ActivePaletteScope(const ActivePaletteScope&) = delete;
  ActivePaletteScope& operator=(const ActivePaletteScope&) = delete;

 private:
  const ThemePalette* saved_;
};

// Splits 0xRRGGBB into channels over 255, so 0x2D7DE8 gives 45/255, 125/255 and 232/255; bits
// above the low 24 are masked off.
ImVec4 rgba(std::uint32_t rgb, float alpha = 1.0f) {
  return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rgb & 0xFF) / 255.0f, alpha);
}

void expect_colour(const ImVec4& actual, const ImVec4& expected, const std::string& what) {
  EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
  EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
  EXPECT_FLOAT_EQ(actual.z, expected.z) << what;
  EXPECT_FLOAT_EQ(actual.w, expected.w) << what;
}

TEST(ThemePalette, HoldsTheLightDarkAndHighContrastValues) {
  using Field = std::function<std::uint32_t(const ThemePalette&)>;
  struct Row {
    const char* name;
    Field get;
    std::uint32_t light, dark, high_contrast;
  };
// Expands to two initialisers, the field's name and a getter, which fill the first two members of
// Row. The braces in std::uint32_t{p.f} let a narrower unsigned field widen and refuse to compile
// for a type that would be narrowed.
#define KV_FIELD(f) #f, [](const ThemePalette& p) { return std::uint32_t{p.f}; }
  // The columns are light, dark and high contrast; colours are in hex, alphas in decimal. High
  // contrast does not differ from dark in every row: `warning` is 0xD69A36 in both.
  const Row rows[] = {
      {KV_FIELD(background), 0xF6F8FB, 0x0D1117, 0x000000},
      {KV_FIELD(surface), 0xFFFFFF, 0x111820, 0x000000},
      {KV_FIELD(surface_raised), 0xF4F7FA, 0x151E28, 0x000000},
      {KV_FIELD(surface_hover), 0xEDF2F7, 0x1C2632, 0x000000},
      {KV_FIELD(surface_active), 0xE2E9F2, 0x243140, 0x000000},
      {KV_FIELD(border_subtle), 0xE7ECF3, 0x223040, 0xFFFFFF},
      {KV_FIELD(border), 0xD8E0EA, 0x2D3A49, 0xFFFFFF},
      {KV_FIELD(text), 0x1D2733, 0xF3F5F8, 0xFFFFFF},
      {KV_FIELD(text_secondary), 0x4D5B6A, 0xC8D0DA, 0xFFFFFF},
      {KV_FIELD(text_muted), 0x6F7F8D, 0x8C98A6, 0xFFFFFF},
      {KV_FIELD(text_faint), 0x909BA8, 0x687482, 0xFFFFFF},
      {KV_FIELD(accent), 0x2D7DE8, 0x2D7DE8, 0x1AEBFF},
      {KV_FIELD(accent_hover), 0x5795EE, 0x5A9BF0, 0x80F4FF},
      {KV_FIELD(accent_soft), 0xE2EEFC, 0x19314C, 0x002B36},
      {KV_FIELD(on_accent), 0xFFFFFF, 0xFFFFFF, 0x000000},
      {KV_FIELD(warning), 0xC9872A, 0xD69A36, 0xD69A36},
      {KV_FIELD(danger), 0xD15D4F, 0xD86558, 0xD86558},
      {KV_FIELD(success), 0x2EAD6B, 0x36BE78, 0x36BE78},
      {KV_FIELD(mode_simulation), 0x79AEDD, 0x7FAFE0, 0x7FAFE0},
      {KV_FIELD(mode_replay), 0x7AC894, 0x87C89E, 0x87C89E},
      {KV_FIELD(mode_gateway), 0xE69690, 0xE29A92, 0xE29A92},
      {KV_FIELD(mode_proxy), 0xE1BD6E, 0xDDBC72, 0xDDBC72},
      {KV_FIELD(grid_axis), 0x2D7DE8, 0x3D8BEC, 0x3D8BEC},
      {KV_FIELD(grid_axis_alpha), 52, 48, 48},
      {KV_FIELD(grid_line), 0xAEBCCC, 0x9FAAB8, 0x9FAAB8},
      {KV_FIELD(grid_alpha_major), 22, 22, 22},
      {KV_FIELD(grid_alpha_minor), 20, 20, 20},
      {KV_FIELD(grid_alpha_fine), 9, 9, 9},
      {KV_FIELD(entity_default), 0x28384F, 0xE3EAF3, 0xFFFFFF},
      {KV_FIELD(violet), 0xBE4AD5, 0xB66BCD, 0xB66BCD},
      {KV_FIELD(blue), 0x1565C0, 0x5DA1E8, 0x5DA1E8},
      {KV_FIELD(slate), 0x7D8EA8, 0x7C8794, 0xFFFFFF},
      {KV_FIELD(label_background), 0xFFFFFF, 0x121A24, 0x000000},
      {KV_FIELD(label_background_alpha), 242, 208, 255},
      {KV_FIELD(label_border), 0xD7E1EF, 0x283648, 0xFFFFFF},
      {KV_FIELD(tool_preview), 0x2D7DE8, 0x65A5F0, 0x65A5F0},
      {KV_FIELD(echo_first), 0xD94C3D, 0xFF5C49, 0xFF5C49},
      {KV_FIELD(echo_second), 0xEA8572, 0xF58F7C, 0xF58F7C},
      {KV_FIELD(echo_third), 0xF3B7AA, 0xF5BEB1, 0xF5BEB1},
      {KV_FIELD(highlight_outline), 0x38C978, 0x62E08F, 0x62E08F},
      {KV_FIELD(highlight_outline_alpha), 88, 88, 88},
  };
#undef KV_FIELD
  const ThemePalette high_contrast = make_high_contrast_palette();
  for (const Row& row : rows) {
    EXPECT_EQ(row.get(light_palette()), row.light) << row.name;
    EXPECT_EQ(row.get(dark_palette()), row.dark) << row.name;
    EXPECT_EQ(row.get(high_contrast), row.high_contrast) << row.name;
  }
}

TEST(Theme, ResolvesThePaletteFromChoiceSystemThemeAndHighContrast) {
  ActivePaletteScope scope;
  const ThemePalette high_contrast = make_high_contrast_palette();
  struct Case {
    ThemeChoice choice;
    SystemTheme system;
    bool high_contrast;
    bool dark;
    const ThemePalette* palette;
  };
  // High contrast beats the choice and sets `dark` even when choice and system are both light.
  // Without it an explicit choice beats the system, and the system choice follows the system,
  // taking unknown as dark.
  const Case cases[] = {
      {ThemeChoice::system, SystemTheme::unknown, false, true, &dark_palette()},
      {ThemeChoice::system, SystemTheme::dark, false, true, &dark_palette()},
      {ThemeChoice::system, SystemTheme::light, false, false, &light_palette()},
      {ThemeChoice::light, SystemTheme::dark, false, false, &light_palette()},
      {ThemeChoice::dark, SystemTheme::light, false, true, &dark_palette()},
      {ThemeChoice::light, SystemTheme::light, true, true, &high_contrast},
      {ThemeChoice::system, SystemTheme::light, true, true, &high_contrast},
  };
  for (const Case& c : cases) {
    Theme theme;
    theme.choice = c.choice;
    theme.high_contrast = c.high_contrast;
    // The callback refers to the loop's case, which outlives this iteration's theme. The fields
    // set here take effect at apply().
    theme.system_theme = [&c] { return c.system; };
    theme.apply();
    const auto label = std::string(theme_choice_text(c.choice)) + " system " +
                       std::to_string(static_cast<int>(c.system)) + " hc " +
                       std::to_string(c.high_contrast);
    EXPECT_EQ(theme.dark, c.dark) << label;
    // Compared by value, since the high-contrast expectation is a local object whose address the
    // theme cannot hold.
    EXPECT_EQ(*active_palette, *c.palette) << label;
  }
}

TEST(Theme, PlatformAnswersUnknownSoSystemChoiceIsDark) {
  ActivePaletteScope scope;
  EXPECT_EQ(query_system_theme(), SystemTheme::unknown);
  Theme theme;  // the default seam
  theme.apply();
  EXPECT_TRUE(theme.dark);
  // Nothing was set on the theme, so its default choice, high-contrast flag and system query
  // together must lead here. The address can be compared because dark_palette() hands out one
  // shared object.
  EXPECT_EQ(active_palette, &dark_palette());
}

TEST(Theme, ListenersRunInOrderAfterThePaletteIsSet) {
  ActivePaletteScope scope;
  Theme theme;
  theme.choice = ThemeChoice::light;
  std::vector<std::string> calls;
  // The first listener reads the global pointer when it is called, so its longer text shows that
  // the light palette was in place by then; the order of the entries shows that listeners run as
  // registered.
  theme.add_listener(
      [&] { calls.push_back(active_palette == &light_palette() ? "first sees light" : "first"); });
  theme.add_listener([&] { calls.push_back("second"); });
  theme.apply();
  EXPECT_EQ(calls, (std::vector<std::string>{"first sees light", "second"}));
}

TEST(Theme, ChoiceAndHighContrastStory) {
  ActivePaletteScope scope;
  Theme theme;
  theme.choice = ThemeChoice::dark;
  // Counts applies through the listener; each step below expects it to rise by one or to stay.
  int applied = 0;
  theme.add_listener([&] { ++applied; });
  theme.apply();
  ASSERT_EQ(applied, 1);

  // The choice already in force: nothing.
  theme.set_choice(ThemeChoice::dark);
  EXPECT_EQ(applied, 1);

  theme.set_choice(ThemeChoice::light);
  EXPECT_EQ(applied, 2);
  EXPECT_FALSE(theme.dark);
  EXPECT_EQ(active_palette, &light_palette());

  // High contrast wins over any stored choice.
  theme.set_system_high_contrast(true);
  EXPECT_EQ(applied, 3);
  EXPECT_TRUE(theme.dark);
  EXPECT_EQ(*active_palette, make_high_contrast_palette());
  // Under high contrast a new choice is stored and the listeners run again, but the palette stays.
  theme.set_choice(ThemeChoice::dark);
  EXPECT_EQ(applied, 4);
  EXPECT_EQ(theme.choice, ThemeChoice::dark);
  EXPECT_EQ(*active_palette, make_high_contrast_palette());
  theme.set_choice(ThemeChoice::light);
  EXPECT_EQ(applied, 5);
  EXPECT_EQ(*active_palette, make_high_contrast_palette());

  // The same snapshot again changes nothing.
  theme.set_system_high_contrast(true);
  EXPECT_EQ(applied, 5);

  // High contrast off: the stored choice takes effect.
  theme.set_system_high_contrast(false);
  EXPECT_EQ(applied, 6);
  EXPECT_FALSE(theme.dark);
  EXPECT_EQ(active_palette, &light_palette());
}

TEST(Theme, SystemThemeChangeFollowedOnlyForSystemChoiceWithoutHighContrast) {
  ActivePaletteScope scope;
  SystemTheme system = SystemTheme::dark;
  Theme theme;
  // Reads the local by reference, so assigning `system` plays a change of the system's theme,
  // which the theme sees when it next asks.
  theme.system_theme = [&] { return system; };
  int applied = 0;
  theme.add_listener([&] { ++applied; });

  struct Case {
    ThemeChoice choice;
    bool high_contrast;
    bool followed;
  };
  const Case cases[] = {
      {ThemeChoice::system, false, true},
      {ThemeChoice::light, false, false},
      {ThemeChoice::dark, false, false},
      {ThemeChoice::system, true, false},
  };
  for (const Case& c : cases) {
    // Each case starts from an applied dark system, so the switch to light is a real change
    // whatever the previous case left behind.
    system = SystemTheme::dark;
    theme.choice = c.choice;
    theme.high_contrast = c.high_contrast;
    theme.apply();
    const bool dark_before = theme.dark;
    // Taken after apply(), which runs the listener itself; the differences below count just the
    // reaction to the system's change.
    const int before = applied;
    system = SystemTheme::light;
    theme.on_system_theme_changed();
    EXPECT_EQ(applied - before, c.followed ? 1 : 0) << theme_choice_text(c.choice);
    // The system choice goes from dark to light, true to false. The light choice was false
    // already, and the dark choice and high contrast stay true.
    EXPECT_EQ(theme.dark, c.followed ? false : dark_before) << theme_choice_text(c.choice);
    // The same answer again is no change.
    theme.on_system_theme_changed();
    EXPECT_EQ(applied - before, c.followed ? 1 : 0) << theme_choice_text(c.choice);
  }

  // A settings snapshot with an unchanged high-contrast flag still follows the system theme.
  theme.choice = ThemeChoice::system;
  theme.high_contrast = false;
  system = SystemTheme::light;
  theme.apply();
  const int before = applied;
  system = SystemTheme::dark;
  // The flag is false already, yet the call asks the system again: the move from light to dark
  // gives one apply.
  theme.set_system_high_contrast(false);
  EXPECT_EQ(applied - before, 1);
  EXPECT_TRUE(theme.dark);
}

TEST(ApplyImguiTheme, WritesMetricsAndPaletteColoursAndKeepsTheOthers) {
  // Needed here above all: the loop points `active_palette` at the local `high_contrast`, which
  // ends with the test, and the scope puts the earlier pointer back for later tests.
  ActivePaletteScope scope;
  GuiContext gui;
  const ThemePalette high_contrast = make_high_contrast_palette();
  // A copy taken before the first apply, so it keeps the values of the colours the theme leaves
  // alone.
  const ImGuiStyle defaults = ImGui::GetStyle();

  // The same context is themed three times without a reset, so each round must also overwrite what
  // the previous palette wrote.
  for (const ThemePalette* palette : {&light_palette(), &dark_palette(), &high_contrast}) {
    active_palette = palette;
    apply_imgui_theme();
    const ImGuiStyle& s = ImGui::GetStyle();
    const ThemePalette& p = *palette;

    struct Metric {
      const char* name;
      float actual, expected;
    };
    // The metrics are the same for all three palettes. The array copies the values as it is built,
    // so it has to come after apply_imgui_theme().
    const Metric metrics[] = {
        {"WindowPadding.x", s.WindowPadding.x, 8}, {"WindowPadding.y", s.WindowPadding.y, 8},
        {"WindowRounding", s.WindowRounding, 4},   {"WindowBorderSize", s.WindowBorderSize, 0},
        {"ChildRounding", s.ChildRounding, 4},     {"ChildBorderSize", s.ChildBorderSize, 0},
        {"PopupRounding", s.PopupRounding, 4},     {"PopupBorderSize", s.PopupBorderSize, 1},
        {"FramePadding.x", s.FramePadding.x, 6},   {"FramePadding.y", s.FramePadding.y, 4},
        {"FrameRounding", s.FrameRounding, 4},     {"FrameBorderSize", s.FrameBorderSize, 0},
        {"ItemSpacing.x", s.ItemSpacing.x, 8},     {"ItemSpacing.y", s.ItemSpacing.y, 7},
        {"ScrollbarSize", s.ScrollbarSize, 12},    {"ScrollbarRounding", s.ScrollbarRounding, 4},
        {"GrabRounding", s.GrabRounding, 4},       {"TabRounding", s.TabRounding, 4},
        {"TabBorderSize", s.TabBorderSize, 0},
    };
    for (const Metric& m : metrics) EXPECT_FLOAT_EQ(m.actual, m.expected) << m.name;

    struct Colour {
      ImGuiCol index;
      ImVec4 expected;
    };
    const ImVec4 transparent(0, 0, 0, 0);
    // Expected colours are taken from the palette by field, so one table serves all three
    // palettes. Alpha is 1 unless given: 0.65 for alternate table rows, 0.95 for selected text.
    // The modal dimming is black at 0.55 whatever the palette.
    const Colour colours[] = {
        {ImGuiCol_Text, rgba(p.text)},
        {ImGuiCol_TextDisabled, rgba(p.text_muted)},
        {ImGuiCol_WindowBg, rgba(p.surface)},
        {ImGuiCol_ChildBg, rgba(p.surface)},
        {ImGuiCol_PopupBg, rgba(p.surface)},
        {ImGuiCol_Border, rgba(p.border)},
        {ImGuiCol_BorderShadow, transparent},
        {ImGuiCol_FrameBg, rgba(p.surface_raised)},
        {ImGuiCol_FrameBgHovered, rgba(p.surface_hover)},
        {ImGuiCol_FrameBgActive, rgba(p.surface_active)},
        {ImGuiCol_TitleBg, rgba(p.surface)},
        {ImGuiCol_TitleBgActive, rgba(p.surface)},
        {ImGuiCol_TitleBgCollapsed, rgba(p.surface)},
        {ImGuiCol_MenuBarBg, rgba(p.surface)},
        {ImGuiCol_ScrollbarBg, rgba(p.surface)},
        {ImGuiCol_ScrollbarGrab, rgba(p.border)},
        {ImGuiCol_ScrollbarGrabHovered, rgba(p.text_secondary)},
        {ImGuiCol_ScrollbarGrabActive, rgba(p.text)},
        {ImGuiCol_CheckMark, rgba(p.accent)},
        {ImGuiCol_SliderGrab, rgba(p.accent)},
        {ImGuiCol_SliderGrabActive, rgba(p.accent_hover)},
        {ImGuiCol_Button, rgba(p.surface_raised)},
        {ImGuiCol_ButtonHovered, rgba(p.surface_hover)},
        {ImGuiCol_ButtonActive, rgba(p.surface_active)},
        {ImGuiCol_Header, rgba(p.surface_hover)},
        {ImGuiCol_HeaderHovered, rgba(p.surface_hover)},
        {ImGuiCol_HeaderActive, rgba(p.surface_active)},
        {ImGuiCol_Separator, rgba(p.border_subtle)},
        {ImGuiCol_SeparatorHovered, rgba(p.border)},
        {ImGuiCol_SeparatorActive, rgba(p.accent)},
        {ImGuiCol_ResizeGrip, rgba(p.border)},
        {ImGuiCol_ResizeGripHovered, rgba(p.accent_hover)},
        {ImGuiCol_ResizeGripActive, rgba(p.accent)},
        {ImGuiCol_TabHovered, rgba(p.surface_hover)},
        {ImGuiCol_Tab, rgba(p.surface)},
        {ImGuiCol_TabActive, rgba(p.surface_active)},
        {ImGuiCol_TabUnfocused, rgba(p.surface)},
        {ImGuiCol_TabUnfocusedActive, rgba(p.surface_hover)},
        {ImGuiCol_TableHeaderBg, rgba(p.surface_raised)},
        {ImGuiCol_TableBorderStrong, rgba(p.border)},
        {ImGuiCol_TableBorderLight, rgba(p.border_subtle)},
        {ImGuiCol_TableRowBg, transparent},
        {ImGuiCol_TableRowBgAlt, rgba(p.surface_raised, 0.65f)},
        {ImGuiCol_TextSelectedBg, rgba(p.accent_soft, 0.95f)},
        {ImGuiCol_DragDropTarget, rgba(p.accent)},
        {ImGuiCol_NavHighlight, rgba(p.accent)},
        {ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 0.55f)},
    };
    // Starts all false and marks each index listed above, so the last loop takes exactly the rest.
    // A colour newly themed needs a row in the table, or that loop compares it with the old
    // default. ImGuiCol_PlotLines, for example, has no row and must equal its default even after
    // the third palette.
    bool themed[ImGuiCol_COUNT] = {};
    for (const Colour& c : colours) {
      expect_colour(s.Colors[c.index], c.expected, ImGui::GetStyleColorName(c.index));
      themed[c.index] = true;
    }
    // Everything else (plot colours, the other navigation colours) keeps the dark defaults.
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
      if (!themed[i]) expect_colour(s.Colors[i], defaults.Colors[i], ImGui::GetStyleColorName(i));
    }
  }
}

TEST(ApplyImguiTheme, AccentIsTheSameBlueInLightAndDark) {
  ActivePaletteScope scope;
  GuiContext gui;
  // High contrast is left out: its accent is 0x1AEBFF, while these two share 0x2D7DE8.
  for (const ThemePalette* palette : {&light_palette(), &dark_palette()}) {
    active_palette = palette;
    apply_imgui_theme();
    expect_colour(ImGui::GetStyle().Colors[ImGuiCol_CheckMark], rgba(0x2D7DE8), "CheckMark");
  }
}

}  // namespace
}  // namespace kv::editor::ui
