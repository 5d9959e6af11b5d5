// The emulated server's pane over a real server on 127.0.0.1 (edit bounds, Apply's refusals,
// an applied port that takes a new client), its reboot read-outs over a scripted service, and
// the log panel's filter, level switches, Clear and Copy all.

#include "panels/server_log_panels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <regex>

#include "kv/core/logging.h"
#include "kv/devices/device_state.h"
#include "kv/network/testing/loopback.h"
#include "kv/network/testing/recording_handler.h"
#include "ui/tests/panel_test_gui.h"
#include "loopback_client.h"
#include "services/server_service.h"
#include "view_models/server_view_model.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using namespace std::chrono_literals;
using kv::network::testing::eventually;
using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;
using kv::network::testing::RecordingHandler;
using kv::runtime::ServerPhase;
using kv::runtime::ZevaServerSettings;
using testing::PanelTestGui;

// The server, service and view model are built in that order, each from the one before, and every
// gui_ frame draws the panel from vm_.
class ServerPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZevaServerSettings s;
    s.host = "127.0.0.1";
    // Port 0 lets the system choose a free port, so a port already in use cannot fail the fixture.
    // A test that connects has to ask the server for local_port().
    s.port = 0;
    // The config takes a plain pointer to flags_, so the flags must outlive the server. They do:
    // TearDown resets the server while the other members still exist.
    server_ = std::make_unique<kv::runtime::ZevaServer>(kv::runtime::ZevaServer::Config{
        .io = io_.io(),
        .target = device_,
        .settings = s,
        .control = &flags_,
        .shutdown_grace_ms = 0,
        .boot_banner_delay_ms = 0,
    });
    io_.run([this] { server_->start(); });
    service_ = std::make_unique<ServerServiceImpl>(*server_, s);
    vm_ = std::make_unique<ServerViewModel>(*service_);
    // Copies the running settings into the edit fields, so each test starts with nothing to apply.
    // Without it the pane could report a pending change before anything was edited.
    vm_->reset_edits(service_->settings());
    gui_.set_body([this] { draw_server_panel(*vm_); });
    gui_.frame();
  }
  // Destroys in the reverse of the build order, so nothing is left pointing at a dead object. The
  // gui_ body dereferences vm_, so no frame may be drawn after this.
  void TearDown() override {
    vm_.reset();
    service_.reset();
    server_.reset();
  }

  IoThread io_;
  kv::devices::DeviceControlFlags flags_;
  std::shared_ptr<RecordingHandler> device_ =
      std::make_shared<RecordingHandler>([](std::uint64_t, std::string_view f) {
        std::string reply = std::string(f) + "00P\n\n";
        return std::vector<char>(reply.begin(), reply.end());
      });
  std::unique_ptr<kv::runtime::ZevaServer> server_;
  std::unique_ptr<ServerServiceImpl> service_;
  std::unique_ptr<ServerViewModel> vm_;
  PanelTestGui gui_;
};

// Out-of-range input is stored as the nearest limit rather than refused: port 70000 becomes 65535
// and -3 becomes 1, while a frame size of 100 becomes 256. Port 10941 shows that a value inside
// the range is kept as typed.
TEST_F(ServerPanelTest, TypedPortAndFrameSizeAreHeldToTheirRanges) {
  struct Case {
    const char* label;
    const char* typed;
    std::int64_t stored;
    bool port;
  };
  const Case cases[] = {
      {"Port", "0", 1, true},           {"Port", "-3", 1, true},
      {"Port", "70000", 65535, true},   {"Port", "10941", 10941, true},
      {"Max frame", "100", 256, false}, {"Max frame", "2000000", 1048576, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(gui_.type_into(c.label, c.typed, 110.0F)) << gui_.text();
    EXPECT_EQ(c.port ? vm_->port : vm_->max_frame_bytes, c.stored) << c.label << " " << c.typed;
  }
}

TEST_F(ServerPanelTest, ALongHostIsShownCutOnACharacterBoundary) {
  // 62 letters and a two-byte character: 64 bytes, one more than the field shows.
  const std::string letters(62, 'a');
  // Cutting at 63 bytes would keep 0xC3 without its 0xA9, which is not valid UTF-8. The whole
  // character has to go, leaving 62 letters, and the typed b then makes 63 bytes.
  vm_->host = letters + "\xC3\xA9";
  gui_.frame();
  const auto at = gui_.find("Host");
  ASSERT_TRUE(at.has_value());
  // The label's position is not the field's, so the click lands 60 pixels to its right. End then
  // moves the cursor behind the text; otherwise the click point would decide where the b goes.
  gui_.click_at(ImVec2(at->x + 60.0F, at->y));
  gui_.press(GuiKey::End);
  gui_.type("b");
  gui_.press(GuiKey::Enter);
  EXPECT_EQ(vm_->host, letters + "b");
}

TEST_F(ServerPanelTest, AConnectedClientBlocksApplyAndIsCounted) {
  const auto port = server_->tcp_server().local_port();
  LoopbackClient client;
  ASSERT_TRUE(client.connect(port));
  // The server handles the connection on its own thread, so a successful connect() does not mean
  // it has been counted yet. Polling avoids a race with the frame drawn below.
  ASSERT_TRUE(eventually([&] { return service_->status().client_count == 1; }, 5s));
  // An edit is needed here: with unchanged settings Apply would be disabled for that reason, and
  // the test would not show that the client blocks it.
  vm_->wire_trace = true;
  gui_.frame();
  EXPECT_TRUE(gui_.shows("1 client connected")) << gui_.text();
  const auto at = gui_.find("Apply");
  ASSERT_TRUE(at.has_value());
  gui_.hover(*at, 3);
  EXPECT_TRUE(gui_.shows("Disconnect all ZEVA clients to change server settings."));
  gui_.click("Apply");
  EXPECT_FALSE(service_->settings().wire_trace);
}

TEST_F(ServerPanelTest, UnchangedSettingsAndAnEmptyHostExplainTheDisabledApply) {
  gui_.frame();
  EXPECT_TRUE(gui_.shows("0 clients connected")) << gui_.text();
  // The port is left out of the expected text because the system chose it.
  EXPECT_TRUE(gui_.shows("Listening on 127.0.0.1:")) << gui_.text();
  gui_.hover(*gui_.find("Apply"), 3);
  EXPECT_TRUE(gui_.shows("Server already running with these settings."));
  // An empty host also differs from the running settings, so the tooltip must switch from "already
  // running" to the reason that now applies.
  vm_->host.clear();
  gui_.hover(*gui_.find("Apply"), 3);
  EXPECT_TRUE(gui_.shows("Host cannot be empty."));
}

TEST_F(ServerPanelTest, AnAppliedPortTakesANewClient) {
  const std::uint16_t next = kv::headless::testing::free_loopback_port();
  vm_->port = next;
  gui_.frame();
  ASSERT_TRUE(gui_.click("Apply"));
  EXPECT_TRUE(vm_->error_text.empty()) << vm_->error_text;
  EXPECT_EQ(service_->settings().port, next);
  LoopbackClient client;
  // Matching settings alone would not prove that the listener moved; a connection to the new port
  // does.
  EXPECT_TRUE(client.connect(next));
  gui_.frame();
  EXPECT_TRUE(gui_.shows("Listening on 127.0.0.1:" + std::to_string(next))) << gui_.text();
}

TEST_F(ServerPanelTest, RevertDropsEditsAndTheLastError) {
  vm_->port = 4242;
  // The error is planted by hand, so the test needs no real bind failure. Revert has to clear it
  // as well as restore the port.
  vm_->error_text = "cannot bind";
  gui_.frame();
  EXPECT_TRUE(gui_.shows("Last apply failed: cannot bind"));
  ASSERT_TRUE(gui_.click("Revert"));
  EXPECT_EQ(vm_->port, service_->settings().port);
  EXPECT_FALSE(gui_.shows("Last apply failed"));
}

// A server whose phase the test sets; a queue of phases is read before it, one per status.
class ScriptedServer final : public IServerService {
 public:
  // Each call uses up one queued phase, and once the queue is empty it returns the phase field.
  // With Running, Running, Booting queued, the third call sees Booting and the fourth sees phase
  // again, so a test must know how often a frame reads the status.
  Status status() const override {
    Status s;
    s.endpoint = "0.0.0.0:10940";
    s.listening = true;
    s.phase = phase;
    if (!phases.empty()) {
      s.phase = phases.front();
      phases.pop_front();
    }
    s.phase_deadline_ns = deadline_ns;
    return s;
  }
  ZevaServerSettings settings() const override { return current; }
  // Always succeeds and does not emit changed_, so a test learns of a call only through applies
  // and current.
  kv::core::Result<void> apply(ZevaServerSettings s) override {
    ++applies;
    current = std::move(s);
    return {};
  }
  Signal<>& changed() override { return changed_; }

  ServerPhase phase = ServerPhase::Running;
  // Mutable because status() is const yet removes the phase it hands out.
  mutable std::deque<ServerPhase> phases;
  std::int64_t deadline_ns = 0;
  ZevaServerSettings current;
  int applies = 0;

 private:
  Signal<> changed_;
};

// Phase deadlines are steady clock times in nanoseconds, so tests build them as an offset from
// this value.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(ServerPanelScriptedTest, ApplyPressedAsARebootBeginsSendsNothing) {
  ScriptedServer service;
  ServerViewModel vm(service);
  vm.reset_edits(service.settings());
  PanelTestGui gui;
  gui.set_body([&] { draw_server_panel(vm); });
  gui.frame();
  // Gives Apply a real change to send, so that only the reboot can stop it.
  vm.port = 4000;
  gui.frame();
  const auto at = gui.find("Apply");
  ASSERT_TRUE(at.has_value());
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *at;
  gui.frame();
  // Press and release get separate frames because an ImGui button fires on release. Driving the
  // mouse by hand leaves a gap between them to queue the phases.
  io.MouseDown[0] = true;
  gui.frame();
  io.MouseDown[0] = false;
  // The release frame reads the status at the top, in the tick, and again for the press.
  service.phases = {ServerPhase::Running, ServerPhase::Running, ServerPhase::Booting};
  gui.frame();
  EXPECT_EQ(service.applies, 0);
  EXPECT_EQ(vm.error_text, "server is rebooting");
  // The press set the error during the previous frame, so one more frame is drawn to show it. The
  // queue is empty by now and the status is Running again, yet the message must remain.
  gui.frame();
  EXPECT_TRUE(gui.shows("Last apply failed: server is rebooting")) << gui.text();
}

TEST(ServerPanelScriptedTest, ARebootCountsDownAndIsThenReported) {
  ScriptedServer service;
  ServerViewModel vm(service);
  vm.reset_edits(service.settings());
  PanelTestGui gui;
  gui.set_body([&] { draw_server_panel(vm); });
  service.phase = ServerPhase::Offline;
  service.deadline_ns = steady_ns() + 3'000'000'000LL;
  gui.frame();
  EXPECT_TRUE(gui.shows("Rebooting \xE2\x80\x94 server offline (")) << gui.text();
  EXPECT_TRUE(gui.shows("s remaining)"));
  // Some time passes between setting the deadline and drawing, so the read-out may be 3.0 or
  // already 2.9; the pattern accepts either.
  EXPECT_TRUE(std::regex_search(gui.text(), std::regex(R"(\([23]\.\ds remaining\))")))
      << gui.text();
  service.phase = ServerPhase::Booting;
  // The deadline is already 1 ms in the past, and the countdown must stop at 0.0 instead of going
  // negative.
  service.deadline_ns = steady_ns() - 1'000'000;
  gui.frame();
  EXPECT_TRUE(gui.shows("Rebooting \xE2\x80\x94 booting firmware (0.0s remaining)")) << gui.text();
  EXPECT_EQ(gui.color_of("Rebooting"), IM_COL32((ui::active_palette->warning >> 16) & 0xFF,
                                                (ui::active_palette->warning >> 8) & 0xFF,
                                                ui::active_palette->warning & 0xFF, 0xFF));
  // The earlier frames saw the reboot phases, and this one sees Running again, which is what lets
  // the pane report a completed reboot.
  service.phase = ServerPhase::Running;
  gui.frame();
  EXPECT_TRUE(gui.shows("Listening on 0.0.0.0:10940")) << gui.text();
  // Clock time and duration vary from run to run, so only their format is checked.
  EXPECT_TRUE(std::regex_search(
      gui.text(),
      std::regex("Last reboot: \\d\\d:\\d\\d:\\d\\d \xE2\x80\x94 completed in \\d+\\.\\d s")))
      << gui.text();
}

class LogPanelTest : public ::testing::Test {
 protected:
  // The buffer is one instance shared by the whole process, so it is emptied before and after each
  // test to keep lines from leaking between them. The number beside each text is its level: 1
  // debug, 2 info, 3 warn, 4 error.
  void SetUp() override {
    buffer = kv::core::LogBuffer::instance();
    buffer->clear();
    buffer->push({"[12:00:00.000] [info] wire RX 02 bytes", 2});
    buffer->push({"[12:00:00.001] [warn] wire TX late", 3});
    buffer->push({"[12:00:00.002] [debug] wire rx lower case", 1});
    buffer->push({"[12:00:00.003] [error] session dropped", 4});
    gui.set_body([this] { draw_log_panel(vm); });
    gui.frame();
  }
  void TearDown() override { buffer->clear(); }

  std::shared_ptr<kv::core::LogBuffer> buffer;
  ScriptedServer service;
  ServerViewModel vm{service};
  PanelTestGui gui;
};

TEST_F(LogPanelTest, FilterIsAnExactSubstringAndLevelSwitchesHideTheirLines) {
  EXPECT_TRUE(gui.shows("4 / 1000 lines")) << gui.text();
  EXPECT_TRUE(gui.shows("session dropped"));
  // Matching is case-sensitive, so only one of the three lines containing "wire" survives.
  ASSERT_TRUE(gui.type_into("Filter", "wire RX", 0.0F)) << gui.text();
  EXPECT_TRUE(gui.shows("wire RX 02 bytes")) << gui.text();
  EXPECT_FALSE(gui.shows("wire rx lower case"));
  EXPECT_FALSE(gui.shows("wire TX late"));
  EXPECT_FALSE(gui.shows("session dropped"));

  ASSERT_TRUE(gui.click("info"));
  // The switches are indexed by level number, so info is entry 2. The filter still matches this
  // line, so only the switch can be hiding it.
  EXPECT_FALSE(vm.log_show_level[2]);
  EXPECT_FALSE(gui.shows("wire RX 02 bytes")) << gui.text();
}

TEST_F(LogPanelTest, LinesTakeTheirLevelsColour) {
  const auto& p = *ui::active_palette;
  // Palette colours are packed as 0xRRGGBB: 0x336699 splits into 0x33, 0x66 and 0x99, with full
  // alpha added.
  const auto u32 = [](std::uint32_t rgb) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
  };
  // The text is given to color_of without its spaces, so "wireTXlate" finds the line "wire TX
  // late".
  EXPECT_EQ(gui.color_of("wireTXlate"), u32(p.warning));
  EXPECT_EQ(gui.color_of("sessiondropped"), u32(p.danger));
  EXPECT_EQ(gui.color_of("wireRX02"), u32(p.text_secondary));
}

TEST_F(LogPanelTest, ClearEmptiesTheViewAndCopyAllTakesEveryLine) {
  ASSERT_TRUE(gui.click("info"));  // a hidden level is still copied
  ASSERT_TRUE(gui.click("Copy all"));
  EXPECT_EQ(gui.clipboard,
            "[12:00:00.000] [info] wire RX 02 bytes\n[12:00:00.001] [warn] wire TX late\n"
            "[12:00:00.002] [debug] wire rx lower case\n[12:00:00.003] [error] session dropped\n");
  ASSERT_TRUE(gui.click("Clear"));
  gui.frame();
  EXPECT_TRUE(gui.shows("0 / 1000 lines")) << gui.text();
  EXPECT_FALSE(gui.shows("session dropped"));
  // Level 4 matters, because info was switched off above and a level 2 line would stay hidden.
  buffer->push({"after clear", 4});
  gui.frame();
  EXPECT_TRUE(gui.shows("after clear"));
  // After a frame the view has caught up with the buffer's count of pushed lines.
  EXPECT_EQ(vm.log_last_total, buffer->snapshot().total_pushed);
}

}  // namespace
}  // namespace kv::editor
