/*
 * Checks the proxy view model between a real proxy service from the test rig and a fake file
 * dialog. Settings travel from the service into editable fields and back through edited_settings,
 * which replaces or limits unusable input. Log entries are appended to the rig's module and pulled
 * by refresh_log in portions, so a test has to call it repeatedly to catch up. Serial ports come
 * from a function passed to the constructor, which lets a test choose the list.
 */
#include "view_models/proxy_view_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/network/serial_port_list.h"
#include "services/file_dialogs.h"
#include "services/tests/proxy_test_rig.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using testing::ProxyRig;

// Records the request and keeps the callback instead of opening a dialog, so a test decides when
// and with what the dialog is answered. A further show replaces the kept callback.
class ProxyFakeDialogs final : public IFileDialogs {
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
  settings_json::RefusedFiles refused;
  ProxyRig rig;
  ProxyFakeDialogs dialogs;
  auto applied = rig.upstream(4321);
  // Differs from the 9600 and 1 typed in the cases, so a fallback to the applied rate can be told
  // from the typed one.
  applied.baud_rate = 57600;
  rig.service->apply_settings(applied);
  ProxyViewModel vm(*rig.service, dialogs,
                    [] { return std::vector<kv::network::SerialPortInfo>{}; });
  EXPECT_EQ(vm.applied, applied);
  EXPECT_EQ(vm.edited_settings(), applied);

  struct Case {
    const char* name;
    std::int32_t port, baud, timeout, budget;
    // 70000 does not fit in 16 bits and would wrap to 4464 if it were merely narrowed. The
    // expected 4321 shows that the range is checked first.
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
    // The view model is shared by the cases, so all four fields are set anew and nothing carries
    // over from the case before.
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

  // Applies the fields as the last case left them: port 65535, baud rate 1, time-out 1 and budget
  // 0. The service's file must then hold the same values.
  vm.apply_settings();
  EXPECT_EQ(vm.applied, vm.edited_settings());
  EXPECT_EQ(load_proxy_settings(refused, rig.dir / "proxy.json"), vm.applied);

  // Long hosts are cut to 63 bytes, never inside a character.
  auto long_host = applied;
  long_host.host = std::string(70, 'h');
  rig.service->apply_settings(long_host);
  vm.reload_settings();
  EXPECT_EQ(vm.edited_settings().host, std::string(63, 'h'));
  // The accented letter takes two bytes, at offsets 62 and 63. A plain cut after 63 bytes would
  // keep its first half, so the whole letter goes and 62 bytes remain.
  long_host.host = std::string(62, 'h') + "\xC3\xA9" + "x";  // an e with acute at bytes 62-63
  rig.service->apply_settings(long_host);
  vm.reload_settings();
  EXPECT_EQ(vm.edited_settings().host, std::string(62, 'h'));

  vm.request_pick_raw_save_path();
  ASSERT_EQ(dialogs.requests.size(), 1U);
  EXPECT_EQ(dialogs.requests[0].kind, FileDialogKind::save_proxy_log);
  EXPECT_EQ(dialogs.requests[0].title, "Save proxy raw log...");
  // A cancelled dialog answers with nullopt and must leave the path alone, here still empty.
  dialogs.pending(std::nullopt);
  EXPECT_EQ(vm.raw_save_path, std::filesystem::path());
  dialogs.pending(std::filesystem::path("/tmp/raw_0001.txt"));
  EXPECT_EQ(vm.raw_save_path, std::filesystem::path("/tmp/raw_0001.txt"));
}

// One refresh takes in at most 4096 entries, the view holds at most 4096, and at most the newest
// 1024 matching rows are returned. The sequence numbers count the appended entries from 1.
TEST(ProxyViewModel, RefreshLogKeepsTheNewestAndStartsOverAfterAGap) {
  ProxyRig rig;
  ProxyFakeDialogs dialogs;
  ProxyViewModel vm(*rig.service, dialogs,
                    [] { return std::vector<kv::network::SerialPortInfo>{}; });
  EXPECT_TRUE(vm.refresh_log().empty());
  auto append = [&](int n, kv::proxy::ProxyLogKind kind, const std::string& text) {
    for (int i = 0; i < n; ++i) rig.module->log().append({0, kind, {}, text, 0});
  };
  append(5000, kv::proxy::ProxyLogKind::rx, "line");

  auto rows = vm.refresh_log();
  ASSERT_EQ(rows.size(), 1024U);
  // The first refresh stops at entry 4096, so its rows begin at 4096 - 1024 + 1 = 3073.
  EXPECT_EQ(rows.front().sequence, 3073U);
  EXPECT_EQ(rows.back().sequence, 4096U);
  EXPECT_EQ(vm.log_entries().size(), 4096U);
  EXPECT_EQ(vm.last_seq(), 4096U);

  rows = vm.refresh_log();
  EXPECT_EQ(vm.last_seq(), 5000U);
  // After the remaining 904 entries the oldest ones are dropped: 5000 - 4096 + 1 = 905.
  EXPECT_EQ(vm.log_entries().front().sequence, 905U);
  EXPECT_EQ(rows.back().sequence, 5000U);

  // The log drops entries the view never saw: the view starts over with what is held.
  append(10010, kv::proxy::ProxyLogKind::rx, "line");
  rows = vm.refresh_log();
  // Of 15010 entries the log still holds the last 10000, from 5011 on. The view had read up to
  // 5000, so 5001 to 5010 are lost to it, and it drops its old entries rather than show a hole.
  EXPECT_EQ(vm.log_entries().front().sequence, 5011U);
  EXPECT_EQ(vm.log_entries().size(), 4096U);

  // Filters: the text in any letter case, and the direction.
  ProxyViewModel fresh(*rig.service, dialogs,
                       [] { return std::vector<kv::network::SerialPortInfo>{}; });
  while (fresh.last_seq() < 15010U) (void)fresh.refresh_log();
  append(1, kv::proxy::ProxyLogKind::tx, "QT");
  append(1, kv::proxy::ProxyLogKind::rx, "qt");
  append(1, kv::proxy::ProxyLogKind::system, "upstream open requested by user");
  // Neither the many "line" entries nor the system text contain these letters, so exactly the two
  // new rows match.
  std::snprintf(fresh.log_filter.data(), fresh.log_filter.size(), "qt");
  rows = fresh.refresh_log();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].text, "QT");
  EXPECT_EQ(rows[1].text, "qt");
  fresh.log_filter.fill('\0');
  // Nothing was appended since the last refresh, so this row has to come from entries the view
  // already holds. Filtering must not throw entries away.
  fresh.log_direction = ProxyLogDirection::system_only;
  rows = fresh.refresh_log();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].text, "upstream open requested by user");
}

// The Bluetooth check covers both the device path and the description, in any letter case: the
// second port is left out for its description and the third for its path.
TEST(ProxyViewModel, SerialPortsLeaveOutBluetoothAndBlankOutOtherBytes) {
  ProxyRig rig;
  ProxyFakeDialogs dialogs;
  std::vector<kv::network::SerialPortInfo> ports = {
      {"/dev/ttyUSB0", "Caf\xC3\xA9 adapter"},
      {"/dev/rfcomm0", "Standard Serial over BlueTooth link"},
      {"/dev/ttyBLUETOOTH", "plain"},
      {"/dev/ttyACM0", "Modem\t1"},
  };
  // The lambda captures the list by reference, so clearing it later changes what the next refresh
  // finds.
  ProxyViewModel vm(*rig.service, dialogs, [&] { return ports; });
  vm.serial_port = "/dev/ttyS9";
  vm.refresh_serial_ports();
  // Bytes are replaced one by one: the two bytes of the accented letter become two spaces, which
  // with the one already there makes three.
  const std::vector<SerialPortEntry> want = {{"/dev/ttyUSB0", "Caf   adapter"},
                                             {"/dev/ttyACM0", "Modem 1"}};
  EXPECT_EQ(vm.serial_ports, want);
  // The chosen port was not in the list, so the refresh picks another, here the last entry and not
  // the first. A chosen port that is listed stays, as checked next.
  EXPECT_EQ(vm.serial_port, "/dev/ttyACM0");
  vm.serial_port = "/dev/ttyUSB0";
  vm.refresh_serial_ports();
  EXPECT_EQ(vm.serial_port, "/dev/ttyUSB0");
  ports.clear();
  vm.refresh_serial_ports();
  EXPECT_TRUE(vm.serial_ports.empty());
  // With no port left to pick, the old choice is kept rather than emptied.
  EXPECT_EQ(vm.serial_port, "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kv::editor
