#pragma once
// The warning about Lua stages of the document that ask for the unsafe standard library
// (io, os, require, load). While its list is not empty the frame shows the modal; the
// stages run sandboxed until the user answers. UI thread only.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/document_service_interface.h"
#include "services/pipeline_service.h"
#include "services/signal.h"

namespace kv::editor {

// One display line for each enabled "lua" entry of the pipeline specification whose "params" ask
// for "allow_unsafe_stdlib": "Lua stage at chain position N" (N counted from 1).
std::vector<std::string> unsafe_lua_entry_names(const nlohmann::json& spec);

class UnsafeScriptsViewModel {
 public:
  // Subscribes to the document's replacement: the opt-in is withdrawn and the list refilled.
  UnsafeScriptsViewModel(IDocumentService& document, IPipelineService& pipeline);

  const std::vector<std::string>& names() const { return names_; }
  // Refills the list from the current document's specification.
  void refresh();
  // "Dismiss": empties the list, gives the document's stages the unsafe library and installs
  // the chain again. Nothing when no warning is shown.
  void dismiss();
  // "Disable all": every "lua" entry asking for the unsafe library is switched off in the
  // document (which becomes dirty, also when nothing changed); then the chain is installed
  // again and the list emptied.
  void disable_all();

 private:
  IDocumentService& document_;
  IPipelineService& pipeline_;
  std::vector<std::string> names_;
  Connection replaced_;
};

}  // namespace kv::editor
