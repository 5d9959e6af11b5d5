// The proxy workspace's panels over the real service: a test client reaches the emulated
// scanner program through the editor's proxy, driven from the panels.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "panels/proxy_connection_panel.h"
#include "panels/tests/panel_gui_driver.h"
#include "panels/tests/text_shows.h"
#include "services/tests/proxy_test_rig.h"
#include "services/toast_bus.h"
#include "settings/settings_json.h"
#include "view_models/proxy_view_model.h"
#include "services/tests/replay_test_doubles.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

using kv::network::TransportState;
using kv::network::testing::LoopbackClient;
using testing::PanelGuiDriver;
using testing::shows;
using namespace std::chrono_literals;

// The working folder for the scope of one test.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

std::vector<std::filesystem::path> proxy_logs_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  const std::regex name(R"(proxy-\d{8}-\d{6}(_\d{3})?\.log)");
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (std::regex_match(e.path().filename().string(), name)) found.push_back(e.path());
  }
  return found;
}

TEST(ProxyPanelsEndToEnd, AClientReachesTheScannerThroughThePanelsAndTheLogIsRecorded) {
  settings_json::RefusedFiles refused;
  testing::HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  const std::string direct_vv = testing::ask(scanner.port, "VV\n");
  ASSERT_NE(direct_vv, "");

  testing::ProxyRig rig;
  ASSERT_TRUE(rig.attach());
  testing::AnsweringDialogs dialogs;
  ProxyViewModel vm(*rig.service, dialogs,
                    [] { return std::vector<kv::network::SerialPortInfo>{}; });
  ToastBusImpl toasts;
  ViewportViewModel viewport(ViewportViewModel::Sources{});
  ContextualViewModel cvm;
  PanelGuiDriver gui;
  gui.window_size = ImVec2(520.0F, 760.0F);
  const std::function<void()> connection = [&] { draw_proxy_connection(vm, *rig.service); };
  const auto tab = [&](ContextualTab t) {
    return std::function<void()>(
        [&, t] { draw_proxy_workspace(vm, *rig.service, cvm, viewport, t, &toasts); });
  };
  const auto press = [&](const char* label, const std::function<void()>& body) {
    gui.frame([&] { ImGui::ActivateItem(PanelGuiDriver::panel_id(label)); });
    gui.frame(body);
  };

  // The card's primary button stores the edited endpoint in proxy.json and opens the link.
  vm.host_buffer.fill('\0');
  std::snprintf(vm.host_buffer.data(), vm.host_buffer.size(), "127.0.0.1");
  vm.port = scanner.port;
  EXPECT_EQ(proxy_endpoint_text(vm), "127.0.0.1 : " + std::to_string(scanner.port));
  // Down the card's centre line to its primary button.
  for (float y = 100.0F; y < 700.0F && !std::filesystem::exists(rig.dir / "proxy.json");
       y += 4.0F) {
    gui.click(ImVec2(260.0F, y), connection);
  }
  ASSERT_TRUE(std::filesystem::exists(rig.dir / "proxy.json"));
  EXPECT_EQ(load_proxy_settings(refused, rig.dir / "proxy.json").port, scanner.port);
  EXPECT_EQ(load_proxy_settings(refused, rig.dir / "proxy.json").host, "127.0.0.1");
  ASSERT_TRUE(testing::wait_until(
      [&] { return rig.service->status().upstream_state == TransportState::Connected; }, 30s));
  std::string text = gui.frame_text(connection);
  EXPECT_TRUE(shows(text, "Upstream endpoint"));
  EXPECT_TRUE(shows(text, "Idle"));

  // Start recording names its file in the working folder.
  WorkingFolder here(rig.dir);
  const auto log_tab = tab(ContextualTab::proxy_log);
  press("\xee\xa0\xb6  Start recording", log_tab);
  ASSERT_TRUE(rig.service->log_recording_active()) << toasts.current().value_or(Toast{}).text;
  const auto logs = proxy_logs_in(rig.dir);
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_EQ(std::filesystem::path(rig.service->log_recording_path()).filename(),
            logs[0].filename());

  LoopbackClient client;
  ASSERT_TRUE(client.connect(rig.port));
  ASSERT_TRUE(client.send("VV\n"));
  EXPECT_EQ(client.read_until("\n\n", 20s), direct_vv);
  ASSERT_TRUE(testing::wait_until([&] { return rig.service->status().rx_frames >= 1; }, 20s));
  // The uptime row appears from the client's first millisecond, which a fast build can beat.
  ASSERT_TRUE(testing::wait_until([&] { return rig.service->status().client_uptime_ms > 0; }, 20s));

  text = gui.frame_text(connection);
  EXPECT_TRUE(shows(text, "Downstream"));
  EXPECT_TRUE(shows(text, rig.service->status().client_peer));
  EXPECT_TRUE(shows(text, "1 frames / 3 B")) << text;  // "VV\n" to the scanner
  EXPECT_TRUE(shows(text, "Uptime"));
  // The log tab lists the request as sent to the scanner, and the sniffed identity shows.
  EXPECT_TRUE(shows(gui.frame_text(log_tab), "\"VV\\n\""));
  const auto vv = rig.service->sensor_info("VV");
  ASSERT_TRUE(vv.has_value());
  ASSERT_FALSE(vv->data.empty());
  EXPECT_TRUE(shows(gui.frame_text(tab(ContextualTab::sensor_info)), "VV"));

  press("\xee\x97\x8d  Stop recording", log_tab);
  EXPECT_FALSE(rig.service->log_recording_active());
  EXPECT_TRUE(shows(testing::read_file(logs[0]), "VV"));

  press("\xee\x97\x8d  Disconnect", connection);
  EXPECT_TRUE(client.wait_closed(10s));
}

}  // namespace
}  // namespace kv::editor
