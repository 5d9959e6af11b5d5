/*
 * Cuts a path's text after its last separator, so "C:\work\a.json" gives "a.json" on any platform.
 */
#include "services/path_text.h"

namespace kv::editor {

std::string display_file_name(const std::filesystem::path& path) {
  const std::string text = path.string();
  const auto at = text.find_last_of("\\/");
  return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace kv::editor
