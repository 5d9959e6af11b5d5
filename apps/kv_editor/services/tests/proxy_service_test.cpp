#include "services/proxy_service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/network/testing/recording_handler.h"
#include "kv/runtime/zeva_server.h"
#include "services/proxy_view_model.h"
#include "services/tests/live_link_test_support.h"
#include "services/tests/proxy_test_rig.h"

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
  for (const auto* text : {"VV", "PP", "II", "vv", "V", ""}) {
    EXPECT_EQ(rig.service->sensor_info(text), std::nullopt) << text;
  }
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
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  const std::string direct_vv = ask(scanner.port, "VV\n");
  ASSERT_NE(direct_vv, "");

  ProxyRig rig;
  std::atomic<int> changes{0};
  auto sub = rig.service->connect_changed([&] { changes.fetch_add(1); });
  rig.service->apply_settings(rig.upstream(scanner.port));
  EXPECT_EQ(rig.service->settings().port, scanner.port);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "proxy.json"));
  EXPECT_EQ(load_proxy_settings(rig.dir / "proxy.json").port, scanner.port);
  ASSERT_TRUE(rig.attach());
  EXPECT_EQ(rig.service->sensor_info("VV"), std::nullopt);

  const auto raw_path = rig.dir / "raw.txt";
  ASSERT_TRUE(rig.service->start_raw_recording(raw_path).ok());
  const auto log_path = rig.dir / "log.txt";
  ASSERT_TRUE(rig.service->start_log_recording(log_path).ok());

  LoopbackClient client;
  ASSERT_TRUE(client.connect(rig.port));
  ASSERT_TRUE(client.send("VV\n"));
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

  rig.service->stop_raw_recording();
  rig.service->stop_log_recording();
  const auto raw = read_file(raw_path);
  EXPECT_NE(raw.find("VV\n"), std::string::npos);
  EXPECT_NE(read_file(log_path), "");
}

TEST(ProxyService, OpenUpstreamReopensALinkThatGaveUp) {
  std::uint16_t closed_port = 0;
  {
    kv::network::testing::FakeScanner probe(kv::network::testing::standard_script());
    closed_port = probe.port();
    probe.close_listener();
  }
  ProxyRig rig;
  auto settings = rig.upstream(closed_port);
  settings.attempt_budget = 1;
  settings.connect_timeout_ms = 1000;
  rig.service->apply_settings(settings);
  ASSERT_TRUE(rig.attach());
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
  for (int i = 0; i < 10005; ++i) {
    rig.module->log().append({0, kv::proxy::ProxyLogKind::system, {}, "line", 0});
  }
  const auto slice = rig.service->log_entries_since(0, 3);
  ASSERT_EQ(slice.entries.size(), 3U);
  EXPECT_EQ(slice.entries.front().sequence, 6U);
  EXPECT_EQ(slice.last_sequence, 8U);
  EXPECT_EQ(slice.missed, 5U);
}

class FakeDialogs final : public IFileDialogs {
 public:
  void show(FileDialogRequest request, Callback callback) override {
    requests.push_back(std::move(request));
    pending = std::move(callback);
  }
  void pump() override {}
  std::vector<FileDialogRequest> requests;
  Callback pending;
};

TEST(ProxyViewModel, EditedSettingsFallBackToTheAppliedOnes) {
  ProxyRig rig;
  FakeDialogs dialogs;
  auto applied = rig.upstream(4321);
  applied.baud_rate = 57600;
  rig.service->apply_settings(applied);
  ProxyViewModel vm(*rig.service, dialogs,
                    [] { return std::vector<kv::network::SerialPortInfo>{}; });
  EXPECT_EQ(vm.applied, applied);
  EXPECT_EQ(vm.edited_settings(), applied);

  struct Case {
    const char* name;
    std::int32_t port, baud, timeout, budget;
    std::uint16_t want_port;
    std::int32_t want_baud;
    std::int64_t want_timeout;
    std::int32_t want_budget;
  };
  const Case cases[] = {
      {"port 0 keeps the applied port", 0, 9600, 10, 2, 4321, 9600, 10, 2},
      {"port 70000 keeps the applied port", 70000, 9600, 10, 2, 4321, 9600, 10, 2},
      {"baud 0 keeps the applied rate", 80, 0, 10, 2, 80, 57600, 10, 2},
      {"time-out 0 and below give 0", 80, 1, 0, 2, 80, 1, 0, 2},
      {"negative time-out gives 0", 80, 1, -5, 2, 80, 1, 0, 2},
      {"budget below 0 gives 0", 65535, 1, 1, -1, 65535, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vm.port = c.port;
    vm.baud_rate = c.baud;
    vm.connect_timeout_ms = c.timeout;
    vm.attempt_budget = c.budget;
    const auto edited = vm.edited_settings();
    EXPECT_EQ(edited.port, c.want_port);
    EXPECT_EQ(edited.baud_rate, c.want_baud);
    EXPECT_EQ(edited.connect_timeout_ms, c.want_timeout);
    EXPECT_EQ(edited.attempt_budget, c.want_budget);
  }

  vm.apply_settings();
  EXPECT_EQ(vm.applied, vm.edited_settings());
  EXPECT_EQ(load_proxy_settings(rig.dir / "proxy.json"), vm.applied);

  // Long hosts are cut to 63 bytes, never inside a character.
  auto long_host = applied;
  long_host.host = std::string(70, 'h');
  rig.service->apply_settings(long_host);
  vm.reload_settings();
  EXPECT_EQ(vm.edited_settings().host, std::string(63, 'h'));
  long_host.host = std::string(62, 'h') + "\xC3\xA9" + "x";  // an e with acute at bytes 62-63
  rig.service->apply_settings(long_host);
  vm.reload_settings();
  EXPECT_EQ(vm.edited_settings().host, std::string(62, 'h'));

  vm.request_pick_raw_save_path();
  ASSERT_EQ(dialogs.requests.size(), 1U);
  EXPECT_EQ(dialogs.requests[0].kind, FileDialogKind::save_proxy_log);
  EXPECT_EQ(dialogs.requests[0].title, "Save proxy raw log...");
  dialogs.pending(std::nullopt);
  EXPECT_EQ(vm.raw_save_path, std::filesystem::path());
  dialogs.pending(std::filesystem::path("/tmp/raw_0001.txt"));
  EXPECT_EQ(vm.raw_save_path, std::filesystem::path("/tmp/raw_0001.txt"));
}

TEST(ProxyViewModel, RefreshLogKeepsTheNewestAndStartsOverAfterAGap) {
  ProxyRig rig;
  FakeDialogs dialogs;
  ProxyViewModel vm(*rig.service, dialogs,
                    [] { return std::vector<kv::network::SerialPortInfo>{}; });
  EXPECT_TRUE(vm.refresh_log().empty());
  auto append = [&](int n, kv::proxy::ProxyLogKind kind, const std::string& text) {
    for (int i = 0; i < n; ++i) rig.module->log().append({0, kind, {}, text, 0});
  };
  append(5000, kv::proxy::ProxyLogKind::rx, "line");

  auto rows = vm.refresh_log();
  ASSERT_EQ(rows.size(), 1024U);
  EXPECT_EQ(rows.front().sequence, 3073U);
  EXPECT_EQ(rows.back().sequence, 4096U);
  EXPECT_EQ(vm.log_entries().size(), 4096U);
  EXPECT_EQ(vm.last_seq(), 4096U);

  rows = vm.refresh_log();
  EXPECT_EQ(vm.last_seq(), 5000U);
  EXPECT_EQ(vm.log_entries().front().sequence, 905U);
  EXPECT_EQ(rows.back().sequence, 5000U);

  // The log drops entries the view never saw: the view starts over with what is held.
  append(10010, kv::proxy::ProxyLogKind::rx, "line");
  rows = vm.refresh_log();
  EXPECT_EQ(vm.log_entries().front().sequence, 5011U);
  EXPECT_EQ(vm.log_entries().size(), 4096U);

  // Filters: the text in any letter case, and the direction.
  ProxyViewModel fresh(*rig.service, dialogs,
                       [] { return std::vector<kv::network::SerialPortInfo>{}; });
  while (fresh.last_seq() < 15010U) (void)fresh.refresh_log();
  append(1, kv::proxy::ProxyLogKind::tx, "QT");
  append(1, kv::proxy::ProxyLogKind::rx, "qt");
  append(1, kv::proxy::ProxyLogKind::system, "upstream open requested by user");
  std::snprintf(fresh.log_filter.data(), fresh.log_filter.size(), "qt");
  rows = fresh.refresh_log();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].text, "QT");
  EXPECT_EQ(rows[1].text, "qt");
  fresh.log_filter.fill('\0');
  fresh.log_direction = 3;
  rows = fresh.refresh_log();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].text, "upstream open requested by user");
}

TEST(ProxyViewModel, SerialPortsLeaveOutBluetoothAndBlankOutOtherBytes) {
  ProxyRig rig;
  FakeDialogs dialogs;
  std::vector<kv::network::SerialPortInfo> ports = {
      {"/dev/ttyUSB0", "Caf\xC3\xA9 adapter"},
      {"/dev/rfcomm0", "Standard Serial over BlueTooth link"},
      {"/dev/ttyBLUETOOTH", "plain"},
      {"/dev/ttyACM0", "Modem\t1"},
  };
  ProxyViewModel vm(*rig.service, dialogs, [&] { return ports; });
  vm.serial_port = "/dev/ttyS9";
  vm.refresh_serial_ports();
  const std::vector<SerialPortEntry> want = {{"/dev/ttyUSB0", "Caf   adapter"},
                                             {"/dev/ttyACM0", "Modem 1"}};
  EXPECT_EQ(vm.serial_ports, want);
  EXPECT_EQ(vm.serial_port, "/dev/ttyACM0");
  vm.serial_port = "/dev/ttyUSB0";
  vm.refresh_serial_ports();
  EXPECT_EQ(vm.serial_port, "/dev/ttyUSB0");
  ports.clear();
  vm.refresh_serial_ports();
  EXPECT_TRUE(vm.serial_ports.empty());
  EXPECT_EQ(vm.serial_port, "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kv::editor
