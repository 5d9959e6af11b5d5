#pragma once
// The frame's modals, drawn after every other window of the frame.
//
// The GUI library puts a window that appears while a modal is open behind that modal, and looks
// for the modal among the windows shown in the previous frame. In the modal's own first frame it
// is not among them: a window that appears after it in that frame (a shortcut's window, a pill
// under the pointer, a tooltip, a popup) finds no modal to go behind, and the library aborts.
// Drawn last, a modal has no window after it in its first frame; from its second frame on the
// library finds it. So the shell draws its own modals at the end of the frame, and a panel that
// owns a modal hands the modal's drawing to the frame's pass, which the shell runs there first.

#include <functional>
#include <vector>

namespace kv::editor::ui {

// Draws `draw` (the modal: its BeginPopupModal ... EndPopup and what its answer does) in the
// modal pass of the frame being drawn, under the GUI identifier scope of the caller, so that it
// is the popup the caller opened; at once when no pass is open (a panel drawn on its own). What
// `draw` refers to must outlive the frame. UI thread only.
void draw_in_modal_pass(std::function<void()> draw);

// A frame's modal pass: open while it lives (the innermost of nested ones); run() draws what was
// handed to it, in order, and what is handed over while it runs is drawn at once.
class ModalPass {
 public:
  ModalPass();
  ~ModalPass();
  ModalPass(const ModalPass&) = delete;
  ModalPass& operator=(const ModalPass&) = delete;

  void run();

 private:
  friend void draw_in_modal_pass(std::function<void()> draw);

  struct Handed {
    unsigned int id_scope = 0;
    std::function<void()> draw;
  };
  std::vector<Handed> handed_;
  ModalPass* outer_;
};

}  // namespace kv::editor::ui
