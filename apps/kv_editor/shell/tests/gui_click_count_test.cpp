// Double and triple clicks as the shell feeds them to the GUI: each button event ends an input
// batch, so two presses always fall in different frames, and on a slow machine (software GL
// beside busy processors, a virtual machine without a GPU) those frames lie further apart than
// the GUI's own double-click time. The count of clicks the window layer puts on each press
// decides instead, whatever the frames' clock says.

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/click_count.h"
#include "shell/editor_event_loop.h"
#include "ui/tests/headless_gui.h"
#include "widgets/code_editor/code_editor.h"

namespace kv::editor {
namespace {

SDL_Event motion_to(ImVec2 at) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<std::int32_t>(at.x);
  e.motion.y = static_cast<std::int32_t>(at.y);
  return e;
}

// A left button event at `at`; `clicks` is the window layer's count (0: none given).
SDL_Event left_button(bool down, ImVec2 at, std::uint8_t clicks) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = clicks;
  e.button.x = static_cast<std::int32_t>(at.x);
  e.button.y = static_cast<std::int32_t>(at.y);
  return e;
}

class HandClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return ms * 1'000'000; }
  std::int64_t ms = 0;
};

// The shell's loop in small: each event is fed and ends its batch, then one GUI frame draws
// `body` in a window over the whole display with no padding. Each frame is `frame_ms` long by
// the GUI's clock and by `clock`.
class FeedRig {
 public:
  explicit FeedRig(float frame_ms)
      : gui_({.display = ImVec2(800.0F, 600.0F)}), frame_ms_(frame_ms) {}

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = frame_ms_ / 1000.0F;
    clock->ms += static_cast<std::int64_t>(frame_ms_);
    feed_.before_new_frame(io);
    ImGui::NewFrame();
    feed_.after_new_frame(io);
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    if (body) body();
    ImGui::End();
    ImGui::Render();
  }
  void event(const SDL_Event& e) {
    feed_.feed(ImGui::GetIO(), e);
    frame();
  }
  // Events taken in one batch of the loop, then its frame: a press the feed defers gets the
  // frame before it to itself, as the loop gives it.
  void batch(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& e : events) {
      if (feed_.defer_press(ImGui::GetIO(), e)) frame();
      feed_.feed(ImGui::GetIO(), e);
    }
    frame();
  }
  // Pressed and let go at `at`, the press carrying `clicks`.
  void click(ImVec2 at, std::uint8_t clicks) {
    event(left_button(true, at, clicks));
    pressed_clicks = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left);
    event(left_button(false, at, clicks));
  }

  std::function<void()> body;
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  // The GUI's count of clicks in the frame of the last press.
  int pressed_clicks = 0;

 private:
  testing::HeadlessGui gui_;
  GuiInputFeed feed_;
  float frame_ms_;
};

struct DoubleClickCase {
  const char* what;
  float frame_ms;
  int second_clicks;  // the window layer's count on the second press
  bool double_click;
};

// A row of a list taken on a double click, as the outliner's rename and the file picker's
// listing take theirs.
TEST(GuiClickCount, ARowTakesADoubleClickByTheWindowLayersCount) {
  const std::vector<DoubleClickCase> cases = {
      {"frames far slower than the double-click time, counted two", 500.0F, 2, true},
      {"quick frames, counted one (the second press came too late or too far)", 16.0F, 1, false},
      {"quick frames, no count given: the frames' own clock decides", 16.0F, 0, true},
      {"slow frames, no count given: the frames' own clock decides", 500.0F, 0, false},
  };
  for (const DoubleClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool double_clicked = false;
    FeedRig rig(c.frame_ms);
    rig.body = [&] {
      if (ImGui::Selectable("Wall 1", false, ImGuiSelectableFlags_AllowDoubleClick) &&
          ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        double_clicked = true;
      }
    };
    const ImVec2 row(40.0F, 6.0F);
    rig.event(motion_to(row));
    rig.click(row, c.second_clicks == 0 ? 0 : 1);
    EXPECT_FALSE(double_clicked) << "the first press";
    rig.click(row, static_cast<std::uint8_t>(c.second_clicks));
    EXPECT_EQ(double_clicked, c.double_click);
    if (c.second_clicks != 0) {
      EXPECT_EQ(rig.pressed_clicks, c.second_clicks);
    }
  }
}

// Two rows of a list, each taking a double click, one under the other with no gap: where each
// lies, and which took a double click.
struct TwoRows {
  ImVec2 first_min, first_max, second_min, second_max;
  int double_clicked = -1;  // the row, or -1
  int clicked = -1;         // the row last clicked at all, or -1

  void draw(ImGuiSelectableFlags extra = 0) {
    for (int row = 0; row < 2; ++row) {
      ImGui::PushID(row);
      const bool pressed = ImGui::Selectable(
          "##row", false, ImGuiSelectableFlags_AllowDoubleClick | extra, ImVec2(0.0F, 20.0F));
      (row == 0 ? first_min : second_min) = ImGui::GetItemRectMin();
      (row == 0 ? first_max : second_max) = ImGui::GetItemRectMax();
      if (pressed) {
        clicked = row;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) double_clicked = row;
      }
      ImGui::PopID();
    }
  }
};

struct TwoPressCase {
  const char* what;
  // Each press's place: a row (0 or 1) and pixels down from that row's top edge (up from its
  // bottom edge when negative).
  int first_row;
  float first_down;
  int second_row;
  float second_down;
  float second_right;  // pixels right of the first press
  int double_clicked;  // the row, or -1
};

// Presses the window layer counts as a run (the second counted two) are a GUI double click only
// within the GUI's own 6 px and on the same row: a click on the next row, or just across the
// border between two rows, is a click of its own.
TEST(GuiClickCount, ADoubleClickIsTwoPressesOnOneItemWithinTheGuisDistance) {
  const std::vector<TwoPressCase> cases = {
      {"twice on the same spot of a row", 0, 10.0F, 0, 10.0F, 0.0F, 0},
      {"5 px apart on one row", 0, 10.0F, 0, 10.0F, 5.0F, 0},
      {"8 px apart on one row", 0, 10.0F, 0, 10.0F, 8.0F, -1},
      {"on a row, then in the middle of the next", 0, 10.0F, 1, 10.0F, 0.0F, -1},
      {"2 px above the border, then 2 px below it", 0, -2.0F, 1, 2.0F, 0.0F, -1},
  };
  for (const TwoPressCase& c : cases) {
    SCOPED_TRACE(c.what);
    FeedRig rig(16.0F);
    TwoRows rows;
    rig.body = [&] { rows.draw(); };
    rig.frame();
    const auto at = [&](int row, float down, float right) {
      const ImVec2 min = row == 0 ? rows.first_min : rows.second_min;
      const ImVec2 max = row == 0 ? rows.first_max : rows.second_max;
      return ImVec2(min.x + 40.0F + right, down >= 0.0F ? min.y + down : max.y + down);
    };
    const ImVec2 first = at(c.first_row, c.first_down, 0.0F);
    const ImVec2 second = at(c.second_row, c.second_down, c.second_right);
    rig.batch({motion_to(first), left_button(true, first, 1)});
    rig.event(left_button(false, first, 1));
    rig.batch({motion_to(second), left_button(true, second, 2)});
    rig.event(left_button(false, second, 2));
    EXPECT_EQ(rows.double_clicked, c.double_clicked);
    EXPECT_EQ(rows.clicked, c.second_row) << "the second press was not taken";
  }
}

// Set for the window layer, its double-click radius is the GUI's too.
TEST(GuiClickCount, TheWindowLayersHintedRadiusIsTheGuisDistance) {
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "12");
  FeedRig rig(16.0F);
  ImGui::GetIO().MouseDoubleClickMaxDist =
      gui_double_click_distance(ImGui::GetIO().MouseDoubleClickMaxDist);
  SDL_ResetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS);
  TwoRows rows;
  rig.body = [&] { rows.draw(); };
  rig.frame();
  const ImVec2 first(rows.first_min.x + 40.0F, rows.first_min.y + 10.0F);
  const ImVec2 second(first.x + 8.0F, first.y);
  rig.batch({motion_to(first), left_button(true, first, 1)});
  rig.event(left_button(false, first, 1));
  rig.batch({motion_to(second), left_button(true, second, 2)});
  rig.event(left_button(false, second, 2));
  EXPECT_EQ(rows.double_clicked, 0);
}

// Rows that let later items overlap them (as the Scene view's do, for their toggles) are
// hovered only from the frame after the pointer came onto them. With the pointer resting on
// the first row, a move onto the second and a press there arrive in one batch, as from a quick
// hand or a slow frame: the press is taken all the same, in the frame after the move's.
TEST(GuiClickCount, ARowPressedAsThePointerArrivesTakesThePress) {
  FeedRig rig(500.0F);
  TwoRows rows;
  rig.body = [&] { rows.draw(ImGuiSelectableFlags_AllowItemOverlap); };
  rig.frame();
  const ImVec2 first(rows.first_min.x + 40.0F, rows.first_min.y + 10.0F);
  const ImVec2 second(rows.second_min.x + 40.0F, rows.second_min.y + 10.0F);
  rig.batch({motion_to(first)});
  rig.batch({left_button(true, first, 1)});
  rig.batch({left_button(false, first, 1)});
  ASSERT_EQ(rows.clicked, 0);
  rig.batch({motion_to(second), left_button(true, second, 1)});
  rig.batch({left_button(false, second, 1)});
  EXPECT_EQ(rows.clicked, 1);
}

// The code editor's double click selects a word and its triple click the line, with frames half
// a second apart by both the GUI's clock and the editor's.
TEST(GuiClickCount, TheCodeEditorSelectsAWordThenTheLineAtAnyFrameRate) {
  // The context first: the editor is made in it and goes before it.
  FeedRig rig(500.0F);
  CodeEditor editor;
  rig.body = [&] { editor.render("code"); };
  editor.set_time_source(rig.clock);
  editor.set_language(lua_language());
  editor.set_palette(CodeEditor::dark_palette());
  editor.set_text("local value = other\nx");
  editor.set_cursor_position({1, 0});
  for (int i = 0; i < 3; ++i) rig.frame();
  const float char_width =
      ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0F, "#").x;
  // Inside the "v" of "value".
  const ImVec2 at(editor.text_start() + 8.5F * char_width, 0.5F * editor.line_height());
  rig.event(motion_to(at));

  rig.click(at, 1);
  EXPECT_EQ(editor.cursor_position(), (CodeEditor::TextPos{0, 8}));
  EXPECT_FALSE(editor.has_selection());
  rig.click(at, 2);
  EXPECT_EQ(editor.selected_text(), "value");
  rig.click(at, 3);
  EXPECT_EQ(editor.selection_start(), (CodeEditor::TextPos{0, 0}));
  EXPECT_EQ(editor.selection_end(), (CodeEditor::TextPos{0, 19}));
  EXPECT_EQ(editor.selection_mode(), CodeEditor::SelectionMode::Line);
  // A fourth press of the same run starts over: a single click.
  rig.click(at, 4);
  EXPECT_EQ(editor.cursor_position(), (CodeEditor::TextPos{0, 8}));
  EXPECT_FALSE(editor.has_selection());
}

}  // namespace
}  // namespace kv::editor
