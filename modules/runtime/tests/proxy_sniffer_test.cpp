/*
 * Feeds hand-built scanner replies through a sniffer and checks what comes out the other side.
 * Replies are assembled as text, cut into lines and fed in order, since the sniffer keeps its
 * place in a reply between calls. A good scan then shows up in three places that the tests
 * compare: the runner's listener, the observer and the scan provider. Information replies are
 * instead looked up in the sniffer's cache and, once parsed, arrive at the observer as identity or
 * geometry.
 */
#include "kv/proxy/proxy_sniffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kv/devices/zeva/zeva_codec.h"
#include "kv/network/testing/fake_scanner.h"

namespace kv::proxy {
namespace {

namespace zeva = kv::devices::zeva;
using kv::network::testing::distance_frame;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::pp_reply;
using kv::network::testing::status_reply;
using kv::network::testing::vv_reply;

// Keeps a copy of every callback in arrival order, so a test can check the count as well as the
// content; a count that stays put shows that a reply was held back.
class RecordingObserver final : public IProxyObserver {
 public:
  void on_scan(const kv::devices::ScanResult& scan) override { scans.push_back(scan); }
  void on_identity(const kv::devices::GatewayIdentity& identity) override {
    identities.push_back(identity);
  }
  void on_geometry(const kv::devices::GatewayGeometry& geometry) override {
    geometries.push_back(geometry);
  }
  void on_io_frame(const zeva::IoFrame& io) override { io_frames.push_back(io); }

  std::vector<kv::devices::ScanResult> scans;
  std::vector<kv::devices::GatewayIdentity> identities;
  std::vector<kv::devices::GatewayGeometry> geometries;
  std::vector<zeva::IoFrame> io_frames;
};

// Feeds a whole reply line by line, as the relay does.
void feed_reply(ProxySniffer& sniffer, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    // A tail without LF is fed as it stands, so the loop still ends. Otherwise each piece keeps
    // its LF, and the blank line that closes a reply is fed as a lone LF.
    const auto len = lf == std::string_view::npos ? bytes.size() : lf + 1;
    sniffer.feed(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
}

std::string corrupt_status(std::string reply) {
  // The status line's checksum character sits just before the second LF.
  const auto second_lf = reply.find('\n', reply.find('\n') + 1);
  // The replacement always differs from the original: 'b' becomes '0', while '0' becomes '1'. The
  // reply must hold at least two LFs.
  reply[second_lf - 1] = reply[second_lf - 1] == '0' ? '1' : '0';
  return reply;
}

// The caller supplies the I/O line, so a test can vary its length while the rest of the reply
// stays well formed. The echo asks for steps 44 to 725, yet only two distances follow.
std::string gf_reply(std::string_view io_line) {
  zeva::Buffer out;
  const std::string head = "GF0044072501\n";
  out.assign(head.begin(), head.end());
  zeva::append_checked_line(out, "00");
  zeva::append_checked_line(out, io_line);
  zeva::append_timestamp_line(out, 77);
  const std::array<std::uint16_t, 2> d{100, 200};
  zeva::encode_distance_block(out, d);
  out.push_back('\n');
  return {out.begin(), out.end()};
}

struct ProxySnifferTest : ::testing::Test {
  ProxySnifferTest() {
    runner.add_listener([this](const kv::devices::ScanResult& scan) { delivered.push_back(scan); });
    sniffer.set_provider(&provider);
    sniffer.set_observer(&observer);
  }
  // Declared before the sniffer, which is constructed from it.
  kv::simulation::PassthroughRunner runner;
  ProxySniffer sniffer{runner};
  ProxyScanProvider provider{nullptr};
  RecordingObserver observer;
  std::vector<kv::devices::ScanResult> delivered;
};

TEST(ProxyClassify, NamesTheTwelveScanCommands) {
  const auto gd = classify_scan_command("GD");
  ASSERT_TRUE(gd.has_value());
  EXPECT_EQ(*gd, (kv::devices::ScanMode{0, 0, 0, 0}));
  EXPECT_EQ(*classify_scan_command("NE"), (kv::devices::ScanMode{1, 1, 1, 0}));
  EXPECT_EQ(*classify_scan_command("MG"), (kv::devices::ScanMode{1, 0, 1, 1}));
  EXPECT_EQ(*classify_scan_command("GF"), (kv::devices::ScanMode{0, 0, 0, 1}));
  // The match is on the whole command: "G" is too short and "GDX" too long, even though it starts
  // with a valid one.
  for (std::string_view other : {"VV", "G", "GDX", "", "XD"}) {
    EXPECT_FALSE(classify_scan_command(other).has_value()) << other;
  }
}

TEST_F(ProxySnifferTest, StreamAcknowledgementCarriesNoScanButFramesDo) {
  const std::array<std::uint16_t, 3> d{1000, 2000, 3000};
  feed_reply(sniffer, status_reply("MD0044072501000", "00"));
  EXPECT_TRUE(delivered.empty());
  feed_reply(sniffer, distance_frame("MD0044072501000", d, 1234));
  feed_reply(sniffer, distance_frame("MD0044072501000", d, 1235));
  feed_reply(sniffer, distance_frame("GD0044072501", d, 1236, "99"));  // wrong status for GD
  // Four replies went in and two scans came out: the acknowledgement and the GD frame with status
  // 99 add nothing.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].distances, (std::vector<std::uint16_t>{1000, 2000, 3000}));
  EXPECT_EQ(delivered[1].sensor_timestamp_ms, 1235u);
  EXPECT_EQ(observer.scans.size(), 2u);

  kv::devices::ScanResult out;
  // Five angles against three distances: the provider fills the missing two with zeros. With no
  // angles, the scan keeps its own length of three.
  const std::array<float, 5> angles{};
  provider.next_scan(out, {}, angles);
  EXPECT_EQ(out.distances, (std::vector<std::uint16_t>{1000, 2000, 3000, 0, 0}));
  EXPECT_EQ(out.status, kv::devices::kScanStatusOk);
  provider.next_scan(out, {}, {});
  EXPECT_EQ(out.distances.size(), 3u);
  EXPECT_EQ(out.sensor_timestamp_ms, 1235u);

  ProxyScanProvider empty(nullptr);
  // `out` still holds three distances from the call before, so the empty result shows that they
  // are cleared.
  empty.next_scan(out, {}, angles);
  EXPECT_EQ(out.status, kv::devices::kScanStatusNoData);
  EXPECT_TRUE(out.distances.empty());
}

TEST_F(ProxySnifferTest, BadChecksumStopsScansUntilResetButInfoStillCaches) {
  const std::array<std::uint16_t, 2> d{500, 600};
  feed_reply(sniffer, corrupt_status(distance_frame("MD0044072501000", d, 1)));
  EXPECT_TRUE(sniffer.malformed());
  // This frame is intact, but the earlier bad checksum still blocks it.
  feed_reply(sniffer, distance_frame("MD0044072501000", d, 2));
  EXPECT_TRUE(delivered.empty());
  FakeScannerModel model;
  feed_reply(sniffer, vv_reply(model));
  const auto vv = sniffer.cached_reply("VV");
  ASSERT_TRUE(vv.has_value());
  EXPECT_EQ(vv->echo, "VV");
  ASSERT_EQ(observer.identities.size(), 1u);
  EXPECT_EQ(observer.identities[0].serial, model.serial);

  // Reset drops the cached replies and lifts the block on scans together.
  sniffer.reset();
  EXPECT_FALSE(sniffer.cached_reply("VV").has_value());
  feed_reply(sniffer, distance_frame("MD0044072501000", d, 3));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(ProxySnifferTest, CachesInfoRepliesAndChecksGeometry) {
  EXPECT_FALSE(sniffer.cached_reply("PP").has_value());
  FakeScannerModel model;
  feed_reply(sniffer, pp_reply(model));
  ASSERT_TRUE(sniffer.cached_reply("PP").has_value());
  EXPECT_FALSE(sniffer.cached_reply("VP").has_value());
  EXPECT_FALSE(sniffer.cached_reply("V").has_value());
  ASSERT_EQ(observer.geometries.size(), 1u);
  EXPECT_EQ(observer.geometries[0].end_step, model.amax);

  // A geometry no profile can carry is cached for display but never reaches the pipeline.
  FakeScannerModel bad;
  // The range runs backwards, from 900 down to 100.
  bad.amin = 900;
  bad.amax = 100;
  feed_reply(sniffer, pp_reply(bad));
  EXPECT_EQ(observer.geometries.size(), 1u);
  // The newer reply has replaced the good one in the cache, although the observer's count stayed
  // at one.
  const auto cached = sniffer.cached_reply("PP");
  ASSERT_TRUE(cached.has_value());
  EXPECT_NE(std::find(cached->data.begin(), cached->data.end(), "AMIN:900;"), cached->data.end());
}

TEST_F(ProxySnifferTest, ReadsIoWordsFromIoScanReplies) {
  feed_reply(sniffer, gf_reply("00000?"));
  ASSERT_EQ(observer.io_frames.size(), 1u);
  // Each character carries six bits offset by 0x30, so '?' (0x3F) is 15 and, being last, lands in
  // the second word.
  EXPECT_EQ(observer.io_frames[0], (zeva::IoFrame{0, 15}));
  EXPECT_EQ(delivered.size(), 1u);
  // A seventh character makes the I/O line the wrong length, so no I/O frame is reported.
  feed_reply(sniffer, gf_reply("00000?0"));
  EXPECT_EQ(observer.io_frames.size(), 1u);
}

}  // namespace
}  // namespace kv::proxy
