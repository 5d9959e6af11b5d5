#pragma once
// A pane drawn as the docked layout draws it, at the size the default layout gives it in a
// window of a given size, with the editor's own fonts and theme: for tests that what a pane
// shows lies inside it. Glyphs the GUI clipped away are not drawn, so a label that is found
// whole and inside the pane's rectangle is one the user can read and reach.

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/tests/drawn_glyphs.h"
#include "ui/tests/headless_gui.h"
#include "platform/gui_keys.h"
#include "settings/panel_layout.h"
#include "panels/editor_frame_layout.h"
#include "ui/panel.h"
#include "ui/theme.h"

namespace kv::editor::testing {

struct WindowSize {
  const char* name;
  float width;
  float height;
};
// The window sizes the narrow-layout tests check.
inline constexpr WindowSize kDefaultWindowSizes[] = {{"1280x720", 1280.0F, 720.0F},
                                                     {"1600x900", 1600.0F, 900.0F}};

// The left and right panes of the default layout in a window of this size: the docked area
// lies between the two 48 px strips.
struct DefaultPanes {
  LayoutRect left;
  LayoutRect right;
};
inline DefaultPanes default_panes(WindowSize window) {
  LayoutNodePtr root = make_editor_layout();
  const PanelVisibility all = [](std::string_view) { return true; };
  const LayoutRect docked{48.0F, 56.0F, window.width - 96.0F, window.height - 80.0F};
  auto& animation = std::get<LayoutSplit>(root->value);
  const auto outer = place_split(animation, docked, all);
  auto& left = std::get<LayoutSplit>(animation.first->value);
  const auto sides = place_split(left, *outer.first, all);
  auto& right = std::get<LayoutSplit>(left.second->value);
  const auto inner = place_split(right, *sides.second, all);
  return {*sides.first, *inner.second};
}

class NarrowPaneGui {
 public:
  explicit NarrowPaneGui(WindowSize window)
      : gui_({.display = ImVec2(window.width, window.height),
              .keys = true,
              .fonts_dir = std::filesystem::path(KV_EDITOR_PATH).parent_path() / "fonts"}) {
    ui::apply_imgui_theme();
    glyph_by_uv_ = glyphs_by_uv(*gui_.io().Fonts);
  }
  NarrowPaneGui(const NarrowPaneGui&) = delete;
  NarrowPaneGui& operator=(const NarrowPaneGui&) = delete;

  // One frame with `body` as the body of a panel in `rect` (the left pane's least width, below
  // which it scrolls sideways, is 240).
  void frame(LayoutRect rect, std::function<void()> body, float min_width = 240.0F) {
    rect_ = rect;
    Panel panel;
    panel.body = std::move(body);
    panel.min = min_width;
    ImGui::NewFrame();
    draw_panel_body(panel, rect);
    ImGui::Render();
    collect_glyphs_();
  }
  void frames(int n, LayoutRect rect, const std::function<void()>& body) {
    for (int i = 0; i < n; ++i) frame(rect, body);
  }

  // The rectangle of the glyphs of `label` (blanks ignored) as drawn in the last frame; none
  // when the label was not drawn whole.
  std::optional<ImRect> label_rect(std::string_view label, int occurrence = 0) const {
    const std::u32string wanted = compact_(label);
    for (const auto& run : runs_) {
      std::u32string text;
      for (const Glyph& g : run) text.push_back(g.cp);
      std::size_t from = 0;
      while (true) {
        const auto at = text.find(wanted, from);
        if (at == std::u32string::npos) break;
        if (occurrence-- == 0) {
          ImRect r = run[at].rect;
          for (std::size_t i = at; i < at + wanted.size(); ++i) r.Add(run[i].rect);
          return r;
        }
        from = at + 1;
      }
    }
    return std::nullopt;
  }

  // Every place `label` was drawn whole in the last frame.
  std::vector<ImRect> label_rects(std::string_view label) const {
    std::vector<ImRect> out;
    for (int k = 0;; ++k) {
      const auto r = label_rect(label, k);
      if (!r) return out;
      out.push_back(*r);
    }
  }

  // The rectangles of every glyph drawn whole whose middle lies between y0 and y1.
  std::vector<ImRect> glyphs_between(float y0, float y1) const {
    std::vector<ImRect> out;
    for (const auto& run : runs_) {
      for (const Glyph& g : run) {
        const float mid = (g.rect.Min.y + g.rect.Max.y) * 0.5F;
        if (mid > y0 && mid < y1) out.push_back(g.rect);
      }
    }
    return out;
  }

  // Whether `label` was drawn whole, inside the pane's rectangle.
  bool inside_pane(std::string_view label, int occurrence = 0) const {
    const auto r = label_rect(label, occurrence);
    return r && r->Min.x >= rect_.x && r->Max.x <= rect_.x + rect_.width && r->Min.y >= rect_.y &&
           r->Max.y <= rect_.y + rect_.height;
  }

  // Moves onto the middle of `label`, presses and releases, a frame each; false when the
  // label is not drawn whole.
  bool click(std::string_view label, LayoutRect rect, const std::function<void()>& body) {
    const auto r = label_rect(label);
    if (!r) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = r->GetCenter();
    frame(rect, body);
    io.MouseDown[0] = true;
    frame(rect, body);
    io.MouseDown[0] = false;
    frame(rect, body);
    return true;
  }

 private:
  struct Panel : ui::IPanel {
    std::function<void()> body;
    float min = 0.0F;
    std::string_view id() const override { return "pane_under_test"; }
    std::string_view title() const override { return "Pane"; }
    std::string_view icon() const override { return ""; }
    void draw_header() override {}
    void draw_body() override {
      if (body) body();
    }
    bool is_visible() const override { return true; }
    int window_flags() const override { return 0; }
    int body_flags() const override { return 0; }
    float min_width() const override { return min; }
  };

  struct Glyph {
    char32_t cp;
    ImRect rect;
  };

  static std::u32string compact_(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      char32_t cp = c;
      std::size_t len = 1;
      if (c >= 0xF0) {
        len = 4;
        cp = c & 0x07u;
      } else if (c >= 0xE0) {
        len = 3;
        cp = c & 0x0Fu;
      } else if (c >= 0xC0) {
        len = 2;
        cp = c & 0x1Fu;
      }
      for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
      }
      i += len;
      if (cp != ' ' && cp != '\n') out.push_back(cp);
    }
    return out;
  }

  void collect_glyphs_() {
    runs_.clear();
    for (const auto& drawn : drawn_glyph_runs(glyph_by_uv_)) {
      std::vector<Glyph> run;
      for (const DrawnGlyph& g : drawn) run.push_back({g.cp, ImRect(g.min, g.max)});
      runs_.push_back(std::move(run));
    }
  }

  HeadlessGui gui_;
  LayoutRect rect_;
  GlyphsByUv glyph_by_uv_;
  std::vector<std::vector<Glyph>> runs_;
};

}  // namespace kv::editor::testing
