// The real kv_editor under its own X server, connected end to end to the real kv_headless on
// loopback: the gateway workspace's form filled in by hand, the link streaming, the
// diagnostics copied to the system clipboard, the Live sensor tab showing the scanner's own
// identity and a plot of its scan, and the endpoint remembered in gateway.json.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "panels/connection_panel_adapters.h"
#include "panels/connection_workspace.h"
#include "panels/live_sensor_summary.h"
#include "panels/tests/connection_panel_doubles.h"
#include "settings/gateway_settings_file.h"
#include "shell/editor_panel_state.h"
#include "view_models/connection_view_model.h"
#include "ui/theme_palette.h"
#include "view_models/contextual_view_model.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

// At the two default window sizes. In the smaller one the advanced form and the streaming face
// are taller than the left pane: the pane is scrolled to reach Connect, Copy Diagnostics and
// Reboot…, and each must then lie inside the pane. Places are laid out headless with the pane
// scrolled to its end, as the window test scrolls it. The live workspace has no animation pane:
// the side panes run the docked area's whole height.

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

// kv_headless's own identity, as any Zeva client reads it: the fields of the VV reply
// ("PROD:<text>;<sum>"), by their four-letter key.
std::map<std::string, std::string> version_reply(int port) {
  std::map<std::string, std::string> fields;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, "VV\n", 3, MSG_NOSIGNAL) == 3) {
    char buffer[512];
    while (reply.find("\n\n") == std::string::npos) {
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  std::istringstream in(reply);
  std::string line;
  while (std::getline(in, line)) {
    const auto end = line.rfind(';');
    if (line.size() > 5 && line[4] == ':' && end != std::string::npos && end >= 5) {
      fields[line.substr(0, 4)] = line.substr(5, end - 5);
    }
  }
  return fields;
}

// The diagnostics text's "key=value" pairs, several to a line: a word without "=" belongs to
// the value before it ("product=Some Sensor firmware=1.0" holds two pairs).
std::map<std::string, std::string> diagnostics_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    std::string* value = nullptr;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) {
        value = &fields[word.substr(0, eq)];
        *value = word.substr(eq + 1);
      } else if (value != nullptr) {
        *value += " " + word;
      }
    }
  }
  return fields;
}

// Where the connection workspace's widgets are, laid out headless over a scripted link at the
// window's size, first as the form, then streaming.
// A text field: where to click (just past its first glyph) and the box around the value it
// shows, which select-all highlights.
struct FieldPlace {
  Point click;
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

struct ConnectPlaces {
  FieldPlace host;
  FieldPlace port;
  Point connect;
  Point copy_diagnostics;
  Point reboot;
};

ConnectPlaces connect_places(const DefaultPanes& panes, WindowSize size) {
  ConnectPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(size.width), static_cast<float>(size.height)));
  ed::testing::PanelGateway gateway;
  ed::testing::OneFrameStream scans;
  ed::ConnectionViewModel vm(gateway, scans, ed::ConnectionViewModel::Platform{});
  vm.load_settings(ed::GatewaySettings{});
  ed::NetworkConfigBuffers buffers;
  const auto header = ed::left_pane_header(ed::LeftPaneView::connection);
  bool to_end = false;
  HeadlessPane left("left_panel", header->icon, header->title, 240.0F, [&] {
    ed::draw_connection_workspace(buffers, vm, ed::ui::DisplayDensity::advanced);
    if (to_end) ImGui::SetScrollY(ImGui::GetScrollMaxY());
  });
  const auto pane = [&] { left.draw(kStrip, panes.top, panes.left, panes.area_height); };
  const auto scrolled_to_end = [&] {
    to_end = true;
    for (int i = 0; i < 3; ++i) gui.frame(pane);
  };
  gui.frame(pane);
  gui.frame(pane);
  // A field shows its value right of the label column: the glyphs on the label's row past the
  // label are inside it.
  const auto field_right_of = [&](std::u32string_view label, float above) -> FieldPlace {
    for (int n = 0; n < 8; ++n) {
      const auto box = gui.find_text(label, n);
      if (!box) break;
      if (box->first.y <= above) continue;
      FieldPlace field;
      bool found = false;
      for (const auto& g : gui.glyphs()) {
        const float mid = (g.min.y + g.max.y) / 2.0F;
        if (mid <= box->first.y - 2.0F || mid >= box->second.y + 2.0F ||
            g.min.x <= box->second.x + 12.0F) {
          continue;
        }
        if (!found) {
          field.click = {static_cast<int>(g.max.x) + 2, static_cast<int>(mid)};
          field.x0 = static_cast<int>(g.min.x);
          field.y0 = static_cast<int>(g.min.y);
          field.x1 = static_cast<int>(g.max.x);
          field.y1 = static_cast<int>(g.max.y);
          found = true;
        }
        field.x0 = std::min(field.x0, static_cast<int>(g.min.x));
        field.y0 = std::min(field.y0, static_cast<int>(g.min.y));
        field.x1 = std::max(field.x1, static_cast<int>(g.max.x));
        field.y1 = std::max(field.y1, static_cast<int>(g.max.y));
      }
      if (found) return field;
    }
    return {};
  };
  places.host = field_right_of(U"Host", 0.0F);
  places.port = field_right_of(U"Port", static_cast<float>(places.host.click.second));
  scrolled_to_end();
  if (const auto c = gui.text_centre(U"Connect to Sensor")) places.connect = *c;

  gateway.phase = 3;
  gateway.id = kv::devices::GatewayIdentity{"v", "p", "f", "1", "s"};
  kv::devices::GatewayGeometry geometry;
  geometry.end_step = 1080;
  geometry.front_step = 540;
  geometry.total_steps = 1440;
  geometry.motor_speed = 2400;
  gateway.geo = geometry;
  scrolled_to_end();
  if (const auto c = gui.text_centre(U"Copy Diagnostics")) places.copy_diagnostics = *c;
  if (const auto c = gui.text_centre(U"Reboot\u2026")) places.reboot = *c;
  return places;
}

// Where the Live sensor tab shows the identity's values and the scan plot, laid out headless
// over a streaming link with `identity`.
struct LiveSensorPlaces {
  struct Value {
    std::string text;
    bool whole = true;           // false when the pane cuts it
    float free_from = 0.0F;      // no glyph on its row from here to its first glyph
    float background_x = -1.0F;  // where its row shows the pane's own colour; else before it
    std::vector<std::pair<ImVec2, ImVec2>> glyphs;
    ImVec2 min;
    ImVec2 max;
  };
  std::vector<Value> values;  // product, firmware, serial, then the frames received tile's unit
  float plot_top = 0.0F;      // below the "Handshake" row
  float plot_bottom = 0.0F;   // above the "Sensor identity" title
};

LiveSensorPlaces live_sensor_places(const DefaultPanes& panes,
                                    const kv::devices::GatewayIdentity& identity, int port,
                                    WindowSize size) {
  LiveSensorPlaces places;
  HeadlessEditorGui gui(ImVec2(static_cast<float>(size.width), static_cast<float>(size.height)));
  ed::testing::PanelGateway gateway;
  ed::testing::OneFrameStream scans;
  gateway.phase = 3;
  gateway.id = identity;
  kv::devices::ScanFrame frame;
  frame.result.distances = {1000, 2000, 1500};
  scans.frame = frame;
  ed::ConnectionViewModel vm(gateway, scans, ed::ConnectionViewModel::Platform{});
  ed::GatewaySettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<std::uint16_t>(port);
  vm.load_settings(settings);
  HeadlessPane right("contextual", ed::contextual_tab_icon(ed::ContextualTab::live_sensor),
                     ed::contextual_tab_label(ed::ContextualTab::live_sensor), 0.0F, [&] {
                       ImGui::BeginChild("##contextual_live_sensor_scroll", ImVec2(0.0F, 0.0F),
                                         false, 0);
                       ed::draw_live_sensor_summary(vm, ed::ui::DisplayDensity::advanced);
                       ImGui::EndChild();
                     });
  const auto pane = [&] {
    right.draw(panes.contextual_x, panes.top, panes.contextual, panes.area_height);
  };
  gui.frame(pane);
  gui.frame(pane);
  const auto handshake = gui.find_text(U"Handshake");
  const auto title = gui.find_text(U"SENSOR IDENTITY");
  if (!handshake || !title) return places;
  places.plot_top = handshake->second.y + 2.0F;
  places.plot_bottom = title->first.y - 2.0F;
  for (const std::string* text : {&identity.product, &identity.firmware, &identity.serial}) {
    // A text wider than the pane is cut at its clip: the glyphs drawn are a head of it.
    std::u32string wide(text->begin(), text->end());
    auto box = gui.find_text(wide);
    while (!box && wide.size() > 4) {
      wide.pop_back();
      box = gui.find_text(wide);
    }
    if (!box) return {};
    LiveSensorPlaces::Value value{
        *text, wide.size() == text->size(), 0.0F, -1.0F, {}, box->first, box->second};
    value.free_from = std::max(static_cast<float>(panes.contextual_x), box->first.x - 24.0F);
    for (const auto& g : gui.glyphs()) {
      const float mid = (g.min.y + g.max.y) / 2.0F;
      if (mid > box->first.y && mid < box->second.y && g.max.x < box->first.x - 0.5F) {
        value.free_from = std::max(value.free_from, g.max.x + 2.0F);
      }
    }
    for (const auto& g : gui.glyphs()) {
      if (g.min.x >= box->first.x - 0.5F && g.max.x <= box->second.x + 0.5F &&
          g.min.y >= box->first.y - 0.5F && g.max.y <= box->second.y + 0.5F) {
        value.glyphs.emplace_back(g.min, g.max);
      }
    }
    places.values.push_back(std::move(value));
  }
  // The last read-out tile, "fr" after the count of frames received: the double has received
  // none, and the count keeps its width (seven digits) however many the real link has.
  if (const auto count = gui.find_text(U"0fr")) {
    LiveSensorPlaces::Value unit{"fr", true, 0.0F, -1.0F, {}, count->first, count->second};
    // The pane's padding left of the row: the count's digits lie close before the unit.
    unit.background_x = panes.contextual_x + 3.0F;
    for (const auto& g : gui.glyphs()) {
      if (g.min.x >= count->first.x - 0.5F && g.max.x <= count->second.x + 0.5F &&
          g.min.y >= count->first.y - 0.5F && g.max.y <= count->second.y + 0.5F) {
        unit.glyphs.emplace_back(g.min, g.max);
      }
    }
    if (unit.glyphs.size() == 3) {
      unit.free_from = unit.glyphs[0].second.x + 2.0F;
      unit.glyphs.erase(unit.glyphs.begin());
      unit.min = unit.glyphs.front().first;
      places.values.push_back(std::move(unit));
    }
  }
  return places;
}

// Whether (x, y) is text on the pane: far from the pane's own colour.
bool ink(const Grab& g, int x, int y, std::uint32_t pane) {
  return channel_distance(g.at(x, y), pane) > 60;
}

// The value is drawn where the headless layout put it: ink in every glyph's box, none just
// before its start or past its end (another text would leave a glyph's box empty or ink where
// the layout has none).
// What lies past `clip_right`, the pane's clip, is not shown.
void check_value_drawn(const Grab& g, const LiveSensorPlaces::Value& value, int clip_right) {
  const int y0 = static_cast<int>(std::floor(value.min.y));
  const int y1 = static_cast<int>(std::ceil(value.max.y));
  const int background_x = value.background_x >= 0.0F ? static_cast<int>(value.background_x)
                                                      : static_cast<int>(value.min.x) - 3;
  const std::uint32_t pane = g.at(background_x, (y0 + y1) / 2);
  for (const auto& [lo, hi] : value.glyphs) {
    if (hi.x > static_cast<float>(clip_right)) continue;
    bool found = false;
    for (int y = static_cast<int>(lo.y); y <= static_cast<int>(hi.y) && !found; ++y) {
      for (int x = static_cast<int>(lo.x); x <= static_cast<int>(hi.x) && !found; ++x) {
        found = ink(g, x, y, pane);
      }
    }
    EXPECT_TRUE(found) << "\"" << value.text << "\": no ink at " << lo.x << "," << lo.y;
  }
  int before = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = static_cast<int>(std::ceil(value.free_from));
         x < static_cast<int>(std::floor(value.min.x)) - 1; ++x) {
      before += ink(g, x, y, pane) ? 1 : 0;
    }
  }
  EXPECT_EQ(before, 0) << "\"" << value.text << "\" starts before its place";
  if (!value.whole) return;
  int beyond = 0;
  const int x_end = std::min(static_cast<int>(std::ceil(value.max.x)) + 40, clip_right);
  for (int y = y0; y <= y1; ++y) {
    for (int x = static_cast<int>(std::ceil(value.max.x)) + 3; x < x_end; ++x) {
      beyond += ink(g, x, y, pane) ? 1 : 0;
    }
  }
  EXPECT_EQ(beyond, 0) << "\"" << value.text << "\" goes on past its end";
}

class ConnectEndToEndWindow : public EditorProgramFixture,
                              public ::testing::WithParamInterface<WindowSize> {};

TEST_P(ConnectEndToEndWindow, TypedEndpointConnectsStreamsCopiesDiagnosticsAndIsRemembered) {
  const WindowSize size = GetParam();
  const int kWidth = size.width;
  const int kHeight = size.height;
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

  const auto served = version_reply(port);
  ASSERT_EQ(served.count("PROD"), 1U) << "no VV reply from kv_headless";
  kv::devices::GatewayIdentity identity;
  identity.product = served.at("PROD");
  identity.firmware = served.count("FIRM") == 1 ? served.at("FIRM") : "";
  identity.serial = served.count("SERI") == 1 ? served.at("SERI") : "";
  ASSERT_FALSE(identity.product.empty() || identity.firmware.empty() || identity.serial.empty());

  std::ofstream(app_dir() / "shell_prefs.json") << json{{"ui_density", "advanced"}}.dump();
  write_prefs({{"window.width", kWidth}, {"window.height", kHeight}});
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes =
      default_panes(m, static_cast<float>(kWidth), static_cast<float>(kHeight));
  const ConnectPlaces at = connect_places(panes, size);
  ASSERT_GT(at.host.click.first, 0);
  ASSERT_GT(at.host.x1, at.host.x0);
  ASSERT_GT(at.port.click.second, at.host.click.second);
  ASSERT_GT(at.port.x1, at.port.x0);
  ASSERT_GT(at.connect.second, 0) << "the Connect button is out of the pane";
  ASSERT_GT(at.copy_diagnostics.first, 0);
  const LiveSensorPlaces live = live_sensor_places(panes, identity, port, size);
  // The contextual pane shows the Live sensor tab whole without scrolling, at both sizes: the
  // identity's values and the read-outs each drawn whole, wrapped where they do not fit.
  ASSERT_EQ(live.values.size(), 4U) << "the frames received tile is cut";
  ASSERT_GT(live.plot_bottom, live.plot_top + 60.0F);
  for (const auto& value : live.values) {
    EXPECT_TRUE(value.whole) << "\"" << value.text << "\" is cut by the pane";
    EXPECT_LE(value.max.x, panes.contextual_x + panes.contextual - 8.0F)
        << "\"" << value.text << "\" runs past the pane";
  }
  // Copy Diagnostics and Reboot… are drawn whole inside the left pane, the pane scrolled to its
  // end (clipped glyphs are not found).
  const auto inside_left_pane = [&](std::pair<int, int> at_centre) {
    return at_centre.first > static_cast<int>(kStrip) &&
           at_centre.first < static_cast<int>(kStrip + panes.left) &&
           at_centre.second > static_cast<int>(panes.top) &&
           at_centre.second < static_cast<int>(panes.top + panes.area_height);
  };
  ASSERT_TRUE(inside_left_pane(at.copy_diagnostics)) << "Copy Diagnostics is out of the pane";
  ASSERT_GT(at.reboot.first, 0) << "Reboot\u2026 is clipped out of the pane";
  ASSERT_TRUE(inside_left_pane(at.reboot)) << "Reboot\u2026 is out of the pane";

  Started shown = start_shown(default_args(), kWidth);
  const auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const auto log = [&] {
    read_output(*run);
    return run->out() + run->err();
  };

  const std::uint32_t accent = ed::ui::dark_palette().accent;
  const auto accent_button = [&](const Grab& g) {
    return channel_distance(g.at(kStrip + 14, at.connect.second), accent) <= 24;
  };
  FakeInput input(display_.get(), shown.window);
  // The wheel over the left pane, away from its fields: to its end or back to its top.
  const auto scroll_left_pane = [&](int notches) {
    input.move(static_cast<int>(kStrip + panes.left / 2.0F),
               static_cast<int>(panes.top + panes.area_height * 0.55F));
    input.wheel(notches);
    input.move(kWidth - 8, kHeight - 4);
  };
  // Scrolled again while the button does not show: a busy editor may take the wheel before
  // the key that shows the form.
  const auto scroll_to_connect = [&] {
    std::optional<Grab> shown_form;
    for (int attempt = 0; attempt < 4 && !shown_form; ++attempt) {
      scroll_left_pane(-16);
      shown_form = wait_for_frame(display_.get(), shown.window, 20s, accent_button);
    }
    return shown_form;
  };
  input.key(XK_3, XK_Control_L);
  auto form = scroll_to_connect();
  if (!form) {
    if (auto g = grab(display_.get(), shown.window)) {
      write_png(*g, std::string("connect-form-timeout-") + size.name + ".png");
    }
  }
  ASSERT_TRUE(form) << "no pane-wide accent button at " << kStrip + 14 << "," << at.connect.second
                    << "\n"
                    << log();
  write_png(*form, "connect-form.png");

  // The GUI samples keys once a frame, and takes typed text only once a frame has asked for
  // it: Ctrl+A is held until the field shows its value selected, the text typed only after
  // later frames, and the next step waits for frames that have taken the text in. The pointer
  // rests away from the fields between steps, so that no tooltip covers the next field.
  const auto fill = [&](const FieldPlace& field, const std::string& text, const char* what) {
    auto before = grab(display_.get(), shown.window);
    ASSERT_TRUE(before);
    input.click(field.click.first, field.click.second);
    input.key_down(XK_Control_L);
    input.key_down(XK_a);
    auto selected = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
      // Above the field's middle: the field's tooltip opens below the pointer.
      return share_changed_within(*before, g, field.x0, field.y0, field.x1,
                                  (field.y0 + field.y1) / 2 + 1) > 0.3;
    });
    input.key_up(XK_a);
    input.key_up(XK_Control_L);
    ASSERT_TRUE(selected) << "Ctrl+A selected nothing in the " << what << " field\n" << log();
    ASSERT_TRUE(wait_for_picture_changes(display_.get(), shown.window, *selected, 3, 60s))
        << "the editor drew no further frame";
    input.type_text(text);
    input.move(kWidth - 8, kHeight - 4);
    auto typed = grab(display_.get(), shown.window);
    ASSERT_TRUE(typed);
    ASSERT_TRUE(wait_for_picture_changes(display_.get(), shown.window, *typed, 3, 60s))
        << "the editor drew no further frame";
  };
  scroll_left_pane(16);
  fill(at.host, "127.0.0.1", "Host");
  ASSERT_FALSE(HasFatalFailure());
  fill(at.port, std::to_string(port), "Port");
  ASSERT_FALSE(HasFatalFailure());
  if (auto g = grab(display_.get(), shown.window)) {
    write_png(*g, std::string("connect-typed-") + size.name + ".png");
  }
  ASSERT_TRUE(scroll_to_connect()) << "Connect is not where the pane scrolled to its end shows it\n"
                                   << log();
  input.click(at.connect.first, at.connect.second);
  input.move(kWidth - 8, kHeight - 4);

  auto left_form = wait_for_frame(display_.get(), shown.window, 60s,
                                  [&](const Grab& g) { return !accent_button(g); });
  ASSERT_TRUE(left_form) << "Connect did not start the link\n" << log();

  // Streaming: "Copy Diagnostics" answers only then, with the scans counted. The link restarts
  // once when it takes the sensor's scan area, so the button is pressed until the copy holds
  // scans, never while the connect form (its accent button) is shown.
  std::optional<std::string> copied;
  std::map<std::string, std::string> fields;
  const auto counted = [&](const char* key) {
    return fields.count(key) == 1 && std::atoll(fields.at(key).c_str()) > 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto g = grab(display_.get(), shown.window);
    if (!g || accent_button(*g)) {
      std::this_thread::sleep_for(500ms);
      continue;
    }
    scroll_left_pane(-16);
    input.click(at.copy_diagnostics.first, at.copy_diagnostics.second);
    input.move(kWidth - 8, kHeight - 4);
    copied = read_clipboard(display_.get(), 2000ms);
    fields = copied ? diagnostics_fields(*copied) : std::map<std::string, std::string>{};
    if (fields.count("product") == 1 && counted("frames") && counted("distances_count")) break;
    std::this_thread::sleep_for(500ms);
  }
  if (auto g = grab(display_.get(), shown.window)) {
    write_png(*g, std::string("connect-streaming-") + size.name + ".png");
    EXPECT_FALSE(accent_button(*g));
  }
  ASSERT_TRUE(copied) << "nothing on the CLIPBOARD after clicks at " << at.copy_diagnostics.first
                      << "," << at.copy_diagnostics.second << "\n"
                      << log();
  // The sensor's own identity, as kv_headless serves it.
  EXPECT_EQ(fields["product"], identity.product) << *copied;
  EXPECT_EQ(fields["firmware"], identity.firmware) << *copied;
  EXPECT_EQ(fields["serial"], identity.serial) << *copied;
  EXPECT_TRUE(counted("frames")) << *copied;
  // The window is the sensor's whole range: one distance a step.
  ASSERT_EQ(fields.count("steps"), 1U) << *copied;
  int first = -1;
  int last = -1;
  int total = 0;
  ASSERT_EQ(std::sscanf(fields.at("steps").c_str(), "%d..%d (%d total)", &first, &last, &total), 3)
      << *copied;
  EXPECT_GT(total, last - first);
  ASSERT_EQ(fields.count("distances_count"), 1U) << *copied;
  EXPECT_EQ(std::atoll(fields.at("distances_count").c_str()), last - first + 1) << *copied;

  // The Live sensor tab: the identity's rows and the plot of the latest scan's distances.
  const std::uint32_t plot_colour = ed::ui::active_palette->echo_first;
  const int pane_left = static_cast<int>(panes.contextual_x);
  const int pane_right = static_cast<int>(panes.contextual_x + panes.contextual);
  const auto plotted = [&](const Grab& g) {
    int hits = 0;
    for (int y = static_cast<int>(live.plot_top); y < static_cast<int>(live.plot_bottom); ++y) {
      for (int x = pane_left; x < pane_right; ++x) {
        hits += channel_distance(g.at(x, y), plot_colour) <= 40 ? 1 : 0;
      }
    }
    return hits >= 30;
  };
  {
    auto tab = wait_for_frame(display_.get(), shown.window, 30s, plotted);
    if (auto g = grab(display_.get(), shown.window)) {
      write_png(*g, std::string("connect-live-sensor-tab-") + size.name + ".png");
    }
    ASSERT_TRUE(tab) << "no scan plot in the Live sensor tab";
    for (const auto& value : live.values) check_value_drawn(*tab, value, pane_right - 10);
  }

  // Reboot… is reachable: a click on it opens the modal confirmation, which dims what lies
  // behind it, the left pane among it. The dialog is left open: nothing is sent without its
  // own Reboot.
  {
    const int x0 = static_cast<int>(kStrip) + 4;
    const int x1 = static_cast<int>(kStrip + panes.left) - 4;
    const auto pane_brightness = [&](const Grab& g) {
      double sum = 0.0;
      int n = 0;
      for (int y = static_cast<int>(panes.top) + 4; y < kHeight / 2; y += 3) {
        for (int x = x0; x < x1; x += 3) {
          const std::uint32_t c = g.at(x, y);
          sum += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
          ++n;
        }
      }
      return n > 0 ? sum / n : 0.0;
    };
    scroll_left_pane(-16);
    auto before = grab(display_.get(), shown.window);
    ASSERT_TRUE(before);
    const double lit = pane_brightness(*before);
    input.click(at.reboot.first, at.reboot.second);
    input.move(kWidth - 8, kHeight - 4);
    auto asked = wait_for_frame(display_.get(), shown.window, 60s,
                                [&](const Grab& g) { return pane_brightness(g) < lit * 0.7; });
    if (auto g = grab(display_.get(), shown.window))
      write_png(*g, std::string("connect-reboot-confirm-") + size.name + ".png");
    ASSERT_TRUE(asked) << "no confirmation after a click at " << at.reboot.first << ","
                       << at.reboot.second << "\n"
                       << log();
    // The dialog itself is not under the dimming: its text is as bright as text outside a modal
    // (glyph cores reach the theme's text grey, where the dimmed dialog stayed at 107).
    const auto brightest_grey = [&](const Grab& g) {
      int best = 0;
      for (int y = kHeight / 2 - 120; y < kHeight / 2 + 120; ++y) {
        for (int x = kWidth / 2 - 220; x < kWidth / 2 + 220; ++x) {
          const std::uint32_t c = g.at(x, y);
          best = std::max(
              best, static_cast<int>(std::min({(c >> 16) & 0xFFU, (c >> 8) & 0xFFU, c & 0xFFU})));
        }
      }
      return best;
    };
    const auto readable = wait_for_frame(display_.get(), shown.window, 30s,
                                         [&](const Grab& g) { return brightest_grey(g) >= 200; });
    EXPECT_TRUE(readable) << "the confirmation's text is dimmed: its brightest grey is "
                          << brightest_grey(*grab(display_.get(), shown.window));
  }

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  ASSERT_TRUE(fs::exists(app_dir() / "gateway.json"));
  const json gateway = json::parse(read_all(app_dir() / "gateway.json"));
  EXPECT_EQ(gateway.value("host", ""), "127.0.0.1") << gateway.dump();
  EXPECT_EQ(gateway.value("port", 0), port) << gateway.dump();
}

INSTANTIATE_TEST_SUITE_P(DefaultSizes, ConnectEndToEndWindow,
                         ::testing::ValuesIn(kDefaultWindowSizes), window_size_case_name);

}  // namespace
