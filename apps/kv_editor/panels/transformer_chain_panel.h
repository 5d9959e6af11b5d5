#pragma once
// The left pane's Transformers view: the document's chain of filter stages, added from the
// registry's types, enabled or disabled, reordered, removed and parameterised, with the state
// of Lua stages in their headers. Every change of a frame is committed in that frame. UI
// thread only, inside an open GUI window.

#include <string_view>

#include "view_models/transformer_chain_state.h"

namespace kv::editor {

class LuaRowContext;
struct ValueDragContext;

struct TransformerTypeInfo {
  const char* glyph;  // UTF-8 of one icon-font code point
  const char* display_name;
  const char* description;
};

// The record of a registered type name (compared whole, case included); null for others.
const TransformerTypeInfo* transformer_type_info(std::string_view type);

// The chain's rows; a Lua stage's row keeps its state in `lua_rows`, the number fields theirs
// in `drags`.
void draw_transformer_chain(TransformerChainState& state, LuaRowContext& lua_rows,
                            ValueDragContext& drags);

}  // namespace kv::editor
