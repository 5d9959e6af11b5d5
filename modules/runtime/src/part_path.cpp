#include "kv/capture/part_path.h"

namespace kv::capture {

std::filesystem::path part_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".part";
  return out;
}

}  // namespace kv::capture
