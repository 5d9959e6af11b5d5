#pragma once
// The scanner models compiled into every program. msr1a is the default model.

#include <span>
#include <string_view>

#include "kv/devices/device_profile.h"

namespace kv::devices::profile {

DeviceProfile builtin_msr1a();
DeviceProfile builtin_msr3a();
DeviceProfile builtin_mwr4c_xt();

struct BuiltinProfile {
  std::string_view name;  // matched case-sensitively
  DeviceProfile (*make)();
};

// msr1a, msr3a, mwr4c_xt, in that order.
std::span<const BuiltinProfile> builtin_profiles();

// The table entry for a built-in name, or nullptr when no built-in has it.
const BuiltinProfile* find_builtin_profile(std::string_view name);

}  // namespace kv::devices::profile
