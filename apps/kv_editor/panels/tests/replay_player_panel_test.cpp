/*
 * Draws the replay transport, navigator and workspace into a test GUI, presses or hovers their
 * widgets, and checks both the text shown and the state left behind. Input passes through the view
 * models of PlayerRig into ControllerReplay, which wraps a real controller, so positions, the loop
 * flag and events are genuine, while seeks and speeds are only recorded for comparison. Negative
 * frame counts stand for a service without a controller; its status then comes entirely from the
 * scripted values. Tests change that scripted status or the view models' fields between draws, and
 * the next draw has to show the difference.
 */
#include "panels/replay_player_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "panels/tests/panel_gui_rig.h"
#include "ui/tests/panel_test_gui.h"
#include "services/tests/fake_services.h"
#include "ui/theme_palette.h"
#include "services/tests/replay_test_doubles.h"
#include "widgets/tests/draw_list_probe.h"
#include "widgets/time_series_plot.h"

namespace kv::editor {
namespace {

using Event = kv::replay::ReplayController::Event;
using testing::PanelGui;
using testing::shows;

// A replay service over a real controller of `frames` frames (none when frames is negative),
// whose speed and toggles the test watches.
class ControllerReplay final : public testing::StubReplayService {
 public:
  // Zero still builds a controller, one with no frames; only a negative count leaves controller_
  // null. The listener captures this, so the object must stay at its address for as long as the
  // controller lives.
  explicit ControllerReplay(int frames) {
    if (frames >= 0) {
      controller_ = std::make_unique<kv::replay::ReplayController>(frames);
      controller_->add_listener([this](Event e) { events.push_back(e); });
    }
  }
  // Starts from the scripted status and overwrites loaded, count, index and playing from the
  // controller when there is one. Path and speed come from scripted in both cases, so a test can
  // set them beside a running controller.
  Status status() const override {
    Status s = scripted;
    if (controller_) {
      s.loaded = true;
      s.frame_count = controller_->frame_count();
      s.frame_index = controller_->current();
      s.playing = controller_->playing();
    }
    return s;
  }
  void toggle_play() override {
    if (controller_) controller_->toggle();
  }
  // Recorded only: the controller does not move, so a navigator jump is checked through seeks and
  // not through current().
  void seek(std::uint64_t frame) override { seeks.push_back(frame); }
  void set_speed(float speed) override { speeds.push_back(speed); }
  kv::replay::ReplayController* controller() const override { return controller_.get(); }

  Status scripted;
  std::vector<Event> events;
  std::vector<std::uint64_t> seeks;
  std::vector<float> speeds;

 private:
  // Declared after events, so it is destroyed first and the listener never outlives the vector it
  // writes to.
  std::unique_ptr<kv::replay::ReplayController> controller_;
};

// Members are initialised in declaration order, so the services must stay above the view models
// that are built from them.
struct PlayerRig {
  explicit PlayerRig(int frames) : replay(frames) {}
  ControllerReplay replay;
  kv::editor::testing::AnsweringDialogs dialogs;
  ToastBusImpl toasts;
  PlayerViewModel player{replay, dialogs, toasts};
  testing::FakeDocument document;
  ReplayNavigatorViewModel nav{replay, document};
};

// With 100 frames the two buttons jump to the ends, 0 and 99. A press at the end it leads to must
// emit nothing, so prev at frame 0 leaves events empty and a second next at 99 leaves its size at
// 1.
TEST(PlayerTransport, JumpsEmitOnlyWhenThePositionMoves) {
  PanelGui gui;
  PlayerRig rig(100);
  const auto body = [&] { draw_player_transport(rig.player); };
  gui.draw(body);
  gui.press("\xee\x81\x85##player_prev", body);
  EXPECT_TRUE(rig.replay.events.empty());
  gui.press("\xee\x81\x84##player_next", body);
  EXPECT_EQ(rig.replay.events, std::vector<Event>{Event::PositionChanged});
  EXPECT_EQ(rig.replay.controller()->current(), 99U);
  gui.press("\xee\x81\x84##player_next", body);
  EXPECT_EQ(rig.replay.events.size(), 1U);
  const std::string text = gui.draw(body);
  EXPECT_TRUE(shows(text, "99 / 99"));
  // From 99 this lands on 0 and not 98: the button jumps to the start, it does not step back one
  // frame.
  gui.press("\xee\x81\x85##player_prev", body);
  EXPECT_EQ(rig.replay.controller()->current(), 0U);
  EXPECT_EQ(rig.replay.events.size(), 2U);

  gui.press("\xee\x81\x80##player_loop", body);
  EXPECT_TRUE(rig.replay.controller()->loop());
  // The two position events are still in the vector, so only the last entry is compared.
  EXPECT_EQ(rig.replay.events.back(), Event::LoopChanged);
  gui.press("\xee\x80\xb7##player_playpause", body);
  EXPECT_TRUE(rig.replay.controller()->playing());
  // While playing the button shows the pause glyph under the same id.
  gui.press("\xee\x80\xb4##player_playpause", body);
  EXPECT_FALSE(rig.replay.controller()->playing());
}

// Space pans the canvas and never reaches the player, so the tooltip offers no key for it.
TEST(PlayerTransport, PlayPauseTooltipNamesNoKey) {
  testing::PanelTestGui gui;
  PlayerRig rig(100);
  ImVec2 play_centre;
  gui.set_body([&] {
    // The three main buttons are centred on the row, the play button (44 px) in the middle.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Half of the 44 px button height gives the 22 px. The origin has to be read before the
    // transport is drawn, because drawing moves the cursor.
    play_centre = ImVec2(origin.x + ImGui::GetContentRegionAvail().x / 2.0F, origin.y + 22.0F);
    draw_player_transport(rig.player);
  });
  // play_centre is assigned while the body runs, so one frame must be drawn before it can be
  // hovered.
  gui.frame();
  gui.hover(play_centre, 30);
  EXPECT_TRUE(gui.shows("Play")) << gui.text();
  EXPECT_FALSE(gui.shows("Space")) << gui.text();

  // Started on the controller and not by a click, so the new tooltip has to come from the state
  // the panel reads back.
  rig.replay.controller()->play();
  gui.hover(play_centre, 30);
  EXPECT_TRUE(gui.shows("Pause")) << gui.text();
  EXPECT_FALSE(gui.shows("Space")) << gui.text();
}

TEST(PlayerTransport, FrameRowOfOneFrameAndOfNoController) {
  // One frame, no controller, and a controller with no frames: the row must read the same for the
  // three of them.
  for (const int frames : {1, -1, 0}) {
    PanelGui gui;
    PlayerRig rig(frames);
    const auto body = [&] { draw_player_transport(rig.player); };
    const std::string text = gui.draw(body);
    EXPECT_TRUE(shows(text, "0 / 0")) << frames << "\n" << text;
    gui.press("\xee\x81\x84##player_next", body);
    gui.press("\xee\x81\x80##player_loop", body);
    // Only the loop flag moves: there is no other frame to go to.
    const auto expected =
        frames < 0 ? std::vector<Event>{} : std::vector<Event>{Event::LoopChanged};
    EXPECT_EQ(rig.replay.events, expected) << frames;
  }
  // The last index is count - 1 held at 0, so an empty recording gives 0 instead of -1, and 100
  // frames give 99.
  EXPECT_EQ(replay_last_frame_index(0), 0);
  EXPECT_EQ(replay_last_frame_index(1), 0);
  EXPECT_EQ(replay_last_frame_index(100), 99);
}

// The match with a preset allows a small deviation: 0.2505 still lights one, while 0.252 is
// already too far off, and 3.0 matches none.
TEST(PlayerTransport, SpeedPresetsHighlightTheCurrentSpeedAndSetIt) {
  const ImU32 highlight = ui::pack_rgb(ui::active_palette->accent_hover);
  struct Case {
    float speed;
    bool highlighted;
  };
  for (const Case c :
       {Case{0.2505F, true}, Case{1.0F, true}, Case{0.252F, false}, Case{3.0F, false}}) {
    PanelGui gui;
    testing::plain_geometry_style();
    PlayerRig rig(-1);
    rig.replay.scripted.speed = c.speed;
    int count = 0;
    gui.draw([&] {
      draw_player_transport(rig.player);
      // Counted inside the body, after the transport, because GetWindowDrawList returns the list
      // of the window being built at that moment.
      count = testing::vertices_of_color(*ImGui::GetWindowDrawList(), highlight).count;
    });
    EXPECT_EQ(count > 0, c.highlighted) << c.speed;
  }
  PanelGui gui;
  PlayerRig rig(10);
  gui.draw([&] { draw_player_transport(rig.player); });
  gui.press("2x##sp", [&] { draw_player_transport(rig.player); });
  EXPECT_EQ(rig.replay.speeds, std::vector<float>{2.0F});
}

// The range reaches 10 frames to either side and is cut to 0 and count - 1, with both ends
// included. Frame 50 of 100 gives 40 to 60, frame 95 gives 85 to 99, and frame 3 of 4 gives the
// whole recording, 0 to 3.
TEST(ReplayNavigator, LoopAroundFrameStaysInsideTheRecording) {
  struct Case {
    std::uint64_t frame;
    std::uint64_t count;
    std::uint64_t start;
    std::uint64_t end;
  };
  const Case cases[] = {
      {5, 100, 0, 15}, {95, 100, 85, 99}, {0, 1, 0, 0}, {50, 100, 40, 60}, {3, 4, 0, 3},
  };
  for (const Case& c : cases) {
    const ReplayLoopRange r = loop_around_frame(c.frame, c.count);
    EXPECT_EQ(r.start, c.start) << c.frame;
    EXPECT_EQ(r.end, c.end) << c.frame;
  }
}

TEST(ReplayNavigator, LoopAndBookmarksMarkTheDocumentOnlyOnChange) {
  PanelGui gui;
  PlayerRig rig(100);
  // Frame 5 lies closer than 10 to the start, so the loop below is cut to 0 at its lower end and
  // reaches 15 at its upper one.
  rig.replay.controller()->seek(5);
  const auto body = [&] { draw_replay_navigator(rig.nav, true); };
  EXPECT_TRUE(shows(gui.draw(body), "Loop: none"));
  EXPECT_TRUE(shows(gui.draw(body), "No bookmarks yet."));

  gui.press("\xee\x81\x80  Loop around frame", body);
  EXPECT_TRUE(rig.nav.loop_enabled);
  EXPECT_EQ(rig.nav.loop_start, 0U);
  EXPECT_EQ(rig.nav.loop_end, 15U);
  EXPECT_TRUE(rig.document.is_dirty());
  EXPECT_TRUE(shows(gui.draw(body), "Loop: 0 -> 15"));
  // Cleared by hand before each further action, so that the next dirty check proves that action
  // and not an earlier one.
  rig.document.dirty_ = false;
  gui.press("\xee\x97\x8d##clear_loop", body);
  EXPECT_FALSE(rig.nav.loop_enabled);
  EXPECT_TRUE(rig.document.is_dirty());

  rig.document.dirty_ = false;
  // Written straight into the view model, which leaves the document clean. Frame 7 appears twice
  // so that the removal below can show what it matches on.
  rig.nav.bookmarks = {{7, "Frame 7"}, {9, "nine"}, {7, "again"}};
  EXPECT_TRUE(shows(gui.draw(body), "nine"));
  ImGuiID remove_first = 0;
  ImGuiID jump_second = 0;
  // Rows repeat the same button labels and differ only by the pushed row index. ImGui hashes an id
  // from the whole id stack, so the ids must be computed inside the window with the same index
  // pushed.
  gui.draw([&] {
    ImGui::PushID(0);
    remove_first = ImGui::GetID("\xee\xa1\xb2##remove");
    ImGui::PopID();
    ImGui::PushID(1);
    jump_second = ImGui::GetID("\xee\x80\xb7##jump");
    ImGui::PopID();
  });
  gui.press_id(jump_second, body);
  EXPECT_EQ(rig.replay.seeks, std::vector<std::uint64_t>{9});
  gui.press_id(remove_first, body);
  // Removing the first row also takes the third: removal goes by frame number, so both bookmarks
  // at 7 disappear and only 9 remains.
  ASSERT_EQ(rig.nav.bookmarks.size(), 1U);
  EXPECT_EQ(rig.nav.bookmarks[0].frame, 9U);
  EXPECT_TRUE(rig.document.is_dirty());
}

TEST(ReplayNavigator, MissingRecordingIsNamed) {
  PanelGui gui;
  PlayerRig rig(100);
  rig.nav.recording_missing = true;
  rig.nav.missing_text = "/gone/take.lwr";
  const auto body = [&] { draw_replay_navigator(rig.nav, false); };
  const std::string text = gui.draw(body);
  EXPECT_TRUE(shows(text, "Recording missing"));
  EXPECT_TRUE(shows(text, "/gone/take.lwr"));
  EXPECT_TRUE(shows(text, "No bookmarks yet."));
}

TEST(ReplayWorkspace, FileWithoutControllerShowsTheHintAndNoTransport) {
  PanelGui gui;
  // Without a controller the scripted status passes through unchanged, which gives a loaded file
  // that cannot be played.
  PlayerRig rig(-1);
  rig.replay.scripted.loaded = true;
  rig.replay.scripted.path = "/captures/run_004.lwr";
  const auto body = [&] { draw_replay_workspace(rig.player, &rig.nav); };
  std::string text = gui.draw(body);
  SCOPED_TRACE(text);
  EXPECT_TRUE(shows(text, "run_004.lwr"));
  EXPECT_TRUE(shows(
      text, "File loaded, simulation is live. Switch to Replay workspace to start playback."));
  EXPECT_FALSE(shows(text, "Speed"));
  EXPECT_TRUE(shows(text, "Replay Navigator"));

  // Nothing open: the empty state, and the navigator only for a missing recording.
  rig.replay.scripted = {};
  text = gui.draw(body);
  EXPECT_TRUE(shows(text, "Open a recording to replay"));
  EXPECT_FALSE(shows(text, "Replay Navigator"));
  // The status is still empty here; the missing flag alone brings the navigator back.
  rig.nav.recording_missing = true;
  EXPECT_TRUE(shows(gui.draw(body), "Replay Navigator"));
}

TEST(ReplayWorkspace, RunningRecordingShowsTransportAndNavigator) {
  PanelGui gui;
  PlayerRig rig(25);
  // The path comes from scripted while loaded and the count of 25 come from the controller, hence
  // the last index 24 in the frame row.
  rig.replay.scripted.path = "C:\\caps\\take.lwr";
  const std::string text = gui.draw([&] { draw_replay_workspace(rig.player, &rig.nav); });
  EXPECT_TRUE(shows(text, "take.lwr"));
  EXPECT_TRUE(shows(text, "0 / 24"));
  EXPECT_TRUE(shows(text, "Speed"));
  EXPECT_TRUE(shows(text, "Replay Navigator"));
}

}  // namespace
}  // namespace kv::editor
