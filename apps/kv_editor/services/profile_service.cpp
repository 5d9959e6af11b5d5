/*
 * Holds the active device profile and announces each replacement. Setting a profile and selecting
 * one by model name both end in adopt_, which asks the installer before storing anything; hold
 * stores directly.
 */
#include "services/profile_service.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kv::editor {

core::Result<void> ProfileServiceImpl::set_profile(devices::DeviceProfile profile) {
  return adopt_(std::move(profile));
}

core::Result<void> ProfileServiceImpl::adopt_(devices::DeviceProfile profile) {
  if (installer_) {
    // The service's results carry code 0; the reason is the installer's.
    if (auto installed = installer_(profile); !installed.ok()) {
      return core::Error{0, installed.error().message};
    }
  }
  profile_ = std::move(profile);
  changed_.emit();
  return {};
}

void ProfileServiceImpl::hold(devices::DeviceProfile profile) {
  profile_ = std::move(profile);
  changed_.emit();
}

std::vector<ProfileLibraryEntry> ProfileServiceImpl::library_entries() const {
  std::vector<ProfileLibraryEntry> entries;
  if (library_ == nullptr) return entries;
  const auto own = library_->own_model_names();
  for (auto& name : library_->listed_model_names()) {
    // The binary search relies on the library returning its own names sorted.
    const bool builtin = !std::binary_search(own.begin(), own.end(), name);
    // The name is moved out only after the search above has used it.
    entries.push_back({std::move(name), builtin});
  }
  return entries;
}

core::Result<void> ProfileServiceImpl::select(std::string_view model) {
  // The library's own message stays with it; the caller words the failure itself.
  if (library_ == nullptr) return core::Error{0, {}};
  auto found = library_->find(model);
  if (!found.ok()) return core::Error{0, {}};
  return adopt_(std::move(found).value());
}

}  // namespace kv::editor
