#pragma once
// Device-profile JSON files as the programs read them.

#include <filesystem>
#include <string_view>

#include "kv/core/result.h"
#include "kv/devices/device_profile.h"

namespace kv::devices::profile {

// Reads and checks the text of a profile file. Every failure is code 1: the JSON library's
// message for a syntax error, "<section>.<key> is required", "<section>.<key>: <library type
// error>", a range message such as "geometry.last_step must be <= 65535", or the message of
// DeviceProfile::validate. Nothing is thrown; no partly read profile is returned.
kv::core::Result<DeviceProfile> parse_profile_json(std::string_view text);

// parse_profile_json of a file's content; "could not open '<path>'" with code 3 when the file
// cannot be opened or is a folder.
kv::core::Result<DeviceProfile> load_profile_file(const std::filesystem::path& path);

}  // namespace kv::devices::profile
