/*
 * Drives the proxy service over real loopback sockets, using the shared rig for the server, module
 * and settings store. The tests go from a module that is not attached, through a full relay
 * between a client and an emulated scanner, to an upstream that cannot be reached and a log that
 * has overflowed. Where traffic is needed, settings are applied first, then the module is
 * attached, and only then does a client connect or the upstream open. State that changes on the
 * network thread is polled with wait_until.
 */
#include "services/proxy_service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/network/testing/recording_handler.h"
#include "kv/runtime/zeva_server.h"
#include "services/tests/live_link_test_support.h"
#include "services/tests/proxy_test_rig.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using kv::network::testing::LoopbackClient;
using testing::ask;
using testing::HeadlessScanner;
using testing::ProxyRig;
using testing::read_file;
using testing::wait_until;
using namespace std::chrono_literals;

TEST(ProxyService, OutsideTheProxyWorkspaceOnlyTheLogAndRecorderWork) {
  ProxyRig rig;
  const auto status = rig.service->status();
  EXPECT_FALSE(status.client_connected);
  EXPECT_EQ(status.client_peer, "");
  EXPECT_EQ(status.upstream_state, kv::network::TransportState::Disconnected);
  EXPECT_EQ(status.tx_bytes + status.rx_bytes + status.tx_frames + status.rx_frames, 0U);
  EXPECT_EQ(status.upstream_connected_since, std::nullopt);
  EXPECT_EQ(rig.service->settings(), rig.store->settings());
  // Without an attached module no reply has been seen, so well-formed, lowercase, short and empty
  // names all give nothing.
  for (const auto* text : {"VV", "PP", "II", "vv", "V", ""}) {
    EXPECT_EQ(rig.service->sensor_info(text), std::nullopt) << text;
  }
  // With nothing attached these three calls must do nothing, and the empty log shows that they do
  // not even leave an entry.
  rig.service->open_upstream();
  rig.service->close_upstream();
  rig.service->drop_client();
  EXPECT_TRUE(rig.service->log_tail(10).empty());

  const auto log_path = rig.dir / "proxy.log";
  ASSERT_TRUE(rig.service->start_log_recording(log_path).ok());
  EXPECT_TRUE(rig.service->log_recording_active());
  EXPECT_EQ(rig.service->log_recording_path(), log_path.string());
  rig.service->stop_log_recording();
  EXPECT_FALSE(rig.service->log_recording_active());

  // The "missing" folder is not created by the test, and the recorders do not create it either.
  // The message prefix tells which of the two refused.
  const auto bad = rig.dir / "missing" / "raw.txt";
  const auto refused = rig.service->start_raw_recording(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, 3);
  EXPECT_EQ(refused.error().message,
            "ProxyRawRecorder: cannot open recording file: " + bad.string());
  const auto refused_log = rig.service->start_log_recording(bad);
  ASSERT_FALSE(refused_log.ok());
  EXPECT_EQ(refused_log.error().message, "ProxyLog: cannot open recording file: " + bad.string());
  EXPECT_FALSE(rig.service->raw_recording_active());
}

TEST(ProxyService, RelaysAClientToTheEmulatedScannerAndRecordsIt) {
  settings_json::RefusedFiles refused;
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  // Asked straight from the scanner, without the proxy, to have a reference for the relayed reply,
  // which must match it byte for byte.
  const std::string direct_vv = ask(scanner.port, "VV\n");
  ASSERT_NE(direct_vv, "");

  ProxyRig rig;
  // Atomic because the callback runs on the network thread while the test thread reads the count.
  // Declared before the subscription, so it outlives it.
  std::atomic<int> changes{0};
  auto sub = rig.service->connect_changed([&] { changes.fetch_add(1); });
  rig.service->apply_settings(rig.upstream(scanner.port));
  EXPECT_EQ(rig.service->settings().port, scanner.port);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "proxy.json"));
  EXPECT_EQ(load_proxy_settings(refused, rig.dir / "proxy.json").port, scanner.port);
  ASSERT_TRUE(rig.attach());
  // Attached, but no client has sent VV yet, so there is no reply to take an identity from.
  EXPECT_EQ(rig.service->sensor_info("VV"), std::nullopt);

  // Both recordings start before the client sends anything, so that the VV exchange lands in them.
  const auto raw_path = rig.dir / "raw.txt";
  ASSERT_TRUE(rig.service->start_raw_recording(raw_path).ok());
  const auto log_path = rig.dir / "log.txt";
  ASSERT_TRUE(rig.service->start_log_recording(log_path).ok());

  LoopbackClient client;
  ASSERT_TRUE(client.connect(rig.port));
  ASSERT_TRUE(client.send("VV\n"));
  // The reply ends with an empty line, hence the double newline as the stop mark.
  EXPECT_EQ(client.read_until("\n\n", 20s), direct_vv);
  ASSERT_TRUE(wait_until([&] {
    return rig.service->status().upstream_state == kv::network::TransportState::Connected;
  }));
  EXPECT_TRUE(rig.service->status().client_connected);
  EXPECT_GT(changes.load(), 0);  // from the network thread

  // The sniffed identity is the emulated scanner's own reply.
  const auto vv = rig.service->sensor_info("VV");
  ASSERT_TRUE(vv.has_value());
  EXPECT_EQ(vv->echo, "VV");
  EXPECT_EQ(vv->status, "00");
  EXPECT_FALSE(vv->data.empty());
  // The lookup goes by the leading two characters and keeps case: "VVX" finds the VV entry, while
  // "vv" and the single "V" find nothing.
  EXPECT_EQ(rig.service->sensor_info("VVX"), vv);
  EXPECT_EQ(rig.service->sensor_info("vv"), std::nullopt);
  EXPECT_EQ(rig.service->sensor_info("V"), std::nullopt);

  // A live upstream is left alone.
  const auto held = rig.service->log_tail(100000).size();
  rig.service->open_upstream();
  EXPECT_EQ(rig.service->log_tail(100000).size(), held);

  EXPECT_GT(rig.service->raw_bytes_written(), 0U);
  EXPECT_EQ(rig.service->raw_dropped(), 0U);
  EXPECT_FALSE(rig.service->raw_tail(10).empty());

  // Taken while the client is still connected, because the log line written on closing names this
  // peer.
  const auto peer = rig.service->status().client_peer;
  rig.service->close_upstream();
  EXPECT_TRUE(client.wait_closed(10s));
  EXPECT_TRUE(rig.logged("upstream closed - dropping client " + peer));
  EXPECT_NE(rig.service->status().upstream_state, kv::network::TransportState::Connected);

  // Reopened by the user, the upstream comes back without a client.
  rig.service->open_upstream();
  EXPECT_TRUE(rig.logged("upstream open requested by user"));
  ASSERT_TRUE(wait_until([&] {
    return rig.service->status().upstream_state == kv::network::TransportState::Connected;
  }));

  // Recording is stopped before the files are read, so that the check does not race with the
  // writers.
  rig.service->stop_raw_recording();
  rig.service->stop_log_recording();
  const auto raw = read_file(raw_path);
  EXPECT_NE(raw.find("VV\n"), std::string::npos);
  EXPECT_NE(read_file(log_path), "");
}

TEST(ProxyService, OpenUpstreamReopensALinkThatGaveUp) {
  std::uint16_t closed_port = 0;
  {
    // The probe listens just long enough to learn a port number; once the listener is closed,
    // connecting there fails.
    kv::network::testing::FakeScanner probe(kv::network::testing::standard_script());
    closed_port = probe.port();
    probe.close_listener();
  }
  ProxyRig rig;
  auto settings = rig.upstream(closed_port);
  // A budget of one attempt lets the link reach Failed after the first refusal instead of going on
  // retrying.
  settings.attempt_budget = 1;
  settings.connect_timeout_ms = 1000;
  rig.service->apply_settings(settings);
  ASSERT_TRUE(rig.attach());
  // Counts the log entries of accepted open requests, which tells a reopened link from an ignored
  // call.
  auto requests = [&] {
    std::size_t n = 0;
    for (const auto& t : rig.log_texts()) n += t == "upstream open requested by user" ? 1 : 0;
    return n;
  };
  rig.service->open_upstream();
  EXPECT_EQ(requests(), 1U);
  ASSERT_TRUE(wait_until(
      [&] { return rig.service->status().upstream_state == kv::network::TransportState::Failed; },
      30s));
  rig.service->open_upstream();
  EXPECT_EQ(requests(), 2U);
  ASSERT_TRUE(wait_until(
      [&] { return rig.service->status().upstream_state == kv::network::TransportState::Failed; },
      30s));
}

TEST(ProxyService, LogEntriesSinceReportsWhatTheLogNoLongerHolds) {
  ProxyRig rig;
  // The entries are numbered 1 to 10005 and the log keeps the newest 10000, so 1 to 5 are gone and
  // 6 is the oldest held.
  for (int i = 0; i < 10005; ++i) {
    rig.module->log().append({0, kv::proxy::ProxyLogKind::system, {}, "line", 0});
  }
  // Asking for up to three entries after 0 returns 6, 7 and 8. last_sequence is that of the last
  // entry returned, not 10005, so a reader can continue from 8, and missed counts the five that
  // were dropped.
  const auto slice = rig.service->log_entries_since(0, 3);
  ASSERT_EQ(slice.entries.size(), 3U);
  EXPECT_EQ(slice.entries.front().sequence, 6U);
  EXPECT_EQ(slice.last_sequence, 8U);
  EXPECT_EQ(slice.missed, 5U);
}

}  // namespace
}  // namespace kv::editor
