#pragma once
// What a scanner answers to VV, PP and II, as three sections of (field, value) rows: built from
// the live replies or emulated from a device profile, drawn as tables and saved as text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/zeva/zeva_reply.h"

namespace kv::editor {

class IFileDialogs;
class IToastBus;

struct SensorInfoSection {
  std::string title;
  std::string status;
  std::vector<std::pair<std::string, std::string>> rows;
  friend bool operator==(const SensorInfoSection&, const SensorInfoSection&) = default;
};

// VV, PP and II in this order.
struct SensorInfoSnapshot {
  std::array<SensorInfoSection, 3> sections;
  friend bool operator==(const SensorInfoSnapshot&, const SensorInfoSnapshot&) = default;
};

// The replies an emulated scanner with this profile gives at the steady-clock time (ns).
SensorInfoSnapshot build_sensor_info_from_profile(const kv::devices::DeviceProfile& profile,
                                                  std::int64_t steady_time_ns);
SensorInfoSnapshot build_sensor_info_from_replies(const std::optional<kv::devices::ZevaReply>& vv,
                                                  const std::optional<kv::devices::ZevaReply>& pp,
                                                  const std::optional<kv::devices::ZevaReply>& ii);
SensorInfoSection sensor_info_section_from_reply(
    const char* command, const std::optional<kv::devices::ZevaReply>& reply);

// Steps per full turn for an angular resolution: "0" when that is not a positive resolution or
// the count is beyond 32 bits.
std::string sensor_info_steps_per_turn(float angular_resolution_deg);
// A millisecond time modulo 2^24 as four characters of the protocol's 6-bit encoding.
std::string sensor_info_time_text(std::int64_t milliseconds);

void append_sensor_info_section(std::string& out, const SensorInfoSection& section);
// The file's whole text: VV, a blank line, PP, a blank line, II.
std::string sensor_info_file_text(const SensorInfoSnapshot& snapshot);

void draw_sensor_info_section(const SensorInfoSection& section);

// Asks for a path, then writes the snapshot as it was at the press. A failed write is toasted
// when a toast bus is given.
void request_save_sensor_info_to_file(IFileDialogs& dialogs, SensorInfoSnapshot snapshot,
                                      IToastBus* toasts = nullptr);

}  // namespace kv::editor
