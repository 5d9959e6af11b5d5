/*
 * Drives the dope sheet with simulated mouse, modifier and key input and checks the resulting
 * selection, key times, undo steps and playhead range. The fixture shares one document, one view
 * model and one sheet state; input given to the driver takes effect when the next frame draws the
 * sheet. Key positions come from the hits of the last drawn frame, so a test draws once before it
 * asks where a key is. The ruler and fit tests call their functions directly and draw nothing.
 */
#include "timeline/dope_sheet.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "timeline/timeline_key_filter.h"
#include "timeline/tests/timeline_channel_ids.h"
#include "ui/theme_palette.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/tests/scene_models_fixture.h"
#include "widgets/tests/widget_test_driver.h"

namespace kv::editor {
namespace {

using animation::Interpolation;
using animation::Keyframe;
using testing::kPosX;
using testing::kPosY;
using testing::WidgetTestDriver;

// The dope sheet fills the 1280 x 800 test window from its top-left: tracks from x 240, 1040 px
// wide; with the range 0..104 a frame is 10 px. Rows start 26 px down, 22 px each.
constexpr float kL = 240.0F;
constexpr float kPxPerFrame = 10.0F;

class DopeSheetTest : public ::testing::Test {
 protected:
  DopeSheetTest() {
    ui::active_palette = &ui::light_palette();
    // action() dereferences the active action, so one must exist before the put calls below.
    doc_.document.animation.ensure_active_action();
    vm_ = std::make_unique<AnimationPanelViewModel>(*doc_.service, doc_.playhead, doc_.properties);
    doc_.playhead.set_range(0, 104);
    wall_ = doc_.add("Wall");
    put(wall_, kPosX, {key(10.0F), key(20.0F)});
    put(wall_, kPosY, {key(15.0F, 0.0F, Interpolation::linear)});
  }

  animation::Action& action() { return *doc_.document.animation.active_action(); }
  static Keyframe key(float t, float v = 0.0F, Interpolation interp = Interpolation::bezier) {
    return Keyframe{t, v, interp, {}, {}};
  }
  // Replaces the whole track in the action directly, not through doc_.service.
  void put(ecs::Entity e, std::uint32_t property, std::vector<Keyframe> ks) {
    action().track(e, property) = std::move(ks);
  }
  // A missing track and a track without keys both give an empty list, so a test of a deletion
  // accepts either outcome.
  std::vector<float> times(ecs::Entity e, std::uint32_t property) {
    std::vector<float> out;
    if (const auto* ks = action().find_track(e, property)) {
      for (const Keyframe& k : *ks) out.push_back(k.t);
    }
    return out;
  }
  void frame() {
    gui_.frame([&] { draw_dope_sheet(sheet_, *vm_); });
  }
  // The centre of a key as drawn this frame.
  ImVec2 key_pos(std::uint32_t property, std::uint64_t index) {
    for (const DopeSheetKeyHit& h : sheet_.hits) {
      if (h.ref.entity == wall_ && h.ref.property_id == property && h.ref.index == index) {
        return h.pos;
      }
    }
    // ADD_FAILURE marks the test as failed but lets it run on, so the point returned lies outside
    // the window, where later clicks meet no key.
    ADD_FAILURE() << "key not drawn";
    return ImVec2(-100.0F, -100.0F);
  }
  // The pointer arrives in one frame and the button goes down in the next, so the sheet has
  // already been drawn with the pointer in place when the press comes.
  void press_at(ImVec2 p) {
    gui_.move(p.x, p.y);
    frame();
    gui_.button(0, true);
    frame();
  }
  void release() {
    gui_.button(0, false);
    frame();
  }
  // The stop at the midpoint gives two moving frames before the release. A drag that added its
  // whole offset again in each frame would therefore end at the wrong time.
  void drag(ImVec2 from, ImVec2 to) {
    press_at(from);
    gui_.move((from.x + to.x) * 0.5F, (from.y + to.y) * 0.5F);
    frame();
    gui_.move(to.x, to.y);
    frame();
    release();
  }
  void select_all_keys() {
    vm_->selected_keys = {{wall_, kPosX, 0}, {wall_, kPosX, 1}, {wall_, kPosY, 0}};
  }

  // Declared before vm_, which is built from its service, playhead and properties. Members are
  // destroyed in reverse order, so the document outlives the view model.
  test::SceneModelsDocument doc_;
  std::unique_ptr<AnimationPanelViewModel> vm_;
  DopeSheetState sheet_;
  WidgetTestDriver gui_;
  ecs::Entity wall_ = 0;
};

// The ends sit on both sides of each change of step: 59 still labels each frame, 60 goes to steps
// of 6, and 120 to steps of 12. The label count includes frame 0, so an end of 90 with step 6
// gives 90 / 6 + 1 = 16.
TEST(DopeSheetRulerTest, LabelAndMinorStepsFollowTheRange) {
  const struct {
    std::int64_t end;
    std::int64_t label_step, minor_step;
    std::size_t labels;
  } cases[] = {{40, 1, 0, 41},  {59, 1, 0, 60},   {60, 6, 3, 11},  {90, 6, 3, 16},
               {119, 6, 3, 20}, {120, 12, 6, 11}, {300, 12, 6, 26}};
  for (const auto& c : cases) {
    const DopeSheetRulerSteps steps = dope_sheet_ruler_steps(0, c.end);
    EXPECT_EQ(steps.label_step, c.label_step) << c.end;
    EXPECT_EQ(steps.minor_step, c.minor_step) << c.end;
    std::vector<std::int64_t> frames;
    visit_dope_sheet_ticks(0, c.end, steps.label_step, 0.0F, 1000.0F,
                           [&](std::int64_t f, float) { frames.push_back(f); });
    ASSERT_EQ(frames.size(), c.labels) << c.end;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i], static_cast<std::int64_t>(i) * c.label_step);
    }
  }
}

// With a step of 12, a range of 2'000'000'000 frames has about 166 million ticks. Over a width of
// 800 px at most 801 may be visited, one per pixel plus the one at the left edge.
TEST(DopeSheetRulerTest, HugeRangesVisitAtMostOneTickPerPixel) {
  const struct {
    std::int64_t start, end;
  } cases[] = {{0, 2'000'000'000},
               {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
               {-5, 100'000}};
  for (const auto& c : cases) {
    std::vector<float> xs;
    visit_dope_sheet_ticks(c.start, c.end, 12, 100.0F, 800.0F, [&](std::int64_t f, float x) {
      // Ticks count from the start of the range and not from frame 0: a start of -5 allows -5, 7,
      // 19 and so on, even where some are skipped.
      EXPECT_EQ((f - c.start) % 12, 0);
      EXPECT_LE(f, c.end);
      xs.push_back(x);
    });
    ASSERT_FALSE(xs.empty());
    EXPECT_LE(xs.size(), 801U);
    EXPECT_FLOAT_EQ(xs.front(), 100.0F);
    // The limit is just under one pixel to leave room for float rounding in the positions.
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 0.99F);
  }
}

// The start is rounded down and the end up, so 3.4 and 7.2 give 3 to 8. A single whole time is
// widened to one frame, 5 to 6. Times beyond 32 bits are clamped first, and a lone 1e12 then has
// to move its start down to kMax - 1 to keep that one frame. One infinite time rejects the fit
// even though a finite key is present.
TEST(DopeSheetRulerTest, FitTakesFloorAndCeilWithinThirtyTwoBits) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::vector<float> times;
    bool fits;
    std::int32_t start, end;
  } cases[] = {{{}, false, 0, 0},
               {{3.4F, 7.2F}, true, 3, 8},
               {{5.0F}, true, 5, 6},
               {{-2.5F, -2.5F}, true, -3, -2},
               {{-1e12F, 1e12F}, true, kMin, kMax},
               {{1e12F}, true, kMax - 1, kMax},
               {{std::numeric_limits<float>::infinity(), 2.0F}, false, 0, 0}};
  for (const auto& c : cases) {
    animation::Action action;
    std::vector<Keyframe> keys;
    for (const float t : c.times) keys.push_back(Keyframe{t, 0.0F, Interpolation::bezier, {}, {}});
    // The empty case leaves the action without a track at all, instead of adding one with no keys.
    if (!keys.empty()) action.track(1, kPosX) = keys;
    const auto range = dope_sheet_fit_range(action);
    ASSERT_EQ(range.has_value(), c.fits) << c.times.size();
    if (range) {
      EXPECT_EQ(range->first, c.start);
      EXPECT_EQ(range->second, c.end);
    }
  }
}

TEST_F(DopeSheetTest, FitButtonSetsAndCommitsTheRange) {
  // Each channel holds one end of the range, so the expected 3 to 8 comes out only if the fit
  // looks at both tracks.
  put(wall_, kPosX, {key(3.4F)});
  put(wall_, kPosY, {key(7.2F)});
  frame();
  // "Fit" sits 40 px from the right edge, 2 px below the top.
  gui_.move(1248.0F, 8.0F);
  frame();
  gui_.button(0, true);
  frame();
  release();
  EXPECT_EQ(doc_.playhead.start_frame(), 3);
  EXPECT_EQ(doc_.playhead.end_frame(), 8);
  // The new range must reach the document's settings as well as the playhead.
  EXPECT_EQ(doc_.document.animation_settings.start_frame, 3);
  EXPECT_EQ(doc_.document.animation_settings.end_frame, 8);
}

TEST_F(DopeSheetTest, DraggingAKeyMovesTheSelectionByWholeFramesInOneStep) {
  select_all_keys();
  frame();
  const ImVec2 k = key_pos(kPosX, 0);
  EXPECT_NEAR(k.x, kL + 10.0F * kPxPerFrame, 0.01F);
  // 26 px are 2.6 frames, which round to a move of 3: the keys at 10, 20 and 15 go to 13, 23 and
  // 18. The one pixel of vertical movement must have no effect.
  drag(k, ImVec2(k.x + 26.0F, k.y + 1.0F));
  EXPECT_EQ(times(wall_, kPosX), (std::vector<float>{13.0F, 23.0F}));
  EXPECT_EQ(times(wall_, kPosY), (std::vector<float>{18.0F}));
  // One undo must restore both tracks. It also puts the first key back at frame 10, so the
  // position in k is valid again for the second drag.
  doc_.service->undo();
  EXPECT_EQ(times(wall_, kPosX), (std::vector<float>{10.0F, 20.0F}));
  EXPECT_EQ(times(wall_, kPosY), (std::vector<float>{15.0F}));

  // Ctrl held during the drag keeps the exact fraction.
  select_all_keys();
  frame();
  press_at(key_pos(kPosX, 0));
  // Ctrl goes down after the press, so it changes how the drag moves the keys and plays no part in
  // the press itself.
  gui_.modifiers(true, false);
  gui_.move(k.x + 13.0F, k.y);
  frame();
  gui_.move(k.x + 26.0F, k.y);
  frame();
  release();
  gui_.modifiers(false, false);
  // The same 26 px now add 2.6 frames unrounded, so 10 becomes 12.6. The tolerance covers the
  // float steps between pixels and frames.
  const std::vector<float> xs = times(wall_, kPosX);
  ASSERT_EQ(xs.size(), 2U);
  EXPECT_NEAR(xs[0], 12.6F, 1e-3);
  EXPECT_NEAR(xs[1], 22.6F, 1e-3);
  EXPECT_NEAR(times(wall_, kPosY)[0], 17.6F, 1e-3);
}

// A plain click replaces the selection. With Shift held, a click on an unselected key adds it and
// a click on a selected key takes it out.
TEST_F(DopeSheetTest, ClickingKeysSelectsAloneOrToggles) {
  frame();
  const ImVec2 a = key_pos(kPosX, 0);
  const ImVec2 b = key_pos(kPosY, 0);
  press_at(a);
  release();
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosX, 0}}));
  gui_.modifiers(false, true);
  press_at(b);
  release();
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosX, 0}, {wall_, kPosY, 0}}));
  press_at(a);
  release();
  gui_.modifiers(false, false);
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosY, 0}}));
  // A press on a key that does not move is no edit.
  EXPECT_FALSE(doc_.service->can_undo());
}

TEST_F(DopeSheetTest, BoxesSelectAddAndRemove) {
  frame();
  const ImVec2 x0 = key_pos(kPosX, 0);
  const ImVec2 x1 = key_pos(kPosX, 1);
  const ImVec2 y0 = key_pos(kPosY, 0);
  // A box from left of frame 10 to frame 17 over both channel rows: keys at 10 and 15.
  const ImVec2 from(x0.x - 20.0F, std::min(x0.y, y0.y) - 8.0F);
  // The min and max let the box cover both rows whichever is drawn higher. The 8 px margins stay
  // inside the outer rows, whose half height is 11 px.
  const ImVec2 to(x0.x + 70.0F, std::max(x0.y, y0.y) + 8.0F);
  const KeyframeSelection boxed{{wall_, kPosX, 0}, {wall_, kPosY, 0}};
  // A plain box replaces the old selection, Shift adds the boxed keys to it and Ctrl removes them.
  // In the Ctrl case the box holds X key 0 and Y key 0, so of the selected X keys 0 and 1 only key
  // 1 remains.
  const struct {
    bool ctrl, shift;
    KeyframeSelection before, after;
  } cases[] = {
      {false, false, {{wall_, kPosX, 1}}, boxed},
      {false, true, {{wall_, kPosX, 1}}, {{wall_, kPosX, 0}, {wall_, kPosX, 1}, {wall_, kPosY, 0}}},
      {true, false, {{wall_, kPosX, 0}, {wall_, kPosX, 1}}, {{wall_, kPosX, 1}}},
  };
  for (const auto& c : cases) {
    vm_->selected_keys = c.before;
    gui_.modifiers(c.ctrl, c.shift);
    drag(from, to);
    gui_.modifiers(false, false);
    EXPECT_EQ(vm_->selected_keys, c.after) << c.ctrl << c.shift;
  }
  (void)x1;

  // A plain click on empty track space clears; a Shift click keeps.
  const ImVec2 empty(kL + 900.0F, x0.y);
  // The empty point is at frame 90, far beyond the last key at frame 20.
  vm_->selected_keys = boxed;
  gui_.modifiers(false, true);
  press_at(empty);
  release();
  gui_.modifiers(false, false);
  EXPECT_EQ(vm_->selected_keys, boxed);
  press_at(empty);
  release();
  EXPECT_TRUE(vm_->selected_keys.empty());
}

TEST_F(DopeSheetTest, DeleteRemovesTheSelectedKeysInOneUndoStep) {
  select_all_keys();
  frame();
  gui_.tap(GuiKey::Delete);
  frame();
  EXPECT_TRUE(times(wall_, kPosX).empty());
  EXPECT_TRUE(times(wall_, kPosY).empty());
  doc_.service->undo();
  EXPECT_EQ(times(wall_, kPosX), (std::vector<float>{10.0F, 20.0F}));
  EXPECT_EQ(times(wall_, kPosY), (std::vector<float>{15.0F}));
}

// Locking must shut out each of three ways to select: a click on the key, a box around it and
// Ctrl+A. The unlocked Y key shows that the box and Ctrl+A still work.
TEST_F(DopeSheetTest, LockedChannelIgnoresClicksBoxesAndSelectAll) {
  vm_->state.locked.insert(timeline_channel_key(wall_, kPosX));
  frame();
  for (const DopeSheetKeyHit& h : sheet_.hits) EXPECT_NE(h.ref.property_id, kPosX);
  const ImVec2 y0 = key_pos(kPosY, 0);
  // Where the locked key at frame 10 is drawn: the middle of its channel's row.
  float locked_y = 0.0F;
  // The index counts rows of each kind, not just channels, as each takes up 22 px. Row 2, for
  // example, has its middle at 26 + 44 + 11 = 81.
  for (std::size_t i = 0; i < vm_->rows.size(); ++i) {
    if (vm_->rows[i].kind == TimelineRowKind::channel && vm_->rows[i].property_id == kPosX) {
      locked_y = 26.0F + 22.0F * static_cast<float>(i) + 11.0F;
    }
  }
  ASSERT_GT(locked_y, 0.0F);
  const ImVec2 locked_key(kL + 10.0F * kPxPerFrame, locked_y);
  press_at(locked_key);
  release();
  EXPECT_TRUE(vm_->selected_keys.empty());
  // The box runs from just right of frame 0 to frame 40 over both rows, so it encloses all three
  // keys.
  drag(ImVec2(kL + 1.0F, std::min(locked_y, y0.y) - 8.0F),
       ImVec2(kL + 400.0F, std::max(locked_y, y0.y) + 8.0F));
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosY, 0}}));
  vm_->selected_keys.clear();
  gui_.modifiers(true, false);
  gui_.tap(GuiKey::A);
  frame();
  gui_.modifiers(false, false);
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosY, 0}}));
}

TEST_F(DopeSheetTest, NarrowPanelShowsOnlyTheNotice) {
  WidgetTestDriver narrow(ImVec2(300.0F, 400.0F));
  float item_width = 0.0F;
  narrow.frame([&] {
    draw_dope_sheet(sheet_, *vm_);
    // ImGui reports the size of the last item submitted, so this has to be read directly after the
    // draw.
    item_width = ImGui::GetItemRectSize().x;
  });
  EXPECT_FLOAT_EQ(item_width, ImGui::CalcTextSize("(panel too small)").x);
  EXPECT_TRUE(sheet_.hits.empty());
}

TEST_F(DopeSheetTest, ItsKeysStayOutOfTheCanvasOnlyWhileItHasTheKeyboard) {
  frame();
  // Modifiers decide some keys: A is kept with Ctrl or Alt but not alone. The sheet must have been
  // drawn first, or it would not have the keyboard and would keep nothing.
  const struct {
    SDL_Keycode key;
    std::uint16_t mod;
    bool kept;
  } cases[] = {{SDLK_DELETE, 0, true},    {SDLK_t, 0, true},
               {SDLK_HOME, 0, true},      {SDLK_a, KMOD_LCTRL, true},
               {SDLK_a, KMOD_LALT, true}, {SDLK_a, 0, false},
               {SDLK_i, 0, false},        {SDLK_i, KMOD_LSHIFT, false},
               {SDLK_c, 0, false},        {SDLK_v, KMOD_LCTRL, true}};
  SDL_Event event{};
  for (const auto& c : cases) {
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = c.key;
    event.key.keysym.mod = c.mod;
    EXPECT_EQ(dope_sheet_keeps_event(sheet_, event), c.kept) << c.key << " " << c.mod;
  }
  // A frame that does not draw the sheet (the "Curves" tab shown) gives the keys back.
  gui_.frame([] {});
  event.key.keysym.sym = SDLK_DELETE;
  event.key.keysym.mod = 0;
  EXPECT_FALSE(dope_sheet_keeps_event(sheet_, event));
  frame();
  EXPECT_TRUE(dope_sheet_keeps_event(sheet_, event));
  // The keyboard is the drawn sheet's: a state no sheet was drawn with keeps nothing.
  EXPECT_FALSE(dope_sheet_keeps_event(DopeSheetState{}, event));
  // Without the keyboard (here: too small to draw) the canvas gets every key.
  WidgetTestDriver narrow(ImVec2(300.0F, 400.0F));
  narrow.frame([&] { draw_dope_sheet(sheet_, *vm_); });
  event.key.keysym.sym = SDLK_DELETE;
  event.key.keysym.mod = 0;
  EXPECT_FALSE(dope_sheet_keeps_event(sheet_, event));
}

}  // namespace
}  // namespace kv::editor
