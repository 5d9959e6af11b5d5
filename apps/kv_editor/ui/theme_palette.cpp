/*
 * Holds two compile-time colour tables, derives a third from the dark one and defines the
 * process-wide pointer to the table in force. The light and dark accessors return references to
 * static storage, so those addresses stay valid for the whole run. The high-contrast builder
 * returns by value, so its caller must keep the result alive for as long as the pointer refers to
 * it.
 */
#include "ui/theme_palette.h"

namespace kv::editor::ui {
namespace {

// Designated initialisers must follow the struct's field order. A field left out becomes 0: black
// for a colour, fully transparent for an alpha.
constexpr ThemePalette kLight{
    .background = 0xF6F8FB,
    .surface = 0xFFFFFF,
    .surface_raised = 0xF4F7FA,
    .surface_hover = 0xEDF2F7,
    .surface_active = 0xE2E9F2,
    .border_subtle = 0xE7ECF3,
    .border = 0xD8E0EA,
    .text = 0x1D2733,
    .text_secondary = 0x4D5B6A,
    .text_muted = 0x6F7F8D,
    .text_faint = 0x909BA8,
    .accent = 0x2D7DE8,
    .accent_hover = 0x5795EE,
    .accent_soft = 0xE2EEFC,
    .on_accent = 0xFFFFFF,
    .warning = 0xC9872A,
    .danger = 0xD15D4F,
    .success = 0x2EAD6B,
    .mode_simulation = 0x79AEDD,
    .mode_replay = 0x7AC894,
    .mode_gateway = 0xE69690,
    .mode_proxy = 0xE1BD6E,
    .grid_axis = 0x2D7DE8,
    .grid_axis_alpha = 52,
    .grid_line = 0xAEBCCC,
    .grid_alpha_major = 22,
    .grid_alpha_minor = 20,
    .grid_alpha_fine = 9,
    .entity_default = 0x28384F,
    .violet = 0xBE4AD5,
    .blue = 0x1565C0,
    .slate = 0x7D8EA8,
    .label_background = 0xFFFFFF,
    .label_background_alpha = 242,
    .label_border = 0xD7E1EF,
    .tool_preview = 0x2D7DE8,
    .echo_first = 0xD94C3D,
    .echo_second = 0xEA8572,
    .echo_third = 0xF3B7AA,
    .highlight_outline = 0x38C978,
    .highlight_outline_alpha = 88,
};

constexpr ThemePalette kDark{
    .background = 0x0D1117,
    .surface = 0x111820,
    .surface_raised = 0x151E28,
    .surface_hover = 0x1C2632,
    .surface_active = 0x243140,
    .border_subtle = 0x223040,
    .border = 0x2D3A49,
    .text = 0xF3F5F8,
    .text_secondary = 0xC8D0DA,
    .text_muted = 0x8C98A6,
    .text_faint = 0x687482,
    .accent = 0x2D7DE8,
    .accent_hover = 0x5A9BF0,
    .accent_soft = 0x19314C,
    .on_accent = 0xFFFFFF,
    .warning = 0xD69A36,
    .danger = 0xD86558,
    .success = 0x36BE78,
    .mode_simulation = 0x7FAFE0,
    .mode_replay = 0x87C89E,
    .mode_gateway = 0xE29A92,
    .mode_proxy = 0xDDBC72,
    .grid_axis = 0x3D8BEC,
    .grid_axis_alpha = 48,
    .grid_line = 0x9FAAB8,
    .grid_alpha_major = 22,
    .grid_alpha_minor = 20,
    .grid_alpha_fine = 9,
    .entity_default = 0xE3EAF3,
    .violet = 0xB66BCD,
    .blue = 0x5DA1E8,
    .slate = 0x7C8794,
    .label_background = 0x121A24,
    .label_background_alpha = 208,
    .label_border = 0x283648,
    .tool_preview = 0x65A5F0,
    .echo_first = 0xFF5C49,
    .echo_second = 0xF58F7C,
    .echo_third = 0xF5BEB1,
    .highlight_outline = 0x62E08F,
    .highlight_outline_alpha = 88,
};

}  // namespace

const ThemePalette& light_palette() { return kLight; }
const ThemePalette& dark_palette() { return kDark; }

ThemePalette make_high_contrast_palette() {
  constexpr std::uint32_t kBlack = 0x000000;
  constexpr std::uint32_t kWhite = 0xFFFFFF;
  ThemePalette p = kDark;
  p.background = p.surface = p.surface_raised = p.surface_hover = p.surface_active = kBlack;
  // The accent turns into a bright cyan below, so what is drawn on it changes from the dark set's
  // white to black.
  p.on_accent = p.label_background = kBlack;
  p.border_subtle = p.border = p.text = p.text_secondary = p.text_muted = p.text_faint = kWhite;
  p.entity_default = p.slate = p.label_border = kWhite;
  p.accent = 0x1AEBFF;
  p.accent_hover = 0x80F4FF;
  p.accent_soft = 0x002B36;
  // The dark set's 208 lets about 18 percent of the canvas show through a label; 255 makes it
  // opaque.
  p.label_background_alpha = 255;
  return p;
}

// constinit sets the pointer before any dynamic initialiser runs, so no start-up code can read it
// as null.
constinit const ThemePalette* active_palette = &kLight;

}  // namespace kv::editor::ui
