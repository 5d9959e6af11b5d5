/*
 * Feeds reply text to a ZevaClient one line at a time and checks what reaches its handler. A reply
 * is an echo line, a status line and any data lines, closed by an empty line; status and data
 * lines end in a checksum character that is removed before on_reply. A reply that fails a checksum
 * or exceeds the limits goes to on_malformed instead, and the client must then be ready for the
 * next one, which many tests prove by sending a good reply afterwards. The remaining tests call
 * the checksum and info-field helpers directly.
 */
#include "kv/devices/zeva/zeva_client.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zeva_test_support.h"

namespace kv::devices {
namespace {

using zeva::testing::checked;
using zeva::testing::split_lines;

// Holds its own strings because on_malformed receives views; the defaulted comparison lets a test
// check echo and detail in one go.
struct Malformed {
  std::string echo;
  std::string detail;
  friend bool operator==(const Malformed&, const Malformed&) = default;
};

class RecordingHandler final : public IZevaClientHandler {
 public:
  void on_reply(const ZevaReply& reply) override {
    replies.push_back(reply);
    // Thrown after the reply is recorded, so a reply whose handler failed still counts in replies.
    if (throw_on_reply) throw std::runtime_error("handler failure");
  }
  void on_malformed(std::string_view echo, std::string_view detail) override {
    malformed.push_back({std::string(echo), std::string(detail)});
  }
  std::vector<ZevaReply> replies;
  std::vector<Malformed> malformed;
  bool throw_on_reply = false;
};

class ZevaClientTest : public ::testing::Test {
 protected:
  void make_client(ZevaClientLimits limits = {}) {
    // A new client has no pending lines, but the handler is the same one, so earlier records stay
    // until a test clears them.
    client = std::make_unique<ZevaClient>(handler, limits);
  }
  // Feeds every line of `bytes`, each with its LF.
  void feed(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
      auto lf = bytes.find('\n', start);
      // A last piece without LF is fed as it is. "QT\n\n" becomes "QT\n" and then "\n", the empty
      // line that closes the reply.
      lf = lf == std::string_view::npos ? bytes.size() : lf + 1;
      client->feed_line(bytes.substr(start, lf - start));
      start = lf;
    }
  }

  // Must stay above client, whose initializer uses it.
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::unique_ptr<ZevaClient> client = std::make_unique<ZevaClient>(handler);
};

TEST_F(ZevaClientTest, StatusOnlyReply) {
  feed("QT\n00P\n\n");
  ASSERT_EQ(handler->replies.size(), 1u);
  EXPECT_EQ(handler->replies[0], (ZevaReply{"QT", "00", {}}));
  EXPECT_TRUE(handler->malformed.empty());
  EXPECT_EQ(client->pending_lines(), 0u);
}

TEST_F(ZevaClientTest, LinesWithoutLineFeedsAssembleTheSame) {
  // "00000" is the data 0000 with check character 0, and T is the check of 0?X?oo. The empty
  // string closes the reply just as a lone LF does.
  for (const char* line : {"GD0000000200", "00P", "00000", "0?X?ooT", ""}) client->feed_line(line);
  ASSERT_EQ(handler->replies.size(), 1u);
  EXPECT_EQ(handler->replies[0], (ZevaReply{"GD0000000200", "00", {"0000", "0?X?oo"}}));
}

TEST_F(ZevaClientTest, ShortRepliesAreDroppedSilently) {
  // An echo with no status line, and below it two replies with no lines at all: neither counts as
  // malformed.
  feed("QT\n\n");
  feed("\n\n");
  EXPECT_TRUE(handler->replies.empty());
  EXPECT_TRUE(handler->malformed.empty());
  feed("BM\n00P\n\n");  // the client carries on
  EXPECT_EQ(handler->replies.size(), 1u);
}

TEST_F(ZevaClientTest, ChecksumFailuresAreReportedAndTheNextReplyStillWorks) {
  // Lines are split at LF only, so with CR LF the CR itself is taken for the check character of
  // "00P\r". A status of "1" is an empty status with check 1, where 0 is needed. The semicolon
  // case carries a check that leaves out ";", which holds for info replies but not for GD.
  const struct {
    const char* name;
    std::string bytes;
    Malformed report;
  } cases[] = {
      {"wrong status check", "QT\n00Q\n\n", {"QT", "status checksum mismatch"}},
      {"CR stays part of the status line", "QT\r\n00P\r\n\n", {"QT\r", "status checksum mismatch"}},
      {"one-character status other than 0", "QT\n1\n\n", {"QT", "status checksum mismatch"}},
      {"wrong data check", "GD\n00P\n0000\n0?X?ooU\n\n", {"GD", "data checksum mismatch"}},
      {"semicolon counted outside info replies",
       "GD\n00P\nVEND:X;" + std::string(1, zeva::checksum_char("VEND:X")) + "\n\n",
       {"GD", "data checksum mismatch"}},
  };
  for (const auto& c : cases) {
    // Only the records are cleared; the client is kept from case to case, so state left over from
    // one bad reply would spoil the next.
    handler->malformed.clear();
    handler->replies.clear();
    feed(c.bytes);
    EXPECT_TRUE(handler->replies.empty()) << c.name;
    ASSERT_EQ(handler->malformed.size(), 1u) << c.name;
    EXPECT_EQ(handler->malformed[0], c.report) << c.name;
    EXPECT_EQ(client->pending_lines(), 0u) << c.name;
    feed("QT\n00P\n\n");
    EXPECT_EQ(handler->replies.size(), 1u) << c.name;
  }
}

TEST_F(ZevaClientTest, EmptyStatusPassesAsLoneZero) {
  feed("XX\n0\n\n");
  ASSERT_EQ(handler->replies.size(), 1u);
  // The only character of the line is its checksum: 0 is the check of an empty text, which leaves
  // an empty status.
  EXPECT_EQ(handler->replies[0].status, "");
}

TEST_F(ZevaClientTest, InfoRepliesKeepTheSemicolon) {
  zeva::Buffer bytes;
  const std::string head = "VV\n00P\n";
  bytes.insert(bytes.end(), head.begin(), head.end());
  // Writes the field with its ";", a check that does not count the ";", and the LF; the test adds
  // only the empty line that closes the reply.
  zeva::append_info_field(bytes, "VEND:Lumaro");
  zeva::append_info_field(bytes, "PROD:MSR");
  bytes.push_back('\n');
  feed(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(handler->replies.size(), 1u);
  EXPECT_EQ(handler->replies[0], (ZevaReply{"VV", "00", {"VEND:Lumaro;", "PROD:MSR;"}}));
}

TEST(ZevaCheckDataLine, InfoAndPlainChecksums) {
  const std::string field = "VEND:Lumaro";
  // The two lines differ only in the check character: the info one is summed without the ";", the
  // plain one with it, and each must fail under the other's rule.
  const std::string info_line = field + ";" + zeva::checksum_char(field);
  const std::string plain_line = field + ";" + zeva::checksum_char(field + ";");
  EXPECT_EQ(zeva::check_data_line(info_line, true), field + ";");
  EXPECT_EQ(zeva::check_data_line(info_line, false), std::nullopt);
  EXPECT_EQ(zeva::check_data_line(plain_line, false), field + ";");
  // With no check character the line is invalid, while "0" below is a valid empty payload. Callers
  // must therefore test the optional, not whether the string is empty.
  EXPECT_EQ(zeva::check_data_line("", true), std::nullopt);
  EXPECT_EQ(zeva::check_data_line("0", false), std::string());  // empty payload, checksum '0'
  EXPECT_EQ(zeva::check_data_line(";0", true), ";");            // info: ";" alone sums to nothing
}

TEST_F(ZevaClientTest, HandlerFailureLeavesClientBetweenReplies) {
  handler->throw_on_reply = true;
  // The exception passes out through feed_line on the closing line, by which time the client must
  // already have let go of the reply.
  EXPECT_THROW(feed("QT\n00P\n\n"), std::runtime_error);
  EXPECT_EQ(client->pending_lines(), 0u);
  handler->throw_on_reply = false;
  feed("BM\n00P\n\n");
  ASSERT_EQ(handler->replies.size(), 2u);
  EXPECT_EQ(handler->replies[1].echo, "BM");
}

TEST_F(ZevaClientTest, ClearDropsAnIncompleteReply) {
  feed("GD\n00P\n");
  EXPECT_EQ(client->pending_lines(), 2u);
  // Without this call 0000 would be taken as a data line of GD, and the closing line would bring
  // the handler a reply or a report.
  client->clear();
  feed("0000\n\n");  // the tail alone is one line: dropped without report
  EXPECT_TRUE(handler->replies.empty());
  EXPECT_TRUE(handler->malformed.empty());
}

TEST(ZevaClientWithoutHandler, RunsSilently) {
  ZevaClient client(nullptr);
  // A good reply, then one with a bad status check, so both ways to the handler run without one;
  // the last QT stays pending.
  for (const char* line : {"QT", "00P", "", "QT", "00X", "", "QT"}) client.feed_line(line);
  EXPECT_EQ(client.pending_lines(), 1u);
}

TEST_F(ZevaClientTest, OverlongRepliesAreReportedOnceAndSkipped) {
  // The limits are lines, then bytes. In the second case 2 + 3 + 4 bytes fit into 12 and the next
  // 7 make 16. In the third the echo alone is too long, so the status line after it must be
  // skipped up to the empty line and not be read as a new echo.
  const struct {
    const char* name;
    ZevaClientLimits limits;
    std::string bytes;
    std::string echo;
  } cases[] = {
      {"too many lines", {4, 1000}, "GD\n00P\n0000\n0?X?ooT\n0?X?ooT\n0?X?ooT\n\n", "GD"},
      {"too many bytes", {100, 12}, "GD\n00P\n0000\n0?X?ooT\n\n", "GD"},
      {"one huge echo", {100, 12}, std::string(40, 'A') + "\n00P\n\n", std::string(40, 'A')},
  };
  for (const auto& c : cases) {
    make_client(c.limits);
    handler->malformed.clear();
    handler->replies.clear();
    feed(c.bytes);
    EXPECT_TRUE(handler->replies.empty()) << c.name;
    ASSERT_EQ(handler->malformed.size(), 1u) << c.name;
    EXPECT_EQ(handler->malformed[0], (Malformed{c.echo, "reply too long"})) << c.name;
    EXPECT_EQ(client->pending_lines(), 0u) << c.name;
    feed("QT\n00P\n\n");
    ASSERT_EQ(handler->replies.size(), 1u) << c.name;
    EXPECT_EQ(handler->replies[0].echo, "QT") << c.name;
  }
}

TEST_F(ZevaClientTest, ReplyAtTheLimitsStillPasses) {
  // Exactly 4 lines and 17 bytes: neither the line feeds nor the closing empty line count towards
  // the limits.
  make_client({4, 2 + 3 + 5 + 7});
  feed("GD\n00P\n00000\n0?X?ooT\n\n");
  ASSERT_EQ(handler->replies.size(), 1u);
  EXPECT_TRUE(handler->malformed.empty());
}

TEST_F(ZevaClientTest, ReportedEchoOfAnOverlongLineIsCut) {
  make_client({100, 1000});
  // No empty line follows, so the report comes as soon as the limit is passed. The echo is cut to
  // 256 characters; the 40 of the test above came through whole.
  feed(std::string(5000, 'E') + "\n");
  ASSERT_EQ(handler->malformed.size(), 1u);
  EXPECT_EQ(handler->malformed[0].echo, std::string(256, 'E'));
}

TEST(ZevaInfoFields, ParseRules) {
  // A field splits at its first ":" and loses one closing ";". Lines without a ":" are skipped,
  // yet an empty key or an empty value is kept.
  const std::vector<std::string> lines = {
      "VEND:Lumaro;",
      "PROD:MSR:1A;",  // the value keeps its own ":"
      "NOCOLON;",     ";", "",
      "VEND:Other;",  // the first occurrence wins
      "EMPTY:;",
      "BARE:x",  // no ";" to drop
      ":novalue;",
  };
  const auto fields = zeva::parse_info_fields(lines);
  const std::unordered_map<std::string, std::string> expected = {
      {"VEND", "Lumaro"}, {"PROD", "MSR:1A"}, {"EMPTY", ""}, {"BARE", "x"}, {"", "novalue"}};
  EXPECT_EQ(fields, expected);
}

TEST(ZevaStatusInfo, ParsesTheIiFields) {
  ZevaReply reply{"II",
                  "00",
                  {"MODL:MSR-1A;", "LASR:ON;", "SCSP:2400;", "MESM:7;", "SBPS:Ethernet 100BASE-TX;",
                   "TIME:0?X0;", "STAT:Stable;"}};
  const auto info = zeva::parse_status_info(reply);
  ASSERT_TRUE(info.has_value());
  zeva::StatusInfo expected;
  expected.model = "MSR-1A";
  expected.laser_on = true;
  expected.motor_speed = 2400;
  expected.measurement_mode = 7;
  // "Ethernet 100BASE-TX" is not a plain number, so it reads as 0 even though it contains digits.
  expected.bus_speed = 0;
  expected.time = zeva::decode_chars("0?X0");
  expected.status = "Stable";
  EXPECT_EQ(*info, expected);
}

TEST(ZevaStatusInfo, NumberAndFlagRules) {
  // Only digits that fit a signed 32-bit value are accepted; a sign, a space or trailing letters
  // make the whole field 0. A result of 0 thus does not tell a bad field from a real zero.
  const struct {
    std::string field;
    std::int32_t speed;
  } numbers[] = {
      {"SCSP:2147483647;", 2147483647},
      {"SCSP:2147483648;", 0},  // does not fit: 0, not a wrapped value
      {"SCSP:99999999999999999999;", 0},
      {"SCSP:0002400;", 2400},
      {"SCSP:-5;", 0},
      {"SCSP: 5;", 0},
      {"SCSP:;", 0},
      {"SCSP:12abc;", 0},
  };
  for (const auto& n : numbers) {
    const auto info = zeva::parse_status_info(ZevaReply{"II", "00", {n.field}});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->motor_speed, n.speed) << n.field;
  }

  // The flag is an exact match on "ON": another case or a trailing space reads as off.
  const struct {
    std::string field;
    bool on;
  } lasers[] = {
      {"LASR:ON;", true}, {"LASR:on;", false}, {"LASR:ON ;", false}, {"LASR:OFF;", false}};
  for (const auto& l : lasers) {
    EXPECT_EQ(zeva::parse_status_info(ZevaReply{"II", "00", {l.field}})->laser_on, l.on) << l.field;
  }

  // Time takes four characters: three give 0, and what follows the fourth is ignored, so
  // "0001extra" is 1.
  EXPECT_EQ(zeva::parse_status_info(ZevaReply{"II", "00", {"TIME:0?X;"}})->time, 0u);
  EXPECT_EQ(zeva::parse_status_info(ZevaReply{"II", "00", {"TIME:0001extra;"}})->time, 1u);
  // No data lines means no status at all, whereas a reply with only unknown fields still gives a
  // status, with every member at its default.
  EXPECT_EQ(zeva::parse_status_info(ZevaReply{"II", "00", {}}), std::nullopt);
  EXPECT_EQ(zeva::parse_status_info(ZevaReply{"II", "00", {"OTHER:1;"}}), zeva::StatusInfo{});
}

}  // namespace
}  // namespace kv::devices
