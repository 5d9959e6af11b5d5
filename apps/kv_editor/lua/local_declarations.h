#pragma once
// The names a script declares, found line by line without a Lua parser.
//
//   LocalDeclaration, FunctionHeader      the records
//   scan_local_declarations               the declaration table of a script
//   parse_function_header, parse_for_header, find_block_end, implied_param_type   its steps
//   resolve_local_alias                   a dotted expression with aliased heads replaced

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::lua {

struct LocalDeclaration {
  std::string name;
  std::string type;             // implied type or alias chain; empty when none
  std::int32_t first_line = 0;  // first and last 0: visible in the whole file
  std::int32_t last_line = 0;

  bool in_scope(std::int32_t line) const {
    return (first_line == 0 && last_line == 0) || (first_line <= line && line <= last_line);
  }
};

struct FunctionHeader {
  std::string name;  // dotted, also where the source uses ':'
  std::vector<std::string> parameters;
  bool method = false;
  bool local = false;
};

// Clears the table first.
void scan_local_declarations(std::vector<LocalDeclaration>& table, std::string_view text);

std::optional<FunctionHeader> parse_function_header(std::string_view line);
std::optional<std::vector<std::string>> parse_for_header(std::string_view line);
// The 1-based number of the line that closes the block opened on line `first` (0-based), or the
// number of lines when nothing closes it.
std::int32_t find_block_end(const std::vector<std::string_view>& lines, std::size_t first);
// Position 0 counts a method's implicit self.
std::string implied_param_type(std::string_view function_name, std::size_t position);
std::string resolve_local_alias(std::string_view expression,
                                const std::vector<LocalDeclaration>& table, std::int32_t line);

// Lines split at LF, a CR before the LF dropped; a last line without LF counts when not empty.
std::vector<std::string_view> split_script_lines(std::string_view text);

}  // namespace kv::lua
