#pragma once
// Device-profile JSON files as the profiling tool writes them: the one writer whose output the
// profile reader takes back unchanged in meaning.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/core/result.h"
#include "kv/devices/device_profile.h"

namespace kv::devices {

// File texts of the enumerations; values outside the known ones give "unknown", "ccw" and
// "generic".
std::string_view protocol_variant_text(ProtocolVariant value);
std::string_view motor_direction_text(MotorDirection value);
std::string_view measurement_principle_text(MeasurementPrinciple value);

// Fifteen sections, keys sorted; reals are the single-precision fields widened to double.
nlohmann::json profile_to_json(const DeviceProfile& profile);

// The file's text: indent of two, one line feed after the closing brace. Throws the JSON
// library's error when a text field is not valid UTF-8.
std::string render_device_profile(const DeviceProfile& profile);

// Runs on the finished temporary file before it replaces the destination; an error keeps the
// destination as it was and comes back from write_device_profile unchanged.
using ProfileFileCheck = std::function<kv::core::Result<void>(const std::filesystem::path&)>;

// Validates (its error unchanged), creates the destination's folder chain ("could not create
// directory '<dir>': <reason>", code 3), renders (throws as render_device_profile does) and
// writes the text to a temporary file beside the destination, flushed to disk; the file is
// renamed over the destination only after `check` (when given) passed. Any failure leaves the
// destination untouched: "could not open '<path>' for writing" (code 3) when the temporary
// file cannot be written, or the check's error.
kv::core::Result<void> write_device_profile(const DeviceProfile& profile,
                                            const std::filesystem::path& destination,
                                            const ProfileFileCheck& check = {});

}  // namespace kv::devices
