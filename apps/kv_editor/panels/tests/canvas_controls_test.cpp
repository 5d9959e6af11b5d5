// The canvas section of the inspector tab, frame by frame on a headless GUI: the frame history
// buttons, the buffer size, the pick switch, the finite-number inputs and the zoom row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <memory>

#include "panels/canvas_controls.h"
#include "panels/tests/scan_views_gui_rig.h"
#include "platform/gui_keys.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

using testing::ScanViewsGui;

// The icon is hashed along with the rest of the label, so play and pause have different ids
// despite the same suffix. A press on the one not currently drawn reaches no button.
constexpr const char* kPlay = "\xEE\x80\xB7##canvas_play";   // shown while paused
constexpr const char* kPause = "\xEE\x80\xB4##canvas_play";  // shown while live
constexpr const char* kPrev = "\xEE\x97\x8B##canvas_prev";
constexpr const char* kNext = "\xEE\x97\x8C##canvas_next";

// The number becomes the buffer version, the scan's sequence and its single distance, so a frame
// can be recognised by any of them. The distance is cut to 16 bits.
CanvasFrame frame_numbered(std::uint64_t n) {
  auto scan = std::make_shared<kv::devices::ScanFrame>();
  scan->frame_sequence = n;
  scan->result.distances = {static_cast<std::uint16_t>(n)};
  return CanvasFrame{n, scan};
}

// Holds the state that the controls edit, kept from frame to frame as the application would keep
// it. The callbacks capture this, so an instance must stay where it is while a body made from it
// is in use.
struct Controls {
  kv::scene::GridSettings view;
  CanvasCamera camera;
  std::optional<std::uint64_t> selected;
  CanvasFrameBuffer frames;
  ValueDragContext drags;
  int exports = 0;
  std::uint64_t resets = 0;

  void draw() {
    draw_canvas_controls(
        drags, view, camera, selected, 800.0F, 600.0F, frames, [this] { ++exports; }, &resets);
  }
  auto body() {
    // Each call gives a fresh lambda over the same object, so the bodies passed to separate frames
    // all act on one state.
    return [this] { draw(); };
  }
  // Distance colours on a fixed range.
  void fixed_distance_range(float low, float high) {
    view.scan_color_scheme = kv::scene::ScanColorScheme::distance;
    view.scan_color_scale_policy = kv::scene::ScanColorScalePolicy::fixed;
    view.scan_distance_min_mm = low;
    view.scan_distance_max_mm = high;
  }
};

TEST(CanvasControls, PauseWaitsForAFrameAndExplainsWhy) {
  ScanViewsGui gui;
  Controls c;
  gui.frame(c.body());
  const ImRect play = gui.locate(c.body(), ScanViewsGui::id(kPause));
  ImGui::GetIO().MousePos = play.GetCenter();
  gui.frames(c.body(), 3);  // 50 ms: not yet
  EXPECT_FALSE(ScanViewsGui::tooltip_shown());
  // With three frames taking 50 ms, the twelve drawn so far make 200 ms, which is past the delay.
  gui.frames(c.body(), 9);  // past 0.15 s: shown although the button is disabled
  EXPECT_TRUE(ScanViewsGui::tooltip_shown());

  // Activates the button by id, without the pointer. The buffer is still empty, so the disabled
  // button must ignore it.
  ScanViewsGui::press(ScanViewsGui::id(kPause));
  gui.frames(c.body(), 2);
  EXPECT_FALSE(c.frames.paused());
}

TEST(CanvasControls, PauseStepScrubAndResume) {
  ScanViewsGui gui;
  Controls c;
  for (std::uint64_t n = 1; n <= 3; ++n) c.frames.push_live(frame_numbered(n));
  gui.frame(c.body());
  ScanViewsGui::press(ScanViewsGui::id(kPause));
  // A press takes effect in the frames drawn after it, so the state is read only once they have
  // run.
  gui.frames(c.body(), 2);
  ASSERT_TRUE(c.frames.paused());
  EXPECT_EQ(c.frames.frozen().size(), 3U);
  EXPECT_EQ(c.frames.playhead(), 0);
  // Pausing has fixed the held list at three frames. The fourth goes to the live side, and the
  // newest held version stays 3.
  c.frames.push_live(frame_numbered(4));  // later frames do not reach the held list
  EXPECT_EQ(c.frames.frozen().back().version, 3U);

  // Back as far as the oldest held frame, no further; then forward one.
  for (int i = 0; i < 4; ++i) {
    // The playhead counts back from the newest held frame at 0. With three held, the oldest is at
    // -2, so the third and fourth presses change nothing.
    ScanViewsGui::press(ScanViewsGui::id(kPrev));
    gui.frames(c.body(), 2);
  }
  EXPECT_EQ(c.frames.playhead(), -2);
  ScanViewsGui::press(ScanViewsGui::id(kNext));
  gui.frames(c.body(), 2);
  EXPECT_EQ(c.frames.playhead(), -1);

  ScanViewsGui::press(ScanViewsGui::id("\xEE\x85\xA1  Export frame CSV##canvas_export_csv"));
  gui.frames(c.body(), 2);
  EXPECT_EQ(c.exports, 1);

  // The play label exists only while paused. Resuming drops the held list and puts the playhead
  // back to 0.
  ScanViewsGui::press(ScanViewsGui::id(kPlay));
  gui.frames(c.body(), 2);
  EXPECT_FALSE(c.frames.paused());
  EXPECT_TRUE(c.frames.frozen().empty());
  EXPECT_EQ(c.frames.playhead(), 0);
}

TEST(CanvasControls, OneHeldFrameHasNoStepsToTake) {
  ScanViewsGui gui;
  Controls c;
  c.frames.push_live(frame_numbered(1));
  // Pauses through the buffer, not the button. With one frame held, the oldest is also the newest,
  // so both step limits are 0.
  c.frames.set_paused(true);
  gui.frame(c.body());
  for (const char* label : {kPrev, kNext}) {
    ScanViewsGui::press(ScanViewsGui::id(label));
    gui.frames(c.body(), 2);
    EXPECT_EQ(c.frames.playhead(), 0) << label;
  }
}

TEST(CanvasControls, BufferSizeIsCommittedOnceTheEditEnds) {
  ScanViewsGui gui;
  // Without the key map ImGui would not recognise the Enter that ends the edit.
  install_gui_key_map(ImGui::GetIO());
  Controls c;
  gui.frame(c.body());
  // A plain click on the shared value drag's bar opens its typed entry.
  const ImGuiID bar = ImHashStr("##body", 0, ScanViewsGui::id("frames"));
  gui.click_item(c.body(), bar);
  gui.frames(c.body(), 2);  // the entry takes the keyboard
  for (const char ch : {'1', '2', '5'}) {
    ImGui::GetIO().AddInputCharacter(ch);
    gui.frame(c.body());
    // Applying every keystroke would size the buffer 1, then 12, on the way to 125. It has to stay
    // at its initial 60 until Enter.
    EXPECT_EQ(c.frames.capacity(), 60U) << "changed while still editing";
  }
  const int enter = static_cast<int>(GuiKey::Enter);
  ImGui::GetIO().KeysDown[enter] = true;
  gui.frame(c.body());
  ImGui::GetIO().KeysDown[enter] = false;
  gui.frames(c.body(), 2);
  EXPECT_EQ(c.frames.capacity(), 125U);
}

TEST(CanvasControls, CheckboxesAreOutlinedAndTheBufferTooltipWaitsForTheShortDelay) {
  ScanViewsGui gui;
  Controls c;
  // With these options off, the accent colour is absent from a box until the pointer is over it,
  // and the loop relies on that contrast.
  c.view.snap = false;
  c.view.step_select_on_click = false;
  c.view.show_obstacle_labels = false;
  gui.frame(c.body());
  const ImU32 accent = ui::pack_rgb(ui::active_palette->accent, 0xFF);
  for (const char* box :
       {"Snap to grid##grid", "Pick scan step on click##grid", "Show obstacle labels##grid"}) {
    const ImRect r = gui.locate(c.body(), ScanViewsGui::id(box));
    // Moves the pointer away first and lets two frames pass, so that the outline seen later is due
    // to this box's own hover.
    ImGui::GetIO().MousePos = ImVec2(630.0F, 780.0F);
    gui.frames(c.body(), 2);
    EXPECT_FALSE(ScanViewsGui::draws_color_in(accent, r)) << box;
    ImGui::GetIO().MousePos = r.GetCenter();
    gui.frame(c.body());
    EXPECT_TRUE(ScanViewsGui::draws_color_in(accent, r)) << box << ": no outline on hover";
  }
  const ImRect bar = gui.locate(c.body(), ImHashStr("##body", 0, ScanViewsGui::id("frames")));
  ImGui::GetIO().MousePos = bar.GetCenter();
  gui.frames(c.body(), 2);
  EXPECT_FALSE(ScanViewsGui::tooltip_shown()) << "shown at once";
  // Fourteen frames in total, about 233 ms at 60 frames a second; the first two, about 33 ms, were
  // too few.
  gui.frames(c.body(), 12);
  EXPECT_TRUE(ScanViewsGui::tooltip_shown());
}

TEST(CanvasControls, TurningPickingOffClearsTheSelectedStep) {
  ScanViewsGui gui;
  Controls c;
  // Picking is on by default, so the one press below turns it off, and the selection must go with
  // it.
  c.selected = 42;
  gui.frame(c.body());
  ScanViewsGui::press(ScanViewsGui::id("Pick scan step on click##grid"));
  gui.frames(c.body(), 2);
  EXPECT_FALSE(c.view.step_select_on_click);
  EXPECT_FALSE(c.selected.has_value());
}

TEST(CanvasControls, FixedRangeIsSwappedIntoOrderAfterTheFrame) {
  ScanViewsGui gui;
  Controls c;
  // Minimum 500 and maximum 100 are inverted on purpose. Drawing one frame is enough to swap them,
  // with no input at all.
  c.fixed_distance_range(500.0F, 100.0F);
  gui.frame(c.body());
  EXPECT_EQ(c.view.scan_distance_min_mm, 100.0F);
  EXPECT_EQ(c.view.scan_distance_max_mm, 500.0F);
}

// A typed bound applies once committed: "2000" typed into Max must not become Max 2 (swapped
// below Min) at its first keystroke.
TEST(CanvasControls, FixedRangeBoundsApplyOnlyWhenCommitted) {
  enum class Commit { enter, leave, escape };
  struct Case {
    const char* field;
    const char* typed;
    Commit commit;
    float low;
    float high;
  };
  // Leaving the field commits just as Enter does, while Escape brings back 1000. In the last row
  // the range becomes 500 to 100 on commit and is then swapped to 100 to 500.
  const Case cases[] = {
      {"##scan_color_fixed_max", "2000", Commit::enter, 500.0F, 2000.0F},
      {"##scan_color_fixed_max", "2000", Commit::leave, 500.0F, 2000.0F},
      {"##scan_color_fixed_max", "2000", Commit::escape, 500.0F, 1000.0F},
      {"##scan_color_fixed_min", "750", Commit::enter, 750.0F, 1000.0F},
      {"##scan_color_fixed_max", "100", Commit::enter, 100.0F, 500.0F},  // committed inverted
  };
  for (const Case& t : cases) {
    // A new GUI and new settings for each row, so no active field or half-typed text carries over.
    ScanViewsGui gui;
    install_gui_key_map(ImGui::GetIO());
    Controls c;
    c.fixed_distance_range(500.0F, 1000.0F);
    gui.frame(c.body());
    gui.click_item(c.body(), ScanViewsGui::id(t.field));
    // The callback checks both bounds during typing, so a value that slips through early is caught
    // even if the final result is right.
    gui.type_over(c.body(), t.typed, static_cast<int>(GuiKey::A), [&] {
      EXPECT_EQ(c.view.scan_distance_min_mm, 500.0F) << t.field << " " << t.typed;
      EXPECT_EQ(c.view.scan_distance_max_mm, 1000.0F) << t.field << " " << t.typed;
    });
    if (t.commit == Commit::leave) {
      gui.leave_field(c.body());
    } else {
      ImGuiIO& io = ImGui::GetIO();
      const int key = static_cast<int>(t.commit == Commit::enter ? GuiKey::Enter : GuiKey::Escape);
      io.KeysDown[key] = true;
      gui.frame(c.body());
      io.KeysDown[key] = false;
    }
    gui.frames(c.body(), 2);
    EXPECT_EQ(c.view.scan_distance_min_mm, t.low) << t.field << " " << t.typed;
    EXPECT_EQ(c.view.scan_distance_max_mm, t.high) << t.field << " " << t.typed;
  }
}

// Overflowing entries parse as infinity; they must never reach the view settings. The GUI
// stores every keystroke's parse, so what stays is the last finite one.
TEST(CanvasControls, TypedNumbersThatAreNotFiniteChangeNothing) {
  struct Case {
    std::string typed;
    float expected;
  };
  const std::string forty_digits = "1234567890123456789012345678901234567890";
  // The largest float is about 3.4e38. Typing 1e39 passes through 1e3, which is 1000, before the
  // last digit overflows, so 1000 stays. Of the forty digits, the first 39 make about 1.23e38 and
  // still fit, but the fortieth overflows. 0.5 is finite but is raised to 1 once the edit ends.
  const Case cases[] = {
      {"1e39", 1000.0F},
      {forty_digits, std::strtof(forty_digits.substr(0, 39).c_str(), nullptr)},
      {"0.5", 1.0F},  // below 1 after the edit
      {"450", 450.0F},
  };
  for (const Case& t : cases) {
    ScanViewsGui gui;
    install_gui_key_map(ImGui::GetIO());
    Controls c;
    c.view.scan_color_scheme = kv::scene::ScanColorScheme::cluster;
    gui.frame(c.body());
    gui.click_item(c.body(), ScanViewsGui::id("##cluster_split_mm"));
    gui.type_over(c.body(), t.typed.c_str(), static_cast<int>(GuiKey::A),
                  [&] { ASSERT_TRUE(std::isfinite(c.view.cluster_split_mm)) << t.typed; });
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[static_cast<int>(GuiKey::Enter)] = true;
    gui.frame(c.body());
    io.KeysDown[static_cast<int>(GuiKey::Enter)] = false;
    gui.frames(c.body(), 2);
    EXPECT_EQ(c.view.cluster_split_mm, t.expected) << t.typed;
  }
}

TEST(CanvasControls, ZoomStepsAboutTheCentreAndResetKeepsThePan) {
  ScanViewsGui gui;
  Controls c;
  // A pan other than zero makes it visible whether a zoom button moves the view.
  c.camera.pan_x = 3.0F;
  c.camera.pan_y = -2.0F;
  gui.frame(c.body());
  ScanViewsGui::press(ScanViewsGui::id("\xEE\xA3\xBF##zoom_in"));
  gui.frames(c.body(), 2);
  EXPECT_FLOAT_EQ(c.camera.zoom, 1.2F);
  EXPECT_FLOAT_EQ(c.camera.pan_x, 3.0F);  // the centre stays where it was
  EXPECT_FLOAT_EQ(c.camera.pan_y, -2.0F);
  ScanViewsGui::press(ScanViewsGui::id("\xEE\xA4\x80##zoom_out"));
  gui.frames(c.body(), 2);
  // Zooming out divides by the step that zooming in multiplied by, and the rounding may leave a
  // tiny rest, hence the tolerance.
  EXPECT_NEAR(c.camera.zoom, 1.0F, 1e-6);
  c.camera.zoom = 3.5F;
  ScanViewsGui::press(ScanViewsGui::id("\xEE\x95\x9C##zoom_100"));
  gui.frames(c.body(), 2);
  // The 100% button assigns the zoom instead of stepping it, so the comparison is exact, and the
  // pan stays. The fit button below is the one that moves the pan to 0.
  EXPECT_EQ(c.camera.zoom, 1.0F);
  EXPECT_FLOAT_EQ(c.camera.pan_x, 3.0F);
  ScanViewsGui::press(ScanViewsGui::id("\xEE\x8F\x82##zoom_fit"));
  gui.frames(c.body(), 2);
  EXPECT_FLOAT_EQ(c.camera.pan_x, 0.0F);
  EXPECT_FLOAT_EQ(c.camera.pan_y, 0.0F);
}

TEST(CanvasControls, ResetScaleCountsPresses) {
  ScanViewsGui gui;
  Controls c;
  c.view.scan_color_scheme = kv::scene::ScanColorScheme::intensity;
  gui.frame(c.body());
  ScanViewsGui::press(ScanViewsGui::id("Reset scale##scan_color_reset"));
  gui.frames(c.body(), 2);
  // Two frames follow the press, so a button that counted per frame instead of per press would
  // give 2.
  EXPECT_EQ(c.resets, 1U);
}

}  // namespace
}  // namespace kv::editor
