#pragma once
// A headless GUI for the panel tests: the panel is drawn in one borderless window each frame;
// the frame's text is captured as the GUI logs it, and the glyphs' places and colours are read
// back from the draw data, so a test can read what the user sees and click a label.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/tests/drawn_glyphs.h"
#include "platform/gui_keys.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class PanelTestGui {
 public:
  explicit PanelTestGui(ImVec2 pane = ImVec2(520.0F, 1500.0F))
      : gui_(
            {.display = ImVec2(pane.x + 400.0F, pane.y + 100.0F), .keys = true, .clipboard = true}),
        clipboard(gui_.clipboard),
        pane_(pane) {
    for (const ImFontGlyph& g : gui_.io().Fonts->Fonts[0]->Glyphs) {
      glyph_by_uv_[{g.U0, g.V0}] = static_cast<char32_t>(g.Codepoint);
    }
  }
  PanelTestGui(const PanelTestGui&) = delete;
  PanelTestGui& operator=(const PanelTestGui&) = delete;

 private:
  // Declared first: the context outlives what the test draws in it.
  HeadlessGui gui_;

 public:
  std::string& clipboard;

  // The panel, drawn inside the test window every frame.
  void set_body(std::function<void()> body) { body_ = std::move(body); }

  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(pane_);
    ImGui::Begin("##panel_under_test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::LogToBuffer(0);
    if (body_) body_();
    text_ = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    collect_glyphs_();
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // The last frame's text, lines as the GUI laid them out. The GUI stops its text capture when
  // a tooltip or popup window ends, so a frame with one of those has its glyphs only.
  const std::string& text() const { return text_; }
  // In the captured text, or among the drawn glyphs with blanks and line breaks ignored (a
  // character the test font lacks is drawn as "?").
  bool shows(std::string_view needle) const {
    if (text_.find(needle) != std::string::npos) return true;
    const std::string wanted = compact_(needle);
    if (wanted.empty()) return false;
    for (const auto& run : runs_) {
      std::string drawn;
      for (const Glyph& g : run) append_utf8_(drawn, g.cp);
      if (drawn.find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  // Where the first glyph of `label` (blanks ignored) was drawn in the last frame.
  std::optional<ImVec2> find(std::string_view label, int occurrence = 0) const {
    const auto hit = find_glyph_(label, occurrence);
    if (!hit) return std::nullopt;
    return hit->pos;
  }
  // The colour of the first glyph of `label`.
  std::optional<ImU32> color_of(std::string_view label, int occurrence = 0) const {
    const auto hit = find_glyph_(label, occurrence);
    if (!hit) return std::nullopt;
    return hit->color;
  }

  // Whether any vertex of the last frame has the colour (shapes such as a state dot).
  bool draws_color(ImU32 color) const { return vertex_colors_.count(color) != 0; }

  void hover(ImVec2 at, int frames_to_rest = 1) {
    ImGui::GetIO().MousePos = at;
    for (int i = 0; i < frames_to_rest; ++i) frame();
  }

  // Moves onto the label, presses and releases: the widget reports the press in the last
  // of the three frames. False when the label is not shown.
  bool click(std::string_view label, int occurrence = 0) {
    const auto at = find(label, occurrence);
    if (!at) return false;
    click_at(*at);
    return true;
  }
  void click_at(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }

  // Clicks into a text field and replaces its text with `typed`, confirming with Enter.
  bool type_into(std::string_view near_label, const std::string& typed, float dx = 0.0F,
                 int occurrence = 0) {
    auto at = find(near_label, occurrence);
    if (!at) return false;
    at->x += dx;
    click_at(*at);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[static_cast<int>(GuiKey::LeftCtrl)] = true;
    io.KeysDown[static_cast<int>(GuiKey::A)] = true;
    frame();
    io.KeysDown[static_cast<int>(GuiKey::A)] = false;
    io.KeysDown[static_cast<int>(GuiKey::LeftCtrl)] = false;
    io.KeyCtrl = false;
    frame();
    io.AddInputCharactersUTF8(typed.c_str());
    frame();
    io.KeysDown[static_cast<int>(GuiKey::Enter)] = true;
    frame();
    io.KeysDown[static_cast<int>(GuiKey::Enter)] = false;
    frame();
    return true;
  }

  // Presses and releases a key for one frame each.
  void press(GuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[static_cast<int>(key)] = true;
    frame();
    io.KeysDown[static_cast<int>(key)] = false;
    frame();
  }
  void type(const std::string& text) {
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    frame();
  }

  // Moves the pointer away so nothing stays hovered.
  void rest_pointer() {
    ImGui::GetIO().MousePos = ImVec2(pane_.x + 300.0F, pane_.y + 50.0F);
    frame();
  }

 private:
  struct Glyph {
    char32_t cp;
    ImVec2 pos;
    ImU32 color;
  };

  static void append_utf8_(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  void collect_glyphs_() {
    runs_.clear();
    vertex_colors_.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& vert : data->CmdLists[l]->VtxBuffer) vertex_colors_.insert(vert.col);
    }
    for (const auto& drawn : drawn_glyph_runs(glyph_by_uv_)) {
      std::vector<Glyph> run;
      for (const DrawnGlyph& g : drawn) {
        run.push_back({g.cp, ImVec2((g.min.x + g.max.x) / 2, (g.min.y + g.max.y) / 2), g.color});
      }
      runs_.push_back(std::move(run));
    }
  }

  // Blanks and line breaks dropped, every character the test font lacks (beyond U+00FF) as "?".
  static std::string compact_(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      std::size_t len = 1;
      char32_t cp = c;
      if (c >= 0xF0) {
        len = 4;
      } else if (c >= 0xE0) {
        len = 3;
      } else if (c >= 0xC0) {
        len = 2;
        cp = (c & 0x1Fu) << 6;
        if (i + 1 < text.size()) cp |= static_cast<unsigned char>(text[i + 1]) & 0x3Fu;
      }
      i += len;
      if (cp == ' ' || cp == '\n') continue;
      if (len > 2 || cp > 0xFF) {
        out.push_back('?');
      } else {
        append_utf8_(out, cp);
      }
    }
    return out;
  }

  std::optional<Glyph> find_glyph_(std::string_view label, int occurrence) const {
    const std::string wanted = compact_(label);
    for (const auto& run : runs_) {
      std::string compact;
      std::vector<std::size_t> starts;
      for (const Glyph& g : run) {
        starts.push_back(compact.size());
        append_utf8_(compact, g.cp);
      }
      std::size_t from = 0;
      while (true) {
        const auto at = compact.find(wanted, from);
        if (at == std::string::npos) break;
        for (std::size_t i = 0; i < starts.size(); ++i) {
          if (starts[i] == at) {
            if (occurrence == 0) return run[i];
            --occurrence;
            break;
          }
        }
        from = at + 1;
      }
    }
    return std::nullopt;
  }

  ImVec2 pane_;
  std::function<void()> body_;
  std::string text_;
  GlyphsByUv glyph_by_uv_;
  std::vector<std::vector<Glyph>> runs_;
  std::set<ImU32> vertex_colors_;
};

}  // namespace kv::editor::testing
