#include "view_models/transformer_chain_command.h"

#include <algorithm>
#include <utility>

namespace kv::editor {

namespace {

using nlohmann::json;

json chain_as_it_stands(const IDocumentService& document) {
  const json& chain = document.pipeline_spec();
  return chain.is_array() ? chain : json::array();
}

// The entry at `from` taken out and put back so that it ends at `to`.
void move_entry(json& chain, std::size_t from, std::size_t to) {
  json entry = std::move(chain[from]);
  chain.erase(from);
  chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(to), std::move(entry));
}

}  // namespace

TransformerChainStep TransformerChainStep::insert_at(std::size_t index, json entry) {
  TransformerChainStep step;
  step.kind = Kind::insert;
  step.index = index;
  step.entry = std::move(entry);
  return step;
}

TransformerChainStep TransformerChainStep::remove_at(std::size_t index) {
  TransformerChainStep step;
  step.kind = Kind::remove;
  step.index = index;
  return step;
}

TransformerChainStep TransformerChainStep::move_to(std::size_t from, std::size_t to) {
  TransformerChainStep step;
  step.kind = Kind::move;
  step.index = from;
  step.to = to;
  return step;
}

TransformerChainStep TransformerChainStep::enable(std::size_t index, bool enabled) {
  TransformerChainStep step;
  step.kind = Kind::set_enabled;
  step.index = index;
  step.enabled = enabled;
  return step;
}

TransformerChainStep TransformerChainStep::clear_all() {
  TransformerChainStep step;
  step.kind = Kind::clear;
  return step;
}

TransformerChainCommand::TransformerChainCommand(IDocumentService& document,
                                                 IPipelineService& pipeline,
                                                 TransformerChainStep step, std::string label)
    : document_(document),
      pipeline_(pipeline),
      step_(std::move(step)),
      label_(std::move(label)),
      holds_entry_(step_.kind == TransformerChainStep::Kind::insert) {}

void TransformerChainCommand::execute(kv::ecs::Registry&) {
  json chain = chain_as_it_stands(document_);
  const std::size_t size = chain.size();
  const std::size_t i = step_.index;
  done_ = false;
  switch (step_.kind) {
    case TransformerChainStep::Kind::insert:
      // An undo that found no entry to take back left nothing to put in again.
      if (!holds_entry_) break;
      step_.index = std::min(i, size);
      chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(step_.index),
                   std::move(step_.entry));
      step_.entry = nullptr;  // the chain holds it now; an undo takes it back from there
      holds_entry_ = false;
      done_ = true;
      break;
    case TransformerChainStep::Kind::remove:
      if (i >= size) break;
      step_.entry = std::move(chain[i]);
      chain.erase(i);
      done_ = true;
      break;
    case TransformerChainStep::Kind::move:
      if (i >= size || step_.to >= size) break;
      move_entry(chain, i, step_.to);
      done_ = true;
      break;
    case TransformerChainStep::Kind::set_enabled: {
      if (i >= size) break;
      json& entry = chain[i];
      enabled_before_.reset();
      kept_ = json::array();
      if (!entry.is_object()) {
        // An entry that is no object becomes one (as the panel's toggle makes it); it is kept
        // whole to put back.
        kept_.push_back(std::move(entry));
        entry = json::object();
      } else if (const auto found = entry.find("enabled"); found != entry.end()) {
        enabled_before_ = *found;
      }
      entry["enabled"] = step_.enabled;
      done_ = true;
      break;
    }
    case TransformerChainStep::Kind::clear:
      if (size == 0) break;
      kept_ = std::move(chain);
      chain = json::array();
      done_ = true;
      break;
  }
  // Installed even when the chain had nothing to change at the step's positions: whoever ran
  // the step counts on the chain as it stands being the pipeline's.
  put_(std::move(chain));
}

void TransformerChainCommand::undo(kv::ecs::Registry&) {
  if (!done_) return;
  json chain = chain_as_it_stands(document_);
  const std::size_t size = chain.size();
  const std::size_t i = step_.index;
  switch (step_.kind) {
    case TransformerChainStep::Kind::insert:
      // Taken out as it stands, edits and all: a redo brings it back so.
      if (i >= size) return;
      step_.entry = std::move(chain[i]);
      holds_entry_ = true;
      chain.erase(i);
      break;
    case TransformerChainStep::Kind::remove:
      chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(std::min(i, size)),
                   std::move(step_.entry));
      step_.entry = nullptr;
      break;
    case TransformerChainStep::Kind::move:
      if (i >= size || step_.to >= size) return;
      move_entry(chain, step_.to, i);
      break;
    case TransformerChainStep::Kind::set_enabled: {
      if (i >= size || !chain[i].is_object()) return;
      json& entry = chain[i];
      if (!kept_.empty()) {
        // Back to the entry that was no object, unless something has been put into it since.
        if (entry.size() == 1 && entry.contains("enabled")) entry = std::move(kept_[0]);
        kept_ = json::array();
      } else if (enabled_before_) {
        entry["enabled"] = *enabled_before_;
      } else {
        entry.erase("enabled");
      }
      break;
    }
    case TransformerChainStep::Kind::clear: {
      // The cleared entries first, then whatever the chain has gained since (normally nothing).
      json restored = std::move(kept_);
      for (auto& entry : chain) restored.push_back(std::move(entry));
      chain = std::move(restored);
      kept_ = json::array();
      break;
    }
  }
  put_(std::move(chain));
}

void TransformerChainCommand::put_(json chain) {
  // Straight into the record: the history marks the document modified and announces the
  // change once the step has run.
  document_.document().transformers = std::move(chain);
  // The chain panel's state takes the chain afresh from the document when it sees it changed,
  // and leaves installing it to whoever changed it.
  pipeline_.set_transformer_chain(document_.pipeline_spec());
}

}  // namespace kv::editor
