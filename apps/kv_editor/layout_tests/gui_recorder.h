#pragma once
// What a GUI frame drew, as the GUI library was asked to draw it: every text with the place and
// size it was meant to have and the clip rectangle it was drawn under, every item with its
// rectangle (also one the library left out because it lay outside its window), and every
// ellipsis the library put after a shortened text.
//
// The test program is linked so that the library's own calls of ImDrawList::AddText,
// ImFont::RenderChar and ImGui::ItemAdd (and the editor's) pass through this recorder before
// they reach the library (the linker's symbol wrapping): a text whose glyphs were clipped away
// is still seen whole here, which the draw data alone cannot show. With no recorder alive the
// calls pass straight through.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace kv::editor::testing {

// Where a draw list belongs: a window's own list, or the viewport's lists behind and in front
// of every window.
enum class DrawLayer { window, background, foreground };

struct RecordedText {
  DrawLayer layer = DrawLayer::window;
  ImGuiWindow* window = nullptr;  // the owner of the list; null for the viewport's lists
  const ImDrawList* list = nullptr;
  std::string text;
  ImRect extent;  // where its glyphs were meant to go (trailing blanks left out)
  ImRect clip;    // the clip rectangle in force (with a finer one given to the call)
};

struct RecordedItem {
  ImGuiWindow* window = nullptr;
  ImGuiID id = 0;     // 0 for an item that takes no input (a text, a separator)
  ImGuiID scope = 0;  // the ID scope it was submitted in
  ImRect rect;
  ImRect clip;          // its window's clip rectangle when it was submitted
  bool visible = true;  // false: the library left it out, outside that rectangle
};

struct RecordedEllipsis {
  const ImDrawList* list = nullptr;
  ImVec2 pos;
};

class GuiRecorder {
 public:
  GuiRecorder();
  ~GuiRecorder();
  GuiRecorder(const GuiRecorder&) = delete;
  GuiRecorder& operator=(const GuiRecorder&) = delete;

  // Forgets what was recorded (call before each frame that is to be read).
  void clear();

  const std::vector<RecordedText>& texts() const { return texts_; }
  const std::vector<RecordedItem>& items() const { return items_; }
  const std::vector<RecordedEllipsis>& ellipses() const { return ellipses_; }

  // The recorder the wrapped calls report to; null when none is alive.
  static GuiRecorder* active();

  void on_text(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
               const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip);
  void on_item(const ImRect& rect, ImGuiID id, bool visible);
  void on_char(const ImDrawList* list, ImVec2 pos, ImWchar c, const ImFont* font);

 private:
  std::vector<RecordedText> texts_;
  std::vector<RecordedItem> items_;
  std::vector<RecordedEllipsis> ellipses_;
};

}  // namespace kv::editor::testing
