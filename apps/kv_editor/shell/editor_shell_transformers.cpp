// The left pane's Transformers view and the chain editing state it draws from.

#include "panels/transformer_chain_panel.h"
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::make_transformer_chain_state_() {
  if (runtime_.document_service() && runtime_.pipeline_service()) {
    transformer_chain_ = std::make_unique<TransformerChainState>(*runtime_.document_service(),
                                                                 *runtime_.pipeline_service());
  }
}

void EditorShell::draw_transformers_view_() {
  if (transformer_chain_)
    draw_transformer_chain(*transformer_chain_, frame_.lua_rows, frame_.value_drags);
}

}  // namespace kv::editor
