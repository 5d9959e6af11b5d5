/*
 * Checks how editor preferences pass between JSON, the EditorPrefs record and editor_prefs.json.
 * The first tests hand a json value straight to the reader and look at the fallbacks. The later
 * ones point the process-wide application-data folder at a temporary directory, since saving and
 * loading take no path, and set it back to an empty path at the end. Whole records are compared by
 * turning both sides into JSON again.
 */
#include "settings/editor_prefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kv/core/app_data.h"
#include "settings/settings_json.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using nlohmann::json;

TEST(EditorPrefs, EmptyObjectAndWrongTypesGiveTheDefaults) {
  const EditorPrefs defaults;
  EXPECT_EQ(editor_prefs_to_json(editor_prefs_from_json(json::object())),
            editor_prefs_to_json(defaults));
  EXPECT_EQ(editor_prefs_to_json(editor_prefs_from_json(json::array({1, 2}))),
            editor_prefs_to_json(defaults));
  // Each value has the wrong JSON type for its key. The integer 1 does not count as true, so the
  // flag keeps its default like the others.
  const auto wrong = editor_prefs_from_json(json{{"ui_scale", "big"},
                                                 {"window.maximized", 1},
                                                 {"canvas.snap", "yes"},
                                                 {"measurement.angle_unit", 3}});
  EXPECT_EQ(editor_prefs_to_json(wrong), editor_prefs_to_json(defaults));
}

TEST(EditorPrefs, SpecialReadingRules) {
  // Twenty entries for sixteen slots: the surplus is ignored and the array is still taken.
  std::vector<float> twenty(20, 7.0F);
  const auto p = editor_prefs_from_json(json{
      {"canvas.scan_color_filter_min_t", 1.5},
      {"canvas.scan_color_filter_max_t", -2},
      {"tools.last_obstacle", "fog_region"},
      {"tools.last_atmosphere", "fog_region"},
      {"tools.last_annotation", "measurement"},
      {"tools.last_detection", "detection_line"},
      {"last_active_mode", "Replay"},
      {"window.x", 10.0},
      {"window.y", 10},
      {"window.width", -4},
      {"ui_scale", 2},
      {"theme_choice", "Dark"},
      {"step_stats.col_widths", twenty},
  });
  // Outside 0 to 1 a filter limit returns to its default and is not clamped: 1.5 would clamp to 1
  // and -2 to 0, while the expected values are 0 and 1.
  EXPECT_EQ(p.canvas_scan_color_filter_min_t, 0.0F);
  EXPECT_EQ(p.canvas_scan_color_filter_max_t, 1.0F);
  // A tool word must belong to its own group. fog_region is refused as the last obstacle but taken
  // as the last atmosphere tool.
  EXPECT_EQ(p.tools_last_obstacle, ToolMode::obstacle_rect);
  EXPECT_EQ(p.tools_last_atmosphere, ToolMode::fog_region);
  EXPECT_EQ(p.tools_last_annotation, ToolMode::annotation_rect);
  EXPECT_EQ(p.tools_last_detection, ToolMode::detection_line);
  // Words are matched with their case: "Replay" falls back to Gateway, while "replay" further down
  // is accepted.
  EXPECT_EQ(p.last_active_mode, kv::runtime::ModeId::Gateway);
  // A JSON float is not taken for an integer field even when it is whole, so 10.0 leaves the
  // default and 10 is read. The other way round is allowed: the integer 2 is read into ui_scale.
  EXPECT_EQ(p.window_x, 0);
  EXPECT_EQ(p.window_y, 10);
  EXPECT_EQ(p.window_width, -4);
  EXPECT_EQ(p.ui_scale, 2.0F);
  EXPECT_EQ(p.theme_choice, ui::ThemeChoice::system);
  for (const float w : p.step_stats_col_widths) EXPECT_EQ(w, 7.0F);

  const auto three = editor_prefs_from_json(
      json{{"step_stats.col_widths", {1, 2, 3}}, {"last_active_mode", "replay"}});
  EXPECT_EQ(three.step_stats_col_widths[2], 3.0F);
  // A short array fills the leading slots and leaves the rest at zero.
  EXPECT_EQ(three.step_stats_col_widths[3], 0.0F);
  EXPECT_EQ(three.last_active_mode, kv::runtime::ModeId::Replay);
}

TEST(EditorPrefs, SavedFileHoldsEveryKeyAndReadsBack) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  kv::core::set_app_data_folder(dir.path());
  EditorPrefs p;
  p.window_x = 40;
  p.window_width = 1600;
  p.canvas_data_view = kv::scene::DataView::dots;
  p.tools_last_annotation = ToolMode::annotation_text;
  p.last_active_mode = kv::runtime::ModeId::Proxy;
  save_editor_prefs(refused, p);

  std::ifstream in(dir.path() / "editor_prefs.json");
  const json saved = json::parse(in);
  // The writer emits defaults too, so this count changes whenever a preference key is added or
  // removed.
  EXPECT_EQ(saved.size(), 48U);
  EXPECT_EQ(saved["measurement.distance_unit"], "");
  EXPECT_EQ(saved["measurement.angle_unit"], "deg");
  EXPECT_EQ(saved["canvas.data_view"], "dots");
  EXPECT_EQ(saved["tools.last_annotation"], "annotation_text");
  EXPECT_EQ(saved["last_active_mode"], "proxy");
  // The number kind matters on the way back: the reader refuses a float such as 10.0 for window.x.
  EXPECT_TRUE(saved["window.x"].is_number_integer());
  EXPECT_TRUE(saved["ui_scale"].is_number_float());
  EXPECT_EQ(saved["step_stats.col_widths"].size(), 16U);

  const auto back = load_editor_prefs(refused);
  EXPECT_EQ(editor_prefs_to_json(back), editor_prefs_to_json(p));
  // Later tests must not inherit this test's directory through the process-wide setting.
  kv::core::set_app_data_folder({});
}

// Settings kept in a dotfiles folder and linked into the application-data folder: saving
// replaces the linked file and the link stays.
TEST(EditorPrefs, ALinkedFileIsSavedThroughTheLink) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  const auto app = dir.path() / "app";
  const auto dotfiles = dir.path() / "dotfiles";
  std::filesystem::create_directories(app);
  std::filesystem::create_directories(dotfiles);
  { std::ofstream(dotfiles / "editor_prefs.json") << R"({"window.x": 5})"; }
  // The relative target is resolved from the folder that holds the link, so it leads from app to
  // its sibling dotfiles.
  std::filesystem::create_symlink("../dotfiles/editor_prefs.json", app / "editor_prefs.json");
  kv::core::set_app_data_folder(app);
  EditorPrefs p = load_editor_prefs(refused);
  EXPECT_EQ(p.window_x, 5);
  p.window_x = 77;
  save_editor_prefs(refused, p);
  // Renaming a finished file over the link's own path would turn the link into a regular file;
  // this check catches that.
  EXPECT_TRUE(std::filesystem::is_symlink(app / "editor_prefs.json"));
  std::ifstream in(dotfiles / "editor_prefs.json");
  EXPECT_EQ(json::parse(in)["window.x"], 77);
  EXPECT_EQ(load_editor_prefs(refused).window_x, 77);
  // The link is the one entry left in app, so saving leaves no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app),
                          std::filesystem::directory_iterator()),
            1);
  kv::core::set_app_data_folder({});
}

TEST(EditorPrefs, MalformedOrMissingFileGivesDefaults) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  kv::core::set_app_data_folder(dir.path());
  EXPECT_EQ(editor_prefs_to_json(load_editor_prefs(refused)), editor_prefs_to_json(EditorPrefs{}));
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the load. The text is cut off after a complete window.x, and that 5 must not reach the
  // result.
  std::ofstream(dir.path() / "editor_prefs.json") << "{\"window.x\": 5,";
  EXPECT_EQ(editor_prefs_to_json(load_editor_prefs(refused)), editor_prefs_to_json(EditorPrefs{}));
  kv::core::set_app_data_folder({});
}

TEST(ToolMode, WordsBothWays) {
  EXPECT_EQ(tool_mode_id(ToolMode::annotation_ellipse), "annotation_ellipse");
  // A value without a word of its own is written as "select", so the writer has something to
  // store. Parsing reports unknown words as nullopt instead and leaves the fallback to its caller.
  EXPECT_EQ(tool_mode_id(static_cast<ToolMode>(40)), "select");
  EXPECT_EQ(parse_tool_mode("rain_region"), ToolMode::rain_region);
  EXPECT_EQ(parse_tool_mode("Select"), std::nullopt);
}

}  // namespace
}  // namespace kv::editor
