/*
 * Checks that swapping the device profile goes through the document's undo history. The swap is
 * committed against two fakes: one holds the current profile and counts how often it is set, the
 * other runs commands on a real command history and registry. Executing, undoing and redoing the
 * command each end in a set_profile call on the first fake, so the test can read the outcome from
 * the profile and the counter.
 */
#include "services/profile_swap_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/command_history.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service_interface.h"
#include "services/profile_service_interface.h"
#include "services/signal.h"

namespace kv::editor {
namespace {

class FakeProfileService final : public IProfileService {
 public:
  const devices::DeviceProfile& profile() const override { return profile_; }
  // Counts calls, not differences: setting an equal profile still adds one. It does not emit
  // changed_ and cannot fail.
  core::Result<void> set_profile(devices::DeviceProfile profile) override {
    profile_ = std::move(profile);
    ++announcements;
    return {};
  }
  std::vector<ProfileLibraryEntry> library_entries() const override { return {}; }
  // Fails for any argument and leaves profile_ alone, so only set_profile can change the profile
  // here.
  core::Result<void> select(std::string_view) override { return core::Error{0, {}}; }
  devices::profile::ProfileLibrary& library() override { return library_; }
  const devices::profile::ProfileLibrary& library() const override { return library_; }
  Signal<>& changed() override { return changed_; }
  int announcements = 0;

 private:
  devices::DeviceProfile profile_;
  devices::profile::ProfileLibrary library_{std::vector<devices::DeviceProfile>{}};
  Signal<> changed_;
};

class FakeDocumentService final : public IDocumentService {
 public:
  // Ownership of the command moves into the history, which runs it on store. A null command is
  // dropped and leaves the undo depth as it was.
  void execute(std::unique_ptr<scene::ICommand> command) override {
    if (command) history.execute(std::move(command), store);
  }
  // What the swap does not use.
  const std::filesystem::path& path() const override { return path_; }
  bool is_dirty() const override { return false; }
  DocumentResult new_document() override { return {}; }
  DocumentResult open(const std::filesystem::path&) override { return {}; }
  DocumentResult save() override { return {}; }
  DocumentResult save_as(const std::filesystem::path&) override { return {}; }
  void mark_dirty() override {}
  bool can_undo() const override { return history.can_undo(); }
  bool can_redo() const override { return history.can_redo(); }
  void undo() override { history.undo(store); }
  void redo() override { history.redo(store); }
  const nlohmann::json& pipeline_spec() const override { return document_.transformers; }
  void set_pipeline_spec(nlohmann::json spec) override { document_.transformers = std::move(spec); }
  scene::ProjectDocument& document() override { return document_; }
  const scene::ProjectDocument& document() const override { return document_; }
  ecs::Registry& registry() override { return store; }
  // There is no provider to return a reference to, so a command that reached for the scene would
  // end the test with an exception.
  scene::EcsSceneProvider& scene_provider() override {
    throw std::logic_error("no scene provider");
  }
  // This accessor and the next three hand out the same signal, so a listener on one would also
  // hear an emission meant for another.
  Signal<>& changed() override { return signal_; }
  Signal<>& document_replaced() override { return signal_; }
  Signal<>& before_save() override { return signal_; }
  Signal<>& saved() override { return signal_; }
  Signal<ecs::Entity, ecs::Entity>& entity_rebound() override { return rebound_; }

  // Public so that the test can drive undo and redo directly. The history is declared after the
  // registry and is therefore destroyed before it.
  ecs::Registry store;
  scene::CommandHistory history;

 private:
  std::filesystem::path path_;
  scene::ProjectDocument document_;
  Signal<> signal_;
  Signal<ecs::Entity, ecs::Entity> rebound_;
};

// Sets only the model name, which is all the checks below compare.
devices::DeviceProfile model(const std::string& name) {
  devices::DeviceProfile p;
  p.identity.model = name;
  return p;
}

TEST(ProfileSwap, CommitIsUndoableAndNamesAnUnlabelledEdit) {
  FakeProfileService profiles;
  profiles.set_profile(model("LX-10"));
  // Declared after the profile service, so the history and its commands are destroyed before the
  // service they act on.
  FakeDocumentService document;
  // With an empty label the entry falls back to the default text checked below.
  commit_profile_swap(profiles, document, model("LX-30"), "");
  EXPECT_EQ(profiles.profile().identity.model, "LX-30");
  EXPECT_EQ(document.history.undo_label(), "Modify simulation settings");
  document.history.undo(document.store);
  EXPECT_EQ(profiles.profile().identity.model, "LX-10");
  document.history.redo(document.store);
  EXPECT_EQ(profiles.profile().identity.model, "LX-30");

  // An unchanged profile still makes an entry the user can see and undo.
  commit_profile_swap(profiles, document, model("LX-30"), "Swap profile");
  EXPECT_EQ(document.history.undo_label(), "Swap profile");
  EXPECT_EQ(document.history.undo_depth(), 2U);
  // The five calls are the initial set_profile, the first swap, its undo, its redo and the second
  // swap, which counts although the profile is equal.
  EXPECT_EQ(profiles.announcements, 5);

  document.execute(nullptr);
  EXPECT_EQ(document.history.undo_depth(), 2U);
}

}  // namespace
}  // namespace kv::editor
