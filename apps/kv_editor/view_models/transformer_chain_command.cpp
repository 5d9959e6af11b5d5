#include "view_models/transformer_chain_command.h"

#include <utility>

namespace kv::editor {

TransformerChainCommand::TransformerChainCommand(IDocumentService& document,
                                                 IPipelineService& pipeline, nlohmann::json before,
                                                 nlohmann::json after, std::string label)
    : document_(document),
      pipeline_(pipeline),
      before_(std::move(before)),
      after_(std::move(after)),
      label_(std::move(label)) {}

void TransformerChainCommand::execute(kv::ecs::Registry&) { put_(after_); }

void TransformerChainCommand::undo(kv::ecs::Registry&) {
  after_ = document_.pipeline_spec();
  put_(before_);
}

void TransformerChainCommand::put_(const nlohmann::json& chain) {
  // Straight into the record: the history marks the document modified and announces the
  // change once the step has run.
  document_.document().transformers = chain;
  // The chain panel's state takes the chain afresh from the document when it sees it changed,
  // and leaves installing it to whoever changed it.
  pipeline_.set_transformer_chain(chain);
}

}  // namespace kv::editor
