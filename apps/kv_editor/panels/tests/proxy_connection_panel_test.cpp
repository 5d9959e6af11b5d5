/*
 * Tests the proxy connection panel and the proxy workspace by drawing them in a headless GUI over
 * a scripted proxy service. A test sets the service's status, settings or log, draws a frame and
 * reads the text; or it presses an item and checks what reached the service, the view model or the
 * toasts. The endpoint text, the state names and the log file names are also checked by direct
 * calls.
 */
#include "panels/proxy_connection_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "panels/tests/panel_gui_driver.h"
#include "panels/tests/text_shows.h"
#include "panels/tests/status_panels_test_support.h"
#include "services/toast_bus.h"
#include "services/tests/replay_test_doubles.h"
#include "view_models/tests/timeline_test_doubles.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

using kv::network::TransportKind;
using kv::network::TransportState;
using testing::PanelGuiDriver;
using testing::shows;

// The bytes before the words are part of the label, and ImGui hashes the whole label into the id.
// If one of these differs from the panel's label by a single byte, a press addresses no item and
// does nothing.
constexpr const char* kConnect = "\xee\xa2\x95  Connect";
constexpr const char* kDisconnect = "\xee\x97\x8d  Disconnect";
constexpr const char* kRevert = "\xee\x85\xa6  Revert";
constexpr const char* kStartRecording = "\xee\xa0\xb6  Start recording";

// Takes the payload as a std::string so that it can hold zero bytes, provided the caller gives the
// length.
kv::proxy::ProxyLogEntry entry(std::uint64_t sequence, kv::proxy::ProxyLogKind kind,
                               std::string text, std::string payload) {
  kv::proxy::ProxyLogEntry e;
  e.sequence = sequence;
  e.kind = kind;
  e.text = std::move(text);
  e.payload.assign(payload.begin(), payload.end());
  return e;
}

// Keeps one scripted service, proxy_, behind both panels: tests write its status and settings and
// read its counters. The view model is built from it, from the scripted dialogs and from a port
// scan that counts its calls.
class ProxyPanelsTest : public ::testing::Test {
 protected:
  ProxyPanelsTest() : viewport_(ViewportViewModel::Sources{}) {
    gui_.window_size = ImVec2(520.0F, 760.0F);
    proxy_.stored.host = "10.0.0.2";
    proxy_.stored.port = 10940;
    // vm_ was built before this body ran, so it has to read the stored settings again to see the
    // host and port set above.
    vm_.reload_settings();
    cvm_.active_profile = [] { return kv::devices::DeviceProfile{}; };
  }

  void connection() { draw_proxy_connection(vm_, proxy_); }
  std::function<void()> workspace(ContextualTab tab) {
    return [this, tab] { draw_proxy_workspace(vm_, proxy_, cvm_, viewport_, tab, &toasts_); };
  }

  // Presses the panel window's item `label` in one frame and draws `body` once more.
  std::string press(const char* label, const std::function<void()>& body) {
    // The activation is queued in a frame without the body. The next frame draws the body and
    // carries out the press, and the text comes from the frame after that, so it shows the state
    // the press led to.
    gui_.frame([&] { ImGui::ActivateItem(PanelGuiDriver::panel_id(label)); });
    gui_.frame(body);
    return gui_.frame_text(body);
  }

  // Clicks down the card's centre line until `done` holds; the primary button comes before
  // the link.
  bool click_down_the_card(const std::function<bool()>& done) {
    const std::function<void()> body = [this] { connection(); };
    // Steps 4 pixels at a time down the middle of the 520 pixel wide window and tests the
    // condition after each click, so it stops at the first click that brings it about.
    for (float y = 100.0F; y < 700.0F; y += 4.0F) {
      gui_.click(ImVec2(260.0F, y), body);
      if (done()) return true;
    }
    return false;
  }
  bool open_endpoint_editor() {
    // The way down to the link crosses the primary button, so the proxy may have been opened by
    // the time the editor shows; a test that uses this must not count on opens being zero.
    return click_down_the_card(
        [this] { return shows(gui_.frame_text([this] { connection(); }), "Upstream endpoint"); });
  }

  PanelGuiDriver gui_;
  testing::ScriptedProxyService proxy_;
  testing::AnsweringDialogs dialogs_;
  int port_scans_ = 0;
  // The scan counts its calls in port_scans_ and reports one fixed port, so no hardware is
  // involved.
  ProxyViewModel vm_{proxy_, dialogs_, [this] {
                       ++port_scans_;
                       return std::vector<kv::network::SerialPortInfo>{{"/dev/ttyACM0", "TNX"}};
                     }};
  ToastBusImpl toasts_;
  ViewportViewModel viewport_;
  ContextualViewModel cvm_;
};

TEST_F(ProxyPanelsTest, IdleProxyShowsOnlyTheStartCardWhosePrimaryAppliesAndOpens) {
  const std::function<void()> body = [this] { connection(); };
  const std::string text = gui_.frame_text(body);
  EXPECT_TRUE(shows(text, "Bridge a sensor to a ZEVA client"));
  EXPECT_TRUE(shows(text, "Edit endpoint \xc2\xbb"));
  EXPECT_FALSE(shows(text, "Upstream endpoint"));
  EXPECT_FALSE(shows(text, "Downstream"));

  // Edits only the view model's fields. The button must first apply them to the service and then
  // open it, which is why the stored settings are checked as well as the count.
  std::snprintf(vm_.host_buffer.data(), vm_.host_buffer.size(), "sensor.lab");
  vm_.port = 2111;
  ASSERT_TRUE(click_down_the_card([this] { return proxy_.opens > 0; }));
  EXPECT_EQ(proxy_.opens, 1);
  EXPECT_EQ(proxy_.stored.host, "sensor.lab");
  EXPECT_EQ(proxy_.stored.port, 2111);
  EXPECT_EQ(vm_.applied, proxy_.stored);
}

TEST_F(ProxyPanelsTest, IdleErrorShowsUnderTheCardAndTheLinkOpensTheEditor) {
  proxy_.scripted.upstream_detail = "connect: Connection refused";
  const std::function<void()> body = [this] { connection(); };
  std::string text = gui_.frame_text(body);
  EXPECT_TRUE(shows(text, "connect: Connection refused"));
  EXPECT_FALSE(shows(text, "Upstream endpoint"));

  ASSERT_TRUE(open_endpoint_editor());
  text = gui_.frame_text(body);
  EXPECT_TRUE(shows(text, "Hide endpoint \xc2\xab"));
  EXPECT_TRUE(shows(text, "Downstream"));
  // Becoming active closes the editor for the next idle spell.
  proxy_.scripted.upstream_state = TransportState::Connecting;
  // One frame drawn while connecting is enough to close the editor, since the change happens as
  // the panel is drawn.
  gui_.frame(body);
  proxy_.scripted.upstream_state = TransportState::Disconnected;
  EXPECT_TRUE(shows(gui_.frame_text(body), "Edit endpoint \xc2\xbb"));
}

// The editor's being open is the view model's: another model drawn in the same GUI starts
// with its card alone.
TEST_F(ProxyPanelsTest, EachViewModelKeepsItsOwnEndpointEditor) {
  ASSERT_TRUE(open_endpoint_editor());
  EXPECT_TRUE(vm_.endpoint_editor_open);
  // Drawn into the same window with the same labels, so a state kept by ImGui under the item's id
  // would leak from one model to the other.
  ProxyViewModel other(proxy_, dialogs_, [] { return std::vector<kv::network::SerialPortInfo>{}; });
  const std::string text = gui_.frame_text([&] { draw_proxy_connection(other, proxy_); });
  EXPECT_TRUE(shows(text, "Edit endpoint \xc2\xbb"));
  EXPECT_FALSE(shows(text, "Upstream endpoint"));
  // The first model's editor must still be open after the other one was drawn.
  EXPECT_TRUE(shows(gui_.frame_text([this] { connection(); }), "Upstream endpoint"));
}

TEST_F(ProxyPanelsTest, EndpointTextOfTheCard) {
  struct Case {
    TransportKind transport;
    const char* host;
    std::int32_t port;
    std::string serial;
    std::int32_t baud;
    std::string expected;
  };
  // Must outlive the cases, because Case keeps only a pointer to its characters.
  const std::string long_host(63, 'h');
  // The text is limited to 95 characters: a port name of 200 is cut there and the baud rate is
  // lost with it, while a host of 63 characters plus " : 65535" makes 71 and fits. An empty serial
  // port reads "(no port)", but an empty host stays empty.
  const std::vector<Case> cases = {
      {TransportKind::Tcp, "192.168.0.10", 10940, "", 0, "192.168.0.10 : 10940"},
      {TransportKind::Tcp, "", 0, "", 0, " : 0"},
      {TransportKind::Serial, "ignored", 1, "", 115200, "(no port) @ 115200 baud"},
      {TransportKind::Serial, "", 1, "/dev/ttyACM0", 57600, "/dev/ttyACM0 @ 57600 baud"},
      {TransportKind::Serial, "", 1, std::string(200, 'p'), 9600, std::string(95, 'p')},
      {TransportKind::Tcp, long_host.c_str(), 65535, "", 0, long_host + " : 65535"},
  };
  for (const Case& c : cases) {
    vm_.transport = c.transport;
    vm_.host_buffer.fill('\0');
    std::snprintf(vm_.host_buffer.data(), vm_.host_buffer.size(), "%s", c.host);
    vm_.port = c.port;
    vm_.serial_port = c.serial;
    vm_.baud_rate = c.baud;
    EXPECT_EQ(proxy_endpoint_text(vm_), c.expected) << c.expected;
  }
}

TEST_F(ProxyPanelsTest, ActivePanelShowsBothSidesAndUptimeOnlyWithAClient) {
  proxy_.scripted.upstream_state = TransportState::Connected;
  proxy_.scripted.tx_frames = 3;
  // Sizes count 1024 bytes to the KB, so 2048 is shown as 2.0 KB, while 100 stays in bytes.
  proxy_.scripted.tx_bytes = 2048;
  proxy_.scripted.rx_frames = 12;
  proxy_.scripted.rx_bytes = 100;
  const std::function<void()> body = [this] { connection(); };
  std::string text = gui_.frame_text(body);
  EXPECT_FALSE(shows(text, "Bridge a sensor"));
  EXPECT_TRUE(shows(text, "Upstream endpoint"));
  EXPECT_TRUE(shows(text, "Idle"));
  EXPECT_TRUE(shows(text, "Connected"));
  EXPECT_TRUE(shows(text, "3 frames / 2.0 KB"));
  EXPECT_TRUE(shows(text, "12 frames / 100 B"));
  EXPECT_FALSE(shows(text, "Uptime"));

  proxy_.scripted.client_connected = true;
  proxy_.scripted.client_peer = "127.0.0.1:50000";
  // 61,250 ms is 1 minute, 1 second and 250 ms, shown as 00:01:01.250.
  proxy_.scripted.client_uptime_ms = 61'250;
  text = gui_.frame_text(body);
  EXPECT_TRUE(shows(text, "127.0.0.1:50000"));
  EXPECT_TRUE(shows(text, "00:01:01.250"));

  press(kDisconnect, body);
  EXPECT_EQ(proxy_.closes, 1);
}

TEST_F(ProxyPanelsTest, UpstreamStateNames) {
  const std::vector<std::pair<TransportState, const char*>> cases = {
      {TransportState::Disconnected, "Disconnected"},
      {TransportState::Connecting, "Connecting"},
      {TransportState::Connected, "Connected"},
      {TransportState::Reconnecting, "Reconnecting"},
      {TransportState::Failed, "Failed"},
      {static_cast<TransportState>(9), "?"},
  };
  // The value 9 is no enumerator and must still give a printable name.
  for (const auto& [state, name] : cases) EXPECT_STREQ(proxy_upstream_state_name(state), name);
}

TEST_F(ProxyPanelsTest, RevertIsDisabledUntilAFieldDiffersFromTheAppliedSettings) {
  // A client keeps the full panel up with the upstream down, so Connect is offered.
  proxy_.scripted.client_connected = true;
  const std::function<void()> body = [this] { connection(); };
  // Connecting applies the fields, so from here on the fields and the applied settings agree and
  // Revert has nothing to undo.
  press(kConnect, body);
  EXPECT_EQ(proxy_.opens, 1);

  // Where the button is, found while an edit enables it.
  const std::int32_t applied = vm_.applied.connect_timeout_ms;
  vm_.connect_timeout_ms = 777;
  const ImGuiID revert = PanelGuiDriver::panel_id(kRevert);
  ImVec2 at(-1.0F, -1.0F);
  // The button's place in its row is not known, so columns 20 pixels apart are searched from top
  // to bottom until one hits it.
  for (float x = 60.0F; x < 400.0F && at.x < 0.0F; x += 20.0F) {
    at = gui_.find_item(revert, x, 0.0F, 760.0F, body);
  }
  ASSERT_GE(at.x, 0.0F);

  // What a reload would bring back, told apart from the fields' values.
  proxy_.stored.connect_timeout_ms = 1234;
  // The fields equal the applied settings again, so the button is disabled and the click must do
  // nothing. If it acted, the timeout would become 1234.
  vm_.connect_timeout_ms = applied;
  gui_.click(at, body);
  EXPECT_EQ(vm_.connect_timeout_ms, applied) << "Revert acted while nothing was edited";

  vm_.connect_timeout_ms = 777;
  gui_.click(at, body);
  // Revert reads the service's stored settings anew: it yields 1234, not the timeout that was
  // applied before.
  EXPECT_EQ(vm_.connect_timeout_ms, 1234);
}

TEST_F(ProxyPanelsTest, OnlyChoosingSerialRefreshesThePortList) {
  proxy_.scripted.client_connected = true;
  const std::function<void()> body = [this] { connection(); };
  gui_.frame(body);
  const ImGuiID serial = PanelGuiDriver::panel_id("USB Serial##transport_ser");
  const ImGuiID network = PanelGuiDriver::panel_id("Network##transport_tcp");
  press("Network##transport_tcp", body);
  EXPECT_EQ(port_scans_, 0);
  // Draws the body just once after the activation, so the single scan belongs to the frame in
  // which Serial was chosen.
  gui_.frame([&] { ImGui::ActivateItem(serial); });
  gui_.frame(body);
  EXPECT_EQ(vm_.transport, TransportKind::Serial);
  EXPECT_EQ(port_scans_, 1);
  // The port that the scan found is taken over as the selected one.
  EXPECT_EQ(vm_.serial_port, "/dev/ttyACM0");
  gui_.frame([&] { ImGui::ActivateItem(network); });
  gui_.frame(body);
  EXPECT_EQ(vm_.transport, TransportKind::Tcp);
  // Going back to Network must not scan again.
  EXPECT_EQ(port_scans_, 1);
}

TEST_F(ProxyPanelsTest, BothPanelsLowerTheDirtyFlagEveryFrame) {
  // The inspector tab is included because it draws nothing here, and the flag must be lowered even
  // then; otherwise it would stay up for as long as that tab is open.
  const std::vector<std::function<void()>> bodies = {[this] { connection(); },
                                                     workspace(ContextualTab::proxy_log),
                                                     workspace(ContextualTab::inspector)};
  for (const auto& body : bodies) {
    proxy_.changed().emit();
    ASSERT_TRUE(vm_.dirty.load());
    gui_.frame(body);
    EXPECT_FALSE(vm_.dirty.load());
  }
}

TEST_F(ProxyPanelsTest, LogRowsAreNumberedFromZeroWithTheirDirection) {
  using Kind = kv::proxy::ProxyLogKind;
  // The sequence numbers start at 41 so that they cannot be mistaken for row numbers, which count
  // from 0. Printable payloads are shown quoted with escapes and others as hex; the explicit
  // length 2 keeps the leading zero byte. The last entry's kind is no enumerator and is shown as
  // "?".
  proxy_.log = {entry(41, Kind::tx, "VV request", "VV\n"),
                entry(42, Kind::rx, "VV reply", std::string("\x00\xff", 2)),
                entry(43, Kind::system, "upstream connected", ""),
                entry(44, static_cast<Kind>(7), "odd", "")};
  const auto body = workspace(ContextualTab::proxy_log);
  const std::string text = gui_.frame_text(body);
  EXPECT_TRUE(shows(text, "| 0 | TX | VV request | \"VV\\n\" |")) << text;
  EXPECT_TRUE(shows(text, "| 1 | RX | VV reply | hex:00ff |")) << text;
  EXPECT_TRUE(shows(text, "| 2 | -- | upstream connected |")) << text;
  EXPECT_TRUE(shows(text, "| 3 | ? | odd |")) << text;
  EXPECT_FALSE(shows(text, "41"));

  vm_.log_direction = ProxyLogDirection::tx_only;
  const std::string tx_only = gui_.frame_text(body);
  EXPECT_TRUE(shows(tx_only, "VV request"));
  EXPECT_FALSE(shows(tx_only, "VV reply"));
}

TEST_F(ProxyPanelsTest, AutoscrollFollowsTheTailFromTheBottom) {
  // A scrolling table lives in a child window whose name contains the table's id, and that window
  // holds the scroll position.
  const auto table_window = [] {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find("proxy_log") != std::string_view::npos) return w;
    }
    return static_cast<ImGuiWindow*>(nullptr);
  };
  for (const bool follow : {true, false}) {
    vm_.log_autoscroll = follow;
    proxy_.log.clear();
    // Ten rows fit without scrolling, so the view is at its top and its bottom at once. After 290
    // more rows only autoscroll keeps it at the tail. In the second pass the short log also brings
    // the scroll position back to 0.
    for (std::uint64_t i = 1; i <= 10; ++i) {
      proxy_.log.push_back(entry(i, kv::proxy::ProxyLogKind::rx, "row", "x"));
    }
    ProxyViewModel vm(proxy_, dialogs_);
    vm.log_autoscroll = follow;
    const std::function<void()> draw = [&] {
      draw_proxy_workspace(vm, proxy_, cvm_, viewport_, ContextualTab::proxy_log, &toasts_);
    };
    for (int f = 0; f < 3; ++f) gui_.frame(draw);
    for (std::uint64_t i = 11; i <= 300; ++i) {
      proxy_.log.push_back(entry(i, kv::proxy::ProxyLogKind::rx, "row", "x"));
    }
    // ImGui learns the new content height and applies a requested scroll a frame later, so a
    // single frame would be too early to compare.
    for (int f = 0; f < 4; ++f) gui_.frame(draw);
    const ImGuiWindow* table = table_window();
    ASSERT_NE(table, nullptr);
    ASSERT_GT(table->ScrollMax.y, 0.0F);
    if (follow) {
      EXPECT_EQ(table->Scroll.y, table->ScrollMax.y);
    } else {
      EXPECT_EQ(table->Scroll.y, 0.0F);
    }
  }
}

TEST_F(ProxyPanelsTest, LogRecordingStartsOnAFreshNameAndAFailureIsToasted) {
  const auto body = workspace(ContextualTab::proxy_log);
  proxy_.log_start_error = "cannot open proxy log";
  // The scripted service refuses the start but still records the name it was asked for.
  press(kStartRecording, body);
  ASSERT_EQ(proxy_.log_starts.size(), 1U);
  const std::string name = proxy_.log_starts[0].string();
  // The suffix of three digits is optional because it appears only when a file with the plain name
  // already exists.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(proxy-\d{8}-\d{6}(_\d{3})?\.log)"))) << name;
  const auto toast = toasts_.current();
  ASSERT_TRUE(toast.has_value());
  EXPECT_EQ(toast->text, "Couldn't start proxy log: cannot open proxy log");
  EXPECT_EQ(toast->level, ToastLevel::error);

  // The same button is pressed again after the failure, which must have left the panel ready for
  // another start.
  proxy_.log_start_error.clear();
  proxy_.scripted.log_drops = 5;
  const std::string text = press(kStartRecording, body);
  EXPECT_TRUE(proxy_.log_active);
  EXPECT_TRUE(shows(text, "Stop recording"));
  EXPECT_TRUE(shows(text, proxy_.log_path));
  EXPECT_TRUE(shows(text, "drops: 5"));
}

TEST(ProxyLogFileName, SkipsNamesThatExist) {
  struct Case {
    std::vector<std::string> taken;
    const char* expected;
  };
  // The first free name wins: the plain one if possible, then suffixes from _002 upwards. A taken
  // _002 does not matter while the plain name is free.
  const std::vector<Case> cases = {
      {{}, "proxy-20261214-070000.log"},
      {{"proxy-20261214-070000.log"}, "proxy-20261214-070000_002.log"},
      {{"proxy-20261214-070000.log", "proxy-20261214-070000_002.log"},
       "proxy-20261214-070000_003.log"},
      {{"proxy-20261214-070000_002.log"}, "proxy-20261214-070000.log"},
  };
  for (const Case& c : cases) {
    // Existence is asked through this callback, so the test needs no files on disk.
    const auto exists = [&](const std::filesystem::path& p) {
      return std::find(c.taken.begin(), c.taken.end(), p.string()) != c.taken.end();
    };
    EXPECT_EQ(proxy_log_file_name("proxy-20261214-070000.log", exists).string(), c.expected);
  }
}

TEST_F(ProxyPanelsTest, WorkspaceTabsOpenTheirRegionOrNothing) {
  struct Case {
    ContextualTab tab;
    const char* child;  // none: the tab draws nothing
  };
  // A tab value that is no enumerator falls back to the log, while the tabs that do not belong to
  // the proxy draw nothing at all.
  const std::vector<Case> cases = {
      {ContextualTab::scan_data, "##proxy_scan_data_scroll"},
      {ContextualTab::sensor_info, "##proxy_sensor_info_scroll"},
      {ContextualTab::io_status, "##proxy_io_status_scroll"},
      {ContextualTab::proxy_log, "proxy_log"},
      {static_cast<ContextualTab>(12), "proxy_log"},
      {ContextualTab::inspector, nullptr},
      {ContextualTab::step_stats, nullptr},
      {ContextualTab::timing, nullptr},
      {ContextualTab::live_sensor, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> children;
    std::string text;
    gui_.frame([&] {
      // Logs by hand because the list of windows has to be taken in the same frame as the text.
      ImGui::LogToBuffer();
      draw_proxy_workspace(vm_, proxy_, cvm_, viewport_, c.tab, &toasts_);
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      // A tab that should draw nothing is checked against all names containing "proxy", so any
      // region opened by mistake is found.
      children = testing::active_windows_containing(c.child != nullptr ? c.child : "proxy");
    });
    if (c.child == nullptr) {
      EXPECT_TRUE(children.empty()) << static_cast<int>(c.tab);
      EXPECT_TRUE(text.empty()) << static_cast<int>(c.tab);
    } else {
      EXPECT_EQ(children.size(), 1U) << c.child;
    }
  }
}

TEST_F(ProxyPanelsTest, SensorInfoTabShowsTheSniffedReplies) {
  // The reply is stored under its command, as if it had been seen passing through; the tab must
  // show the product name from it.
  proxy_.replies["VV"] = {"VV", "00P", {"VEND:Orvane;[", "PROD:TNX-20;["}};
  const std::string text = gui_.frame_text(workspace(ContextualTab::sensor_info));
  EXPECT_TRUE(shows(text, "Save to text file..."));
  EXPECT_TRUE(shows(text, "TNX-20"));
}

}  // namespace
}  // namespace kv::editor
