#pragma once
// A fast static check of a transformer script's text: undefined globals, unknown fields of
// annotated classes and of the parameter table, and unused locals. It is a heuristic over
// identifiers and dotted chains, not a Lua parser; its blind spots (numerals, long brackets,
// anonymous function parameters) are part of its behaviour.
//
//   ScriptDiagnostic     one finding
//   SourceToken(s)       identifiers and member chains with their positions
//   scan_source_tokens   the token pass
//   check_script         the findings of a script
//   lua_keywords         the words never reported

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "lua/api_annotations.h"
#include "lua/local_declarations.h"

namespace kv::lua {

struct ScriptDiagnostic {
  static constexpr std::int32_t kWarning = 0;
  static constexpr std::int32_t kHint = 1;

  std::int32_t severity = kWarning;
  std::int32_t line = 0;    // 1-based
  std::int32_t column = 0;  // 1-based, bytes from the line start
  std::int32_t length = 0;  // bytes
  std::string message;
};

struct SourceToken {
  std::int32_t line = 0;
  std::int32_t column = 0;
  std::size_t offset = 0;
  std::size_t length = 0;  // a chain spans the source to the end of its last name
  std::string text;        // a chain's names joined with '.'
};

struct SourceTokens {
  std::vector<SourceToken> identifiers;
  std::vector<SourceToken> chains;
};

SourceTokens scan_source_tokens(std::string_view text);

// Findings in this order: undefined globals, unknown fields, unused locals. A schema that is
// not a JSON object switches the parameter check off.
std::vector<ScriptDiagnostic> check_script(std::string_view text,
                                           const std::vector<LocalDeclaration>& declarations,
                                           const ApiAnnotations& api,
                                           const nlohmann::json& param_schema);

const std::unordered_set<std::string>& lua_keywords();

}  // namespace kv::lua
