#pragma once
// What a transformer script may use, read from annotation texts ("---@class", "---@param" ...).
//
//   ApiParam, ApiOperator, ApiClass, ApiFunction, ApiAnnotations   the records and their lookups
//   parse_annotations           one text to a set; malformed lines become warnings
//   builtin_api_annotations     the kv API, the frame and the standard-library subset

#include <string>
#include <string_view>
#include <vector>

namespace kv::lua {

struct ApiParam {
  std::string name;
  std::string type;
  std::string description;
  bool optional = false;
};

struct ApiOperator {
  std::string name;
  std::string argument_type;  // empty when the operator takes none
  std::string return_type;
  std::string description;
};

struct ApiClass {
  std::string name;
  std::vector<ApiParam> fields;
  std::vector<ApiOperator> operators;
};

struct ApiFunction {
  std::string full_name;  // "kv.buffer.clone"
  std::string table;      // "kv.buffer"; empty for a global function
  std::string member_name;
  std::string summary;
  std::string documentation;
  std::vector<ApiParam> parameters;
  std::string return_type;
};

struct ApiAnnotations {
  std::vector<ApiFunction> functions;
  std::vector<ApiClass> classes;
  std::vector<std::string> warnings;
  std::string meta_name;

  // Lookups take the first match in set order.
  const ApiFunction* find_function(std::string_view name) const;
  const ApiClass* find_class(std::string_view name) const;
  // True when some function or class name continues the name with a '.'.
  bool is_namespace(std::string_view name) const;
  std::vector<const ApiFunction*> functions_of(std::string_view table) const;
  // The next dotted name component below the prefix (top-level names for an empty prefix),
  // each once, in first-seen order.
  std::vector<std::string> child_names(std::string_view prefix) const;
  bool is_known_scope(std::string_view name) const;
};

ApiAnnotations parse_annotations(std::string_view text);

// Built on first use; safe from any thread.
const ApiAnnotations& builtin_api_annotations();

}  // namespace kv::lua
