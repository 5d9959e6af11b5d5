/*
 * Tests the curve editor in two layers. The plain functions for grid steps, ticks, ranges and
 * stored view settings are checked with tables of values, including NaN and infinity. The
 * CurveEditorTest fixture then draws the whole editor in a test window, feeds it mouse and
 * keyboard input frame by frame, and checks the keys, selection, undo label, view range and drawn
 * vertices. Its pixel positions come from a fixed view, so tests that change the view or the
 * window size have to work out their own.
 */
#include "timeline/curve_editor.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas_palette.h"
#include "kv/scene/animation_properties.h"
#include "timeline/curve_view_prefs.h"
#include "timeline/timeline_key_filter.h"
#include "timeline/tests/timeline_channel_ids.h"
#include "timeline/timeline_style.h"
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

constexpr float kInf = std::numeric_limits<float>::infinity();

// Both tangents are left at their defaults; tests that need handles set them afterwards.
Keyframe key(float t, float v, Interpolation interp = Interpolation::bezier) {
  return Keyframe{t, v, interp, {}, {}};
}

// The packed colour is compared bit for bit with vertex colours, so the alpha has to be the one
// the editor draws curves and keys with.
ImU32 interp_packed(Interpolation interp) { return pack_rgb(timeline_key_rgb(interp), 0xFF); }

// The channel list's child window once drawn in the current context, else null.
ImGuiWindow* channel_list_window() {
  // ImGui puts the parent's name and an id around a child's label, hence the search for a part of
  // the name.
  for (ImGuiWindow* w : GImGui->Windows) {
    if (std::string(w->Name).find("##anim_curve_channels") != std::string::npos) return w;
  }
  return nullptr;
}

// An eighth of the span is rounded to 1, 2, 5 or 10 times a power of ten, with the changes at 1.5,
// 3.5 and 7.5: 11.9 / 8 is 1.49 and gives 1, 12 / 8 is 1.5 and gives 2. Spans that are zero,
// negative or not finite give 1.
TEST(CurveGridTest, NiceStepIsAboutAnEighthOfTheSpan) {
  const struct {
    double span, step;
  } cases[] = {{8.0, 1.0},          {11.9, 1.0},
               {12.0, 2.0},         {27.9, 2.0},
               {28.0, 5.0},         {59.0, 5.0},
               {60.0, 10.0},        {100.0, 10.0},
               {0.008, 0.001},      {1.0e6, 100000.0},
               {0.0, 1.0},          {-5.0, 1.0},
               {std::nan(""), 1.0}, {std::numeric_limits<double>::infinity(), 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(nice_grid_step(c.span), c.step) << c.span;
}

std::vector<double> ticks(double lo, double hi, double step, double pixels) {
  std::vector<double> out;
  visit_curve_ticks(lo, hi, step, pixels, [&](double t) { out.push_back(t); });
  return out;
}

TEST(CurveGridTest, TicksRunFromTheFloorOfTheStartToJustPastTheEnd) {
  EXPECT_EQ(ticks(0.0, 100.0, 10.0, 1000.0),
            (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  // The start is rounded down to a multiple of the step, -2.5 to -3, and the tick at 3 still
  // counts although the range ends at 2.9995.
  EXPECT_EQ(ticks(-2.5, 2.9995, 1.0, 1000.0), (std::vector<double>{-3, -2, -1, 0, 1, 2, 3}));
  // No negative zero in the labels.
  EXPECT_FALSE(std::signbit(ticks(-0.0, 1.0, 1.0, 100.0).front()));
  // A zero step, a NaN bound or an infinite bound gives no ticks at all, so a caller's drawing
  // loop ends.
  EXPECT_TRUE(ticks(0.0, 1.0, 0.0, 100.0).empty());
  EXPECT_TRUE(ticks(std::nan(""), 1.0, 1.0, 100.0).empty());
  EXPECT_TRUE(ticks(0.0, kInf, 1.0, 100.0).empty());
}

TEST(CurveGridTest, TicksStayFewWhereTheFloatsAreCoarse) {
  // A range near 10^5 as narrow as the float spacing there: a float loop adding the step would
  // never advance.
  const float lo = 100000.0F;
  const float hi = std::nextafter(lo, kInf);
  // Floats near 100000 lie 1/128 apart, so the step comes to 0.001, less than half that spacing;
  // added to a float it would be rounded away.
  const double step = nice_grid_step(static_cast<double>(hi) - lo);
  const std::vector<double> near = ticks(lo, hi, step, 800.0);
  ASSERT_FALSE(near.empty());
  EXPECT_LE(near.size(), 801U);
  // Strictly rising values show that no tick is visited twice.
  for (std::size_t i = 1; i < near.size(); ++i) EXPECT_GT(near[i], near[i - 1]);

  // A wide range with a fine step: at most one tick per pixel, evenly spread.
  const std::vector<double> dense = ticks(0.0, 1.0e9, 1.0, 500.0);
  // One tick per frame would be a thousand million calls; 500 px allow 501 ticks, both ends
  // counted, and the lower bound of 400 keeps the thinning from going too far.
  ASSERT_LE(dense.size(), 501U);
  EXPECT_GE(dense.size(), 400U);
  EXPECT_EQ(dense.front(), 0.0);
  EXPECT_LE(dense.back(), 1.0e9);
}

// Bounds given backwards are swapped first, then a range narrower than 0.001 is widened upwards:
// -1 and -1.0005 become -1.0005 to -0.9995. Bounds that are not finite or do not fit a float are
// refused, with the outputs still at 0. The full float range passes although its width would
// overflow a float.
TEST(CurveGridTest, RangesAreOrderedAndKeptWide) {
  const float fmax = std::numeric_limits<float>::max();
  const struct {
    double lo, hi;
    bool ok;
    float out_lo, out_hi;
  } cases[] = {{0.0, 10.0, true, 0.0F, 10.0F},
               {10.0, 0.0, true, 0.0F, 10.0F},
               {5.0, 5.0, true, 5.0F, 5.001F},
               {-1.0, -1.0005, true, -1.0005F, -0.9995F},
               {std::nan(""), 1.0, false, 0.0F, 0.0F},
               {0.0, std::numeric_limits<double>::infinity(), false, 0.0F, 0.0F},
               {-1.0e39, 0.0, false, 0.0F, 0.0F},
               {-static_cast<double>(fmax), static_cast<double>(fmax), true, -fmax, fmax}};
  for (const auto& c : cases) {
    float lo = 0.0F;
    float hi = 0.0F;
    EXPECT_EQ(order_curve_range(c.lo, c.hi, lo, hi), c.ok) << c.lo << " " << c.hi;
    EXPECT_FLOAT_EQ(lo, c.out_lo) << c.lo << " " << c.hi;
    EXPECT_FLOAT_EQ(hi, c.out_hi) << c.lo << " " << c.hi;
  }
  // Too coarse for a 0.001 step: the next float up.
  float lo = 0.0F;
  float hi = 0.0F;
  // Floats near ten million lie 1 apart, so adding 0.001 changes nothing and the range would stay
  // empty.
  ASSERT_TRUE(order_curve_range(1.0e7, 1.0e7, lo, hi));
  EXPECT_EQ(lo, 1.0e7F);
  EXPECT_EQ(hi, std::nextafter(1.0e7F, kInf));
}

// Each axis is judged by itself: a bad time range becomes 0 to 100 while a good value range is
// kept, and a bad value range becomes -1 to 1. Equal ends count as bad, as do infinite ones.
TEST(CurveViewPrefsTest, UnorderedOrEqualRangesGiveTheDefaults) {
  const struct {
    float t_min, t_max, v_min, v_max;
    float want_t_min, want_t_max, want_v_min, want_v_max;
  } cases[] = {{5.0F, 50.0F, -2.0F, 3.0F, 5.0F, 50.0F, -2.0F, 3.0F},
               {50.0F, 5.0F, -2.0F, 3.0F, 0.0F, 100.0F, -2.0F, 3.0F},
               {5.0F, 50.0F, 3.0F, 3.0F, 5.0F, 50.0F, -1.0F, 1.0F},
               {kInf, 50.0F, -kInf, 3.0F, 0.0F, 100.0F, -1.0F, 1.0F}};
  for (const auto& c : cases) {
    EditorPrefs prefs;
    prefs.animation_curve_manual_time = true;
    prefs.animation_curve_t_min = c.t_min;
    prefs.animation_curve_t_max = c.t_max;
    prefs.animation_curve_v_min = c.v_min;
    prefs.animation_curve_v_max = c.v_max;
    CurveViewState state;
    apply_curve_view_prefs(state, prefs);
    EXPECT_TRUE(state.manual_time);
    EXPECT_FALSE(state.manual_value);
    EXPECT_EQ(state.t_min, c.want_t_min);
    EXPECT_EQ(state.t_max, c.want_t_max);
    EXPECT_EQ(state.v_min, c.want_v_min);
    EXPECT_EQ(state.v_max, c.want_v_max);
    // Writing the state back stores the corrected range, not the one that was read.
    EditorPrefs back;
    fill_curve_view_prefs(state, back);
    EXPECT_TRUE(back.animation_curve_manual_time);
    EXPECT_EQ(back.animation_curve_t_min, c.want_t_min);
    EXPECT_EQ(back.animation_curve_v_max, c.want_v_max);
  }
}

// The editor fills the 1280 x 800 test window from its top-left: the curve canvas from
// (224, 22), 1056 x 752 px. With the fixture's view of 0..132 frames and -4..4 a frame is 8 px
// and a value unit 94 px: x = 224 + 8 t, y = 398 - 94 v.
class CurveEditorTest : public ::testing::Test {
 protected:
  CurveEditorTest() {
    ui::active_palette = &ui::light_palette();
    // Anti-aliased shapes get extra fringe vertices, which would upset the exact vertex counts
    // below.
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
    // With this flag ImGui can split a draw list by vertex offset, so 16-bit indices do not limit
    // it to 65536 vertices.
    gui_.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    doc_.document.animation.ensure_active_action();
    vm_ = std::make_unique<AnimationPanelViewModel>(*doc_.service, doc_.playhead, doc_.properties);
    doc_.playhead.set_range(0, 100);
    wall_ = doc_.add("Wall");
    post_ = doc_.add("Post");
    fix_view();
  }
  // The drag is ended here while the document and view model still exist, as members are destroyed
  // after this body; a test that stops at a failed ASSERT may leave one open.
  ~CurveEditorTest() override { end_curve_drag(view_); }

  // Both manual flags are needed to keep the automatic fit from replacing these ranges in the next
  // frame.
  void fix_view() {
    view_.manual_time = true;
    view_.manual_value = true;
    view_.t_min = 0.0F;
    view_.t_max = 132.0F;
    view_.v_min = -4.0F;
    view_.v_max = 4.0F;
  }
  animation::Action& action() { return *doc_.document.animation.active_action(); }
  std::vector<Keyframe>& track(ecs::Entity e, std::uint32_t property) {
    return action().track(e, property);
  }
  // Holds only for the view set by fix_view in the full-size window: frame 10 at value 1 gives
  // (304, 304).
  static ImVec2 at(float t, float v) { return ImVec2(224.0F + 8.0F * t, 398.0F - 94.0F * v); }

  void frame() {
    gui_.frame([&] {
      draw_animation_curve_editor(*vm_, view_);
      draw_ = ImGui::GetWindowDrawList();
      // The vertices are copied inside the frame because ImGui reuses the list for the next one.
      // Child windows have lists of their own, so the channel list's vertices are not among them.
      vertices_.assign(draw_->VtxBuffer.begin(), draw_->VtxBuffer.end());
    });
  }
  // The frame between the move and the press lets the editor see the pointer in place before the
  // button goes down.
  void press(int button, ImVec2 p) {
    gui_.move(p.x, p.y);
    frame();
    gui_.button(button, true);
    frame();
  }
  void release(int button) {
    gui_.button(button, false);
    frame();
  }
  // The stop halfway gives the editor two separate moves with the button held, and the release
  // comes in a frame after the last move.
  void drag(ImVec2 from, ImVec2 to) {
    press(0, from);
    gui_.move((from.x + to.x) * 0.5F, (from.y + to.y) * 0.5F);
    frame();
    gui_.move(to.x, to.y);
    frame();
    release(0);
  }
  // Counts vertices of exactly this colour, with both x bounds included; the defaults take in the
  // whole list.
  std::size_t vertices_of(ImU32 colour, float min_x = -1e9F, float max_x = 1e9F) const {
    std::size_t n = 0;
    for (const ImDrawVert& v : vertices_) {
      if (v.col == colour && v.pos.x >= min_x && v.pos.x <= max_x) ++n;
    }
    return n;
  }

  test::SceneModelsDocument doc_;
  std::unique_ptr<AnimationPanelViewModel> vm_;
  CurveViewState view_;
  WidgetTestDriver gui_;
  ImDrawList* draw_ = nullptr;
  std::vector<ImDrawVert> vertices_;
  ecs::Entity wall_ = 0;
  ecs::Entity post_ = 0;
};

// For a bezier segment the count is 96 quads of 4 vertices plus 4 for the diamond, 388 in all. An
// interpolation value outside the known ones draws its key but no line.
TEST_F(CurveEditorTest, EachSegmentIsDrawnWithThePointsOfItsInterpolation) {
  // Without anti-aliasing a polyline of n points is n - 1 quads; a key's diamond fill is one
  // quad more in its colour.
  // The second key's colour differs from the first's.
  const struct {
    Interpolation first, second;
    std::size_t line_points;
  } cases[] = {{Interpolation::bezier, Interpolation::linear, 97},
               {Interpolation::linear, Interpolation::constant, 2},
               {Interpolation::constant, Interpolation::bezier, 2},
               {static_cast<Interpolation>(7), Interpolation::linear, 0}};
  for (const auto& c : cases) {
    track(wall_, kPosX) = {key(10.0F, 0.0F, c.first), key(40.0F, 1.0F, c.second)};
    Keyframe& k = track(wall_, kPosX)[0];
    k.rt = animation::Tangent{10.0F, 2.0F};
    frame();
    const std::size_t quads = c.line_points == 0 ? 0 : c.line_points - 1;
    const std::size_t diamond = 4;
    EXPECT_EQ(vertices_of(interp_packed(c.first)), quads * 4 + diamond)
        << static_cast<int>(c.first);
  }
}

TEST_F(CurveEditorTest, ASingleKeyDrawsItsKeyButNoCurve) {
  track(wall_, kPosX) = {key(10.0F, 1.0F, Interpolation::linear)};
  frame();
  EXPECT_EQ(vertices_of(interp_packed(Interpolation::linear)), 4U);
}

TEST_F(CurveEditorTest, DiscreteTracksAreNeitherListedNorDrawn) {
  track(wall_, scene::kEnabledPropertyId) = {key(10.0F, 1.0F, Interpolation::constant),
                                             key(40.0F, 0.0F, Interpolation::constant)};
  frame();
  EXPECT_EQ(vertices_of(interp_packed(Interpolation::constant)), 0U);
  // The only row would be the discrete one: nothing in the channel list.
  ImGuiWindow* list = channel_list_window();
  ASSERT_NE(list, nullptr);
  // Equal cursor positions mean that no item was laid out in the child window, though the window
  // itself exists.
  EXPECT_EQ(list->DC.CursorMaxPos.y, list->DC.CursorStartPos.y);
}

TEST_F(CurveEditorTest, MutedCurvesHideAndSoloShowsOnlyItsOwn) {
  // The closing keys are bezier, so their diamonds do not enter either count: each curve gives 4
  // vertices for its line and 4 for its first key, 8 together.
  track(wall_, kPosX) = {key(10.0F, 0.0F, Interpolation::linear), key(20.0F, 1.0F)};
  track(post_, kPosY) = {key(10.0F, 0.0F, Interpolation::constant), key(20.0F, 1.0F)};
  const ImU32 linear = interp_packed(Interpolation::linear);
  const ImU32 step = interp_packed(Interpolation::constant);
  frame();
  EXPECT_EQ(vertices_of(linear), 8U);
  EXPECT_EQ(vertices_of(step), 8U);
  vm_->state.toggle(TimelineChannelSet::muted, timeline_channel_key(post_, kPosY));
  frame();
  EXPECT_EQ(vertices_of(linear), 8U);
  EXPECT_EQ(vertices_of(step), 0U);
  // Solo wins over mute, and hides every row not soloed.
  vm_->state.toggle(TimelineChannelSet::solo, timeline_channel_key(post_, kPosY));
  frame();
  EXPECT_EQ(vertices_of(linear), 0U);
  EXPECT_EQ(vertices_of(step), 8U);
}

TEST_F(CurveEditorTest, AutomaticFitFollowsTheVisibleKeys) {
  // A fresh state drops the manual flags set by the fixture, so the fit is free to choose both
  // ranges.
  view_ = CurveViewState{};
  track(wall_, kPosX) = {key(5.0F, 2.0F)};
  frame();
  // One key: ±0.5 in time; ±0.5 in value, then 10 % of the width on each side.
  EXPECT_FLOAT_EQ(view_.t_min, 4.5F);
  EXPECT_FLOAT_EQ(view_.t_max, 5.5F);
  // The value 2 widens to 1.5 to 2.5, and a tenth of that width of 1 on each side makes 1.4 to
  // 2.6.
  EXPECT_FLOAT_EQ(view_.v_min, 1.4F);
  EXPECT_FLOAT_EQ(view_.v_max, 2.6F);

  // Every row muted: the playback range and -1..1.
  vm_->state.toggle(TimelineChannelSet::muted, timeline_channel_key(wall_, kPosX));
  doc_.playhead.set_range(20, 80);
  frame();
  EXPECT_EQ(view_.t_min, 20.0F);
  EXPECT_EQ(view_.t_max, 80.0F);
  EXPECT_EQ(view_.v_min, -1.0F);
  EXPECT_EQ(view_.v_max, 1.0F);

  // A manual time range keeps its times; the values still follow.
  vm_->state.toggle(TimelineChannelSet::muted, timeline_channel_key(wall_, kPosX));
  view_.manual_time = true;
  view_.t_min = 0.0F;
  view_.t_max = 50.0F;
  frame();
  EXPECT_EQ(view_.t_min, 0.0F);
  EXPECT_EQ(view_.t_max, 50.0F);
  EXPECT_FLOAT_EQ(view_.v_min, 1.4F);
  EXPECT_TRUE(view_.manual_time);
}

TEST_F(CurveEditorTest, MiddleDragPansAndHoldingStillKeepsTheView) {
  track(wall_, kPosX) = {key(10.0F, 0.0F)};
  view_.manual_time = false;  // the times would follow the key; the values stay as set
  press(2, at(50.0F, 0.0F));
  gui_.move(at(40.0F, 1.0F).x, at(40.0F, 1.0F).y);
  // Several frames with the mouse at rest show that the pan is measured from the press; adding the
  // same 10 frames again in each would carry t_min to 40.
  for (int i = 0; i < 4; ++i) frame();
  // The grabbed point (50, 0) now lies under the mouse, where (40, 1) was.
  EXPECT_NEAR(view_.t_min, 10.0F, 1e-3F);
  EXPECT_NEAR(view_.t_max, 142.0F, 1e-3F);
  EXPECT_NEAR(view_.v_min, -5.0F, 1e-3F);
  EXPECT_NEAR(view_.v_max, 3.0F, 1e-3F);
  EXPECT_TRUE(view_.manual_time);
  EXPECT_TRUE(view_.manual_value);
  EXPECT_EQ(view_.drag_kind, CurveDragKind::pan);
  release(2);
  EXPECT_EQ(view_.drag_kind, CurveDragKind::none);
  EXPECT_NEAR(view_.t_min, 10.0F, 1e-3F);
  // Moving the view is no edit of the document, so no undo step appears.
  EXPECT_EQ(doc_.undo_label(), "");
}

TEST_F(CurveEditorTest, WheelScalesTimeValuesOrBothAboutTheMouse) {
  track(wall_, kPosX) = {key(10.0F, 0.0F)};
  const struct {
    bool ctrl, shift;
    bool times, values;
  } cases[] = {{false, false, true, false},
               {true, false, false, true},
               {false, true, true, true},
               {true, true, true, true}};
  // One wheel notch shrinks the range by 1.1 while the point under the mouse stays put. About
  // frame 50 and value 1, times 0 to 132 become about 4.5 to 124.5 and values -4 to 4 about -3.5
  // to 3.7.
  const float f = 1.0F / 1.1F;
  for (const auto& c : cases) {
    // A manual value range holds the whole view still; the time flag shows what the wheel set.
    fix_view();
    view_.manual_time = false;
    gui_.move(at(50.0F, 1.0F).x, at(50.0F, 1.0F).y);
    frame();
    gui_.modifiers(c.ctrl, c.shift);
    gui_.wheel(1.0F);
    frame();
    gui_.modifiers(false, false);
    EXPECT_EQ(view_.manual_time, c.times) << c.ctrl << c.shift;
    if (c.times) {
      EXPECT_NEAR(view_.t_min, 50.0F - 50.0F * f, 1e-3F);
      EXPECT_NEAR(view_.t_max, 50.0F + 82.0F * f, 1e-3F);
    } else {
      EXPECT_EQ(view_.t_min, 0.0F);
      EXPECT_EQ(view_.t_max, 132.0F);
    }
    if (c.values) {
      EXPECT_NEAR(view_.v_min, 1.0F - 5.0F * f, 1e-3F);
      EXPECT_NEAR(view_.v_max, 1.0F + 3.0F * f, 1e-3F);
    } else {
      EXPECT_EQ(view_.v_min, -4.0F);
      EXPECT_EQ(view_.v_max, 4.0F);
    }
  }
}

TEST_F(CurveEditorTest, AZoomThatWouldLeaveTheFloatsIsNotApplied) {
  track(wall_, kPosX) = {key(10.0F, 0.0F)};
  view_.t_min = -1.0e38F;
  view_.t_max = 1.0e38F;
  gui_.move(at(50.0F, 0.0F).x, at(50.0F, 0.0F).y);
  frame();
  // The factor is about 45, which would take a range 2e38 wide past the largest float, about
  // 3.4e38; the times must stay as they were.
  gui_.wheel(-40.0F);  // zoom out by 1.1^40
  frame();
  EXPECT_EQ(view_.t_min, -1.0e38F);
  EXPECT_EQ(view_.t_max, 1.0e38F);
  EXPECT_FALSE(std::isnan(view_.v_min));
  // And a frame over that range draws its ruler without a hang.
  frame();
}

// The drop at 20.5 stays as it is, since this editor does not round a dragged key to whole frames.
// The many moves of one drag come back with a single undo, time and value together.
TEST_F(CurveEditorTest, DraggingAKeyMovesItInOneUndoStep) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  frame();
  drag(at(10.0F, 0.0F), at(20.5F, -1.0F));
  ASSERT_EQ(track(wall_, kPosX).size(), 2U);
  EXPECT_FLOAT_EQ(track(wall_, kPosX)[0].t, 20.5F);
  EXPECT_FLOAT_EQ(track(wall_, kPosX)[0].v, -1.0F);
  EXPECT_EQ(doc_.undo_label(), "Move keyframe");
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosX, 0}}));
  doc_.service->undo();
  EXPECT_EQ(track(wall_, kPosX)[0].t, 10.0F);
  EXPECT_EQ(track(wall_, kPosX)[0].v, 0.0F);
}

TEST_F(CurveEditorTest, AKeyDraggedPastAnotherKeepsItsSelection) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F), key(50.0F, 0.0F)};
  frame();
  drag(at(10.0F, 0.0F), at(40.0F, 0.0F));
  ASSERT_EQ(track(wall_, kPosX).size(), 3U);
  EXPECT_EQ(track(wall_, kPosX)[1].t, 40.0F);
  // A selection names keys by index, so when the dragged key passes the one at 30 and becomes
  // number 1, the selection has to be changed with it.
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosX, 1}}));
}

TEST_F(CurveEditorTest, AKeyDroppedWithinATenThousandthOfAnotherReplacesIt) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  frame();
  // The drop lands on frame 30, where the other key lies: that key is replaced.
  press(0, at(10.0F, 0.0F));
  gui_.move(at(20.0F, 0.5F).x, at(20.0F, 0.5F).y);
  frame();
  gui_.move(at(30.0F, 0.5F).x, at(30.0F, 0.5F).y);
  frame();
  release(0);
  ASSERT_EQ(track(wall_, kPosX).size(), 1U);
  EXPECT_NEAR(track(wall_, kPosX)[0].t, 30.0F, 1e-4F);
  EXPECT_FLOAT_EQ(track(wall_, kPosX)[0].v, 0.5F);
  // The replaced key comes back with the same undo that moves the dragged one home.
  doc_.service->undo();
  EXPECT_EQ(track(wall_, kPosX).size(), 2U);
}

TEST_F(CurveEditorTest, AClickThatDoesNotMoveLeavesTheKeyAndTheHistory) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  frame();
  // The press is off the key's centre by 3 and 2 px, still close enough to pick it. If the key
  // jumped to the pointer it would move by 0.375 frames and about 0.02 in value, and leave an undo
  // step.
  press(0, ImVec2(at(10.0F, 0.0F).x + 3.0F, at(10.0F, 0.0F).y + 2.0F));
  frame();
  release(0);
  EXPECT_EQ(track(wall_, kPosX)[0].t, 10.0F);
  EXPECT_EQ(track(wall_, kPosX)[0].v, 0.0F);
  EXPECT_EQ(doc_.undo_label(), "");
  EXPECT_EQ(vm_->selected_keys, (KeyframeSelection{{wall_, kPosX, 0}}));
}

TEST_F(CurveEditorTest, EscapeDuringAKeyDragRestoresItWithoutAnUndoStep) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  frame();
  press(0, at(10.0F, 0.0F));
  gui_.move(at(20.0F, 2.0F).x, at(20.0F, 2.0F).y);
  frame();
  // The document already holds the dragged position before the release, so Escape has something to
  // put back.
  EXPECT_EQ(track(wall_, kPosX)[0].t, 20.0F);
  gui_.tap(GuiKey::Escape);
  frame();
  EXPECT_EQ(view_.drag_kind, CurveDragKind::none);
  // The button comes up after the cancel, and this late release must not apply the drag again.
  release(0);
  EXPECT_EQ(track(wall_, kPosX)[0].t, 10.0F);
  EXPECT_EQ(track(wall_, kPosX)[0].v, 0.0F);
  EXPECT_EQ(doc_.undo_label(), "");
  EXPECT_FALSE(vm_->drag_active);
}

TEST_F(CurveEditorTest, TangentHandlesDragOnTheirOwnSide) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  Keyframe& k = track(wall_, kPosX)[0];
  k.lt = animation::Tangent{-3.0F, 0.0F};
  k.rt = animation::Tangent{3.0F, 0.0F};
  // The key is selected beforehand, and its handles then lie at the key plus each tangent: frames
  // 7 and 13 at value 0.
  vm_->selected_keys = {{wall_, kPosX, 0}};
  frame();
  // The right handle dragged to the left of its key keeps dt at 0.
  drag(at(13.0F, 0.0F), at(6.0F, 1.5F));
  EXPECT_EQ(track(wall_, kPosX)[0].rt, (animation::Tangent{0.0F, 1.5F}));
  EXPECT_EQ(track(wall_, kPosX)[0].t, 10.0F);
  EXPECT_EQ(doc_.undo_label(), "Edit tangents");
  // The left handle dragged to the right keeps dt at 0 too.
  drag(at(7.0F, 0.0F), at(12.0F, -0.5F));
  EXPECT_EQ(track(wall_, kPosX)[0].lt, (animation::Tangent{0.0F, -0.5F}));
  doc_.service->undo();
  EXPECT_EQ(track(wall_, kPosX)[0].lt, (animation::Tangent{-3.0F, 0.0F}));
}

TEST_F(CurveEditorTest, ClickingACurveInsertsAKeyAtTheNearestWholeFrame) {
  track(wall_, kPosX) = {key(10.0F, 0.0F, Interpolation::linear),
                         key(20.0F, 1.0F, Interpolation::linear)};
  frame();
  // The click at 12.6 rounds to frame 13, and the new value is the curve's there, 0.3, not the
  // 0.26 under the pointer. The new key is bezier even between linear ones.
  press(0, at(12.6F, 0.26F));
  release(0);
  ASSERT_EQ(track(wall_, kPosX).size(), 3U);
  EXPECT_EQ(track(wall_, kPosX)[1].t, 13.0F);
  EXPECT_FLOAT_EQ(track(wall_, kPosX)[1].v, 0.3F);
  EXPECT_EQ(track(wall_, kPosX)[1].interp, Interpolation::bezier);
  EXPECT_EQ(doc_.undo_label(), "Insert keyframe");

  // A locked row takes no key.
  doc_.service->undo();
  vm_->state.toggle(TimelineChannelSet::locked, timeline_channel_key(wall_, kPosX));
  press(0, at(12.6F, 0.26F));
  release(0);
  EXPECT_EQ(track(wall_, kPosX).size(), 2U);
}

TEST_F(CurveEditorTest, AClickFarOutInTimeInsertsAtAFrameWithinThirtyTwoBits) {
  // The constant first key holds the curve at 0 across the view, so a click at y = 398, where 0 is
  // drawn, meets it.
  track(wall_, kPosX) = {key(-1.0e15F, 0.0F, Interpolation::constant), key(1.0e15F, 0.0F)};
  view_.t_min = 1.0e12F;
  view_.t_max = 1.0e12F + 1.0e6F;
  frame();
  press(0, ImVec2(600.0F, 398.0F));
  release(0);
  ASSERT_EQ(track(wall_, kPosX).size(), 3U);
  // The frame is limited to the largest 32-bit integer, which as a float is rounded up to
  // 2147483648.
  EXPECT_EQ(track(wall_, kPosX)[1].t, static_cast<float>(std::numeric_limits<std::int32_t>::max()));
}

TEST_F(CurveEditorTest, RulerScrubsThePlayheadWithoutRounding) {
  track(wall_, kPosX) = {key(10.0F, 0.0F)};
  frame();
  // A y of 10 lies above the canvas, which starts at 22, and so in the ruler.
  press(0, ImVec2(at(37.25F, 0.0F).x, 10.0F));
  EXPECT_FLOAT_EQ(doc_.playhead.current_frame(), 37.25F);
  release(0);
}

TEST_F(CurveEditorTest, FocusedKeysReinterpolateDeleteAndRefit) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  frame();
  press(0, at(10.0F, 0.0F));  // selects the key and focuses the window
  release(0);
  gui_.tap(GuiKey::T);
  frame();
  EXPECT_EQ(track(wall_, kPosX)[0].interp, Interpolation::linear);
  EXPECT_EQ(doc_.undo_label(), "Cycle interpolation");
  // Clearing both manual flags hands the view back to the automatic fit.
  gui_.tap(GuiKey::F);
  frame();
  EXPECT_FALSE(view_.manual_time);
  EXPECT_FALSE(view_.manual_value);
  // The selection made by the first click has lasted through T and F, so one key is there to
  // delete.
  gui_.tap(GuiKey::Delete);
  frame();
  EXPECT_EQ(track(wall_, kPosX).size(), 1U);
  EXPECT_EQ(doc_.undo_label(), "Delete keyframes");
}

TEST_F(CurveEditorTest, ItsKeysStayOutOfTheCanvasOnlyWhileItHasTheKeyboard) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  // The press lands on empty canvas, beyond the last key, which gives the editor the keyboard
  // without picking or inserting a key.
  press(0, at(50.0F, 3.0F));
  release(0);
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  const struct {
    SDL_Keycode key;
    bool kept;
  } cases[] = {{SDLK_t, true},      {SDLK_DELETE, true}, {SDLK_f, true},
               {SDLK_ESCAPE, true}, {SDLK_g, false},     {SDLK_i, false}};
  for (const auto& c : cases) {
    event.key.keysym.sym = c.key;
    EXPECT_EQ(curve_editor_keeps_event(view_, event), c.kept) << c.key;
  }
  // The keyboard is the drawn editor's: a view no editor was drawn with keeps nothing.
  event.key.keysym.sym = SDLK_DELETE;
  EXPECT_FALSE(curve_editor_keeps_event(CurveViewState{}, event));
  // A frame without the editor (another tab): the canvas gets every key again.
  gui_.frame([] {});
  event.key.keysym.sym = SDLK_DELETE;
  EXPECT_FALSE(curve_editor_keeps_event(view_, event));
}

TEST_F(CurveEditorTest, TypingInTheInspectorIsNotAShortcut) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  // The inspector strip shows the selected key, here the second one at frame 30.
  vm_->selected_keys = {{wall_, kPosX, 1}};
  frame();
  // The strip lies from (180, 774); "Time" is its first field.
  press(0, ImVec2(215.0F, 787.0F));
  release(0);
  gui_.hold(GuiKey::LeftCtrl, true);
  gui_.io().KeyCtrl = true;
  gui_.tap(GuiKey::A);
  frame();
  gui_.io().KeyCtrl = false;
  gui_.hold(GuiKey::LeftCtrl, false);
  // With the old text selected by Ctrl+A, this makes the field 42 rather than adding digits to 30.
  gui_.type("42");
  frame();
  gui_.tap(GuiKey::T);  // not a character here: nothing to cycle
  frame();
  EXPECT_EQ(track(wall_, kPosX)[1].interp, Interpolation::bezier);
  gui_.tap(GuiKey::Enter);
  frame();
  frame();
  EXPECT_EQ(track(wall_, kPosX)[1].t, 42.0F);
  EXPECT_EQ(track(wall_, kPosX)[1].v, 1.0F);
  EXPECT_EQ(doc_.undo_label(), "Move keyframe");
}

TEST_F(CurveEditorTest, NarrowPanelsDropTheValueLabelsThenEverything) {
  track(wall_, kPosX) = {key(10.0F, 0.0F), key(30.0F, 1.0F)};
  // The label colour and alpha must equal the editor's own, since the gutter text is recognised by
  // its vertices' colour.
  const ImU32 label = pack_rgb(ui::active_palette->text_muted, 0xE0);
  const struct {
    float width;
    bool labels;
    bool canvas;
  } cases[] = {{320.0F, true, true}, {300.0F, false, true}, {250.0F, false, false}};
  for (const auto& c : cases) {
    gui_.io().DisplaySize = ImVec2(c.width, 400.0F);
    std::size_t gutter_text = 0;
    // The list is read inside the frame, directly after drawing, because the layout differs from
    // the one the fixture's helpers assume.
    gui_.frame([&] {
      draw_animation_curve_editor(*vm_, view_);
      for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
        // The gutter, left of the canvas and right of the channel list.
        if (v.col == label && v.pos.x > 180.0F && v.pos.x < 224.0F && v.pos.y > 22.0F) {
          ++gutter_text;
        }
      }
    });
    EXPECT_EQ(gutter_text > 0, c.labels) << c.width;
    // Too small: not even the channel list is drawn.
    ImGuiWindow* list = channel_list_window();
    // ImGui keeps a window in its list after it is no longer drawn, so at 250 px the pointer is
    // still set from the earlier cases and Active gives the answer.
    EXPECT_EQ(list != nullptr && list->Active, c.canvas) << c.width;
  }
}

TEST_F(CurveEditorTest, WithoutKeyedEntitiesItShowsTheEmptyState) {
  frame();
  ImGuiWindow* list = channel_list_window();
  // This test's context has not drawn the list before, so a null pointer means it was left out.
  // The two entities exist but have no keys.
  EXPECT_EQ(list, nullptr);
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = SDLK_DELETE;
  // The empty state leaves even Delete to the canvas.
  EXPECT_FALSE(curve_editor_keeps_event(view_, event));
}

}  // namespace
}  // namespace kv::editor
