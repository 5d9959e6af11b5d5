// The real kv_editor under its own X server, connected end to end to the real kv_headless on
// loopback: the gateway workspace's form filled in by hand, the link streaming, the
// diagnostics copied to the system clipboard and the endpoint remembered in gateway.json.

#include <gtest/gtest.h>

#include <map>

#include "panels/connection_workspace.h"
#include "panels/tests/connection_panel_doubles.h"
#include "services/connection_view_model.h"
#include "settings/gateway_settings_file.h"
#include "shell/editor_panel_state.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

// The whole screen: the advanced form is tall, and its Connect button must be in view.
constexpr int kWidth = 1600;
constexpr int kHeight = 900;

using Point = std::pair<int, int>;

// Whether something accepts TCP connections on the loopback port.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// "key=value" lines.
std::map<std::string, std::string> fields_of(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Where the connection workspace's widgets are, laid out headless over a scripted link at the
// window's size, first as the form, then streaming.
struct ConnectPlaces {
  Point host;
  Point port;
  Point connect;
  Point copy_diagnostics;
};

ConnectPlaces connect_places(const DefaultPanes& panes) {
  ConnectPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(kWidth), static_cast<float>(kHeight)));
  ed::testing::PanelGateway gateway;
  ed::testing::OneFrameStream scans;
  ed::ConnectionViewModel vm(gateway, scans, ed::ConnectionViewModel::Platform{});
  vm.load_settings(ed::GatewaySettings{});
  ed::reset_network_config_buffers();
  const auto header = ed::left_pane_header(ed::LeftPaneView::connection);
  HeadlessPane left("left_panel", header->icon, header->title, 240.0F,
                    [&] { ed::draw_connection_workspace(vm, ed::ui::DisplayDensity::advanced); });
  const auto pane = [&] { left.draw(kStrip, panes.top, panes.left, panes.upper_height); };
  gui.frame(pane);
  gui.frame(pane);
  // A field shows its value right of the label column: the first glyph on the label's row
  // past the label is inside it.
  const auto field_right_of = [&](std::u32string_view label, float above) -> Point {
    for (int n = 0; n < 8; ++n) {
      const auto box = gui.find_text(label, n);
      if (!box) break;
      if (box->first.y <= above) continue;
      for (const auto& g : gui.glyphs()) {
        const float mid = (g.min.y + g.max.y) / 2.0F;
        if (mid > box->first.y - 2.0F && mid < box->second.y + 2.0F &&
            g.min.x > box->second.x + 12.0F) {
          return {static_cast<int>(g.max.x) + 2, static_cast<int>(mid)};
        }
      }
    }
    return {0, 0};
  };
  places.host = field_right_of(U"Host", 0.0F);
  places.port = field_right_of(U"Port", static_cast<float>(places.host.second));
  if (const auto c = gui.text_centre(U"Connect to Sensor")) places.connect = *c;

  gateway.phase = 3;
  gateway.id = kv::devices::GatewayIdentity{"v", "p", "f", "1", "s"};
  kv::devices::GatewayGeometry geometry;
  geometry.end_step = 1080;
  geometry.front_step = 540;
  geometry.total_steps = 1440;
  geometry.motor_speed = 2400;
  gateway.geo = geometry;
  gui.frame(pane);
  gui.frame(pane);
  if (const auto c = gui.text_centre(U"Copy Diagnostics")) places.copy_diagnostics = *c;
  return places;
}

class ConnectEndToEndWindow : public EditorProgramFixture {};

// Off until the form is reached reliably on a loaded machine: a run left the link connecting.
TEST_F(ConnectEndToEndWindow,
       DISABLED_TypedEndpointConnectsStreamsCopiesDiagnosticsAndIsRemembered) {
  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  ProgramRun server((editor_program_dir() / "kv_headless").string(),
                    {"--host", "127.0.0.1", "--port", std::to_string(port)});
  {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!listening(port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(listening(port)) << server.out() << server.err();
  }

  std::ofstream(app_dir() / "shell_prefs.json") << json{{"ui_density", "advanced"}}.dump();
  write_prefs({{"window.width", kWidth}, {"window.height", kHeight}});
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes =
      default_panes(m, static_cast<float>(kWidth), static_cast<float>(kHeight));
  const ConnectPlaces at = connect_places(panes);
  ASSERT_GT(at.host.first, 0);
  ASSERT_GT(at.port.second, at.host.second);
  ASSERT_GT(at.connect.second, at.port.second) << "the Connect button is out of view";
  ASSERT_GT(at.copy_diagnostics.first, 0);

  Started shown = start_shown(default_args(), kWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();

  const std::uint32_t accent = ed::ui::dark_palette().accent;
  const auto accent_button = [&](const Grab& g) {
    return channel_distance(g.at(kStrip + 14, at.connect.second), accent) <= 24;
  };
  FakeInput input(display_.get(), shown.window);
  input.key(XK_3, XK_Control_L);
  input.move(kWidth - 8, kHeight - 4);
  auto form = wait_for_frame(display_.get(), shown.window, 30s, accent_button);
  ASSERT_TRUE(form) << "no pane-wide accent button";
  write_png(*form, "connect-form.png");

  // 1.86 samples keys once a frame: Ctrl+A is held across frames, the text typed once the
  // field is active.
  const auto fill = [&](Point field, const std::string& text) {
    input.click(field.first, field.second);
    input.key(XK_a, XK_Control_L);
    input.type_text(text);
  };
  fill(at.host, "127.0.0.1");
  fill(at.port, std::to_string(port));
  input.key(XK_Tab);
  input.click(at.connect.first, at.connect.second);
  input.move(kWidth - 8, kHeight - 4);

  auto streaming = wait_for_frame(display_.get(), shown.window, 90s,
                                  [&](const Grab& g) { return !accent_button(g); });
  ASSERT_TRUE(streaming) << run->out();
  // The streaming face and the scans on the canvas take a moment more.
  std::this_thread::sleep_for(3s);
  if (auto g = grab(display_.get(), shown.window)) {
    write_png(*g, "connect-streaming.png");
    EXPECT_FALSE(accent_button(*g));
  }

  input.click(at.copy_diagnostics.first, at.copy_diagnostics.second);
  input.move(kWidth - 8, kHeight - 4);
  std::optional<std::string> copied;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    copied = read_clipboard(display_.get());
    if (copied && copied->find("product=") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(copied) << "nothing on the CLIPBOARD after a click at " << at.copy_diagnostics.first
                      << "," << at.copy_diagnostics.second;
  const auto fields = fields_of(*copied);
  EXPECT_FALSE(fields.count("product") == 0 || fields.at("product").empty()) << *copied;
  EXPECT_EQ(fields.count("firmware"), 1U) << *copied;
  EXPECT_EQ(fields.count("serial"), 1U) << *copied;
  EXPECT_EQ(fields.count("steps"), 1U) << *copied;
  ASSERT_EQ(fields.count("frames"), 1U) << *copied;
  EXPECT_GT(std::stoll(fields.at("frames")), 0) << *copied;
  ASSERT_EQ(fields.count("distances_count"), 1U) << *copied;
  EXPECT_GT(std::stoll(fields.at("distances_count")), 0) << *copied;

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(20s), 0) << run->out() << run->err();
  const json gateway = json::parse(read_all(app_dir() / "gateway.json"));
  EXPECT_NE(gateway.dump().find("\"host\":\"127.0.0.1\""), std::string::npos) << gateway.dump();
  EXPECT_NE(gateway.dump().find("\"port\":" + std::to_string(port)), std::string::npos)
      << gateway.dump();
}

}  // namespace
