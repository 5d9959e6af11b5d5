#pragma once

#include "kv/core/result.h"
#include "kv/devices/device_profile.h"

namespace kv::editor {

// The holder of the active device profile.
class IProfileService {
 public:
  virtual ~IProfileService() = default;
  virtual const devices::DeviceProfile& profile() const = 0;
  // Makes the profile the active one and announces the change to the subscribers.
  virtual core::Result<void> set_profile(devices::DeviceProfile profile) = 0;
};

}  // namespace kv::editor
