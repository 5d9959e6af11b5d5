/*
 * Checks the two legends drawn over the canvas: the colour scale with its two filter knobs and the
 * list of clusters. Layout and text functions are tested directly; the rest runs whole ImGui
 * frames, in which the legends read the view model and write drags and clicks back to it. Results
 * are found by looking up drawn text or the area covered by a colour. Expected positions are
 * derived from the same panel function that the first test pins down.
 */
#include "canvas/scan_legends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "canvas/canvas_palette.h"
#include "canvas/scan_colouring.h"
#include "canvas/tests/canvas_overlay_gui.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;
using testing::CanvasOverlayGui;
using testing::color_box;

TEST(ScanLegendPanel, BarKeepsBetween120And260Pixels) {
  const struct {
    // Heights 600 and 0 reach the two limits of 260 and 120 px, while 300 falls between them.
    float height;
    float bar;
  } cases[] = {{600.0F, 260.0F}, {150.0F, 120.0F}, {300.0F, 204.0F}, {0.0F, 120.0F}};
  for (const auto& c : cases) {
    const ScanLegendPanel panel =
        scan_legend_panel(CanvasRect{10.0F, 20.0F, 500.0F, c.height}, 13.0F);
    EXPECT_EQ(panel.bar_height, c.bar) << c.height;
    EXPECT_EQ(panel.height, c.bar + 13.0F + 24.0F);
    EXPECT_EQ(panel.left, 10.0F + 500.0F - 96.0F - 12.0F);
    // Centred, but never closer than 12 px to the top, even when it outgrows the canvas.
    EXPECT_EQ(panel.top, 20.0F + std::max((c.height - panel.height) / 2.0F, 12.0F)) << c.height;
  }
}

TEST(ScanLegendTexts, ReadoutsAndTitles) {
  // Distances arrive in millimetres and are shown in metres with two decimals; intensities are
  // rounded to whole numbers.
  EXPECT_EQ(format_filter_readout(sc::ScanColorScheme::distance, 0.0F), "0.00 m");
  EXPECT_EQ(format_filter_readout(sc::ScanColorScheme::distance, 20000.0F), "20.00 m");
  EXPECT_EQ(format_filter_readout(sc::ScanColorScheme::intensity, 1234.6F), "1235");
  // The noise part needs both the flag and a count above zero.
  EXPECT_EQ(format_cluster_legend_title(15, 4, true), "Clusters: 15  + 4 noise");
  EXPECT_EQ(format_cluster_legend_title(15, 4, false), "Clusters: 15");
  EXPECT_EQ(format_cluster_legend_title(3, 0, true), "Clusters: 3");
}

// Draws both legends in each frame from one view model, so a test only sets the model's flags and
// values and runs frames. The GUI is declared last and is therefore destroyed first, while the
// model its body refers to still exists.
class ScanLegendsTest : public ::testing::Test {
 protected:
  ScanLegendsTest() {
    vm_.canvas_rect = CanvasRect{100.0F, 100.0F, 700.0F, 600.0F};
    vm_.pointer_over_canvas = true;
    vm_.scheme = sc::ScanColorScheme::distance;
    vm_.range_min = 0.0F;
    vm_.range_max = 20000.0F;
    gui_.set_body([this] {
      draw_color_scale_legend(vm_);
      draw_cluster_legend(vm_);
    });
    gui_.rest_pointer();
  }

  ScanLegendPanel panel() const { return scan_legend_panel(vm_.canvas_rect, gui_.line_height()); }
  float bar_top() const { return panel().top + 16.0F + gui_.line_height(); }
  // Fraction 1 is at the top and 0 at the bottom: on a 260 px bar, t = 0.2 lies 0.8 * 260 = 208 px
  // below the bar's top.
  float knob_y(float t) const { return bar_top() + (1.0F - t) * panel().bar_height; }

  // Presses at `from`, moves to `to` over two frames, releases.
  void drag(ImVec2 from, ImVec2 to) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    // One frame passes with the pointer already at the start, so the press falls on an item ImGui
    // has seen under the pointer.
    gui_.frame();
    io.MouseDown[0] = true;
    gui_.frame();
    io.MousePos = ImVec2((from.x + to.x) / 2.0F, (from.y + to.y) / 2.0F);
    gui_.frame();
    io.MousePos = to;
    gui_.frame();
    io.MouseDown[0] = false;
    gui_.frame();
  }

  sc::GridSettings grid_;
  // The settings callback hands out grid_, so a filter changed in the model can also be checked in
  // the stored settings.
  ViewportViewModel vm_{{{}, {}, [this] { return &grid_; }, {}, {}}};
  CanvasOverlayGui gui_;
};

TEST_F(ScanLegendsTest, DrawnOnlyWhileThePointerIsOverTheCanvas) {
  vm_.legend_visible = true;
  gui_.frame();
  EXPECT_TRUE(gui_.shows("Distance"));
  EXPECT_TRUE(gui_.shows("20.00 m"));
  EXPECT_TRUE(gui_.shows("0.00 m"));
  // Both visibility flags are set at this point, so only the pointer can be what hides the
  // legends.
  vm_.pointer_over_canvas = false;
  vm_.cluster_legend_visible = true;
  gui_.frame();
  EXPECT_FALSE(gui_.shows("Distance"));
  EXPECT_FALSE(gui_.shows("Clusters"));
}

TEST_F(ScanLegendsTest, ColourBarSpansTheBarWithHighValuesOnTop) {
  vm_.legend_visible = true;
  vm_.theme = sc::ScanColorTheme::red_lava;
  gui_.frame();
  const auto outline = color_box(pack_rgb(ui::active_palette->border_subtle, 0xE0));
  ASSERT_TRUE(outline.has_value());
  // The canvas is 600 px high, so the bar has its full 260 px; the tolerance allows for the width
  // of the outline.
  EXPECT_NEAR(outline->GetHeight(), 260.0F, 2.5F);
  // The bar is drawn in 48 slices, each coloured at its centre, so the top one samples 1 - 0.5 /
  // 48, about 0.99.
  const auto top_slice = color_box(sample_color_map(vm_.theme, 1.0F - 0.5F / 48.0F, 0xFF));
  ASSERT_TRUE(top_slice.has_value());
  EXPECT_NEAR(top_slice->Min.y, bar_top(), 1.0F);
}

TEST_F(ScanLegendsTest, KnobsStopAtEachOther) {
  vm_.legend_visible = true;
  const ImU32 idle_tab = pack_rgb(ui::active_palette->accent_hover, 0xD8);
  // A window given upside down: the upper knob sits on the lower one.
  vm_.filter_min_t = 0.2F;
  vm_.filter_max_t = 0.1F;
  gui_.frame();
  const auto tabs = color_box(idle_tab);
  ASSERT_TRUE(tabs.has_value());
  EXPECT_NEAR(tabs->GetCenter().y, knob_y(0.2F), 1.5F);
  // Fractions 0.2 and 0.1 are 26 px apart on this bar, so a box lower than 16 px shows that both
  // tabs sit at the same place.
  EXPECT_LT(tabs->GetHeight(), 16.0F);

  vm_.filter_min_t = 0.2F;
  vm_.filter_max_t = 0.6F;
  gui_.frame();
  const float x = panel().left + 18.0F;
  // The lower knob dragged to the top stops at the upper one's fraction.
  drag(ImVec2(x, knob_y(0.2F)), ImVec2(x, bar_top() - 30.0F));
  EXPECT_FLOAT_EQ(vm_.filter_min_t, 0.6F);
  EXPECT_FLOAT_EQ(vm_.filter_max_t, 0.6F);

  vm_.filter_min_t = 0.3F;
  vm_.filter_max_t = 0.9F;
  // This frame draws the knobs at their new places before the next drag grabs one.
  gui_.frame();
  // The upper knob dragged to the bottom stops at the lower one's fraction.
  drag(ImVec2(x, knob_y(0.9F)), ImVec2(x, bar_top() + panel().bar_height + 40.0F));
  EXPECT_FLOAT_EQ(vm_.filter_min_t, 0.3F);
  EXPECT_FLOAT_EQ(vm_.filter_max_t, 0.3F);
  // The drag reaches the stored settings too, not just the view model.
  EXPECT_FLOAT_EQ(grid_.scan_color_filter_max_t, 0.3F);
}

TEST_F(ScanLegendsTest, ReadoutsOfCloseKnobsArePushedApart) {
  vm_.legend_visible = true;
  const ImU32 idle_box = pack_rgb(ui::active_palette->surface_raised, 0xCC);
  const float box_h = gui_.line_height() + 6.0F;
  // Equal fractions put both readouts at the same height. The ends 0 and 1 are the hard cases,
  // since pushing the boxes apart there could move one out of the panel.
  const struct { float t; } cases[] = {{0.5F}, {0.0F}, {1.0F}};
  for (const auto& c : cases) {
    vm_.filter_min_t = c.t;
    vm_.filter_max_t = c.t;
    gui_.frame();
    const auto boxes = color_box(idle_box);
    ASSERT_TRUE(boxes.has_value());
    // Both boxes together: one height, the 2 px gap and the other, inside the panel.
    EXPECT_NEAR(boxes->GetHeight(), 2.0F * box_h + 2.0F, 1.5F) << c.t;
    EXPECT_GE(boxes->Min.y, panel().top + 8.0F - 1.0F) << c.t;
    EXPECT_LE(boxes->Max.y, panel().top + panel().height - 8.0F + 1.0F) << c.t;
  }
}

TEST_F(ScanLegendsTest, ClusterListStopsAtTwelveAndTogglesChips) {
  vm_.cluster_legend_visible = true;
  vm_.cluster_count = 15;
  vm_.noise_count = 4;
  vm_.show_noise = true;
  gui_.frame();
  EXPECT_TRUE(gui_.shows("Clusters: 15"));
  EXPECT_TRUE(gui_.shows("#12"));
  EXPECT_FALSE(gui_.shows("#13"));
  // Twelve of the 15 clusters get a chip, and the remaining 3 are summed up in one line.
  EXPECT_TRUE(gui_.shows("+ 3 more"));
  EXPECT_TRUE(gui_.shows("noise"));
  EXPECT_TRUE(gui_.draws_color(kClusterNoiseColor));

  const PackedColor second = cluster_color(2, true);
  const auto chip = gui_.find("#2");
  ASSERT_TRUE(chip.has_value());
  gui_.click_at(*chip);
  gui_.frame();
  EXPECT_TRUE(vm_.hidden_clusters.count(2) != 0);
  // A hidden chip keeps its red, green and blue and drops to alpha 0x40, about a quarter.
  EXPECT_TRUE(gui_.draws_color((second & 0x00FFFFFFU) | 0x40000000U));
  EXPECT_TRUE(gui_.shows("Click to show cluster"));
  // The position found before the first click is used again, so hiding a cluster must not move its
  // chip.
  gui_.click_at(*chip);
  EXPECT_TRUE(vm_.hidden_clusters.empty());

  // The noise chip, below twelve chips and the "+ 3 more" line, has no button of its own:
  // clicking it changes nothing, and it has no tooltip.
  const float row = std::max(12.0F, gui_.line_height());
  // Thirteen rows lie above the noise chip, each a row height plus a 4 px gap, below the title
  // line and its 16 px.
  const float noise_row = panel().top + gui_.line_height() + 16.0F + 13.0F * (row + 4.0F);
  gui_.click_at(ImVec2(panel().left + 20.0F, noise_row + row / 2.0F));
  EXPECT_TRUE(vm_.hidden_clusters.empty());
  EXPECT_FALSE(gui_.shows("Click to"));
}

}  // namespace
}  // namespace kv::editor
