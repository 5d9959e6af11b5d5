/*
 * Runs a GatewayModule attached to a Pipeline and checks what passes between them: the scanner's
 * identity, geometry and scans going in, link figures and the stored host coming out. Some tests
 * connect over loopback to a FakeScanner, while others skip the network and call the module's
 * bridge directly. Rates and gaps are computed from a clock that the tests move by hand, whereas
 * connections and published scans happen in real time and are awaited with eventually or a future.
 * A module must be attached before its configuration starts a connection, and the fixture detaches
 * it before the pipeline is destroyed.
 */
#include "kv/runtime/gateway_module.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/fake_scanner.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/pipeline.h"
#include "replay_test_support.h"

namespace kv::runtime::modules {
namespace {

using kv::devices::GatewayPhase;
using kv::network::testing::eventually;
using kv::network::testing::FakeScanner;
using kv::network::testing::FakeScannerModel;
using kv::network::testing::standard_script;
using namespace std::chrono_literals;

// The steps 0044 and 0725 in this echo are the first and last step of the geometry expected below,
// and the whole text is the scan request a fake scanner receives at the end of the handshake.
constexpr const char* kEcho = "MD0044072501000";

// Bounds the wait so that a lost callback fails the test instead of hanging it. A timeout gives
// the text "no answer" and not nullopt, because nullopt is how a successful change is reported.
// The future is emptied by get, so it can be waited for here only once.
std::optional<std::string> wait_for(std::future<std::optional<std::string>>& future) {
  if (future.wait_for(20s) != std::future_status::ready) return std::string("no answer");
  return future.get();
}

// Points the module at the port the fake really got. With the three preludes off, the handshake is
// just VV, PP, II and the scan request, which the address change test compares byte for byte.
kv::devices::GatewayConfig config_for(const FakeScanner& scanner) {
  kv::devices::GatewayConfig config;
  config.host = scanner.host();
  config.port = scanner.port();
  config.prelude_qt = false;
  config.prelude_zeva2 = false;
  config.prelude_probe = false;
  return config;
}

// Builds a scan without any network. Its three ranges of 1000 come out as three published
// distances of 1000, and the timestamp as the sensor timestamp, so a test can follow one scan by
// its number.
kv::devices::zeva::DecodedScan decoded(std::uint32_t timestamp) {
  kv::devices::zeva::DecodedScan scan;
  scan.timestamp = timestamp;
  scan.ranges.assign(3, kv::devices::zeva::DecodedRange{std::nullopt, 1000});
  return scan;
}

class GatewayModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pipeline::Config config(io_thread.io);
    config.profile = kv::devices::profile::builtin_msr1a();
    config.time_source = clock;
    config.scan_listeners.push_back([this](const kv::devices::ScanResult& scan) {
      scans_seen.fetch_add(1);
      last_sensor_stamp.store(scan.sensor_timestamp_ms.value_or(0));
    });
    pipeline = std::make_unique<Pipeline>(std::move(config));
    // Taken before anything is attached, so it holds the profile the pipeline must fall back to
    // when the link is lost.
    base = pipeline->profile();
  }
  // Runs after tests that never attached and after tests that already detached, so detaching must
  // be harmless in both cases.
  void TearDown() override {
    pipeline->detach_module();
    pipeline.reset();
  }

  // Attaches, connects and waits for the stream.
  void stream_from(FakeScanner& scanner) {
    ASSERT_TRUE(scanner.listening());
    ASSERT_TRUE(pipeline->attach_module(gateway).ok());
    // Attaching alone leaves the phase at NotStarted; it is the configuration, given afterwards,
    // that opens the connection.
    gateway.set_config(config_for(scanner));
    ASSERT_TRUE(eventually([&] { return gateway.phase() == GatewayPhase::Complete; }, 10s));
  }

  kv::replay::testing::IoThread io_thread;
  std::shared_ptr<kv::replay::testing::ManualTime> clock =
      std::make_shared<kv::replay::testing::ManualTime>();
  std::atomic<int> scans_seen{0};
  std::atomic<std::uint32_t> last_sensor_stamp{0};
  GatewayModule gateway;  // outlives the pipeline that attaches it
  std::unique_ptr<Pipeline> pipeline;
  kv::devices::DeviceProfile base;
};

TEST_F(GatewayModuleTest, DetachedItAnswersEmptyAndRefusesAnIpChange) {
  EXPECT_EQ(gateway.kind(), ModeId::Gateway);
  EXPECT_EQ(gateway.name(), "Gateway");
  EXPECT_EQ(gateway.status_message(), "");
  EXPECT_EQ(gateway.identity(), kv::devices::GatewayIdentity{});
  EXPECT_TRUE(gateway.wire_log().empty());
  const auto stats = gateway.link_stats();
  EXPECT_EQ(stats.frames_last_second, 0.0);
  EXPECT_EQ(stats.ms_since_last_frame, 0);
  EXPECT_EQ(stats.interruptions, 0u);
  EXPECT_EQ(stats.handshake_ms, 0);
  std::optional<std::string> answer;
  // The answer is checked right after the call with no wait, so a detached module has to run the
  // callback before request_ip_change returns.
  gateway.request_ip_change({{192, 168, 0, 20}, {255, 255, 255, 0}, {192, 168, 0, 1}},
                            [&](std::optional<std::string> r) { answer = std::move(r); });
  EXPECT_EQ(answer, "not_attached");
  EXPECT_EQ(gateway.config().host, "192.168.0.10");
}

TEST_F(GatewayModuleTest, ScansEvery25MsReachThePipelineAtFortyFramesASecond) {
  FakeScannerModel model;
  FakeScanner scanner(standard_script(model));
  stream_from(scanner);

  // The real scanner's identity, geometry and replies became the emulated one's.
  EXPECT_EQ(pipeline->profile().identity.product, model.product);
  EXPECT_EQ(pipeline->profile().identity.serial, model.serial);
  EXPECT_EQ(pipeline->profile().geometry.first_step, 44);
  EXPECT_EQ(pipeline->profile().geometry.last_step, 725);
  EXPECT_EQ(pipeline->profile().geometry.front_step, 384);
  const auto device = pipeline->device();
  ASSERT_NE(device, nullptr);
  for (const auto& [request, reply] : {std::pair{"VV\n", kv::network::testing::vv_reply(model)},
                                       std::pair{"PP\n", kv::network::testing::pp_reply(model)},
                                       std::pair{"II\n", kv::network::testing::ii_reply(model)}}) {
    const auto bytes = device->on_frame(7, request);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), reply) << request;
  }
  const auto before = gateway.link_stats();
  EXPECT_EQ(before.frames_last_second, 0.0);
  EXPECT_EQ(before.ms_since_last_frame, 0);
  EXPECT_GE(before.handshake_ms, 0);

  const std::array<std::uint16_t, 3> distances{1000, 2000, 3000};
  // Forty-one scans with forty steps of 25 ms between them span exactly one second. The first is
  // sent before the clock moves, and the timestamps run from 100 to 140.
  for (std::uint32_t i = 0; i <= 40; ++i) {
    if (i > 0) clock->advance_ns(25'000'000);
    ASSERT_TRUE(scanner.send(kv::network::testing::distance_frame(kEcho, distances, 100 + i)));
    // Each scan must have arrived before the clock moves on. Otherwise two arrivals could be given
    // the same time, and both the rate and the motor speed would be computed from wrong gaps.
    ASSERT_TRUE(eventually([&] { return gateway.provider()->scans_received() == i + 1; }));
  }
  ASSERT_TRUE(eventually([&] { return scans_seen.load() == 41; }));
  EXPECT_EQ(last_sensor_stamp.load(), 140u);
  const auto stats = gateway.link_stats();
  // The first scan lies exactly one second back, on the edge of the window, so both 40 and 41 are
  // accepted.
  EXPECT_GE(stats.frames_last_second, 40.0);
  EXPECT_LE(stats.frames_last_second, 41.0);
  EXPECT_EQ(stats.ms_since_last_frame, 0);
  // One turn in 25 ms is 60000 / 25 = 2400 turns a minute.
  EXPECT_NEAR(pipeline->motor().rpm(), 2400.0f, 1.0f);
  clock->advance_ns(100'000'000);
  EXPECT_EQ(gateway.link_stats().ms_since_last_frame, 100);

  // A single-scan request over the requested window reads the newest scan on its steps.
  kv::devices::ScanResult single;
  const std::vector<float> angles(5, 0.0f);
  // Steps 42 and 43 lie before the scanner's first step, 44, and read as 0. Steps 44 to 46 take
  // the three distances that were sent.
  gateway.provider()->next_scan(single, {42, 46, 1}, angles);
  EXPECT_EQ(single.distances, (std::vector<std::uint16_t>{0, 0, 1000, 2000, 3000}));

  // A lost link counts as an interruption and the pipeline forgets the real scanner.
  scanner.drop();
  ASSERT_TRUE(eventually([&] { return gateway.link_stats().interruptions >= 1; }));
  ASSERT_TRUE(eventually([&] { return pipeline->profile().identity == base.identity; }));
  EXPECT_EQ(pipeline->profile().geometry, base.geometry);

  // Detaching clears what belongs to the connection, namely the counters, the message and the log.
  pipeline->detach_module();
  EXPECT_EQ(gateway.link_stats().interruptions, 0u);
  EXPECT_EQ(gateway.status_message(), "");
  EXPECT_TRUE(gateway.wire_log().empty());
  EXPECT_EQ(gateway.config().host, "127.0.0.1");  // the configuration survives a detach
}

TEST_F(GatewayModuleTest, TheBridgeCountsArrivalsAndObservesOnlyPlausibleGaps) {
  ASSERT_TRUE(pipeline->attach_module(gateway).ok());
  // Kept in a local because the end of the test calls it after the detach. No configuration is
  // given, so the scans come from these direct calls alone and the clock decides their spacing.
  auto bridge = gateway.bridge();
  ASSERT_NE(bridge, nullptr);
  auto& motor = pipeline->motor();

  bridge->on_scan(decoded(1));
  // Read after the first scan, which has no gap before it. The gaps of 3 ms and 1500 ms that
  // follow must leave this value as it is, though their scans are still counted and published.
  const float initial = motor.rpm();
  clock->advance_ns(3'000'000);  // a burst: no observation
  bridge->on_scan(decoded(2));
  EXPECT_EQ(motor.rpm(), initial);
  clock->advance_ns(1'500'000'000);  // a stall: none either
  bridge->on_scan(decoded(3));
  EXPECT_EQ(motor.rpm(), initial);
  EXPECT_TRUE(eventually([&] { return scans_seen.load() == 3; }));  // all published

  for (int i = 0; i < 200; ++i) {
    clock->advance_ns(2'000'000);
    bridge->on_scan(decoded(10 + i));
  }
  // The 200 scans, 2 ms apart, span about 400 ms and so all lie within the last second. The figure
  // still reads 128, which is therefore the most it reports.
  EXPECT_EQ(gateway.link_stats().frames_last_second, 128.0);

  kv::devices::GatewayIdentity identity;
  identity.product = "Real";
  pipeline->on_identity(&identity);
  ASSERT_EQ(pipeline->profile().identity.product, "Real");
  // Reaching Complete keeps the identity just learned and counts nothing. Interrupted adds one to
  // the count and puts the base identity back.
  bridge->on_state(GatewayPhase::Complete, "");
  EXPECT_EQ(gateway.link_stats().interruptions, 0u);
  EXPECT_EQ(pipeline->profile().identity.product, "Real");
  bridge->on_state(GatewayPhase::Interrupted, "read: connection reset");
  EXPECT_EQ(gateway.link_stats().interruptions, 1u);
  EXPECT_EQ(pipeline->profile().identity, base.identity);

  // Once detached the bridge forwards nothing.
  pipeline->detach_module();
  const int seen = scans_seen.load();
  bridge->on_scan(decoded(99));
  bridge->on_state(GatewayPhase::Interrupted, "late");
  EXPECT_EQ(scans_seen.load(), seen);
  EXPECT_EQ(gateway.link_stats().interruptions, 0u);
}

TEST_F(GatewayModuleTest, StreamingClientsGetTheRealScansAndThePipelineTheirSource) {
  // Subscribed before the scan is handed in, so the first frame taken from the queue is that scan,
  // with sequence 1.
  auto output = pipeline->output_hub().subscribe(64);
  ASSERT_TRUE(pipeline->attach_module(gateway).ok());
  const auto device = pipeline->device();
  auto sink = std::make_shared<kv::replay::testing::CollectingSink>();
  device->on_session_opened(3, sink);
  kv::devices::StreamRequest request;
  request.echo_prefix = "MD0000000201";
  // Steps 0 to 2 cover exactly the three ranges that decoded() makes.
  request.start = 0;
  request.end = 2;
  ASSERT_NE(device->stream_hub(), nullptr);
  ASSERT_TRUE(device->stream_hub()->subscribe(3, request));

  gateway.bridge()->on_scan(decoded(42));
  ASSERT_TRUE(eventually([&] { return !sink->sends().empty(); }));
  const std::string frame = sink->sends().front();
  // The 12 characters of the prefix, two digits, a line feed, the three characters 99b and another
  // line feed make the 19 compared.
  EXPECT_EQ(frame.substr(0, 19), "MD000000020100\n99b\n") << frame;
  kv::devices::ScanFrame published;
  ASSERT_TRUE(eventually([&] { return output.try_pop(published); }));
  EXPECT_EQ(published.source_id, 2);
  EXPECT_EQ(published.scan_sequence, 1u);
  EXPECT_EQ(published.result.sensor_timestamp_ms, 42u);
  EXPECT_EQ(published.result.distances, (std::vector<std::uint16_t>{1000, 1000, 1000}));
  device->on_session_closed(3);
}

TEST_F(GatewayModuleTest, StreamingToClientsOnlyWhenTheContextAsksForIt) {
  for (const bool streaming : {false, true}) {
    ModuleContext context(io_thread.io);
    context.time_source = clock;
    context.gateway_streaming = streaming;
    GatewayModule module;
    // Calls on_attach directly with a context of its own, because the flag under test belongs to
    // the context. The stream hub depends on the flag, while provider, runner and clock are handed
    // over either way. The context is declared before the module and so outlives it.
    auto attachment = module.on_attach(context, base);
    ASSERT_TRUE(attachment.ok());
    EXPECT_EQ(attachment.value().stream_hub != nullptr, streaming);
    EXPECT_NE(attachment.value().provider, nullptr);
    EXPECT_NE(attachment.value().runner, nullptr);
    EXPECT_NE(attachment.value().clock, nullptr);
    EXPECT_EQ(module.phase(), GatewayPhase::NotStarted);  // built, not connected
    module.on_detach();
    EXPECT_FALSE(module.attached());
  }
}

TEST_F(GatewayModuleTest, TheStoredHostFollowsOnlyAConfirmedAddressChange) {
  std::unique_ptr<FakeScanner> old_home;
  std::unique_ptr<FakeScanner> new_home;
  // The first change is answered with a wrong echo, later ones properly.
  std::atomic<int> changes{0};
  auto script = [base_script = standard_script(), &changes](FakeScanner& s, std::string_view line) {
    // The counter moves only on $IP lines, since the prefix is tested first. The first such line
    // comes back at the same length with one character changed, which the module must report as a
    // content mismatch and not as a confirmation.
    if (line.substr(0, 3) == "$IP" && changes.fetch_add(1) == 0) {
      std::string wrong(line);
      wrong[5] = '9';
      return wrong;
    }
    return base_script(s, line);
  };
  for (int attempt = 0; attempt < 10 && !(new_home && new_home->listening()); ++attempt) {
    old_home = std::make_unique<FakeScanner>(script);
    new_home = std::make_unique<FakeScanner>(standard_script(), "127.0.0.2", old_home->port());
  }
  ASSERT_TRUE(new_home->listening());
  stream_from(*old_home);
  const kv::devices::IpChangeRequest move{{127, 0, 0, 2}, {255, 0, 0, 0}, {127, 0, 0, 1}};

  std::promise<std::optional<std::string>> refused;
  auto refused_future = refused.get_future();
  gateway.request_ip_change(move, [&](std::optional<std::string> r) { refused.set_value(r); });
  EXPECT_EQ(wait_for(refused_future), "echo_content_mismatch");
  EXPECT_EQ(gateway.config().host, "127.0.0.1");

  // Handing in the unchanged configuration again connects anew, so the second change starts from a
  // streaming link.
  gateway.set_config(gateway.config());
  ASSERT_TRUE(eventually([&] { return gateway.phase() == GatewayPhase::Complete; }, 10s));
  std::promise<std::optional<std::string>> moved;
  auto moved_future = moved.get_future();
  gateway.request_ip_change(move, [&](std::optional<std::string> r) { moved.set_value(r); });
  EXPECT_EQ(wait_for(moved_future), std::nullopt);
  EXPECT_EQ(gateway.config().host, "127.0.0.2");
  // The module goes through the whole handshake again at the new address and does not just resume
  // the scan request.
  EXPECT_EQ(new_home->received(), "VV\nPP\nII\nMD0044072501000\n");
}

// Slow on purpose: an IP change waits 30 s for the scanner at its new address.
TEST_F(GatewayModuleTest, AConfirmedChangeThatNeverStreamsAgainStillMovesTheStoredHost) {
  FakeScanner scanner(standard_script());
  // The new address refuses: a socket bound there that never listens.
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(scanner.port());
  ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  // Being bound without listening keeps the port occupied while connections to it are refused. The
  // socket must stay open until the outcome is known.
  const bool bound = ::bind(blocker, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!bound) ::close(blocker);
  ASSERT_TRUE(bound) << "127.0.0.2:" << scanner.port() << " is taken";
  stream_from(scanner);

  std::promise<std::optional<std::string>> outcome;
  auto future = outcome.get_future();
  gateway.request_ip_change({{127, 0, 0, 2}, {255, 0, 0, 0}, {127, 0, 0, 1}},
                            [&](std::optional<std::string> r) { outcome.set_value(r); });
  // Longer than the 30 s the module itself waits, so its own timeout answer arrives first. The 20
  // s of wait_for would give up too early.
  ASSERT_EQ(future.wait_for(45s), std::future_status::ready);
  EXPECT_EQ(future.get(), "timeout");
  EXPECT_EQ(gateway.status_message(), "ip change failed: timeout");
  EXPECT_EQ(gateway.phase(), GatewayPhase::NotStarted);
  // The scanner took the address: the configuration follows it.
  EXPECT_EQ(gateway.config().host, "127.0.0.2");
  ::close(blocker);
}

}  // namespace
}  // namespace kv::runtime::modules
