// The connection pane: its face for each link phase and density, the endpoint inputs' bounds,
// the network-settings section's checks and seeding, the reboot confirmation, the diagnostics
// copy, and the fan and rate read-outs.

#include "panels/connection_workspace.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "panels/connection_panel_adapters.h"
#include "panels/tests/connection_panel_doubles.h"
#include "ui/tests/panel_test_gui.h"
#include "view_models/connection_view_model.h"

namespace kv::editor {
namespace {

using testing::OneFrameStream;
using testing::PanelGateway;
using testing::PanelTestGui;
using ui::DisplayDensity;

// The angle is (last - first) * 360 / total: 1080 steps of 1440 give 270.0, and 100..460 gives 360
// * 360 / 1440 = 90.0. With 1081 steps to a turn, 0..1080 covers each step of the revolution, so
// it reads as a full circle and not as 359.7. A total of 1 or 0 gives the placeholder text instead
// of an angle.
TEST(ScanFanTextTest, DegreesAreStepsTimesAFullTurnOverStepsPerRevolution) {
  struct Case {
    std::int32_t first, last, total;
    const char* text;
  };
  const Case cases[] = {
      {0, 1080, 1440, "~270.0\xC2\xB0 fan"},  // a 270-degree scanner: 1440 steps a turn
      {0, 1080, 1081, "full 360\xC2\xB0 fan"},
      {0, 1080, 1, "\xE2\x80\x94"},
      {0, 0, 0, "\xE2\x80\x94"},
      {1080, 0, 1440, "~270.0\xC2\xB0 fan"},      // swapped
      {-50, 5000, 1440, "full 360\xC2\xB0 fan"},  // clamped to the revolution
      {100, 460, 1440, "~90.0\xC2\xB0 fan"},
  };
  for (const auto& c : cases) {
    kv::devices::GatewayGeometry g;
    g.start_step = c.first;
    g.end_step = c.last;
    g.total_steps = c.total;
    EXPECT_EQ(scan_fan_text(g), c.text) << c.first << ".." << c.last << " of " << c.total;
  }
}

// Speed is in turns per minute with one scan a turn: 2400 / 60 = 40 scans a second, and 1000 / 40
// = 25 ms for each. Zero and negative speeds have no period, so they give the placeholder and must
// not be divided by.
TEST(ScanRateTextTest, RotorSpeedGivesRateAndPeriod) {
  EXPECT_EQ(scan_rate_text(2400), "40 Hz \xC2\xB7 25 ms / scan");
  EXPECT_EQ(scan_rate_text(0), "\xE2\x80\x94");
  EXPECT_EQ(scan_rate_text(-600), "\xE2\x80\x94");
}

// Draws the pane in a test GUI over a fake gateway and a fake scan stream. A test sets fields on
// the gateway or the view model, calls show(), then reads the drawn text or clicks by label and
// looks at what the gateway recorded.
class ConnectionWorkspaceTest : public ::testing::Test {
 protected:
  // The body stays installed after the call, so a later gui.frame() or click draws the same pane
  // again at this density without another show().
  void show(std::uint8_t phase, DisplayDensity density) {
    gateway.phase = phase;
    gui.set_body([this, density] { draw_connection_workspace(buffers, vm, density); });
    gui.frame();
  }

  // Stands in for the machine's ports, adapters and network probe, so that the tests depend on
  // none of them. The lambda keeps a reference to the counter, which therefore has to outlive the
  // view model that holds this platform. The function is static because it runs while the
  // fixture's members are still being initialised.
  static ConnectionViewModel::Platform counting_platform(int& port_lists) {
    ConnectionViewModel::Platform p;
    p.list_ports = [&port_lists] {
      ++port_lists;
      return std::vector<kv::network::SerialPortInfo>{};
    };
    p.list_adapters = [] { return std::vector<NetworkAdapter>{}; };
    p.probe = [](const std::string&, std::uint16_t, std::int64_t) { return TcpProbeResult{}; };
    return p;
  }

  // Members are initialised in the order they are declared, so the counter, the gateway and the
  // stream have to stay above vm, whose initialiser takes all three.
  int port_lists = 0;
  PanelGateway gateway;
  OneFrameStream scans;
  ConnectionViewModel vm{gateway, scans, counting_platform(port_lists)};
  NetworkConfigBuffers buffers;
  PanelTestGui gui;
};

// Phases 0 and 5 offer the connect button, 1, 2 and 4 offer Cancel, and 3 offers Disconnect.
// Density then decides how much surrounds that button: for phase 3 the advanced face has the
// network section, the diagnostics copy and the reboot, standard drops those, and essential drops
// the acquisition part too.
TEST_F(ConnectionWorkspaceTest, EachPhaseAndDensityHasItsFace) {
  struct Case {
    std::uint8_t phase;
    DisplayDensity density;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  };
  const Case cases[] = {
      {0,
       DisplayDensity::advanced,
       {"Connect to a Orvane sensor", "ENDPOINT", "ACQUISITION", "Connect to Sensor", "Diagnostics",
        "Have a recording? Switch to Replay"},
       {"Disconnect", "Cancel"}},
      {5,
       DisplayDensity::standard,
       {"Connect to Sensor", "ACQUISITION"},
       {"Diagnostics", "Disconnect"}},
      {0, DisplayDensity::essential, {"Connect to Sensor"}, {"ACQUISITION", "Diagnostics"}},
      {1, DisplayDensity::advanced, {"Cancel"}, {"Connect to Sensor", "ACQUISITION"}},
      {2, DisplayDensity::advanced, {"Cancel"}, {"Connect to Sensor"}},
      {4, DisplayDensity::essential, {"Cancel"}, {"Connect to Sensor"}},
      {3,
       DisplayDensity::advanced,
       {"NETWORK CONFIG", "ACQUISITION", "Disconnect", "Copy Diagnostics", "Reboot"},
       {"Connect to Sensor"}},
      {3,
       DisplayDensity::standard,
       {"ACQUISITION", "Disconnect"},
       {"NETWORK CONFIG", "Copy Diagnostics", "Reboot"}},
      {3,
       DisplayDensity::essential,
       {"Disconnect"},
       {"ACQUISITION", "NETWORK CONFIG", "Copy Diagnostics", "Connect to Sensor"}},
  };
  for (const auto& c : cases) {
    show(c.phase, c.density);
    for (const char* text : c.shown) {
      EXPECT_TRUE(gui.shows(text))
          << int(c.phase) << "/" << int(c.density) << " lacks " << text << "\n"
          << gui.text();
    }
    // The rows share one GUI and one view model, so the hidden list also catches text left over
    // from the face of the row before.
    for (const char* text : c.hidden) {
      EXPECT_FALSE(gui.shows(text)) << int(c.phase) << "/" << int(c.density) << " shows " << text;
    }
  }
}

TEST_F(ConnectionWorkspaceTest, EndpointTooltipsWaitForTheShortHoverDelay) {
  show(0, DisplayDensity::advanced);
  // The label column's width is worked out here so that the pointer can be put 20 pixels into the
  // input to the right of the label, and not on the label itself.
  const float avail = 520.0F - 2.0F * ImGui::GetStyle().WindowPadding.x;
  const float column = panel_adapters::label_column_width({"Host", "Port"}, avail, 60.0F, 0.4F);
  struct Case {
    const char* label;
    const char* tooltip;
  };
  for (const Case& c : {Case{"Host", "Ethernet scanners default to"},
                        Case{"Port", "Orvane's stock value is 10940."}}) {
    gui.rest_pointer();
    const auto label = gui.find(c.label);
    ASSERT_TRUE(label) << c.label;
    const ImVec2 field(label->x + column + 20.0F, label->y);
    // Two frames over the field must be too short for the tooltip. The next hover stays on the
    // same point for twelve more, which must be long enough.
    gui.hover(field, 2);
    EXPECT_FALSE(gui.shows(c.tooltip)) << c.label << ": shown at once";
    gui.hover(field, 12);
    EXPECT_TRUE(gui.shows(c.tooltip)) << c.label;
  }
}

// Both window flags are raised by hand after connecting, so finding them lowered again can only
// come from the click on Cancel. The phase is moved to 1 by the test, as that is the face with a
// Cancel button.
TEST_F(ConnectionWorkspaceTest, ConnectSendsTheFormAndCancelUndoesTheWindowFlags) {
  vm.host = "127.0.0.1";
  show(0, DisplayDensity::advanced);
  ASSERT_TRUE(gui.click("Connect to Sensor"));
  ASSERT_EQ(gateway.connects.size(), 1U);
  EXPECT_EQ(gateway.connects[0].host, "127.0.0.1");
  EXPECT_EQ(gateway.connects[0].mode.continuous, 1);

  vm.window_user_edited = true;
  vm.window_auto_applied = true;
  show(1, DisplayDensity::advanced);
  ASSERT_TRUE(gui.click("Cancel"));
  EXPECT_EQ(gateway.disconnects, 1);
  EXPECT_FALSE(vm.window_user_edited);
  EXPECT_FALSE(vm.window_auto_applied);
}

// The sensor reports 0..1080 while the form holds 100..200. As long as window_user_edited is set,
// drawing the streaming pane must neither overwrite the form nor send a window to the gateway.
TEST_F(ConnectionWorkspaceTest, AUserEditedWindowIsNotReplacedByTheSensorsRange) {
  kv::devices::GatewayGeometry g;
  g.start_step = 0;
  g.end_step = 1080;
  g.total_steps = 1440;
  gateway.geo = g;
  vm.window = {100, 200, 1, 0};
  vm.window_user_edited = true;
  show(3, DisplayDensity::advanced);
  EXPECT_TRUE(gateway.windows.empty());
  EXPECT_EQ(vm.window.start_step, 100);

  ASSERT_TRUE(gui.click("Disconnect"));
  EXPECT_FALSE(vm.window_user_edited);
  // Disconnect lowered the flag, so drawing now takes the sensor's 0..1080 into the form and sends
  // it. Exactly one window may have gone out by this point, however many frames were drawn.
  gui.frame();
  ASSERT_EQ(gateway.windows.size(), 1U);
  EXPECT_EQ(vm.window.start_step, 0);
  EXPECT_EQ(vm.window.end_step, 1080);
}

// Values outside the range go to the nearest end and do not wrap: 70000 cut to 16 bits would be
// 4464, but 65535 is stored.
TEST_F(ConnectionWorkspaceTest, TypedPortsAreHeldTo1Through65535) {
  struct Case {
    const char* typed;
    std::uint16_t stored;
  };
  show(0, DisplayDensity::essential);
  for (const Case c : {Case{"0", 1}, Case{"70000", 65535}, Case{"10941", 10941}}) {
    ASSERT_TRUE(gui.type_into("Port", c.typed, 90.0F)) << gui.text();
    EXPECT_EQ(vm.port, c.stored) << c.typed;
  }
}

TEST_F(ConnectionWorkspaceTest, ALongHostIsCutOnACharacterBoundaryAndAnEditKeepsIt) {
  // 125 letters and a three-byte character: 128 bytes, one more than the field holds, so the
  // field shows the letters alone.
  const std::string letters(125, 'h');
  vm.host = letters + "\xE2\x82\xAC";
  show(0, DisplayDensity::essential);
  EXPECT_EQ(vm.host.size(), 128U);  // untouched, the host stays whole
  const auto at = gui.find("Host");
  ASSERT_TRUE(at.has_value());
  gui.click_at(ImVec2(at->x + 90.0F, at->y));
  gui.press(GuiKey::End);
  // A cut at 127 bytes would keep two of the last character's three bytes and leave broken UTF-8,
  // so the field falls back to the 125 letters. The edit then writes back what the field held plus
  // the new letter, 126 bytes, and the long character is lost from the host.
  gui.type("x");
  gui.press(GuiKey::Enter);
  EXPECT_EQ(vm.host, letters + "x");
}

// The count of one after the first click also shows that drawing the network form lists no ports.
// The last click, on the transport already chosen, must not list them either.
TEST_F(ConnectionWorkspaceTest, SwitchingToSerialReenumeratesPortsButBackDoesNot) {
  show(0, DisplayDensity::essential);
  ASSERT_TRUE(gui.click("USB Serial"));
  EXPECT_EQ(vm.transport, kv::network::TransportKind::Serial);
  EXPECT_EQ(port_lists, 1);
  EXPECT_TRUE(gui.shows("Baud"));
  ASSERT_TRUE(gui.click("Network"));
  EXPECT_EQ(vm.transport, kv::network::TransportKind::Tcp);
  EXPECT_EQ(port_lists, 1);
  ASSERT_TRUE(gui.click("Network"));
  EXPECT_EQ(port_lists, 1);
}

// The network section is drawn only for phase 3 at advanced density, so these tests go through
// open_section() to reach it.
class NetworkConfigTest : public ConnectionWorkspaceTest {
 protected:
  void open_section() {
    show(3, DisplayDensity::advanced);
    // The header is clicked only while the section is closed, because the address test calls this
    // once per row and a second click would fold the section again. A failed ASSERT here leaves
    // this helper but not the test that called it.
    if (!gui.shows("NEW ADDRESS")) {
      ASSERT_TRUE(gui.click("NETWORK CONFIG"));
    }
    ASSERT_TRUE(gui.shows("NEW ADDRESS")) << gui.text();
  }
};

// An empty address is not reported as wrong. Signs, spaces and trailing letters are, and so is
// 4294967297, which is 2^32 + 1 and would pass as 1 if the octet were read into 32 bits with
// wrap-around.
TEST_F(NetworkConfigTest, OnlyAStrictDottedQuadPassesTheAddressCheck) {
  struct Case {
    const char* host;
    bool feedback;
  };
  const Case cases[] = {
      {"192.168.0.10", false},
      {"192.168.0.1x", true},
      {"192.168.0", true},
      {"192.168.0.300", true},
      {"", false},
      {"-1.2.3.4", true},
      {" 1.2.3.4", true},
      {"1.2.3.4 ", true},
      {"4294967297.1.1.1", true},
      {"+1.2.3.4", true},
  };
  for (const auto& c : cases) {
    vm.host = c.host;  // seeds the new-address field
    open_section();
    EXPECT_EQ(gui.shows("Expected four octets 0..255 like 192.168.0.10."), c.feedback)
        << "'" << c.host << "'\n"
        << gui.text();
  }
}

TEST_F(NetworkConfigTest, ANewHostReseedsAddressAndGatewayButNeverTheNetmask) {
  vm.host = "10.1.2.3";
  open_section();
  ASSERT_TRUE(gui.type_into("Netmask", "255.255.0.0", 120.0F, 1)) << gui.text();
  vm.host = "172.16.5.9";
  // Reseeding happens while the section is drawn, so the new host needs one frame before the
  // fields show it.
  gui.frame();
  EXPECT_TRUE(gui.shows("172.16.5.9")) << gui.text();
  EXPECT_TRUE(gui.shows("172.16.5.1"));
  EXPECT_TRUE(gui.shows("255.255.0.0"));
  EXPECT_FALSE(gui.shows("10.1.2.1"));
  // Writing an address is never offered.
  ASSERT_TRUE(gui.click("Change IP"));
  EXPECT_TRUE(gateway.connects.empty());
}

TEST_F(ConnectionWorkspaceTest, RebootAsksFirstAndSendsOnceOnConfirm) {
  // A popup is sized in its first frames and shown from then on; a closed one is gone the
  // frame after the press.
  show(3, DisplayDensity::advanced);
  ASSERT_TRUE(gui.click("Reboot"));
  gui.frames(3);
  ASSERT_TRUE(gui.shows("Reboot sensor?")) << gui.text();
  ASSERT_TRUE(gui.click("Cancel"));
  gui.frame();
  EXPECT_FALSE(gui.shows("Reboot sensor?"));
  EXPECT_EQ(gateway.reboots, 0);

  // Opening the dialog a second time also shows that Cancel left it able to open again.
  ASSERT_TRUE(gui.click("Reboot"));
  gui.frames(3);
  ASSERT_TRUE(gui.shows("Reboot sensor?"));
  // The dialog's own button, after the pane's "Reboot…" and the dialog's title.
  ASSERT_TRUE(gui.click("Reboot", 2)) << gui.text();
  gui.frame();
  EXPECT_EQ(gateway.reboots, 1);
  EXPECT_FALSE(gui.shows("Reboot sensor?"));
}

TEST_F(ConnectionWorkspaceTest, CopyDiagnosticsPutsTheSummaryOnTheClipboard) {
  gateway.id = kv::devices::GatewayIdentity{"Orvane", "MSR-1A", "1.4", "ZEVA 2.0", "H77"};
  kv::devices::GatewayGeometry g;
  g.start_step = 0;
  g.end_step = 1080;
  g.total_steps = 1440;
  g.motor_speed = 2400;
  gateway.geo = g;
  kv::devices::ScanFrame frame;
  frame.scan_sequence = 7;
  // Steps 0..1080 inclusive are 1081 readings, the number the summary has to report.
  frame.result.distances.assign(1081, 1000);
  scans.frame = frame;
  show(3, DisplayDensity::advanced);
  EXPECT_TRUE(gui.shows("Steps 0..1080 (1440 total)")) << gui.text();
  EXPECT_TRUE(gui.shows("~270.0"));
  EXPECT_TRUE(gui.shows("40 Hz"));
  ASSERT_TRUE(gui.click("Copy Diagnostics"));
  // The whole text is compared, so the order of keys and the line breaks count. Of the five
  // identity strings only the second, third and fifth appear in it.
  EXPECT_EQ(gui.clipboard,
            "product=MSR-1A firmware=1.4 serial=H77\n"
            "steps=0..1080 (1440 total) scan_rpm=2400\n"
            "frames=0\nscan_seq=7\ndistances_count=1081\n");
}

}  // namespace
}  // namespace kv::editor
