// The step statistics tab on a headless GUI: the refresh schedule on the GUI clock, the
// pickers, the window field, the column widths and the texts of the table.
#include <gtest/gtest.h>

#include <string>

#include "panels/step_stats_view.h"
#include "panels/tests/scan_views_gui_rig.h"
#include "panels/tests/scan_views_test_data.h"
#include "platform/gui_keys.h"
#include "ui/theme_palette.h"
#include "view_models/viewport_view_model.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

using testing::contains;
using testing::ScanViewsGui;

// Only the sequence number and the distances are set; the rest of the frame keeps its defaults. A
// distance's place in the vector is the step index that the model tracks, so the vector's length
// decides which steps get a sample from the frame.
kv::devices::ScanFrame frame_of(std::uint64_t sequence, std::vector<std::uint16_t> distances) {
  kv::devices::ScanFrame f;
  f.frame_sequence = sequence;
  f.result.distances = std::move(distances);
  return f;
}

// The model is built on the viewport, so the viewport has to be declared first. Both the profile
// callback and the closure from body() hold this object's address, so a rig must stay where it was
// built and outlive the frames that draw it.
struct Rig {
  ViewportViewModel viewport{ViewportViewModel::Sources{}};
  StepStatsViewModel model{viewport};
  kv::devices::DeviceProfile profile;
  std::uint64_t sequence = 0;

  Rig() {
    // With the first and front steps both at 100 and half a degree per step, index 2 is shown as
    // step 102 at (102 - 100) * 0.5 = +1.00 degrees, and index 7 as step 107. The table and picker
    // tests rely on these numbers.
    profile.geometry.first_step = 100;
    profile.geometry.front_step = 100;
    profile.geometry.angular_resolution_deg = 0.5F;
    profile.noise.repeatability_max_mm = 12.0F;
    model.profile_source = [this] { return &profile; };
  }
  // The same distance goes to indices 0 and 1, so either one gains a sample per call once tracked.
  // The counter is raised before use, which makes the first frame number 1 and keeps the sequence
  // free of gaps.
  void feed(std::uint16_t distance) {
    model.ingest_frame(frame_of(++sequence, {distance, distance}));
  }
  auto body() {
    return [this] { draw_step_stats(model); };
  }
};

TEST(StepStatsView, PauseIsTheOutlinedCheckbox) {
  ScanViewsGui gui;
  Rig rig;
  gui.frame(rig.body());
  const ImU32 accent = ui::pack_rgb(ui::active_palette->accent, 0xFF);
  // The first frame has laid the checkbox out, and locate returns its rectangle while the pointer
  // is not yet placed on it. The accent colour must be absent there at rest and appear in the
  // frame drawn after the pointer moves to the centre.
  const ImRect r = gui.locate(rig.body(), ScanViewsGui::id("Pause"));
  EXPECT_FALSE(ScanViewsGui::draws_color_in(accent, r));
  ImGui::GetIO().MousePos = r.GetCenter();
  gui.frame(rig.body());
  EXPECT_TRUE(ScanViewsGui::draws_color_in(accent, r)) << "no outline on hover";
}

// Sample counts serve as the probe: the model takes in a frame at once, but a row shows it only
// after a recomputation. A stale count therefore means that no refresh ran, and a raised one that
// it did.
TEST(StepStatsView, RowsRefreshEveryFifthOfASecondAndAtOnceOnNewSteps) {
  ScanViewsGui gui;
  Rig rig;
  rig.model.track(0);
  rig.feed(10);
  gui.frame(rig.body(), 0.05F);  // first computation
  ASSERT_EQ(rig.model.table.rows.size(), 1U);
  EXPECT_EQ(rig.model.table.rows[0].count, 1U);
  rig.feed(20);
  gui.frames(rig.body(), 2, 0.05F);  // 0.1 s later: not yet
  EXPECT_EQ(rig.model.table.rows[0].count, 1U);
  // The recomputation forced by a new step also restarts the interval. The three later frames end
  // 0.3 s after the first computation but only 0.15 s after this one, and the count still holds at
  // 2; the fourth reaches 0.2 s and shows 3.
  rig.model.track(1);  // a new step: at once
  gui.frame(rig.body(), 0.05F);
  ASSERT_EQ(rig.model.table.rows.size(), 2U);
  EXPECT_EQ(rig.model.table.rows[0].count, 2U);
  rig.feed(30);
  gui.frames(rig.body(), 3, 0.05F);
  EXPECT_EQ(rig.model.table.rows[0].count, 2U);
  gui.frame(rig.body(), 0.05F);  // 0.2 s since the last computation
  EXPECT_EQ(rig.model.table.rows[0].count, 3U);

  // Paused: the figures hold, yet a removed step still reshapes the rows.
  rig.model.paused = true;
  rig.feed(40);
  gui.frames(rig.body(), 10, 0.05F);
  EXPECT_EQ(rig.model.table.rows[0].count, 3U);
  // Removing a step recomputes even while paused, and the remaining row then counts the sample fed
  // during the pause: 10, 20, 30 and 40 make 4. Pausing holds the displayed figures, not the
  // intake of samples.
  rig.model.remove_step(1);
  gui.frame(rig.body(), 0.05F);
  ASSERT_EQ(rig.model.table.rows.size(), 1U);
  EXPECT_EQ(rig.model.table.rows[0].count, 4U);
}

TEST(StepStatsView, RefreshScheduleOnAnInjectedClock) {
  ViewportViewModel viewport{ViewportViewModel::Sources{}};
  StepStatsViewModel model{viewport};
  model.track(3);
  struct Step {
    double now;
    bool paused;
    bool expected;
  };
  // Calls made while paused do not move the time of the last refresh. That time stays at 5.2
  // through the two paused calls, so the unpaused call at 9.0 is due although the one before it
  // had the same time; 9.19 is then only 0.19 s later.
  const Step steps[] = {{5.0, false, true},  {5.1, false, false}, {5.2, false, true},
                        {5.5, true, false},  {9.0, true, false},  {9.0, false, true},
                        {9.19, false, false}};
  for (const Step& s : steps) {
    model.paused = s.paused;
    EXPECT_EQ(refresh_step_stats_rows(model, s.now), s.expected) << s.now;
  }
}

TEST(StepStatsView, PickersTrackTheSelectionAndRanges) {
  ScanViewsGui gui;
  Rig rig;
  std::string text = gui.frame_text(rig.body());
  EXPECT_TRUE(contains(text, "Click a step in the canvas to select, then press Add."));
  EXPECT_TRUE(contains(text, "No steps tracked yet."));
  EXPECT_TRUE(contains(text, "[10..10000]"));
  rig.viewport.selected_step = 7;
  text = gui.frame_text(rig.body());
  EXPECT_TRUE(contains(text, "Selected step: 107 (idx 7)")) << text;
  // The press is followed by two frames so that the button can react and the result be drawn. The
  // tracked value is the index 7, not the displayed step number 107.
  ScanViewsGui::press(ScanViewsGui::id("+ Add##single"));
  gui.frames(rig.body(), 2);
  EXPECT_EQ(rig.model.tracked_steps(), std::vector<std::uint16_t>{7});

  rig.model.picker_mode = StepPickerMode::range;
  // The bounds are given in reverse on purpose: 10 to 5 must add the same steps as 5 to 10. Step 7
  // is already tracked from the single picker and must appear once in the sorted result, giving
  // six steps rather than seven.
  rig.model.range_first = 10;
  rig.model.range_last = 5;
  gui.frame(rig.body());
  ScanViewsGui::press(ScanViewsGui::id("Add Range"));
  gui.frames(rig.body(), 2);
  EXPECT_EQ(rig.model.tracked_steps(), (std::vector<std::uint16_t>{5, 6, 7, 8, 9, 10}));
}

TEST(StepStatsView, WindowFieldClampsTypedValues) {
  struct Case {
    const char* typed;
    std::size_t stored;
  };
  // The values fall below, above and inside the range 10 to 10000, so 5 is raised to 10, 20000 is
  // lowered to 10000 and 250 is kept. Each case gets a new GUI and model, so no typed text or
  // window size carries over.
  for (const Case& c : {Case{"5", 10}, Case{"20000", 10000}, Case{"250", 250}}) {
    ScanViewsGui gui;
    install_gui_key_map(ImGui::GetIO());
    Rig rig;
    gui.frame(rig.body());
    gui.click_item(rig.body(), ScanViewsGui::id("Window N"));
    gui.type_and_enter(rig.body(), c.typed, static_cast<int>(GuiKey::A),
                       static_cast<int>(GuiKey::Enter));
    EXPECT_EQ(rig.model.window_size(), c.stored) << c.typed;
  }
}

// Each keystroke of a typed window is not a window: "2" would trim every history to 10 samples.
TEST(StepStatsView, TypedWindowTrimsNothingUntilCommitted) {
  for (const bool by_enter : {true, false}) {
    ScanViewsGui gui;
    install_gui_key_map(ImGui::GetIO());
    Rig rig;
    rig.model.track(0);
    for (int i = 0; i < 100; ++i) rig.feed(1000);
    ASSERT_EQ(rig.model.history(0)->size(), 100U);
    gui.frame(rig.body());
    gui.click_item(rig.body(), ScanViewsGui::id("Window N"));
    // The callback checks the model while the text is still being typed. Had a partial value been
    // taken, "2" would clamp to 10 and "25" would leave 25 samples, so an unchanged history of 100
    // shows that neither was applied.
    gui.type_over(rig.body(), "250", static_cast<int>(GuiKey::A), [&] {
      EXPECT_EQ(rig.model.window_size(), StepStatsViewModel::kDefaultWindow);
      EXPECT_EQ(rig.model.history(0)->size(), 100U);
    });
    // Both ways of committing the field must store the value: Enter held for one frame and then
    // released, or focus moving elsewhere.
    if (by_enter) {
      ImGuiIO& io = ImGui::GetIO();
      io.KeysDown[static_cast<int>(GuiKey::Enter)] = true;
      gui.frame(rig.body());
      io.KeysDown[static_cast<int>(GuiKey::Enter)] = false;
    } else {
      gui.leave_field(rig.body());
    }
    gui.frames(rig.body(), 2);
    EXPECT_EQ(rig.model.window_size(), 250U) << by_enter;
    // Growing the window to 250 discards nothing, so the 100 samples taken before the edit are
    // still there.
    EXPECT_EQ(rig.model.history(0)->size(), 100U) << by_enter;
  }
}

TEST(StepStatsView, TableTextsWidthsAndFooters) {
  ScanViewsGui gui;
  Rig rig;
  rig.model.track(2);
  rig.model.set_reference(2, 500.0F);
  rig.model.track(4);  // beyond every frame: no samples
  // These frames need three distances to reach index 2, which feed() does not supply. The samples
  // 490 and 510 have mean 500.00 and, dividing by n - 1, a deviation of sqrt(200) = 14.14, doubled
  // to 28.28. The largest error from the reference 500 is 10.00, and the spread is 20.
  for (const std::uint16_t d : {490, 510})
    rig.model.ingest_frame(frame_of(++rig.sequence, {0, 0, d}));
  const std::string text = gui.frame_text(rig.body());
  for (const char* part :
       {"Step", "Angle\xC2\xB0", "Ref (mm)", "Count", "2\xC2\xB7Std", "\xC2\xB1Max err", "102",
        "+1.00", "2 / 100", "0 / 100", "500.00", "14.14", "28.28", "490", "510", "10.00",
        "490..510 mm  d=20", "Min", "Max"}) {
    EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
  }
  EXPECT_TRUE(contains(text, "\xE2\x80\x94"));  // the empty step's figures
  const float defaults[] = {44, 64, 80, 76, 62, 56, 56, 44, 44, 62, 62, 56, 56, 62, 220, 24};
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(rig.model.column_widths[i], defaults[i]) << i;
  }

  // Stored widths are the table's widths from then on.
  ScanViewsGui again;
  // The new GUI context has no table state from the first one, so the widths can come only from
  // the model. Changing index 14 alone shows that a stored width is kept while the other columns
  // stay at their defaults.
  Rig stored;
  stored.model.track(0);
  stored.model.column_widths[14] = 300.0F;
  again.frame(stored.body());
  EXPECT_FLOAT_EQ(stored.model.column_widths[14], 300.0F);
  EXPECT_FLOAT_EQ(stored.model.column_widths[0], 44.0F);
}

}  // namespace
}  // namespace kv::editor
