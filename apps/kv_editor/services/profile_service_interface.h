#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kv/core/result.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "services/signal.h"

namespace kv::editor {

// One line of the profile list: the model name the library finds it under, and whether it is
// built in (not one of the library's own, file-based profiles).
struct ProfileLibraryEntry {
  std::string name;
  bool builtin = true;

  friend bool operator==(const ProfileLibraryEntry&, const ProfileLibraryEntry&) = default;
};

// The holder of the active device profile.
class IProfileService {
 public:
  virtual ~IProfileService() = default;
  virtual const devices::DeviceProfile& profile() const = 0;
  // Makes the profile the active one and announces the change to the subscribers; a profile
  // the pipeline refuses fails (code 0, with the reason) and changes nothing.
  virtual core::Result<void> set_profile(devices::DeviceProfile profile) = 0;
  // The library's listing: built-in names sorted, then its own, sorted.
  virtual std::vector<ProfileLibraryEntry> library_entries() const = 0;
  // The library's profile of that model name becomes the active one (announced); a name the
  // library does not know, or a profile the pipeline refuses, fails with code 0 and changes
  // nothing.
  virtual core::Result<void> select(std::string_view model) = 0;
  virtual devices::profile::ProfileLibrary& library() = 0;
  virtual const devices::profile::ProfileLibrary& library() const = 0;
  virtual Signal<>& changed() = 0;
};

}  // namespace kv::editor
