// The last error with its diagnosis and the Diagnostics section: what is shown for each error
// and link state, what the action buttons and prelude chips do, the network probes against a
// real listener and a closed loopback port, and the wire trace of a real link.

#include "panels/connection_diagnostics_view.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Turns a palette colour, packed as 0xRRGGBB, into ImGui's packed form with full alpha, so it can
// be compared with what color_of() returns. For example 0x102030 gives red 0x10, green 0x20 and
// blue 0x30.
ImU32 palette_u32(std::uint32_t rgb) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
}

struct CauseCase {
  std::string text;
  std::string cause;
};

TEST(ConnectionErrorCauseTest, OnlyAWholeGaveUpPrefixIsDropped) {
  // The prefix counts only with a plain number in it: a missing count or "5x" leaves the whole
  // text as it was. A complete prefix with nothing behind it leaves an empty cause, and an empty
  // text stays empty.
  const CauseCase cases[] = {
      {"gave up after 5 attempts: connect: connection refused", "connect: connection refused"},
      {"gave up after 12 attempts: connect: timeout", "connect: timeout"},
      {"gave up after 5 attempts: ", ""},
      {"gave up after attempts: connect: timeout", "gave up after attempts: connect: timeout"},
      {"gave up after 5x attempts: connect: timeout",
       "gave up after 5x attempts: connect: timeout"},
      {"connect: timeout", "connect: timeout"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_error_cause(c.text), c.cause) << c.text;
}

class ConnectionErrorViewTest : public ::testing::Test {
 protected:
  PanelGateway gateway;
  OneFrameStream scans;
  // Holds on to the gateway and the stream, so it is declared after them: members are built in
  // this order and destroyed in reverse. The quiet platform keeps the tests off the machine's own
  // ports and adapters.
  ConnectionViewModel vm{gateway, scans, testing::quiet_connection_platform()};
  PanelTestGui gui;
};

TEST_F(ConnectionErrorViewTest, AnEmptyErrorDrawsNothingAtAll) {
  gui.set_body([] {});
  gui.frame();
  // Even an empty window has vertices of its own, so the baseline is measured rather than taken as
  // zero. Comparing counts also catches shapes without text, which gui.text() would miss.
  const int empty_window = ImGui::GetDrawData()->TotalVtxCount;
  gui.set_body([&] { draw_connection_error(vm, kv::devices::GatewayPhase::Failed, "", "failed"); });
  gui.frame();
  EXPECT_EQ(gui.text(), "");
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, empty_window);
}

TEST_F(ConnectionErrorViewTest, AGaveUpRefusalIsDiagnosedAndItsRawTextStaysUnderDetails) {
  // The cause behind the prefix is what gets diagnosed, yet the raw text under Details keeps the
  // prefix, so the full string must be absent before the click and present after it.
  const std::string error = "gave up after 5 attempts: connect: connection refused";
  gui.set_body(
      [&] { draw_connection_error(vm, kv::devices::GatewayPhase::Failed, error, "failed"); });
  gui.frame();
  EXPECT_TRUE(gui.shows("Sensor port closed (TCP RST on connect)")) << gui.text();
  EXPECT_EQ(gui.color_of("Sensor port closed"), palette_u32(ui::active_palette->danger));
  EXPECT_FALSE(gui.shows("Last error:"));
  EXPECT_FALSE(gui.shows(error));
  ASSERT_TRUE(gui.click("Details"));
  EXPECT_TRUE(gui.shows(error)) << gui.text();
}

TEST_F(ConnectionErrorViewTest, AnUnknownErrorIsShownRawAfterLastError) {
  // With no diagnosis to show, the raw text is already in the main line, so there must be no
  // Details to open.
  gui.set_body([&] {
    draw_connection_error(vm, kv::devices::GatewayPhase::Failed, "something odd: 42", "inflight");
  });
  gui.frame();
  EXPECT_TRUE(gui.shows("Last error: something odd: 42")) << gui.text();
  EXPECT_FALSE(gui.shows("Details"));
}

TEST_F(ConnectionErrorViewTest, AToggleActionFlipsItsOptionAndRestartsUnlessDisconnected) {
  struct Case {
    std::uint8_t phase;
    int restarts;
  };
  // Phase 0 is the disconnected state, where the click may change the option but must not start a
  // link. Phases 4 and 5, reconnecting and failed, each expect exactly one disconnect and one
  // connect.
  for (const Case c : {Case{0, 0}, Case{4, 1}, Case{5, 1}}) {
    // A new gateway and model for each case, so the call counts start at zero and the option is on
    // again before the click.
    PanelGateway g;
    g.phase = c.phase;
    ConnectionViewModel model(g, scans, testing::quiet_connection_platform());
    model.prelude_zeva2 = true;
    model.window_user_edited = true;
    gui.set_body([&] {
      draw_connection_error(model, static_cast<kv::devices::GatewayPhase>(c.phase),
                            "handshake reset during AwaitVV: connection reset", "failed");
    });
    gui.frame();
    ASSERT_TRUE(gui.click("Skip ZEVA2.0 upgrade")) << gui.text();
    EXPECT_FALSE(model.prelude_zeva2) << int(c.phase);
    // The other options must survive: only the one named by the action may flip.
    EXPECT_TRUE(model.prelude_qt) << int(c.phase);
    EXPECT_EQ(g.disconnects, c.restarts) << int(c.phase);
    ASSERT_EQ(static_cast<int>(g.connects.size()), c.restarts) << int(c.phase);
    // The new connection must already carry the flipped option, which shows that the flip comes
    // before the restart. The restart also clears the mark of a user-edited window.
    if (c.restarts > 0) {
      EXPECT_FALSE(g.connects.back().prelude_zeva2);
      EXPECT_FALSE(model.window_user_edited);
    }
  }
}

TEST_F(ConnectionErrorViewTest, ACopyActionPutsItsTextOnTheClipboardAndLeavesTheOptions) {
  // Called directly, without drawing a frame, so the effect of the action is tested apart from its
  // button.
  run_diagnosis_action(vm, {"Copy", "", DiagnosisActionKind::copy_text, "copy me"});
  EXPECT_EQ(gui.clipboard, "copy me");
  EXPECT_TRUE(vm.prelude_qt && vm.prelude_zeva2 && vm.prelude_probe);
  EXPECT_TRUE(gateway.connects.empty());
  // The action's text names the option here: "probe" selects prelude_probe. The clipboard must
  // still hold the earlier text, since a toggle does not copy anything.
  run_diagnosis_action(vm, {"Skip", "", DiagnosisActionKind::toggle_option, "probe"});
  EXPECT_FALSE(vm.prelude_probe);
  EXPECT_EQ(gui.clipboard, "copy me");
}

class DiagnosticsSectionTest : public ConnectionErrorViewTest {
 protected:
  // Draws the section in the given phase and leaves it open. The GUI remembers an opened header
  // between frames, so a second show() in one test may find it open already; clicking without the
  // check would close it again.
  void show(std::uint8_t phase) {
    gateway.phase = phase;
    gui.set_body([&, phase] {
      draw_connection_diagnostics(vm, static_cast<kv::devices::GatewayPhase>(phase));
    });
    gui.frame();
    if (!gui.shows("Handshake prelude")) {
      gui.click("Diagnostics");
    }
  }
};

TEST_F(DiagnosticsSectionTest, OpensByItselfOnlyAfterAFailure) {
  for (const std::uint8_t phase : {4, 5}) {
    // Each phase gets its own GUI because ImGui remembers open headers: one opened by phase 4
    // would still be open when phase 0 is drawn, and the second loop would fail.
    PanelTestGui fresh;
    fresh.set_body(
        [&] { draw_connection_diagnostics(vm, static_cast<kv::devices::GatewayPhase>(phase)); });
    fresh.frame();
    EXPECT_TRUE(fresh.shows("Handshake prelude")) << int(phase);
  }
  for (const std::uint8_t phase : {0, 3}) {
    PanelTestGui fresh;
    fresh.set_body(
        [&] { draw_connection_diagnostics(vm, static_cast<kv::devices::GatewayPhase>(phase)); });
    fresh.frame();
    EXPECT_TRUE(fresh.shows("Diagnostics"));
    EXPECT_FALSE(fresh.shows("Handshake prelude")) << int(phase);
  }
}

TEST_F(DiagnosticsSectionTest, HandshakeRowFollowsThePhase) {
  struct Case {
    std::uint8_t phase;
    const char* value;
  };
  const Case cases[] = {{0, "not started"}, {1, "TCP connecting"}, {2, "in handshake"},
                        {3, "complete"},    {4, "interrupted"},    {5, "failed"}};
  // All phases share one GUI; show() keeps the section open from one to the next, so only the
  // row's value changes.
  for (const auto& c : cases) {
    show(c.phase);
    EXPECT_TRUE(gui.shows(std::string("Handshake ") + c.value)) << gui.text();
  }
}

TEST_F(DiagnosticsSectionTest, SensorAndProbeRowsWithoutALink) {
  show(0);
  EXPECT_TRUE(gui.shows("Sensor no identity (VV not yet parsed)")) << gui.text();
  EXPECT_TRUE(gui.shows("Probe no probe data yet"));
  EXPECT_TRUE(gui.shows("Stream 0.0 fps  age 0 ms  reconnects 0  hs 0 ms"));
  EXPECT_TRUE(gui.shows("Endpoint 192.168.0.10:10940"));
}

TEST_F(DiagnosticsSectionTest, SensorRowJoinsWhatTheIdentityHas) {
  struct Case {
    kv::devices::GatewayIdentity id;
    const char* shown;
  };
  // The third field is shown after "fw" and the fifth after "s/n", and an empty one disappears
  // together with its label. The first field appears only when the second is empty, and the fourth
  // is not part of the row.
  const Case cases[] = {
      {{"Orvane", "MSR-1A", "", "ZEVA 2.0", "H123"}, "Sensor MSR-1A  s/n H123"},
      {{"Orvane", "MSR-1A", "1.4", "", ""}, "Sensor MSR-1A  fw 1.4"},
      {{"Orvane", "", "", "", ""}, "Sensor Orvane"},
  };
  for (const auto& c : cases) {
    gateway.id = c.id;
    show(3);
    EXPECT_TRUE(gui.shows(c.shown)) << gui.text();
  }
}

TEST_F(DiagnosticsSectionTest, ProbeRowKeepsThePlacesOfUnsupportedCommands) {
  // Bits follow the order of the names from GD at bit 0, so 0x0030 sets bits 4 and 5. Four blank
  // names before MD plus the gap after the label make five spaces. After ME come one space each
  // for ND and NE, three for GF and one each for GG, MF and MG, eight in all.
  gateway.mask = 0x0030;  // MD and ME
  show(3);
  // Blank places keep their separators, three blanks before the I/O group included.
  EXPECT_TRUE(gui.shows("Probe     MD ME        \n")) << gui.text();
  // Twelve bits for twelve names, so no place is blank and the wider gap before GF can be seen.
  gateway.mask = 0x0FFF;
  show(3);
  EXPECT_TRUE(gui.shows("Probe GD GE HD HE MD ME ND NE   GF GG MF MG")) << gui.text();
}

TEST_F(DiagnosticsSectionTest, AFreshFrameAgeReadsAsHealthyOnlyWhileStreaming) {
  struct Case {
    std::uint8_t phase;
    std::uint32_t color;
  };
  const auto& p = *ui::active_palette;
  // Without a link the age reads 0 ms.
  for (const Case c : {Case{3, p.success}, Case{0, p.text_faint}, Case{5, p.text_faint}}) {
    show(c.phase);
    // Asserted first so that a missing row is reported as such and not as a wrong colour.
    ASSERT_TRUE(gui.find("?Stream").has_value()) << gui.text();
    EXPECT_EQ(gui.color_of("?Stream"), palette_u32(c.color)) << int(c.phase);
  }
}

TEST_F(DiagnosticsSectionTest, PreludeChipsFlipAndRestartOnlyWhileALinkExists) {
  show(0);
  // The word also labels the Probe row, so the index says which of the matches to click.
  ASSERT_TRUE(gui.click("Probe", 1)) << gui.text();
  EXPECT_FALSE(vm.prelude_probe);
  EXPECT_EQ(gateway.disconnects, 0);
  EXPECT_TRUE(gateway.connects.empty());

  show(5);
  ASSERT_TRUE(gui.click("QT"));
  EXPECT_FALSE(vm.prelude_qt);
  EXPECT_EQ(gateway.disconnects, 1);
  ASSERT_EQ(gateway.connects.size(), 1U);
  EXPECT_FALSE(gateway.connects[0].prelude_qt);
  // The chip switched off while disconnected had no link to restart, but its value stays in the
  // view model and goes out with the next connection.
  EXPECT_FALSE(gateway.connects[0].prelude_probe);
}

TEST_F(DiagnosticsSectionTest, TwoAdaptersOnTheSensorsSubnetGiveTheRouteCommand) {
  auto platform = testing::quiet_connection_platform();
  // Gives the address in network byte order, as inet_pton() writes it.
  const auto addr = [](const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
  };
  platform.list_adapters = [&] {
    return std::vector<NetworkAdapter>{{"eth0", addr("192.168.0.20"), 24, 100, {}, true},
                                       {"wlan0", addr("192.168.0.31"), 24, 600, {}, true},
                                       {"lo", addr("127.0.0.1"), 8, 0, {}, true}};
  };
  ConnectionViewModel model(gateway, scans, platform);
  model.host = "192.168.0.10";
  gui.set_body([&] { draw_connection_diagnostics(model, kv::devices::GatewayPhase::Failed); });
  gui.frame();
  // Adapters are listed only on request, so before the click the section shows a hint and no
  // result.
  EXPECT_TRUE(gui.shows("Click Run to enumerate host adapters")) << gui.text();
  ASSERT_TRUE(gui.click("Run"));
  EXPECT_TRUE(gui.shows("Subnet two adapters share /24: eth0, wlan0")) << gui.text();
  EXPECT_TRUE(gui.shows("Adapters 3 up adapter(s)"));
  EXPECT_TRUE(gui.shows("As root, lower the wired route's metric:"));
  ASSERT_TRUE(gui.click("Copy command"));
  EXPECT_EQ(gui.clipboard, "ip route replace 192.168.0.0/24 dev <wired> metric 5");
}

// A loopback listener on an ephemeral port; closed again, its port refuses.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
  LoopbackListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel to choose a free one, which getsockname() then reads back.
    // Errors are not reported here, so the tests check for port 0 before they go on.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  void close() {
    // Marking the descriptor as closed lets the destructor call close() again without closing a
    // number that may have been reused. `port` is kept, so a test can still aim at the closed
    // port.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~LoopbackListener() { close(); }
};

TEST_F(DiagnosticsSectionTest, RunProbesAListenerAndAClosedPort) {
  ConnectionViewModel model(gateway, scans);  // the machine's own probe
  model.host = "127.0.0.1";
  LoopbackListener listener;
  ASSERT_NE(listener.port, 0);
  model.port = listener.port;
  gui.set_body([&] { draw_connection_diagnostics(model, kv::devices::GatewayPhase::Failed); });
  gui.frame();
  ASSERT_TRUE(gui.click("Run"));
  EXPECT_TRUE(gui.shows("TCP TCP reachable in ")) << gui.text();

  // The model still holds the same port, and with no listener the kernel refuses the connection at
  // once. Error 111 is ECONNREFUSED on Linux, so the expected text is bound to that platform.
  listener.close();
  ASSERT_TRUE(gui.click("Run"));
  EXPECT_TRUE(gui.shows("TCP TCP unreachable (errno 111, ")) << gui.text();
  EXPECT_EQ(gui.color_of("?TCP"), palette_u32(ui::active_palette->danger));
}

// A failed name lookup has no error number: the row gives the resolver's message instead of
// its negative code.
TEST_F(DiagnosticsSectionTest, AFailedLookupShowsTheResolversMessage) {
  auto platform = testing::quiet_connection_platform();
  platform.probe = [](const std::string&, std::uint16_t, std::int64_t) {
    auto failed = probe_tcp_reachable("", 10940, 500);  // refused by the resolver at once
    // The real lookup takes a varying time; a fixed value lets the expected text include "3 ms"
    // exactly.
    failed.elapsed_ms = 3;
    return failed;
  };
  ConnectionViewModel model(gateway, scans, platform);
  model.host = "127.0.0.1";
  gui.set_body([&] { draw_connection_diagnostics(model, kv::devices::GatewayPhase::Failed); });
  gui.frame();
  ASSERT_TRUE(gui.click("Run"));
  // The message is asked for at run time because its wording depends on the C library.
  EXPECT_TRUE(
      gui.shows(std::string("TCP TCP unreachable (") + ::gai_strerror(EAI_NONAME) + ", 3 ms)"))
      << gui.text();
  EXPECT_FALSE(gui.shows("errno")) << gui.text();
}

TEST_F(DiagnosticsSectionTest, WireTraceListsAndCopiesARealLinksTraffic) {
  // The double's module has never had a link, so its log is empty. This also leaves the headers
  // open for the frames further down.
  show(0);
  ASSERT_TRUE(gui.click("Wire trace"));
  EXPECT_TRUE(gui.shows("No wire activity captured yet.")) << gui.text();

  // Declared before the rig so that it is destroyed after it: the link never outlives the scanner
  // it talks to.
  kv::network::testing::FakeScanner scanner(kv::network::testing::standard_script());
  testing::GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  rig.gateway.set_config(testing::quick_config(scanner));
  // The link works in the background, so the handshake has to finish before the frame is drawn, or
  // the trace could lack the lines checked below.
  ASSERT_TRUE(testing::wait_until(
      [&] { return rig.gateway.phase() == kv::devices::GatewayPhase::Complete; }));
  // A service over the rig's module, so the section reads the real wire log.
  GatewayServiceImpl service(rig.gateway);
  ConnectionViewModel model(service, scans, testing::quiet_connection_platform());
  gui.set_body([&] { draw_connection_diagnostics(model, service.connection_phase()); });
  gui.frame();
  // Both headers may still be open from the first part of the test, and a click on an open one
  // would close it, so each is clicked only if its content is missing.
  if (!gui.shows("Handshake prelude")) {
    ASSERT_TRUE(gui.click("Diagnostics"));
  }
  if (!gui.shows("Copy")) {
    ASSERT_TRUE(gui.click("Wire trace"));
  }
  EXPECT_TRUE(gui.shows("TX")) << gui.text();
  EXPECT_TRUE(gui.shows("Handshake complete"));
  ASSERT_TRUE(gui.click("Copy", 0));
  EXPECT_NE(gui.clipboard.find("TX "), std::string::npos) << gui.clipboard;
  EXPECT_NE(gui.clipboard.find("RX "), std::string::npos) << gui.clipboard;
  EXPECT_NE(gui.clipboard.find("B)  VV"), std::string::npos) << gui.clipboard;
  // The fixture's GUI outlives the locals its body refers to, so no frame may be drawn once the
  // test has returned.
  rig.gateway.stop_connection();
}

// The explanation of a refused link names the port the link tried, not the protocol's usual
// one: a real link to a loopback port nobody listens on.
TEST_F(ConnectionErrorViewTest, ARefusedLinkNamesThePortItTried) {
  // Opened and closed at once, just to learn the number of a port that nobody listens on.
  LoopbackListener closed;
  const std::uint16_t port = closed.port;
  ASSERT_NE(port, 0);
  closed.close();
  testing::GatewayRig rig;
  ASSERT_TRUE(rig.attach());
  GatewayServiceImpl service(rig.gateway);
  ConnectionViewModel model(service, scans, testing::quiet_connection_platform());
  model.host = "127.0.0.1";
  model.port = port;
  model.connect();
  // The status text may or may not carry the "gave up" prefix, depending on how far the retries
  // have got. Stripping it accepts both.
  ASSERT_TRUE(testing::wait_until([&] {
    return connection_error_cause(service.module().status_message()) ==
           "connect: connection refused";
  })) << service.module().status_message();
  // Kept as a copy so that the text drawn is the one just waited for, even if the link changes its
  // status meanwhile.
  const std::string error = service.module().status_message();
  gui.set_body([&] { draw_connection_error(model, service.connection_phase(), error, "failed"); });
  gui.frame();
  EXPECT_TRUE(gui.shows("Sensor port closed (TCP RST on connect)")) << gui.text();
  EXPECT_TRUE(gui.shows("Host responded but rejected port " + std::to_string(port) +
                        ". Sensor still booting, wrong port, or a different device is at this IP."))
      << gui.text();
  EXPECT_FALSE(gui.shows("10940")) << gui.text();
  // Ends the link while the service, the rig and the model still exist.
  service.disconnect();
}

}  // namespace
}  // namespace kv::editor
