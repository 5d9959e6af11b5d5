/*
 * Checks the small value types and helper functions around the gateway: command names,
 * configuration defaults, transport and state names, escaped wire text and the geometry check. The
 * cases call the functions directly, without threads or a device, and compare exact results, so a
 * changed default or a reordered enumerator shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_listener.h"
#include "kv/devices/gateway_parse.h"
#include "kv/network/transport_kind.h"

namespace kv::devices {
namespace {

TEST(ScanModeTest, EveryFlagCombinationNamesItsCommandAndBit) {
  struct Case {
    ScanMode mode;
    std::string_view name;
    std::uint8_t bit;
  };
  // Without the fourth flag the bit is 4 for the first flag, plus 2 for the second, plus 1 for the
  // third: {1, 0, 1, 0} gives 5. With the fourth flag it is 8, plus 2 for the first and 1 for the
  // third, and the second flag makes no difference, so {0, 1, 0, 1} gives 8 just as {0, 0, 0, 1}
  // does.
  const Case cases[] = {
      {{0, 0, 0, 0}, "GD", 0},  {{0, 0, 1, 0}, "GE", 1},  {{0, 1, 0, 0}, "HD", 2},
      {{0, 1, 1, 0}, "HE", 3},  {{1, 0, 0, 0}, "MD", 4},  {{1, 0, 1, 0}, "ME", 5},
      {{1, 1, 0, 0}, "ND", 6},  {{1, 1, 1, 0}, "NE", 7},  {{0, 0, 0, 1}, "GF", 8},
      {{0, 1, 0, 1}, "GF", 8},  {{0, 0, 1, 1}, "GG", 9},  {{0, 1, 1, 1}, "GG", 9},
      {{1, 0, 0, 1}, "MF", 10}, {{1, 1, 0, 1}, "MF", 10}, {{1, 0, 1, 1}, "MG", 11},
      {{1, 1, 1, 1}, "MG", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(scan_command_bit(c.mode), c.bit);
    EXPECT_EQ(scan_command_name(c.mode), c.name);
  }
  // A flag byte other than 1 still counts as set.
  EXPECT_EQ(scan_command_name(ScanMode{7, 0, 2, 0}), "ME");
}

TEST(GatewayConfigTest, DefaultsStreamMdOverTheFullWindowWithEveryPrelude) {
  const GatewayConfig config;
  EXPECT_EQ(config.transport, kv::network::TransportKind::Tcp);
  EXPECT_EQ(config.host, "192.168.0.10");
  EXPECT_EQ(config.port, 10940);
  EXPECT_EQ(config.baud_rate, 115200u);
  EXPECT_EQ(config.attempt_budget, 0);
  EXPECT_EQ(scan_command_name(config.mode), "MD");
  EXPECT_EQ(config.scan_start_step, 0);
  EXPECT_EQ(config.scan_end_step, 1080);
  EXPECT_EQ(config.scan_cluster, 1);
  EXPECT_EQ(config.scan_skip, 0);
  EXPECT_TRUE(config.prelude_qt && config.prelude_zeva2 && config.prelude_probe);
  EXPECT_EQ(format_ipv4({192, 168, 0, 20}), "192.168.0.20");
  EXPECT_EQ(format_ipv4({255, 0, 7, 1}), "255.0.7.1");
}

TEST(TransportKindTest, OnlyTheExactLowerCaseNamesParse) {
  using kv::network::parse_transport_kind;
  using kv::network::TransportKind;
  EXPECT_EQ(parse_transport_kind("tcp"), TransportKind::Tcp);
  EXPECT_EQ(parse_transport_kind("serial"), TransportKind::Serial);
  // A near miss gives nullopt and not some default kind, so a caller can tell a bad name from a
  // valid one.
  EXPECT_EQ(parse_transport_kind("TCP"), std::nullopt);
  EXPECT_EQ(parse_transport_kind(" tcp"), std::nullopt);
  EXPECT_EQ(parse_transport_kind(""), std::nullopt);
}

TEST(HandshakeStateTest, NamesAreTheEnumeratorsAndUnknownBeyond) {
  const char* names[] = {"Idle",    "Draining",        "AwaitZeva2Ack",  "AwaitVV",  "AwaitPP",
                         "AwaitII", "AwaitProbeReply", "AwaitStreamAck", "Streaming"};
  // The names are matched by numeric value, so this table must follow the order of the
  // enumerators; a state added in between shifts those after it.
  for (std::uint8_t i = 0; i < 9; ++i) {
    EXPECT_EQ(state_name(static_cast<HandshakeState>(i)), names[i]);
  }
  // 9 is the first value past the last state, and 255 is the largest a byte can hold.
  EXPECT_EQ(state_name(static_cast<HandshakeState>(9)), "Unknown");
  EXPECT_EQ(state_name(static_cast<HandshakeState>(255)), "Unknown");
}

TEST(EscapeWireTextTest, ShowsTheFirst32BytesReadably) {
  EXPECT_EQ(escape_wire_text("VV\n"), "VV\\n");
  EXPECT_EQ(escape_wire_text("a\rb"), "a\\rb");
  // Only LF and CR have short forms here; a tab comes out as hex like other control bytes.
  EXPECT_EQ(escape_wire_text(std::string("\x1B\xC3\t", 3)), "\\x1B\\xC3\\x09");
  // Built by count, because a string made from the literal "\0" would be empty.
  EXPECT_EQ(escape_wire_text(std::string(1, '\0')), "\\x00");
  const std::string forty = "$IP127000000002255255255000127000000001\n";
  ASSERT_EQ(forty.size(), 40u);
  // The first 32 of the 40 bytes are kept, and the dots show that something was cut.
  EXPECT_EQ(escape_wire_text(forty), "$IP12700000000225525525500012700...");
  const std::string exactly32(32, 'x');
  EXPECT_EQ(escape_wire_text(exactly32), exactly32);
  // An escape at the cut is whole; bytes past 32 are never looked at.
  EXPECT_EQ(escape_wire_text(std::string(31, 'x') + "\n\x01"), std::string(31, 'x') + "\\n...");
}

TEST(GeometryFitsProfileTest, OnlyGeometryTheProfileCanHoldIsTaken) {
  const GatewayGeometry good{0, 1080, 540, 1440, 2400, 20, 30000};
  EXPECT_TRUE(geometry_fits_profile(good));
  struct Case {
    const char* what;
    GatewayGeometry geometry;
    bool fits;
  };
  // Each row alters its own copy of the good geometry, so no row affects another.
  auto with = [&](auto change) {
    GatewayGeometry g = good;
    change(g);
    return g;
  };
  // The front step may equal either end of the range. 9999 is the largest last step that passes.
  // 65536 + 1080 would turn into a valid 1080 if cut to 16 bits, so the range has to be checked on
  // the full value.
  const Case cases[] = {
      {"front at the first step", with([](auto& g) { g.front_step = 0; }), true},
      {"front at the last step", with([](auto& g) { g.front_step = 1080; }), true},
      {"last step 9999", with([](auto& g) { g.end_step = 9999; }), true},
      {"single step", with([](auto& g) { g.start_step = g.end_step = g.front_step = 5; }), true},
      {"front before the range", with([](auto& g) {
         // The first step has to move as well, since a front step of 10 lies inside the good range
         // of 0 to 1080.
         g.start_step = 44;
         g.front_step = 10;
       }),
       false},
      {"front past the range", with([](auto& g) { g.front_step = 1081; }), false},
      {"negative first step", with([](auto& g) { g.start_step = -1; }), false},
      {"last step past 16 bits", with([](auto& g) { g.end_step = 65536 + 1080; }), false},
      {"last step past the echo width", with([](auto& g) { g.end_step = 10000; }), false},
      {"first after last", with([](auto& g) { g.start_step = 1081; }), false},
      {"no steps a revolution", with([](auto& g) { g.total_steps = 0; }), false},
      {"steps a revolution past 16 bits", with([](auto& g) { g.total_steps = 65536; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(geometry_fits_profile(c.geometry), c.fits);
  }
}

}  // namespace
}  // namespace kv::devices
