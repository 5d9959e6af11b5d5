#pragma once
// Ready-made transformer scripts for the "New from template" picker, their picker metadata and
// the Quick API snippets. All of it is constant data compiled into the editor.
//
//   LuaTemplate, lua_templates            the 14 scripts, "blank" first
//   LuaTemplateMeta, lua_template_metadata  icon glyph and description by id
//   LuaSnippet, lua_quick_api_snippets    the 6 insertable snippets

#include <array>
#include <cstddef>
#include <string_view>

namespace kv::editor {

struct LuaTemplate {
  std::string_view id;
  std::string_view display_name;
  std::string_view text;
};

struct LuaTemplateMeta {
  std::string_view icon;  // one glyph of the GUI's icon font, UTF-8
  std::string_view description;
};

struct LuaSnippet {
  std::string_view key;  // the GUI identifier of its entry
  std::string_view title;
  std::string_view detail;
  std::string_view text;  // inserted at the cursor
};

inline constexpr std::size_t kLuaTemplateCount = 14;
inline constexpr std::size_t kLuaSnippetCount = 6;

extern const std::array<LuaTemplate, kLuaTemplateCount> lua_templates;
extern const std::array<LuaSnippet, kLuaSnippetCount> lua_quick_api_snippets;

// Null for an id that is not in the table; the whole id is compared.
const LuaTemplateMeta* lua_template_metadata(std::string_view id);

}  // namespace kv::editor
