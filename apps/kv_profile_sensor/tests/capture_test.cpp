/*
 * Checks the functions that turn sensor answers into a profile, without any network: texts,
 * geometry, probe statuses and listener callbacks are passed in directly. Tests that apply
 * identity or geometry start from the built-in MSR-1A profile and keep an untouched copy, so they
 * can tell an overwritten value from one left alone. The listener tests read back through
 * take_snapshot, as the program does.
 */
#include "kv/profile_sensor/profile_capture.h"

#include <gtest/gtest.h>

#include "kv/devices/builtin_profiles.h"

namespace kv::profile_sensor {
namespace {

using kv::devices::DeviceProfile;
using kv::devices::GatewayGeometry;
using kv::devices::GatewayIdentity;

TEST(ProfileCaptureTest, ProtocolText) {
  EXPECT_EQ(protocol_from_text("zeva 2.2"), "ZEVA 2.0");
  EXPECT_EQ(protocol_from_text("Zeva"), "ZEVA 2.0");
  EXPECT_EQ(protocol_from_text("SCIP-ish 1.1 "), "SCIP-ish 1.1 ");
  EXPECT_EQ(protocol_from_text(""), "ZEVA 2.0");
}

TEST(ProfileCaptureTest, ModelRecognition) {
  EXPECT_EQ(recognize_model("Scanner MSR-1A rev2"), "MSR-1A");
  EXPECT_EQ(recognize_model("MWR-4C-XT"), "MWR-4C-XT");
  EXPECT_EQ(recognize_model("msr-1a"), std::nullopt);
  EXPECT_EQ(recognize_model(""), std::nullopt);

  DeviceProfile p = kv::devices::profile::builtin_msr1a();
  const DeviceProfile baseline = p;
  // The five texts are vendor, product, firmware, protocol and serial. TSL names no known model,
  // so the vendor text supplies it; the empty firmware and serial leave the baseline's.
  apply_identity({"Vendor MWR-4C-XT", "TSL", "", "zeva2.0", ""}, p);
  EXPECT_EQ(p.identity.model, "MWR-4C-XT");
  EXPECT_EQ(p.identity.vendor, "Vendor MWR-4C-XT");
  EXPECT_EQ(p.identity.product, "TSL");
  EXPECT_EQ(p.identity.firmware, baseline.identity.firmware);
  EXPECT_EQ(p.identity.serial, baseline.identity.serial);
  EXPECT_EQ(p.identity.protocol, "ZEVA 2.0");
  EXPECT_EQ(p.identity.variant, baseline.identity.variant);

  p = baseline;
  // Recognition is case sensitive, so msr-3a matches nothing and the baseline model stays.
  apply_identity({"v", "msr-3a", "f", "", "S1"}, p);
  EXPECT_EQ(p.identity.model, baseline.identity.model);
  EXPECT_EQ(p.identity.serial, "S1");
  // With no baseline model to fall back on, the unrecognised texts lead to UNKNOWN.
  p.identity.model.clear();
  apply_identity({"v", "p", "f", "", "S1"}, p);
  EXPECT_EQ(p.identity.model, "UNKNOWN");
}

TEST(ProfileCaptureTest, GeometryIsClampedIntoTheProfile) {
  DeviceProfile p = kv::devices::profile::builtin_msr1a();
  const DeviceProfile baseline = p;
  GatewayGeometry g;
  // Out of range on purpose: -5 becomes 0, the front step 500 is pulled back to the last step 100,
  // and the speed 100000 stops at 65535.
  g.start_step = -5;
  g.end_step = 100;
  g.front_step = 500;
  g.total_steps = 1440;
  g.motor_speed = 100000;
  g.min_distance = 20;
  // A maximum below the minimum is stored as it stands, since apply_geometry does not compare the
  // two, and the detection range keeps the larger baseline value.
  g.max_distance = 1;
  ASSERT_TRUE(geometry_usable(g));
  apply_geometry(g, p);
  EXPECT_EQ(p.geometry.first_step, 0);
  EXPECT_EQ(p.geometry.last_step, 100);
  EXPECT_EQ(p.geometry.front_step, 100);
  EXPECT_EQ(p.geometry.angular_resolution_deg, 360.0f / 1440.0f);
  EXPECT_EQ(p.timing.scan_rpm, 65535);
  EXPECT_EQ(p.range.min_mm, 20u);
  EXPECT_EQ(p.range.max_mm, 1u);
  EXPECT_EQ(p.range.detection_max_mm, baseline.range.detection_max_mm);

  // The front step now lies below the first one, so it is raised to 10, and a zero speed must
  // leave the baseline's.
  g.start_step = 10;
  g.front_step = 2;
  g.motor_speed = 0;
  g.max_distance = 65535;
  p = baseline;
  apply_geometry(g, p);
  EXPECT_EQ(p.geometry.front_step, 10);
  EXPECT_EQ(p.timing.scan_rpm, baseline.timing.scan_rpm);
  EXPECT_EQ(p.range.detection_max_mm,
            std::max<std::uint32_t>(65535u, baseline.range.detection_max_mm));

  g.total_steps = 0;
  EXPECT_FALSE(geometry_usable(g));
  // One step is enough, but the end step 9 now lies before the start step 10.
  g.total_steps = 1;
  g.end_step = 9;
  EXPECT_FALSE(geometry_usable(g));
}

TEST(ProfileCaptureTest, CapabilityFromProbeResults) {
  struct Case {
    std::vector<std::string> statuses;  // for GE, ME, HE, NE
    bool baseline;
    bool expected;
  };
  // One ERR among refusals keeps the flag as it was, whether true or false. 01 or 00 from a single
  // command sets it. The last row has only three statuses, so NE has no result, which counts as
  // unknown and not as refused.
  const Case cases[] = {
      {{"0E", "0E", "0F", "0E"}, true, false},   {{"0E", "ERR", "0E", "0E"}, true, true},
      {{"0E", "ERR", "0E", "0E"}, false, false}, {{"0E", "0E", "0E", "01"}, false, true},
      {{"0E", "FMT", "0E", "00"}, false, true},  {{"0E", "0E", "0E"}, true, true},
  };
  const char* names[] = {"GE", "ME", "HE", "NE"};
  for (const auto& c : cases) {
    std::vector<ProbeResult> results;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      results.push_back({names[i], c.statuses[i]});
    bool flag = c.baseline;
    apply_capability(results, {"GE", "ME", "HE", "NE"}, flag);
    EXPECT_EQ(flag, c.expected) << ::testing::PrintToString(c.statuses);
  }
  EXPECT_FALSE(command_supported({{"GD", "00"}}, "MD"));
  // With two results for a command the first one decides, and 0C counts as supported.
  EXPECT_TRUE(command_supported({{"GD", "0C"}, {"GD", "0E"}}, "GD"));
}

TEST(ProfileCaptureTest, ListenerRecordsTheHandshake) {
  ProbeState state;
  ProbeListener listener(&state);
  EXPECT_FALSE(handshake_complete(take_snapshot(state), kv::devices::GatewayPhase::Complete));
  listener.on_identity({"V", "P", "F", "R", "S"});
  GatewayGeometry g;
  g.total_steps = 4;
  listener.on_geometry(g);
  EXPECT_FALSE(handshake_complete(take_snapshot(state), kv::devices::GatewayPhase::Complete));
  listener.on_ii_reply({});
  const auto snap = take_snapshot(state);
  // All three callbacks have arrived, so now only the phase decides.
  EXPECT_FALSE(handshake_complete(snap, kv::devices::GatewayPhase::InHandshake));
  EXPECT_TRUE(handshake_complete(snap, kv::devices::GatewayPhase::Complete));
  EXPECT_EQ(snap.identity->serial, "S");
  EXPECT_EQ(snap.geometry, g);
}

// The failure the listener keeps is the one of the connection as it stands: a link that came
// up again leaves the refusals before it behind, and a later failure replaces it.
TEST(ProfileCaptureTest, ListenerKeepsOnlyTheFailureOfTheLatestConnection) {
  using kv::devices::GatewayPhase;
  ProbeState state;
  ProbeListener listener(&state);
  const auto error = [&] { return take_snapshot(state).connection_error; };
  listener.on_state(GatewayPhase::Connecting, "");
  listener.on_state(GatewayPhase::Interrupted, "connect: connection refused");
  // A new attempt with no text neither clears nor replaces the stored failure.
  listener.on_state(GatewayPhase::Connecting, "");
  EXPECT_EQ(error(), "connect: connection refused") << "still not connected";
  listener.on_state(GatewayPhase::InHandshake, "");
  EXPECT_EQ(error(), "") << "connected again, so the refusal did not end the run";
  listener.on_state(GatewayPhase::Interrupted, "handshake: AwaitVV timeout");
  listener.on_state(GatewayPhase::NotStarted, "");
  EXPECT_EQ(error(), "handshake: AwaitVV timeout");
}

}  // namespace
}  // namespace kv::profile_sensor
