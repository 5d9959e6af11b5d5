#pragma once
// When an edit of the last GUI item becomes one undoable step.

namespace kv::editor::ui {

// True when the last item was released after an edit, or when its value changed while it is not
// active (a click, a key or a context-menu command rather than a drag or typing); `changed` is
// what the item's own call returned this frame. Committing only then keeps a drag or a typed
// text from becoming one undo step per frame.
bool edit_committed(bool changed);

}  // namespace kv::editor::ui
