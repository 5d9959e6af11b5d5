/*
 * Turns saved preferences, a named workspace and a startup path into the state the editor begins
 * with. The functions hold no state; each works on the capabilities, preferences, registry or
 * services passed in. The two preference copies mirror each other, so a view setting survives a
 * save and reload when it appears in both. Opening a file is routed by its lower-cased extension
 * to the document or the replay service, and a failed open is logged before it is toasted.
 */
#include "shell/workspace_boot.h"

#include <algorithm>
#include <cctype>

#include "kv/scene/components.h"
#include "services/file_failure_log.h"
#include "services/recent_files.h"

namespace kv::editor {

using kv::runtime::ModeId;

ModeId choose_startup_workspace(const EditorCapabilities& capabilities, std::optional<ModeId> named,
                                ModeId last_active) {
  // This default is returned without an offers() check, so the capabilities must name a workspace
  // they really have.
  const ModeId fallback = capabilities.default_workspace();
  if (named) return capabilities.offers(*named) ? *named : fallback;
  const bool restore = capabilities.restores_last_workspace();
  if (restore && capabilities.offers(last_active)) return last_active;
  return fallback;
}

// Fields of `s` that are not assigned here keep their values. A setting added here needs its
// mirror line in store_canvas_view_prefs, or changes to it are lost at the next save.
void apply_canvas_view_prefs(const EditorPrefs& p, kv::scene::GridSettings& s) {
  s.snap = p.canvas_snap;
  s.step_select_on_click = p.canvas_step_select_on_click;
  s.show_obstacle_labels = p.canvas_show_obstacle_labels;
  s.data_view = p.canvas_data_view;
  s.scan_color_scheme = p.canvas_scan_color_scheme;
  s.scan_color_scale_policy = p.canvas_scan_color_scale_policy;
  s.scan_distance_min_mm = p.canvas_scan_distance_min_mm;
  s.scan_distance_max_mm = p.canvas_scan_distance_max_mm;
  s.scan_intensity_min = p.canvas_scan_intensity_min;
  s.scan_intensity_max = p.canvas_scan_intensity_max;
  s.scan_color_theme = p.canvas_scan_color_theme;
  s.scan_color_filter_min_t = p.canvas_scan_color_filter_min_t;
  s.scan_color_filter_max_t = p.canvas_scan_color_filter_max_t;
  s.scan_color_legend_visible = p.canvas_scan_color_legend_visible;
  s.polar_visible = p.canvas_polar_visible;
  s.polar_radials = p.canvas_polar_radials;
  s.polar_cap_default_m = p.canvas_polar_cap_default_m;
}

void store_canvas_view_prefs(const kv::scene::GridSettings& s, EditorPrefs& p) {
  p.canvas_snap = s.snap;
  p.canvas_step_select_on_click = s.step_select_on_click;
  p.canvas_show_obstacle_labels = s.show_obstacle_labels;
  p.canvas_data_view = s.data_view;
  p.canvas_scan_color_scheme = s.scan_color_scheme;
  p.canvas_scan_color_scale_policy = s.scan_color_scale_policy;
  p.canvas_scan_distance_min_mm = s.scan_distance_min_mm;
  p.canvas_scan_distance_max_mm = s.scan_distance_max_mm;
  p.canvas_scan_intensity_min = s.scan_intensity_min;
  p.canvas_scan_intensity_max = s.scan_intensity_max;
  p.canvas_scan_color_theme = s.scan_color_theme;
  p.canvas_scan_color_filter_min_t = s.scan_color_filter_min_t;
  p.canvas_scan_color_filter_max_t = s.scan_color_filter_max_t;
  p.canvas_scan_color_legend_visible = s.scan_color_legend_visible;
  p.canvas_polar_visible = s.polar_visible;
  p.canvas_polar_radials = s.polar_radials;
  p.canvas_polar_cap_default_m = s.polar_cap_default_m;
}

std::string lowercase_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The unsigned char parameter keeps tolower's argument in its valid range. Bytes from 0x80 up
  // pass unchanged, so a multi-byte character in the extension is not altered by the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return ext;
}

void open_startup_file(const std::filesystem::path& path, IDocumentService* document,
                       IReplayService* replay, IToastBus& toasts) {
  // Both services are required whichever kind of file is named: a project is not opened while
  // `replay` is null.
  if (path.empty() || document == nullptr || replay == nullptr) return;
  const std::string ext = lowercase_extension(path);
  if (ext == ".lmx") {
    const auto result = document->open(path);
    if (result.ok) return;
    // The toast is the user's message; the log keeps it for a run whose panels never showed.
    log_project_failure("open", path, result);
    show_project_open_error(toasts, path, result.code);
  } else if (ext == ".lwr") {
    const auto result = replay->open(path);
    if (result.opened) return;
    log_file_failure("open the recording", path, static_cast<std::int32_t>(result.code),
                     result.reason);
    show_recording_open_error(toasts, path, result.code, result.reason);
  }
}

std::optional<float> sole_sensor_max_range_m(const kv::ecs::Registry& registry,
                                             const kv::devices::profile::ProfileLibrary& profiles) {
  const auto* sensors = registry.find_pool<kv::scene::LidarSensor>();
  // With two or more sensors there is no single range to report, so that case ends like an empty
  // scene.
  if (sensors == nullptr || sensors->entities().size() != 1) return std::nullopt;
  const auto& sensor = sensors->get(sensors->entities().front());
  const auto profile = profiles.find(sensor.device_profile);
  // A maximum of 0 counts as unknown; otherwise the caller would get a range of 0 m.
  if (!profile.ok() || profile.value().range.max_mm == 0) return std::nullopt;
  // The cast comes before the division, so 12500 mm gives 12.5 m and not 12.
  return static_cast<float>(profile.value().range.max_mm) / 1000.0F;
}

}  // namespace kv::editor
