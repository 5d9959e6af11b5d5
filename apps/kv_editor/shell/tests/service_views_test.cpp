// The views the shell builds over the runtime's services, on a runtime alone: the canvas's view
// model on the real document, scan stream and pipeline; the unsafe-scripts warning following the
// open document; the scene, properties and animation view models keying the selection; the
// animation panel's state travelling with the project file; and the curve editor's view made
// from the editor preferences, its six "animation.curve." keys written back at exit.

#include "shell/service_views.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "kv/lua/lua_transformer.h"
#include "kv/scene/components.h"
#include "shell/tests/service_views_fixture.h"
#include "timeline/curve_editor.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/properties_view_model.h"
#include "view_models/scene_view_model.h"
#include "view_models/unsafe_scripts_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using testing::RuntimeWithViews;

class ServiceViewsTest : public testing::TempAppDataTest {};

TEST_F(ServiceViewsTest, ViewportReadsTheRuntimesServices) {
  RuntimeWithViews rig(config());
  EXPECT_EQ(rig.views().viewport(), nullptr);
  rig.boot(2);
  ViewportViewModel* viewport = rig.views().viewport();
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->frames.capacity(), CanvasFrameBuffer::kDefaultCapacity);
  EXPECT_EQ(viewport->camera, CanvasCamera{});

  // The filter window lands in the open document's grid settings.
  viewport->set_scan_color_filter(0.25F, 0.75F);
  const auto& grid = rig.runtime().document_service()->document().grid;
  EXPECT_FLOAT_EQ(grid.scan_color_filter_min_t, 0.25F);
  EXPECT_FLOAT_EQ(grid.scan_color_filter_max_t, 0.75F);
  // The default scene's sensor is the primary one.
  EXPECT_TRUE(viewport->primary_sensor_transform().has_value());
}

TEST_F(ServiceViewsTest, ServicesHoldTheDocumentWorkspaceAndProfile) {
  kv::lua::register_lua_transformer();
  RuntimeWithViews rig(config());
  EditorRuntime& runtime = rig.runtime();
  rig.boot(2);
  ASSERT_NE(runtime.selection(), nullptr);
  ASSERT_NE(runtime.document_service(), nullptr);
  ASSERT_NE(runtime.pipeline_service(), nullptr);
  ASSERT_NE(runtime.profile_service(), nullptr);
  ASSERT_NE(rig.views().unsafe_scripts(), nullptr);
  auto& document = *runtime.document_service();
  auto& workspace = *runtime.pipeline_service();
  EXPECT_EQ(workspace.mode(), kv::runtime::ModeId::Simulation);

  // A project whose Lua stage asks for the unsafe library: the runtime installs its chain with
  // the previous document's opt-in withdrawn, and the warning lists the stage.
  document.set_pipeline_spec(nlohmann::json::array(
      {{{"type", "lua"},
        {"params",
         {{"script", "return {apply = function() end}"}, {"allow_unsafe_stdlib", true}}}}}));
  ASSERT_TRUE(document.save_as(dir_.path() / "site").ok);
  workspace.set_unsafe_scripts_allowed(true);
  ASSERT_TRUE(document.open(dir_.path() / "site.lmx").ok);
  EXPECT_FALSE(workspace.unsafe_scripts_allowed());
  EXPECT_EQ(rig.views().unsafe_scripts()->names(),
            (std::vector<std::string>{"Lua stage at chain position 1"}));
  EXPECT_EQ(runtime.registry().entities().size(), 5U);

  ASSERT_TRUE(document.new_document().ok);
  EXPECT_TRUE(runtime.registry().entities().empty());
  EXPECT_TRUE(rig.views().unsafe_scripts()->names().empty());

  // A profile chosen in the editor reaches the pipeline.
  ASSERT_TRUE(runtime.profile_service()->select("MSR-3A").ok());
  EXPECT_EQ(runtime.pipeline()->profile().identity.model, "MSR-3A");

  // The selection's pose is the entity's transform.
  const auto e = add_wall_entity(runtime.registry(), "Wall", {1.0F, 2.0F}, {0, 0}, {1, 0});
  runtime.selection()->add(e);
  EXPECT_EQ(runtime.selection()->primary_pose(), (SelectionPose{1.0F, 2.0F, 0.0F}));
}

// Scene, properties and animation view models
TEST_F(ServiceViewsTest, InspectorEditsKeyAtThePlayheadOnlyUnderAutoKey) {
  RuntimeWithViews rig(config());
  EditorRuntime& runtime = rig.runtime();
  rig.boot(2);
  ASSERT_NE(rig.views().scene_model(), nullptr);
  ASSERT_NE(rig.views().properties_model(), nullptr);
  ASSERT_NE(rig.views().animation_model(), nullptr);

  auto& registry = runtime.registry();
  const kv::ecs::Entity box = registry.create();
  registry.emplace_or_replace(box, kv::scene::EntityName{"Box"});
  registry.emplace_or_replace(box, kv::scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  runtime.selection()->set_selection({box});
  EXPECT_EQ(runtime.selection()->primary_pose(), (SelectionPose{1.0F, 2.0F, 0.0F}));
  runtime.playback().set_current_frame(12.0F);

  const std::uint32_t pos_y = kv::animation::fnv1a_32("position_y");
  const auto action = [&] {
    return runtime.document_service()->document().animation.active_action();
  };
  rig.views().animation_model()->auto_key = false;
  rig.views().properties_model()->set_position(1.0F, 3.0F, 0.0F);
  ASSERT_NE(action(), nullptr);
  EXPECT_EQ(action()->find_track(box, pos_y), nullptr);

  rig.views().animation_model()->auto_key = true;
  rig.views().properties_model()->set_position(1.0F, 4.0F, 0.0F);
  const auto* keys = action()->find_track(box, pos_y);
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->size(), 1U);
  EXPECT_EQ((*keys)[0].t, 12.0F);
  EXPECT_EQ((*keys)[0].v, 4.0F);
  EXPECT_EQ(action()->find_track(box, kv::animation::fnv1a_32("position_x")), nullptr);
}

TEST_F(ServiceViewsTest, ThePanelStateAndPlayheadTravelWithTheProjectFile) {
  RuntimeWithViews rig(config());
  rig.boot(2);
  ASSERT_NE(rig.views().animation_model(), nullptr);
  auto& document = *rig.runtime().document_service();
  auto& panel = *rig.views().animation_model();

  panel.search = "door";
  rig.runtime().playback().set_current_frame(37.4F);
  ASSERT_TRUE(document.save_as(dir_.path() / "timeline").ok);
  EXPECT_EQ(document.document().animation_settings.current_frame, 37);
  EXPECT_EQ(document.document().animation_settings.search_query, "door");

  ASSERT_TRUE(document.new_document().ok);
  EXPECT_EQ(panel.search, "");
  ASSERT_TRUE(document.open(dir_.path() / "timeline.lmx").ok);
  EXPECT_EQ(panel.search, "door");
  EXPECT_EQ(rig.runtime().playback().current_frame(), 37.0F);
}

class ServiceViewsCurveEditorTest : public testing::TempAppDataTest {
 protected:
  ServiceViewsCurveEditorTest() {
    use_editor_app_data_folder();
    fs::create_directories(prefs_path().parent_path());
  }

  static fs::path prefs_path() { return kv::core::app_data_path("editor_prefs.json"); }
  static void write_prefs(const char* json) { std::ofstream(prefs_path()) << json; }
  static nlohmann::json saved_prefs() {
    std::ifstream in(prefs_path());
    return nlohmann::json::parse(in);
  }
  // editor_prefs.json read, as a start reads it, then the services and their views.
  static std::unique_ptr<RuntimeWithViews> started() {
    auto rig = std::make_unique<RuntimeWithViews>(config());
    rig->runtime().load_editor_prefs();
    rig->boot(2);
    return rig;
  }
};

TEST_F(ServiceViewsCurveEditorTest, ViewStartsFromDefaultsThenTheSavedSettings) {
  {
    auto rig = started();
    const CurveViewState* view = rig->views().curve_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->view_model, rig->views().animation_model());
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
  auto rig = started();
  const CurveViewState& view = *rig->views().curve_view();
  EXPECT_TRUE(view.manual_time);
  EXPECT_FALSE(view.manual_value);
  EXPECT_EQ(view.t_min, 0.0F);
  EXPECT_EQ(view.t_max, 100.0F);
  EXPECT_EQ(view.v_min, -5.0F);
  EXPECT_EQ(view.v_max, 7.5F);
}

TEST_F(ServiceViewsCurveEditorTest, TheSixKeysSurviveAnExitAndAStart) {
  {
    auto rig = started();
    CurveViewState& view = *rig->views().curve_view();
    view.manual_time = true;
    view.manual_value = true;
    view.t_min = -12.5F;
    view.t_max = 340.25F;
    view.v_min = -0.75F;
    view.v_max = 2.5F;
    rig->runtime().save_settings();
  }
  const nlohmann::json saved = saved_prefs();
  EXPECT_EQ(saved.at("animation.curve.manual_time"), true);
  EXPECT_EQ(saved.at("animation.curve.manual_value"), true);
  EXPECT_EQ(saved.at("animation.curve.t_min").get<float>(), -12.5F);
  EXPECT_EQ(saved.at("animation.curve.t_max").get<float>(), 340.25F);
  EXPECT_EQ(saved.at("animation.curve.v_min").get<float>(), -0.75F);
  EXPECT_EQ(saved.at("animation.curve.v_max").get<float>(), 2.5F);

  auto rig = started();
  const CurveViewState& view = *rig->views().curve_view();
  EXPECT_TRUE(view.manual_time);
  EXPECT_TRUE(view.manual_value);
  EXPECT_EQ(view.t_min, -12.5F);
  EXPECT_EQ(view.t_max, 340.25F);
  EXPECT_EQ(view.v_min, -0.75F);
  EXPECT_EQ(view.v_max, 2.5F);
}

}  // namespace
}  // namespace kv::editor
