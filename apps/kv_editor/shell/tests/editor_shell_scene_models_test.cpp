// The shell's scene, properties and animation view models over its own services.

#include <gtest/gtest.h>

#include <filesystem>

#include "kv/animation/animation_model.h"
#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/scene/components.h"
#include "shell/editor_shell.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

// Checks that edits made through the shell's view models reach the document and come back from a
// saved project. One test moves a box through the properties model and reads the keys in the
// active action; the other saves, clears and reopens a project, then reads the panel and playhead.
// The models are fetched only after boot, and APPDATA points into a temporary folder meanwhile.
class EditorShellSceneModelsTest : public ::testing::Test {
 protected:
  EditorShellSceneModelsTest() : appdata_("APPDATA", dir_.path().c_str()) {}
  ~EditorShellSceneModelsTest() override { kv::core::set_app_data_folder({}); }

  EditorConfig config() const {
    EditorConfig c;
    c.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
    c.server.host = "127.0.0.1";
    c.server.port = 0;
    return c;
  }

  // Declared before appdata_, whose initializer takes this folder's path: members are built in
  // declaration order.
  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
};

TEST_F(EditorShellSceneModelsTest, InspectorEditsKeyAtThePlayheadOnlyUnderAutoKey) {
  EditorShell shell(config());
  shell.boot(2);
  ASSERT_NE(shell.scene_model(), nullptr);
  ASSERT_NE(shell.properties_model(), nullptr);
  ASSERT_NE(shell.animation_model(), nullptr);

  auto& registry = shell.registry();
  const kv::ecs::Entity box = registry.create();
  registry.emplace_or_replace(box, kv::scene::EntityName{"Box"});
  registry.emplace_or_replace(box, kv::scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  shell.selection()->set_selection({box});
  EXPECT_EQ(shell.selection()->primary_pose(), (SelectionPose{1.0F, 2.0F, 0.0F}));
  shell.playback().set_current_frame(12.0F);

  const std::uint32_t pos_y = kv::animation::fnv1a_32("position_y");
  // Looked up again at each use, so each check sees the action that is active after the latest
  // edit.
  const auto action = [&] {
    return shell.document_service()->document().animation.active_action();
  };
  shell.animation_model()->auto_key = false;
  shell.properties_model()->set_position(1.0F, 3.0F, 0.0F);
  // With an action present, the missing track below means that no key was set.
  ASSERT_NE(action(), nullptr);
  EXPECT_EQ(action()->find_track(box, pos_y), nullptr);

  shell.animation_model()->auto_key = true;
  // Only y differs from the last pose (3 to 4), so position_y gets one key at frame 12 and
  // position_x gets no track.
  shell.properties_model()->set_position(1.0F, 4.0F, 0.0F);
  const auto* keys = action()->find_track(box, pos_y);
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->size(), 1U);
  EXPECT_EQ((*keys)[0].t, 12.0F);
  EXPECT_EQ((*keys)[0].v, 4.0F);
  EXPECT_EQ(action()->find_track(box, kv::animation::fnv1a_32("position_x")), nullptr);
}

TEST_F(EditorShellSceneModelsTest, ThePanelStateAndPlayheadTravelWithTheProjectFile) {
  EditorShell shell(config());
  shell.boot(2);
  ASSERT_NE(shell.animation_model(), nullptr);
  auto& document = *shell.document_service();
  auto& panel = *shell.animation_model();

  panel.search = "door";
  // The file holds whole frames: 37.4 is saved as 37 and reopens as 37.0.
  shell.playback().set_current_frame(37.4F);
  ASSERT_TRUE(document.save_as(dir_.path() / "timeline").ok);
  EXPECT_EQ(document.document().animation_settings.current_frame, 37);
  EXPECT_EQ(document.document().animation_settings.search_query, "door");

  // Clearing the search first proves that the "door" found after reopening came from the file.
  ASSERT_TRUE(document.new_document().ok);
  EXPECT_EQ(panel.search, "");
  ASSERT_TRUE(document.open(dir_.path() / "timeline.lmx").ok);
  EXPECT_EQ(panel.search, "door");
  EXPECT_EQ(shell.playback().current_frame(), 37.0F);
}

}  // namespace
}  // namespace kv::editor
