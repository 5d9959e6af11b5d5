#include "kv/update/installer_downloader.h"

// A file of its own, apart from the download, so that what reads the update server's answers
// can be built without it (the update answer's fuzz target is).

namespace kv::update {
namespace {

constexpr std::size_t kMaxInstallerNameLength = 128;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

std::string installer_file_name(std::string_view url) {
  const std::string_view before_query = url.substr(0, url.find('?'));
  const auto slash = before_query.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == before_query.size()) {
    return std::string(kDefaultInstallerName);
  }
  const std::string_view name = before_query.substr(slash + 1);
  // The name becomes a file name: nothing that could leave the folder, hide the file or carry
  // bytes a file system or a later reader would treat specially. A leading dot does the first
  // two ("..") or the second (".bashrc").
  if (name.starts_with('.') || name.size() > kMaxInstallerNameLength) {
    return std::string(kDefaultInstallerName);
  }
  for (char c : name) {
    if (!is_name_char(c)) return std::string(kDefaultInstallerName);
  }
  return std::string(name);
}

}  // namespace kv::update
