#include "layout_tests/layout_findings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace kv::editor::testing {
namespace {

// Less than a pixel past an edge is the glyphs' own rounding, not a cut.
constexpr float kSlack = 1.0F;
// Two rectangles that share less than this in either direction only touch (the library's
// selectable rows reach half the item spacing into their neighbours).
constexpr float kTouch = 4.0F;

bool in_tooltip(const ImGuiWindow* window) {
  return window != nullptr && (window->RootWindow->Flags & ImGuiWindowFlags_Tooltip) != 0;
}

std::string window_name(const ImGuiWindow* window) {
  if (window == nullptr) return "canvas";
  // A panel body is a child of the panel's window: name the panel.
  const ImGuiWindow* named = window;
  while ((named->Flags & ImGuiWindowFlags_ChildWindow) != 0 && named->ParentWindow != nullptr) {
    named = named->ParentWindow;
  }
  std::string name = named->Name;
  if (named != window) {
    std::string_view child = window->Name;
    const auto slash = child.rfind('/');
    if (slash != std::string_view::npos) child.remove_prefix(slash + 1);
    name += " > ";
    name += child;
  }
  return name;
}

std::string rect_text(const ImRect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.0f,%.0f)-(%.0f,%.0f)", static_cast<double>(r.Min.x),
                static_cast<double>(r.Min.y), static_cast<double>(r.Max.x),
                static_cast<double>(r.Max.y));
  return text;
}

// Whether the rest of a text cut at an edge of its clip rectangle comes into view by
// scrolling: sideways, that edge is the visible edge of a window (the text's or one it lies in)
// that shows a horizontal scroll bar; up and down, the text lies in a window that scrolls
// vertically (a table's frozen header row moves the edge off the window's own).
bool scrolls_into_view(const ImGuiWindow* window, float edge, bool horizontal) {
  for (const ImGuiWindow* w = window; w != nullptr; w = w->ParentWindow) {
    if (!horizontal && w->ScrollbarY) return true;
    if (horizontal && w->ScrollbarX) {
      const ImRect& c = w->InnerClipRect;
      if (std::fabs(edge - c.Min.x) <= kSlack || std::fabs(edge - c.Max.x) <= kSlack) return true;
    }
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) == 0) break;
  }
  return false;
}

// A text drawn more than once at one place under clip rectangles side by side (a value bar
// draws its texts once over its filled part and once over the rest) is seen through their
// union.
std::vector<RecordedText> merged_draws(const std::vector<RecordedText>& texts) {
  std::vector<RecordedText> out;
  const auto empty = [](const ImRect& r) { return r.Max.x <= r.Min.x || r.Max.y <= r.Min.y; };
  for (const RecordedText& t : texts) {
    bool merged = false;
    for (RecordedText& m : out) {
      if (m.list != t.list || m.text != t.text ||
          std::fabs(m.extent.Min.x - t.extent.Min.x) > 0.01F ||
          std::fabs(m.extent.Min.y - t.extent.Min.y) > 0.01F) {
        continue;
      }
      // A pass under an empty clip rectangle draws nothing: the other one is what shows.
      if (empty(t.clip)) {
        merged = true;
        break;
      }
      if (empty(m.clip)) {
        m.clip = t.clip;
        merged = true;
        break;
      }
      const bool side_by_side = std::fabs(m.clip.Max.x - t.clip.Min.x) <= kSlack ||
                                std::fabs(t.clip.Max.x - m.clip.Min.x) <= kSlack;
      if (!side_by_side) continue;
      m.clip.Add(t.clip);
      merged = true;
      break;
    }
    if (!merged) out.push_back(t);
  }
  return out;
}

bool overlap(const ImRect& a, const ImRect& b) {
  const float w = std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x);
  const float h = std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y);
  return w > kTouch && h > kTouch;
}

ImRect clipped(ImRect r, const ImRect& clip) {
  r.ClipWithFull(clip);
  return r;
}

// `text` with each run of digits as one "#": a live read-out's numbers change from frame to
// frame.
std::string numbers_as_one(std::string_view text) {
  std::string out;
  bool digits = false;
  for (const char c : text) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (digit && !digits) out += '#';
    if (!digit) out += c;
    digits = digit;
  }
  return out;
}

// The text as a message shows it: the icon font's private-use glyphs as their code points.
std::string printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xEE || c == 0xEF) {
      if (i + 2 < text.size()) {
        const unsigned cp = ((c & 0x0FU) << 12) |
                            ((static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
        char code[16];
        std::snprintf(code, sizeof code, "<U+%04X>", cp);
        out += code;
      }
      i += 3;
      continue;
    }
    out += text[i++];
  }
  return out;
}

ImRect window_rect(const ImGuiWindow* w) {
  return ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
}

bool has_area(const ImRect& r) { return r.GetWidth() > kTouch && r.GetHeight() > kTouch; }

// The windows that float on their own: not a child, a tooltip, a popup or the library's
// fallback window, and begun this frame.
std::vector<ImGuiWindow*> floating_windows() {
  std::vector<ImGuiWindow*> out;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->Active || w->Hidden || w->HiddenFramesCanSkipItems > 0) continue;
    if ((w->Flags &
         (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) != 0) {
      continue;
    }
    if (std::string_view(w->Name) == "Debug##Default") continue;
    out.push_back(w);
  }
  return out;
}

}  // namespace

std::string describe(const LayoutFinding& f) {
  return f.what + " in " + f.where + ": " + f.text + " " + f.detail;
}

std::string finding_key(const LayoutFinding& f) {
  std::string key = f.what + "|";
  // Window names end in the hash of their parent's id: "##panel_body_2A8CC9C1".
  std::string_view where = f.where;
  for (std::size_t i = 0; i < where.size(); ++i) {
    if (where[i] == '_' && i + 9 <= where.size() &&
        std::all_of(where.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    where.begin() + static_cast<std::ptrdiff_t>(i + 9),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
      i += 8;
      continue;
    }
    key += where[i];
  }
  key += "|";
  key += numbers_as_one(f.text);
  return key;
}

std::vector<LayoutFinding> cut_texts(const GuiRecorder& recorded) {
  std::vector<LayoutFinding> out;
  for (const RecordedText& t : merged_draws(recorded.texts())) {
    if (in_tooltip(t.window)) continue;
    const ImRect& e = t.extent;
    const ImRect& c = t.clip;
    // No height left to draw in: scrolled out of its window's view, above or below.
    if (c.Max.y <= c.Min.y) continue;
    const bool right = e.Max.x > c.Max.x + kSlack && !scrolls_into_view(t.window, c.Max.x, true);
    const bool left = e.Min.x < c.Min.x - kSlack && !scrolls_into_view(t.window, c.Min.x, true);
    const bool bottom = e.Max.y > c.Max.y + kSlack && !scrolls_into_view(t.window, c.Max.y, false);
    const bool top = e.Min.y < c.Min.y - kSlack && !scrolls_into_view(t.window, c.Min.y, false);
    if (!right && !left && !bottom && !top) continue;
    std::string side = right ? "right" : left ? "left" : bottom ? "bottom" : "top";
    out.push_back({"cut", window_name(t.window),
                   "\"" + printable(t.text) + "\" at its " + side + " edge",
                   "text " + rect_text(e) + " clip " + rect_text(c)});
  }
  for (const RecordedItem& item : recorded.items()) {
    if (item.visible || in_tooltip(item.window)) continue;
    const ImRect& clip = item.clip;
    // Left out for lying above or below the window's view is scrolling; beside it, not.
    if (item.rect.Max.y <= clip.Min.y || item.rect.Min.y >= clip.Max.y) continue;
    const bool right = item.rect.Min.x >= clip.Max.x;
    if (!right && item.rect.Max.x > clip.Min.x) continue;
    if (item.rect.GetWidth() <= 1.0F || item.rect.GetHeight() <= 1.0F) continue;
    const float edge = right ? clip.Max.x : clip.Min.x;
    if (scrolls_into_view(item.window, edge, true)) continue;
    out.push_back({"hidden", window_name(item.window),
                   std::string("an item beyond the ") + (right ? "right" : "left") + " edge",
                   rect_text(item.rect) + " clip " + rect_text(clip)});
  }
  return out;
}

std::vector<LayoutFinding> overlapping_controls(const GuiRecorder& recorded) {
  std::vector<LayoutFinding> out;
  const auto& items = recorded.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const RecordedItem& a = items[i];
    if (!a.visible || a.id == 0 || in_tooltip(a.window)) continue;
    const ImRect ra = clipped(a.rect, a.clip);
    if (!has_area(ra)) continue;
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const RecordedItem& b = items[j];
      if (!b.visible || b.id == 0 || b.window != a.window || b.id == a.id) continue;
      const ImRect rb = clipped(b.rect, b.clip);
      if (!has_area(rb) || !overlap(ra, rb)) continue;
      // One widget's parts: the arrows of a value bar over its ends.
      if (a.scope == b.scope && (a.rect.Contains(b.rect) || b.rect.Contains(a.rect))) continue;
      out.push_back({"overlap", window_name(a.window), "two controls",
                     rect_text(a.rect) + " and " + rect_text(b.rect)});
    }
  }
  // Controls of two floating windows (a strip, a pill, a fly-out over the canvas).
  const auto windows = floating_windows();
  const auto floating_root = [&](const ImGuiWindow* w) -> const ImGuiWindow* {
    const ImGuiWindow* root = w->RootWindow;
    return std::find(windows.begin(), windows.end(), root) != windows.end() ? root : nullptr;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const RecordedItem& a = items[i];
    const ImGuiWindow* wa = a.visible && a.id != 0 ? floating_root(a.window) : nullptr;
    if (wa == nullptr) continue;
    const ImRect ra = clipped(clipped(a.rect, a.clip), window_rect(wa));
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const RecordedItem& b = items[j];
      if (!b.visible || b.id == 0) continue;
      const ImGuiWindow* wb = floating_root(b.window);
      if (wb == nullptr || wb == wa) continue;
      const ImRect rb = clipped(clipped(b.rect, b.clip), window_rect(wb));
      if (overlap(ra, rb)) {
        out.push_back({"overlap", window_name(a.window), std::string("a control of ") + wb->Name,
                       rect_text(ra) + " and " + rect_text(rb)});
      }
    }
  }
  for (const RecordedText& t : recorded.texts()) {
    if (t.layer == DrawLayer::window) continue;
    const ImRect shown = clipped(t.extent, t.clip);
    if (!has_area(shown)) continue;
    for (const ImGuiWindow* w : windows) {
      const ImRect r = window_rect(w);
      if (overlap(shown, r)) {
        out.push_back({"overlap", "canvas", "\"" + t.text + "\" and window " + w->Name,
                       rect_text(shown) + " and " + rect_text(r)});
      }
    }
  }
  return out;
}

std::vector<ShortenedText> shortened_texts(const GuiRecorder& recorded) {
  std::vector<ShortenedText> out;
  for (const RecordedEllipsis& dots : recorded.ellipses()) {
    // The shortened text is the one drawn on the same list just before, ending where the
    // ellipsis begins.
    const RecordedText* before = nullptr;
    for (const RecordedText& t : recorded.texts()) {
      if (t.list == dots.list && std::fabs(t.extent.Min.y - dots.pos.y) <= kSlack &&
          std::fabs(t.extent.Max.x - dots.pos.x) <= 2.0F * kSlack) {
        before = &t;
      }
    }
    // Out of its window's view (scrolled away): looked at when it comes into view.
    if (before != nullptr && !has_area(clipped(before->extent, before->clip))) continue;
    ShortenedText s;
    s.shown = before != nullptr ? before->text : std::string();
    s.where = before != nullptr ? window_name(before->window) : "?";
    // The part in view: the pointer goes there to read the tooltip.
    s.rect = before != nullptr ? clipped(before->extent, before->clip)
                               : ImRect(dots.pos, ImVec2(dots.pos.x + 1.0F, dots.pos.y + 1.0F));
    out.push_back(std::move(s));
  }
  return out;
}

bool tooltip_completes(const GuiRecorder& recorded, const std::string& shown) {
  // A live read-out may have moved on between the frame that shortened it and the one that
  // shows its tooltip: its numbers count as the same.
  const std::string wanted = numbers_as_one(shown);
  for (const RecordedText& t : recorded.texts()) {
    if (!in_tooltip(t.window) || t.text.size() <= shown.size()) continue;
    if (numbers_as_one(t.text).compare(0, wanted.size(), wanted) == 0) return true;
  }
  return false;
}

}  // namespace kv::editor::testing
