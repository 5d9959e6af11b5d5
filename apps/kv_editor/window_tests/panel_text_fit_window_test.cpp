// The real kv_editor under its own X server agrees with the headless layout check: the ZEVA
// Server view, opened from the left strip at the default window size and UI scale 1.25, shows
// its listening line whole, endpoint and port included, where the editor's own drawing code
// lays it out.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "panels/left_icon_strip.h"
#include "panels/server_log_panels.h"
#include "services/server_service.h"
#include "shell/editor_panel_state.h"
#include "view_models/server_view_model.h"
#include "window_tests/editor_program_harness.h"

// Xlib's macro of that name would rename the server service's status record below.
#undef Status

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr int kPanelTextFitWidth = 1280;
constexpr int kPanelTextFitHeight = 720;
constexpr float kUiScale = 1.25F;

// A server that listens on the endpoint the real editor logged.
class ListeningServer final : public ed::IServerService {
 public:
  explicit ListeningServer(std::string host, int port) : host_(std::move(host)), port_(port) {}
  Status status() const override {
    Status s;
    s.endpoint = host_ + ":" + std::to_string(port_);
    s.listening = true;
    return s;
  }
  kv::runtime::ZevaServerSettings settings() const override {
    kv::runtime::ZevaServerSettings s;
    s.host = host_;
    s.port = static_cast<std::uint16_t>(port_);
    return s;
  }
  kv::core::Result<void> apply(kv::runtime::ZevaServerSettings) override { return {}; }
  ed::Signal<>& changed() override { return changed_; }

 private:
  std::string host_;
  int port_;
  ed::Signal<> changed_;
};

std::u32string widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// Ink of `colour` over `background` in every glyph box: a pixel that is the two blended with at
// least a third of the colour (a small glyph such as "." is mostly antialiased edge).
bool coloured_ink_in(const Grab& g, const std::vector<GlyphBox>& glyphs, std::uint32_t colour,
                     std::uint32_t background) {
  const auto channel = [](std::uint32_t c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
  };
  const auto inked = [&](std::uint32_t p) {
    const int span = channel(colour, 8) - channel(background, 8);
    if (span == 0) return p == colour;
    const float alpha =
        static_cast<float>(channel(p, 8) - channel(background, 8)) / static_cast<float>(span);
    if (alpha < 0.33F) return false;
    for (const int shift : {0, 8, 16}) {
      const float expected =
          static_cast<float>(channel(background, shift)) +
          alpha * static_cast<float>(channel(colour, shift) - channel(background, shift));
      if (std::fabs(expected - static_cast<float>(channel(p, shift))) > 24.0F) return false;
    }
    return true;
  };
  if (glyphs.empty()) return false;
  for (const auto& [lo, hi] : glyphs) {
    bool found = false;
    for (int y = static_cast<int>(lo.y); y <= static_cast<int>(hi.y) && !found; ++y) {
      for (int x = static_cast<int>(lo.x); x <= static_cast<int>(hi.x) && !found; ++x) {
        found = inked(g.at(x, y));
      }
    }
    if (!found) return false;
  }
  return true;
}

class PanelTextFitWindow : public EditorProgramFixture {};

TEST_F(PanelTextFitWindow, TheServerViewShowsItsListeningLineWholeAtTheDefaultSizeScaled) {
  write_prefs({{"ui_scale", kUiScale}});
  std::ofstream(app_dir() / "shell_prefs.json")
      << json{{"theme", "dark"}, {"ui_density", "advanced"}}.dump();
  Started shown = start_shown(default_args(), kPanelTextFitWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  read_output(*run);
  const auto endpoint = logged_endpoint(run->out() + run->err());
  ASSERT_TRUE(endpoint) << run->out() << run->err();

  // Where the strip's server entry is and where the view lays the listening line out, headless
  // with the editor's fonts and style at the width the default layout gives the left pane.
  const EditorGuiMetrics m = editor_gui_metrics(kUiScale);
  const DefaultPanes panes = default_panes(m, static_cast<float>(kPanelTextFitWidth),
                                           static_cast<float>(kPanelTextFitHeight));
  const float strip_height = static_cast<float>(kPanelTextFitHeight) - panes.top - m.frame_height;
  const std::string line =
      "Listening on " + endpoint->first + ":" + std::to_string(endpoint->second);
  std::pair<int, int> server_icon;
  std::vector<GlyphBox> glyphs;
  {
    HeadlessEditorGui gui(
        ImVec2(static_cast<float>(kPanelTextFitWidth), static_cast<float>(kPanelTextFitHeight)));
    ImGui::GetIO().FontGlobalScale = kUiScale;
    const auto icon = strip_icon_centre(gui, panes.top, strip_height,
                                        ed::ui::DisplayDensity::advanced, U"\uE875");
    ASSERT_TRUE(icon) << "no server entry on the strip";
    server_icon = *icon;

    ListeningServer server(endpoint->first, endpoint->second);
    ed::ServerViewModel vm(server);
    const auto header = ed::left_pane_header(ed::LeftPaneView::server);
    ASSERT_TRUE(header);
    HeadlessPane pane("left_panel", header->icon, header->title, 240.0F, [&] {
      // As the left pane's dispatcher draws the view: its log block below
      // makes the pane scroll, and the scroll bar takes its width.
      ed::draw_server_panel(vm);
      (void)ImGui::CollapsingHeader("Sensor Diag");
      if (ImGui::CollapsingHeader("Logs", ImGuiTreeNodeFlags_DefaultOpen)) {
        ed::draw_log_panel(vm);
      }
    });
    const auto draw = [&] { pane.draw(kStrip, panes.top, panes.left, panes.upper_height); };
    gui.frame(draw);
    gui.frame(draw);
    glyphs = gui.glyph_boxes(widen(line));
    ASSERT_FALSE(glyphs.empty()) << "\"" << line << "\" is not laid out whole in the " << panes.left
                                 << " px pane";
  }

  FakeInput input(display_.get(), shown.window);
  input.click(server_icon.first, server_icon.second);
  input.move(kPanelTextFitWidth - 8, kPanelTextFitHeight - 4);
  const ed::ui::ThemePalette& palette = ed::ui::dark_palette();
  const auto seen = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    return coloured_ink_in(g, glyphs, palette.success, palette.surface);
  });
  if (!seen) {
    if (const auto g = grab(display_.get(), shown.window)) {
      write_png(*g, "server-listening-line.png");
      for (const auto& box : glyphs) {
        if (!coloured_ink_in(*g, {box}, palette.success, palette.surface)) {
          ADD_FAILURE() << "no ink in (" << box.first.x << ", " << box.first.y << ")-("
                        << box.second.x << ", " << box.second.y << ")";
          break;
        }
      }
    }
  }
  EXPECT_TRUE(seen) << "the window does not show \"" << line << "\" where it was laid out, from ("
                    << glyphs.front().first.x << ", " << glyphs.front().first.y << ") to ("
                    << glyphs.back().second.x << ", " << glyphs.back().second.y << ")";

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
