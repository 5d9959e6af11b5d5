/*
 * Finds device profiles by name and offers them as lists or through a ProfileLibrary. A profile
 * file in the folder that loads takes the place of the built-in of the same name. The folder is
 * looked up once, under a mutex, and kept until set_profiles_dir_for_testing changes it.
 * load_profile_by_name and load_known_profiles read the folder on each call, while
 * all_known_profiles and a default-constructed ProfileLibrary share one list, loaded at first use
 * and kept until exit.
 */
#include "kv/devices/profile_library.h"

#include <algorithm>
#include <iterator>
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

// A static inside the function is built at first use, so a caller running during static
// initialisation of another source file still finds it ready.
std::mutex& dir_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& cached_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

// The folder beside the executable is taken without checking that it exists; if it does not, only
// built-ins are found.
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

// Returns a copy, because the cached path may be replaced as soon as the lock is released.
fs::path profiles_dir() {
  std::lock_guard lock(dir_mutex());
  auto& dir = cached_dir();
  if (!dir) dir = find_profiles_dir();
  return *dir;
}

// An empty folder clears the cache, and the next profiles_dir() searches again. The process-wide
// list, once loaded, does not follow the change.
void set_profiles_dir_for_testing(fs::path folder) {
  std::lock_guard lock(dir_mutex());
  if (folder.empty()) {
    cached_dir().reset();
  } else {
    cached_dir() = std::move(folder);
  }
}

// The name becomes a file name, so it may not lead out of the folder: "msr1a" passes, while "",
// "a/b" and "a..b" are refused.
bool is_valid_profile_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_name_char) &&
         name.find("..") == std::string_view::npos;
}

namespace {

// The profile of that name from `dir`, else the built-in; *from_folder tells which.
kv::core::Result<DeviceProfile> load_named(const fs::path& dir, std::string_view name,
                                           bool* from_folder) {
  if (from_folder != nullptr) *from_folder = false;
  if (!is_valid_profile_name(name)) return no_profile_named(name);
  const fs::path file = dir / (std::string(name) + ".json");
  if (is_regular(file)) {
    // A file that does not load is passed over without a message: the built-in of that name is
    // used, or the name counts as unknown.
    if (auto loaded = load_profile_file(file); loaded.ok()) {
      if (from_folder != nullptr) *from_folder = true;
      return loaded;
    }
  }
  if (const auto* builtin = find_builtin_profile(name)) return builtin->make();
  return no_profile_named(name);
}

// The default name comes first and the others follow in byte order. The set merges a file with the
// built-in of the same name, so each name is listed once.
std::vector<std::string> list_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& builtin : builtin_profiles()) names.emplace(builtin.name);

  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".json") continue;
      std::string stem = p.stem().string();
      // A name that load_profile_by_name would refuse is not offered.
      if (!is_valid_profile_name(stem) || !is_regular(p)) continue;
      // The file is parsed in full just to learn whether it can be offered. load_known reads it a
      // second time and checks the result again, as the file may have changed in between.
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

// Two parallel vectors: from_folder[i] belongs to profiles[i], so they must be filled together.
struct KnownProfiles {
  std::vector<DeviceProfile> profiles;
  std::vector<bool> from_folder;
};

KnownProfiles load_known(const fs::path& dir) {
  KnownProfiles known;
  for (const auto& name : list_names(dir)) {
    bool from_folder = false;
    if (auto loaded = load_named(dir, name, &from_folder); loaded.ok()) {
      known.profiles.push_back(std::move(loaded).value());
      known.from_folder.push_back(from_folder);
    }
  }
  return known;
}

// The static is initialised once, even when several threads call at the same time, and the
// folder's content at that moment is what counts.
const KnownProfiles& process_known_profiles() {
  static const KnownProfiles known = load_known(profiles_dir());
  return known;
}

}  // namespace

kv::core::Result<DeviceProfile> load_profile_by_name(std::string_view name) {
  return load_named(profiles_dir(), name, nullptr);
}

std::vector<std::string> list_profile_names() { return list_names(profiles_dir()); }

std::vector<DeviceProfile> load_known_profiles() { return load_known(profiles_dir()).profiles; }

const std::vector<DeviceProfile>& all_known_profiles() { return process_known_profiles().profiles; }

ProfileLibrary::ProfileLibrary()
    // The process-wide lists live until exit; the library only borrows them.
    : profiles_(&process_known_profiles().profiles, [](const std::vector<DeviceProfile>*) {}),
      own_(&process_known_profiles().from_folder, [](const std::vector<bool>*) {}) {}

// own_ takes its size from the argument before the body moves the vector away; a moved-from vector
// could no longer give the count.
ProfileLibrary::ProfileLibrary(std::vector<DeviceProfile> profiles)
    : own_(std::make_shared<const std::vector<bool>>(profiles.size(), false)) {
  profiles_ = std::make_shared<const std::vector<DeviceProfile>>(std::move(profiles));
}

// Built-ins come first, then own profiles: two and one give the flags false, false, true. The
// flags are sized before the insert, which makes builtin longer.
ProfileLibrary::ProfileLibrary(std::vector<DeviceProfile> builtin, std::vector<DeviceProfile> own) {
  std::vector<bool> flags(builtin.size(), false);
  flags.resize(builtin.size() + own.size(), true);
  builtin.insert(builtin.end(), std::make_move_iterator(own.begin()),
                 std::make_move_iterator(own.end()));
  profiles_ = std::make_shared<const std::vector<DeviceProfile>>(std::move(builtin));
  own_ = std::make_shared<const std::vector<bool>>(std::move(flags));
}

ProfileLibrary ProfileLibrary::from_folder(const fs::path& folder) {
  KnownProfiles known = load_known(folder);
  std::vector<DeviceProfile> builtin;
  std::vector<DeviceProfile> own;
  for (std::size_t i = 0; i < known.profiles.size(); ++i) {
    (known.from_folder[i] ? own : builtin).push_back(std::move(known.profiles[i]));
  }
  return ProfileLibrary(std::move(builtin), std::move(own));
}

std::vector<std::string> ProfileLibrary::model_names() const {
  std::vector<std::string> names;
  names.reserve(profiles_->size());
  for (const auto& p : *profiles_) names.push_back(p.identity.model);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ProfileLibrary::sorted_models_(bool own) const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < profiles_->size(); ++i) {
    if ((*own_)[i] == own) names.push_back((*profiles_)[i].identity.model);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Two sorted runs one after the other, not one sorted list: built-in models, then own ones. A
// model found in both groups appears twice.
std::vector<std::string> ProfileLibrary::listed_model_names() const {
  auto names = sorted_models_(false);
  auto own = sorted_models_(true);
  names.insert(names.end(), std::make_move_iterator(own.begin()),
               std::make_move_iterator(own.end()));
  return names;
}

std::vector<std::string> ProfileLibrary::own_model_names() const { return sorted_models_(true); }

// Matches identity.model, not the file name that load_profile_by_name uses. The profiles not
// marked as own are searched first, so they win when an own profile has the same model.
kv::core::Result<DeviceProfile> ProfileLibrary::find(std::string_view model) const {
  for (const bool own : {false, true}) {
    for (std::size_t i = 0; i < profiles_->size(); ++i) {
      if ((*own_)[i] == own && (*profiles_)[i].identity.model == model) return (*profiles_)[i];
    }
  }
  return no_profile_named(model);
}

}  // namespace kv::devices::profile
