// The curve editor's view in the shell: made with the animation panel's view model from the
// editor preferences, and its six "animation.curve." keys written back at exit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "settings/editor_prefs.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

class EditorShellCurveEditorTest : public testing::ShellTest {
 protected:
  // The folder is redirected before prefs_path() is first asked, so the path leads to the test's
  // own data. The directory is made here because an ofstream creates the file but not its parents.
  EditorShellCurveEditorTest() {
    use_editor_app_data_folder();
    fs::create_directories(prefs_path().parent_path());
  }

  static fs::path prefs_path() { return kv::core::app_data_path("editor_prefs.json"); }
  static void write_prefs(const char* json) { std::ofstream(prefs_path()) << json; }
  // Throws when the file is missing or is not JSON, which fails the test.
  static nlohmann::json saved_prefs() {
    std::ifstream in(prefs_path());
    return nlohmann::json::parse(in);
  }
  // Two boot stages without panel registration are enough for the animation view model and the
  // curve view to exist.
  static std::unique_ptr<EditorShell> started_shell() {
    return make_shell({.stages = 2, .register_panels = false});
  }
};

TEST_F(EditorShellCurveEditorTest, ViewStartsFromDefaultsThenTheSavedSettings) {
  {
    // No preferences file exists yet, so this shell shows the defaults. Its scope ends before
    // write_prefs(), so the next shell is the only one to meet the new file.
    auto shell = started_shell();
    const CurveViewState* view = shell_access(*shell).curve_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->view_model, shell_access(*shell).animation_model());
    EXPECT_FALSE(view->manual_time);
    EXPECT_FALSE(view->manual_value);
    EXPECT_EQ(view->t_min, 0.0F);
    EXPECT_EQ(view->t_max, 100.0F);
    EXPECT_EQ(view->v_min, -1.0F);
    EXPECT_EQ(view->v_max, 1.0F);
  }
  // A time range out of order gives the default times; the values and flags still load.
  write_prefs(R"({"animation.curve.manual_time": true, "animation.curve.t_min": 40.0,
                 "animation.curve.t_max": 10.0, "animation.curve.v_min": -5.0,
                 "animation.curve.v_max": 7.5})");
  // Each range is judged as a pair: 40 to 10 is refused, so both times fall back to 0 and 100,
  // while -5 to 7.5 is in order and stays. The missing manual_value key leaves that flag false.
  auto shell = started_shell();
  const CurveViewState& view = *shell_access(*shell).curve_view();
  EXPECT_TRUE(view.manual_time);
  EXPECT_FALSE(view.manual_value);
  EXPECT_EQ(view.t_min, 0.0F);
  EXPECT_EQ(view.t_max, 100.0F);
  EXPECT_EQ(view.v_min, -5.0F);
  EXPECT_EQ(view.v_max, 7.5F);
}

TEST_F(EditorShellCurveEditorTest, TheSixKeysSurviveAnExitAndAStart) {
  {
    auto shell = started_shell();
    CurveViewState& view = *shell_access(*shell).curve_view();
    view.manual_time = true;
    view.manual_value = true;
    // The four numbers are exact in binary, so they can be compared for equality after the trip
    // through JSON text.
    view.t_min = -12.5F;
    view.t_max = 340.25F;
    view.v_min = -0.75F;
    view.v_max = 2.5F;
    shell_access(*shell).save_settings();
  }
  const nlohmann::json saved = saved_prefs();
  EXPECT_EQ(saved.at("animation.curve.manual_time"), true);
  EXPECT_EQ(saved.at("animation.curve.manual_value"), true);
  EXPECT_EQ(saved.at("animation.curve.t_min").get<float>(), -12.5F);
  EXPECT_EQ(saved.at("animation.curve.t_max").get<float>(), 340.25F);
  EXPECT_EQ(saved.at("animation.curve.v_min").get<float>(), -0.75F);
  EXPECT_EQ(saved.at("animation.curve.v_max").get<float>(), 2.5F);

  // The first shell is gone by now, so these values can only have come from the file.
  auto shell = started_shell();
  const CurveViewState& view = *shell_access(*shell).curve_view();
  EXPECT_TRUE(view.manual_time);
  EXPECT_TRUE(view.manual_value);
  EXPECT_EQ(view.t_min, -12.5F);
  EXPECT_EQ(view.t_max, 340.25F);
  EXPECT_EQ(view.v_min, -0.75F);
  EXPECT_EQ(view.v_max, 2.5F);
}

}  // namespace
}  // namespace kv::editor
