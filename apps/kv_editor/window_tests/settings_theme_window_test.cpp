// The real kv_editor under its own X server: the theme switched from the Settings view the left
// strip opens, and the length label a line being drawn shows beside the pointer.

#include <gtest/gtest.h>

#include "view_models/canvas_camera.h"
#include "panels/left_icon_strip.h"
#include "panels/settings_panel.h"
#include "services/preferences_store.h"
#include "shell/editor_panel_state.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr int kSettingsThemeWidth = 1280;
constexpr int kSettingsThemeHeight = 720;
constexpr std::uint32_t kLightCanvas = 0xF6F8FB;

bool partly(const Grab& g, std::uint32_t colour) {
  std::size_t hits = 0;
  for (const auto c : g.rgb) hits += channel_distance(c, colour) <= 1 ? 1 : 0;
  return hits * 4 > g.rgb.size();
}

// `over` with `top` laid on it at `alpha` of 255.
std::uint32_t blend(std::uint32_t top, int alpha, std::uint32_t over) {
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((top >> shift) & 0xFF);
    const int b = static_cast<int>((over >> shift) & 0xFF);
    out |= static_cast<std::uint32_t>((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

class SettingsThemeWindow : public EditorProgramFixture {
 protected:
  void write_shell_prefs(const json& prefs) {
    std::ofstream(app_dir() / "shell_prefs.json") << prefs.dump();
  }
};

TEST_F(SettingsThemeWindow, LightFromTheSettingsViewRepaintsTheCanvasAndIsSaved) {
  write_shell_prefs({{"theme", "dark"}});
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kSettingsThemeWidth),
                                           static_cast<float>(kSettingsThemeHeight));
  const float strip_height = static_cast<float>(kSettingsThemeHeight) - panes.top - m.frame_height;

  // Where the strip's Settings entry and the view's "Light" are, laid out headless.
  std::pair<int, int> settings_icon;
  std::pair<int, int> light;
  {
    HeadlessEditorGui gui(
        ImVec2(static_cast<float>(kSettingsThemeWidth), static_cast<float>(kSettingsThemeHeight)));
    const auto icon = settings_icon_centre(gui, panes.top, strip_height);
    ASSERT_TRUE(icon);
    settings_icon = *icon;

    HeadlessSettingsView view(panes);
    view.store().set_string("theme", "dark");
    // The place is the radio's: a click there chooses the light theme.
    const auto at = view.place_of(gui, U"Light", true);
    ASSERT_TRUE(at);
    light = *at;
    EXPECT_EQ(view.store().get_string("theme"), "light");
  }

  Started shown = start_shown(default_args(), kSettingsThemeWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const CanvasPlace place = *shown.place;

  FakeInput input(display_.get(), shown.window);
  input.click(settings_icon.first, settings_icon.second);
  input.click(light.first, light.second);
  input.move(kSettingsThemeWidth - 8, kSettingsThemeHeight - 4);
  auto light_frame = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    return partly(crop(g, place), kLightCanvas);
  });
  ASSERT_TRUE(light_frame) << "the canvas did not turn light";
  write_png(*light_frame, "settings-theme-light.png");

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  const json saved = json::parse(read_all(app_dir() / "shell_prefs.json"));
  EXPECT_EQ(saved["theme"], "light") << saved.dump();
}

TEST_F(SettingsThemeWindow, ALineBeingDrawnShowsItsLengthInABoxBesideThePointer) {
  write_prefs({{"tools.last_obstacle", "obstacle_line"}});
  Started shown = start_shown(default_args(), kSettingsThemeWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const CanvasPlace place = *shown.place;

  // Window pixels of a world point under the saved camera (zoom 1 at the origin).
  const ed::CanvasCamera camera;
  const auto at = [&](float wx, float wy) {
    const auto s = camera.world_to_screen({wx, wy}, static_cast<float>(place.width),
                                          static_cast<float>(place.height));
    return std::pair<int, int>{place.x + static_cast<int>(std::lround(s.x)),
                               place.y + static_cast<int>(std::lround(s.y))};
  };
  // Behind the sensor, where no ray is drawn: the line runs up from (-4, -1) to (-4, 1).
  const auto [ax, ay] = at(-4.0F, -1.0F);
  const auto [px, py] = at(-4.0F, 1.0F);

  const ed::ui::ThemePalette& palette = ed::ui::dark_palette();
  const std::uint32_t box = blend(
      palette.label_background, static_cast<int>(palette.label_background_alpha), kDarkBackground);
  // The box's left edge 8 px right of the pointer, its top 23 px above it: the label's
  // offset (14, -20) less its padding (6, 3).
  const int left = px + 8;
  const int top = py - 23;
  // Its right edge: the text's width and both paddings further on.
  float text_width = 0.0F;
  {
    HeadlessEditorGui gui(
        ImVec2(static_cast<float>(kSettingsThemeWidth), static_cast<float>(kSettingsThemeHeight)));
    gui.frame([&] { text_width = ImGui::CalcTextSize("2.00 m").x; });
  }
  const int right =
      static_cast<int>(std::lround(static_cast<float>(px) + 14.0F + text_width + 6.0F));
  const auto shows_label = [&](const Grab& g) {
    // Inside the box's left margin, half way down: the box's own colour.
    if (channel_distance(g.at(left + 3, top + 10), box) > 3) return false;
    // Just outside it, left and above: the canvas.
    if (channel_distance(g.at(left - 3, top + 10), kDarkBackground) > 2) return false;
    if (channel_distance(g.at(left + 20, top - 3), kDarkBackground) > 2) return false;
    // Its border on the computed edges, within the pixel the edge falls in.
    const auto edge = [&](int x0, int y0, int dx, int dy) {
      int best = 255;
      for (int k = -1; k <= 1; ++k) {
        best =
            std::min(best, channel_distance(g.at(x0 + k * dx, y0 + k * dy), palette.label_border));
      }
      return best;
    };
    if (edge(left, top + 10, 1, 0) > 24 || edge(left + 20, top, 0, 1) > 24 ||
        edge(right - 1, top + 10, 1, 0) > 24) {
      return false;
    }
    if (channel_distance(g.at(right + 3, top + 10), kDarkBackground) > 2) return false;
    // The text: bright pixels right of the margin.
    int brightest = 0;
    for (int y = top + 3; y < top + 18; ++y) {
      for (int x = left + 6; x < left + 40; ++x) {
        brightest = std::max(brightest, static_cast<int>(g.at(x, y) & 0xFF));
      }
    }
    return brightest > 0xB0;
  };
  EXPECT_FALSE(shows_label(*shown.first));

  FakeInput input(display_.get(), shown.window);
  input.move(ax, ay);
  input.key(XK_o);
  input.click(ax, ay);
  input.move(px, py - 10);
  input.move(px, py);
  auto labelled = wait_for_frame(display_.get(), shown.window, 30s, shows_label);
  const auto last = grab(display_.get(), shown.window);
  if (last) write_png(*last, "settings-line-label.png");
  ASSERT_TRUE(labelled) << "no label box at " << left << "," << top;
  write_png(*labelled, "settings-line-label.png");

  input.key(XK_Escape);
  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
