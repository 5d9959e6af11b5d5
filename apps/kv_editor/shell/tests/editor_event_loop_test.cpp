/*
 * Checks how SDL events are split between the canvas and the GUI, and how the shell reacts to
 * them. InputArbiter decides for each event whether the canvas gets it, from the GUI's claims, the
 * viewport and the presses it let through before, so its steps must arrive in order. GuiInputFeed
 * writes events into ImGui's IO and delays some releases until a frame has seen the press, which
 * ties it to the calls around each new frame. The remaining tests cover window event
 * classification, the lifetime of an event watch, display scale logging and the camera at startup.
 */
#include "shell/editor_event_loop.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"
#include "platform/gui_keys.h"
#include "settings/editor_prefs.h"
#include "shell/editor_graphics.h"

namespace kv::editor {
namespace {

SDL_Event mouse_button(bool down, std::uint8_t button) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  return e;
}
SDL_Event of_type(std::uint32_t type) {
  SDL_Event e{};
  e.type = type;
  return e;
}
SDL_Event window_event(std::uint32_t window_id, std::uint8_t what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = what;
  return e;
}

// 0 and 6 lie just outside the accepted range and 255 is the largest value the type holds.
// Accepted buttons map to their number less one, so SDL's right button, 3, gives 2. ImGui's
// MouseDown keeps the right button at 1, so the two indexes must not be mixed.
TEST(PointerButtonIndex, MapsTheFiveButtonsAndNothingElse) {
  const std::vector<std::pair<int, int>> rows = {{0, -1}, {1, 0}, {2, 1},  {3, 2},
                                                 {4, 3},  {5, 4}, {6, -1}, {255, -1}};
  for (const auto& [button, index] : rows) {
    EXPECT_EQ(pointer_button_index(static_cast<std::uint8_t>(button)), index) << button;
  }
}

// The canvas at (100, 50), 800 x 600; its rulers lie in the 24 pixels above and to the left.
const CanvasViewportRect kViewport{100.0F, 50.0F, 800.0F, 600.0F};

struct Step {
  SDL_Event event;
  GuiInputClaims gui;
  bool drag_active = false;
  bool to_canvas = false;
  // The shell's focus-loss handling before this step.
  bool focus_lost_before = false;
};

GuiInputClaims at(float x, float y, bool wants_mouse = false, bool popup = false) {
  GuiInputClaims g;
  g.mouse_x = x;
  g.mouse_y = y;
  g.wants_mouse = wants_mouse;
  g.popup_open = popup;
  return g;
}

struct ArbitrationCase {
  std::string name;
  std::vector<Step> steps;
  bool viewport = true;
};

// A button belongs to whoever took its press. After a press the GUI claimed at (500, 300), motion
// reaches the canvas once the claim ends, but the release does not. After a press on the canvas,
// motion and release at x = 950 still reach it, though the canvas ends at 900.
TEST(InputArbiter, DecidesWhichEventsReachTheCanvas) {
  const auto motion = of_type(SDL_MOUSEMOTION);
  const auto down = mouse_button(true, SDL_BUTTON_LEFT);
  const auto up = mouse_button(false, SDL_BUTTON_LEFT);
  const auto wheel = of_type(SDL_MOUSEWHEEL);
  // The ruler bands reach from y = 26 to 50 and from x = 76 to 100, so (300, 40) lies in the top
  // one and (90, 200) in the left one. There the canvas gets events in spite of wants_mouse,
  // unless a popup is open or a drag is active.
  const std::vector<ArbitrationCase> cases = {
      {"press on a GUI window, release on the canvas",
       {{down, at(500, 300, true), false, false},
        {motion, at(500, 300, false), false, true},
        {up, at(500, 300, false), false, false}}},
      {"press on the canvas, drag and release over a GUI panel",
       {{down, at(500, 300), false, true},
        {motion, at(950, 300, true), false, true},
        {up, at(950, 300, true), false, true}}},
      {"ruler band above the canvas while the GUI claims the mouse",
       {{motion, at(300, 40, true), false, true},
        {down, at(300, 40, true), false, true},
        {up, at(300, 40, true), false, true},
        {wheel, at(90, 200, true), false, true}}},
      {"ruler band with a popup open or a drag active",
       {{down, at(300, 40, true, true), false, false},
        {up, at(300, 40, true, true), false, false},
        {down, at(300, 40, true), true, false},
        {motion, at(300, 40), true, false}}},
      {"inside the canvas while the GUI claims the mouse",
       {{down, at(500, 300, true), false, false}, {wheel, at(500, 300, true), false, false}}},
      {"focus lost in the middle of a canvas drag",
       {{down, at(500, 300), false, true},
        {motion, at(510, 300), false, true},
        {up, at(510, 300), false, false, true}}},
      {"buttons outside 1..5 touch no flag",
       {{down, at(500, 300), false, true},
        {mouse_button(true, 6), at(500, 300), false, true},
        {mouse_button(false, 6), at(500, 300), false, false},
        {mouse_button(false, 0), at(500, 300), false, false},
        {up, at(500, 300), false, true}}},
      {"outside the canvas and its rulers",
       {{down, at(950, 300), false, false}, {motion, at(10, 10), false, false}}},
      {"no viewport",
       {{down, at(500, 300), false, false}, {motion, at(500, 300), false, false}},
       false},
  };
  for (const auto& c : cases) {
    InputArbiter arbiter;
    const auto viewport = c.viewport ? std::optional(kViewport) : std::nullopt;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      if (s.focus_lost_before) arbiter.clear_pressed();
      EXPECT_EQ(arbiter.to_canvas(s.event, s.gui, viewport, s.drag_active), s.to_canvas)
          << c.name << ", step " << i;
    }
    // Every case must end with no button held. A press the GUI kept leaves no flag, so cases
    // without a release pass too, and button 6 sets none although its press reaches the canvas.
    EXPECT_FALSE(arbiter.any_pressed()) << c.name;
  }
}

// Key and text events stop when the GUI wants the keyboard; key down and text input pass even
// while it wants the mouse. The user event is held back by wants_mouse.
TEST(InputArbiter, KeysAndOtherEventsFollowWhatTheGuiWants) {
  struct Row {
    std::uint32_t type;
    bool wants_mouse;
    bool wants_keyboard;
    bool to_canvas;
  };
  const std::vector<Row> rows = {
      {SDL_KEYDOWN, true, false, true},      {SDL_KEYDOWN, false, true, false},
      {SDL_KEYUP, false, true, false},       {SDL_TEXTINPUT, true, false, true},
      {SDL_TEXTINPUT, false, true, false},   {SDL_TEXTEDITING, false, true, false},
      {SDL_TEXTEDITING, false, false, true}, {SDL_USEREVENT, true, false, false},
      {SDL_USEREVENT, false, false, true},
  };
  for (const auto& r : rows) {
    InputArbiter arbiter;
    GuiInputClaims gui;
    gui.wants_mouse = r.wants_mouse;
    gui.wants_keyboard = r.wants_keyboard;
    EXPECT_EQ(arbiter.to_canvas(of_type(r.type), gui, kViewport, false), r.to_canvas)
        << r.type << " " << r.wants_mouse << r.wants_keyboard;
  }
}

TEST(InputArbiter, MotionOffTheCanvasReportsThatThePointerLeft) {
  InputArbiter arbiter;
  bool left = false;
  (void)arbiter.to_canvas(of_type(SDL_MOUSEMOTION), at(500, 300), kViewport, false, &left);
  EXPECT_FALSE(left);
  (void)arbiter.to_canvas(of_type(SDL_MOUSEMOTION), at(950, 300), kViewport, false, &left);
  EXPECT_TRUE(left);
}

// ImGui::GetIO() needs a current context, and CreateContext() makes the new one current when there
// is none. Building and destroying it per test also keeps key and button state from passing
// between tests.
class GuiFeedTest : public ::testing::Test {
 protected:
  GuiFeedTest() : context_(ImGui::CreateContext()) {}
  ~GuiFeedTest() override { ImGui::DestroyContext(context_); }
  ImGuiContext* context_;
};

// The release arrives before any frame has seen the press, so the feed holds it back until
// after_new_frame(); applied at once, the click would be lost to the GUI. SDL's right button is 3,
// but ImGui's index for it is 1.
TEST_F(GuiFeedTest, AClickReleasedInTheSameBatchStaysDownForOneFrame) {
  ImGuiIO& io = ImGui::GetIO();
  GuiInputFeed feed;
  feed.feed(io, mouse_button(true, SDL_BUTTON_RIGHT));
  feed.feed(io, mouse_button(false, SDL_BUTTON_RIGHT));
  EXPECT_TRUE(io.MouseDown[1]);
  feed.after_new_frame(io);
  EXPECT_FALSE(io.MouseDown[1]);
  // Released in a later batch: up at once.
  feed.feed(io, mouse_button(true, SDL_BUTTON_X2));
  feed.after_new_frame(io);
  EXPECT_TRUE(io.MouseDown[4]);
  feed.feed(io, mouse_button(false, SDL_BUTTON_X2));
  EXPECT_FALSE(io.MouseDown[4]);
}

TEST_F(GuiFeedTest, PointerWheelKeysTextAndModifiers) {
  ImGuiIO& io = ImGui::GetIO();
  GuiInputFeed feed;
  SDL_Event motion = of_type(SDL_MOUSEMOTION);
  motion.motion.x = 12;
  motion.motion.y = 34;
  feed.feed(io, motion);
  EXPECT_EQ(io.MousePos.x, 12.0F);
  EXPECT_EQ(io.MousePos.y, 34.0F);
  SDL_Event wheel = of_type(SDL_MOUSEWHEEL);
  wheel.wheel.x = -1;
  wheel.wheel.y = 2;
  feed.feed(io, wheel);
  EXPECT_EQ(io.MouseWheelH, -1.0F);
  EXPECT_EQ(io.MouseWheel, 2.0F);

  SDL_Event key = of_type(SDL_KEYDOWN);
  key.key.keysym.sym = SDLK_a;
  // The modifier flags follow the event's mod mask, not the key itself, and left and right count
  // alike: right Ctrl with left Alt sets KeyCtrl and KeyAlt.
  key.key.keysym.mod = KMOD_RCTRL | KMOD_LALT;
  feed.feed(io, key);
  EXPECT_TRUE(io.KeysDown[gui_key_index(GuiKey::A)]);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_TRUE(io.KeyAlt);
  EXPECT_FALSE(io.KeyShift);
  EXPECT_FALSE(io.KeySuper);
  // Released in a later batch than it went down: the new state at once.
  feed.after_new_frame(io);
  key.type = SDL_KEYUP;
  key.key.keysym.mod = KMOD_LGUI | KMOD_RSHIFT;
  feed.feed(io, key);
  EXPECT_FALSE(io.KeysDown[gui_key_index(GuiKey::A)]);
  EXPECT_FALSE(io.KeyCtrl);
  EXPECT_TRUE(io.KeyShift);
  EXPECT_TRUE(io.KeySuper);

  SDL_Event text = of_type(SDL_TEXTINPUT);
  // 0xC3 0xA9 is the UTF-8 form of U+00E9: (0x03 << 6) | 0x29 = 0xE9. The queue holds characters,
  // not bytes, so these three bytes must give two entries.
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "\xC3\xA9x");
  feed.feed(io, text);
  ASSERT_EQ(io.InputQueueCharacters.Size, 2);
  EXPECT_EQ(io.InputQueueCharacters[0], 0xE9);
  EXPECT_EQ(io.InputQueueCharacters[1], 'x');
}

// One GUI frame as the shell runs it, the new frame itself left out.
void frame(GuiInputFeed& feed) {
  // The order matters: before_new_frame() lets go of taps that an earlier frame has already seen,
  // and after_new_frame() tells the feed that a frame has now seen the current ones.
  feed.before_new_frame(ImGui::GetIO());
  feed.after_new_frame(ImGui::GetIO());
}

SDL_Event key_event(bool down, SDL_Keycode sym, std::uint16_t mod) {
  SDL_Event e = of_type(down ? SDL_KEYDOWN : SDL_KEYUP);
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

TEST_F(GuiFeedTest, AKeyTappedWithinOneBatchIsSeenByTheNextFrameWithItsModifiers) {
  ImGuiIO& io = ImGui::GetIO();
  GuiInputFeed feed;
  const auto a = gui_key_index(GuiKey::A);
  // Ctrl+A typed between two frames (Ctrl down, A down, A up, Ctrl up), and with Ctrl held
  // from an earlier frame and let go in this one: Ctrl+A either way.
  for (const bool ctrl_held_before : {false, true}) {
    SCOPED_TRACE(ctrl_held_before ? "Ctrl held from an earlier frame" : "all in one batch");
    feed.feed(io, key_event(true, SDLK_LCTRL, KMOD_LCTRL));
    // Closing the batch here leaves Ctrl down from an earlier frame. Its release below must still
    // wait, because A was pressed under it in the new batch; dropped at once, the frame would see
    // a plain A.
    if (ctrl_held_before) frame(feed);
    feed.feed(io, key_event(true, SDLK_a, KMOD_LCTRL));
    feed.feed(io, key_event(false, SDLK_a, KMOD_LCTRL));
    feed.feed(io, key_event(false, SDLK_LCTRL, KMOD_NONE));
    EXPECT_TRUE(io.KeysDown[a]);
    EXPECT_TRUE(io.KeyCtrl);
    frame(feed);
    // Unchanged within the frame that sees them; released before the next one.
    EXPECT_TRUE(io.KeysDown[a]);
    EXPECT_TRUE(io.KeyCtrl);
    feed.before_new_frame(io);
    EXPECT_FALSE(io.KeysDown[a]);
    EXPECT_FALSE(io.KeyCtrl);
  }

  // Down, up and down again in one batch: it stays down past the frame.
  feed.feed(io, key_event(true, SDLK_a, KMOD_NONE));
  feed.feed(io, key_event(false, SDLK_a, KMOD_NONE));
  feed.feed(io, key_event(true, SDLK_a, KMOD_SHIFT));
  frame(feed);
  frame(feed);
  EXPECT_TRUE(io.KeysDown[a]);
  EXPECT_TRUE(io.KeyShift);
  // A modifier let go with no key pressed under it in the batch: up at once.
  feed.feed(io, key_event(false, SDLK_LSHIFT, KMOD_NONE));
  EXPECT_FALSE(io.KeyShift);
  feed.feed(io, key_event(false, SDLK_a, KMOD_NONE));
  EXPECT_FALSE(io.KeysDown[a]);

  // Tapped in one batch and pressed again in the next before its frame: it stays down.
  feed.feed(io, key_event(true, SDLK_a, KMOD_NONE));
  feed.feed(io, key_event(false, SDLK_a, KMOD_NONE));
  frame(feed);
  // The tap's release is still waiting for the next before_new_frame() when this press arrives, so
  // the press has to cancel it, or the key would drop while held.
  feed.feed(io, key_event(true, SDLK_a, KMOD_NONE));
  frame(feed);
  EXPECT_TRUE(io.KeysDown[a]);
}

// Id 7 stands for the editor's window and 8 for another one. Quit needs no window, and a resize
// counts from either of SDL's two size events.
TEST(ClassifyShellEvent, OnlyTheEditorsWindowCounts) {
  struct Row {
    SDL_Event event;
    ShellEventAction action;
  };
  const std::vector<Row> rows = {
      {of_type(SDL_QUIT), ShellEventAction::quit},
      {window_event(7, SDL_WINDOWEVENT_CLOSE), ShellEventAction::close_requested},
      {window_event(8, SDL_WINDOWEVENT_CLOSE), ShellEventAction::none},
      {window_event(7, SDL_WINDOWEVENT_MOVED), ShellEventAction::moved},
      {window_event(7, SDL_WINDOWEVENT_RESIZED), ShellEventAction::resized},
      {window_event(7, SDL_WINDOWEVENT_SIZE_CHANGED), ShellEventAction::resized},
      {window_event(8, SDL_WINDOWEVENT_RESIZED), ShellEventAction::none},
      {window_event(7, SDL_WINDOWEVENT_DISPLAY_CHANGED), ShellEventAction::display_changed},
      {window_event(7, SDL_WINDOWEVENT_FOCUS_LOST), ShellEventAction::focus_lost},
      {window_event(7, SDL_WINDOWEVENT_EXPOSED), ShellEventAction::none},
      {of_type(SDL_MOUSEMOTION), ShellEventAction::none},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(classify_shell_event(rows[i].event, 7), rows[i].action) << "row " << i;
  }
}

int count_events(void* user_data, SDL_Event* /*event*/) {
  ++*static_cast<int*>(user_data);
  return 1;
}

TEST(ScopedEventWatch, IsRemovedWhenAnExceptionLeavesItsScope) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  int seen = 0;
  SDL_Event user = of_type(SDL_USEREVENT);
  try {
    ScopedEventWatch watch(count_events, &seen);
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    // Unwinding destroys the watch before the handler runs. Left registered, it would go on
    // writing through &seen, and the second push below would bring the count to 2.
    throw std::runtime_error("frame failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(seen, 1);
  ASSERT_EQ(SDL_PushEvent(&user), 1);
  EXPECT_EQ(seen, 1);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST(DisplayScaleRule, LogsOnceForEachChange) {
  kv::test::LogWatch log;
  EditorGraphics graphics;
  for (const float reported : {2.0F, 2.0F, 0.0F, 1.5F, 1.5F}) {
    graphics.apply_display_scale(reported);
  }
  const std::vector<std::string> expected = {"display scale changed \xE2\x86\x92 2.00",
                                             "display scale changed \xE2\x86\x92 1.50"};
  EXPECT_EQ(log.messages(), expected);
  EXPECT_EQ(graphics.display_scale, 1.5F);
}

TEST(StartupCamera, SavedWithinItsLimitsOrFittedToTheSquare) {
  struct Row {
    bool saved;
    float zoom;
    float expected_zoom;
  };
  CanvasCamera fitted;
  fitted.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, 1280.0F, 720.0F);
  // A saved zoom is held to 0.05..200, so 0.01 gives 0.05 and 500 gives 200, and NaN gives 1.
  // Without a saved camera the stored zoom of 7 and the stored pan are ignored for the fitted
  // view, whose pan is 0 because the square is centred on the origin.
  const std::vector<Row> rows = {{true, 0.01F, 0.05F},
                                 {true, 500.0F, 200.0F},
                                 {true, 3.0F, 3.0F},
                                 {true, std::nanf(""), 1.0F},
                                 {false, 7.0F, fitted.zoom}};
  for (const auto& r : rows) {
    EditorPrefs prefs;
    prefs.canvas_camera_saved = r.saved;
    prefs.canvas_camera_zoom = r.zoom;
    prefs.canvas_camera_pan_x = 2.5F;
    prefs.canvas_camera_pan_y = -1.0F;
    const auto camera = startup_camera(prefs, 1280.0F, 720.0F);
    EXPECT_EQ(camera.zoom, r.expected_zoom) << r.zoom;
    EXPECT_EQ(camera.pan_x, r.saved ? 2.5F : 0.0F);
    EXPECT_EQ(camera.pan_y, r.saved ? -1.0F : 0.0F);
  }
  // The 12 m square fills the height with its margin: both corners are on screen.
  const auto corner = fitted.world_to_screen({6.0F, 6.0F}, 1280.0F, 720.0F);
  // Height is the tighter side: 720 / 12 is 60 pixels per metre against about 107 for the width,
  // so only y needs checking, and the strict bounds prove the margin.
  EXPECT_GT(corner.y, 0.0F);
  EXPECT_LT(corner.y, 720.0F);
}

}  // namespace
}  // namespace kv::editor
