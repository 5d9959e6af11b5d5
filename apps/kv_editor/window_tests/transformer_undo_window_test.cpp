// A Script stage of the transformer chain in the real kv_editor under its own X server: added
// from the picker, given a script typed into its code area, then removed with its button. Ctrl+Z
// brings it back with its script and Ctrl+Y takes it out again, "Clear all" is undone the same
// way; after each step the window's title says the project is modified, the saved project holds
// the chain the pane shows, and a Zeva client on the served port gets scans through that chain.
// And a parameter typed after a stage was added outlives the undo and the redo of the addition.
// Where each control lies is laid out headless with the editor's own drawing code.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window_tests/editor_program_harness.h"
#include "window_tests/headless_transformers_view.h"
#include "window_tests/served_scan.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;
using Point = std::pair<int, int>;

constexpr int kTransformerUndoWidth = 1600;
constexpr int kTransformerUndoHeight = 900;
// One line, so that no completion list is taken up by a line break: every distance 1234 mm.
constexpr const char* kScript =
    "local M = {} function M.apply(self, frame) for i = 1, #frame.distances do "
    "frame.distances[i] = 1234 end end return M";
constexpr std::uint16_t kScriptedMm = 1234;

struct ChainPlaces {
  Point strip_icon;                // the left strip's Transformers entry
  Point add;                       // "Add transformer"
  Point script;                    // the picker's Script entry
  Point code;                      // inside the new stage's code area
  std::array<int, 4> code_area{};  // its visible part: x0, y0, x1, y1
  Point remove;                    // the stage's remove button
  Point clear_all;
  std::vector<GlyphBox> stage_title;  // "1. Script"
  std::vector<GlyphBox> empty;        // "No transformers in the chain."
};

Point centre_of(const std::pair<ImVec2, ImVec2>& box) {
  return {static_cast<int>(std::lround((box.first.x + box.second.x) / 2.0F)),
          static_cast<int>(std::lround((box.first.y + box.second.y) / 2.0F))};
}

// The Transformers view laid out headless where the window shows it, over its own document
// whose chain is `chain_json` (none: empty), with the left strip's entry that opens it.
class ChainPaneLayout {
 public:
  explicit ChainPaneLayout(const char* chain_json = nullptr)
      : panes(default_panes(metrics_, static_cast<float>(kTransformerUndoWidth),
                            static_cast<float>(kTransformerUndoHeight))),
        bottom(panes.top + panes.upper_height) {
    const float strip_height =
        static_cast<float>(kTransformerUndoHeight) - panes.top - metrics_.frame_height;
    strip_icon = strip_icon_centre(gui, panes.top, strip_height, ed::ui::DisplayDensity::advanced,
                                   U"\uE53B");
    if (!view.has_header()) return;
    if (chain_json != nullptr) view.set_chain(chain_json);
    frames(2);
  }

  // False, with what is missing, without the strip's entry or the view's header.
  bool laid_out(std::string& missing) const {
    if (!strip_icon) missing = "the strip's Transformers entry";
    if (!view.has_header()) missing = "the Transformers view's header";
    return strip_icon && view.has_header();
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) gui.frame(draw);
  }
  void click(Point at) {
    gui.click(ImVec2(static_cast<float>(at.first), static_cast<float>(at.second)), draw);
  }
  // A click on a picker's entry, after which the pointer rests on the canvas as the window
  // test leaves it.
  void pick(Point at) {
    click(at);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(kTransformerUndoWidth) - 80.0F, 200.0F);
    frames(4);
  }

 private:
  EditorGuiMetrics metrics_ = editor_gui_metrics();

 public:
  DefaultPanes panes;
  float bottom;  // of the pane
  HeadlessEditorGui gui{ImVec2(static_cast<float>(kTransformerUndoWidth),
                               static_cast<float>(kTransformerUndoHeight))};
  std::optional<Point> strip_icon;
  HeadlessTransformersView view{panes};
  std::function<void()> draw = [this] { view.draw(); };
};

std::optional<ChainPlaces> chain_places(std::string& missing) {
  ChainPaneLayout layout;
  if (!layout.laid_out(missing)) return std::nullopt;
  HeadlessEditorGui& gui = layout.gui;
  ChainPlaces places;
  places.strip_icon = *layout.strip_icon;
  const auto found = [&](std::optional<std::pair<ImVec2, ImVec2>> box, const char* what,
                         Point& into) {
    if (!box) missing = what;
    if (box) into = centre_of(*box);
    return box.has_value();
  };
  if (!found(gui.find_text(U"Add transformer"), "Add transformer", places.add)) return std::nullopt;
  places.empty = gui.glyph_boxes(U"No transformers in the chain.");
  if (places.empty.empty()) {
    missing = "the empty chain's text";
    return std::nullopt;
  }
  layout.click(places.add);
  layout.frames(3);
  if (!found(gui.find_text(U"Script"), "the picker's Script entry", places.script))
    return std::nullopt;
  layout.pick(places.script);
  places.stage_title = gui.glyph_boxes(U"1. Script");
  if (places.stage_title.empty()) {
    missing = "the stage's title";
    return std::nullopt;
  }
  if (!found(gui.find_text(U"\uE92E"), "the stage's remove button", places.remove) ||
      !found(gui.find_text(U"Clear all"), "Clear all", places.clear_all)) {
    return std::nullopt;
  }
  const ImGuiWindow* code = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (w->Active &&
        std::string_view(w->Name).find("##lua_script_editor") != std::string_view::npos) {
      code = w;
    }
  }
  if (code == nullptr || code->Rect().Min.y + 40.0F > layout.bottom) {
    missing = "the stage's code area inside the pane";
    return std::nullopt;
  }
  const ImRect area = code->Rect();
  places.code = {static_cast<int>(area.Min.x) + 60, static_cast<int>(area.Min.y) + 24};
  places.code_area = {static_cast<int>(area.Min.x), static_cast<int>(area.Min.y),
                      static_cast<int>(area.Max.x),
                      static_cast<int>(std::min(area.Max.y, layout.bottom))};
  return places;
}

// The distances of one scan served on `port`, an error code as 0; empty when no whole scan came.
std::vector<std::uint32_t> served_distances(std::uint16_t port) {
  const auto scan = served_scan(port);
  std::vector<std::uint32_t> out;
  if (scan) {
    for (const auto& range : scan->ranges) out.push_back(range.error ? 0U : range.distance_mm);
  }
  return out;
}

bool all_scripted(const std::vector<std::uint32_t>& distances) {
  return !distances.empty() && std::all_of(distances.begin(), distances.end(),
                                           [](std::uint32_t d) { return d == kScriptedMm; });
}

// The saved project's chain.
json saved_chain(const fs::path& path) {
  const json root = json::parse(read_all(path), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return nullptr;
  return root.value("transformers", json::array());
}

class TransformerUndoWindow : public EditorProgramFixture {
 protected:
  // The editor on `project_`, at the test's size in the advanced density and serving on a
  // port of its own, once it shows its first frame; its window and canvas are noted.
  void start_editor() {
    std::ofstream(app_dir() / "shell_prefs.json") << json{{"ui_density", "advanced"}}.dump();
    write_prefs(
        {{"window.width", kTransformerUndoWidth}, {"window.height", kTransformerUndoHeight}});
    port_ = static_cast<std::uint16_t>(free_loopback_port());
    ASSERT_GT(port_, 0);
    Started shown = start_shown({"--workspace", "simulation", "--host", "127.0.0.1", "--port",
                                 std::to_string(port_), project_.string()},
                                kTransformerUndoWidth);
    run_ = std::move(shown.run);
    ASSERT_NE(shown.window, 0U) << run_->out() << run_->err();
    ASSERT_TRUE(shown.first) << run_->out() << run_->err();
    window_ = shown.window;
    canvas_ = *shown.place;
  }
  // Ctrl+S with the pointer over the canvas; true once the file was replaced.
  bool save(FakeInput& input) {
    rest(input);
    return save_and_wait(input, project_);
  }
  // The pointer at rest over the canvas, and the keyboard taken off the panes by a click on an
  // empty spot of it: a pointer that only moves there leaves the pane clicked last with the
  // keyboard, and Ctrl+S there applies its Lua rows' scripts besides saving the project.
  void rest(FakeInput& input) {
    input.click(canvas_.x + 40, canvas_.y + canvas_.height - 40);
    input.move(canvas_.x + canvas_.width - 40, canvas_.y + 40);
  }
  // A chord with the pointer over the canvas.
  void chord(FakeInput& input, KeySym key) {
    rest(input);
    input.key(key, XK_Control_L);
  }
  // Waits for the pane to show the stage (`stage`) or the empty chain.
  bool wait_for_pane(bool stage) {
    return wait_for_frame(
               display_.get(), window_, 30s,
               [&](const Grab& g) {
                 return stage ? text_drawn(g, at_.stage_title) && !text_drawn(g, at_.empty)
                              : text_drawn(g, at_.empty) && !text_drawn(g, at_.stage_title);
               })
        .has_value();
  }
  // Waits until the served scans are (`scripted`) or are not all the script's distance.
  // Generous: a sanitised editor on a busy machine may take long over its first scans.
  bool wait_for_served(bool scripted) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto distances = served_distances(port_);
      if (!distances.empty() && all_scripted(distances) == scripted) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  bool title_modified() {
    const std::string title = title_of(display_.get(), window_);
    const std::string mark = " \xE2\x97\x8F";
    return title.size() >= mark.size() &&
           title.compare(title.size() - mark.size(), mark.size(), mark) == 0;
  }
  // The saved project's chain: its one Script stage with the typed script, or nothing.
  void expect_saved(bool stage) {
    const json chain = saved_chain(project_);
    if (!stage) {
      EXPECT_EQ(chain, json::array()) << chain.dump();
      return;
    }
    ASSERT_TRUE(chain.is_array() && chain.size() == 1U) << chain.dump();
    EXPECT_EQ(chain[0].value("type", ""), "lua");
    EXPECT_EQ(chain[0]["params"].value("script", ""), kScript) << chain.dump();
  }
  // Clicks into the code area and selects its whole text: Ctrl+A is held until the area shows
  // the selection, since a busy editor samples its keys once a frame, and given again when
  // the click had not given the area the keyboard yet.
  bool select_script(FakeInput& input) {
    const int x0 = at_.code_area[0];
    const int y0 = at_.code_area[1];
    const int x1 = at_.code_area[2];
    const int y1 = at_.code_area[3];
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto before = grab(display_.get(), window_);
      if (!before) continue;
      input.click(at_.code.first, at_.code.second);
      input.key_down(XK_Control_L);
      input.key_down(XK_a);
      // The caret and its line's band alone change far less of the area.
      const bool selected = wait_for_frame(display_.get(), window_, 10s, [&](const Grab& g) {
                              return share_changed_within(*before, g, x0, y0, x1, y1) > 0.15;
                            }).has_value();
      input.key_up(XK_a);
      input.key_up(XK_Control_L);
      if (selected) return true;
    }
    return false;
  }
  void keep(const std::string& name) {
    if (auto g = grab(display_.get(), window_)) write_png(*g, "transformer-undo-" + name + ".png");
  }

  ChainPlaces at_;
  std::unique_ptr<ProgramRun> run_;
  fs::path project_;
  Window window_ = 0;
  CanvasPlace canvas_;
  std::uint16_t port_ = 0;
};

TEST_F(TransformerUndoWindow, ARemovedScriptStageComesBackWithItsScriptOnUndoAndIsServed) {
  std::string missing;
  const auto places = chain_places(missing);
  ASSERT_TRUE(places) << "not laid out: " << missing;
  at_ = *places;
  project_ = dir_.path() / "walls.lmx";
  ASSERT_NO_FATAL_FAILURE(write_wall_project(project_));
  ASSERT_NO_FATAL_FAILURE(start_editor());
  auto& run = run_;
  FakeInput input(display_.get(), window_);
  ASSERT_TRUE(wait_for_served(false)) << "no scans served on port " << port_ << "\n" << run->out();

  // The Transformers view, its picker, and a Script stage.
  bool view = false;
  for (int attempt = 0; attempt < 3 && !view; ++attempt) {
    input.click(at_.strip_icon.first, at_.strip_icon.second);
    rest(input);
    view = wait_for_pane(false);
  }
  keep("view");
  ASSERT_TRUE(view) << "no empty Transformers view";
  input.click(at_.add.first, at_.add.second);
  std::this_thread::sleep_for(500ms);
  input.click(at_.script.first, at_.script.second);
  rest(input);
  ASSERT_TRUE(wait_for_pane(true)) << "no Script stage after the picker";

  // The script typed over the template; leaving the code area applies it.
  ASSERT_TRUE(select_script(input)) << "Ctrl+A did not select the template's text";
  input.type_text(kScript);
  keep("typed");
  input.click(canvas_.x + 40, canvas_.y + canvas_.height - 40);
  ASSERT_TRUE(wait_for_served(true)) << "the typed script is not served";
  ASSERT_TRUE(save(input));
  expect_saved(true);
  EXPECT_FALSE(title_modified()) << title_of(display_.get(), window_);

  // Removed at one click: gone from the pane and from the served chain, the project modified.
  input.click(at_.remove.first, at_.remove.second);
  rest(input);
  ASSERT_TRUE(wait_for_pane(false)) << "the stage is still shown after its remove button";
  EXPECT_TRUE(wait_for_served(false));
  EXPECT_TRUE(title_modified()) << title_of(display_.get(), window_);
  ASSERT_TRUE(save(input));
  expect_saved(false);

  // Ctrl+Z: the stage with its script, in the pane, the served chain and the next save.
  chord(input, XK_z);
  const bool back = wait_for_pane(true);
  keep("undone");
  ASSERT_TRUE(back) << "Ctrl+Z did not bring the stage back\n" << run->out();
  EXPECT_TRUE(wait_for_served(true)) << "the restored stage is not served";
  EXPECT_TRUE(title_modified()) << title_of(display_.get(), window_);
  ASSERT_TRUE(save(input));
  expect_saved(true);

  // Ctrl+Y: out again.
  chord(input, XK_y);
  EXPECT_TRUE(wait_for_pane(false)) << "Ctrl+Y did not remove the stage again";
  EXPECT_TRUE(wait_for_served(false));
  EXPECT_TRUE(title_modified()) << title_of(display_.get(), window_);
  ASSERT_TRUE(save(input));
  expect_saved(false);

  // Back once more, then "Clear all", undone the same way.
  chord(input, XK_z);
  ASSERT_TRUE(wait_for_pane(true));
  input.click(at_.clear_all.first, at_.clear_all.second);
  rest(input);
  ASSERT_TRUE(wait_for_pane(false)) << "\"Clear all\" left the stage";
  EXPECT_TRUE(wait_for_served(false));
  chord(input, XK_z);
  EXPECT_TRUE(wait_for_pane(true)) << "Ctrl+Z did not undo \"Clear all\"";
  EXPECT_TRUE(wait_for_served(true));
  ASSERT_TRUE(save(input));
  expect_saved(true);
  keep("cleared-and-undone");

  close_window(display_.get(), window_);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

// The project's chain: one median of window 5.
constexpr const char* kMedianChain =
    R"([{"type": "median", "enabled": true, "params": {"window": 5}}])";

struct StepPlaces {
  Point strip_icon;
  Point add;
  Point hampel;  // the picker's Hampel entry
  Point window;  // the median's "Window" field, on its value
  std::vector<GlyphBox> hampel_entry;
  std::vector<GlyphBox> median_title;  // "1. Median"
  std::vector<GlyphBox> hampel_title;  // "2. Hampel"
};

std::optional<StepPlaces> step_places(std::string& missing) {
  ChainPaneLayout layout(kMedianChain);
  if (!layout.laid_out(missing)) return std::nullopt;
  HeadlessEditorGui& gui = layout.gui;
  StepPlaces places;
  places.strip_icon = *layout.strip_icon;
  const auto add = gui.find_text(U"Add transformer");
  places.median_title = gui.glyph_boxes(U"1. Median");
  // The window field's value: the first 5 below the row's title and above its help text (the
  // field's label lies beyond the pane's right edge). No scrolling: it must show where the pane
  // opens.
  const auto help = gui.find_text(U"Odd step-index window.");
  std::optional<std::pair<ImVec2, ImVec2>> value;
  for (int n = 0; n < 16 && !places.median_title.empty() && help; ++n) {
    const auto at = gui.find_text(U"5", n);
    if (!at) break;
    if (at->first.y > places.median_title.front().second.y && at->second.y < help->first.y) {
      value = at;
      break;
    }
  }
  if (!add || !value || value->second.y >= layout.bottom) {
    missing = "the median's row";
    return std::nullopt;
  }
  places.add = centre_of(*add);
  places.window = centre_of(*value);
  layout.click(places.add);
  layout.frames(3);
  const auto entry = gui.find_text(U"Hampel");
  if (!entry) {
    missing = "the picker's Hampel entry";
    return std::nullopt;
  }
  places.hampel = centre_of(*entry);
  places.hampel_entry = gui.glyph_boxes(U"Hampel");
  layout.pick(places.hampel);
  places.hampel_title = gui.glyph_boxes(U"2. Hampel");
  if (places.hampel_title.empty()) {
    missing = "the added stage's title";
    return std::nullopt;
  }
  return places;
}

// The chain as the issue of a save reads it: each stage's type, the median with its window.
std::string chain_summary(const json& chain) {
  if (!chain.is_array()) return "(no chain)";
  std::string out;
  for (const json& spec : chain) {
    if (!out.empty()) out += ", ";
    const std::string type = spec.is_object() ? spec.value("type", "") : std::string();
    out += type;
    const auto params = spec.is_object() ? spec.find("params") : spec.end();
    if (type == "median" && params != spec.end() && params->is_object()) {
      out += " " + params->value("window", json()).dump();
    }
  }
  return out;
}

class TransformerStepWindow : public TransformerUndoWindow {
 protected:
  bool stage_added_shown(bool shown) {
    return wait_for_frame(display_.get(), window_, 30s,
                          [&](const Grab& g) {
                            return text_drawn(g, places_.median_title) &&
                                   text_drawn(g, places_.hampel_title) == shown;
                          })
        .has_value();
  }
  // Saves until the saved chain reads `expected`: the editor takes its input at its own pace.
  // False with the last one read when a save wrote nothing or the chain never came.
  bool saved_chain_becomes(FakeInput& input, const std::string& expected, std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!save(input)) return false;
      last = chain_summary(saved_chain(project_));
      if (last == expected) return true;
    }
    return false;
  }

  StepPlaces places_;
};

TEST_F(TransformerStepWindow, AParameterTypedAfterAnAddedStageOutlivesItsUndoAndRedo) {
  std::string missing;
  const auto places = step_places(missing);
  ASSERT_TRUE(places) << "not laid out: " << missing;
  places_ = *places;
  project_ = dir_.path() / "median.lmx";
  ASSERT_NO_FATAL_FAILURE(write_wall_project(project_));
  json root = json::parse(read_all(project_));
  root["transformers"] = json::parse(kMedianChain);
  std::ofstream(project_) << root.dump(2);
  ASSERT_NO_FATAL_FAILURE(start_editor());
  auto& run = run_;
  FakeInput input(display_.get(), window_);

  bool view = false;
  for (int attempt = 0; attempt < 3 && !view; ++attempt) {
    input.click(places_.strip_icon.first, places_.strip_icon.second);
    rest(input);
    view = stage_added_shown(false);
  }
  ASSERT_TRUE(view) << "no Transformers view with the project's median";

  // "Add transformer", then Hampel from its picker.
  bool picker = false;
  for (int attempt = 0; attempt < 3 && !picker; ++attempt) {
    input.click(places_.add.first, places_.add.second);
    picker = wait_for_frame(display_.get(), window_, 10s, [&](const Grab& g) {
               return text_drawn(g, places_.hampel_entry, false);
             }).has_value();
  }
  ASSERT_TRUE(picker) << "the picker did not open";
  input.click(places_.hampel.first, places_.hampel.second);
  rest(input);
  ASSERT_TRUE(stage_added_shown(true)) << "no Hampel stage after the picker";

  // 9 typed into the median's window, then the field left. The editor reads its input in order,
  // so a save after the typing that still finds the median's own 5 means the field never had
  // the keys (a busy editor missed the click): it is clicked and typed into again.
  std::string saved;
  for (int attempt = 0; attempt < 3; ++attempt) {
    input.click(places_.window.first, places_.window.second);
    input.type_text("9");
    input.key(XK_Return);
    if (!save(input)) break;
    saved = chain_summary(saved_chain(project_));
    if (saved != "median 5, hampel") break;
  }
  EXPECT_TRUE(saved_chain_becomes(input, "median 9, hampel", saved)) << saved;

  // Ctrl+Z takes back the addition alone.
  chord(input, XK_z);
  EXPECT_TRUE(stage_added_shown(false)) << "Ctrl+Z left the Hampel stage";
  EXPECT_TRUE(saved_chain_becomes(input, "median 9", saved)) << saved;
  keep("step-undone");

  // Ctrl+Y puts it back after the median as it is now.
  chord(input, XK_y);
  EXPECT_TRUE(stage_added_shown(true)) << "Ctrl+Y did not bring the Hampel stage back";
  EXPECT_TRUE(saved_chain_becomes(input, "median 9, hampel", saved)) << saved;

  close_window(display_.get(), window_);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
