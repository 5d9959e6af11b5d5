// The left pane's Transformers view and the chain editing state it draws from.

#include "panels/transformer_chain_panel.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"

namespace kv::editor {

void EditorShell::make_transformer_chain_state_() {
  if (runtime_->document_service() && runtime_->pipeline_service()) {
    view_models_->transformer_chain = std::make_unique<TransformerChainState>(
        *runtime_->document_service(), *runtime_->pipeline_service());
  }
}

void EditorShell::draw_transformers_view_() {
  if (view_models_->transformer_chain)
    draw_transformer_chain(*view_models_->transformer_chain, frame_->lua_rows, frame_->value_drags);
}

}  // namespace kv::editor
