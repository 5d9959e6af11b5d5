#pragma once
// What the gateway's handshake told the tool about the scanner, and how that and the command
// probe become device-profile fields.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/devices/gateway_listener.h"
#include "kv/devices/gateway_records.h"

namespace kv::profile_sensor {

// A probed scan command and the scanner's status: two characters, or "ERR" (no connection,
// failed write, short status line) or "FMT" (echo or status line unreadable).
struct ProbeResult {
  std::string command;
  std::string status;
  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

// Filled by the listener on the I/O thread, read by the program under the mutex.
struct ProbeState {
  std::mutex mutex;
  std::optional<kv::devices::GatewayIdentity> identity;
  kv::devices::GatewayGeometry geometry;
  bool geometry_received = false;
  bool ii_seen = false;
  // The failure text of the connection as it stands: emptied whenever the link comes up again,
  // so that a time-out names what ended this attempt, not a refusal or reset before it.
  std::string connection_error;
};

// A copy of a ProbeState's fields, taken under its mutex.
struct ProbeSnapshot {
  std::optional<kv::devices::GatewayIdentity> identity;
  kv::devices::GatewayGeometry geometry;
  bool geometry_received = false;
  bool ii_seen = false;
  std::string connection_error;
};

ProbeSnapshot take_snapshot(ProbeState& state);
// Identity, geometry and II have arrived and the gateway streams.
bool handshake_complete(const ProbeSnapshot& snapshot, kv::devices::GatewayPhase phase);

// Records the connection's failure texts, the VV identity, the PP geometry and the arrival of
// the II reply; ignores the rest.
class ProbeListener final : public kv::devices::IGatewayListener {
 public:
  explicit ProbeListener(ProbeState* state) : state_(state) {}

  void on_state(kv::devices::GatewayPhase phase, std::string_view text) override;
  void on_identity(const kv::devices::GatewayIdentity& identity) override;
  void on_vv_reply(const kv::devices::ZevaReply&) override {}
  void on_geometry(const kv::devices::GatewayGeometry& geometry) override;
  void on_pp_reply(const kv::devices::ZevaReply&) override {}
  void on_scan(const kv::devices::zeva::DecodedScan&) override {}
  void on_ii_reply(const kv::devices::ZevaReply& reply) override;
  void on_status_info(const kv::devices::zeva::StatusInfo&) override {}
  void on_st_reply(const kv::devices::SensorStatusCode&) override {}
  void on_time_sync(std::int64_t, std::int64_t) override {}
  void on_scan_support(std::uint16_t) override {}

 private:
  ProbeState* state_;
};

// Makes the scanner's identity texts valid UTF-8, each byte that starts no valid sequence
// becoming U+FFFD, as the profile file holds only UTF-8. Yields the tags of the fields it
// changed ("VEND", "PROD", "FIRM", "PROT", "SERI"), in that order.
std::vector<std::string_view> repair_identity_texts(kv::devices::GatewayIdentity& identity);

// "ZEVA 2.0" for any text naming the protocol family (any case) or an empty one; any other
// text unchanged.
std::string protocol_from_text(std::string_view text);
// The first known model name contained in the text, case-sensitive.
std::optional<std::string> recognize_model(std::string_view text);

// Whether the scanner knows the command: it answered with a status other than "0E"/"0F".
bool command_supported(const std::vector<ProbeResult>& results, std::string_view command);
// Sets the flag when any command of the group is known, clears it when every one was refused
// with "0E"/"0F", and leaves it otherwise (some probe failed).
void apply_capability(const std::vector<ProbeResult>& results,
                      std::initializer_list<std::string_view> commands, bool& flag);
// The three capability flags from the probe, in the order intensity, multi-echo, IO.
void apply_capabilities(const std::vector<ProbeResult>& results,
                        kv::devices::DeviceProfile& profile);

// False when ARES is below 1 or AMAX below AMIN.
bool geometry_usable(const kv::devices::GatewayGeometry& geometry);
// Identity texts over the baseline's (empty ones keep the baseline), protocol and model.
void apply_identity(const kv::devices::GatewayIdentity& identity,
                    kv::devices::DeviceProfile& profile);
// Step window, resolution, range and scan speed; the geometry must be usable.
void apply_geometry(const kv::devices::GatewayGeometry& geometry,
                    kv::devices::DeviceProfile& profile);

}  // namespace kv::profile_sensor
