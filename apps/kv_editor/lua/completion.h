#pragma once
// Completion lists, signature help and hover text for the script editor, answered from the
// API annotations, the script's declaration table and the parameter schema of M.params.
// Nothing here runs Lua. Lines are 1-based; columns count bytes from the line start.
//
//   CompletionKind, CompletionItem, HoverInfo      the records
//   completion_from_* , completion_for_namespace   item makers; format_signature
//   resolve_member_scope, complete_members, complete_in_scope, rank_completions
//   expression_before, find_call_signature, hover_info, to_hover_info, add_unique_completion

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lua/api_annotations.h"
#include "lua/local_declarations.h"

namespace kv::lua {

enum class CompletionKind : std::int32_t { Function = 0, Namespace = 1, Field = 2, Local = 4 };

// Where ranking put an item, best first; the numbers are the list's own.
enum class CompletionRank : std::int32_t {
  prefix = 0,       // the typed text starts the label
  subsequence = 1,  // the typed letters appear in the label in order
  unranked = 2,     // not ranked yet
};

struct CompletionItem {
  std::string label;  // shown and matched
  std::string insert_text;
  std::string detail;
  std::string signature;
  std::string documentation;
  std::string type;
  CompletionKind kind = CompletionKind::Function;
  const ApiFunction* source = nullptr;  // the annotated function the item was made from
  CompletionRank rank = CompletionRank::unranked;
};

struct HoverInfo {
  std::string label;
  std::string title;
  std::string documentation;
  std::string type;
  CompletionKind kind = CompletionKind::Function;
  const ApiFunction* source = nullptr;
};

// "clone(b: kv_buffer) -> kv_buffer"
std::string format_signature(const ApiFunction& function);
CompletionItem completion_from_function(const ApiFunction& function);
CompletionItem completion_from_field(const ApiParam& field);
CompletionItem completion_for_namespace(std::string_view name);
CompletionItem completion_from_param(std::string_view key, const nlohmann::json& value);

// The class or table whose members complete the dotted expression ("frame.echoes" gives
// "kv_echoes", "self.params" gives "M.params").
std::string resolve_member_scope(std::string_view expression,
                                 const std::vector<LocalDeclaration>& declarations,
                                 std::int32_t line, const ApiAnnotations& api);
std::vector<CompletionItem> complete_members(std::string_view expression,
                                             const std::vector<LocalDeclaration>& declarations,
                                             std::int32_t line, const ApiAnnotations& api,
                                             const nlohmann::json& param_schema);
// Global functions, then the declarations in scope at the line.
std::vector<CompletionItem> complete_in_scope(const std::vector<LocalDeclaration>& declarations,
                                              std::int32_t line, const ApiAnnotations& api);
// Keeps items whose label starts with the prefix (rank 0) or holds its characters in order
// (rank 1), ignoring ASCII case, and sorts them stably by rank and label length.
void rank_completions(std::vector<CompletionItem>& items, std::string_view prefix);
void add_unique_completion(std::vector<CompletionItem>& items, CompletionItem item);

// The dotted expression that ends before the column, ':' written as '.'.
std::string expression_before(std::string_view line, std::size_t column);
// The annotated function whose call the cursor stands in, with the 0-based index of the argument
// under the cursor; null when there is none.
const ApiFunction* find_call_signature(std::string_view line, std::size_t column,
                                       const std::vector<LocalDeclaration>& declarations,
                                       const ApiAnnotations& api,
                                       const nlohmann::json& param_schema,
                                       std::int32_t* active_argument = nullptr);
std::optional<HoverInfo> hover_info(std::string_view word,
                                    const std::vector<LocalDeclaration>& declarations,
                                    std::int32_t line, const ApiAnnotations& api,
                                    const nlohmann::json& param_schema);
HoverInfo to_hover_info(const CompletionItem& item);

}  // namespace kv::lua
