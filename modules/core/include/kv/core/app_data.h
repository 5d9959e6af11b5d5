#pragma once
// Where settings and state files live.

#include <filesystem>
#include <string_view>

namespace kv::core {

// Sets the process-wide application-data folder (before other threads start); an empty path
// restores the default "kv_editor".
void set_app_data_folder(std::filesystem::path folder);

// The current application-data folder.
std::filesystem::path app_data_folder();

// Path of a settings or state file of that name: folder/name for an absolute folder;
// APPDATA/folder/name when APPDATA is set; else the user's roaming config folder/folder/name;
// else "<folder>_<name>" relative to the working directory.
std::filesystem::path app_data_path(std::string_view file_name);

}  // namespace kv::core
