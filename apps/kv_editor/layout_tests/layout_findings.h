#pragma once
// The faults a recorded frame shows a user: a text cut at the edge of its clip rectangle (with no
// scroll bar there to bring the rest into view), an item laid out beyond its window's edge, two
// controls on top of each other, and a floating window or a canvas read-out over another one.
// An ellipsis the library drew after a shortened text is not a fault by itself: the caller
// checks that the whole text shows in a tooltip (`shortened_texts`).

#include <string>
#include <vector>

#include "layout_tests/gui_recorder.h"

namespace kv::editor::testing {

struct LayoutFinding {
  std::string what;    // "cut", "hidden", "overlap"
  std::string where;   // the window (or "canvas" for the viewport's lists)
  std::string text;    // the text, or the two things that overlap
  std::string detail;  // the rectangles
};

std::string describe(const LayoutFinding& finding);
// The same fault seen again (other numbers in a live read-out, another frame) has the same key.
std::string finding_key(const LayoutFinding& finding);

// Texts cut at their clip rectangle and items left out beyond their window's edge.
std::vector<LayoutFinding> cut_texts(const GuiRecorder& recorded);

// Interactive items of one window on top of each other (a widget's own parts, submitted in
// one ID scope one inside the other, excepted), floating windows on top of each other, and
// texts of the viewport's lists under or over a window.
std::vector<LayoutFinding> overlapping_controls(const GuiRecorder& recorded);

// A text the library shortened and ended with an ellipsis: the part shown and where it is in
// view.
struct ShortenedText {
  std::string shown;
  std::string where;
  ImRect rect;
};
std::vector<ShortenedText> shortened_texts(const GuiRecorder& recorded);

// Whether a tooltip of the frame recorded shows a text that begins with `shown` and goes on
// past it.
bool tooltip_completes(const GuiRecorder& recorded, const std::string& shown);

}  // namespace kv::editor::testing
