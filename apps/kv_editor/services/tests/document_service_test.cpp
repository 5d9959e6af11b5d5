/*
 * Drives the document service against a real registry, command history, scene provider and
 * temporary folder, and checks its results together with the exact order of its signals. The
 * fixture appends a word to a shared log for each signal, and a test empties that log before the
 * step it examines. Saving, failing to save, editing, undoing, starting anew and opening are told
 * apart by which signals come, and by what happens to path, dirty state and history. Tests that
 * need a known path call save_as first, since save() has none before that.
 */
#include "services/document_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kv/core/logging.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_snapshot.h"
#include "kv/scene/scene_commands.h"
#include "platform/tests/settings_test_support.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

// The shell's side of the document: store, history, record and scene provider, with a log of
// the service's four signals in the order they came.
class DocumentServiceTest : public ::testing::Test {
 protected:
  // provider_ is built on registry_, which works because members are initialised in the order of
  // their declaration, with registry_ first.
  DocumentServiceTest() : provider_(registry_) {
    scene::register_builtin_properties(properties_);
    service_ = std::make_unique<DocumentServiceImpl>(registry_, history_, document_, provider_,
                                                     properties_, nullptr);
    connections_.push_back(service_->changed().connect([this] { log_.push_back("changed"); }));
    connections_.push_back(
        service_->document_replaced().connect([this] { log_.push_back("replaced"); }));
    connections_.push_back(
        service_->before_save().connect([this] { log_.push_back("before_save"); }));
    connections_.push_back(service_->saved().connect([this] { log_.push_back("saved"); }));
  }

  // Goes through the service's history, so a call also marks the document dirty, adds an undo step
  // labelled "Add" and logs "changed". Tests that do not want that entry call take_log()
  // afterwards.
  ecs::Entity add_named(const std::string& name) {
    scene::EntitySnapshot snapshot;
    snapshot.set(scene::EntityName{name});
    snapshot.set(scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
    auto command = std::make_unique<scene::AddEntityCommand>(std::move(snapshot), "Add");
    // Ownership moves to the service before the entity can be asked for, so a plain pointer is
    // kept. It stays usable only while the executed command is held for undo.
    auto* raw = command.get();
    service_->execute(std::move(command));
    return raw->entity();
  }

  // The exchange leaves an empty log behind, so the next check sees just the signals that came
  // since this call.
  std::vector<std::string> take_log() { return std::exchange(log_, {}); }

  kv::test::TempDir dir_;
  ecs::Registry registry_;
  scene::CommandHistory history_;
  scene::ProjectDocument document_;
  scene::EcsSceneProvider provider_;
  animation::PropertyRegistry properties_;
  // Declared after the objects it was given by reference, so it is destroyed before them.
  std::unique_ptr<DocumentServiceImpl> service_;
  std::vector<std::string> log_;
  std::vector<Connection> connections_;
};

using Log = std::vector<std::string>;

TEST(ProjectExtension, JudgesTheFileNameNotTheFolder) {
  struct Case {
    const char* given;
    const char* written;
  };
  // The comparison is case-sensitive and a foreign extension is kept, not replaced: "scene.LMX"
  // becomes "scene.LMX.lmx". The bare name ".lmx" stays as it is, although std::filesystem reports
  // no extension for it.
  for (const auto& c :
       {Case{"/d/scene.LMX", "/d/scene.LMX.lmx"}, Case{"/d/scene.json", "/d/scene.json.lmx"},
        Case{"/d/plan", "/d/plan.lmx"}, Case{"/d/scene.lmx", "/d/scene.lmx"},
        Case{"/d/v1.lmx/plan", "/d/v1.lmx/plan.lmx"}, Case{"/d/v1.2/plan", "/d/v1.2/plan.lmx"},
        Case{"/d/.lmx", "/d/.lmx"}}) {
    EXPECT_EQ(with_project_extension(c.given), fs::path(c.written)) << c.given;
  }
}

// A successful save_as ends with "changed" because the document's path may be a new one. The name
// given and the name written differ in three of the four rounds, and path() must report the
// written one.
TEST_F(DocumentServiceTest, SaveAsWritesTheProjectFileAndAdoptsItsPath) {
  add_named("Wall");
  take_log();
  for (const char* name : {"scene.LMX", "scene.json", "plan", "scene.lmx"}) {
    SCOPED_TRACE(name);
    const auto result = service_->save_as(dir_.path() / name);
    EXPECT_TRUE(result.ok);
    const fs::path written = with_project_extension(dir_.path() / name);
    EXPECT_TRUE(fs::is_regular_file(written));
    EXPECT_EQ(service_->path(), written);
    EXPECT_FALSE(service_->is_dirty());
    EXPECT_EQ(take_log(), (Log{"before_save", "saved", "changed"}));
  }
  // The name as typed must not appear beside "plan.lmx", and a name that already ends in ".lmx"
  // must not get a second one.
  EXPECT_FALSE(fs::exists(dir_.path() / "plan"));
  EXPECT_FALSE(fs::exists(dir_.path() / "scene.lmx.lmx"));

  // Empty path: nothing written, nothing emitted.
  const auto empty = service_->save_as({});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.code, DocumentError::invalid_path);
  EXPECT_TRUE(take_log().empty());
}

// save() writes to the path adopted earlier, so it has no "changed" to announce, unlike save_as.
TEST_F(DocumentServiceTest, SaveEmitsBeforeSaveAndSavedButNeverChanged) {
  // Never saved: invalid_path and not even before_save.
  const auto never = service_->save();
  EXPECT_FALSE(never.ok);
  EXPECT_EQ(never.code, DocumentError::invalid_path);
  EXPECT_TRUE(take_log().empty());

  ASSERT_TRUE(service_->save_as(dir_.path() / "plan").ok);
  add_named("Post");
  EXPECT_TRUE(service_->is_dirty());
  take_log();
  EXPECT_TRUE(service_->save().ok);
  EXPECT_EQ(take_log(), (Log{"before_save", "saved"}));
  EXPECT_FALSE(service_->is_dirty());

  // A writer failure keeps the dirty state and the path.
  service_->mark_dirty();
  // A regular file where the folder should be stops the writer, whoever runs the test.
  const fs::path blocked = dir_.path() / "blocked";
  // The temporary stream closes at the end of the statement, so the file exists before the save
  // runs into it.
  std::ofstream(blocked) << "x";
  take_log();
  const auto failed = service_->save_as(blocked / "plan");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.code, DocumentError::write_failed);
  // The writer's own words, for the log: the toast names only the file.
  EXPECT_EQ(failed.reason, "Failed to create directories for " + (blocked / "plan.lmx").string() +
                               ": " + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(service_->is_dirty());
  EXPECT_EQ(service_->path(), dir_.path() / "plan.lmx");
  // before_save goes out ahead of the write, so a failed attempt has emitted it already; the other
  // two signals need a success.
  EXPECT_EQ(take_log(), (Log{"before_save"}));
}

TEST_F(DocumentServiceTest, HistoryMarksDirtyAndUndoBackToTheSaveStaysDirty) {
  // Null command, empty stacks: nothing happens, nothing is emitted.
  service_->execute(nullptr);
  service_->undo();
  service_->redo();
  EXPECT_TRUE(take_log().empty());
  EXPECT_FALSE(service_->is_dirty());

  ASSERT_TRUE(service_->save_as(dir_.path() / "plan").ok);
  take_log();
  const auto e = add_named("Wall");
  EXPECT_TRUE(registry_.alive(e));
  EXPECT_TRUE(service_->can_undo());
  EXPECT_EQ(take_log(), (Log{"changed"}));
  service_->undo();
  EXPECT_FALSE(registry_.alive(e));
  EXPECT_TRUE(service_->can_redo());
  EXPECT_EQ(take_log(), (Log{"changed"}));
  EXPECT_TRUE(service_->is_dirty());  // back at the saved state, still dirty
  service_->redo();
  EXPECT_EQ(take_log(), (Log{"changed"}));

  // The nested braces give an array holding one object, {"type": "median"}.
  service_->set_pipeline_spec(nlohmann::json::array({{{"type", "median"}}}));
  EXPECT_EQ(service_->pipeline_spec(), nlohmann::json::array({{{"type", "median"}}}));
  EXPECT_EQ(take_log(), (Log{"changed"}));
}

// The depth in a line is the one after the step: two additions give 1 and 2, two undos 1 and 0,
// the redo 1. The label is the command's "Add", not the entity's name.
TEST_F(DocumentServiceTest, EveryStepThroughTheHistoryIsLoggedAtDebugWithItsLabelAndDepth) {
  const auto logger = kv::core::logger();
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  kv::test::LogWatch log;
  service_->undo();  // nothing to undo or redo: no step, no line
  service_->redo();
  (void)add_named("Wall");
  (void)add_named("Door");
  service_->undo();
  service_->undo();
  service_->redo();
  const auto steps = log.messages();

  logger->set_level(spdlog::level::info);  // at the editor's usual level nothing is said
  kv::test::LogWatch quiet;
  service_->redo();
  const auto unsaid = quiet.messages();
  // The logger does not belong to the fixture, so its former level is put back.
  logger->set_level(level);

  EXPECT_EQ(steps,
            (Log{"edit: Add (undo depth 1)", "edit: Add (undo depth 2)", "undo: Add (undo depth 1)",
                 "undo: Add (undo depth 0)", "redo: Add (undo depth 1)"}));
  EXPECT_TRUE(unsaid.empty());
  // The silent redo still took effect: the depth went from 1 to 2.
  EXPECT_EQ(history_.undo_depth(), 2U);
}

TEST_F(DocumentServiceTest, NewDocumentIsUntitledWithADefaultActionAndAnEmptyStore) {
  ASSERT_TRUE(service_->save_as(dir_.path() / "plan").ok);
  add_named("Wall");
  document_.name = "Old";
  document_.animation.active = "Other";
  // Clears the provider's dirty flag, so that finding it set later shows that new_document did it.
  provider_.sync();
  take_log();

  EXPECT_TRUE(service_->new_document().ok);
  EXPECT_EQ(take_log(), (Log{"replaced", "changed"}));
  EXPECT_TRUE(service_->path().empty());
  EXPECT_FALSE(service_->is_dirty());
  EXPECT_FALSE(service_->can_undo());
  EXPECT_FALSE(service_->can_redo());
  EXPECT_EQ(service_->document().name, "Untitled");
  EXPECT_EQ(service_->document().animation.active, "Default");
  EXPECT_NE(service_->document().animation.active_action(), nullptr);
  EXPECT_TRUE(registry_.entities().empty());
  EXPECT_TRUE(provider_.is_dirty());
  // Comes last because it adds an entity to the store that was just found empty.
  EXPECT_EQ(registry_.create(), 0U);  // numbering starts again
}

TEST_F(DocumentServiceTest, OpenReplacesTheDocumentAndAFailedOpenChangesNothing) {
  add_named("Saved wall");
  document_.name = "Saved";
  ASSERT_TRUE(service_->save_as(dir_.path() / "saved").ok);
  const fs::path saved = dir_.path() / "saved.lmx";

  ASSERT_TRUE(service_->new_document().ok);
  add_named("Unsaved");
  service_->set_pipeline_spec(nlohmann::json::array());
  ASSERT_TRUE(service_->save_as(dir_.path() / "other").ok);
  // Added after the save, so the open document is dirty, has an undo step and holds two entities.
  // A failed open that touched any of these would show.
  add_named("Pending");
  provider_.sync();
  take_log();

  std::ofstream(dir_.path() / "broken.lmx") << "{ not json";
  // A missing file and broken JSON give read_failed; the empty path is refused as invalid_path.
  for (const fs::path& bad :
       {dir_.path() / "missing.lmx", dir_.path() / "broken.lmx", fs::path()}) {
    SCOPED_TRACE(bad.string());
    const auto failed = service_->open(bad);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.code, bad.empty() ? DocumentError::invalid_path : DocumentError::read_failed);
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(service_->path(), dir_.path() / "other.lmx");
    EXPECT_TRUE(service_->is_dirty());
    EXPECT_TRUE(service_->can_undo());
    EXPECT_EQ(registry_.entities().size(), 2U);
    EXPECT_FALSE(provider_.is_dirty());
  }

  EXPECT_TRUE(service_->open(saved).ok);
  EXPECT_EQ(take_log(), (Log{"replaced", "changed"}));
  EXPECT_EQ(service_->path(), saved);
  EXPECT_FALSE(service_->is_dirty());
  EXPECT_FALSE(service_->can_undo());
  EXPECT_EQ(service_->document().name, "Saved");
  EXPECT_TRUE(provider_.is_dirty());
  // Stops the test on an empty store, where dereferencing begin() below would be undefined.
  ASSERT_EQ(registry_.entities().size(), 1U);
  const auto e = *registry_.entities().begin();
  EXPECT_EQ(registry_.get<scene::EntityName>(e).name, "Saved wall");
}

}  // namespace
}  // namespace kv::editor
