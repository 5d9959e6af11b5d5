/*
 * Turns the editor's preferences into one flat JSON object and back. Loading starts from a record
 * of defaults and replaces a field only when its key holds a value of the expected type, so one
 * bad entry does not cost the others. Keys such as "canvas.camera.zoom" are single member names
 * with dots in them, not nested objects. Range and order rules are applied while reading; the
 * writer stores the record as it stands, apart from a path that is not UTF-8. The same
 * RefusedFiles object should go to the load and the later save, because the load may mark the path
 * in it and the save hands it to the writer.
 */
#include "settings/editor_prefs.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using nlohmann::json;

// Applied to a zoom read from the file, not to one being written: 0.01 loads as 0.05 and 500 loads
// as 200.
constexpr float kMinCameraZoom = 0.05F;
constexpr float kMaxCameraZoom = 200.0F;

// Null means there is nothing to read, and the readers below then leave their output alone.
// load_editor_prefs passes on a root that is not an object too, so the lookup has to cope with
// one.
const json* find(const json& root, const char* key) { return settings_json::member(root, key); }

// Only a real JSON boolean counts: 1 or "true" leaves the output as it was. The caller must
// therefore have put the default there beforehand, which holds for the other readers with an
// output parameter as well.
void read_bool(const json& root, const char* key, bool& out) {
  if (const auto* v = find(root, key); v && v->is_boolean()) out = v->get<bool>();
}

// Any number finite as a float; a value beyond a float's range keeps the default.
void read_float(const json& root, const char* key, float& out) {
  if (const auto* v = find(root, key)) {
    if (const auto f = settings_json::as_float(*v)) out = *f;
  }
}

// Signed and unsigned JSON integers that fit 32 bits; a floating value is ignored, and so is
// one outside 32 bits rather than being cut to its low bits.
void read_int(const json& root, const char* key, std::int32_t& out) {
  if (const auto* v = find(root, key)) {
    if (const auto i = settings_json::as_int32(*v)) out = *i;
  }
}

// The pointer refers to text inside the document, not to a copy, so it may be used only while root
// is alive and unchanged.
const std::string* read_string(const json& root, const char* key) {
  const auto* v = find(root, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// An empty text is a value like any other and replaces the default; only a missing key or another
// type keeps it.
void read_text(const json& root, const char* key, std::string& out) {
  if (const auto* s = read_string(root, key)) out = *s;
}

// Stored only when the word names one of the group's tools.
void read_tool(const json& root, const char* key, std::initializer_list<ToolMode> group,
               ToolMode& out) {
  const auto* s = read_string(root, key);
  if (s == nullptr) return;
  const auto mode = parse_tool_mode(*s);
  // Knowing the word is not enough. If "tools.last_obstacle" holds the word for the rain region,
  // it parses, but it is not in the obstacle group, so the obstacle default stays.
  if (mode && std::find(group.begin(), group.end(), *mode) != group.end()) out = *mode;
}

}  // namespace

// The switch has no default case, so a compiler that checks enumeration switches can point out a
// mode added without a word. These words are saved as "last_active_mode" and read back by
// parse_mode_id; a word it does not accept brings the editor back in Gateway mode.
std::string_view mode_word(kv::runtime::ModeId mode) {
  switch (mode) {
    case kv::runtime::ModeId::Simulation:
      return "simulation";
    case kv::runtime::ModeId::Replay:
      return "replay";
    case kv::runtime::ModeId::Gateway:
      return "gateway";
    case kv::runtime::ModeId::Proxy:
      return "proxy";
  }
  return "unknown";
}

// Load, mark and save all take the path from here, so a mark made while loading names the same
// file that is later written.
std::filesystem::path editor_prefs_path() { return kv::core::app_data_path("editor_prefs.json"); }

// Keys that are not looked up here are ignored, and the caller gets no sign of which fields came
// from the file and which are defaults. A new preference needs a line here and one in
// editor_prefs_to_json with exactly the same key.
EditorPrefs editor_prefs_from_json(const json& root) {
  EditorPrefs p;
  if (const auto* s = read_string(root, "theme_choice"))
    p.theme_choice = ui::parse_theme_choice(*s);
  read_float(root, "ui_scale", p.ui_scale);
  // The fonts are scaled by it: zero or a negative scale would leave no readable text.
  if (!(p.ui_scale > 0.0F)) p.ui_scale = 1.0F;
  if (const auto* s = read_string(root, "recording.next_path")) {
    // Kept as text that the writer can write back; otherwise the whole file would be refused.
    if (settings_json::is_utf8(*s)) {
      p.recording_next_path = *s;
    } else {
      kv::core::logger()->warn("editor_prefs: recording.next_path is not UTF-8, ignored");
    }
  }
  if (const auto* s = read_string(root, "last_active_mode")) {
    // An unknown word ends in Gateway, the same result as a missing key.
    p.last_active_mode = kv::runtime::parse_mode_id(*s).value_or(kv::runtime::ModeId::Gateway);
  }
  // These four are not limited beyond fitting 32 bits, so the code that places the window receives
  // the numbers as stored, negative positions included.
  read_int(root, "window.x", p.window_x);
  read_int(root, "window.y", p.window_y);
  read_int(root, "window.width", p.window_width);
  read_int(root, "window.height", p.window_height);
  read_bool(root, "window.maximized", p.window_maximized);
  // The array may have any length: with 20 entries the first 16 are used, and with 3 entries the
  // widths from index 3 on keep their default of 0.
  if (const auto* v = find(root, "step_stats.col_widths"); v && v->is_array()) {
    // Elements that are not numbers leave their width at the default rather than throw.
    const std::size_t n = std::min(v->size(), p.step_stats_col_widths.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (const auto w = settings_json::as_float((*v)[i])) p.step_stats_col_widths[i] = *w;
    }
  }
  read_bool(root, "canvas.snap", p.canvas_snap);
  read_bool(root, "canvas.step_select_on_click", p.canvas_step_select_on_click);
  read_bool(root, "canvas.show_obstacle_labels", p.canvas_show_obstacle_labels);
  // This parser and those for the colour scheme, scale policy and theme return a plain value, not
  // an optional, so what an unknown word becomes is decided there and not here.
  if (const auto* s = read_string(root, "canvas.data_view")) {
    p.canvas_data_view = kv::scene::parse_data_view(*s);
  }
  if (const auto* s = read_string(root, "canvas.scan_color_scheme")) {
    p.canvas_scan_color_scheme = kv::scene::parse_scan_color_scheme(*s);
  }
  if (const auto* s = read_string(root, "canvas.scan_color_scale_policy")) {
    p.canvas_scan_color_scale_policy = kv::scene::parse_scan_color_scale_policy(*s);
  }
  // The distance and intensity limits are taken as read; of the pairs in this function only the
  // colour filter below is clamped and put in order.
  read_float(root, "canvas.scan_distance_min_mm", p.canvas_scan_distance_min_mm);
  read_float(root, "canvas.scan_distance_max_mm", p.canvas_scan_distance_max_mm);
  read_float(root, "canvas.scan_intensity_min", p.canvas_scan_intensity_min);
  read_float(root, "canvas.scan_intensity_max", p.canvas_scan_intensity_max);
  if (const auto* s = read_string(root, "canvas.scan_color_theme")) {
    p.canvas_scan_color_theme = kv::scene::parse_scan_color_theme(*s);
  }
  read_float(root, "canvas.scan_color_filter_min_t", p.canvas_scan_color_filter_min_t);
  read_float(root, "canvas.scan_color_filter_max_t", p.canvas_scan_color_filter_max_t);
  // Both ends are clamped before they are compared, so the swap works on values already within 0
  // to 1. A stored minimum of 1.4 and maximum of 0.25 become 1.0 and 0.25 here.
  p.canvas_scan_color_filter_min_t = std::clamp(p.canvas_scan_color_filter_min_t, 0.0F, 1.0F);
  p.canvas_scan_color_filter_max_t = std::clamp(p.canvas_scan_color_filter_max_t, 0.0F, 1.0F);
  // Keeps the minimum at or below the maximum by exchanging them, so both stored numbers survive:
  // 1.0 and 0.25 turn into the range 0.25 to 1.0.
  if (p.canvas_scan_color_filter_max_t < p.canvas_scan_color_filter_min_t) {
    std::swap(p.canvas_scan_color_filter_min_t, p.canvas_scan_color_filter_max_t);
  }
  read_bool(root, "canvas.scan_color_legend_visible", p.canvas_scan_color_legend_visible);
  read_bool(root, "canvas.polar_visible", p.canvas_polar_visible);
  read_bool(root, "canvas.polar_radials", p.canvas_polar_radials);
  read_float(root, "canvas.polar_cap_default_m", p.canvas_polar_cap_default_m);
  // The flag does not gate the lines after it: zoom and pan are read even when it is false, so
  // users of the record have to test it themselves.
  read_bool(root, "canvas.camera.saved", p.canvas_camera_saved);
  read_float(root, "canvas.camera.zoom", p.canvas_camera_zoom);
  // The camera's own limits; a zoom of 0 would divide the view by zero.
  p.canvas_camera_zoom = std::clamp(p.canvas_camera_zoom, kMinCameraZoom, kMaxCameraZoom);
  read_float(root, "canvas.camera.pan_x", p.canvas_camera_pan_x);
  read_float(root, "canvas.camera.pan_y", p.canvas_camera_pan_y);
  read_int(root, "canvas.buffer_size", p.canvas_buffer_size);
  read_bool(root, "animation.panel_collapsed", p.animation_panel_collapsed);
  read_bool(root, "animation.auto_key", p.animation_auto_key);
  read_bool(root, "animation.curve.manual_time", p.animation_curve_manual_time);
  read_bool(root, "animation.curve.manual_value", p.animation_curve_manual_value);
  // The curve ranges are loaded whether or not the manual flags above are set, so a range is not
  // lost while its flag is off.
  read_float(root, "animation.curve.t_min", p.animation_curve_t_min);
  read_float(root, "animation.curve.t_max", p.animation_curve_t_max);
  read_float(root, "animation.curve.v_min", p.animation_curve_v_min);
  read_float(root, "animation.curve.v_max", p.animation_curve_v_max);
  read_text(root, "measurement.distance_unit", p.measurement_distance_unit);
  read_text(root, "measurement.angle_unit", p.measurement_angle_unit);
  // Each list names the tools its key may hold. A tool added to a group must be added to its list
  // as well, or its saved word is dropped on the next load.
  read_tool(root, "tools.last_obstacle",
            {ToolMode::obstacle_line, ToolMode::obstacle_rect, ToolMode::obstacle_ellipse},
            p.tools_last_obstacle);
  read_tool(root, "tools.last_detection",
            {ToolMode::detection_line, ToolMode::detection_rect, ToolMode::detection_ellipse},
            p.tools_last_detection);
  read_tool(root, "tools.last_atmosphere", {ToolMode::rain_region, ToolMode::fog_region},
            p.tools_last_atmosphere);
  read_tool(root, "tools.last_annotation",
            {ToolMode::annotation_rect, ToolMode::annotation_arrow, ToolMode::annotation_text,
             ToolMode::annotation_ellipse},
            p.tools_last_annotation);
  read_bool(root, "update.check_on_launch", p.update_check_on_launch);
  read_text(root, "update.dismissed_version", p.update_dismissed_version);
  return p;
}

EditorPrefs load_editor_prefs(settings_json::RefusedFiles& refused) {
  const auto read = settings_json::read_file(refused, editor_prefs_path(),
                                             "editor_prefs malformed, using defaults: ");
  // Anything but a parsed document, a missing file included, ends here with the defaults.
  if (read.state != settings_json::ReadState::parsed) return {};
  // Valid JSON can still be the wrong shape, for example an array at the top. The reader below has
  // no way to report that, so the path is marked here, before the conversion.
  if (!read.root.is_object()) refused.mark(editor_prefs_path());
  return editor_prefs_from_json(read.root);
}

json editor_prefs_to_json(const EditorPrefs& p) {
  // nlohmann::json keeps floating numbers as double, and widening a float is exact, so the value
  // narrows back to the same float on loading. The file may show more digits than expected: 0.05F
  // is held as about 0.05000000075.
  const auto f = [](float v) { return static_cast<double>(v); };
  json widths = json::array();
  // All 16 widths are written, untouched ones too, so position in the array is the only link
  // between a width and its column.
  for (const float w : p.step_stats_col_widths) widths.push_back(f(w));
  json root = json::object();
  root["theme_choice"] = ui::theme_choice_text(p.theme_choice);
  root["ui_scale"] = f(p.ui_scale);
  if (settings_json::is_utf8(p.recording_next_path)) {
    root["recording.next_path"] = p.recording_next_path;
  } else {
    // One text the writer cannot encode would lose the whole file: this path is not kept.
    kv::core::logger()->warn("editor_prefs: recording.next_path is not UTF-8, not saved");
    root["recording.next_path"] = "";
  }
  root["last_active_mode"] = mode_word(p.last_active_mode);
  root["window.x"] = p.window_x;
  root["window.y"] = p.window_y;
  root["window.width"] = p.window_width;
  root["window.height"] = p.window_height;
  root["window.maximized"] = p.window_maximized;
  root["step_stats.col_widths"] = std::move(widths);
  root["canvas.snap"] = p.canvas_snap;
  root["canvas.step_select_on_click"] = p.canvas_step_select_on_click;
  root["canvas.show_obstacle_labels"] = p.canvas_show_obstacle_labels;
  // The words written for the enumerations must be ones that the matching parse functions accept,
  // since the file holds no numbers for them.
  root["canvas.data_view"] = kv::scene::to_string(p.canvas_data_view);
  root["canvas.scan_color_scheme"] = kv::scene::to_string(p.canvas_scan_color_scheme);
  root["canvas.scan_color_scale_policy"] = kv::scene::to_string(p.canvas_scan_color_scale_policy);
  root["canvas.scan_distance_min_mm"] = f(p.canvas_scan_distance_min_mm);
  root["canvas.scan_distance_max_mm"] = f(p.canvas_scan_distance_max_mm);
  root["canvas.scan_intensity_min"] = f(p.canvas_scan_intensity_min);
  root["canvas.scan_intensity_max"] = f(p.canvas_scan_intensity_max);
  root["canvas.scan_color_theme"] = kv::scene::to_string(p.canvas_scan_color_theme);
  // Written without checking range or order, like the zoom further down; editor_prefs_from_json
  // puts both right when the file is next read.
  root["canvas.scan_color_filter_min_t"] = f(p.canvas_scan_color_filter_min_t);
  root["canvas.scan_color_filter_max_t"] = f(p.canvas_scan_color_filter_max_t);
  root["canvas.scan_color_legend_visible"] = p.canvas_scan_color_legend_visible;
  root["canvas.polar_visible"] = p.canvas_polar_visible;
  root["canvas.polar_radials"] = p.canvas_polar_radials;
  root["canvas.polar_cap_default_m"] = f(p.canvas_polar_cap_default_m);
  root["canvas.camera.saved"] = p.canvas_camera_saved;
  root["canvas.camera.zoom"] = f(p.canvas_camera_zoom);
  root["canvas.camera.pan_x"] = f(p.canvas_camera_pan_x);
  root["canvas.camera.pan_y"] = f(p.canvas_camera_pan_y);
  root["canvas.buffer_size"] = p.canvas_buffer_size;
  root["animation.panel_collapsed"] = p.animation_panel_collapsed;
  root["animation.auto_key"] = p.animation_auto_key;
  root["animation.curve.manual_time"] = p.animation_curve_manual_time;
  root["animation.curve.manual_value"] = p.animation_curve_manual_value;
  root["animation.curve.t_min"] = f(p.animation_curve_t_min);
  root["animation.curve.t_max"] = f(p.animation_curve_t_max);
  root["animation.curve.v_min"] = f(p.animation_curve_v_min);
  root["animation.curve.v_max"] = f(p.animation_curve_v_max);
  root["measurement.distance_unit"] = p.measurement_distance_unit;
  root["measurement.angle_unit"] = p.measurement_angle_unit;
  // The group is not checked on writing. A tool held in the wrong group's field is saved, then
  // ignored by read_tool, and that field returns to its default.
  root["tools.last_obstacle"] = tool_mode_id(p.tools_last_obstacle);
  root["tools.last_detection"] = tool_mode_id(p.tools_last_detection);
  root["tools.last_atmosphere"] = tool_mode_id(p.tools_last_atmosphere);
  root["tools.last_annotation"] = tool_mode_id(p.tools_last_annotation);
  root["update.check_on_launch"] = p.update_check_on_launch;
  root["update.dismissed_version"] = p.update_dismissed_version;
  return root;
}

// The document is built from the record alone, so keys in the old file that the reader did not
// know are not part of it.
void save_editor_prefs(settings_json::RefusedFiles& refused, const EditorPrefs& prefs) {
  settings_json::write_file(refused, editor_prefs_path(), editor_prefs_to_json(prefs),
                            "editor_prefs");
}

}  // namespace kv::editor
