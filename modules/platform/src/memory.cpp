#include "kv/platform/memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// The first line of a small file; empty when it cannot be read.
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::uint64_t> parse_bytes(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A mount table field with its octal escapes ("\040" for a space) undone.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct Cgroup2Mount {
  std::string root;  // the group the mount shows as its top, as the cgroup file names groups
  fs::path point;
};

std::optional<Cgroup2Mount> find_cgroup2_mount(const fs::path& mountinfo_file) {
  std::ifstream in(mountinfo_file);
  std::string line;
  while (std::getline(in, line)) {
    // ID, parent, device, root, mount point, options, optional fields, "-", type, ...
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(std::move(part));
    const auto dash = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 5 || dash == parts.end() || dash + 1 == parts.end()) continue;
    if (*(dash + 1) != "cgroup2") continue;
    return Cgroup2Mount{unescape_mount_field(parts[3]), fs::path(unescape_mount_field(parts[4]))};
  }
  return std::nullopt;
}

// The room a group's own limit leaves; unset when it sets none (or tells nothing readable).
std::optional<std::uint64_t> group_room(const fs::path& group) {
  const std::string max_text = first_line(group / "memory.max");
  const auto max = parse_bytes(max_text);
  if (!max) return std::nullopt;  // "max", or no memory controller here
  const auto current = parse_bytes(first_line(group / "memory.current"));
  if (!current) return std::nullopt;
  std::uint64_t reclaimable = 0;
  std::ifstream stat(group / "memory.stat");
  for (std::string key, value; stat >> key >> value;) {
    if (key == "inactive_file") {
      reclaimable = parse_bytes(value).value_or(0);
      break;
    }
  }
  const std::uint64_t used = *current > reclaimable ? *current - reclaimable : 0;
  return *max > used ? *max - used : 0;
}

}  // namespace

std::optional<std::uint64_t> meminfo_available_bytes(const fs::path& meminfo) {
  std::ifstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "MemAvailable:";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::istringstream fields(line.substr(kKey.size()));
    std::string number;
    std::string unit;
    fields >> number >> unit;
    const auto kib = parse_bytes(number);
    if (!kib || unit != "kB" || *kib > (~std::uint64_t{0} >> 10)) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cgroup_memory_room(const fs::path& cgroup_file,
                                                const fs::path& mountinfo_file) {
  // The unified hierarchy's line is "0::<group>"; the others name their controllers.
  std::ifstream in(cgroup_file);
  std::optional<std::string> group;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  }
  if (!group || group->empty() || group->front() != '/') return std::nullopt;
  const auto mount = find_cgroup2_mount(mountinfo_file);
  if (!mount) return std::nullopt;
  // A mount whose top is a group below the hierarchy's root (a container without a cgroup
  // namespace) shows the process's group under the part of its name past that top.
  std::string relative = *group;
  if (mount->root != "/") {
    if (relative.rfind(mount->root, 0) != 0 ||
        (relative.size() > mount->root.size() && relative[mount->root.size()] != '/'))
      return std::nullopt;
    relative = relative.substr(mount->root.size());
  }
  fs::path dir = mount->point;
  std::vector<fs::path> groups{dir};
  for (const auto& part : fs::path(relative).relative_path()) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    dir /= part;
    groups.push_back(dir);
  }
  std::optional<std::uint64_t> room;
  for (const auto& g : groups) {
    if (const auto r = group_room(g)) room = room ? std::min(*room, *r) : *r;
  }
  return room;
}

std::optional<std::uint64_t> available_memory_bytes() {
  const auto system = meminfo_available_bytes("/proc/meminfo");
  const auto group = cgroup_memory_room("/proc/self/cgroup", "/proc/self/mountinfo");
  if (system && group) return std::min(*system, *group);
  return system ? system : group;
}

void return_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace kv::platform
