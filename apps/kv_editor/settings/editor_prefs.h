#pragma once
// editor_prefs.json: the window, canvas, animation-panel, tool and update preferences, read once
// at start-up and written once at quit.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/runtime/mode_id.h"
#include "kv/scene/project_document.h"
#include "settings/tool_mode.h"
#include "ui/theme_choice.h"

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

// One member per key of the file, in the file's key order; the defaults are the file's.
struct EditorPrefs {
  ui::ThemeChoice theme_choice = ui::ThemeChoice::system;
  float ui_scale = 1.0F;
  std::string recording_next_path;
  kv::runtime::ModeId last_active_mode = kv::runtime::ModeId::Gateway;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  std::int32_t window_width = 0;
  std::int32_t window_height = 0;
  bool window_maximized = false;
  std::array<float, 16> step_stats_col_widths{};
  bool canvas_snap = true;
  bool canvas_step_select_on_click = true;
  bool canvas_show_obstacle_labels = false;
  kv::scene::DataView canvas_data_view = kv::scene::DataView::lines;
  kv::scene::ScanColorScheme canvas_scan_color_scheme = kv::scene::ScanColorScheme::echo_number;
  kv::scene::ScanColorScalePolicy canvas_scan_color_scale_policy =
      kv::scene::ScanColorScalePolicy::auto_session;
  float canvas_scan_distance_min_mm = 0.0F;
  float canvas_scan_distance_max_mm = 100000.0F;
  float canvas_scan_intensity_min = 0.0F;
  float canvas_scan_intensity_max = 62500.0F;
  kv::scene::ScanColorTheme canvas_scan_color_theme = kv::scene::ScanColorTheme::red_lava;
  float canvas_scan_color_filter_min_t = 0.0F;
  float canvas_scan_color_filter_max_t = 1.0F;
  bool canvas_scan_color_legend_visible = true;
  bool canvas_polar_visible = true;
  bool canvas_polar_radials = false;
  float canvas_polar_cap_default_m = 100.0F;
  bool canvas_camera_saved = false;
  float canvas_camera_zoom = 1.0F;
  float canvas_camera_pan_x = 0.0F;
  float canvas_camera_pan_y = 0.0F;
  std::int32_t canvas_buffer_size = 60;
  bool animation_panel_collapsed = false;
  bool animation_auto_key = true;
  bool animation_curve_manual_time = false;
  bool animation_curve_manual_value = false;
  float animation_curve_t_min = 0.0F;
  float animation_curve_t_max = 100.0F;
  float animation_curve_v_min = -1.0F;
  float animation_curve_v_max = 1.0F;
  std::string measurement_distance_unit;
  std::string measurement_angle_unit = "deg";
  ToolMode tools_last_obstacle = ToolMode::obstacle_rect;
  ToolMode tools_last_detection = ToolMode::detection_rect;
  ToolMode tools_last_atmosphere = ToolMode::rain_region;
  ToolMode tools_last_annotation = ToolMode::annotation_rect;
  bool update_check_on_launch = true;
  std::string update_dismissed_version;
};

// The application-data path of "editor_prefs.json".
std::filesystem::path editor_prefs_path();

// Never fails: a missing file gives the defaults silently, malformed JSON with the warning
// "editor_prefs malformed, using defaults: {}", a key of the wrong type keeps its default.
EditorPrefs load_editor_prefs(settings_json::RefusedFiles& refused);
// The record from a parsed document, by the same rules.
EditorPrefs editor_prefs_from_json(const nlohmann::json& root);

// Every key, enumerations as their words; written whole through a temporary file. Failures
// are logged by the writer.
void save_editor_prefs(settings_json::RefusedFiles& refused, const EditorPrefs& prefs);
nlohmann::json editor_prefs_to_json(const EditorPrefs& prefs);

// "simulation", "replay", "gateway", "proxy"; "unknown" for any other value.
std::string_view mode_word(kv::runtime::ModeId mode);

}  // namespace kv::editor
