#pragma once
// How a file is named to the user: the text after the last "\" or "/" (a project saved on
// another system keeps its backslashes, which are file-name characters here).

#include <filesystem>
#include <string>

namespace kv::editor {

// The last component as UTF-8 text; the whole text when it has no separator.
std::string display_file_name(const std::filesystem::path& path);

}  // namespace kv::editor
