/*
 * Finds the Lua stages that ask for the unsafe library and carries out the user's answer about
 * them. A replaced document first loses the permission given to the one before it, then has its
 * own chain scanned into the list of names. Dismissing grants the permission and leaves the
 * document alone, while disabling edits the document's chain and leaves the permission alone. Both
 * end by installing the chain again and emptying the list.
 */
#include "view_models/unsafe_scripts_view_model.h"

#include <string>
#include <utility>

#include "kv/core/logging.h"
#include "kv/transformers/chain_spec.h"

namespace kv::editor {
namespace {

bool is_lua_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  const auto type = entry.find("type");
  return type != entry.end() && type->is_string() && type->get<std::string>() == "lua";
}

bool asks_for_unsafe(const nlohmann::json& entry) {
  const auto params = entry.find("params");
  if (params == entry.end() || !params->is_object()) return false;
  const auto flag = params->find("allow_unsafe_stdlib");
  // Only a real boolean counts: the text "true" or the number 1 does not ask for the library. The
  // type is tested first because get<bool>() throws on other types.
  return flag != params->end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

std::vector<std::string> unsafe_lua_entry_names(const nlohmann::json& spec) {
  std::vector<std::string> names;
  if (!spec.is_array()) return names;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const auto& entry = spec[i];
    // A disabled stage runs nothing, so it has nothing to warn about.
    if (!is_lua_entry(entry) || !asks_for_unsafe(entry) || !kv::transformers::spec_enabled(entry)) {
      continue;
    }
    // Skipped entries count towards the position: the entry at index 2 reads as position 3
    // whatever stands before it.
    names.push_back("Lua stage at chain position " + std::to_string(i + 1));
  }
  return names;
}

UnsafeScriptsViewModel::UnsafeScriptsViewModel(IDocumentService& document,
                                               IPipelineService& pipeline)
    : document_(document), pipeline_(pipeline) {
  replaced_ = document_.document_replaced().connect([this] {
    pipeline_.set_unsafe_scripts_allowed(false);
    refresh();
  });
}

void UnsafeScriptsViewModel::refresh() {
  names_ = unsafe_lua_entry_names(document_.pipeline_spec());
}

void UnsafeScriptsViewModel::dismiss() {
  // Without a warning on screen there is nothing the user could have agreed to, so the permission
  // must not be granted.
  if (names_.empty()) return;
  names_.clear();
  pipeline_.set_unsafe_scripts_allowed(true);
  kv::core::logger()->warn(
      "the Lua stages of this project may use the unsafe standard library (io, os, require, "
      "load): the warning about them was dismissed");
  pipeline_.set_transformer_chain(document_.pipeline_spec());
}

void UnsafeScriptsViewModel::disable_all() {
  nlohmann::json spec = document_.pipeline_spec();
  if (spec.is_array()) {
    for (auto& entry : spec) {
      // operator[] with a key throws on an entry such as a number or a string, so these are passed
      // over and kept as they are.
      if (!entry.is_object()) continue;
      const auto type = entry.find("type");
      const std::string type_text =
          type != entry.end() && type->is_string() ? type->get<std::string>() : std::string();
      if (type_text != "lua") continue;
      // Reading "params" through operator[] makes it null when missing, which changes nothing
      // else about the entry.
      auto& params = entry["params"];
      if (!params.is_object()) continue;
      const auto flag = params.find("allow_unsafe_stdlib");
      if (flag == params.end() || !flag->is_boolean() || !flag->get<bool>()) continue;
      // Both members change: with the flag cleared too, switching the stage on again later does
      // not ask for the unsafe library. Entries already disabled are cleared as well, although the
      // warning does not list them.
      params["allow_unsafe_stdlib"] = false;
      entry["enabled"] = false;
    }
  }
  document_.set_pipeline_spec(std::move(spec));
  // Nothing else installs the chain after set_pipeline_spec: changed only raises the scene's
  // rebuild flag.
  pipeline_.set_transformer_chain(document_.pipeline_spec());
  names_.clear();
}

}  // namespace kv::editor
