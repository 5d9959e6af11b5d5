// What the server half writes, the client half reads back: every streamed frame kind, fed line
// by line through the reply assembler and decoded. The expectations spell out what the wire
// loses or changes on the way rather than skipping those values.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "zeva_test_support.h"

namespace kv::devices::zeva {
namespace {

class LastReply final : public IZevaClientHandler {
 public:
  void on_reply(const ZevaReply& r) override {
    reply = r;
    ++replies;
  }
  void on_malformed(std::string_view echo, std::string_view detail) override {
    ADD_FAILURE() << "malformed reply " << echo << ": " << detail;
  }
  ZevaReply reply;
  int replies = 0;
};

// Distances drawn so that the error codes and the edges of the 16-bit range turn up often.
std::uint16_t draw_distance(std::mt19937& rng) {
  static constexpr std::uint16_t kEdges[] = {0, 1, 0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF};
  std::uniform_int_distribution<int> pick(0, 9);
  if (pick(rng) < 3) return kEdges[std::uniform_int_distribution<std::size_t>(0, 6)(rng)];
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(rng));
}

ScanResult random_scan(std::mt19937& rng, bool intensities, bool echoes) {
  ScanResult scan;
  const auto steps = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
  std::uniform_int_distribution<int> u16(0, 0xFFFF);
  for (std::size_t i = 0; i < steps; ++i) {
    scan.distances.push_back(draw_distance(rng));
    if (intensities) scan.intensities.push_back(static_cast<std::uint16_t>(u16(rng)));
    if (echoes) {
      EchoRecord record;
      // Counts of 0 and above 3 happen on the wire as well.
      record.count = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 5)(rng));
      for (std::size_t k = 0; k < 3; ++k) {
        record.distance[k] = draw_distance(rng);
        record.intensity[k] = static_cast<std::uint16_t>(u16(rng));
      }
      scan.echoes.push_back(record);
    }
  }
  // Anywhere in the int64 range the producer's clock could be, including past 24 bits of ms.
  scan.timestamp_ns = std::uniform_int_distribution<std::int64_t>(0, 40'000'000'000'000)(rng);
  return scan;
}

DecodedRange expected_range(std::uint16_t d) {
  if (d == 0 || d >= 0xFFFC) return DecodedRange{d, 0};
  return DecodedRange{std::nullopt, d};
}

// What a decoder should give back for `scan` sent with this kind.
DecodedScan expected_decode(const ScanResult& scan, const StreamKind& kind, const IoFrame& io,
                            bool with_io) {
  DecodedScan out;
  // 24-bit milliseconds.
  out.timestamp = static_cast<std::uint32_t>(scan.timestamp_ns / 1'000'000) & 0xFFFFFF;
  if (with_io) {
    out.has_io = true;
    out.io = IoFrame{std::min(io.inputs, 0x3FFFFu), std::min(io.outputs, 0x3FFFFu)};
  }
  const bool multiecho = kind[1] == 1 && !scan.echoes.empty();
  const bool intensity = kind[2] == 1;
  if (multiecho) {
    for (const EchoRecord& r : scan.echoes) {
      DecodedEchoStep step;
      // Count 0 still sends echo 0; more than three send three.
      step.count = static_cast<std::uint8_t>(std::clamp<int>(r.count, 1, 3));
      for (std::size_t k = 0; k < 3; ++k) {
        // Unused slots come back as copies of the last echo sent.
        const std::size_t from = std::min<std::size_t>(k, step.count - 1u);
        step.echo[k] = expected_range(r.distance[from]);
        step.intensity[k] = intensity ? r.intensity[from] : 0;
      }
      out.ranges.push_back(step.echo[0]);
      if (intensity) out.intensities.push_back(step.intensity[0]);
      out.echoes.push_back(step);
    }
    return out;
  }
  for (std::uint16_t d : scan.distances) out.ranges.push_back(expected_range(d));
  if (intensity) {
    if (scan.intensities.empty()) {
      // A scan without intensities goes out with the default ones.
      for (std::uint16_t d : scan.distances) out.intensities.push_back(d != 0 ? 2000 : 0);
    } else {
      out.intensities = scan.intensities;
    }
  }
  return out;
}

std::optional<DecodedScan> decode_for(const StreamKind& kind, bool with_io,
                                      const ZevaReply& reply) {
  if (with_io) {
    return kind[2] == 1 ? decode_io_distance_intensity_reply(reply)
                        : decode_io_distance_reply(reply);
  }
  if (kind[1] == 1) {
    return kind[2] == 1 ? decode_multiecho_intensity_reply(reply) : decode_multiecho_reply(reply);
  }
  return kind[2] == 1 ? decode_distance_intensity_reply(reply) : decode_distance_reply(reply);
}

TEST(ZevaRoundTrip, EncodedFramesDecodeToTheSameValues) {
  struct Mode {
    const char* echo;
    StreamKind kind;
    bool with_io;
  };
  const Mode modes[] = {
      {"MD0000108001000", {1, 0, 0, 0}, false}, {"ME0000108001000", {1, 0, 1, 0}, false},
      {"ND0000108001000", {1, 1, 0, 0}, false}, {"NE0000108001000", {1, 1, 1, 0}, false},
      {"MF0000108001000", {1, 0, 0, 0}, true},  {"MG0000108001000", {1, 0, 1, 0}, true},
  };
  std::mt19937 rng(20261213);
  auto handler = std::make_shared<LastReply>();
  ZevaClient client(handler);
  int sent = 0;
  for (int round = 0; round < 60; ++round) {
    for (const Mode& mode : modes) {
      const bool with_intensities = (round % 3) != 0;  // every third scan has none
      const bool with_echoes = (round % 4) != 1;       // some multi-echo frames fall back
      const ScanResult scan = random_scan(rng, with_intensities, with_echoes);
      const IoFrame io{static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
      const bool last = round % 5 == 0;
      const auto bytes = encode_stream_frame(mode.kind, mode.echo, scan, last, io, mode.with_io);
      const std::string text = testing::str(bytes);
      for (const auto& line : testing::split_lines(text)) client.feed_line(line);
      ++sent;
      ASSERT_EQ(handler->replies, sent) << mode.echo << " round " << round;
      EXPECT_EQ(handler->reply.echo, mode.echo);
      EXPECT_EQ(handler->reply.status, last ? "00" : "99");

      StreamKind decode_kind = mode.kind;
      if (scan.echoes.empty()) decode_kind[1] = 0;  // sent as a plain distance frame
      const auto decoded = decode_for(decode_kind, mode.with_io, handler->reply);
      ASSERT_TRUE(decoded.has_value()) << mode.echo;
      EXPECT_EQ(*decoded, expected_decode(scan, mode.kind, io, mode.with_io))
          << mode.echo << " round " << round;
    }
  }
  EXPECT_GT(sent, 200);
}

TEST(ZevaRoundTrip, InfoFieldsSurviveAssembly) {
  Buffer bytes;
  const std::string head = "PP\n00P\n";
  bytes.insert(bytes.end(), head.begin(), head.end());
  const std::vector<std::string> fields = {"MODL:MSR-1A", "DMIN:20",   "DMAX:30000", "ARES:1440",
                                           "AMIN:0",      "AMAX:1080", "AFRT:540",   "SCAN:2400"};
  for (const auto& f : fields) append_info_field(bytes, f);
  bytes.push_back('\n');

  auto handler = std::make_shared<LastReply>();
  ZevaClient client(handler);
  for (const auto& line : testing::split_lines(testing::str(bytes))) client.feed_line(line);
  ASSERT_EQ(handler->replies, 1);
  const auto parsed = parse_info_fields(handler->reply.data);
  ASSERT_EQ(parsed.size(), fields.size());
  EXPECT_EQ(parsed.at("AMAX"), "1080");
  EXPECT_EQ(parsed.at("MODL"), "MSR-1A");
}

}  // namespace
}  // namespace kv::devices::zeva
