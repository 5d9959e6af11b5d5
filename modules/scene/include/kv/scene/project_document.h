#pragma once
// The state of an open project that does not live on an entity: name, grid and scan-view
// settings, transformer chain, ruler guides, replay position and the animation.
//
//   DataView, ScanColorScheme, ScanColorScalePolicy, ScanColorTheme   viewport enumerations
//   to_string / parse_*                                               their file texts
//   GridSettings, ProjectBookmark, ProjectReplayState, ProjectDocument

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/animation/animation_model.h"
#include "kv/scene/animation_file.h"

namespace kv::scene {

enum class DataView : std::int32_t { lines = 0, dots = 1, polylines = 2 };
enum class ScanColorScheme : std::int32_t {
  echo_number = 0,
  distance = 1,
  intensity = 2,
  cluster = 3
};
enum class ScanColorScalePolicy : std::int32_t { auto_session = 0, auto_frame = 1, fixed = 2 };
enum class ScanColorTheme : std::int32_t {
  red_lava = 0,
  blue_green_yellow_red = 1,
  cool_to_warm = 2,
  rainbow = 3,
  greyscale = 4,
};

// The text a file holds; a value outside the enumeration gives the text of value 0.
std::string_view to_string(DataView value);
std::string_view to_string(ScanColorScheme value);
std::string_view to_string(ScanColorScalePolicy value);
std::string_view to_string(ScanColorTheme value);

// Exact, case-sensitive; any other text gives value 0 without a message.
DataView parse_data_view(std::string_view text);
ScanColorScheme parse_scan_color_scheme(std::string_view text);
ScanColorScalePolicy parse_scan_color_scale_policy(std::string_view text);
ScanColorTheme parse_scan_color_theme(std::string_view text);

struct GridSettings {
  bool snap = true;
  bool polar_visible = true;
  bool polar_radials = false;
  float polar_cap_default_m = 100.0F;
  bool step_select_on_click = true;
  bool show_obstacle_labels = false;
  DataView data_view = DataView::lines;
  ScanColorScheme scan_color_scheme = ScanColorScheme::echo_number;
  ScanColorScalePolicy scan_color_scale_policy = ScanColorScalePolicy::auto_session;
  float scan_distance_min_mm = 0.0F;
  float scan_distance_max_mm = 100000.0F;
  float scan_intensity_min = 0.0F;
  float scan_intensity_max = 62500.0F;
  ScanColorTheme scan_color_theme = ScanColorTheme::red_lava;
  float scan_color_filter_min_t = 0.0F;
  float scan_color_filter_max_t = 1.0F;
  bool scan_color_legend_visible = true;
  float cluster_split_mm = 300.0F;
  std::int32_t cluster_min_steps = 3;
  bool cluster_show_noise = true;

  friend bool operator==(const GridSettings&, const GridSettings&) = default;
};

struct ProjectBookmark {
  std::uint64_t frame = 0;
  std::string label;
  friend bool operator==(const ProjectBookmark&, const ProjectBookmark&) = default;
};

struct ProjectReplayState {
  std::filesystem::path recording;
  std::uint64_t last_frame = 0;
  bool loop_enabled = false;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  std::vector<ProjectBookmark> bookmarks;

  bool is_empty() const {
    return recording.empty() && last_frame == 0 && !loop_enabled && loop_start == 0 &&
           loop_end == 0 && bookmarks.empty();
  }
  friend bool operator==(const ProjectReplayState&, const ProjectReplayState&) = default;
};

inline constexpr const char* kUntitledProjectName = "Untitled";

struct ProjectDocument {
  std::string name = kUntitledProjectName;
  GridSettings grid;
  nlohmann::json transformers = nlohmann::json::array();  // chain specification
  animation::AnimationData animation;
  AnimationSettings animation_settings;
  ProjectReplayState replay;
  std::vector<float> vertical_guides;    // world x, metres
  std::vector<float> horizontal_guides;  // world y, metres
};

}  // namespace kv::scene
