/*
 * Draws one editor pane headless over a transformer chain it owns. Construction registers the
 * transformer types, builds the document and its state, then makes the pane if the view has a
 * header. Drawing goes through that pane to a callback, which runs either the caller's drawing or
 * the chain's.
 */
#include "window_tests/headless_transformers_view.h"

// Before the harness, whose Xlib macros (Status, None, Bool) break these headers.
#include "kv/lua/lua_transformer.h"
#include "kv/transformers/builtin_transformers.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "panels/transformer_chain_panel.h"
#include "shell/editor_panel_state.h"
#include "view_models/transformer_chain_state.h"
#include "widgets/lua_row.h"
#include "widgets/value_drag.h"
#include "window_tests/editor_program_harness.h"

namespace kv::test::program {

namespace {

// As the editor does at start: the built-in types, then the Script type; the picker lists them
// in that order.
bool register_types() {
  kv::transformers::register_builtin_transformers();
  kv::lua::register_lua_transformer();
  return true;
}

}  // namespace

struct HeadlessTransformersView::Chain {
  explicit Chain(const DefaultPanes& at) : panes(at) {}

  DefaultPanes panes;
  // Members initialise in declaration order, so the types are registered before the rig and the
  // state are built.
  [[maybe_unused]] bool registered = register_types();
  kv::editor::testing::TransformerChainRig rig;
  // Takes the rig's document and service, so it must stay declared after `rig`.
  kv::editor::TransformerChainState state{*rig.document, *rig.service};
  kv::editor::LuaRowContext lua_rows;
  kv::editor::ValueDragContext drags;
  std::unique_ptr<HeadlessPane> pane;
};

HeadlessTransformersView::HeadlessTransformersView(const DefaultPanes& panes)
    : chain_(std::make_unique<Chain>(panes)) {
  const auto header = kv::editor::left_pane_header(kv::editor::LeftPaneView::transformers);
  // `pane` then stays null, which makes has_header() false and draw() do nothing.
  if (!header) return;
  chain_->pane =
      std::make_unique<HeadlessPane>("left_panel", header->icon, header->title, 240.0F, [this] {
        // Tested when the pane draws, so `body` may be set or cleared after construction.
        if (body) {
          body();
        } else {
          draw_chain();
        }
      });
}

// Defined here because unique_ptr needs the complete Chain to delete it.
HeadlessTransformersView::~HeadlessTransformersView() = default;

bool HeadlessTransformersView::has_header() const { return chain_->pane != nullptr; }

void HeadlessTransformersView::set_chain(const std::string& json_text) {
  // Malformed text makes parse throw before the document is touched.
  chain_->rig.document->set_pipeline_spec(nlohmann::json::parse(json_text));
}

void HeadlessTransformersView::draw_chain() {
  kv::editor::draw_transformer_chain(chain_->state, chain_->lua_rows, chain_->drags);
}

void HeadlessTransformersView::draw() {
  if (!chain_->pane) return;
  const DefaultPanes& p = chain_->panes;
  chain_->pane->draw(kStrip, p.top, p.left, p.upper_height);
}

}  // namespace kv::test::program
