#pragma once
// The model behind the transformer chain panel: the working copy of the document's chain that
// the panel edits in place, written to the document at every commit and handed to the
// pipeline only when it differs from the chain handed over last. UI thread only.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/simulation/transform_stage.h"
#include "services/document_service_interface.h"
#include "services/pipeline_service.h"
#include "services/signal.h"
#include "view_models/transformer_chain_command.h"

namespace kv::editor {

// The range editor applies every keystroke, so typing 100 into "Max mm" passes through 1 and 10:
// the other bound is adjusted against its value from before the typing began, not against what
// those passing values made of it. Only one field is typed into at a time, so one record will
// do: the GUI id of the field typed into (0: none) and the other bound's value then.
struct RangeEditBase {
  std::uint32_t field = 0;
  std::int32_t value = 0;
};

class TransformerChainState {
 public:
  // Subscribes to the document's replacement; the state must not outlive either service.
  TransformerChainState(IDocumentService& document, IPipelineService& pipeline);
  TransformerChainState(const TransformerChainState&) = delete;
  TransformerChainState& operator=(const TransformerChainState&) = delete;

  // Takes the working copy from the document when it has none, or when the document's chain
  // is no longer the one this state last took or wrote (another project, or an edit made
  // elsewhere): the next commit must not write an old chain over it. A reload forgets
  // `last_applied`, since whoever replaced the chain has installed it. A working copy that
  // is not an array becomes an empty array.
  void ensure_loaded();
  // The working copy into the document (always, so the document becomes modified), then into
  // the pipeline unless it equals the chain installed last.
  void commit();
  // A change of the chain's stages (added, removed, moved, switched on or off, all cleared) as
  // an undo step labelled `label`, applied to the chain as it stands: the working copy's own
  // edits (parameters, scripts) go into the document first, outside the history, then the
  // step runs and installs the chain. The working copy is the document's chain afterwards.
  void run_step(TransformerChainStep step, std::string label);
  // The Lua stages' status rows, each `index` being the stage's position in the chain
  // specification (disabled and unknown entries counted), so that they match the panel's rows.
  std::vector<kv::simulation::LuaStatus> lua_statuses() const;

  IDocumentService& document;
  IPipelineService& pipeline;
  nlohmann::json working;       // the chain being edited: an array once loaded
  nlohmann::json last_applied;  // the chain the last installing commit handed over
  bool loaded = false;
  bool applied = false;
  // The range fields' record while one is typed into, kept between frames.
  RangeEditBase range_edit;
  // Registered types the picker found no table entry for: each is worth one warning, not one
  // per frame the picker is open.
  std::set<std::string> types_warned;

 private:
  // The document's chain as this state last took or wrote it.
  nlohmann::json in_document_;
  bool replaced_ = false;
  Connection replaced_connection_;
};

// The spec of a newly added stage: for "lua" the blank script with its defaults; for a type
// the registry can create, that type's default parameters; else empty parameters. Always
// "enabled": true.
nlohmann::json make_default_transformer_spec(std::string_view type);

}  // namespace kv::editor
