/*
 * Builds the paths of per-user files from one process-wide folder. An absolute folder is used
 * directly; otherwise it is placed under APPDATA when that is set and not empty, then under the
 * platform's roaming directory. Set the folder before asking for paths, since each call reads its
 * current value.
 */
#include "kv/core/app_data.h"

#include <cstdlib>
#include <string>

#include "kv/platform/user_dirs.h"

namespace kv::core {
namespace {

const std::filesystem::path kDefaultFolder = "kv_editor";

// Written once at start-up before other threads run, then only read: no lock, by design.
std::filesystem::path& folder_storage() {
  static std::filesystem::path folder = kDefaultFolder;
  return folder;
}

}  // namespace

void set_app_data_folder(std::filesystem::path folder) {
  folder_storage() = folder.empty() ? kDefaultFolder : std::move(folder);
}

std::filesystem::path app_data_folder() { return folder_storage(); }

std::filesystem::path app_data_path(std::string_view file_name) {
  const std::filesystem::path& folder = folder_storage();
  if (folder.has_root_directory()) return folder / file_name;

  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
    return std::filesystem::path(appdata) / folder / file_name;
  }
  if (auto roaming = kv::platform::roaming_config_dir()) return *roaming / folder / file_name;

  // With no base directory the folder name becomes a file prefix, so "a.json" under the default
  // folder gives "kv_editor_a.json", relative to the working directory.
  return std::filesystem::path(folder.string() + "_" + std::string(file_name));
}

}  // namespace kv::core
