#pragma once
// The editor's active device profile over its profile library. UI thread only.

#include <functional>
#include <string_view>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "services/profile_service_interface.h"
#include "services/signal.h"

namespace kv::editor {

class ProfileServiceImpl final : public IProfileService {
 public:
  // Puts a profile into service (the pipeline); a failure refuses it, with the reason.
  using Installer = std::function<core::Result<void>(const devices::DeviceProfile&)>;

  // The library is borrowed and must outlive the service.
  ProfileServiceImpl(devices::profile::ProfileLibrary* library, devices::DeviceProfile profile)
      : library_(library), profile_(std::move(profile)) {}

  // Every profile set or selected from now on goes through the installer before it becomes the
  // active one. One it refuses never does: the active profile stays the one in service, so the
  // window goes on showing what is served (and the motor's set point follows it), nothing is
  // announced, and the installer's error is returned. Without an installer every profile is
  // taken.
  void set_installer(Installer installer) { installer_ = std::move(installer); }

  const devices::DeviceProfile& profile() const override { return profile_; }
  core::Result<void> set_profile(devices::DeviceProfile profile) override;
  std::vector<ProfileLibraryEntry> library_entries() const override;
  core::Result<void> select(std::string_view model) override;
  // Makes the profile the active one, announced, without putting it into service: for a
  // workspace that serves another source's scans and keeps serving them. The switch to the
  // simulation installs the active profile.
  void hold(devices::DeviceProfile profile);
  devices::profile::ProfileLibrary& library() override { return *library_; }
  const devices::profile::ProfileLibrary& library() const override { return *library_; }
  Signal<>& changed() override { return changed_; }

 private:
  devices::profile::ProfileLibrary* library_;
  // Installs and makes active, announcing it; the installer's error otherwise.
  core::Result<void> adopt_(devices::DeviceProfile profile);

  devices::DeviceProfile profile_;
  Installer installer_;
  Signal<> changed_;
};

}  // namespace kv::editor
