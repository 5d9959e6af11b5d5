#include "view_models/transformer_chain_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/transformers/chain_spec.h"
#include "kv/transformers/transformer_registry.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "test_support_temp_dir.h"
#include "view_models/unsafe_scripts_view_model.h"

namespace kv::editor {
namespace {

using nlohmann::json;
using testing::PassStage;
using testing::stage;
using testing::StatusStage;

class TransformerChainStateTest : public ::testing::Test {
 protected:
  TransformerChainStateTest() {
    writes_ = rig_.document->changed().connect([this] { ++document_changes_; });
    state_ = std::make_unique<TransformerChainState>(*rig_.document, *rig_.service);
  }

  std::size_t installs() const { return rig_.service->installs.size(); }

  kv::test::TempDir dir_;
  testing::TransformerChainRig rig_;
  Connection writes_;
  int document_changes_ = 0;
  std::unique_ptr<TransformerChainState> state_;
};

TEST(DefaultTransformerSpec, LuaBuiltInAndUnknownTypes) {
  testing::TransformerChainRig rig;  // registers the built-in types and "lua"
  const json lua = json::parse(R"({"type": "lua", "enabled": true, "params": {
      "script": "\nlocal M = {}\nM.params = {}\nfunction M.init(self) end\nfunction M.apply(self, frame) end\nreturn M\n",
      "param_values": {}, "allow_unsafe_stdlib": false, "time_budget_ms": 10}})");
  EXPECT_EQ(make_default_transformer_spec("lua"), lua);

  // A built-in type: its codec's default parameters, whatever they are, and enabled.
  for (const std::string& type : kv::transformers::TransformerRegistry::instance().type_names()) {
    if (type == "lua") continue;
    const auto made = kv::transformers::TransformerRegistry::instance().create(type);
    ASSERT_NE(made, nullptr) << type;
    json expected = kv::transformers::spec_to_json(*made);
    expected["enabled"] = true;
    EXPECT_EQ(make_default_transformer_spec(type), expected) << type;
  }
  EXPECT_EQ(make_default_transformer_spec("Median"),
            json::parse(R"({"type": "Median", "enabled": true, "params": {}})"));
}

TEST_F(TransformerChainStateTest, ADocumentWithoutChainLoadsAsAnEmptyArray) {
  rig_.document->document().transformers = nullptr;
  state_->ensure_loaded();
  EXPECT_EQ(state_->working, json::array());
  EXPECT_TRUE(state_->loaded);
  EXPECT_FALSE(state_->applied);
  state_->working.push_back(stage("median"));
  state_->commit();
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array({stage("median")}));
  EXPECT_EQ(installs(), 1U);
}

TEST_F(TransformerChainStateTest, EveryCommitWritesTheDocumentButOnlyAChangeIsInstalled) {
  state_->ensure_loaded();
  state_->working.push_back(stage("median"));
  state_->commit();
  ASSERT_EQ(installs(), 1U);

  // Off, then on again: each differs from the chain installed before it.
  state_->working[0]["enabled"] = false;
  state_->commit();
  state_->working[0]["enabled"] = true;
  state_->commit();
  EXPECT_EQ(document_changes_, 3);
  ASSERT_EQ(installs(), 3U);
  EXPECT_FALSE(kv::transformers::spec_enabled(rig_.service->installs[1][0]));

  // A commit of the chain installed last still makes the document modified; 5 and 5.0 are
  // the same number.
  rig_.document->save_as(dir_.path() / "saved");
  ASSERT_FALSE(rig_.document->is_dirty());
  state_->working[0]["params"]["window"] = 5.0;
  state_->commit();
  EXPECT_TRUE(rig_.document->is_dirty());
  EXPECT_EQ(document_changes_, 5);  // save-as announced itself too
  EXPECT_EQ(installs(), 3U);
}

TEST_F(TransformerChainStateTest, AnotherProjectsChainIsTakenUpAndItsOtherStagesKept) {
  const json other = json::array({stage("average"), stage("hampel", false), stage("median")});
  rig_.document->set_pipeline_spec(other);
  ASSERT_TRUE(rig_.document->save_as(dir_.path() / "other").ok);
  rig_.document->new_document();

  state_->ensure_loaded();
  state_->working.push_back(stage("shadow"));
  state_->commit();
  const std::size_t before = installs();

  ASSERT_TRUE(rig_.document->open(dir_.path() / "other.lmx").ok);
  state_->ensure_loaded();
  EXPECT_EQ(state_->working, rig_.document->pipeline_spec());
  EXPECT_FALSE(state_->applied);
  // The first edit keeps the project's stages and reaches the pipeline.
  state_->working[2]["enabled"] = false;
  state_->commit();
  ASSERT_EQ(rig_.document->pipeline_spec().size(), 3U);
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["type"], "average");
  EXPECT_EQ(rig_.document->pipeline_spec()[1], state_->working[1]);
  EXPECT_EQ(installs(), before + 2);  // the opened project's own install, then the edit
}

TEST_F(TransformerChainStateTest, AStepIsCommittedOnceAndUndoneIntoDocumentAndPipeline) {
  state_->ensure_loaded();
  state_->working.push_back(stage("median"));
  state_->commit();
  const json one = state_->working;
  const std::size_t before = installs();
  const int changes = document_changes_;

  state_->run_step(TransformerChainStep::insert_at(1, stage("average")), "Add transformer");
  const json two = json::array({stage("median"), stage("average")});
  EXPECT_EQ(state_->working, two);
  EXPECT_EQ(rig_.document->pipeline_spec(), two);
  EXPECT_EQ(installs(), before + 1);
  EXPECT_EQ(document_changes_, changes + 1);
  EXPECT_TRUE(rig_.document->is_dirty());
  EXPECT_EQ(rig_.history_undo_label(), "Add transformer");
  // Handed over by the step: a commit of the same chain installs nothing more.
  state_->commit();
  EXPECT_EQ(installs(), before + 1);

  rig_.document->undo();
  EXPECT_EQ(rig_.document->pipeline_spec(), one);
  EXPECT_EQ(rig_.service->installs.back(), one);
  // The state takes the document's chain afresh, and hands its next commit on.
  state_->ensure_loaded();
  EXPECT_EQ(state_->working, one);
  state_->commit();
  EXPECT_EQ(rig_.service->installs.back(), one);
  rig_.document->redo();
  EXPECT_EQ(rig_.document->pipeline_spec(), two);
  EXPECT_EQ(rig_.service->installs.back(), two);

  // Edits of the working copy not yet committed go into the document with the step, outside
  // it: its undo leaves them.
  state_->ensure_loaded();
  state_->working[0]["params"]["window"] = 9;
  state_->run_step(TransformerChainStep::enable(1, false), "Disable transformer");
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 9);
  EXPECT_EQ(rig_.document->pipeline_spec()[1]["enabled"], false);
  EXPECT_EQ(rig_.service->installs.back(), rig_.document->pipeline_spec());
  rig_.document->undo();
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 9);
  EXPECT_EQ(rig_.document->pipeline_spec()[1]["enabled"], true);
}

TEST_F(TransformerChainStateTest, ReopeningTheSameChainStillInstallsTheNextCommit) {
  // The opened project's install replaced what the state handed over, even though the chains
  // read the same: the next commit must not be skipped as unchanged.
  state_->ensure_loaded();
  state_->working.push_back(stage("median"));
  state_->commit();
  ASSERT_TRUE(rig_.document->save_as(dir_.path() / "same").ok);
  ASSERT_TRUE(rig_.document->open(dir_.path() / "same.lmx").ok);
  const std::size_t before = installs();
  state_->commit();
  EXPECT_EQ(installs(), before + 1);
}

TEST_F(TransformerChainStateTest, DisableAllIsNotUndoneByTheNextPanelEdit) {
  UnsafeScriptsViewModel unsafe(*rig_.document, *rig_.service);
  json lua = stage("lua");
  lua["params"]["allow_unsafe_stdlib"] = true;
  state_->ensure_loaded();
  state_->working = json::array({stage("median"), lua});
  state_->commit();

  unsafe.refresh();
  unsafe.disable_all();
  ASSERT_FALSE(kv::transformers::spec_enabled(rig_.document->pipeline_spec()[1]));

  state_->ensure_loaded();
  state_->working[0]["params"]["window"] = 7;
  state_->commit();
  const json& chain = rig_.document->pipeline_spec();
  EXPECT_FALSE(kv::transformers::spec_enabled(chain[1]));
  EXPECT_EQ(chain[1]["params"]["allow_unsafe_stdlib"], false);
  EXPECT_EQ(chain[0]["params"]["window"], 7);
  EXPECT_EQ(rig_.service->installs.back(), chain);
}

TEST_F(TransformerChainStateTest, LuaStatusRowsCarryTheStagesPositionInTheChain) {
  // Only enabled stages of known types are built: the Lua stage is the second one built but
  // the fourth entry.
  state_->ensure_loaded();
  state_->working = json::array(
      {stage("average"), stage("median", false), json{{"type", "no_such_stage"}}, stage("lua")});
  state_->commit();
  ASSERT_EQ(rig_.service->transformer_chain_positions(), (std::vector<std::size_t>{0, 3}));

  std::vector<std::unique_ptr<kv::simulation::ITransformer>> stages;
  stages.push_back(std::make_unique<PassStage>());
  stages.push_back(std::make_unique<StatusStage>(2, "boom", "My Script", 800.0));
  rig_.run_stages(std::move(stages));
  const auto rows = state_->lua_statuses();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].index, 3U);
  EXPECT_EQ(rows[0].failure_count, 2U);
  EXPECT_EQ(rows[0].info, "My Script");
}

}  // namespace
}  // namespace kv::editor
