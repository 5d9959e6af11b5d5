/*
 * Catches the GUI library's text, single-character and item calls at link time and keeps what they
 * asked for in the active recorder. Each __wrap_ function looks up that recorder, hands it the
 * arguments and calls the matching __real_ function, so the drawing itself is unchanged. Texts and
 * characters are recorded before the library runs, items after it, because their record holds the
 * library's answer. Records pile up until clear().
 */
#include "layout_tests/gui_recorder.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace kv::editor::testing {
namespace {

GuiRecorder* g_active = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tries the current window first, which spares the scan when a window draws into its own list.
// Null means that no window's DrawList is this one.
ImGuiWindow* owner_of(const ImDrawList* list) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return nullptr;
  if (g->CurrentWindow != nullptr && g->CurrentWindow->DrawList == list) return g->CurrentWindow;
  for (ImGuiWindow* window : g->Windows) {
    if (window->DrawList == list) return window;
  }
  return nullptr;
}

// Tells the layers apart by pointer, in the first viewport only. A list that matches neither
// counts as window, so a text of that layer can still have a null owner.
DrawLayer layer_of(const ImDrawList* list) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g != nullptr && !g->Viewports.empty()) {
    const ImGuiViewportP* viewport = g->Viewports[0];
    if (viewport->DrawLists[0] == list) return DrawLayer::background;
    if (viewport->DrawLists[1] == list) return DrawLayer::foreground;
  }
  return DrawLayer::window;
}

}  // namespace

GuiRecorder::GuiRecorder() { g_active = this; }
GuiRecorder::~GuiRecorder() {
  // With two recorders the later one takes over; destroying the earlier one must not switch the
  // later one off.
  if (g_active == this) g_active = nullptr;
}

GuiRecorder* GuiRecorder::active() { return g_active; }

void GuiRecorder::clear() {
  texts_.clear();
  items_.clear();
  ellipses_.clear();
}

void GuiRecorder::on_text(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos,
                          ImU32 col, const char* begin, const char* end, float wrap_width,
                          const ImVec4* fine_clip) {
  // The library draws nothing for these either.
  if ((col & IM_COL32_A_MASK) == 0 || begin == nullptr) return;
  if (end == nullptr) end = begin + std::strlen(begin);
  // Blanks at either end show nothing: the glyphs lie between them.
  const char* shown_begin = begin;
  while (shown_begin < end && is_blank(*shown_begin)) ++shown_begin;
  // Only the end is trimmed for measuring; begin stays, because leading blanks still push the
  // glyphs to the right.
  const char* shown_end = end;
  while (shown_end > shown_begin && is_blank(shown_end[-1])) --shown_end;
  if (shown_end == shown_begin) return;
  // The short AddText passes a null font and size 0; the list's shared data supplies the real
  // ones, which the measuring below needs.
  if (font == nullptr) font = list->_Data->Font;
  if (size == 0.0F) size = list->_Data->FontSize;
  if (font == nullptr) return;

  RecordedText t;
  t.layer = layer_of(list);
  t.window = t.layer == DrawLayer::window ? owner_of(list) : nullptr;
  t.list = list;
  // The text keeps its blanks; only the extent leaves them out.
  t.text.assign(begin, end);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap_width, begin, shown_end);
  // A leading blank on a line of its own (a multi-line text) is not skipped this way; the
  // editor's texts with leading blanks are single lines.
  const float lead = font->CalcTextSizeA(size, FLT_MAX, 0.0F, begin, shown_begin).x;
  // With pos.x 100, leading blanks 8 wide and a word 30 wide, extent.x is 38 and lead is 8, so the
  // rectangle runs from 108 to 138.
  t.extent = ImRect(ImVec2(pos.x + lead, pos.y), ImVec2(pos.x + extent.x, pos.y + extent.y));
  ImVec4 clip = list->_CmdHeader.ClipRect;
  if (fine_clip != nullptr) {
    // Intersects the two clips: the larger left and top, the smaller right and bottom. Left to
    // right, 0 to 200 with 50 to 300 gives 50 to 200.
    clip.x = std::max(clip.x, fine_clip->x);
    clip.y = std::max(clip.y, fine_clip->y);
    clip.z = std::min(clip.z, fine_clip->z);
    clip.w = std::min(clip.w, fine_clip->w);
  }
  t.clip = ImRect(clip);
  texts_.push_back(std::move(t));
}

void GuiRecorder::on_item(const ImRect& rect, ImGuiID id, bool visible) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr || g->CurrentWindow == nullptr) return;
  RecordedItem item;
  item.window = g->CurrentWindow;
  item.id = id;
  // The top of the ID stack at this moment; later pushes and pops don't change the record.
  item.scope = g->CurrentWindow->IDStack.back();
  item.rect = rect;
  item.clip = g->CurrentWindow->ClipRect;
  item.visible = visible;
  items_.push_back(item);
}

void GuiRecorder::on_char(const ImDrawList* list, ImVec2 pos, ImWchar c, const ImFont* font) {
  // Compared with the drawing font's own ellipsis character, since fonts can differ in it.
  if (font == nullptr || c != font->EllipsisChar) return;
  ellipses_.push_back({list, pos});
}

}  // namespace kv::editor::testing

// The wrapped entry points. The linker sends every call of the named symbol from another object
// file to __wrap_<symbol>, and __real_<symbol> to the library's own definition. A member
// function takes its object as the first argument.
using kv::editor::testing::GuiRecorder;

extern "C" {

// These names are the library's mangled C++ symbols, kept as they are by extern "C". The compiler
// can't check the parameters against them, so a changed library signature needs both name and
// parameters changed here.
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* self, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
    const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* self, const ImVec2& pos, ImU32 col,
                                                     const char* begin, const char* end);
void __real__ZNK6ImFont10RenderCharEP10ImDrawListf6ImVec2jt(const ImFont* self, ImDrawList* list,
                                                            float size, ImVec2 pos, ImU32 col,
                                                            ImWchar c);
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& rect, ImGuiID id,
                                              const ImRect* nav_rect, ImGuiItemFlags flags);

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* self, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
    const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip) {
  if (GuiRecorder* r = GuiRecorder::active()) {
    r->on_text(self, font, size, pos, col, begin, end, wrap_width, fine_clip);
  }
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
      self, font, size, pos, col, begin, end, wrap_width, fine_clip);
}

void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* self, const ImVec2& pos, ImU32 col,
                                                     const char* begin, const char* end) {
  if (GuiRecorder* r = GuiRecorder::active()) {
    r->on_text(self, nullptr, 0.0F, pos, col, begin, end, 0.0F, nullptr);
  }
  __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(self, pos, col, begin, end);
}

void __wrap__ZNK6ImFont10RenderCharEP10ImDrawListf6ImVec2jt(const ImFont* self, ImDrawList* list,
                                                            float size, ImVec2 pos, ImU32 col,
                                                            ImWchar c) {
  if (GuiRecorder* r = GuiRecorder::active()) r->on_char(list, pos, c, self);
  __real__ZNK6ImFont10RenderCharEP10ImDrawListf6ImVec2jt(self, list, size, pos, col, c);
}

bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& rect, ImGuiID id,
                                              const ImRect* nav_rect, ImGuiItemFlags flags) {
  // Must run first: its result is both recorded and returned to the caller.
  const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(rect, id, nav_rect, flags);
  if (GuiRecorder* r = GuiRecorder::active()) r->on_item(rect, id, visible);
  return visible;
}

}  // extern "C"
