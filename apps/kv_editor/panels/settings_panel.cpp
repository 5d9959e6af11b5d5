/*
 * Draws the preference controls and stores each change at once, without an Apply step. A control
 * takes its current value from the preference store, the density view model or ImGui's live font
 * scale, and a change is written back and saved in the same frame. Density goes through its view
 * model when there is one and through the store otherwise, for reading as well as writing. The
 * update check is the exception: it works entirely through two callbacks.
 */
#include "panels/settings_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "view_models/display_density_view_model.h"
#include "widgets/editor_widgets.h"
#include "widgets/value_drag.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

// These limits bind the drag only; Reset writes 1.0, which lies between them.
constexpr float kScaleMin = 0.75F;
constexpr float kScaleMax = 2.0F;

struct DensityButton {
  ui::DisplayDensity density;
  const char* name;
  const char* key;
};

// The third member is the word written to the store and must match what settings_density compares
// with; it also makes the button's ImGui ID.
constexpr DensityButton kDensityButtons[] = {
    {ui::DisplayDensity::essential, "Essential", "essential"},
    {ui::DisplayDensity::standard, "Standard", "standard"},
    {ui::DisplayDensity::advanced, "Advanced", "advanced"},
};

ImVec4 rgb(std::uint32_t color) { return ui::palette_color_to_float(color); }

void section_break() {
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

// Pressing the selected one writes and saves as well: the store then holds what is shown.
void theme_radio(SettingsViewModel& vm, const char* label, ui::ThemeChoice choice,
                 ui::ThemeChoice current) {
  if (!ImGui::RadioButton(label, choice == current)) return;
  vm.prefs.set_string("theme", std::string(ui::theme_choice_text(choice)));
  // Called after the new word is in the store, so a callback that reads the preference finds the
  // new choice. The callback is optional.
  if (vm.on_theme) vm.on_theme(choice);
  vm.prefs.save();
}

void density_buttons(SettingsViewModel& vm) {
  const ui::ThemePalette& palette = *ui::active_palette;
  const float spacing_x = ImGui::GetStyle().ItemSpacing.x;
  // Only the vertical gap is removed, so buttons that wrap onto further lines sit directly under
  // each other.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing_x, 0.0F));
  const float width = settings_density_button_width(ImGui::GetContentRegionAvail().x, spacing_x);
  // Read once before the loop, so a press on one button does not change how the later ones are
  // coloured in the same frame.
  const ui::DisplayDensity current = settings_density(vm);
  bool first = true;
  for (const DensityButton& button : kDensityButtons) {
    // Three buttons that do not fit side by side go on further lines.
    if (!first) (void)ui::same_line_if_fits(width);
    first = false;
    const bool selected = button.density == current;
    ImGui::PushStyleColor(ImGuiCol_Button, rgb(selected ? palette.accent : palette.surface_raised));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          rgb(selected ? palette.accent_hover : palette.surface_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(palette.accent_hover));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(selected ? palette.on_accent : palette.text_muted));
    char label[64];
    std::snprintf(label, sizeof label, "%s##settings_density_%s", button.name, button.key);
    const bool pressed = ui::button_fitted(label, ImVec2(width, 0.0F));
    // Must match the four colour pushes above, and comes before the press is handled so that code
    // runs with the normal style.
    ImGui::PopStyleColor(4);
    if (pressed && !selected) {
      if (vm.density != nullptr) {
        vm.density->set_density(button.density);
      } else {
        vm.prefs.set_string("ui_density", button.key);
      }
      vm.prefs.save();
    }
  }
  ImGui::PopStyleVar();
}

void ui_scale_row(ValueDragContext& drags, SettingsViewModel& vm) {
  ImGuiIO& io = ImGui::GetIO();
  // Leaves 80 for the Reset button but stays within 120 to 220: 250 available gives 170, 400 gives
  // 220 and 150 gives 120.
  const float width = std::min(std::max(ImGui::GetContentRegionAvail().x - 80.0F, 120.0F), 220.0F);
  // Taken before the field moves the cursor; the Reset button is placed from it afterwards.
  const ImVec2 field = ImGui::GetCursorScreenPos();
  ImGui::SetNextItemWidth(width);
  // The field reports a drag once, when it ends; any other change at once.
  if (render_value_drag(drags, "##ui_scale", &io.FontGlobalScale, kScaleMin, kScaleMax, 0.0F,
                        "%.2fx", 1.0F)) {
    // The field edits ImGui's live scale directly, so only the stored copy is left to update here.
    vm.prefs.set_double("ui_scale", static_cast<double>(io.FontGlobalScale));
    vm.prefs.save();
  }
  // The field ends with a marker item on the next line: "Reset" goes beside the bar by hand,
  // or stays on that next line when the pane has no room beside the bar.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The cursor is on the next line by now, so the available width is that of a full line, the same
  // measure the field started from.
  if (width + spacing + ui::button_width("Reset") <= ImGui::GetContentRegionAvail().x) {
    ImGui::SetCursorScreenPos(ImVec2(field.x + width + spacing, field.y));
  }
  if (ImGui::Button("Reset")) {
    // Both the live scale and the stored one are set, otherwise the two would differ until the
    // next change.
    io.FontGlobalScale = 1.0F;
    vm.prefs.set_double("ui_scale", 1.0);
    vm.prefs.save();
  }
}

}  // namespace

ui::ThemeChoice settings_theme(const SettingsViewModel& vm) {
  return ui::parse_theme_choice(vm.prefs.get_string("theme").value_or(""));
}

// The view model wins over the store when present. A missing or unknown word counts as standard,
// so that word needs no test.
ui::DisplayDensity settings_density(const SettingsViewModel& vm) {
  if (vm.density != nullptr) return vm.density->density();
  const auto word = vm.prefs.get_string("ui_density").value_or("");
  if (word == "essential") return ui::DisplayDensity::essential;
  if (word == "advanced") return ui::DisplayDensity::advanced;
  return ui::DisplayDensity::standard;
}

// Three buttons and two gaps share at most 300, but none is narrower than 78. With a spacing of 8,
// 300 gives about 94.7 each; 200 would give 61.3 and is raised to 78, too wide for one row, so the
// buttons wrap.
float settings_density_button_width(float available_width, float item_spacing_x) {
  return std::max((std::min(available_width, 300.0F) - 2.0F * item_spacing_x) / 3.0F, 78.0F);
}

void draw_settings_panel(ValueDragContext& drags, SettingsViewModel& vm) {
  ImGui::TextDisabled("Theme");
  // Read once, so all three radio buttons are compared with the same choice even when one of them
  // is pressed.
  const ui::ThemeChoice theme = settings_theme(vm);
  theme_radio(vm, "System", ui::ThemeChoice::system, theme);
  theme_radio(vm, "Light", ui::ThemeChoice::light, theme);
  theme_radio(vm, "Dark", ui::ThemeChoice::dark, theme);
  section_break();

  ImGui::TextDisabled("Density");
  density_buttons(vm);
  section_break();

  ImGui::TextDisabled("UI scale");
  ui_scale_row(drags, vm);
  section_break();

  // The grid counts as shown until a preference has been stored.
  bool show_grid = vm.prefs.get_bool("show_grid").value_or(true);
  if (ui::outlined_checkbox("Show grid", &show_grid)) {
    vm.prefs.set_bool("show_grid", show_grid);
    vm.prefs.save();
  }

  // Both callbacks are needed; with either one missing, the section and its separator are left
  // out. Saving is left to the setter, as nothing here calls save().
  if (vm.get_check_updates && vm.set_check_updates) {
    section_break();
    ImGui::TextDisabled("Networking");
    bool check = vm.get_check_updates();
    if (ui::outlined_checkbox("Check for updates on launch", &check)) vm.set_check_updates(check);
  }
}

}  // namespace kv::editor
