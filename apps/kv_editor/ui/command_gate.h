#pragma once
// The one rule for commands while a mouse button holds a canvas gesture (a move, a handle or
// guide drag, a ruler spawn, a shape being drawn, a pan): a command that would change what the
// gesture acts on does nothing until the release. That is any command that changes the
// document, the file on disk, the workspace, the tool, the selection or the view under the
// pointer. The gesture took its starting values at the press and records its edit as one undo
// step at the release: a save in between writes a half-done edit, an undo takes back a step
// from under it, a tool switch ends it half-way, a new view moves the pointer's world point.
// Every way to such a command passes here: the shortcuts, the menu, the command palette, the
// viewport's buttons, the tool strip and the canvas tool's own keys. UI thread only.

#include <cstdint>
#include <functional>

namespace kv::editor {

class CommandGate {
 public:
  // `gesture_held` tells whether a canvas gesture is held now; without one nothing ever is.
  explicit CommandGate(std::function<bool()> gesture_held = {});

  // No canvas gesture is held: commands act.
  bool open() const;
  // Runs `run` while the gate is open; true when it ran.
  bool pass(const std::function<void()>& run) const;
  // `run`, made to pass the gate each time it is called. The gate's test travels with it, so a
  // copy of it (the command palette keeps one) stays held back too.
  std::function<void()> guard(std::function<void()> run) const;
  // Whether the canvas tool takes a key now: every key while the gate is open; while a gesture
  // is held only Escape, which drops what a drawing tool has so far, or clears the select
  // tool's selection, and edits nothing the gesture holds.
  bool lets_tool_key_through(std::uint32_t key) const;

 private:
  std::function<bool()> gesture_held_;
};

}  // namespace kv::editor
