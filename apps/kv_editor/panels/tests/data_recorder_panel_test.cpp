/*
 * Drives the data recorder panel with real recording and event recorder services in a headless
 * window, and checks both the text drawn and what the services then hold. A test calls
 * make_events() to build the event service and the view model, sweeps the panel to learn where its
 * items are, and clicks or types at those places. Scans are fed in by hand with times taken from a
 * hand-set clock, and file dialogs answer from a script. Settings that the event service saves are
 * collected in saved_, so its size tells how many changes were really sent. Two tests skip the
 * fixture's services and check the state line and the condition fields directly.
 */
#include "panels/data_recorder_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kv/runtime/gateway_module.h"
#include "panels/tests/panel_gui_driver.h"
#include "services/event_recorder_service.h"
#include "services/file_dialogs.h"
#include "services/gateway_service.h"
#include "services/recording_service.h"
#include "services/tests/scripted_file_dialogs.h"
#include "services/toast_bus.h"
#include "platform/tests/settings_test_support.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "services/tests/lwr_test_files.h"
#include "services/tests/replay_test_doubles.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::test::AppDataScope;
using testing::PanelGuiDriver;

// The recording and event recorder services as the shell owns them, with a scripted dialog
// back end, and the panel drawn in a headless window.
class DataRecorderPanel : public ::testing::Test {
 protected:
  // The palette is fixed to the light one, as the colour checks compare against its values. The
  // window is tall enough for one vertical sweep to cross the whole panel without scrolling.
  DataRecorderPanel()
      : gateway_(gateway_module_),
        recording_(
            writer_, gateway_, [this]() -> const kv::devices::DeviceProfile& { return profile_; },
            toasts_, clock_),
        dialogs_(std::make_unique<testing::ScriptedFileDialogBackend>(script_)) {
    ui::active_palette = &ui::light_palette();
    gui_.window_size = ImVec2(420.0F, 1100.0F);
  }
  ~DataRecorderPanel() override {
    // The script is released first, so that a dialog still waiting for it can finish before the
    // members are destroyed. Then the writer is stopped, in case a test ended in the middle of a
    // recording.
    script_->release();
    writer_.stop();
  }

  // Has to run before body() is drawn, as the panel works on *vm_, which is created here. The
  // output folder is set whatever the caller passed, so event files land in the test's own folder.
  void make_events(EventRecorderSettings settings = {}) {
    settings.output_dir = app_.file("events");
    EventRecorderServiceImpl::Environment env;
    env.steady = clock_;
    env.save_settings = [this](const EventRecorderSettings& saved) { saved_.push_back(saved); };
    events_ = std::make_unique<EventRecorderServiceImpl>(
        engine_, gateway_, nullptr,
        [this]() -> const kv::devices::DeviceProfile& { return profile_; }, toasts_,
        std::move(settings), std::move(env));
    // The view model refers to the event service, so it is built second, and it is declared below
    // events_ so that it is destroyed first.
    vm_ = std::make_unique<DataRecorderViewModel>(recording_, *events_, dialogs_);
  }
  // The scans lie 25 ms apart, so five of them span 100 ms. Each has three distances and three
  // intensities, to suit the three-step profile. They go straight to the recording writer and do
  // not reach the event recorder.
  void feed(int frames) {
    for (int i = 0; i < frames; ++i) {
      kv::devices::ScanResult scan;
      scan.distances = {1000, 1100, 1200};
      scan.intensities = {5, 6, 7};
      scan.timestamp_ns = clock_->now() + i * 25'000'000LL;
      writer_.on_frame(scan, std::nullopt);
    }
  }
  std::function<void()> body() {
    return [this] { draw_data_recorder_panel(*vm_); };
  }
  // Moves down a vertical line at x and notes the place of each item met, keyed by ImGui id. The
  // places hold for the layout of that moment, so a test sweeps again when the panel may have
  // changed. Items beside the line are missed and need another x.
  std::map<ImGuiID, ImVec2> locate(float x = 30.0F) { return gui_.sweep(x, 8.0F, 1090.0F, body()); }
  static ImVec2 at(const std::map<ImGuiID, ImVec2>& items, ImGuiID id, const char* what) {
    const auto it = items.find(id);
    EXPECT_NE(it, items.end()) << what;
    // A missing item fails the test but does not end it. The point returned lies outside the
    // window, so the click that follows hits nothing.
    return it == items.end() ? ImVec2(-1.0F, -1.0F) : it->second;
  }
  static ImVec2 at(const std::map<ImGuiID, ImVec2>& items, const char* label) {
    return at(items, PanelGuiDriver::panel_id(label), label);
  }
  // Whether the frame drew a vertex in this palette colour.
  static bool drew_color(std::uint32_t rgb) {
    // The colour is packed the way ImGui stores it in vertices, so the comparison can be exact. It
    // looks at the panel's draw list from the latest frame, so a frame has to be drawn first, and
    // a single matching vertex is enough.
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(ui::palette_color_to_float(rgb));
    for (const ImDrawVert& v : PanelGuiDriver::panel()->DrawList->VtxBuffer) {
      if (v.col == col) return true;
    }
    return false;
  }
  EventRecorderSettings settings() const { return events_->snapshot().settings; }

  // Order matters in this block: each service is declared below what its constructor takes, such
  // as gateway_ after gateway_module_ and dialogs_ after script_. In destruction the order is
  // reversed, so nothing is left holding a member that has already gone.
  AppDataScope app_;
  kv::devices::DeviceProfile profile_ = testing::three_step_profile();
  std::shared_ptr<testing::HandClock> clock_ = std::make_shared<testing::HandClock>();
  kv::replay::LwrRecorder writer_;
  kv::capture::EventRecorder engine_;
  kv::runtime::modules::GatewayModule gateway_module_;
  GatewayServiceImpl gateway_;
  ToastBusImpl toasts_;
  RecordingServiceImpl recording_;
  std::shared_ptr<testing::ScriptedFileDialogBackend::Script> script_ =
      std::make_shared<testing::ScriptedFileDialogBackend::Script>();
  FileDialogsImpl dialogs_;
  std::unique_ptr<EventRecorderServiceImpl> events_;
  std::unique_ptr<DataRecorderViewModel> vm_;
  std::vector<EventRecorderSettings> saved_;
  PanelGuiDriver gui_;
};

// Follows one recording from no path to stopped. The counters are absent before the first
// recording and stay after Stop, so the user can still read how much was written.
TEST_F(DataRecorderPanel, StartNeedsAPathAndTheCountersOutliveTheRecording) {
  make_events();
  const std::string idle = gui_.frame_text(body());
  EXPECT_NE(idle.find("Idle"), std::string::npos);
  EXPECT_NE(idle.find("(no path selected)"), std::string::npos);
  EXPECT_TRUE(drew_color(ui::light_palette().text_faint));
  EXPECT_EQ(idle.find("Frames"), std::string::npos);

  // Browse asks the dialog; its answer becomes the next path.
  const auto items = locate();
  script_->answers.push_back(app_.file("capture.lwr"));
  gui_.click(at(items, "\xEE\xAB\xB3  Browse..."), body());
  script_->release();
  // The dialog's answer comes from the scripted back end, so the test waits for it to complete and
  // then pumps, which hands the path to the recording service.
  ASSERT_TRUE(script_->wait_completed(1));
  dialogs_.pump();
  EXPECT_EQ(recording_.status().next_path, app_.file("capture.lwr"));
  EXPECT_NE(gui_.frame_text(body()).find("capture.lwr"), std::string::npos);

  // Swept again because the panel now shows a path and its items may have moved.
  const auto with_path = locate();
  const ImVec2 start = at(with_path, "\xEE\xA0\xB6  Start recording");
  gui_.click(start, body());
  ASSERT_EQ(recording_.status().state, RecorderState::recording);
  feed(5);
  const std::string live = gui_.frame_text(body());
  EXPECT_NE(live.find("Recording"), std::string::npos);
  EXPECT_TRUE(drew_color(ui::light_palette().success));
  EXPECT_NE(live.find("Frames"), std::string::npos);
  EXPECT_NE(live.find("Elapsed"), std::string::npos);
  EXPECT_EQ(live.find("Dropped"), std::string::npos);

  const auto busy = locate();
  gui_.click(at(busy, "\xEE\x97\x8D  Stop"), body());
  ASSERT_EQ(recording_.status().state, RecorderState::idle);
  EXPECT_GT(recording_.status().frames_written, 0U);
  const std::string after = gui_.frame_text(body());
  EXPECT_NE(after.find("Frames"), std::string::npos);
  EXPECT_NE(after.find("Size"), std::string::npos);

  // With the next path cleared, the Start button is there but does nothing.
  recording_.set_next_path({}, false);
  EXPECT_NE(gui_.frame_text(body()).find("(no path selected)"), std::string::npos);
  gui_.click(start, body());
  EXPECT_EQ(recording_.status().state, RecorderState::idle);
}

// The rows fix the order in which the states win. An open session comes before everything, even
// with a condition present. Enabled without conditions is manual, enabled with conditions is
// armed, and an error text is shown only while the recorder is off: the armed row carries "boom"
// and still reads armed.
TEST_F(DataRecorderPanel, EventStateLinePerState) {
  const ui::ThemePalette& p = ui::light_palette();
  const struct {
    const char* what;
    bool session;
    bool enabled;
    int conditions;
    const char* error;
    const char* text;
    std::uint32_t rgb;
  } cases[] = {
      {"recording", true, true, 1, "", "Event recording", p.warning},
      {"manual", false, true, 0, "", "Manual event recording", p.success},
      {"armed", false, true, 2, "boom", "Event recorder armed", p.success},
      {"error", false, false, 0, "no folder", "Event recorder error", p.danger},
      {"off", false, false, 1, "", "Event recorder off", p.text_faint},
  };
  for (const auto& c : cases) {
    IEventRecorderService::Snapshot snapshot;
    snapshot.status.session_open = c.session;
    snapshot.settings.enabled = c.enabled;
    snapshot.settings.conditions.resize(static_cast<std::size_t>(c.conditions));
    snapshot.status.last_error = c.error;
    const EventRecorderStateLine line = event_recorder_state_line(snapshot);
    EXPECT_STREQ(line.text, c.text) << c.what;
    EXPECT_EQ(line.rgb, c.rgb) << c.what;
  }
}

// Without conditions the switch reads "Recording"; switched on, the service opens a manual
// session at once, which the state line shows before anything else.
TEST_F(DataRecorderPanel, EnablingWithoutConditionsStartsAManualSession) {
  make_events();
  EXPECT_NE(gui_.frame_text(body()).find("Event recorder off"), std::string::npos);
  const auto items = locate();
  gui_.click(at(items, "Recording"), body());
  EXPECT_TRUE(settings().enabled);
  const std::string text = gui_.frame_text(body());
  EXPECT_NE(text.find("Event recording"), std::string::npos) << text;
  EXPECT_NE(text.find("Active file"), std::string::npos) << text;
  EXPECT_TRUE(drew_color(ui::light_palette().warning));
}

// Switched off, the recorder keeps nothing of what it buffered: the panel reads an empty
// buffer until it is armed again and scans come.
TEST_F(DataRecorderPanel, SwitchedOffTheBufferReadsEmpty) {
  EventRecorderSettings armed_by_hand;
  armed_by_hand.conditions.resize(1);  // a scanner error, which none of these scans is
  make_events(armed_by_hand);
  const auto items = locate();
  // These scans go to the event service, unlike those of feed(). Four of them span 75 ms, far less
  // than the default buffer of 30 seconds, so none is dropped for its age and the count on the
  // panel equals the number sent.
  const auto scans = [&](int count) {
    for (int i = 0; i < count; ++i) {
      kv::devices::ScanResult scan;
      scan.distances = {1000, 1100, 1200};
      scan.intensities = {5, 6, 7};
      scan.timestamp_ns = clock_->now() + i * 25'000'000LL;
      events_->on_scan(scan, 0);
    }
  };
  gui_.click(at(items, "Armed"), body());
  ASSERT_TRUE(settings().enabled);
  scans(4);
  EXPECT_NE(gui_.frame_text(body()).find("Buffered 4 frames"), std::string::npos);
  gui_.click(at(items, "Armed"), body());
  ASSERT_FALSE(settings().enabled);
  const std::string off = gui_.frame_text(body());
  EXPECT_NE(off.find("Buffered 0 frames"), std::string::npos) << off;
  gui_.click(at(items, "Armed"), body());
  scans(2);
  // Two and not six: the four scans from before the switch-off have not come back.
  EXPECT_NE(gui_.frame_text(body()).find("Buffered 2 frames"), std::string::npos);
}

// Covers the three ways out of the field: Enter commits, Escape drops, and losing the focus
// commits. The number of saves is checked each time, because a field that sent each keystroke
// would end on the same value but save more often.
TEST_F(DataRecorderPanel, TypedValuesAreSentOnceWhenCommitted) {
  make_events();
  const auto items = locate();
  const ImVec2 field = at(items, "Buffer seconds");
  const std::size_t saves = saved_.size();

  // Typing 600 sends nothing until Enter: the rolling window never shrinks to 6 or 60.
  gui_.retype(field, "600", body());
  EXPECT_EQ(settings().buffer_seconds, 30);
  EXPECT_EQ(saved_.size(), saves);
  gui_.tap_key(GuiKey::Enter, body());
  EXPECT_EQ(settings().buffer_seconds, 600);
  EXPECT_EQ(saved_.size(), saves + 1);

  // Escape drops what was typed.
  gui_.retype(field, "7", body());
  gui_.tap_key(GuiKey::Escape, body());
  // This point is in the bottom right corner of the 420 by 1100 window, away from the controls, so
  // the click does no more than take the focus from the field.
  gui_.click(ImVec2(410.0F, 1090.0F), body());
  EXPECT_EQ(settings().buffer_seconds, 600);
  EXPECT_EQ(saved_.size(), saves + 1);

  // Typed, then left by a click elsewhere: committed, clamped to the range.
  gui_.retype(field, "99999", body());
  gui_.click(ImVec2(410.0F, 1090.0F), body());
  EXPECT_EQ(settings().buffer_seconds, 3600);
  // One save for five typed digits, and the value kept is the upper limit of 3600.
  EXPECT_EQ(saved_.size(), saves + 2);
}

// A click on the choice already in force must not save. It is tried on OR, which is the default,
// and again on AND once that has been chosen.
TEST_F(DataRecorderPanel, ChoosingTheLogicInForceChangesNothing) {
  make_events();
  const auto items = locate();
  const std::size_t saves = saved_.size();
  gui_.click(at(items, "OR"), body());
  EXPECT_EQ(saved_.size(), saves);
  // AND sits to the right of OR on the same line.
  const ImVec2 or_at = at(items, "OR");
  // The first sweep ran down the left side and met only OR. This one starts 60 pixels further
  // right and covers 6 pixels above and below OR's line, enough to meet AND.
  const auto row = gui_.sweep(or_at.x + 60.0F, or_at.y - 6.0F, or_at.y + 6.0F, body());
  gui_.click(at(row, "AND"), body());
  EXPECT_EQ(settings().combination_logic, CombinationLogic::and_);
  EXPECT_EQ(saved_.size(), saves + 1);
  gui_.click(at(row, "AND"), body());
  EXPECT_EQ(saved_.size(), saves + 1);
}

TEST_F(DataRecorderPanel, AddedWeekdayConditionStartsOnWorkdaysAtEight) {
  make_events();
  const auto items = locate(20.0F);
  const ImVec2 or_at = at(items, "OR");
  // The button for adding a condition is on this line too, 115 pixels to the right of where OR was
  // found.
  const auto row = gui_.sweep(or_at.x + 115.0F, or_at.y - 6.0F, or_at.y + 6.0F, body());
  gui_.click(at(row, "\xEE\x85\x85  Add"), body());
  gui_.frame(body());  // the popup fits its size over its first frames
  gui_.frame(body());
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_FALSE(g.OpenPopupStack.empty());
  const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
  ASSERT_NE(popup, nullptr);
  // ImGui places the popup itself, so the sweep is laid out from the popup's own position and size
  // and not from fixed coordinates.
  const auto entries =
      gui_.sweep(popup->Pos.x + 30.0F, popup->Pos.y, popup->Pos.y + popup->Size.y - 1.0F, body());
  ASSERT_EQ(entries.size(), 8U);
  std::vector<ImVec2> by_row;
  for (const auto& [id, pos] : entries) by_row.push_back(pos);
  // The map is ordered by id, which is a hash and says nothing of the place. Sorting by height
  // gives the menu order, where the eighth entry is the weekday schedule.
  std::sort(by_row.begin(), by_row.end(), [](ImVec2 a, ImVec2 b) { return a.y < b.y; });
  gui_.click(by_row[7], body());
  const auto added = settings().conditions;
  ASSERT_EQ(added.size(), 1U);
  EXPECT_EQ(added[0], new_trigger_condition(TriggerType::weekday_schedule));
  EXPECT_EQ(added[0].weekdays, (std::array<bool, 7>{true, true, true, true, true, false, false}));
  EXPECT_EQ(added[0].schedule_hour, 8U);
  EXPECT_EQ(added[0].schedule_minute, 0U);
  EXPECT_TRUE(added[0].enabled);
  EXPECT_NE(gui_.frame_text(body()).find("Weekday time"), std::string::npos);
}

TEST_F(DataRecorderPanel, RemovingAMiddleConditionKeepsTheOthersInOrder) {
  EventRecorderSettings start;
  for (const TriggerType t :
       {TriggerType::scanner_error, TriggerType::reconnect, TriggerType::abnormal_intensity}) {
    start.conditions.push_back(new_trigger_condition(t));
  }
  make_events(start);
  gui_.frame(body());
  // Works out a point inside the remove button of the middle row by adding up what stands before
  // it: the margin of 8, the square checkbox, two item gaps and the width of the "Reconnect"
  // label, then 6 pixels into the button.
  const float x = 8.0F + ImGui::GetFrameHeight() + 2.0F * ImGui::GetStyle().ItemSpacing.x +
                  ImGui::CalcTextSize("Reconnect").x + 6.0F;
  const int index = 1;
  // The remove buttons share one label, and the row's index pushed as an id tells them apart. The
  // same hash is built here: first the index under the panel's id, then the label under that
  // result. The index has to be an int, as ImGui hashes its bytes.
  const ImGuiID remove = ImHashStr("\xEE\xA1\xB2##remove", 0,
                                   ImHashData(&index, sizeof index, PanelGuiDriver::panel()->ID));
  const auto items = gui_.sweep(x, 8.0F, 1090.0F, body());
  const std::size_t saves = saved_.size();
  gui_.click(at(items, remove, "remove"), body());
  const auto left = settings().conditions;
  ASSERT_EQ(left.size(), 2U);
  EXPECT_EQ(left[0].type, TriggerType::scanner_error);
  EXPECT_EQ(left[1].type, TriggerType::abnormal_intensity);
  // Removing a row is one change and must be saved once.
  EXPECT_EQ(saved_.size(), saves + 1);
}

// Each condition's field, typed and committed with Enter, lands clamped.
TEST(TriggerConditionParams, TypedValuesAreClampedToTheirRange) {
  struct Case {
    TriggerType type;
    const char* label;
    const char* typed;
    // A pointer to member lets one loop read a different field of the condition in each row.
    std::uint32_t TriggerCondition::*field;
    std::uint32_t expected;
    int changes;  // none when the clamped value is the one held
  };
  const Case cases[] = {
      {TriggerType::communication_timeout, "Timeout ms", "50", &TriggerCondition::timeout_ms, 100,
       1},
      {TriggerType::interval_schedule, "Burst count", "0", &TriggerCondition::burst_count, 1, 0},
      {TriggerType::weekday_schedule, "Hour", "24", &TriggerCondition::schedule_hour, 23, 1},
      {TriggerType::output_transition, "Output mask", "300000", &TriggerCondition::output_mask,
       262143, 1},
      {TriggerType::abnormal_intensity, "Intensity threshold", "70000",
       &TriggerCondition::intensity_max_threshold, 65535, 1},
  };
  // Each case gets its own driver, so no focus or half-typed text is carried over from the one
  // before.
  for (const Case& c : cases) {
    PanelGuiDriver gui;
    TriggerCondition condition = new_trigger_condition(c.type);
    int changes = 0;
    const auto body = [&] {
      if (draw_trigger_condition_params(condition)) ++changes;
    };
    gui.frame(body);
    const auto items = gui.sweep(30.0F, 8.0F, 200.0F, body);
    const auto it = items.find(PanelGuiDriver::panel_id(c.label));
    ASSERT_NE(it, items.end()) << c.label;
    gui.retype(it->second, c.typed, body);
    // Typing alone must not report a change; that happens only when Enter commits the value.
    EXPECT_EQ(changes, 0) << c.label;
    gui.tap_key(GuiKey::Enter, body);
    EXPECT_EQ(condition.*c.field, c.expected) << c.label;
    // For the burst count the typed 0 is raised to 1, which the new condition already held, so the
    // draw function reports no change. In the other rows the clamped value differs from the one
    // held, for instance 24 hours becoming 23, and one change is reported.
    EXPECT_EQ(changes, c.changes) << c.label;
  }
}

}  // namespace
}  // namespace kv::editor
