#pragma once
// The Transformers view as the left pane shows it, laid out headless over a chain of its own
// with the transformer types the editor registers at start: where the window tests find its
// controls. The chain's headers stay out of this one, since the harness's Xlib macros break
// them when they come after it.

#include <functional>
#include <memory>
#include <string>

namespace kv::test::program {

struct DefaultPanes;

class HeadlessTransformersView {
 public:
  explicit HeadlessTransformersView(const DefaultPanes& panes);
  ~HeadlessTransformersView();
  HeadlessTransformersView(const HeadlessTransformersView&) = delete;
  HeadlessTransformersView& operator=(const HeadlessTransformersView&) = delete;

  // False when the view has no header to show it under.
  bool has_header() const;
  // The chain the view shows from here on: a transformer chain as JSON text.
  void set_chain(const std::string& json_text);
  // The chain as the view draws it.
  void draw_chain();
  // One frame's drawing of the pane, for HeadlessEditorGui::frame: its header, then `body`
  // inside it, or the chain alone while `body` is empty.
  void draw();

  std::function<void()> body;

 private:
  struct Chain;
  std::unique_ptr<Chain> chain_;
};

}  // namespace kv::test::program
