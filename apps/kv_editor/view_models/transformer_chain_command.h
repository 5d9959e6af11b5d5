#pragma once
// One change of the document's transformer chain as an undo step. The step keeps the change it
// made (an entry inserted, removed, moved or switched on or off, the chain cleared) and applies
// it, or its reverse, to the chain as it stands when it runs: parameters and scripts edited
// since, and the unsafe library switched off since, are never undone or redone with it. A
// removed entry is kept as it stood when it went, so it comes back with its parameters and
// script. Each run writes the document and installs the chain in the pipeline. UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/scene/command.h"
#include "services/document_service_interface.h"
#include "services/pipeline_service.h"

namespace kv::editor {

// What one step does to the chain. Positions that the chain (as it stands) does not have make
// the step do nothing, and its undo likewise.
struct TransformerChainStep {
  enum class Kind : std::uint8_t { insert, remove, move, set_enabled, clear };

  Kind kind = Kind::insert;
  std::size_t index = 0;  // insert (at most the chain's size), remove, move (from), set_enabled
  std::size_t to = 0;     // move: the position the entry ends at
  bool enabled = true;    // set_enabled
  nlohmann::json entry;   // insert: the new entry

  static TransformerChainStep insert_at(std::size_t index, nlohmann::json entry);
  static TransformerChainStep remove_at(std::size_t index);
  static TransformerChainStep move_to(std::size_t from, std::size_t to);
  static TransformerChainStep enable(std::size_t index, bool enabled);
  static TransformerChainStep clear_all();
};

class TransformerChainCommand final : public kv::scene::ICommand {
 public:
  // Both services must outlive the document's history, which holds the command.
  TransformerChainCommand(IDocumentService& document, IPipelineService& pipeline,
                          TransformerChainStep step, std::string label);

  void execute(kv::ecs::Registry& registry) override;
  void undo(kv::ecs::Registry& registry) override;
  std::string label() const override { return label_; }

 private:
  void put_(nlohmann::json chain);

  IDocumentService& document_;
  IPipelineService& pipeline_;
  TransformerChainStep step_;
  std::string label_;
  // An insert holds its entry until it is put into the chain, and again once an undo took it
  // out.
  bool holds_entry_ = false;
  // What the last execute did, for its undo: whether it changed the chain at all, and the
  // "enabled" member it replaced (none: the entry had none).
  bool done_ = false;
  std::optional<nlohmann::json> enabled_before_;
  // Removed entries (remove, clear; an undone insert), kept to put back.
  nlohmann::json kept_ = nlohmann::json::array();
};

}  // namespace kv::editor
