#pragma once
// The editor's active device profile over its profile library. UI thread only.

#include <string_view>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "services/profile_service_interface.h"
#include "services/signal.h"

namespace kv::editor {

class ProfileServiceImpl final : public IProfileService {
 public:
  // The library is borrowed and must outlive the service.
  ProfileServiceImpl(devices::profile::ProfileLibrary* library, devices::DeviceProfile profile)
      : library_(library), profile_(std::move(profile)) {}

  const devices::DeviceProfile& profile() const override { return profile_; }
  core::Result<void> set_profile(devices::DeviceProfile profile) override;
  std::vector<ProfileLibraryEntry> library_entries() const override;
  core::Result<void> select(std::string_view model) override;
  devices::profile::ProfileLibrary& library() override { return *library_; }
  const devices::profile::ProfileLibrary& library() const override { return *library_; }
  Signal<>& changed() override { return changed_; }

 private:
  devices::profile::ProfileLibrary* library_;
  devices::DeviceProfile profile_;
  Signal<> changed_;
};

}  // namespace kv::editor
