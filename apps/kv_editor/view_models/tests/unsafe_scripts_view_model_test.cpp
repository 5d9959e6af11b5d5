// The unsafe-scripts view model over the real pipeline service: which Lua entries ask for the
// unsafe library, and what dismissing and disabling them write back.

#include "view_models/unsafe_scripts_view_model.h"

#include <gtest/gtest.h>

#include "services/tests/pipeline_service_fixture.h"

namespace kv::editor {
namespace {

// Joins a real document service to the pipeline service from the base fixture. Members are built
// in the order declared and destroyed in reverse: the registry must precede the provider that
// takes it, and the connections go before the document they listen to.
class UnsafeScriptsTest : public PipelineServiceTest {
 protected:
  UnsafeScriptsTest() : provider_(registry_) {
    kv::scene::register_builtin_properties(properties_);
    document_ = std::make_unique<DocumentServiceImpl>(registry_, history_, record_, provider_,
                                                      properties_, nullptr);
    // Opening or creating a document installs its chain through this handler, which is what the
    // tests rely on when they run a frame right after open().
    installs_ = document_->document_replaced().connect(
        [this] { service_->install_document_chain(document_->pipeline_spec()); });
    view_model_ = std::make_unique<UnsafeScriptsViewModel>(*document_, *service_);
    dirty_changes_ = document_->changed().connect([this] { ++changed_; });
  }

  kv::ecs::Registry registry_;
  kv::scene::CommandHistory history_;
  kv::scene::ProjectDocument record_;
  kv::scene::EcsSceneProvider provider_;
  kv::animation::PropertyRegistry properties_;
  std::unique_ptr<DocumentServiceImpl> document_;
  Connection installs_;
  std::unique_ptr<UnsafeScriptsViewModel> view_model_;
  Connection dirty_changes_;
  int changed_ = 0;
};

// Positions count every entry from 1, whatever its type: the clamp is 1, the first asking Lua
// entry 2, and the last entry 8. The disabled entry, the one without params and the median stage
// that carries the flag are all passed over.
TEST(UnsafeLuaEntryNames, OnlyEnabledLuaEntriesAskingForTheUnsafeLibrary) {
  json off = lua_entry(true);
  off["enabled"] = false;
  json not_bool = lua_entry(false);
  // A string is not the boolean true, so this entry does not count as asking.
  not_bool["params"]["allow_unsafe_stdlib"] = "yes";
  const json spec = json::array(
      {clamp(10), lua_entry(true), lua_entry(false), off, not_bool, json{{"type", "lua"}},
       json{{"type", "median"}, {"params", {{"allow_unsafe_stdlib", true}}}}, lua_entry(true)});
  EXPECT_EQ(
      unsafe_lua_entry_names(spec),
      (std::vector<std::string>{"Lua stage at chain position 2", "Lua stage at chain position 8"}));
  // A specification that is not an array yields no names.
  EXPECT_TRUE(unsafe_lua_entry_names(json::object()).empty());
}

// The script's output shows which way it ran: 111 while the opt-in is withheld, 222 once it is
// granted.
TEST_F(UnsafeScriptsTest, DismissGrantsTheOptInForThisDocumentOnly) {
  document_->set_pipeline_spec(json::array({clamp(60000), lua_entry(true)}));
  ASSERT_TRUE(document_->save_as(dir_.path() / "unsafe").ok);
  ASSERT_TRUE(document_->open(dir_.path() / "unsafe.lmx").ok);
  EXPECT_EQ(view_model_->names(), (std::vector<std::string>{"Lua stage at chain position 2"}));
  EXPECT_FALSE(service_->unsafe_scripts_allowed());
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{111}));

  view_model_->dismiss();
  EXPECT_TRUE(view_model_->names().empty());
  EXPECT_TRUE(service_->unsafe_scripts_allowed());
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{222}));
  EXPECT_FALSE(document_->is_dirty());  // the pipeline specification never changed
  // The flag stays in the document, since dismissing changes only the service's permission.
  EXPECT_EQ(document_->pipeline_spec()[1]["params"]["allow_unsafe_stdlib"], true);

  // The next document's chain is installed without the previous opt-in.
  ASSERT_TRUE(document_->open(dir_.path() / "unsafe.lmx").ok);
  EXPECT_FALSE(service_->unsafe_scripts_allowed());
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{111}));
  ASSERT_TRUE(document_->new_document().ok);
  EXPECT_TRUE(view_model_->names().empty());
}

TEST_F(UnsafeScriptsTest, DisableAllSwitchesTheEntriesOffAndAlwaysWritesBack) {
  // Without Lua entries: written back all the same, and the document is dirty.
  const json plain = json::array({clamp(500), 7});
  document_->set_pipeline_spec(plain);
  ASSERT_TRUE(document_->save_as(dir_.path() / "plain").ok);
  // Zeroed after the set and the save, so the count below belongs to disable_all() alone.
  changed_ = 0;
  view_model_->disable_all();
  EXPECT_EQ(document_->pipeline_spec(), plain);
  EXPECT_TRUE(document_->is_dirty());
  EXPECT_EQ(changed_, 1);

  json no_params = json{{"type", "lua"}};
  // The flag on a stage that is not Lua must be left as it is, so this entry is expected back
  // unchanged.
  json other = clamp(60000);
  other["params"]["allow_unsafe_stdlib"] = true;
  json safe = lua_entry(false);
  safe["params"]["script"] = "return {apply = function(self, frame) frame.distances[1] = 5 end}";
  document_->set_pipeline_spec(json::array({other, safe, lua_entry(true), no_params}));
  view_model_->refresh();
  EXPECT_EQ(view_model_->names().size(), 1U);
  view_model_->disable_all();

  // The asking entry loses the flag as well as being switched off, hence lua_entry(false) with
  // enabled set to false.
  json off = lua_entry(false);
  off["enabled"] = false;
  // The comparison is exact: the entry without params comes back with a null one, and gains no
  // "enabled" key.
  json no_params_after = json{{"type", "lua"}, {"params", nullptr}};
  EXPECT_EQ(document_->pipeline_spec(), json::array({other, safe, off, no_params_after}));
  EXPECT_TRUE(view_model_->names().empty());
  EXPECT_TRUE(document_->is_dirty());
  // The chain is installed again: the switched-off stage no longer runs after the safe one.
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{5}));
}

}  // namespace
}  // namespace kv::editor
