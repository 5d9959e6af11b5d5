/*
 * Collects what the sensor reports and folds it into a baseline device profile. ProbeListener
 * writes the gateway's callbacks into a ProbeState under its mutex, and take_snapshot copies them
 * out so that handshake_complete can judge one consistent set. The apply functions then overwrite
 * parts of the profile; a baseline value can stay where the sensor gave nothing definite. Callers
 * must check geometry_usable before apply_geometry.
 */
#include "kv/profile_sensor/profile_capture.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cctype>

#include "kv/core/strings.h"

namespace kv::profile_sensor {
namespace {

constexpr std::array<std::string_view, 7> kKnownModels = {
    "MSR-1A", "MSR-1B", "MSR-2A", "MSR-3A", "MQT-3A-W", "TNX-0A-C1", "MWR-4C-XT"};

bool refused(std::string_view status) { return status == "0E" || status == "0F"; }

const ProbeResult* find_result(const std::vector<ProbeResult>& results, std::string_view command) {
  for (const auto& r : results) {
    if (r.command == command) return &r;
  }
  return nullptr;
}

std::uint16_t clamp_u16(std::int64_t value, std::int64_t low = 0) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, low, 65535));
}

}  // namespace

// The lock is held until the whole copy is made, so no callback can change one field between two
// others.
ProbeSnapshot take_snapshot(ProbeState& state) {
  std::lock_guard lock(state.mutex);
  return {state.identity, state.geometry, state.geometry_received, state.ii_seen,
          state.connection_error};
}

bool handshake_complete(const ProbeSnapshot& snapshot, kv::devices::GatewayPhase phase) {
  return snapshot.identity.has_value() && snapshot.geometry_received && snapshot.ii_seen &&
         phase == kv::devices::GatewayPhase::Complete;
}

void ProbeListener::on_state(kv::devices::GatewayPhase phase, std::string_view text) {
  using kv::devices::GatewayPhase;
  std::lock_guard lock(state_->mutex);
  // A link that got as far as the handshake makes an older failure stale. Clearing comes before
  // the store below, so text delivered with this same call is kept.
  if (phase == GatewayPhase::InHandshake || phase == GatewayPhase::Complete) {
    state_->connection_error.clear();
  }
  if (!text.empty()) state_->connection_error = std::string(text);
}

void ProbeListener::on_identity(const kv::devices::GatewayIdentity& identity) {
  std::lock_guard lock(state_->mutex);
  state_->identity = identity;
}

void ProbeListener::on_geometry(const kv::devices::GatewayGeometry& geometry) {
  std::lock_guard lock(state_->mutex);
  state_->geometry = geometry;
  state_->geometry_received = true;
}

void ProbeListener::on_ii_reply(const kv::devices::ZevaReply&) {
  std::lock_guard lock(state_->mutex);
  state_->ii_seen = true;
}

// Rewrites the texts in place and returns the tags of the changed ones, in the order of the table.
// The tags are literals, so the returned views stay valid.
std::vector<std::string_view> repair_identity_texts(kv::devices::GatewayIdentity& identity) {
  std::vector<std::string_view> repaired;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"VEND", &identity.vendor},   {"PROD", &identity.product}, {"FIRM", &identity.firmware},
      {"PROT", &identity.protocol}, {"SERI", &identity.serial},
  };
  for (const auto& [tag, text] : fields) {
    std::string valid = kv::core::to_valid_utf8(*text);
    if (valid == *text) continue;
    *text = std::move(valid);
    repaired.push_back(tag);
  }
  return repaired;
}

std::string protocol_from_text(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Any spelling of the name gives the fixed text: "zeva 2.2" also becomes "ZEVA 2.0". Other text
  // is returned unchanged.
  if (upper.size() >= 4 && upper.find("ZEVA") != std::string::npos) return "ZEVA 2.0";
  if (!text.empty()) return std::string(text);
  return "ZEVA 2.0";
}

// Finds a known name anywhere in the text, with matching case; the first hit in table order wins.
std::optional<std::string> recognize_model(std::string_view text) {
  for (const auto name : kKnownModels) {
    if (text.find(name) != std::string_view::npos) return std::string(name);
  }
  return std::nullopt;
}

// A command that was not probed counts as unsupported. Any status other than a refusal, ERR or FMT
// counts as support, so 01 and 0C do as much as 00.
bool command_supported(const std::vector<ProbeResult>& results, std::string_view command) {
  const ProbeResult* r = find_result(results, command);
  if (!r || r->status == "ERR" || r->status == "FMT") return false;
  return !refused(r->status);
}

// One supported command sets the flag; it is cleared only if every command was refused. A missing,
// ERR or FMT result proves nothing either way, so without a supported command the flag then keeps
// its baseline value.
void apply_capability(const std::vector<ProbeResult>& results,
                      std::initializer_list<std::string_view> commands, bool& flag) {
  bool all_refused = true;
  for (const auto command : commands) {
    if (command_supported(results, command)) {
      flag = true;
      return;
    }
    const ProbeResult* r = find_result(results, command);
    if (!r || !refused(r->status)) all_refused = false;
  }
  if (all_refused) flag = false;
}

void apply_capabilities(const std::vector<ProbeResult>& results,
                        kv::devices::DeviceProfile& profile) {
  apply_capability(results, {"GE", "ME", "HE", "NE"}, profile.capabilities.intensity);
  apply_capability(results, {"HD", "ND", "HE", "NE"}, profile.capabilities.multiecho);
  apply_capability(results, {"GF", "GG", "MF", "MG"}, profile.capabilities.io_information);
}

// At least one step is required because apply_geometry divides 360 degrees by the step count.
bool geometry_usable(const kv::devices::GatewayGeometry& g) {
  return g.total_steps >= 1 && g.end_step >= g.start_step;
}

void apply_identity(const kv::devices::GatewayIdentity& identity,
                    kv::devices::DeviceProfile& profile) {
  auto& id = profile.identity;
  if (!identity.vendor.empty()) id.vendor = identity.vendor;
  if (!identity.product.empty()) id.product = identity.product;
  if (!identity.firmware.empty()) id.firmware = identity.firmware;
  id.protocol = protocol_from_text(identity.protocol);
  if (!identity.serial.empty()) id.serial = identity.serial;
  // The product text is tried first, then the vendor text. The baseline model stays if neither
  // names a known one, and UNKNOWN only fills an empty model.
  if (auto model = recognize_model(identity.product)) {
    id.model = *model;
  } else if (auto from_vendor = recognize_model(identity.vendor)) {
    id.model = *from_vendor;
  } else if (id.model.empty()) {
    id.model = "UNKNOWN";
  }
}

void apply_geometry(const kv::devices::GatewayGeometry& g, kv::devices::DeviceProfile& profile) {
  auto& geo = profile.geometry;
  geo.first_step = clamp_u16(g.start_step);
  geo.last_step = clamp_u16(g.end_step);
  // The std::max keeps the upper bound from falling below the lower, which std::clamp does not
  // allow. With steps 10 to 100 a front step of 2 becomes 10 and 500 becomes 100.
  geo.front_step = static_cast<std::uint16_t>(std::clamp<std::int64_t>(
      g.front_step, geo.first_step, std::max(geo.first_step, geo.last_step)));
  geo.angular_resolution_deg = 360.0f / static_cast<float>(g.total_steps);
  profile.range.min_mm = g.min_distance;
  profile.range.max_mm = g.max_distance;
  profile.range.detection_max_mm =
      std::max<std::uint32_t>(profile.range.detection_max_mm, g.max_distance);
  // A speed of zero or less leaves the baseline's in place; 100000 is stored as 65535.
  if (g.motor_speed > 0) profile.timing.scan_rpm = clamp_u16(g.motor_speed, 1);
}

}  // namespace kv::profile_sensor
