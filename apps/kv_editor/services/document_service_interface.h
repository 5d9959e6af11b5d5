#pragma once
// The open project as the editor sees it: its scene store, undo history, document record and
// file, and the four signals that announce their changes. Apart from its implementation so that
// view models, panels and tests can depend on the interface alone.
//
//   DocumentError, DocumentResult   what new, open, save and save-as report
//   IDocumentService                the service; DocumentServiceImpl (document_service.h)
//                                   implements it

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kv/ecs/registry.h"
#include "kv/scene/command.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "services/signal.h"

namespace kv::editor {

enum class DocumentError : std::int32_t {
  invalid_path = 0,  // open or save-as given an empty path; save of a document never saved
  read_failed = 1,   // the project file could not be read (missing, unreadable, malformed)
  write_failed = 2,  // the project file could not be written
};

// On failure what failed; on success the code means nothing.
struct DocumentResult {
  DocumentError code = DocumentError::invalid_path;
  bool ok = true;
  // Why it failed, in the reader's or writer's words, for the log; empty when not known.
  std::string reason;

  static DocumentResult failure(DocumentError error, std::string reason = {}) {
    return {error, false, std::move(reason)};
  }
};

class IDocumentService {
 public:
  virtual ~IDocumentService() = default;
  // Empty for a document never saved or opened.
  virtual const std::filesystem::path& path() const = 0;
  // The document has changes that are not in its file.
  virtual bool is_dirty() const = 0;
  // An empty, unsaved document named "Untitled"; emits document_replaced, then changed.
  virtual DocumentResult new_document() = 0;
  // Replaces the document by the file's; a failure changes nothing the service holds and
  // emits nothing.
  virtual DocumentResult open(const std::filesystem::path& path) = 0;
  // Writes to path(); emits before_save and, on success, saved (never changed).
  virtual DocumentResult save() = 0;
  // Writes to the path (".lmx" added unless its file name already ends so) and adopts it.
  virtual DocumentResult save_as(const std::filesystem::path& path) = 0;
  virtual void mark_dirty() = 0;
  // Runs the command through the document's history at once (it lands on the undo stack and
  // empties the redo stack); a null command is ignored; an exception from the command's
  // execute passes through to the caller.
  virtual void execute(std::unique_ptr<scene::ICommand> command) = 0;
  virtual bool can_undo() const = 0;
  virtual bool can_redo() const = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  // The transformer chain specification of the document.
  virtual const nlohmann::json& pipeline_spec() const = 0;
  // Replaces the chain specification; marks the document dirty and emits changed.
  virtual void set_pipeline_spec(nlohmann::json spec) = 0;
  virtual scene::ProjectDocument& document() = 0;
  virtual const scene::ProjectDocument& document() const = 0;
  virtual ecs::Registry& registry() = 0;
  virtual scene::EcsSceneProvider& scene_provider() = 0;
  virtual Signal<>& changed() = 0;
  // The whole document was replaced (new or opened), before changed.
  virtual Signal<>& document_replaced() = 0;
  // A save is about to write: the last moment to put editor state into the document record.
  virtual Signal<>& before_save() = 0;
  // After a successful save or save-as.
  virtual Signal<>& saved() = 0;
  // An undo or redo brought an entity back under a new id (ids are never reused), from the
  // first id to the second, once the document's animation tracks had moved over: whatever else
  // the editor keeps by the old id follows the same way.
  virtual Signal<ecs::Entity, ecs::Entity>& entity_rebound() = 0;
};

}  // namespace kv::editor
