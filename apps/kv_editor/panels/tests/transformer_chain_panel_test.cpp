/*
 * Drives the transformer chain panel frame by frame through a GUI test driver and checks that
 * edits made in it reach two places: the document's pipeline spec and the list of chains the
 * service was asked to install. The fixture owns the document, service, GUI, Lua rows and panel
 * state, and one shared drawing function ties them together. A typical test sets a chain, draws a
 * frame so the panel takes it up, presses an item by its computed id, then compares the drawn
 * text, the spec and the installs. Rows are addressed by position, so after a move the same row
 * number means another stage. The last tests mix panel edits, edits outside the history, undo and
 * redo.
 */
#include "panels/transformer_chain_panel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/transformers/transformer_registry.h"
#include "panels/tests/text_shows.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "platform/tests/settings_test_support.h"
#include "test_support_temp_dir.h"
#include "view_models/unsafe_scripts_view_model.h"
#include "widgets/lua_row.h"
#include "widgets/tests/scripted_lua_rows.h"
#include "widgets/value_drag.h"

namespace kv::editor {
namespace {

using nlohmann::json;
using testing::chain_button_id;
using testing::chain_node_id;
using testing::PanelGuiDriver;
using testing::PassStage;
using testing::shows;
using testing::stage;
using testing::StatusStage;

// Each label must match the panel's byte for byte, because ImGui hashes the whole label, icon
// bytes included, into the item's id. Text after ## is hashed but not drawn. The character after
// each icon is a space or #, neither a hex digit, so the last \x escape ends where it should.
constexpr const char* kAdd = "\xEE\x85\x85  Add transformer";
constexpr const char* kClear = "\xEE\x85\x8C  Clear all";
// The suffix is the same as in kEnable but the icon differs, and so do the ids: a test has to
// press the label that fits the stage's present state.
constexpr const char* kDisable = "\xEE\xA3\xB4##enabled";
constexpr const char* kEnable = "\xEE\xA3\xB5##enabled";
constexpr const char* kUp = "\xEE\x97\x8E##up";
constexpr const char* kDown = "\xEE\x97\x8F##down";
constexpr const char* kRemove = "\xEE\xA4\xAE##remove";

// Keeps chain order, so a comparison checks order as well as content. An entry without "type"
// yields an empty string rather than throwing.
std::vector<std::string> types_of(const json& chain) {
  std::vector<std::string> types;
  for (const auto& spec : chain) types.push_back(spec.value("type", std::string()));
  return types;
}

// A registered type that the panel has no table entry for.
class UnlistedStage final : public kv::simulation::ITransformer {
 public:
  // One constant serves as registry key, picker entry id and the "type" written into the spec, so
  // the three cannot drift apart.
  static constexpr const char* kType = "chain_panel_unlisted_stage";
  std::string_view type_name() const override { return kType; }
  void apply(kv::devices::ScanFrame&) override {}
};

// Members are destroyed in reverse order of declaration, and the order matters: the panel state
// goes before the rig whose document and service it refers to, and the Lua rows go before the GUI.
class TransformerChainPanelTest : public ::testing::Test {
 protected:
  TransformerChainPanelTest() {
    state_ = std::make_unique<TransformerChainState>(*rig_.document, *rig_.service);
    // Captures this and dereferences the pointers on each call, so a test may replace lua_rows_
    // between frames and the next frame draws with the new one.
    body_ = [this] { draw_transformer_chain(*state_, *lua_rows_, drags_); };
    gui_.frame([] {});  // the panel window exists from here on: its ids can be computed
  }

  // Runs one complete frame, so it is more than a read: the panel takes up a changed document
  // chain, and hover time moves on. Tests that discard the result call it for that effect.
  std::string text() { return gui_.frame_text(body_); }
  // A click on the item through the GUI's own activation; the press lands in the second frame.
  void press(ImGuiID id) {
    // ActivateItem only queues the id for the next frame, so without the second frame nothing
    // would be pressed.
    gui_.frame([&] {
      ImGui::ActivateItem(id);
      body_();
    });
    gui_.frame(body_);
  }
  // The row is a position in the chain, counted from 0, while the labels on screen count from 1.
  void press_row(int row, const char* label, bool open = true) {
    press(chain_button_id(row, label, open));
  }
  // Rebuilds the id ImGui gives an entry inside the popup, which is a window of its own and so not
  // reachable through panel_id alone. It works whether or not the popup is open, but a press lands
  // only while it is.
  ImGuiID picker_entry(const char* type) const {
    const ImGuiID popup = PanelGuiDriver::panel_id("##add_transformer");
    // The prefix and eight hex digits take 16 characters plus the terminator, so the name is not
    // cut short; a cut name would hash to another window.
    char name[32];
    std::snprintf(name, sizeof(name), "##Popup_%08x", popup);
    // Read from the inside out: the window name's hash seeds the type's hash, which in turn seeds
    // the entry's. A length of 0 means the string runs to its terminator.
    return ImHashStr("##entry", 0, ImHashStr(type, 0, ImHashStr(name)));
  }
  // Sets the document's chain as another part of the editor would.
  void document_chain(const json& chain) {
    // Both sides are set without going through the panel, which has to notice the change by itself
    // when next drawn. The service is called here too, so tests take their install count after
    // this call.
    rig_.document->set_pipeline_spec(chain);
    rig_.service->set_transformer_chain(chain);
  }
  // The document's chain `before` and a Lua stage "My Script" that ran in 800 us with status
  // `code`; the pipeline runs `built_before` plain stages before it.
  void lua_stage_after(const json& before, std::size_t built_before, std::uint32_t code,
                       const std::string& error) {
    // The Lua stage comes last in the document, at row before.size(), but at index built_before in
    // the running pipeline. The two differ when an earlier entry is disabled or of an unknown type
    // and so was not built.
    json chain = before;
    chain.push_back(stage("lua"));
    document_chain(chain);
    std::vector<std::unique_ptr<kv::simulation::ITransformer>> stages;
    for (std::size_t n = 0; n < built_before; ++n) stages.push_back(std::make_unique<PassStage>());
    // The time is in microseconds and the panel shows milliseconds: 800.0 reads as "0.8 ms".
    stages.push_back(std::make_unique<StatusStage>(code, error, "My Script", 800.0));
    rig_.run_stages(std::move(stages));
  }
  std::size_t installs() const { return rig_.service->installs.size(); }
  void close_node(int row) {
    // Tree nodes keep their open flag in the current window's storage, so the write has to happen
    // inside a frame. The key comes from the row, not from the stage in it.
    gui_.frame([&] { ImGui::GetStateStorage()->SetInt(chain_node_id(row), 0); });
  }
  // Draws frames while it searches, so it costs hover time and moves the pointer. A negative x
  // means not found; that fails the test without stopping it, and the caller goes on with the bad
  // position.
  ImVec2 locate(ImGuiID id) {
    const ImVec2 at = gui_.find_item(id, 40.0F, 0.0F, 740.0F, body_);
    EXPECT_GE(at.x, 0.0F) << "item not found";
    return at;
  }

  kv::test::TempDir dir_;
  testing::TransformerChainRig rig_;
  PanelGuiDriver gui_;
  // The Lua rows' context, made after the GUI context and gone before it.
  std::unique_ptr<testing::ScriptedLuaRows> lua_rows_ =
      std::make_unique<testing::ScriptedLuaRows>();
  ValueDragContext drags_;
  std::unique_ptr<TransformerChainState> state_;
  std::function<void()> body_;
};

TEST_F(TransformerChainPanelTest, AnEmptyChainOffersOnlyAddingAndTheEmptyState) {
  // Null instead of an empty array, assigned directly to the field: the panel has to show it as an
  // empty chain.
  rig_.document->document().transformers = nullptr;
  const std::string shown = text();
  EXPECT_TRUE(shows(shown, "Add transformer"));
  EXPECT_TRUE(shows(shown, "No transformers in the chain."));
  EXPECT_TRUE(shows(shown, "Add one to filter the scan stream."));
  EXPECT_FALSE(shows(shown, "Clear all"));
  // Drawing must not write: turning the null into an empty array in the document would mark it as
  // changed.
  EXPECT_FALSE(rig_.document->is_dirty());
  EXPECT_EQ(installs(), 0U);
}

TEST_F(TransformerChainPanelTest, PickingMedianCommitsAOneStageChainAndClosesThePicker) {
  press(PanelGuiDriver::panel_id(kAdd));
  // Checked before the entry is pressed, because an empty stack afterwards would prove nothing if
  // the picker had never opened.
  ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
  press(picker_entry("median"));
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array({stage("median")}));
  // Exactly one install: opening the picker must not cause one of its own.
  ASSERT_EQ(installs(), 1U);
  EXPECT_EQ(rig_.service->installs[0], rig_.document->pipeline_spec());
  const std::string shown = text();
  EXPECT_TRUE(shows(shown, "1 item / 1 active"));
  EXPECT_TRUE(shows(shown, "1. Median"));
}

TEST_F(TransformerChainPanelTest, TheHeaderCountsStagesAndTheEnabledOnes) {
  struct Case {
    json chain;
    const char* header;
  };
  const Case cases[] = {
      {json::array({stage("median")}), "1 item / 1 active"},
      {json::array({stage("median"), stage("hampel", false)}), "2 items / 1 active"},
      // Without "enabled", or with one that is not a boolean, a stage counts as active.
      {json::array({json{{"type", "median"}}, json{{"type", "average"}, {"enabled", "no"}}}),
       "2 items / 2 active"},
      {json::array({stage("median", false), stage("average", false), stage("shadow", false)}),
       "3 items / 0 active"},
  };
  // One panel state serves all the cases, so each header also shows that the panel dropped the
  // chain of the case before.
  for (const Case& c : cases) {
    document_chain(c.chain);
    EXPECT_TRUE(shows(text(), c.header)) << c.header;
  }
}

TEST_F(TransformerChainPanelTest, TheEnableToggleWritesABooleanAndInstallsEachTime) {
  // The entry has no "enabled" key, so the stage counts as active and its button is the disabling
  // one. The first press has to add the key.
  document_chain(json::array({json{{"type", "median"}, {"params", {{"window", 5}}}}}));
  (void)text();
  const std::size_t before = installs();
  press_row(0, kDisable);
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["enabled"], false);
  EXPECT_TRUE(shows(text(), "1 item / 0 active"));
  // The button's icon, and with it its id, changed with the state; pressing kDisable again would
  // hit nothing.
  press_row(0, kEnable);
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["enabled"], true);
  EXPECT_EQ(installs(), before + 2);
}

TEST_F(TransformerChainPanelTest, ClearAllCommitsAnEmptyChainInTheSameFrame) {
  document_chain(json::array({stage("median"), stage("average")}));
  (void)text();
  const std::size_t before = installs();
  // The checks follow the second of these frames directly, so a commit put off to a later frame
  // would fail here.
  gui_.frame([&] {
    ImGui::ActivateItem(PanelGuiDriver::panel_id(kClear));
    body_();
  });
  gui_.frame(body_);  // the frame of the press
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array());
  EXPECT_EQ(installs(), before + 1);
  EXPECT_TRUE(shows(text(), "No transformers in the chain."));
}

TEST_F(TransformerChainPanelTest, StagesMoveAndGoOnlyWhereThereIsRoom) {
  document_chain(json::array({stage("average"), stage("median"), stage("hampel")}));
  (void)text();
  // Taken after the chain was set, so only installs caused by the presses below are counted.
  const std::size_t before = installs();
  // The first stage cannot go up and the last cannot go down. Such a press must leave the order
  // alone and also must not reinstall the same chain.
  press_row(0, kUp);
  press_row(2, kDown);
  EXPECT_EQ(installs(), before);
  EXPECT_EQ(types_of(rig_.document->pipeline_spec()),
            (std::vector<std::string>{"average", "median", "hampel"}));

  press_row(1, kUp);
  EXPECT_EQ(types_of(rig_.document->pipeline_spec()),
            (std::vector<std::string>{"median", "average", "hampel"}));
  press_row(0, kDown);
  EXPECT_EQ(types_of(rig_.document->pipeline_spec()),
            (std::vector<std::string>{"average", "median", "hampel"}));
  press_row(2, kRemove);
  EXPECT_EQ(types_of(rig_.document->pipeline_spec()),
            (std::vector<std::string>{"average", "median"}));
  // Up, down and remove make one install each; the two presses without effect make none.
  EXPECT_EQ(installs(), before + 3);
}

TEST_F(TransformerChainPanelTest, ATreeNodeKeepsItsOpenStateWithThePosition) {
  document_chain(json::array({stage("average"), stage("median")}));
  (void)text();
  // Only row 0, the average, is closed. Its parameter help disappears while the help of the median
  // in row 1 stays.
  close_node(0);
  std::string shown = text();
  EXPECT_FALSE(shows(shown, "Frames to average."));
  EXPECT_TRUE(shows(shown, "Odd step-index window."));

  // The stages swap but the open flags stay with the rows, so the average appears open in row 1.
  press_row(1, kUp);
  ASSERT_EQ(types_of(rig_.document->pipeline_spec()),
            (std::vector<std::string>{"median", "average"}));
  shown = text();
  EXPECT_FALSE(shows(shown, "Odd step-index window."));  // the median now sits in the closed row
  EXPECT_TRUE(shows(shown, "Frames to average."));
}

TEST_F(TransformerChainPanelTest, ALuaStageShowsItsStatusWhateverStandsBeforeIt) {
  struct Case {
    const char* what;
    json before;  // the two entries before the Lua stage
    // How many of the entries in before the pipeline really built. With "average" and a disabled
    // "median" it is 1: the Lua stage is row 2 in the document but index 1 in the pipeline, and
    // looking it up by row would miss it.
    std::size_t built_before;
  };
  const Case cases[] = {
      {"two stages", json::array({stage("average"), stage("median")}), 2},
      {"a disabled stage", json::array({stage("average"), stage("median", false)}), 1},
      {"an unknown type", json::array({stage("average"), json{{"type", "no_such_stage"}}}), 1},
  };
  for (const Case& c : cases) {
    // The error text is passed with both codes, so the "[OK]" case shows that the code decides the
    // label and not the presence of a text.
    for (const std::uint32_t code : {2U, 0U}) {
      lua_stage_after(c.before, c.built_before, code, "boom");
      const std::string shown = text();
      EXPECT_TRUE(shows(shown, code > 0 ? "3. My Script [ERR] 0.8 ms" : "3. My Script [OK] 0.8 ms"))
          << c.what << "\n"
          << shown;
      EXPECT_FALSE(shows(shown, "2. My Script")) << c.what;
    }
  }
}

// The tooltip needs three things together: a failing status, a closed node and a pointer that has
// rested long enough. The cases after the first two each take one of them away.
TEST_F(TransformerChainPanelTest, AFailingLuaStageExplainsItselfOnHoverOnlyWhileClosed) {
  // The row's node as the user leaves it, how long the pointer rests on its label line (the
  // hover delay is 0.15 s, nine frames at 60 per second), and whether the error shows.
  struct Case {
    const char* what;
    json before;  // the two entries before the Lua stage
    std::size_t built_before;
    std::uint32_t code;
    bool closed;
    int rest_frames;
    bool tooltip;
  };
  const json two = json::array({stage("average"), stage("median")});
  const json disabled_first = json::array({stage("average", false), stage("median")});
  // 14 frames at 60 per second are about 0.23 s, past the delay; 3 frames are 0.05 s, well short
  // of it.
  const Case cases[] = {
      {"closed, failing", two, 2, 2, true, 14, true},
      {"closed, failing, a disabled stage first", disabled_first, 1, 2, true, 14, true},
      {"closed, failing, pointer just arrived", two, 2, 2, true, 3, false},
      {"open, failing", two, 2, 2, false, 14, false},
      {"closed, running fine", two, 2, 0, true, 14, false},
  };
  const std::string error = "[string \"My Script\"]:3: attempt to index a nil value";
  for (const Case& c : cases) {
    lua_stage_after(c.before, c.built_before, c.code, error);
    // Takes the pointer off the panel and draws once, so that hover time from the previous case
    // does not count in this one.
    gui_.move_mouse(ImVec2(-1.0F, -1.0F));
    // Written in both directions, because the flag set by the previous case would otherwise still
    // hold.
    gui_.frame([&] { ImGui::GetStateStorage()->SetInt(chain_node_id(2), c.closed ? 0 : 1); });
    gui_.frame(body_);

    // The first frame the label line is hovered counts as the first of the rest; the label is
    // read in the second, before any tooltip (whose window ends the frame's text log).
    (void)locate(chain_node_id(2));
    const std::string shown = text();
    EXPECT_TRUE(shows(shown, c.code > 0 ? "3. My Script [ERR] 0.8 ms" : "3. My Script [OK] 0.8 ms"))
        << c.what << "\n"
        << shown;
    // Starts at 2 because locating the label and reading the text already used two frames: a rest
    // of 14 draws 12 more, a rest of 3 draws one more.
    for (int n = 2; n < c.rest_frames; ++n) gui_.frame(body_);
    const ImGuiWindow* tip = PanelGuiDriver::window("##Tooltip_00");
    // ImGui keeps the window object after a tooltip closes, so finding it is not enough; Active
    // tells whether it is in use now.
    const bool tooltip_shown = tip != nullptr && tip->Active;
    EXPECT_EQ(tooltip_shown, c.tooltip) << c.what;
    if (c.tooltip && tooltip_shown) {
      // One line of exactly the error text.
      EXPECT_NEAR(tip->DC.CursorMaxPos.x - tip->DC.CursorStartPos.x,
                  ImGui::CalcTextSize(error.c_str()).x, 1.0F)
          << c.what;
      EXPECT_NEAR(tip->DC.CursorMaxPos.y - tip->DC.CursorStartPos.y, ImGui::GetTextLineHeight(),
                  1.0F)
          << c.what;
    }
  }
}

TEST_F(TransformerChainPanelTest, ALuaStageWithoutANameShowsTheTypesDisplayName) {
  document_chain(json::array({stage("average"), stage("lua")}));
  std::vector<std::unique_ptr<kv::simulation::ITransformer>> stages;
  stages.push_back(std::make_unique<PassStage>());
  // The third argument is the stage's own name, empty here. 1500.0 us is shown as "1.5 ms".
  stages.push_back(std::make_unique<StatusStage>(3, "attempt to index a nil value", "", 1500.0));
  rig_.run_stages(std::move(stages));
  EXPECT_TRUE(shows(text(), "2. Script [ERR] 1.5 ms"));  // no name: the type's display name
}

TEST_F(TransformerChainPanelTest, ParameterEditsCommitAndInstallOnlyWhatChanged) {
  document_chain(json::array({stage("median")}));
  // Makes the panel's chain and the installed one agree before counting, so that an edit with no
  // net change can be told from a real one.
  state_->commit();  // the chain the pipeline holds is the panel's
  const std::size_t before = installs();
  const ImVec2 field = locate(ImHashStr("Window", 0, chain_node_id(0)));

  // 4 is stored as 5, which the pipeline already has: written, not installed.
  rig_.document->save_as(dir_.path() / "p");
  gui_.retype(field, "4", body_);
  gui_.tap_key(GuiKey::Enter, body_);
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 5);
  EXPECT_TRUE(rig_.document->is_dirty());
  EXPECT_EQ(installs(), before);

  // Changed and changed back: both reach the pipeline.
  gui_.retype(field, "7", body_);
  gui_.tap_key(GuiKey::Enter, body_);
  gui_.retype(field, "5", body_);
  gui_.tap_key(GuiKey::Enter, body_);
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 5);
  EXPECT_EQ(installs(), before + 2);
  // A parameter is no undo step of its own: it comes and goes with the stage's steps.
  EXPECT_FALSE(rig_.document->can_undo());
}

// A stored value outside the field's range must survive being drawn; only typing a new one may
// replace it.
TEST_F(TransformerChainPanelTest, AnOutOfRangeThresholdIsKeptUntilEdited) {
  document_chain(json::parse(
      R"([{"type": "average", "enabled": true, "params": {"window": 3, "threshold_mm": 70000}}])"));
  // Several frames, so that a clamp applied on a later frame would be noticed as well.
  for (int n = 0; n < 3; ++n) (void)text();
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["threshold_mm"], 70000);

  gui_.retype(locate(ImHashStr("Threshold mm", 0, chain_node_id(0))), "12", body_);
  gui_.tap_key(GuiKey::Enter, body_);
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["threshold_mm"], 12);
  // The edit of one parameter leaves its neighbour in the same object untouched.
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 3);
}

TEST_F(TransformerChainPanelTest, ARegisteredTypeWithoutMetadataIsWarnedAboutOnce) {
  // The fixture never takes this registration back. It must come before the picker is opened,
  // since the picker lists registered types.
  kv::transformers::TransformerRegistry::instance().register_factory(
      UnlistedStage::kType, [] { return std::make_unique<UnlistedStage>(); });
  // Set up before the picker first opens, because the one expected warning comes while it is being
  // shown.
  kv::test::LogWatch log;
  press(PanelGuiDriver::panel_id(kAdd));
  // The picker is redrawn while open; a warning on each frame would push the count above one.
  for (int n = 0; n < 3; ++n) gui_.frame(body_);
  press(picker_entry(UnlistedStage::kType));
  press(PanelGuiDriver::panel_id(kAdd));  // opened again: no second warning
  gui_.frame(body_);

  const std::string warning =
      std::string("transformers picker: no metadata registered for '") + UnlistedStage::kType + "'";
  int count = 0;
  for (const auto& message : log.messages()) {
    if (message.find(warning) != std::string::npos) ++count;
  }
  EXPECT_EQ(count, 1);
  // Without a table entry the stage still gets a complete spec: an empty params object and enabled
  // set to true.
  EXPECT_EQ(rig_.document->pipeline_spec(),
            json::array({json{
                {"type", UnlistedStage::kType}, {"params", json::object()}, {"enabled", true}}}));
}

// The user's "Allow unsafe stdlib" tick belongs to the stage it was ticked for, not to the row's
// position: a stage that comes to that position and asks for the unsafe library must not get it.
TEST_F(TransformerChainPanelTest, AnUnsafeOptInDoesNotPassToTheNextStageAtItsPosition) {
  // Uses io at the top level, so merely loading the script fails when the unsafe library is
  // absent. That makes the missing permission visible as a compile error.
  const std::string uses_io =
      "local M = {}\nM.params = {}\nM.opener = io.open\nfunction M.apply(self, frame) end\n"
      "return M\n";
  json asks = stage("lua");
  asks["params"]["script"] = uses_io;
  // The document's flag asks for the library, but in this test the user never ticks the box for
  // this stage, so the flag alone must not grant it.
  asks["params"]["allow_unsafe_stdlib"] = true;
  const json ticked = stage("lua");
  // Each edit brings the asking stage to row 0, where the ticked one stood: by swapping, by
  // removal, or by loading a different chain.
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"moved up", [&] { press_row(1, kUp); }},
      {"removed", [&] { press_row(0, kRemove); }},
      {"another document",
       [&] {
         rig_.document->new_document();
         document_chain(json::array({asks}));
       }},
  };
  for (const auto& [name, edit] : edits) {
    // Fresh rows for each case, so that an opt-in from the previous one cannot leak in.
    lua_rows_ = std::make_unique<testing::ScriptedLuaRows>();
    document_chain(json::array({ticked, asks}));
    (void)text();
    lua_rows_->press(0, "Allow unsafe stdlib (io/os/require)");
    (void)text();
    (void)text();
    const RowCache* row0 = lua_rows_->find_row(*lua_rows_->key_of_stage(0));
    ASSERT_NE(row0, nullptr) << name;
    // Preconditions: if the tick had not landed, the checks after the edit would pass without
    // testing anything.
    ASSERT_TRUE(row0->unsafe_opt_in) << name;
    ASSERT_TRUE(row0->transformer->allow_unsafe_stdlib()) << name;

    edit();
    (void)text();
    const json& chain = rig_.document->pipeline_spec();
    // Confirms that the asking stage really is at row 0 now.
    ASSERT_EQ(chain[0]["params"]["script"], uses_io) << name;
    // Looked up again after the edit, since the key at position 0 may now belong to another row.
    const RowCache* row = lua_rows_->find_row(*lua_rows_->key_of_stage(0));
    ASSERT_NE(row, nullptr) << name;
    EXPECT_FALSE(row->unsafe_opt_in) << name;
    EXPECT_FALSE(row->transformer->allow_unsafe_stdlib()) << name;
    EXPECT_FALSE(row->compile_error.empty()) << name;  // io is not there for its top level
  }
}

TEST_F(TransformerChainPanelTest, AnotherProjectsChainIsShownAndItsStagesKeptByTheFirstEdit) {
  rig_.document->set_pipeline_spec(json::array({stage("average"), stage("hampel")}));
  ASSERT_TRUE(rig_.document->save_as(dir_.path() / "other").ok);
  // The panel is then given a chain of its own, so its working copy holds "median" when the saved
  // project is opened.
  rig_.document->new_document();
  press(PanelGuiDriver::panel_id(kAdd));
  press(picker_entry("median"));
  ASSERT_EQ(types_of(rig_.document->pipeline_spec()), (std::vector<std::string>{"median"}));

  // The path was saved without an extension and is opened with .lmx.
  ASSERT_TRUE(rig_.document->open(dir_.path() / "other.lmx").ok);
  const std::string shown = text();
  EXPECT_TRUE(shows(shown, "1. Average"));
  EXPECT_TRUE(shows(shown, "2. Hampel"));
  EXPECT_FALSE(shows(shown, "Median"));

  // An edit commits the panel's whole working copy. Had that still been the old project's, this
  // press would overwrite the opened chain with it.
  press_row(1, kDisable);
  const json& chain = rig_.document->pipeline_spec();
  EXPECT_EQ(types_of(chain), (std::vector<std::string>{"average", "hampel"}));
  EXPECT_EQ(chain[1]["enabled"], false);
  EXPECT_EQ(rig_.service->installs.back(), chain);
}

// A stage taken out, or the whole chain cleared, is one undo step: undo puts the chain back as
// it was, script and all, in the document and in the pipeline, and redo takes it out again.
TEST_F(TransformerChainPanelTest, RemovingOrClearingIsUndoneWithTheScriptsAndInstalledAgain) {
  json lua = stage("lua");
  lua["params"]["script"] = "local M = {}\nfunction M.apply(self, frame) end\nreturn M\n";
  const json chain = json::array({stage("median"), lua});
  document_chain(chain);
  (void)text();
  // Saved so that the dirty flag checked after the removal comes from the removal.
  ASSERT_TRUE(rig_.document->save_as(dir_.path() / "chain").ok);
  ASSERT_FALSE(rig_.document->is_dirty());

  press_row(1, kRemove);
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array({stage("median")}));
  EXPECT_TRUE(rig_.document->is_dirty());
  ASSERT_TRUE(rig_.document->can_undo());
  EXPECT_EQ(rig_.history_undo_label(), "Remove transformer");

  rig_.document->undo();
  EXPECT_EQ(rig_.document->pipeline_spec(), chain);
  // Checked before another frame is drawn, so the undo itself has to pass the chain to the
  // service.
  EXPECT_EQ(rig_.service->installs.back(), chain);
  EXPECT_TRUE(shows(text(), "2. Script"));
  rig_.document->redo();
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array({stage("median")}));
  EXPECT_EQ(rig_.service->installs.back(), json::array({stage("median")}));
  EXPECT_FALSE(shows(text(), "Script"));
  // Brings both stages back, so that clearing below removes more than one.
  rig_.document->undo();
  (void)text();

  // "Clear all", then undone: the panel edits the chain it shows again.
  gui_.frame([&] {
    ImGui::ActivateItem(PanelGuiDriver::panel_id(kClear));
    body_();
  });
  gui_.frame(body_);
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array());
  EXPECT_EQ(rig_.history_undo_label(), "Clear all transformers");
  rig_.document->undo();
  EXPECT_EQ(rig_.document->pipeline_spec(), chain);
  EXPECT_EQ(rig_.service->installs.back(), chain);
  // A working copy left empty by the clear would lose both stages here; the edit has to start from
  // the restored chain.
  press_row(0, kDisable);
  json disabled = chain;
  disabled[0]["enabled"] = false;
  EXPECT_EQ(rig_.document->pipeline_spec(), disabled);
  EXPECT_EQ(rig_.history_undo_label(), "Disable transformer");
}

// Undoing the addition of a stage whose parameter was edited since: the redo brings the stage
// back as it was edited, not as it was added.
TEST_F(TransformerChainPanelTest, RedoingAnAdditionKeepsTheEditsMadeAfterIt) {
  // The chain goes from empty to a median, its window is set to 9, undo gives an empty chain, and
  // redo must give a median with 9.
  press(PanelGuiDriver::panel_id(kAdd));
  press(picker_entry("median"));
  ASSERT_EQ(rig_.history_undo_label(), "Add transformer");
  const ImVec2 field = locate(ImHashStr("Window", 0, chain_node_id(0)));
  gui_.retype(field, "9", body_);
  gui_.tap_key(GuiKey::Enter, body_);
  ASSERT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 9);

  rig_.document->undo();
  // The undo has to remember the stage as it stood at that moment, since the edited window is then
  // nowhere else in the chain.
  EXPECT_EQ(rig_.document->pipeline_spec(), json::array());
  EXPECT_TRUE(shows(text(), "No transformers in the chain."));
  rig_.document->redo();
  ASSERT_EQ(types_of(rig_.document->pipeline_spec()), (std::vector<std::string>{"median"}));
  EXPECT_EQ(rig_.document->pipeline_spec()[0]["params"]["window"], 9);
  EXPECT_EQ(rig_.service->installs.back(), rig_.document->pipeline_spec());
}

// A step of the chain (a stage added, removed, moved, switched off, all cleared) is undone and
// redone as the change it made to the chain as it then stands: a parameter or a script edited
// outside the history, or the unsafe library switched off by "Disable all", stays as it is
// whichever steps are undone or redone around it.
TEST_F(TransformerChainPanelTest, UndoAndRedoOfAStepTouchOnlyWhatTheStepChanged) {
  // The cases expect median(5) after a plain "add median", so 5 has to stay the default window.
  const auto median = [](int window) {
    json spec = stage("median");
    spec["params"]["window"] = window;
    return spec;
  };
  const json hampel = stage("hampel");
  const std::string script_a = "local M = {}\nfunction M.apply(self, frame) end\nreturn M\n";
  const std::string script_b = "local M = {}\nfunction M.init(self) end\nreturn M\n";
  // An empty script leaves the default params alone. That lets the result equal a freshly added
  // Lua stage with only its enabled flag changed.
  const auto lua = [](const std::string& script, bool enabled, bool unsafe) {
    json spec = stage("lua", enabled);
    if (!script.empty()) spec["params"]["script"] = script;
    spec["params"]["allow_unsafe_stdlib"] = unsafe;
    return spec;
  };
  const auto chain = [](std::initializer_list<json> stages) {
    json out = json::array();
    for (const json& spec : stages) out.push_back(spec);
    return out;
  };

  // One step of a case together with the chain it must leave behind.
  struct Action {
    std::function<void()> act;
    std::string what;
    json expected;  // the document's chain afterwards, and the one the pipeline was given last
  };
  // The builders capture their arguments by value, because act runs long after the builder has
  // returned.
  const auto add = [&](const char* type, json expected) {
    return Action{[this, type] {
                    press(PanelGuiDriver::panel_id(kAdd));
                    press(picker_entry(type));
                  },
                  std::string("add ") + type, std::move(expected)};
  };
  const auto window = [&](int row, int value, json expected) {
    return Action{[this, row, value] {
                    // Located anew for each action, since the rows above the field change from
                    // step to step.
                    const ImVec2 field = locate(ImHashStr("Window", 0, chain_node_id(row)));
                    gui_.retype(field, std::to_string(value), body_);
                    gui_.tap_key(GuiKey::Enter, body_);
                  },
                  "window " + std::to_string(value), std::move(expected)};
  };
  // A script applied by the stage's row: its entry edited in the working copy and committed.
  const auto script = [&](int row, const std::string& text, json expected) {
    return Action{[this, row, text] {
                    // Brings the working copy up to the document's chain first; otherwise the row
                    // index could point past its end or into an outdated chain.
                    state_->ensure_loaded();
                    state_->working[static_cast<std::size_t>(row)]["params"]["script"] = text;
                    state_->commit();
                  },
                  "script", std::move(expected)};
  };
  const auto button = [&](int row, const char* label, const char* what, json expected) {
    return Action{[this, row, label] { press_row(row, label); }, what, std::move(expected)};
  };
  const auto clear = [&](json expected) {
    return Action{[this] {
                    gui_.frame([&] {
                      ImGui::ActivateItem(PanelGuiDriver::panel_id(kClear));
                      body_();
                    });
                    gui_.frame(body_);
                  },
                  "clear all", std::move(expected)};
  };
  const auto disable_all = [&](json expected) {
    return Action{[this] {
                    // A new view model for each run, refreshed before it acts, changes the chain
                    // behind the panel's back and adds no undo step.
                    UnsafeScriptsViewModel unsafe(*rig_.document, *rig_.service);
                    unsafe.refresh();
                    unsafe.disable_all();
                  },
                  "Disable all", std::move(expected)};
  };
  const auto undo = [&](json expected) {
    return Action{[this] { rig_.document->undo(); }, "undo", std::move(expected)};
  };
  const auto redo = [&](json expected) {
    return Action{[this] { rig_.document->redo(); }, "redo", std::move(expected)};
  };

  struct Case {
    const char* name;
    json start;
    std::vector<Action> actions;
  };
  // "Disable all" clears both flags, so the stage ends up switched off as well as without the
  // unsafe library, and its script stays.
  const json unsafe_a = lua(script_a, true, true);
  const json disabled_a = lua(script_a, false, false);
  // In the first case a window of 5 is edited to 9 after "hampel" was added. Undo takes out only
  // the hampel and leaves 9; restoring a saved copy of the chain would bring back 5. In the cases
  // with "Disable all", undo and redo move the median in and out while the Lua stage stays
  // disabled, so no step can give the unsafe library back. In the clearing case, undo returns the
  // stages as they were when cleared, with 9.
  const std::vector<Case> cases = {
      {"add, edit, undo, redo",
       chain({median(5)}),
       {add("hampel", chain({median(5), hampel})), window(0, 9, chain({median(9), hampel})),
        undo(chain({median(9)})), redo(chain({median(9), hampel}))}},
      {"add, undo, edit, redo, undo",
       chain({median(5)}),
       {add("hampel", chain({median(5), hampel})), undo(chain({median(5)})),
        window(0, 3, chain({median(3)})), redo(chain({median(3), hampel})),
        undo(chain({median(3)}))}},
      {"an added stage's own edit comes back with its redo",
       chain({median(5)}),
       {add("median", chain({median(5), median(5)})), window(1, 7, chain({median(5), median(7)})),
        undo(chain({median(5)})), redo(chain({median(5), median(7)}))}},
      {"disable, script, two undos, two redos",
       json::array(),
       {add("lua", chain({stage("lua")})),
        button(0, kDisable, "disable", chain({lua("", false, false)})),
        script(0, script_b, chain({lua(script_b, false, false)})),
        undo(chain({lua(script_b, true, false)})), undo(json::array()),
        redo(chain({lua(script_b, true, false)})), redo(chain({lua(script_b, false, false)}))}},
      {"a step, Disable all, undo",
       chain({unsafe_a}),
       {add("median", chain({unsafe_a, median(5)})), disable_all(chain({disabled_a, median(5)})),
        undo(chain({disabled_a})), redo(chain({disabled_a, median(5)}))}},
      {"undo, Disable all, redo",
       chain({unsafe_a}),
       {add("median", chain({unsafe_a, median(5)})), undo(chain({unsafe_a})),
        disable_all(chain({disabled_a})), redo(chain({disabled_a, median(5)})),
        undo(chain({disabled_a}))}},
      {"clear all with edited stages, undo",
       chain({median(5)}),
       {add("hampel", chain({median(5), hampel})), window(0, 9, chain({median(9), hampel})),
        clear(json::array()), undo(chain({median(9), hampel})), undo(chain({median(9)})),
        redo(chain({median(9), hampel})), redo(json::array())}},
      {"remove, edit, undo",
       chain({median(5), hampel}),
       {button(1, kRemove, "remove", chain({median(5)})), window(0, 9, chain({median(9)})),
        undo(chain({median(9), hampel})), redo(chain({median(9)}))}},
      {"move, edit, undo",
       chain({median(5), hampel}),
       {button(1, kUp, "move up", chain({hampel, median(5)})),
        window(1, 9, chain({hampel, median(9)})), undo(chain({median(9), hampel})),
        redo(chain({hampel, median(9)}))}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps an undo in this case from reaching the steps of the one before. The panel state is not
    // replaced and has to follow.
    rig_.document->new_document();  // an empty history
    document_chain(c.start);
    (void)text();
    for (const Action& a : c.actions) {
      // A frame is drawn after each action, so the next one works on a panel that has seen the
      // result.
      a.act();
      (void)text();
      EXPECT_EQ(rig_.document->pipeline_spec(), a.expected)
          << "after " << a.what << ": " << rig_.document->pipeline_spec().dump();
      // Stops the test before back() is called on an empty vector, which would be undefined.
      ASSERT_FALSE(rig_.service->installs.empty());
      // Only the latest install is compared, so an action may install more than once as long as it
      // ends with the expected chain.
      EXPECT_EQ(rig_.service->installs.back(), a.expected)
          << "installed after " << a.what << ": " << rig_.service->installs.back().dump();
    }
  }
}

}  // namespace
}  // namespace kv::editor
