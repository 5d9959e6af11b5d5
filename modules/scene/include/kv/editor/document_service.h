#pragma once

#include <memory>

#include "kv/scene/command.h"

namespace kv::editor {

// The open document as the editor's tools and panels see it.
class IDocumentService {
 public:
  virtual ~IDocumentService() = default;
  // Runs the command through the document's history at once (it lands on the undo stack and
  // empties the redo stack); a null command is ignored; an exception from the command's
  // execute passes through to the caller.
  virtual void execute(std::unique_ptr<scene::ICommand> command) = 0;
};

}  // namespace kv::editor
