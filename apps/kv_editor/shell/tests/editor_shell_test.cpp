// The shell in this process: its construction over the runtime, and what it builds over the
// runtime's services (the windowless boot itself: runtime/tests/editor_runtime_boot_test.cpp).

#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/lua/lua_transformer.h"
#include "kv/scene/components.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

class EditorShellTest : public testing::ShellTest {
 protected:
  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }
};

TEST_F(EditorShellTest, ConstructionBuildsOnlyWhatNeedsNoPipeline) {
  {
    EditorShell shell(config());
    EXPECT_EQ(shell_access(shell).runtime().config().prefs_path, app_dir() / "shell_prefs.json");
    EXPECT_TRUE(shell_access(shell).runtime().registry().entities().empty());
    EXPECT_EQ(shell_access(shell).runtime().document().name, "Untitled");
    EXPECT_EQ(shell_access(shell).runtime().pipeline(), nullptr);
    EXPECT_EQ(shell_access(shell).runtime().server(), nullptr);
    EXPECT_FALSE(shell_access(shell).runtime().network_running());
  }
  auto c = config();
  c.prefs_path = dir_.path() / "mine.json";
  EditorShell shell(std::move(c));
  EXPECT_EQ(shell_access(shell).runtime().config().prefs_path, dir_.path() / "mine.json");
}

TEST_F(EditorShellTest, ServicesHoldTheDocumentWorkspaceAndProfile) {
  kv::lua::register_lua_transformer();
  EditorShell shell(config());
  shell_access(shell).boot(2);
  ASSERT_NE(shell_access(shell).runtime().selection(), nullptr);
  ASSERT_NE(shell_access(shell).runtime().document_service(), nullptr);
  ASSERT_NE(shell_access(shell).runtime().pipeline_service(), nullptr);
  ASSERT_NE(shell_access(shell).runtime().profile_service(), nullptr);
  ASSERT_NE(shell_access(shell).unsafe_scripts(), nullptr);
  auto& document = *shell_access(shell).runtime().document_service();
  auto& workspace = *shell_access(shell).runtime().pipeline_service();
  EXPECT_EQ(workspace.mode(), kv::runtime::ModeId::Simulation);

  // A project whose Lua stage asks for the unsafe library: the shell installs its chain with
  // the previous document's opt-in withdrawn, and the warning lists the stage.
  document.set_pipeline_spec(nlohmann::json::array(
      {{{"type", "lua"},
        {"params",
         {{"script", "return {apply = function() end}"}, {"allow_unsafe_stdlib", true}}}}}));
  ASSERT_TRUE(document.save_as(dir_.path() / "site").ok);
  workspace.set_unsafe_scripts_allowed(true);
  ASSERT_TRUE(document.open(dir_.path() / "site.lmx").ok);
  EXPECT_FALSE(workspace.unsafe_scripts_allowed());
  EXPECT_EQ(shell_access(shell).unsafe_scripts()->names(),
            (std::vector<std::string>{"Lua stage at chain position 1"}));
  EXPECT_EQ(shell_access(shell).runtime().registry().entities().size(), 5U);

  ASSERT_TRUE(document.new_document().ok);
  EXPECT_TRUE(shell_access(shell).runtime().registry().entities().empty());
  EXPECT_TRUE(shell_access(shell).unsafe_scripts()->names().empty());

  // A profile chosen in the editor reaches the pipeline.
  ASSERT_TRUE(shell_access(shell).runtime().profile_service()->select("MSR-3A").ok());
  EXPECT_EQ(shell_access(shell).runtime().pipeline()->profile().identity.model, "MSR-3A");

  // The selection's pose is the entity's transform.
  const auto e = add_wall_entity(shell_access(shell).runtime().registry(), "Wall", {1.0F, 2.0F},
                                 {0, 0}, {1, 0});
  shell_access(shell).runtime().selection()->add(e);
  EXPECT_EQ(shell_access(shell).runtime().selection()->primary_pose(),
            (SelectionPose{1.0F, 2.0F, 0.0F}));
}

// Scene, properties and animation view models
TEST_F(EditorShellTest, InspectorEditsKeyAtThePlayheadOnlyUnderAutoKey) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  ASSERT_NE(shell_access(shell).scene_model(), nullptr);
  ASSERT_NE(shell_access(shell).properties_model(), nullptr);
  ASSERT_NE(shell_access(shell).animation_model(), nullptr);

  auto& registry = shell_access(shell).runtime().registry();
  const kv::ecs::Entity box = registry.create();
  registry.emplace_or_replace(box, kv::scene::EntityName{"Box"});
  registry.emplace_or_replace(box, kv::scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  shell_access(shell).runtime().selection()->set_selection({box});
  EXPECT_EQ(shell_access(shell).runtime().selection()->primary_pose(),
            (SelectionPose{1.0F, 2.0F, 0.0F}));
  shell_access(shell).runtime().playback().set_current_frame(12.0F);

  const std::uint32_t pos_y = kv::animation::fnv1a_32("position_y");
  const auto action = [&] {
    return shell_access(shell).runtime().document_service()->document().animation.active_action();
  };
  shell_access(shell).animation_model()->auto_key = false;
  shell_access(shell).properties_model()->set_position(1.0F, 3.0F, 0.0F);
  ASSERT_NE(action(), nullptr);
  EXPECT_EQ(action()->find_track(box, pos_y), nullptr);

  shell_access(shell).animation_model()->auto_key = true;
  shell_access(shell).properties_model()->set_position(1.0F, 4.0F, 0.0F);
  const auto* keys = action()->find_track(box, pos_y);
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->size(), 1U);
  EXPECT_EQ((*keys)[0].t, 12.0F);
  EXPECT_EQ((*keys)[0].v, 4.0F);
  EXPECT_EQ(action()->find_track(box, kv::animation::fnv1a_32("position_x")), nullptr);
}

TEST_F(EditorShellTest, ThePanelStateAndPlayheadTravelWithTheProjectFile) {
  EditorShell shell(config());
  shell_access(shell).boot(2);
  ASSERT_NE(shell_access(shell).animation_model(), nullptr);
  auto& document = *shell_access(shell).runtime().document_service();
  auto& panel = *shell_access(shell).animation_model();

  panel.search = "door";
  shell_access(shell).runtime().playback().set_current_frame(37.4F);
  ASSERT_TRUE(document.save_as(dir_.path() / "timeline").ok);
  EXPECT_EQ(document.document().animation_settings.current_frame, 37);
  EXPECT_EQ(document.document().animation_settings.search_query, "door");

  ASSERT_TRUE(document.new_document().ok);
  EXPECT_EQ(panel.search, "");
  ASSERT_TRUE(document.open(dir_.path() / "timeline.lmx").ok);
  EXPECT_EQ(panel.search, "door");
  EXPECT_EQ(shell_access(shell).runtime().playback().current_frame(), 37.0F);
}

}  // namespace
}  // namespace kv::editor
