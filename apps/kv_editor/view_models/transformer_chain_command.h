#pragma once
// One change of the document's transformer chain as an undo step: execute and undo put a whole
// chain into the document and install it in the pipeline, so that taking back the removal of a
// stage brings back its parameters and script as well. UI thread only.

#include <string>

#include <nlohmann/json.hpp>

#include "kv/scene/command.h"
#include "services/document_service_interface.h"
#include "services/pipeline_service.h"

namespace kv::editor {

class TransformerChainCommand final : public kv::scene::ICommand {
 public:
  // Both services must outlive the document's history, which holds the command.
  TransformerChainCommand(IDocumentService& document, IPipelineService& pipeline,
                          nlohmann::json before, nlohmann::json after, std::string label);

  void execute(kv::ecs::Registry& registry) override;
  // The chain as it stands is kept first, so that edits made since (a parameter, a script)
  // come back with the redo.
  void undo(kv::ecs::Registry& registry) override;
  std::string label() const override { return label_; }

 private:
  void put_(const nlohmann::json& chain);

  IDocumentService& document_;
  IPipelineService& pipeline_;
  nlohmann::json before_;
  nlohmann::json after_;
  std::string label_;
};

}  // namespace kv::editor
