#include "kv/devices/profile_library.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "kv/core/strings.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_reader.h"
#include "kv/platform/process.h"

namespace kv::devices::profile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultProfileName = "msr1a";

std::mutex& dir_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& cached_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

fs::path find_profiles_dir() {
  if (const auto exe = kv::platform::executable_path(); exe && exe->has_parent_path()) {
    return exe->parent_path() / "profiles";
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // Without a readable working directory the relative name still resolves at open time.
  return ec ? fs::path("profiles") : cwd / "profiles";
}

kv::core::Error no_profile_named(std::string_view name) {
  return kv::core::make_invalid_argument_error("no profile named '" +
                                               kv::core::clip_for_message(name) + "'");
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// A FIFO or device named like a profile would block or misbehave on open; only regular files
// (or links to them) are read from the folder.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path profiles_dir() {
  std::lock_guard lock(dir_mutex());
  auto& dir = cached_dir();
  if (!dir) dir = find_profiles_dir();
  return *dir;
}

void set_profiles_dir_for_testing(fs::path folder) {
  std::lock_guard lock(dir_mutex());
  if (folder.empty()) {
    cached_dir().reset();
  } else {
    cached_dir() = std::move(folder);
  }
}

bool is_valid_profile_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_name_char) &&
         name.find("..") == std::string_view::npos;
}

kv::core::Result<DeviceProfile> load_profile_by_name(std::string_view name) {
  if (!is_valid_profile_name(name)) return no_profile_named(name);
  const fs::path file = profiles_dir() / (std::string(name) + ".json");
  if (is_regular(file)) {
    if (auto loaded = load_profile_file(file); loaded.ok()) return loaded;
  }
  if (const auto* builtin = find_builtin_profile(name)) return builtin->make();
  return no_profile_named(name);
}

std::vector<std::string> list_profile_names() {
  std::set<std::string> names;
  for (const auto& builtin : builtin_profiles()) names.emplace(builtin.name);

  const fs::path dir = profiles_dir();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".json") continue;
      std::string stem = p.stem().string();
      // A name that load_profile_by_name would refuse is not offered.
      if (!is_valid_profile_name(stem) || !is_regular(p)) continue;
      if (load_profile_file(p).ok()) names.insert(std::move(stem));
    }
  }

  // std::set orders std::string by byte value already.
  std::vector<std::string> out;
  out.reserve(names.size());
  out.emplace_back(kDefaultProfileName);
  for (auto& n : names) {
    if (n != kDefaultProfileName) out.push_back(n);
  }
  return out;
}

std::vector<DeviceProfile> load_known_profiles() {
  std::vector<DeviceProfile> profiles;
  for (const auto& name : list_profile_names()) {
    if (auto loaded = load_profile_by_name(name); loaded.ok()) {
      profiles.push_back(std::move(loaded).value());
    }
  }
  return profiles;
}

const std::vector<DeviceProfile>& all_known_profiles() {
  static const std::vector<DeviceProfile> profiles = load_known_profiles();
  return profiles;
}

ProfileLibrary::ProfileLibrary()
    // The process-wide list lives until exit; the library only borrows it.
    : profiles_(&all_known_profiles(), [](const std::vector<DeviceProfile>*) {}) {}

ProfileLibrary::ProfileLibrary(std::vector<DeviceProfile> profiles)
    : profiles_(std::make_shared<const std::vector<DeviceProfile>>(std::move(profiles))) {}

std::vector<std::string> ProfileLibrary::model_names() const {
  std::vector<std::string> names;
  names.reserve(profiles_->size());
  for (const auto& p : *profiles_) names.push_back(p.identity.model);
  std::sort(names.begin(), names.end());
  return names;
}

kv::core::Result<DeviceProfile> ProfileLibrary::find(std::string_view model) const {
  for (const auto& p : *profiles_) {
    if (p.identity.model == model) return p;
  }
  return no_profile_named(model);
}

}  // namespace kv::devices::profile
