// The Transformers view in the real kv_editor under its own X server, at the two default window
// sizes: "Add transformer" opens the picker, whose entries show their descriptions whole,
// wrapped inside the entry; the Script entry adds a Lua stage, and the pane then shows "Clear
// all" and the stage's code lines whole inside it, the line too long for the code area cut at
// the area's edge, not run past the pane; its Advanced section, opened, shows the unsafe box's
// label and the time-budget field whole. Where each text lies is laid out headless with the
// editor's own drawing code, fonts and style over a chain of the same stages.

#include <gtest/gtest.h>
#include <signal.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/transformers/transformer_registry.h"
#include "panels/left_icon_strip.h"
#include "panels/transformer_chain_panel.h"
#include "view_models/transformer_chain_state.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/headless_transformers_view.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

using Point = std::pair<int, int>;

std::u32string wide(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t cp = length == 1 ? c : c & (0x7FU >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// A text as the headless layout drew it: the box of each of its glyphs.
struct PlacedText {
  std::string text;
  std::vector<GlyphBox> glyphs;
};

struct TransformerPlaces {
  Point strip_icon;  // the left strip's Transformers entry
  Point add;         // "Add transformer"
  std::vector<GlyphBox> add_glyphs;
  std::vector<PlacedText> descriptions;  // the picker's, each whole and inside the window
  Point script;                          // the picker's Script entry
  std::vector<GlyphBox> clear_all;
  std::vector<PlacedText> code_lines;  // drawn whole inside the code area
  std::optional<PlacedText> cut_line;  // the visible head of the line too long for it
  std::vector<PlacedText> row_texts;   // the status line's cursor place, the console's buttons
  ImRect code_area;                    // the code editor's outer rectangle
  int notches = 0;  // the wheel's notches that bring the code area up to the pane's top
  Point advanced;   // the row's "Advanced" header, the pane scrolled to its end
  std::vector<PlacedText> advanced_texts;  // the unsafe box's label, the time-budget field
};

// The child window the Lua row's code editor draws in.
const ImGuiWindow* lua_code_window() {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (w->Active &&
        std::string_view(w->Name).find("##lua_script_editor") != std::string_view::npos) {
      return w;
    }
  }
  return nullptr;
}

// Where the wheel scrolls the left pane: over its body, left of a stage's own areas.
ImVec2 wheel_place(const DefaultPanes& panes) {
  return {kStrip + 12.0F, panes.top + panes.upper_height * 0.5F};
}

std::optional<TransformerPlaces> transformer_places(const DefaultPanes& panes, WindowSize size,
                                                    float strip_height, std::string& missing) {
  HeadlessEditorGui gui(ImVec2(static_cast<float>(size.width), static_cast<float>(size.height)));
  TransformerPlaces places;
  // The middle of `text` in the last frame; named as missing when it was not drawn whole.
  const auto centre = [&](std::u32string_view text, const char* what) {
    const auto at = gui.text_centre(text);
    if (!at) missing = what;
    return at;
  };
  {
    auto active = ed::IconStripId::simulation;
    const auto strip = [&] {
      ed::draw_left_icon_strip(active, 0.0F, panes.top, strip_height,
                               kv::runtime::ModeId::Simulation, ed::ui::DisplayDensity::advanced,
                               ed::LeftIconStripFlags{});
    };
    gui.frame(strip);
    gui.frame(strip);
    const auto icon = centre(U"\uE53B", "the strip's Transformers entry");
    if (!icon) return std::nullopt;
    places.strip_icon = *icon;
  }

  HeadlessTransformersView view(panes);
  if (!view.has_header()) {
    missing = "the Transformers view's header";
    return std::nullopt;
  }
  bool to_end = false;
  float body_top = 0.0F;  // where the pane's scrolled body shows its first line
  view.body = [&] {
    body_top = ImGui::GetCurrentWindow()->InnerRect.Min.y;
    view.draw_chain();
    if (to_end) ImGui::SetScrollY(ImGui::GetScrollMaxY());
  };
  const auto pane = [&] { view.draw(); };
  gui.frame(pane);
  gui.frame(pane);
  const auto add = centre(U"Add transformer", "Add transformer");
  if (!add) return std::nullopt;
  places.add = *add;
  places.add_glyphs = gui.glyph_boxes(U"Add transformer");

  // The picker opens beside the pointer, moved to fit the window; the pointer stays where it
  // clicked.
  gui.click(ImVec2(static_cast<float>(add->first), static_cast<float>(add->second)), pane);
  for (int i = 0; i < 3; ++i) gui.frame(pane);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  for (const std::string& type : kv::transformers::TransformerRegistry::instance().type_names()) {
    const ed::TransformerTypeInfo* info = ed::transformer_type_info(type);
    if (info == nullptr) continue;
    const auto title = gui.find_text(wide(info->display_name));
    auto glyphs = gui.glyph_boxes(wide(info->description));
    if (glyphs.empty()) {
      // An entry the picker scrolled out of the window is not drawn; one with room for a line
      // below its title shows its description whole.
      if (!title || title->second.y + line > static_cast<float>(size.height) - 8.0F) continue;
      missing = std::string("the whole description of ") + type;
      return std::nullopt;
    }
    places.descriptions.push_back({info->description, std::move(glyphs)});
    if (type == "lua" && title) {
      places.script = {static_cast<int>(std::lround((title->first.x + title->second.x) / 2.0F)),
                       static_cast<int>(std::lround((title->first.y + title->second.y) / 2.0F))};
    }
  }
  if (places.descriptions.size() < 6 || places.script.first == 0) {
    missing = "six descriptions and the Script entry in the picker (" +
              std::to_string(places.descriptions.size()) + " descriptions, " +
              std::to_string(gui.glyphs().size()) + " glyphs)";
    return std::nullopt;
  }

  gui.click(
      ImVec2(static_cast<float>(places.script.first), static_cast<float>(places.script.second)),
      pane);
  // The pointer rests on the canvas, as the window test leaves it.
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 resting(static_cast<float>(size.width) - 80.0F,
                       static_cast<float>(size.height) / 2.0F);
  io.MousePos = resting;
  for (int i = 0; i < 4; ++i) gui.frame(pane);
  places.clear_all = gui.glyph_boxes(U"Clear all");
  if (places.clear_all.empty() || places.clear_all.back().second.x > kStrip + panes.left - 4.0F) {
    missing = "Clear all whole inside the pane";
    return std::nullopt;
  }
  // The code lines, the pane scrolled by the wheel (over the pane's body, left of the stage's
  // own areas) a notch at a time while the code area stays below the pane's top: in the smaller
  // window the code area begins near the pane's bottom.
  const float notch = 5.0F * ImGui::GetFontSize();
  for (; places.notches < 20; ++places.notches) {
    const ImGuiWindow* below = lua_code_window();
    if (below == nullptr || below->Rect().Min.y - notch < body_top) break;
    io.MousePos = wheel_place(panes);
    io.MouseWheel = -1.0F;
    gui.frame(pane);
    gui.frame(pane);
  }
  io.MousePos = resting;
  for (int i = 0; i < 3; ++i) gui.frame(pane);
  const ImGuiWindow* code = lua_code_window();
  if (code == nullptr) {
    missing = "the Lua row's code area";
    return std::nullopt;
  }
  places.code_area = code->Rect();
  if (places.code_area.Max.x > kStrip + panes.left) {
    missing = "the code area inside the pane";
    return std::nullopt;
  }
  const auto script =
      ed::make_default_transformer_spec("lua")["params"]["script"].get<std::string>();
  std::size_t from = 0;
  while (from < script.size()) {
    const std::size_t end = std::min(script.find('\n', from), script.size());
    const std::string text = script.substr(from, end - from);
    from = end + 1;
    if (text.empty()) continue;
    std::u32string shown = wide(text);
    auto glyphs = gui.glyph_boxes(shown);
    if (!glyphs.empty()) {
      places.code_lines.push_back({text, std::move(glyphs)});
      continue;
    }
    // Longer than the area is wide: the head it shows, cut at the area's edge.
    while (glyphs.empty() && shown.size() > 6) {
      shown.pop_back();
      glyphs = gui.glyph_boxes(shown);
    }
    if (!glyphs.empty() && !places.cut_line) {
      places.cut_line = PlacedText{text, std::move(glyphs)};
    }
  }
  // The status line's cursor place and the console's buttons, the pane scrolled to its end.
  to_end = true;
  for (int i = 0; i < 3; ++i) gui.frame(pane);
  for (const char* text : {"Ln 1, Col 1", "Console: Clear", "Copy last 200"}) {
    auto glyphs = gui.glyph_boxes(wide(text));
    if (glyphs.empty() || glyphs.back().second.x > kStrip + panes.left - 8.0F) {
      missing = std::string(text) + " whole inside the pane";
      return std::nullopt;
    }
    places.row_texts.push_back({text, std::move(glyphs)});
  }
  // The Advanced section opened at the pane's end: the unsafe box's whole label and the
  // time-budget field (its label, value and step buttons) inside the pane.
  const auto advanced = centre(U"Advanced", "the Lua row's Advanced header");
  if (!advanced) return std::nullopt;
  places.advanced = *advanced;
  gui.click(ImVec2(static_cast<float>(advanced->first), static_cast<float>(advanced->second)),
            pane);
  io.MousePos = resting;
  for (int i = 0; i < 3; ++i) gui.frame(pane);
  for (const char* text : {"Allow unsafe stdlib (io/os/require)", "Time budget (ms)", "10-+"}) {
    auto glyphs = gui.glyph_boxes(wide(text));
    const bool inside =
        !glyphs.empty() && std::all_of(glyphs.begin(), glyphs.end(), [&](const GlyphBox& box) {
          return box.first.x >= kStrip && box.second.x <= kStrip + panes.left - 8.0F;
        });
    if (!inside) {
      missing = std::string(text) + " whole inside the pane";
      return std::nullopt;
    }
    places.advanced_texts.push_back({text, std::move(glyphs)});
  }
  if (places.code_lines.size() < 3) {
    missing = "three code lines whole in the code area";
    return std::nullopt;
  }
  return places;
}

// Whether the window shows ink in the box of each of `glyphs`: a colour far from the surface
// the text lies on, taken just before its first glyph. Dim texts (a picker entry's description,
// code) are told from their surface this way, not by their brightness.
bool inked(const Grab& g, const std::vector<GlyphBox>& glyphs) {
  if (glyphs.empty()) return false;
  const auto& [first_min, first_max] = glyphs.front();
  const std::uint32_t surface =
      g.at(static_cast<int>(first_min.x) - 3, static_cast<int>((first_min.y + first_max.y) / 2.0F));
  return std::all_of(glyphs.begin(), glyphs.end(), [&](const GlyphBox& box) {
    for (int y = static_cast<int>(box.first.y); y <= static_cast<int>(box.second.y); ++y) {
      for (int x = static_cast<int>(box.first.x); x <= static_cast<int>(box.second.x); ++x) {
        if (channel_distance(g.at(x, y), surface) > 48) return true;
      }
    }
    return false;
  });
}

// Those of `texts` the window does not show where they were laid out.
std::vector<std::string> not_drawn(const Grab& g, const std::vector<PlacedText>& texts) {
  std::vector<std::string> missing;
  for (const PlacedText& t : texts) {
    if (!inked(g, t.glyphs)) missing.push_back(t.text);
  }
  return missing;
}

std::string listed(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  \"" + t + "\"";
  return out;
}

class TransformersPaneWindow : public EditorProgramFixture,
                               public ::testing::WithParamInterface<WindowSize> {};

TEST_P(TransformersPaneWindow, PickerDescriptionsClearAllAndTheLuaCodeLinesLieWholeInThePane) {
  const WindowSize size = GetParam();
  std::ofstream(app_dir() / "shell_prefs.json") << json{{"ui_density", "advanced"}}.dump();
  write_prefs({{"window.width", size.width}, {"window.height", size.height}});
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes =
      default_panes(m, static_cast<float>(size.width), static_cast<float>(size.height));
  const float strip_height = static_cast<float>(size.height) - panes.top - m.frame_height;
  std::string missing;
  const auto at = transformer_places(panes, size, strip_height, missing);
  ASSERT_TRUE(at.has_value()) << "not laid out: " << missing;

  Started shown = start_shown(default_args(), size.width);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  // What the last frame fails to show of `texts`, and what the editor said, for a failure.
  const auto missing_from_last = [&](const std::vector<PlacedText>& texts) {
    const auto last = grab(display_.get(), shown.window);
    read_output(*run);
    return (last ? listed(not_drawn(*last, texts)) : std::string(" (no frame)")) + "\n" +
           run->out() + run->err();
  };
  const std::string name(size.name);
  const auto keep = [&](const std::string& what) {
    if (auto g = grab(display_.get(), shown.window)) write_png(*g, "transformers-" + what + ".png");
  };
  FakeInput input(display_.get(), shown.window);
  const CanvasPlace canvas = *shown.place;
  const auto rest = [&] {
    input.move(canvas.x + canvas.width - 20, canvas.y + canvas.height - 20);
  };

  // The strip's entry shows the Transformers view with its empty chain.
  std::optional<Grab> view;
  for (int attempt = 0; attempt < 3 && !view; ++attempt) {
    input.click(at->strip_icon.first, at->strip_icon.second);
    rest();
    view = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
      return text_drawn(g, at->add_glyphs) && !text_drawn(g, at->clear_all, false);
    });
  }
  keep("view-" + name);
  ASSERT_TRUE(view) << "no Transformers view after clicks at " << at->strip_icon.first << ","
                    << at->strip_icon.second << ":"
                    << missing_from_last({{"Add transformer", at->add_glyphs}});

  // The picker: every description whole where the layout wrapped it.
  std::optional<Grab> picker;
  for (int attempt = 0; attempt < 3 && !picker; ++attempt) {
    input.click(at->add.first, at->add.second);
    picker = wait_for_frame(display_.get(), shown.window, 30s,
                            [&](const Grab& g) { return not_drawn(g, at->descriptions).empty(); });
  }
  keep("picker-" + name);
  ASSERT_TRUE(picker) << "not drawn whole where laid out in the picker:"
                      << missing_from_last(at->descriptions);

  // Script: a Lua stage, and "Clear all" beside or below "Add transformer".
  input.click(at->script.first, at->script.second);
  rest();
  const auto cleared = wait_for_frame(display_.get(), shown.window, 60s,
                                      [&](const Grab& g) { return inked(g, at->clear_all); });
  keep("clear-all-" + name);
  ASSERT_TRUE(cleared) << "not drawn whole where laid out:"
                       << missing_from_last({{"Clear all", at->clear_all}});

  // The pane scrolled by the wheel as far as the layout scrolled it: the stage's code lines are
  // drawn whole inside the pane.
  const ImVec2 wheel_at = wheel_place(panes);
  const auto wheel = [&](int notches) {
    input.move(static_cast<int>(wheel_at.x), static_cast<int>(wheel_at.y));
    input.wheel(notches);
    rest();
  };
  const auto code_shown = [&](const Grab& g) {
    return not_drawn(g, at->code_lines).empty() &&
           (!at->cut_line || inked(g, at->cut_line->glyphs));
  };
  wheel(-at->notches);
  auto stage = wait_for_frame(display_.get(), shown.window, 30s, code_shown);
  if (!stage) {
    // Notches that came while the new stage's first frames still laid the pane out were held
    // to its shorter height (a busy machine draws fewer frames between them): from the top
    // again, now that the pane is laid out.
    wheel(at->notches + 10);
    wheel(-at->notches);
    stage = wait_for_frame(display_.get(), shown.window, 60s, code_shown);
  }
  keep("lua-stage-" + name);
  ASSERT_TRUE(stage) << "code lines not drawn whole where laid out after " << at->notches
                     << " notches:" << missing_from_last(at->code_lines);
  // The line longer than the code area is wide is cut at the area's edge: in the padding past
  // the area no code is drawn on its row.
  if (at->cut_line) {
    const auto& head = at->cut_line->glyphs;
    const int y0 = static_cast<int>(head.front().first.y);
    const int y1 = static_cast<int>(head.front().second.y);
    const std::uint32_t pane_colour = stage->at(static_cast<int>(kStrip) + 3, (y0 + y1) / 2);
    int spilled = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = static_cast<int>(at->code_area.Max.x) + 1;
           x < static_cast<int>(at->code_area.Max.x) + 6; ++x) {
        spilled += channel_distance(stage->at(x, y), pane_colour) > 60 ? 1 : 0;
      }
    }
    EXPECT_EQ(spilled, 0) << "\"" << at->cut_line->text << "\" runs past its code area";
  }

  // Scrolled to its end: the status line's cursor place and the console's buttons, each whole
  // inside the pane.
  std::optional<Grab> end;
  for (int attempt = 0; attempt < 3 && !end; ++attempt) {
    wheel(-16);
    end = wait_for_frame(display_.get(), shown.window, 30s,
                         [&](const Grab& g) { return not_drawn(g, at->row_texts).empty(); });
  }
  keep("lua-row-end-" + name);
  ASSERT_TRUE(end) << "the row's texts not drawn whole where laid out:"
                   << missing_from_last(at->row_texts);

  // The Advanced section, opened and scrolled to: the unsafe box's label and the time-budget
  // field whole inside the pane.
  input.click(at->advanced.first, at->advanced.second);
  rest();
  std::optional<Grab> advanced;
  for (int attempt = 0; attempt < 3 && !advanced; ++attempt) {
    wheel(-16);
    advanced = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
      return not_drawn(g, at->advanced_texts).empty();
    });
  }
  keep("lua-advanced-" + name);
  ASSERT_TRUE(advanced) << "the Advanced section not drawn whole where laid out:"
                        << missing_from_last(at->advanced_texts);

  // The chain's edits are unsaved changes, which a close would ask about; a stop signal asks
  // nothing.
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

INSTANTIATE_TEST_SUITE_P(DefaultSizes, TransformersPaneWindow,
                         ::testing::ValuesIn(kDefaultWindowSizes), window_size_case_name);

}  // namespace
