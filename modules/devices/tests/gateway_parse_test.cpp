/*
 * Checks how the named text fields of a reply become integers, a geometry and an identity.
 * Malformed numbers are expected to give a value rather than an error, and the geometry cases rely
 * on that. The last case starts from raw reply lines, so it also covers splitting them into
 * fields.
 */
#include "kv/devices/gateway_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/devices/zeva/zeva_client.h"

namespace kv::devices {
namespace {

TEST(ParseFieldInt, ReadsLeadingDigitsAndRejectsWhatDoesNotFit) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // A number outside 32 bits gives 0 instead of the nearest limit, while leading zeros do not
  // count as overflow. A leading space or plus sign also gives 0. The lowest value is written as a
  // subtraction because 2147483648 does not fit an int literal.
  const std::vector<Case> cases = {
      {"0", 0},
      {"1440", 1440},
      {"-5", -5},
      {"12abc", 12},
      {"-12x", -12},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {" 12", 0},
      {"+12", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", 0},
      {"99999999999999999999999", 0},
      {"000000000000000000042", 42},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_field_int(c.text), c.expected) << "text '" << c.text << "'";
  }
}

TEST(ParseGeometry, ConvertsEachFieldAndClampsDistances) {
  const InfoFields fields = {{"DMIN", "20"},   {"DMAX", "70000"}, {"ARES", "1440"}, {"AMIN", "0"},
                             {"AMAX", "1080"}, {"AFRT", "540"},   {"SCAN", "2400"}};
  GatewayGeometry expected;
  expected.start_step = 0;
  expected.end_step = 1080;
  expected.front_step = 540;
  expected.total_steps = 1440;
  expected.motor_speed = 2400;
  expected.min_distance = 20;
  // 70000 is above the 16-bit maximum, so it is cut to 65535.
  expected.max_distance = 65535;
  EXPECT_EQ(parse_geometry(fields), expected);
}

TEST(ParseGeometry, MalformedOrMissingValuesGiveTheirLeadingNumberOrZero) {
  const InfoFields fields = {{"DMIN", "-5"}, {"AMIN", "12abc"}, {"SCAN", ""}, {"DMAX", "x"}};
  GatewayGeometry expected;
  // Only the 12 read from "12abc" differs from a default geometry; "-5" for DMIN, "x" and the
  // empty text leave their members at the default.
  expected.start_step = 12;
  EXPECT_EQ(parse_geometry(fields), expected);
  EXPECT_EQ(parse_geometry({}), GatewayGeometry{});
}

TEST(ParseIdentity, CopiesTheFiveFieldsAndLeavesMissingOnesEmpty) {
  const InfoFields fields = {
      {"VEND", "Acme"}, {"PROD", "Scanner"}, {"SERI", "H123"}, {"MODL", "ignored"}};
  // MODL has no place in the identity and must not disturb it; firmware and protocol keep their
  // defaults.
  GatewayIdentity expected;
  expected.vendor = "Acme";
  expected.product = "Scanner";
  expected.serial = "H123";
  EXPECT_EQ(parse_identity(fields), expected);
}

TEST(ParseIdentity, ReadsTheFieldsOfAVvReplysDataLines) {
  // The closing semicolon is not part of a value, but inner spaces and dots are.
  const std::vector<std::string> lines = {"VEND:Acme Corp;", "PROD:SR-1;", "FIRM:1.2.3;",
                                          "PROT:ZEVA 2.0;", "SERI:K0001;"};
  const auto fields = zeva::parse_info_fields(lines);
  const GatewayIdentity identity = parse_identity(fields);
  EXPECT_EQ(identity.vendor, "Acme Corp");
  EXPECT_EQ(identity.product, "SR-1");
  EXPECT_EQ(identity.firmware, "1.2.3");
  EXPECT_EQ(identity.protocol, "ZEVA 2.0");
  EXPECT_EQ(identity.serial, "K0001");
}

}  // namespace
}  // namespace kv::devices
