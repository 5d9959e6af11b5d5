// The real kv_editor under its own X server: the docked panes at the sizes their ratios give a
// window that has never saved a layout, and the command palette opened with either shortcut,
// narrowed by typing, run by a click, and what the closing editor saves.

#include <gtest/gtest.h>

#include "view_models/canvas_camera.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

constexpr int kCommandPaletteWidth = 1280;
constexpr int kCommandPaletteHeight = 720;
bool is_surface(std::uint32_t c) {
  return channel_distance(c, kv::editor::ui::dark_palette().surface) <= 2;
}

// A bar between two panes at rest: the window colour with a line along its middle.
void expect_bar(const Grab& g, bool upright, float at, float from, float length, const char* name) {
  for (const float along : {0.3F, 0.5F, 0.7F}) {
    const int a = static_cast<int>(from + along * length);
    const auto pixel = [&](float across) {
      const int c = static_cast<int>(std::floor(at + across));
      return upright ? g.at(c, a) : g.at(a, c);
    };
    EXPECT_TRUE(is_surface(pixel(1.5F))) << name << std::hex << " " << pixel(1.5F);
    EXPECT_TRUE(is_surface(pixel(kBar - 1.5F))) << name << std::hex << " " << pixel(kBar - 1.5F);
    int line = 0;
    for (const float across : {kBar / 2.0F - 1.0F, kBar / 2.0F, kBar / 2.0F + 1.0F}) {
      line =
          std::max(line, channel_distance(pixel(across), kv::editor::ui::dark_palette().surface));
    }
    EXPECT_GT(line, 6) << name << " has no line along its middle";
  }
}

// The share of a rectangle's pixels that are the canvas background.
double background_share(const Grab& g, float x, float y, float w, float h) {
  std::size_t hits = 0;
  std::size_t all = 0;
  for (int yy = static_cast<int>(y) + 2; yy < static_cast<int>(y + h) - 2; yy += 3) {
    for (int xx = static_cast<int>(x) + 2; xx < static_cast<int>(x + w) - 2; xx += 3) {
      ++all;
      hits += channel_distance(g.at(xx, yy), kDarkBackground) <= 1 ? 1 : 0;
    }
  }
  return all == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(all);
}

// A run of picture rows holding text the palette drew: bright pixels that were not there
// before it opened.
struct Band {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
};

std::vector<Band> new_text_bands(const Grab& before, const Grab& after, int x0, int x1) {
  std::vector<Band> bands;
  std::optional<Band> open;
  for (int y = 0; y < after.height; ++y) {
    int lo = x1;
    int hi = -1;
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = after.at(x, y);
      const bool bright =
          ((c >> 16) & 0xFF) > 0xA0 && ((c >> 8) & 0xFF) > 0xA0 && (c & 0xFF) > 0xA0;
      if (bright && channel_distance(c, before.at(x, y)) > 40) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
    if (hi >= 0) {
      if (!open) open = Band{y, y, lo, hi};
      open->bottom = y;
      open->left = std::min(open->left, lo);
      open->right = std::max(open->right, hi);
    } else if (open) {
      // A text caret is a thin upright line, not a row of text.
      if (open->right - open->left >= 4) bands.push_back(*open);
      open.reset();
    }
  }
  if (open && open->right - open->left >= 4) bands.push_back(*open);
  return bands;
}

// The palette's list rows: its title comes first, then the query field, then one band a row.
std::vector<Band> palette_rows(const std::vector<Band>& bands, const EditorGuiMetrics& m) {
  std::vector<Band> rows;
  if (bands.empty()) return rows;
  // The first row's text begins a title bar, the window padding, the field and a spacing
  // below the title's; the field's text lies well above that.
  const float below_title = m.frame_height + m.window_padding_y + m.frame_height +
                            m.item_spacing_y - m.frame_height / 2.0F;
  for (std::size_t i = 1; i < bands.size(); ++i) {
    if (static_cast<float>(bands[i].top - bands.front().top) >= below_title) {
      rows.push_back(bands[i]);
    }
  }
  return rows;
}

class CommandPaletteWindow : public EditorProgramFixture {};

TEST_F(CommandPaletteWindow, PanesAtTheirDefaultSharesThenThePaletteNarrowsRunsAndReopens) {
  // No layout saved yet; the camera saved away from the origin.
  write_prefs(
      {{"canvas.camera.zoom", 1.7}, {"canvas.camera.pan_x", 2.5}, {"canvas.camera.pan_y", -1.5}});
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kCommandPaletteWidth),
                                           static_cast<float>(kCommandPaletteHeight));

  Started shown = start_shown(default_args(), kCommandPaletteWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const Grab& first = *shown.first;
  write_png(first, "command-palette-first-frame.png");
  ASSERT_EQ(first.height, kCommandPaletteHeight);

  // The canvas lies in its leaf, inside the rulers along the leaf's top and left edges.
  const CanvasPlace& place = *shown.place;
  EXPECT_NEAR(place.x, panes.canvas_leaf_x + kRuler, 1.0);
  EXPECT_NEAR(place.y, panes.top + kRuler, 1.0);
  EXPECT_NEAR(place.width, panes.canvas_leaf_width - kRuler, 1.0);
  EXPECT_NEAR(place.height, panes.upper_height - kRuler, 1.0);

  // The bars sit where the shares put them.
  expect_bar(first, true, kStrip + panes.left, panes.top, panes.upper_height, "##split_left");
  expect_bar(first, true, panes.canvas_leaf_x + panes.canvas_leaf_width, panes.top,
             panes.upper_height, "##split_right");
  expect_bar(first, false, panes.top + panes.upper_height, kStrip, panes.area_width,
             "##split_animation");

  // Grid and rulers only in the canvas's leaf: the panes around it show none of the canvas.
  const float right_x = panes.canvas_leaf_x + panes.canvas_leaf_width + kBar;
  const float bottom_y = panes.top + panes.upper_height + kBar;
  EXPECT_LT(background_share(first, kStrip, panes.top, panes.left, panes.upper_height), 0.01);
  EXPECT_LT(background_share(first, right_x, panes.top, panes.contextual, panes.upper_height),
            0.01);
  EXPECT_LT(background_share(first, kStrip, bottom_y, panes.area_width, panes.animation), 0.01);
  EXPECT_GT(background_share(first, static_cast<float>(place.x), static_cast<float>(place.y),
                             static_cast<float>(place.width), static_cast<float>(place.height)),
            0.25);
  // The rulers: a band along the leaf's top and one along its left edge, not the canvas.
  EXPECT_LT(background_share(first, panes.canvas_leaf_x + kRuler, panes.top,
                             panes.canvas_leaf_width - kRuler, kRuler),
            0.05);
  EXPECT_LT(background_share(first, panes.canvas_leaf_x, panes.top + kRuler, kRuler,
                             panes.upper_height - kRuler),
            0.05);

  // The palette opens over the left pane: its rows are looked for there.
  const int x0 = static_cast<int>(kStrip) + 16;
  const int x1 = static_cast<int>(kStrip + panes.left) - 2;
  FakeInput input(display_.get(), shown.window);
  input.move(kCommandPaletteWidth - 8,
             kCommandPaletteHeight - 4);  // the pointer over the status bar, away from it all
  auto before = wait_for_frame(display_.get(), shown.window, 10s, [](const Grab&) { return true; });
  ASSERT_TRUE(before);
  const auto rows_are = [&](std::size_t n) {
    return [&, n](const Grab& g) {
      return palette_rows(new_text_bands(*before, g, x0, x1), m).size() == n;
    };
  };

  input.key(XK_k, XK_Control_L);
  auto opened = wait_for_frame(display_.get(), shown.window, 30s, rows_are(27));
  ASSERT_TRUE(opened) << palette_rows(
                             new_text_bands(*before, *grab(display_.get(), shown.window), x0, x1),
                             m)
                             .size();
  write_png(*opened, "command-palette-open.png");
  // One row every line of text and item spacing.
  const auto rows = palette_rows(new_text_bands(*before, *opened, x0, x1), m);
  const float pitch = m.font_size + m.item_spacing_y;
  EXPECT_NEAR(static_cast<float>(rows.back().top - rows.front().top) / 26.0F, pitch, 0.5F);

  input.type_text("fit");
  auto narrowed = wait_for_frame(display_.get(), shown.window, 30s, rows_are(1));
  ASSERT_TRUE(narrowed);
  write_png(*narrowed, "command-palette-fit.png");
  const Band row = palette_rows(new_text_bands(*before, *narrowed, x0, x1), m).front();
  // The row it left is the first of the list: where "File: New" was.
  EXPECT_NEAR(row.top, rows.front().top, 2);

  input.click(row.left + 10, (row.top + row.bottom) / 2);
  input.move(kCommandPaletteWidth - 8, kCommandPaletteHeight - 4);
  auto closed = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    return new_text_bands(*before, g, x0, x1).empty();
  });
  ASSERT_TRUE(closed) << "the palette stayed open";

  input.key(XK_p, XK_Control_L, XK_Shift_L);  // the second shortcut
  auto reopened = wait_for_frame(display_.get(), shown.window, 30s, rows_are(27));
  ASSERT_TRUE(reopened) << "the query was not cleared, or Ctrl+Shift+P did not open it";
  write_png(*reopened, "command-palette-reopened.png");

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();

  const json layout = json::parse(read_all(app_dir() / "layout.json"));
  EXPECT_EQ(layout["version"], 2);
  ASSERT_EQ(layout["splits"].size(), 3U) << layout.dump();
  EXPECT_NEAR(layout["splits"]["##split_left"].get<double>(), panes.left, 0.01) << layout.dump();
  EXPECT_NEAR(layout["splits"]["##split_right"].get<double>(), panes.contextual, 0.01)
      << layout.dump();
  EXPECT_NEAR(layout["splits"]["##split_animation"].get<double>(), panes.animation, 0.01)
      << layout.dump();

  // "Fit All" fitted the default view at the canvas's own size.
  kv::editor::CanvasCamera fitted;
  fitted.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, panes.canvas_leaf_width - kRuler,
                    panes.upper_height - kRuler);
  const json prefs = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_NEAR(prefs["canvas.camera.zoom"].get<double>(), fitted.zoom, 1e-4) << prefs.dump();
  EXPECT_NEAR(prefs["canvas.camera.pan_x"].get<double>(), 0.0, 1e-6);
  EXPECT_NEAR(prefs["canvas.camera.pan_y"].get<double>(), 0.0, 1e-6);
}

}  // namespace
