/*
 * Drives a TaskbarController through a real message router and a fake taskbar interface that turns
 * each call into a line of text, so tests compare whole call sequences, order included. A state
 * given to apply_state is held until the router delivers the button-created message; then the
 * interface is initialised and the state goes out as progress state, progress value, overlay and
 * buttons. Tests of a later step send that message first and clear the recorded calls before
 * acting. The last tests cover how application inputs become a state, and the coordinator that
 * applies it on change.
 */
#include "platform/taskbar_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"

namespace kv::editor::shell {
namespace {

// Records every taskbar call as one line; init answers what the test sets.
class FakeTaskbar final : public ITaskbarApi {
 public:
  // Zero stands for success in both results; a test sets kResultInvalidState to make the step
  // fail.
  int init_result = 0;
  int add_result = 0;
  std::vector<std::string> calls;
  std::vector<ThumbButton> last_buttons;
  const TaskbarIcon* last_overlay = nullptr;

  int init() override {
    calls.push_back("init");
    return init_result;
  }
  int set_progress_value(void*, std::uint64_t completed, std::uint64_t total) override {
    calls.push_back("value " + std::to_string(completed) + "/" + std::to_string(total));
    return 0;
  }
  int set_progress_state(void*, int flags) override {
    calls.push_back("state " + std::to_string(flags));
    return 0;
  }
  int set_overlay_icon(void*, const TaskbarIcon* icon, const char16_t* description) override {
    // Only the pointer is kept, so a test that reads the pixels later relies on the controller
    // still holding that icon.
    last_overlay = icon;
    std::string text;
    // Narrowing each unit to char is enough for the ASCII texts used here. A null description is
    // written as "(null)", which keeps it apart from an empty one.
    for (const char16_t* p = description; p && *p; ++p) text.push_back(static_cast<char>(*p));
    calls.push_back("overlay " + (icon ? std::to_string(icon->side) : std::string("none")) + " " +
                    (description ? text : "(null)"));
    return 0;
  }
  int add_thumb_buttons(void*, unsigned count, const ThumbButton* buttons) override {
    // The array is copied because the caller's may be gone after the call; the icon pointers
    // inside the copies still refer to the caller's icons.
    last_buttons.assign(buttons, buttons + count);
    calls.push_back("add " + std::to_string(count));
    return add_result;
  }
  int update_thumb_buttons(void*, unsigned count, const ThumbButton* buttons) override {
    last_buttons.assign(buttons, buttons + count);
    std::string hidden;
    // One letter for each button in array order: "vvvvhv" means that only the fifth is hidden.
    for (unsigned i = 0; i < count; ++i) hidden += buttons[i].hidden ? 'h' : 'v';
    calls.push_back("update " + hidden);
    return 0;
  }
};

// Its address serves as a window handle that is not null; the fake ignores the handle, so no real
// window is needed.
int window_tag = 0;
void* const kWindow = &window_tag;

// Delivers the button-created message. The default procedure answers -1, so a result of -1 proves
// that the controller handled the message without swallowing it.
std::int64_t button_created(WinMessageRouter& router) {
  return router.route(taskbar_button_created_message(), 0, 0,
                      [](unsigned, std::uint64_t, std::int64_t) { return std::int64_t{-1}; });
}

// Covers the whole start: state given too early, a failed init, a successful retry and a repeated
// message.
TEST(TaskbarController, StoresStateUntilTheButtonExistsThenAppliesItOnce) {
  WinMessageRouter router;
  FakeTaskbar api;
  TaskbarController controller(kWindow, router, &api);
  int ready_calls = 0;
  controller.set_on_ready([&] { ++ready_calls; });

  TaskbarState state;
  state.progress_kind = TaskbarProgress::paused;
  state.progress_value = 0.1f;
  state.status_kind = TaskbarStatus::recording;
  // The fifth entry is false, which becomes the "h" in "update vvvvhv" below.
  state.button_visible = {true, true, true, true, false, true};
  controller.apply_state(state);
  // Before the button exists not even init may be called.
  EXPECT_TRUE(api.calls.empty());

  // A failed init is retried at the next button-created message.
  api.init_result = kResultInvalidState;
  kv::test::LogWatch log;
  EXPECT_EQ(button_created(router), -1);  // passed on
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"ITaskbarList3 init failed; deferring"}));
  EXPECT_FALSE(controller.ready());
  EXPECT_EQ(api.calls, (std::vector<std::string>{"init"}));

  // The state is not applied again here: what the retry sends comes from the copy stored before
  // the failed init.
  api.calls.clear();
  api.init_result = 0;
  EXPECT_EQ(button_created(router), -1);
  EXPECT_TRUE(controller.ready());
  EXPECT_TRUE(controller.buttons_added());
  // The buttons are added first and then updated, as an update can only change buttons that exist.
  // The value 0.1 goes out as 100 of 1000.
  EXPECT_EQ(api.calls,
            (std::vector<std::string>{"init", "state 8", "value 100/1000", "overlay 16 Recording",
                                      "add 6", "update vvvvhv"}));
  // The callback ran for the successful init alone, not for the failed attempt.
  EXPECT_EQ(ready_calls, 1);

  // Later button-created messages change nothing; buttons are never added twice.
  api.calls.clear();
  button_created(router);
  EXPECT_TRUE(api.calls.empty());
  EXPECT_EQ(ready_calls, 1);
}

TEST(TaskbarController, AddsSixHiddenButtonsWithIconsAndTooltipsInIdOrder) {
  WinMessageRouter router;
  FakeTaskbar api;
  // Making the add fail keeps the array passed to it in last_buttons; after a success the update
  // that follows would overwrite it.
  api.add_result = kResultInvalidState;
  TaskbarController controller(kWindow, router, &api);
  button_created(router);
  ASSERT_EQ(api.last_buttons.size(), 6u);
  const char16_t* tooltips[] = {u"Step back",    u"Play / Pause", u"Stop",
                                u"Step forward", u"Record",       u"Stop recording"};
  for (std::size_t i = 0; i < 6; ++i) {
    // The ids run without gaps from 0x4000 to 0x4005, so a button's index is its id less 0x4000.
    EXPECT_EQ(static_cast<unsigned>(api.last_buttons[i].id), 0x4000u + i);
    EXPECT_TRUE(api.last_buttons[i].hidden);
    ASSERT_NE(api.last_buttons[i].icon, nullptr);
    EXPECT_EQ(api.last_buttons[i].icon->side, 16);
    EXPECT_EQ(std::u16string(api.last_buttons[i].tooltip), std::u16string(tooltips[i]));
  }
  // Adding failed: no updates are sent for buttons that do not exist.
  EXPECT_FALSE(controller.buttons_added());
  EXPECT_EQ(api.calls.back(), "add 6");
}

TEST(TaskbarController, ThumbnailCommandsAreSwallowedAndOthersPassed) {
  WinMessageRouter router;
  FakeTaskbar api;
  TaskbarController controller(kWindow, router, &api);
  // The default procedure answers -1 and a swallowed command gives 0, so the result tells who took
  // the message.
  const auto send = [&](std::uint64_t wparam) {
    return router.route(kWmCommand, wparam, 0,
                        [](unsigned, std::uint64_t, std::int64_t) { return std::int64_t{-1}; });
  };
  // Before anyone listens, a click is still swallowed.
  EXPECT_EQ(send(0x4001), 0);
  std::vector<ThumbButtonId> clicks;
  controller.set_on_thumb_button([&](ThumbButtonId id) { clicks.push_back(id); });
  EXPECT_EQ(send(0x4000), 0);
  // The value is 0x12344005: the high word 0x1234 is ignored and the low word 0x4005 names the
  // sixth button, stop_recording.
  EXPECT_EQ(send(0x12340005 | 0x4000), 0);  // only the low word counts
  // 0x4006 and 0x3FFF lie just outside the six ids on either side and must reach the window.
  EXPECT_EQ(send(0x4006), -1);
  EXPECT_EQ(send(0x3FFF), -1);
  // The click sent before the callback was set is lost, not kept for later, so only two ids
  // arrive.
  EXPECT_EQ(clicks,
            (std::vector<ThumbButtonId>{ThumbButtonId::step_back, ThumbButtonId::stop_recording}));
}

TEST(TaskbarController, OverlayShowsTheBadgeWhenItHasTextAndColourElseTheStatusDot) {
  WinMessageRouter router;
  FakeTaskbar api;
  TaskbarController controller(kWindow, router, &api);
  button_created(router);
  TaskbarState live;
  live.status_kind = TaskbarStatus::live;
  controller.apply_state(live);
  // Drops the calls made at start and by the live state, so the lists below hold only what the
  // badge causes.
  api.calls.clear();

  controller.set_overlay_badge("2", 0);  // text but no colour: the dot
  EXPECT_EQ(api.calls, (std::vector<std::string>{"overlay 16 Live"}));
  api.calls.clear();
  controller.set_overlay_badge("2", 0);  // unchanged: nothing
  EXPECT_TRUE(api.calls.empty());

  controller.set_overlay_badge("2", 0xFF7FAFE0u);
  ASSERT_EQ(api.calls, (std::vector<std::string>{"overlay 16 2"}));
  ASSERT_NE(api.last_overlay, nullptr);
  // Badge colour everywhere but where the white text is drawn.
  int white = 0, badge = 0;
  // Exact comparison: a pixel of some other colour counts for neither total.
  for (const auto p : api.last_overlay->pixels) {
    if (p == 0xFF7FAFE0u) ++badge;
    if (p == 0xFFFFFFFFu) ++white;
  }
  EXPECT_GT(white, 0);
  // The icon has 16 * 16 = 256 pixels, so more than 128 means that the text leaves over half of
  // the badge in its own colour.
  EXPECT_GT(badge, 128);
  EXPECT_EQ(api.last_overlay->at(0, 0), 0xFF7FAFE0u);
  const TaskbarIcon* first_badge = api.last_overlay;

  api.calls.clear();
  // A badge needs both parts: with a colour but empty text the overlay falls back to the dot of
  // the stored status, here "Live".
  controller.set_overlay_badge("", 0xFF7FAFE0u);
  TaskbarState none;
  // With no badge and no status the overlay is removed by a null icon and a null description. All
  // six buttons are hidden because a default state shows none.
  controller.apply_state(none);
  EXPECT_EQ(api.calls, (std::vector<std::string>{"overlay 16 Live", "state 0", "value 0/0",
                                                 "overlay none (null)", "update hhhhhh"}));
  controller.set_overlay_badge("2", 0xFF7FAFE0u);
  // The addresses are compared, not the pixels: the first badge must have outlived the dot and the
  // empty overlay in between.
  EXPECT_EQ(api.last_overlay, first_badge);  // cached by colour and text
}

TEST(TaskbarController, IconsScaleWithTheWindowsDpi) {
  WinMessageRouter router;
  FakeTaskbar api;
  TaskbarController controller(kWindow, router, &api);
  // The query is in place before any icon is sent. At 144 DPI the side is 16 * 144 / 96 = 24.
  controller.set_dpi_query([] { return 144; });
  TaskbarState state;
  state.status_kind = TaskbarStatus::proxy;
  controller.apply_state(state);
  button_created(router);
  ASSERT_NE(api.last_overlay, nullptr);
  EXPECT_EQ(api.last_overlay->side, 24);
  EXPECT_EQ(taskbar_icon_side(144), 24);
  // The font height follows 8 * DPI / 72: 144 gives 16, and 96 gives 10.67, rounded to 11.
  EXPECT_EQ(taskbar_badge_font_height(144), 16);
  EXPECT_EQ(taskbar_icon_side(96), 16);
  EXPECT_EQ(taskbar_badge_font_height(96), 11);

  // A DPI below 1 counts as 96.
  WinMessageRouter router2;
  FakeTaskbar api2;
  TaskbarController low(kWindow, router2, &api2);
  low.set_dpi_query([] { return 0; });
  low.apply_state(state);
  button_created(router2);
  ASSERT_NE(api2.last_overlay, nullptr);
  EXPECT_EQ(api2.last_overlay->side, 16);
}

// Only normal and paused carry a value, clamped to 0..1 before scaling: 1.5 gives 1000 and -1
// gives 0. The other kinds send 0/0 whatever the value, as their input of 0.5 shows.
TEST(TaskbarController, ProgressIsSentInThousandthsRoundedHalfUp) {
  struct Case {
    TaskbarProgress kind;
    float value;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {TaskbarProgress::normal, 1.0f / 3.0f, {"state 2", "value 333/1000"}},
      {TaskbarProgress::normal, 2.0f / 3.0f, {"state 2", "value 667/1000"}},
      {TaskbarProgress::paused, 0.1f, {"state 8", "value 100/1000"}},
      {TaskbarProgress::normal, 1.5f, {"state 2", "value 1000/1000"}},
      {TaskbarProgress::normal, -1.0f, {"state 2", "value 0/1000"}},
      {TaskbarProgress::indeterminate, 0.5f, {"state 1", "value 0/0"}},
      {TaskbarProgress::error, 0.5f, {"state 4", "value 0/0"}},
      {TaskbarProgress::none, 0.5f, {"state 0", "value 0/0"}},
  };
  for (const Case& c : cases) {
    WinMessageRouter router;
    FakeTaskbar api;
    TaskbarController controller(kWindow, router, &api);
    button_created(router);
    // Removes the calls made at start, so that the first two left come from apply_state.
    api.calls.clear();
    TaskbarState state;
    state.progress_kind = c.kind;
    state.progress_value = c.value;
    controller.apply_state(state);
    ASSERT_GE(api.calls.size(), 2u);
    // Overlay and button calls follow the progress calls, so only the first two are compared.
    EXPECT_EQ(std::vector<std::string>(api.calls.begin(), api.calls.begin() + 2), c.calls)
        << static_cast<int>(c.kind) << " " << c.value;
  }
  // 0.0005 is half a thousandth and rounds up to 1; 0.0004 is 0.4 of one and rounds down to 0.
  EXPECT_EQ(taskbar_progress_thousandths(0.0005f), 1u);
  EXPECT_EQ(taskbar_progress_thousandths(0.0004f), 0u);
}

// A handler left behind would call into a destroyed controller at the next message, so both
// registrations must go with it.
TEST(TaskbarController, DestructionRemovesItsRouterHandler) {
  WinMessageRouter router;
  FakeTaskbar api;
  {
    // The inner block ends the controller while the router lives on; the router has to outlive it,
    // as the handlers are removed from it during destruction.
    TaskbarController controller(kWindow, router, &api);
    EXPECT_EQ(router.handler_count(kWmCommand), 1u);
    EXPECT_EQ(router.handler_count(taskbar_button_created_message()), 1u);
  }
  EXPECT_EQ(router.handler_count(kWmCommand), 0u);
  EXPECT_EQ(router.handler_count(taskbar_button_created_message()), 0u);
}

// With no interface passed and a null window, the button-created message does not make the
// controller ready, but the applied state is still stored and readable.
TEST(TaskbarController, SystemInterfaceNeverBecomesReady) {
  WinMessageRouter router;
  TaskbarController controller(nullptr, router);
  TaskbarState state;
  state.progress_kind = TaskbarProgress::normal;
  controller.apply_state(state);
  button_created(router);
  EXPECT_FALSE(controller.ready());
  EXPECT_EQ(controller.state().progress_kind, TaskbarProgress::normal);
}

TEST(TaskbarState, FollowsRecordingReplayGatewayAndProxy) {
  using P = TaskbarProgress;
  using S = TaskbarStatus;
  struct Case {
    const char* name;
    TaskbarInputs in;
    P progress;
    float value;
    S status;
  };
  const auto replay = [](bool playing, std::uint64_t frame, std::uint64_t count) {
    TaskbarInputs in;
    in.replay_loaded = true;
    in.replay_playing = playing;
    in.replay_frame = frame;
    in.replay_frame_count = count;
    return in;
  };
  // Recording outranks a running replay and a connected gateway: progress turns indeterminate with
  // value 0, not 0.5, and the status is recording.
  TaskbarInputs recording_while_playing = replay(true, 50, 100);
  recording_while_playing.recording = true;
  recording_while_playing.gateway_connected = true;
  TaskbarInputs gateway;
  gateway.gateway_connected = true;
  // Both flags are set, and a connected gateway wins over proxy writing: the expected status is
  // live.
  gateway.proxy_writing = true;
  TaskbarInputs proxy;
  proxy.gateway_connected = false;  // still connecting
  proxy.proxy_writing = true;
  // Replay progress is frame over count: 25 of 100 gives 0.25. A count of 0 must give 0 without
  // dividing, and a replay paused at frame 0 shows no progress, unlike one paused at frame 10.
  const Case cases[] = {
      {"idle", TaskbarInputs{}, P::none, 0.0f, S::none},
      {"paused at frame 0", replay(false, 0, 100), P::none, 0.0f, S::none},
      {"paused at frame 10 of 100", replay(false, 10, 100), P::paused, 0.1f, S::none},
      {"playing", replay(true, 25, 100), P::normal, 0.25f, S::none},
      {"playing with no frames", replay(true, 5, 0), P::normal, 0.0f, S::none},
      {"recording while playing", recording_while_playing, P::indeterminate, 0.0f, S::recording},
      {"gateway connected", gateway, P::none, 0.0f, S::live},
      {"proxy writing", proxy, P::none, 0.0f, S::proxy},
  };
  for (const Case& c : cases) {
    const TaskbarState s = compute_taskbar_state(c.in);
    EXPECT_EQ(s.progress_kind, c.progress) << c.name;
    EXPECT_FLOAT_EQ(s.progress_value, c.value) << c.name;
    EXPECT_EQ(s.status_kind, c.status) << c.name;
  }

  // Entries follow the button ids. The first four depend on the replay workspace; record and stop
  // recording, the last two, swap places with the recording flag, so one of them shows in each
  // case here.
  TaskbarInputs replay_ws;
  replay_ws.replay_workspace = true;
  EXPECT_EQ(compute_taskbar_state(replay_ws).button_visible,
            (std::array<bool, 6>{true, true, true, true, true, false}));
  replay_ws.recording = true;
  EXPECT_EQ(compute_taskbar_state(replay_ws).button_visible,
            (std::array<bool, 6>{true, true, true, true, false, true}));
  EXPECT_EQ(compute_taskbar_state(TaskbarInputs{}).button_visible,
            (std::array<bool, 6>{false, false, false, false, true, false}));
}

TEST(TaskbarStatusCoordinator, AppliesOnlyWhenTheStateChanges) {
  WinMessageRouter router;
  FakeTaskbar api;
  TaskbarController controller(kWindow, router, &api);
  button_created(router);
  TaskbarInputs inputs;
  // The coordinator fetches the inputs through the callback at each update. The lambda captures by
  // reference, so changing inputs is enough to change what the next update sees.
  TaskbarStatusCoordinator coordinator([&] { return inputs; }, controller);

  api.calls.clear();
  inputs.replay_workspace = true;
  coordinator.update();
  EXPECT_EQ(api.calls, (std::vector<std::string>{"state 0", "value 0/0", "overlay none (null)",
                                                 "update vvvvvh"}));
  api.calls.clear();
  coordinator.update();
  EXPECT_TRUE(api.calls.empty());

  // One changed input sends the whole state again, even the value 0/0 that is the same as before.
  // State 1 is the indeterminate progress of a recording.
  inputs.recording = true;
  coordinator.update();
  EXPECT_EQ(api.calls, (std::vector<std::string>{"state 1", "value 0/0", "overlay 16 Recording",
                                                 "update vvvvhv"}));
}

}  // namespace
}  // namespace kv::editor::shell
