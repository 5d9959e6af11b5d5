#pragma once
// Profiles by name: the "profiles" folder beside the program, the built-in models behind it,
// the list of known names, and the editor's read-only view by model name.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv/core/result.h"
#include "kv/devices/device_profile.h"

namespace kv::devices::profile {

// The folder "profiles" beside the running program, else "profiles" in the working
// directory. Worked out once per process and cached; safe from any thread.
std::filesystem::path profiles_dir();

// Replaces the cached folder so tests do not depend on where the test binary lives; an empty
// path forgets it, so the next profiles_dir() works it out again.
void set_profiles_dir_for_testing(std::filesystem::path folder);

// A name that may become a file name in the profiles folder: non-empty; only ASCII letters,
// digits, '_', '.' and '-'; no "..". Anything else could reach outside the folder.
bool is_valid_profile_name(std::string_view name);

// profiles folder / (name + ".json") when that file reads and validates, else the built-in
// of that name, else "no profile named '<name>'" (code 1). A file's own error is dropped, so
// a broken file falls back to the built-in.
kv::core::Result<DeviceProfile> load_profile_by_name(std::string_view name);

// The built-in names plus the stem of every readable, valid ".json" file in the profiles
// folder, sorted by byte value with "msr1a" moved to the front. Rebuilt on every call.
std::vector<std::string> list_profile_names();

// load_profile_by_name of every listed name, in list order, skipping those that fail.
std::vector<DeviceProfile> load_known_profiles();

// load_known_profiles() taken once per process on first use; later changes to the folder are
// not seen.
const std::vector<DeviceProfile>& all_known_profiles();

// The editor's read-only view of the known profiles, answered by model name. It knows which
// profiles are its own (read from a profiles folder) and which are built in.
class ProfileLibrary {
 public:
  // Over all_known_profiles(); those read from the folder are its own.
  ProfileLibrary();
  // Over the given profiles, all counted as built in, for callers that hold their own list.
  explicit ProfileLibrary(std::vector<DeviceProfile> profiles);
  // The built-in profiles and the library's own, kept apart.
  ProfileLibrary(std::vector<DeviceProfile> builtin, std::vector<DeviceProfile> own);

  // The built-in profiles and every profile file of `folder` that reads and validates, read
  // now; a file named like a built-in takes its place, as load_profile_by_name does.
  static ProfileLibrary from_folder(const std::filesystem::path& folder);

  // identity.model of every profile, sorted by byte value.
  std::vector<std::string> model_names() const;

  // The list the editor offers: the built-in model names sorted, then the library's own,
  // sorted (each by byte value).
  std::vector<std::string> listed_model_names() const;
  // The model names of the library's own profiles, sorted by byte value.
  std::vector<std::string> own_model_names() const;

  // A copy of the first built-in profile whose identity.model equals `model` exactly, else
  // the first of the library's own, else "no profile named '<model>'" (code 1).
  kv::core::Result<DeviceProfile> find(std::string_view model) const;

 private:
  std::vector<std::string> sorted_models_(bool own) const;

  std::shared_ptr<const std::vector<DeviceProfile>> profiles_;
  // Parallel to profiles_: true for a profile of the library's own.
  std::shared_ptr<const std::vector<bool>> own_;
};

}  // namespace kv::devices::profile
