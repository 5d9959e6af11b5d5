/*
 * Checks how the playhead's position reaches the scene: on each frame, around a save, and when the
 * document is replaced. The fixture keys one entity's x and counts change notifications, so a test
 * can tell whether a frame was applied at all and with what value. The coordinator listens to the
 * document service's save hooks, which the fixture subscribes before a test runs. A separate test
 * covers loading a project's playback settings into a controller.
 */
#include "view_models/animation_playback_coordinator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "services/document_service.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using kv::animation::Interpolation;
using kv::animation::Keyframe;

const std::uint32_t kPositionX = kv::animation::fnv1a_32("position_x");
const std::uint32_t kPlaybackVisibility = kv::animation::fnv1a_32("visibility");

// Linear keys let the expected values be worked out by plain proportion.
Keyframe linear_key(float t, float v) { return Keyframe{t, v, Interpolation::linear, {}, {}}; }

// The shell's side of a document with one entity whose x is keyed 100 at frame 12 and 500 at
// frame 50, and the coordinator over it.
class AnimationPlaybackCoordinatorTest : public ::testing::Test {
 protected:
  AnimationPlaybackCoordinatorTest() : provider_(registry_) {
    scene::register_builtin_properties(properties_);
    service_ = std::make_unique<DocumentServiceImpl>(registry_, history_, document_, provider_,
                                                     properties_, nullptr);
    entity_ = registry_.create();
    registry_.emplace_or_replace(entity_, scene::EntityName{"Box"});
    registry_.emplace_or_replace(entity_, scene::Transform2D{0.0F, 0.0F, 0.0F, 1.0F, 1.0F});
    document_.animation.ensure_active_action();
    action().track(entity_, kPositionX) = {linear_key(12, 100), linear_key(50, 500)};
    coordinator_ = std::make_unique<AnimationPlaybackCoordinator>(playback_, registry_, properties_,
                                                                  *service_, provider_);
    coordinator_->on_changed = [this] { ++changes_; };
    // Without this subscription a save would not move the playhead to the first key, and the save
    // tests depend on that.
    coordinator_->subscribe_save_hooks();
    playback_.set_range(0, 100);
  }

  kv::animation::Action& action() { return *document_.animation.active_action(); }
  float x() const { return registry_.get<scene::Transform2D>(entity_).x; }
  // Frame 40 is 28 of the 38 frames from key to key, so x is 100 + 28 / 38 * 400, about 394.74.
  static float x_at_40() { return 100.0F + (40.0F - 12.0F) / 38.0F * 400.0F; }

  kv::test::TempDir dir_;
  // Declaration order matters: provider_ is built from registry_, and the service and the
  // coordinator are built from the members above them, so they are destroyed before those.
  ecs::Registry registry_;
  scene::CommandHistory history_;
  scene::ProjectDocument document_;
  scene::EcsSceneProvider provider_;
  animation::PropertyRegistry properties_;
  animation::PlaybackController playback_;
  std::unique_ptr<DocumentServiceImpl> service_;
  std::unique_ptr<AnimationPlaybackCoordinator> coordinator_;
  ecs::Entity entity_{};
  int changes_ = 0;
};

TEST_F(AnimationPlaybackCoordinatorTest, SaveWritesTheSceneAtTheFirstKeyAndPutsThePlayheadBack) {
  playback_.set_current_frame(40.0F);
  coordinator_->on_frame();
  EXPECT_FLOAT_EQ(x(), x_at_40());

  const auto path = dir_.path() / "anim.lmx";
  ASSERT_TRUE(service_->save_as(path).ok);

  // The file is read into a registry of its own, so the live scene stays as the save left it and
  // can be checked afterwards.
  ecs::Registry read_back;
  const auto doc = scene::load_project_file(path, read_back, nullptr, properties_);
  ASSERT_TRUE(doc.ok());
  bool found = false;
  for (const auto e : read_back.entities()) {
    if (read_back.has<scene::EntityName>(e) && read_back.get<scene::EntityName>(e).name == "Box") {
      EXPECT_FLOAT_EQ(read_back.get<scene::Transform2D>(e).x, 100.0F);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FLOAT_EQ(playback_.current_frame(), 40.0F);
  // No frame has run since the save, so x is already back at its value for frame 40 together with
  // the playhead. The coordinator is still pending, so the next frame applies the scene once more.
  EXPECT_FLOAT_EQ(x(), x_at_40());
  EXPECT_FALSE(coordinator_->saved);
  EXPECT_TRUE(coordinator_->pending);
}

// A failed save emits no `saved`: the next frame puts the playhead back instead, and a second
// save meanwhile keeps the user's playhead rather than the first key's.
TEST_F(AnimationPlaybackCoordinatorTest, FailedSaveRestoresThePlayheadAtTheNextFrame) {
  playback_.set_current_frame(40.0F);
  coordinator_->on_frame();
  const auto blocker = dir_.path() / "not-a-folder";
  // An ordinary file stands where the path needs a folder, which makes both saves fail.
  std::ofstream(blocker) << "x";
  ASSERT_FALSE(service_->save_as(blocker / "anim.lmx").ok);
  // The save moved the playhead to the first key, at 12, and then failed, so the user's 40 is now
  // held only in `saved`.
  EXPECT_FLOAT_EQ(playback_.current_frame(), 12.0F);
  EXPECT_TRUE(coordinator_->saved);

  ASSERT_FALSE(service_->save_as(blocker / "again.lmx").ok);
  coordinator_->on_frame();
  EXPECT_FALSE(coordinator_->saved);
  EXPECT_FLOAT_EQ(playback_.current_frame(), 40.0F);
  EXPECT_FLOAT_EQ(x(), x_at_40());
}

TEST_F(AnimationPlaybackCoordinatorTest, AppliesOnlyWhenThePlayheadMovesOrIsPending) {
  playback_.set_current_frame(12.0F);
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 1);
  // The playhead has not moved since the last frame, so nothing is applied and the count stays at
  // 1.
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 1);
  playback_.set_current_frame(50.0F);
  coordinator_->suspended = true;
  // The move to 50 is held back but not forgotten: once the suspension ends, the next frame
  // applies it.
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 1);
  coordinator_->suspended = false;
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 2);
  EXPECT_FLOAT_EQ(x(), 500.0F);
  // The playhead stays at 50 here. Replacing the document is enough to have the next frame
  // applied.
  coordinator_->on_document_replaced();
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 3);
}

// A canvas edit's hold does not outlive the document it was made in: the project opened or made
// new is applied at the next frame.
TEST_F(AnimationPlaybackCoordinatorTest, AReplacedDocumentIsAppliedEvenWhileACanvasEditHeld) {
  playback_.set_current_frame(50.0F);
  coordinator_->suspended = true;
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 0);
  // The test does not reset `suspended` itself, so the replacement has to lift the hold.
  coordinator_->on_document_replaced();
  coordinator_->on_frame();
  EXPECT_EQ(changes_, 1);
  EXPECT_FLOAT_EQ(x(), 500.0F);
}

TEST_F(AnimationPlaybackCoordinatorTest, ApplySkipsDeadEntitiesAndPropertiesThatDoNotApply) {
  const auto gone = registry_.create();
  action().track(gone, kPlaybackVisibility) = {linear_key(0, 0)};
  // The entity is destroyed after its track was made, so the action still names an entity that no
  // longer exists.
  registry_.destroy(gone);
  const auto plain = registry_.create();  // no transform
  action().track(plain, kPositionX) = {linear_key(0, 7)};
  action().track(entity_, 12345U) = {linear_key(0, 7)};  // unknown property

  // The three unusable tracks are passed over and the good one is still applied: frame 20 is 8 of
  // 38 frames past the first key, so x is about 184.21. The whole pass gives one notification, not
  // one per track.
  EXPECT_NO_THROW(coordinator_->apply_at(action(), 20.0F));
  EXPECT_FALSE(registry_.alive(gone));
  EXPECT_FALSE(registry_.has<scene::Visible>(gone));
  EXPECT_FALSE(registry_.has<scene::Transform2D>(plain));
  EXPECT_FLOAT_EQ(x(), 100.0F + 8.0F / 38.0F * 400.0F);
  EXPECT_EQ(changes_, 1);
}

TEST(ApplyPlaybackSettings, LoadsTheProjectsBlockAndRewinds) {
  animation::PlaybackController c;
  // The controller starts out playing at frame 90, so that stopping and rewinding to the start
  // frame can be seen.
  c.set_playing(true);
  c.set_current_frame(90.0F);
  scene::AnimationSettings s;
  s.fps = 24.0F;
  s.start_frame = 10;
  s.end_frame = 5;  // raised to the start
  s.loop = true;
  s.mode = animation::ClockSource::sim;
  apply_playback_settings(c, s);
  EXPECT_FLOAT_EQ(c.fps(), 24.0F);
  EXPECT_EQ(c.start_frame(), 10);
  EXPECT_EQ(c.end_frame(), 10);
  EXPECT_TRUE(c.loop());
  EXPECT_EQ(c.mode(), animation::ClockSource::sim);
  EXPECT_FALSE(c.is_playing());
  EXPECT_FLOAT_EQ(c.current_frame(), 10.0F);
  // A negative frame rate is ignored, and the controller keeps the 24 it had.
  s.fps = -1.0F;
  apply_playback_settings(c, s);
  EXPECT_FLOAT_EQ(c.fps(), 24.0F);
}

}  // namespace
}  // namespace kv::editor
