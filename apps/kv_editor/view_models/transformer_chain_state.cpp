/*
 * Keeps the edited chain, the document's chain and the chain last handed to the pipeline in step.
 * Both ways of changing the chain start with ensure_loaded, so one that came from elsewhere is
 * taken over before anything is written back. Edits made in place go out through commit, changes
 * of the stages through run_step as a command. An undo or redo runs that command without this
 * state, and the next ensure_loaded notices the result by comparing chains.
 */
#include "view_models/transformer_chain_state.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/lua/time_budget.h"
#include "kv/runtime/pipeline.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/transformer_registry.h"
#include "lua/lua_templates.h"
#include "view_models/transformer_chain_command.h"

namespace kv::editor {

namespace {

std::string_view blank_lua_script() {
  for (const auto& entry : lua_templates) {
    if (entry.id == "blank") return entry.text;
  }
  return {};
}

}  // namespace

TransformerChainState::TransformerChainState(IDocumentService& document_service,
                                             IPipelineService& pipeline_service)
    : document(document_service), pipeline(pipeline_service) {
  // Even a project whose chain reads the same as the last one comes with its own install.
  replaced_connection_ = document.document_replaced().connect([this] { replaced_ = true; });
}

void TransformerChainState::ensure_loaded() {
  if (loaded && (replaced_ || document.pipeline_spec() != in_document_)) {
    loaded = false;
    applied = false;
    last_applied = nullptr;
  }
  replaced_ = false;
  if (!loaded) {
    working = document.pipeline_spec();
    // Recorded before the array fix-up below, so that it equals what the document holds. For a
    // null chain, recording [] instead would make each later call see a difference and reload,
    // losing edits not yet committed.
    in_document_ = working;
    loaded = true;
  }
  if (!working.is_array()) working = nlohmann::json::array();
}

void TransformerChainState::commit() {
  ensure_loaded();
  document.set_pipeline_spec(working);
  // Marks the chain as this state's own write, which the next ensure_loaded would otherwise take
  // for a foreign edit.
  in_document_ = working;
  if (applied && working == last_applied) return;
  pipeline.set_transformer_chain(working);
  last_applied = working;
  applied = true;
}

void TransformerChainState::run_step(TransformerChainStep step, std::string label) {
  ensure_loaded();
  // Not installed here: the step installs the chain with these edits in it.
  if (working != document.pipeline_spec()) document.set_pipeline_spec(working);
  document.execute(std::make_unique<TransformerChainCommand>(document, pipeline, std::move(step),
                                                             std::move(label)));
  // The command changed the document, not the working copy, so the result is read back.
  working = document.pipeline_spec();
  if (!working.is_array()) working = nlohmann::json::array();
  in_document_ = document.pipeline_spec();
  // The step installed the chain as it runs: afterwards the chain handed over last is this one.
  last_applied = working;
  applied = true;
}

std::vector<kv::simulation::LuaStatus> TransformerChainState::lua_statuses() const {
  auto rows = pipeline.pipeline().transform_stage().lua_statuses();
  // Maps a row's index among the built stages to its entry in the specification. With a disabled
  // entry first and a Lua stage second, the row arrives with index 0, positions[0] is 1 and the
  // row leaves with 1. An index beyond the table stays as it came.
  const std::vector<std::size_t> positions = pipeline.transformer_chain_positions();
  for (auto& row : rows) {
    if (row.index < positions.size()) row.index = positions[row.index];
  }
  return rows;
}

nlohmann::json make_default_transformer_spec(std::string_view type) {
  if (type == "lua") {
    return {{"type", "lua"},
            {"enabled", true},
            {"params",
             {{"script", std::string(blank_lua_script())},
              {"param_values", nlohmann::json::object()},
              {"allow_unsafe_stdlib", false},
              {"time_budget_ms", kv::lua::kDefaultTimeBudgetMs}}}};
  }
  std::unique_ptr<kv::simulation::ITransformer> made;
  try {
    made = kv::transformers::TransformerRegistry::instance().create(type);
  } catch (const std::exception& error) {
    // A stage that cannot be made now is still added; building the chain reports it.
    kv::core::logger()->warn("transformers: could not create a default '{}': {}",
                             kv::core::escape_for_log(type),
                             kv::core::escape_for_log(error.what()));
  }
  // Still null when the creation threw, which leads to the bare entry at the end.
  if (made) {
    nlohmann::json spec = kv::transformers::spec_to_json(*made);
    spec["enabled"] = true;
    return spec;
  }
  return {{"type", std::string(type)}, {"enabled", true}, {"params", nlohmann::json::object()}};
}

}  // namespace kv::editor
