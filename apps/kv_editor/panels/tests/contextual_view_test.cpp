/*
 * Draws the contextual pane in a headless window and checks which view it hands each tab to, and
 * with what data. The fixture replaces the callees in the model with lambdas that append a short
 * text to calls_, so a test reads the order of calls as a list of strings. A test picks a tab, a
 * mode and a density through draw(), which returns the scroll children opened in that frame, and
 * then compares both lists. The export action, the sensor information and the place of the save
 * button are kept as well, so that later steps can use what one frame produced.
 */
#include "panels/contextual_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "view_models/canvas_frame_buffer.h"
#include "panels/tests/status_panels_test_support.h"
#include "services/io_state_service.h"
#include "services/tests/fake_services.h"
#include "view_models/connection_view_model.h"
#include "view_models/properties_view_model.h"
#include "view_models/replay_inspector_view_model.h"
#include "view_models/step_stats_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using ui::DisplayDensity;

// The sequence number is what identifies the frame later, when the CSV recorder writes it into
// calls_.
std::shared_ptr<const kv::devices::ScanFrame> frame_with_sequence(std::uint64_t sequence) {
  auto frame = std::make_shared<kv::devices::ScanFrame>();
  frame->frame_sequence = sequence;
  return frame;
}

// Only the echo varies between replies, which is enough to tell the VV reply from the II reply
// when they are compared whole.
kv::devices::ZevaReply reply(const char* echo) { return {echo, "00P", {}}; }

// Every service the pane reads, with each callee replaced by a recorder of its calls.
class ContextualViewTest : public ::testing::Test {
 protected:
  // The view models are built on the fakes, and the model gets pointers to the same objects, so a
  // change a test makes to selection_, gateway_ or viewport_ is seen by the next draw.
  ContextualViewTest()
      : viewport_(ViewportViewModel::Sources{}),
        properties_(document_, selection_, io_, stats_, telemetry_),
        connection_(gateway_, scans_, ConnectionViewModel::Platform{}),
        replay_inspector_(replay_),
        step_stats_(viewport_) {
    model_.pipeline = &pipeline_;
    model_.scan_stream = &scans_;
    model_.selection = &selection_;
    model_.io_state = &io_;
    model_.gateway = &gateway_;
    // The marked model name travels into the recorded calls, which proves that the callee was
    // given this profile and not a default one.
    model_.active_profile = [] {
      kv::devices::DeviceProfile profile;
      profile.identity.model = "profile-in-force";
      return profile;
    };
    ContextualViewCallees& v = model_.views;
    v.live_sensor_summary = [this](ConnectionViewModel&, DisplayDensity) {
      calls_.push_back("live");
    };
    v.recording_inspector = [this](ReplayInspectorViewModel&) { calls_.push_back("replay"); };
    v.properties_inspector = [this](PropertiesViewModel&, AnimationPanelViewModel*) {
      calls_.push_back("properties");
    };
    v.canvas_controls = [this](ViewportViewModel&, const std::function<void()>& export_frame) {
      calls_.push_back("canvas_controls");
      // The action is kept so that a test can run it directly, with no button to find and after
      // the frame has ended.
      export_action_ = export_frame;
    };
    v.scan_data_table = [this](const kv::devices::DeviceProfile& profile,
                               const kv::simulation::SnapshotHandle::Latest&,
                               const std::optional<std::uint64_t>&) {
      calls_.push_back("scan_data:" + profile.identity.model);
    };
    v.step_stats = [this](StepStatsViewModel&) { calls_.push_back("step_stats"); };
    v.build_sensor_info = [this](const SensorInfoSource& source) {
      calls_.push_back(source.live ? "sensor_info:live"
                                   : "sensor_info:" + source.profile.identity.model);
      sources_.push_back(source);
      // The cursor now stands where the next item will be drawn. The pane draws its save button
      // right after this callee, so this is the button's corner.
      save_button_at_ = ImGui::GetCursorScreenPos();
    };
    v.save_sensor_info = [this] { calls_.push_back("save_sensor_info"); };
    v.draw_sensor_info_section = [this](std::size_t section) {
      calls_.push_back("section" + std::to_string(section));
    };
    v.io_status = [this](IIoStateService&, ModeId mode) {
      calls_.push_back("io_status:" + std::to_string(static_cast<int>(mode)));
    };
    v.timing = [this] { calls_.push_back("timing"); };
    v.save_canvas_csv = [this](const kv::devices::DeviceProfile& profile,
                               const CanvasFrame& frame) {
      // The frame pointer is followed without a check, so the view must not call this for a
      // history slot that holds no frame.
      calls_.push_back("csv:" + profile.identity.model + ":" +
                       std::to_string(frame.frame->frame_sequence));
    };
  }

  // One frame with the pane's window around the view; the names of the scroll children opened.
  std::vector<std::string> draw(ContextualTab tab, ModeId mode, DisplayDensity density,
                                bool with_view_models = true) {
    // The tab and the mode are set before the frame begins, because the view decides from them
    // whether it opens a scroll child at all.
    model_.show(tab);
    pipeline_.switch_to(mode);
    std::vector<std::string> children;
    gui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
      ImGui::SetNextWindowSize(ImVec2(600.0F, 700.0F));
      ImGui::Begin("pane");
      // Only the last three view models are optional and become null together. The viewport and
      // the properties are references and are passed in both cases, while the animation view model
      // is null throughout.
      draw_contextual_view(model_, viewport_, properties_, nullptr,
                           with_view_models ? &replay_inspector_ : nullptr,
                           with_view_models ? &connection_ : nullptr,
                           with_view_models ? &step_stats_ : nullptr, density);
      // The windows are collected inside the frame, after the view has run, so that the list
      // covers the children it has just opened.
      children = testing::active_windows_containing("##contextual_");
      ImGui::End();
    });
    return children;
  }

  // The GUI context comes first, so it exists before the other members and is destroyed after
  // them. The fakes and services stand above the view models that are built on them, and viewport_
  // stands above step_stats_, which takes it in its constructor.
  testing::PanelGuiContext gui_;
  testing::FakePipeline pipeline_;
  testing::FakeDocument document_;
  testing::EmptyScanStream scans_;
  testing::StaticGateway gateway_;
  testing::StubReplayService replay_;
  testing::NoDetectionStats stats_;
  testing::NoTelemetry telemetry_;
  SelectionServiceImpl selection_;
  IoStateServiceImpl io_;
  ViewportViewModel viewport_;
  PropertiesViewModel properties_;
  ConnectionViewModel connection_;
  ReplayInspectorViewModel replay_inspector_;
  StepStatsViewModel step_stats_;
  ContextualViewModel model_;
  std::vector<std::string> calls_;
  std::vector<SensorInfoSource> sources_;
  std::function<void()> export_action_;
  ImVec2 save_button_at_;
};

// One tab with a mode and density that allow it, the part of the child's name to look for, and the
// exact calls expected. needs_view_model marks tabs that must draw nothing when the optional view
// models are null.
struct DispatchCase {
  const char* name;
  ContextualTab tab;
  ModeId mode;
  const char* child;  // the scroll child's id
  std::vector<std::string> calls;
  bool needs_view_model;
};

// Each row is drawn twice, with and without the optional view models. The inspector row expects
// the canvas controls alone because nothing is selected, and the sensor information row expects
// one source followed by its three sections in order.
TEST_F(ContextualViewTest, EachTabOpensItsScrollChildAndCallsItsViewOrNothingWithoutItsModel) {
  const std::vector<DispatchCase> cases = {
      {"live sensor",
       ContextualTab::live_sensor,
       ModeId::Gateway,
       "##contextual_live_sensor_scroll",
       {"live"},
       true},
      {"replay",
       ContextualTab::replay,
       ModeId::Replay,
       "##contextual_replay_scroll",
       {"replay"},
       true},
      {"step stats",
       ContextualTab::step_stats,
       ModeId::Simulation,
       "##contextual_step_stats_scroll",
       {"step_stats"},
       true},
      {"inspector",
       ContextualTab::inspector,
       ModeId::Simulation,
       "##contextual_inspector_scroll",
       {"canvas_controls"},
       false},
      {"scan data",
       ContextualTab::scan_data,
       ModeId::Simulation,
       "##contextual_scan_data_scroll",
       {"scan_data:profile-in-force"},
       false},
      {"sensor info",
       ContextualTab::sensor_info,
       ModeId::Simulation,
       "##contextual_sensor_info_scroll",
       {"sensor_info:profile-in-force", "section0", "section1", "section2"},
       false},
      {"io status",
       ContextualTab::io_status,
       ModeId::Gateway,
       "##contextual_io_status_scroll",
       {"io_status:2"},
       false},
      {"timing",
       ContextualTab::timing,
       ModeId::Simulation,
       "##contextual_timing_scroll",
       {"timing"},
       false},
  };
  // The io status row spells the mode as the text "2", so the enum's value is pinned here. A
  // renumbered enum then fails with a clear cause and not as a puzzling string mismatch.
  ASSERT_EQ(static_cast<int>(ModeId::Gateway), 2);
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    const auto children = draw(c.tab, c.mode, DisplayDensity::advanced);
    ASSERT_EQ(children.size(), 1U);
    EXPECT_NE(children[0].find(c.child), std::string::npos) << children[0];
    EXPECT_EQ(calls_, c.calls);

    calls_.clear();
    const auto without = draw(c.tab, c.mode, DisplayDensity::advanced, false);
    if (c.needs_view_model) {
      EXPECT_TRUE(without.empty());
      EXPECT_TRUE(calls_.empty());
    } else {
      // Tabs without this need must behave the same in both draws. That includes the sensor
      // information, which then takes the profile as its source.
      EXPECT_EQ(without.size(), 1U);
      EXPECT_EQ(calls_, c.calls);
    }
  }
}

// Each of the first five rows differs in one respect from a row that draws in the test above: scan
// data and replay have a lower density, the other three another mode. The last two rows are tabs
// that have no content to draw.
TEST_F(ContextualViewTest, TabsTheWorkspaceOrDensityDoNotAllowAndTheEmptyTabsDrawNothing) {
  struct Case {
    ContextualTab tab;
    ModeId mode;
    DisplayDensity density;
  };
  const std::vector<Case> cases = {
      {ContextualTab::scan_data, ModeId::Simulation, DisplayDensity::essential},
      {ContextualTab::replay, ModeId::Replay, DisplayDensity::standard},
      {ContextualTab::io_status, ModeId::Replay, DisplayDensity::advanced},
      {ContextualTab::live_sensor, ModeId::Simulation, DisplayDensity::advanced},
      {ContextualTab::inspector, ModeId::Proxy, DisplayDensity::advanced},
      {ContextualTab::proxy_log, ModeId::Proxy, DisplayDensity::advanced},
      {ContextualTab::none, ModeId::Simulation, DisplayDensity::advanced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tab));
    calls_.clear();
    EXPECT_TRUE(draw(c.tab, c.mode, c.density).empty());
    EXPECT_TRUE(calls_.empty());
  }
}

// The order matters as well as the presence: the properties of the selection come above the canvas
// controls. The essential density is used, so both parts have to be there even on the smallest
// face.
TEST_F(ContextualViewTest, SelectionSectionOnlyWithASelectionCanvasControlsAlways) {
  (void)draw(ContextualTab::inspector, ModeId::Simulation, DisplayDensity::essential);
  EXPECT_EQ(calls_, (std::vector<std::string>{"canvas_controls"}));

  selection_.set_selection({7});
  calls_.clear();
  (void)draw(ContextualTab::inspector, ModeId::Simulation, DisplayDensity::essential);
  EXPECT_EQ(calls_, (std::vector<std::string>{"properties", "canvas_controls"}));
}

TEST_F(ContextualViewTest, ExportFrameCsvNeedsAPausedHistoryWithAFrameAtThePlayhead) {
  (void)draw(ContextualTab::inspector, ModeId::Simulation, DisplayDensity::advanced);
  // The pane is drawn only once. The action kept from that frame is then called again and again
  // while the history changes, so it has to look at the viewport when it runs and not remember
  // what it saw when it was drawn.
  ASSERT_TRUE(export_action_);
  const auto exported = [this] {
    // Clearing first means that the returned list holds only what this one export caused.
    calls_.clear();
    export_action_();
    return calls_;
  };

  EXPECT_TRUE(exported().empty()) << "empty history, not paused";
  for (std::uint64_t s = 1; s <= 3; ++s) viewport_.frames.push_live({s, frame_with_sequence(s)});
  EXPECT_TRUE(exported().empty()) << "frames but not paused";

  // Pausing leaves the playhead on the newest frame, hence sequence 3.
  viewport_.frames.set_paused(true);
  EXPECT_EQ(exported(), (std::vector<std::string>{"csv:profile-in-force:3"}));
  // Offsets count back from the newest frame: with 1, 2 and 3 held, -2 is sequence 1.
  viewport_.frames.set_playhead(-2);
  EXPECT_EQ(exported(), (std::vector<std::string>{"csv:profile-in-force:1"}));

  // A slot the history kept without a frame.
  viewport_.frames.set_paused(false);
  viewport_.frames.push_live({4, nullptr});
  // The playhead has to be back on the newest slot here. Had it stayed at -2 it would point at
  // sequence 2, which has a frame, and the export would go ahead.
  viewport_.frames.set_paused(true);
  EXPECT_TRUE(exported().empty());
}

// The PP reply is left out on purpose of the stored ones: a reply that has not come must arrive as
// an empty optional, and the source must still count as live.
TEST_F(ContextualViewTest, SensorInfoComesFromTheLiveRepliesOnlyWhileTheGatewayStreams) {
  auto& module = gateway_.module();
  module.store_info_reply(kv::runtime::modules::GatewayModule::InfoReply::vv, reply("VV"));
  module.store_info_reply(kv::runtime::modules::GatewayModule::InfoReply::ii, reply("II"));

  struct Case {
    const char* name;
    ModeId mode;
    std::uint8_t phase;
    bool with_connection;
    bool live;
  };
  // Each of the last three rows breaks one condition of the first: the phase, the connection view
  // model or the mode. So each condition is shown to be needed by itself.
  const std::vector<Case> cases = {
      {"streaming gateway", ModeId::Gateway, 3, true, true},
      {"handshaking gateway", ModeId::Gateway, 2, true, false},
      {"no connection view model", ModeId::Gateway, 3, false, false},
      {"simulation", ModeId::Simulation, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_.phase = c.phase;
    sources_.clear();
    (void)draw(ContextualTab::sensor_info, c.mode, DisplayDensity::advanced, c.with_connection);
    ASSERT_EQ(sources_.size(), 1U);
    const SensorInfoSource& source = sources_[0];
    EXPECT_EQ(source.live, c.live);
    if (c.live) {
      EXPECT_EQ(source.vv, reply("VV"));
      EXPECT_FALSE(source.pp.has_value());
      EXPECT_EQ(source.ii, reply("II"));
    } else {
      EXPECT_EQ(source.profile.identity.model, "profile-in-force");
      // Replies are in store during these rows too, so a source that is not live has to leave them
      // out and carry only the profile.
      EXPECT_FALSE(source.vv || source.pp || source.ii);
    }
  }
}

// Plays a whole click across frames, since an ImGui button reacts when the mouse is released over
// it after being pressed there. The pointer is moved in one frame, pressed in the next and
// released in the last.
TEST_F(ContextualViewTest, SaveToTextFileHandsOverThisFramesSensorInfo) {
  // The pane's first frame only measures it; the button has its place from the second.
  (void)draw(ContextualTab::sensor_info, ModeId::Simulation, DisplayDensity::standard);
  (void)draw(ContextualTab::sensor_info, ModeId::Simulation, DisplayDensity::standard);
  gui_.set_mouse(save_button_at_.x + 4.0F, save_button_at_.y + 4.0F);
  (void)draw(ContextualTab::sensor_info, ModeId::Simulation, DisplayDensity::standard);
  gui_.set_mouse_down(true);
  (void)draw(ContextualTab::sensor_info, ModeId::Simulation, DisplayDensity::standard);
  gui_.set_mouse_down(false);
  // Cleared just before the frame of the release, so the comparison covers that single frame.
  calls_.clear();
  (void)draw(ContextualTab::sensor_info, ModeId::Simulation, DisplayDensity::standard);
  // The source is built before the save and the sections are drawn after it, so what is saved was
  // gathered in this frame and not in an earlier one.
  EXPECT_EQ(calls_, (std::vector<std::string>{"sensor_info:profile-in-force", "save_sensor_info",
                                              "section0", "section1", "section2"}));
}

}  // namespace
}  // namespace kv::editor
