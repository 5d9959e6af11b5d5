// The Live sensor tab: health levels, the supported-command list, the view chosen for each pair
// of phase reads, the streaming view's read-outs, plot and identity, and the attempt line of a
// real link that keeps failing.

#include "panels/live_sensor_summary.h"

#include <gtest/gtest.h>

#include <regex>

#include "panels/tests/connection_panel_doubles.h"
#include "ui/tests/panel_test_gui.h"
#include "view_models/connection_view_model.h"
#include "services/tests/live_link_test_support.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using testing::OneFrameStream;
using testing::PanelGateway;
using testing::PanelTestGui;
using ui::DisplayDensity;

// Each test draws the panel through ImGui and then reads the text and vertex colours of the last
// frame. The fixture's view model is built on a scripted gateway and a one-frame scan source, so a
// test sets their fields first and then calls show(), which installs the body and draws once. The
// failing-link test brings a real gateway with its own view model and polls frame after frame,
// because that link changes in its own time. Colours are compared as packed values: palette_u32
// turns 0x112233 into red 0x11, green 0x22, blue 0x33, fully opaque.
ImU32 palette_u32(std::uint32_t rgb) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
}

TEST(LinkHealthTest, FrameAgeBandsWhileStreamingOnly) {
  struct Case {
    std::uint8_t phase;
    std::uint64_t age;
    int health;
  };
  // The rows sit on both sides of each limit, and a limit belongs to the worse band: 199 gives 1
  // but 200 gives 2, 1999 gives 2 but 2000 gives 3. Phase 4 with the fresh age of 10 still gives
  // 0, so age counts for nothing there.
  const Case cases[] = {{3, 0, 1},    {3, 150, 1},  {3, 199, 1},  {3, 200, 2}, {3, 1500, 2},
                        {3, 1999, 2}, {3, 2000, 3}, {3, 2500, 3}, {4, 10, 0},  {0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(link_health(static_cast<kv::devices::GatewayPhase>(c.phase), c.age), c.health)
        << c.age;
}

TEST(ScanCapabilitiesTextTest, ListsEverySupportedCommand) {
  // 0x0030 has bits 4 and 5 set, which pick the fifth and sixth names of the full list below. The
  // separator is a middle dot in UTF-8.
  EXPECT_EQ(scan_capabilities_text(0x0030), "MD \xC2\xB7 ME");
  EXPECT_EQ(scan_capabilities_text(0), "(none)");
  // All twelve fit: nothing is cut after MF.
  EXPECT_EQ(
      scan_capabilities_text(0x0FFF),
      "GD \xC2\xB7 GE \xC2\xB7 HD \xC2\xB7 HE \xC2\xB7 MD \xC2\xB7 ME \xC2\xB7 ND \xC2\xB7 NE "
      "\xC2\xB7 GF \xC2\xB7 GG \xC2\xB7 MF \xC2\xB7 MG");
}

class LiveSensorSummaryTest : public ::testing::Test {
 protected:
  void show(DisplayDensity density = DisplayDensity::advanced) {
    gui.set_body([this, density] { draw_live_sensor_summary(vm, density); });
    gui.frame();
  }

  PanelGateway gateway;
  OneFrameStream scans;
  // Declared after the two doubles it is built on, so it is also destroyed before them.
  ConnectionViewModel vm{gateway, scans};
  PanelTestGui gui;
};

TEST_F(LiveSensorSummaryTest, ThePairOfPhaseReadsChoosesTheView) {
  struct Case {
    std::uint8_t p1, p2;
    const char* shown;
  };
  // Where the two reads differ, the second one decides: 2 then 3 is already live, while 3 then 5
  // is not connected. The value 9 stands for no known view and falls back to "Not connected."
  const Case cases[] = {
      {3, 3, "LIVE LINK"},      {2, 3, "LIVE LINK"},      {1, 1, "Connecting"},
      {2, 2, "Handshaking"},    {4, 4, "Reconnecting"},   {4, 3, "LIVE LINK"},
      {3, 5, "Not connected."}, {5, 5, "Not connected."}, {0, 0, "Not connected."},
      {9, 9, "Not connected."},
  };
  for (const auto& c : cases) {
    gateway.phase_reads = {c.p1, c.p2};
    show();
    EXPECT_TRUE(gui.shows(c.shown)) << int(c.p1) << "," << int(c.p2) << "\n" << gui.text();
  }
}

TEST_F(LiveSensorSummaryTest, ReconnectingShowsAWarningDotAndTheEndpoint) {
  gateway.phase = 4;
  vm.host = "10.0.0.7";
  vm.port = 2111;
  show(DisplayDensity::standard);
  EXPECT_TRUE(gui.shows("Reconnecting")) << gui.text();
  EXPECT_TRUE(gui.shows("10.0.0.7:2111"));
  EXPECT_TRUE(gui.draws_color(palette_u32(ui::active_palette->warning)));
  // The same state is drawn at both densities, so only the density can account for the diagnostics
  // appearing.
  EXPECT_FALSE(gui.shows("Diagnostics"));
  show(DisplayDensity::advanced);
  EXPECT_TRUE(gui.shows("Diagnostics"));
}

TEST_F(LiveSensorSummaryTest, StreamingShowsReadoutsPlotAndIdentity) {
  gateway.phase = 3;
  gateway.id = kv::devices::GatewayIdentity{"Orvane", "MSR-1A", "", "ZEVA 2.0", "H9"};
  gateway.mask = 0x0030;
  kv::devices::ScanFrame frame;
  // 200 distances from 0 to 1990, a steadily rising line.
  for (int i = 0; i < 200; ++i)
    frame.result.distances.push_back(static_cast<std::uint16_t>(i * 10));
  scans.frame = frame;
  show();
  EXPECT_TRUE(gui.shows("Streaming")) << gui.text();
  EXPECT_TRUE(gui.shows("fps"));
  EXPECT_TRUE(gui.shows("Frames / sec 0.0"));
  EXPECT_TRUE(gui.shows("Last frame age 0 ms"));
  EXPECT_TRUE(gui.shows("Reconnects 0"));
  EXPECT_TRUE(gui.shows("SENSOR IDENTITY"));
  EXPECT_TRUE(gui.shows("Product MSR-1A"));
  EXPECT_TRUE(gui.shows("Serial H9"));
  EXPECT_FALSE(gui.shows("Firmware"));
  EXPECT_TRUE(gui.shows("Modes MD \xC2\xB7 ME"));
  // The plot: its axis labels and a line in the plot colour.
  EXPECT_TRUE(gui.find("step").has_value());
  EXPECT_TRUE(gui.find("mm").has_value());
  const ImU32 line = palette_u32(ui::active_palette->echo_first);
  int line_vertices = 0;
  // ImGui keeps the draw data valid only until the next frame begins, so the vertices are counted
  // before anything else is drawn.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) line_vertices += v.col == line;
  }
  // A loose lower bound, since the exact vertex count depends on how the line is tessellated.
  EXPECT_GT(line_vertices, 100);
}

TEST_F(LiveSensorSummaryTest, NoDistancesNoPlotAndAVendorOnlyIdentityHasNoRows) {
  gateway.phase = 3;
  gateway.id = kv::devices::GatewayIdentity{"Orvane", "", "", "", ""};
  scans.frame = kv::devices::ScanFrame{};
  show();
  EXPECT_TRUE(gui.shows("SENSOR IDENTITY")) << gui.text();
  EXPECT_FALSE(gui.shows("Product"));
  EXPECT_FALSE(gui.shows("Modes"));
  EXPECT_FALSE(gui.find("step").has_value());
}

TEST_F(LiveSensorSummaryTest, AFailingRealLinkShowsItsAttemptsAgainstTheBudget) {
  testing::GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  // A port nobody listens on: every attempt is refused.
  const std::uint16_t closed = kv::headless::testing::free_loopback_port();
  kv::devices::GatewayConfig config;
  config.host = "127.0.0.1";
  config.port = closed;
  config.attempt_budget = 3;
  rig.gateway.set_config(config);
  GatewayServiceImpl service(rig.gateway);
  ConnectionViewModel model(service, scans);
  model.host = "127.0.0.1";
  model.port = closed;
  // A polled frame may land on any of the three attempts, so each number is accepted; the total
  // must equal the budget set above.
  const std::regex attempt("Attempt [1-3] / 3");
  bool seen = false;
  // The body refers to locals of this test while gui belongs to the fixture, so no frame may be
  // drawn after the test returns.
  gui.set_body([&] {
    // The phase is passed in directly, so this view is drawn whatever phase the gateway has
    // reached.
    draw_connection_progress(model, kv::devices::GatewayPhase::Connecting,
                             DisplayDensity::standard);
  });
  ASSERT_TRUE(testing::wait_until([&] {
    gui.frame();
    // Latched, because the attempt line may be gone again by a later frame.
    seen = seen || std::regex_search(gui.text(), attempt);
    return seen;
  }));
  // Once it gives up, the refusal is diagnosed.
  ASSERT_TRUE(testing::wait_until([&] {
    gui.frame();
    return gui.shows("Sensor port closed (TCP RST on connect)");
  })) << gui.text();
  rig.gateway.stop_connection();
}

}  // namespace
}  // namespace kv::editor
