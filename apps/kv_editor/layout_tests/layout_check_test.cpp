// Every panel and pane of the editor, drawn by the real shell at the widths its default layout
// gives them, at 1280x720 and at the smallest window the editor allows (1024x600), in the three
// densities and at UI scales 1.0 and 1.25:
// no text is cut at its clip rectangle (a shortened one ends in an ellipsis and shows whole in
// its tooltip), no item is laid out beyond its pane, and no two controls lie on top of each
// other. The panes are scrolled from top to bottom, so what lies below the fold is checked too;
// the canvas is checked with a picked scan step's card and with the pointer on a tool fly-out.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/scene/components.h"
#include "layout_tests/gui_recorder.h"
#include "layout_tests/layout_findings.h"
#include "panels/left_tool_strip.h"
#include "panels/top_toolbar.h"
#include "platform/editor_window.h"
#include "platform/gui_keys.h"
#include "services/left_pane_view.h"
#include "shell/editor_panel_state.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/ui_fonts.h"
#include "view_models/contextual_view_model.h"
#include "view_models/display_density_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
using kv::runtime::ModeId;
using testing::GuiRecorder;
using ui::DisplayDensity;

struct CheckedSize {
  const char* name;
  float width;
  float height;
};
// The second is the window's minimum: the window is never made smaller than a size checked here.
constexpr CheckedSize kSizes[] = {
    {"1280x720", 1280.0F, 720.0F},
    {"the smallest window", static_cast<float>(kMinimumWindowSize.width),
     static_cast<float>(kMinimumWindowSize.height)}};
constexpr float kScales[] = {1.0F, 1.25F};
struct NamedDensity {
  DisplayDensity density;
  const char* name;
};
constexpr NamedDensity kDensities[] = {{DisplayDensity::essential, "essential"},
                                       {DisplayDensity::standard, "standard"},
                                       {DisplayDensity::advanced, "advanced"}};
constexpr ModeId kWorkspaces[] = {ModeId::Simulation, ModeId::Replay, ModeId::Gateway,
                                  ModeId::Proxy};

// The editor's fonts, loaded once for every GUI context of the run: building the atlas takes a
// second or more under the sanitizers.
ImFontAtlas* editor_fonts() {
  static ImFontAtlas* atlas = [] {
    ImGuiContext* owner = ImGui::CreateContext();  // kept: the fonts record points into it
    ImGuiIO& io = ImGui::GetIO();
    (void)load_ui_fonts(io, fs::path(KV_EDITOR_PATH).parent_path() / "fonts");
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::SetCurrentContext(nullptr);
    (void)owner;
    return io.Fonts;
  }();
  return atlas;
}

// One case of the table: the window, the density, the scale, the workspace and what the panes
// show; each finding is reported once, with the first case that showed it.
struct Reporter {
  std::map<std::string, std::pair<std::string, std::string>> first;  // key -> finding, case
  void add(const testing::LayoutFinding& finding, const std::string& where) {
    first.emplace(testing::finding_key(finding), std::make_pair(describe(finding), where));
  }
  void add(const std::string& finding, const std::string& where) {
    first.emplace(finding, std::make_pair(finding, where));
  }
  void report() const {
    int shown = 0;
    for (const auto& [key, seen] : first) {
      if (++shown > 150) {
        ADD_FAILURE() << "... and " << first.size() - 150 << " more";
        break;
      }
      ADD_FAILURE() << seen.first << "\n    at " << seen.second;
    }
  }
};

class LayoutCheck : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  LayoutCheck() : appdata_("APPDATA", dir_.path().c_str()) {
    kv::core::set_app_data_folder(std::string(EditorConfig{}.identity.app_data_folder));
    context_ = ImGui::CreateContext(editor_fonts());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0F / 60.0F;
    install_gui_key_map(io);
    ui::apply_imgui_theme();
  }
  ~LayoutCheck() override {
    shell_.reset();
    ImGui::DestroyContext(context_);
    kv::core::set_app_data_folder({});
  }

  void start(const CheckedSize& size, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(size.width, size.height);
    io.FontGlobalScale = scale;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    shell_ = std::make_unique<EditorShell>(testing::loopback_editor_config());
    shell_access(*shell_).load_prefs();
    shell_access(*shell_).boot(3);
    shell_access(*shell_).register_panels_stage();
    frame();
    frame();
  }

  // One frame of the shell, its drawing recorded.
  void frame(float dt = 1.0F / 60.0F) {
    ImGui::GetIO().DeltaTime = dt;
    recorder_.clear();
    ImGui::NewFrame();
    shell_access(*shell_).frame(dt);
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::Render();
  }

  // The findings of the last frame, each with the case it was seen in. A text shortened with
  // an ellipsis (each one once) is pointed at, as the panes stand, and its tooltip read.
  void look(const std::string& where) {
    for (const auto& f : testing::cut_texts(recorder_)) report_.add(f, where);
    for (const auto& f : testing::overlapping_controls(recorder_)) report_.add(f, where);
    std::vector<testing::ShortenedText> pending;
    for (const auto& s : testing::shortened_texts(recorder_)) {
      if (ellipsis_checked_.insert(s.where + "\"" + s.shown + "\"").second) pending.push_back(s);
    }
    for (const auto& s : pending) {
      ImGuiIO& io = ImGui::GetIO();
      bool whole = false;
      // At its middle, then at a quarter of its width (a text whose middle something else
      // happens to cover for a frame is still read).
      for (const float at : {0.5F, 0.25F}) {
        io.MousePos = ImVec2(s.rect.Min.x + s.rect.GetWidth() * at, s.rect.GetCenter().y);
        for (int i = 0; i < 5 && !whole; ++i) {
          frame(0.3F);
          whole = testing::tooltip_completes(recorder_, s.shown);
        }
        if (whole) break;
      }
      const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
      const std::string under = hovered != nullptr ? hovered->Name : "no window";
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      frame();
      if (!whole) {
        report_.add("shortened in " + s.where + ": \"" + s.shown +
                        "\" ends in an ellipsis and no tooltip shows the whole text (the pointer "
                        "on it was over " +
                        under + ")",
                    where);
      }
    }
  }

  // Draws the current panes scrolled from top to bottom (every scrollable panel body, in steps
  // of 40 % of its height), looking at every step.
  void look_scrolled(const std::string& where) {
    std::vector<ImGuiWindow*> bodies;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
          std::string_view(w->Name).find("##panel_body") != std::string_view::npos) {
        bodies.push_back(w);
      }
    }
    for (ImGuiWindow* w : bodies) ImGui::SetScrollY(w, 0.0F);
    frame();
    frame();
    look(where);
    for (int step = 1; step < 40; ++step) {
      bool more = false;
      for (ImGuiWindow* w : bodies) {
        const float y = std::min(w->Scroll.y + w->InnerRect.GetHeight() * 0.4F, w->ScrollMax.y);
        if (w->ScrollMax.y > 0.0F && w->Scroll.y < w->ScrollMax.y) {
          ImGui::SetScrollY(w, y);
          more = true;
        }
      }
      if (!more) break;
      frame();
      frame();
      look(where + " scrolled");
    }
  }

  void select_a_wall() {
    auto& registry = shell_access(*shell_).runtime().registry();
    for (const auto e : registry.entities()) {
      if (registry.has<kv::scene::Obstacle>(e) && registry.has<kv::scene::Transform2D>(e)) {
        shell_access(*shell_).runtime().selection()->set_selection({static_cast<std::uint64_t>(e)});
        return;
      }
    }
  }

  // Waits, frame by frame, for the workspace to be the active one.
  bool switch_to(ModeId mode) {
    if (shell_access(*shell_).workspace_switcher() == nullptr) return false;
    (void)shell_access(*shell_).workspace_switcher()->request_mode(mode);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (shell_access(*shell_).runtime().pipeline_service()->mode() == mode) return true;
    }
    return false;
  }

  void check_panes(const std::string& config, DisplayDensity density) {
    for (const ModeId mode : kWorkspaces) {
      const std::string workspace = mode_badge(mode).label;
      ASSERT_TRUE(switch_to(mode)) << workspace;
      std::vector<LeftPaneView> views;
      for (int v = 1; v <= 11; ++v) {
        if (left_pane_visible(static_cast<LeftPaneView>(v), density, mode)) {
          views.push_back(static_cast<LeftPaneView>(v));
        }
      }
      std::vector<ContextualTab> tabs;
      for (int t = 1; t <= 9; ++t) {
        if (is_contextual_tab_allowed(density, static_cast<ContextualTab>(t), mode)) {
          tabs.push_back(static_cast<ContextualTab>(t));
        }
      }
      const std::size_t n = std::max(views.size(), tabs.size());
      for (std::size_t k = 0; k < n; ++k) {
        const LeftPaneView view = views[k % views.size()];
        const ContextualTab tab = tabs[k % tabs.size()];
        const auto show = [&] {
          shell_access(*shell_).left_pane()->show(view);
          shell_access(*shell_).contextual()->show(tab);
        };
        show();
        const auto header = left_pane_header(view);
        const std::string where = config + ", " + workspace + ", left pane \"" +
                                  (header ? header->title : "?") + "\", right pane \"" +
                                  contextual_tab_label(tab) + "\"";
        look_scrolled(where);
      }
    }
  }

  // The canvas in the simulation workspace: a picked step's card, then the pointer resting on
  // the obstacles' fly-out.
  void check_canvas(const std::string& config) {
    ASSERT_TRUE(switch_to(ModeId::Simulation));
    ViewportViewModel& viewport = *shell_access(*shell_).viewport();
    viewport.selected_step = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!viewport.readout.valid && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(viewport.readout.valid) << "no scan to pick a step of";
    frame();
    look(config + ", simulation, a picked scan step's card");
    // The pointer on the canvas brings up the viewport controls and the pointer's read-out.
    const CanvasRect& canvas = viewport.canvas_rect;
    ImGui::GetIO().MousePos =
        ImVec2(canvas.x + canvas.width * 0.5F, canvas.y + canvas.height * 0.5F);
    frame();
    frame();
    look(config + ", simulation, a picked scan step's card, the pointer on the canvas");

    const auto strip = shell_access(*shell_).tool_strip_rect();
    ASSERT_TRUE(strip);
    // The obstacles' button: the second of the strip (6 px padding, 32 px buttons 8 px apart).
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(strip->x + strip->width / 2.0F, strip->y + 6.0F + 40.0F + 16.0F);
    for (int i = 0; i < 30 && !ImGui::FindWindowByName("##sib_menu_1"); ++i) frame(0.05F);
    ImGuiWindow* flyout = ImGui::FindWindowByName("##sib_menu_1");
    ASSERT_NE(flyout, nullptr);
    frame();
    io.MousePos = ImVec2(flyout->Pos.x + flyout->Size.x / 2.0F, flyout->Pos.y + 10.0F);
    frame();
    frame();
    look(config + ", simulation, the pointer on the obstacles' tool fly-out");
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    viewport.selected_step.reset();
    frame();
  }

  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
  kv::test::ScopedEnv update_url_{"KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json"};
  ImGuiContext* context_ = nullptr;
  GuiRecorder recorder_;
  std::unique_ptr<EditorShell> shell_;
  Reporter report_;
  std::set<std::string> ellipsis_checked_;
};

TEST_P(LayoutCheck, NoTextIsCutAndNoControlsOverlap) {
  const CheckedSize& size = kSizes[GetParam().first];
  const float scale = kScales[GetParam().second];
  start(size, scale);
  select_a_wall();
  for (const NamedDensity& d : kDensities) {
    shell_access(*shell_).density_view_model()->set_density(d.density);
    char config[96];
    std::snprintf(config, sizeof config, "%s, %s density, UI scale %.2f", size.name, d.name,
                  static_cast<double>(scale));
    check_panes(config, d.density);
    check_canvas(config);
  }
  report_.report();
}

std::string case_name(const ::testing::TestParamInfo<std::pair<int, int>>& info) {
  const CheckedSize& size = kSizes[info.param.first];
  return std::string("Window") + std::to_string(static_cast<int>(size.width)) + "x" +
         std::to_string(static_cast<int>(size.height)) + "Scale" +
         (info.param.second == 0 ? "100" : "125");
}

INSTANTIATE_TEST_SUITE_P(SizesAndScales, LayoutCheck,
                         ::testing::Values(std::make_pair(0, 0), std::make_pair(0, 1),
                                           std::make_pair(1, 0), std::make_pair(1, 1)),
                         case_name);

}  // namespace
}  // namespace kv::editor
