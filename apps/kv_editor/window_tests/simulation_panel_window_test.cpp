// The Simulation view in the real kv_editor under its own X server: "Open PID graph" shows the
// "PID Graph" window at 520 x 320 with the set point and speed lines; "Scan RPM" typed 1200 and
// left with Enter is one undo step "Set scan RPM", and the set point line steps up; Ctrl+Z steps
// it back down. Where the panel's controls lie is laid out headless with the editor's fonts and
// style over the same profile; where the graph window lies the editor logs.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_writer.h"
#include "panels/sensor_inspector_panel.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "services/profile_service.h"
#include "shell/editor_panel_state.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr int kSimulationPanelWidth = 1280;
constexpr int kSimulationPanelHeight = 880;

using Point = std::pair<int, int>;

// A slow rotor, so that 1200 rpm is a step up; five scans a second keep a long history.
kv::devices::DeviceProfile slow_profile() {
  auto profile = kv::devices::profile::builtin_msr1a();
  profile.identity.model = "MSR-1A-600";
  profile.timing.scan_rpm = 600;
  profile.timing.scan_cycle = std::chrono::milliseconds{200};
  return profile;
}

// Where the Simulation view's controls are at the window's size, laid out headless over the
// real panel, services and profile.
struct SimulationPlaces {
  Point open_graph;        // "Open PID graph"
  Point kick;              // "Kick disturbance"
  Point motor_header;      // the "MOTOR" section header
  Point scan_rpm_text;     // the value inside "Scan RPM"'s text box, the Motor section folded
  Point pane_middle;       // where the pointer rests to scroll the pane
  int scroll_notches = 0;  // wheel notches down that bring "Scan RPM" into view
  Point legend_end;        // the graph's legend box's far corner, from the window's top left
  // The motor block's set point drag label and its Reset button, the Motor section open.
  std::vector<GlyphBox> setpoint_label;
  std::vector<GlyphBox> reset;
};

std::optional<SimulationPlaces> simulation_places(const kv::devices::DeviceProfile& profile,
                                                  const DefaultPanes& panes, std::string& missing) {
  HeadlessEditorGui gui(ImVec2(static_cast<float>(kSimulationPanelWidth),
                               static_cast<float>(kSimulationPanelHeight)));
  ed::testing::TransformerChainRig rig;
  kv::devices::profile::ProfileLibrary library;
  ed::ProfileServiceImpl profiles(&library, profile);
  ed::ValueDragContext drags;
  ed::SimulationPanelContext context{profiles, *rig.service, *rig.document, drags};
  ed::MotorPlotWindowState plot_window(*rig.service);
  const auto header = ed::left_pane_header(ed::LeftPaneView::simulation);
  if (!header) {
    missing = "the Simulation view's header";
    return std::nullopt;
  }
  HeadlessPane left("left_panel", header->icon, header->title, 240.0F,
                    [&] { ed::draw_sensor_inspector(context, plot_window); });
  const auto pane = [&] { left.draw(kStrip, panes.top, panes.left, panes.upper_height); };
  gui.frame(pane);
  gui.frame(pane);
  SimulationPlaces places;
  const auto open = gui.text_centre(U"Open PID graph");
  const auto kick = gui.text_centre(U"Kick disturbance");
  const auto motor = gui.text_centre(U"MOTOR");
  if (!open || !kick || !motor) {
    missing = !open ? "Open PID graph" : !kick ? "Kick disturbance" : "MOTOR";
    return std::nullopt;
  }
  places.open_graph = *open;
  places.kick = *kick;
  places.motor_header = *motor;
  // The drag draws its label twice, in two colours split at the bar's fill: here "Setp" and
  // "point (RPM)" on one line, the glyph at the split in both (the read-out above also says
  // "Setpoint").
  if (const auto tail = gui.find_text(U"point (RPM)")) {
    for (int n = 0; n < 8 && places.setpoint_label.empty(); ++n) {
      const auto head = gui.find_text(U"Setp", n);
      if (!head) break;
      const float head_mid = (head->first.y + head->second.y) / 2.0F;
      const float tail_mid = (tail->first.y + tail->second.y) / 2.0F;
      if (std::abs(head_mid - tail_mid) < 6.0F && head->first.x < tail->first.x) {
        places.setpoint_label = gui.glyph_boxes(U"Setp", n);
        const auto rest = gui.glyph_boxes(U"point (RPM)");
        places.setpoint_label.insert(places.setpoint_label.end(), rest.begin(), rest.end());
      }
    }
  }
  // Reset is the motor block's button next to (or wrapped below) Kick disturbance.
  for (int n = 0; n < 8 && places.reset.empty(); ++n) {
    const auto box = gui.find_text(U"Reset", n);
    if (!box) break;
    if (box->second.y >= static_cast<float>(kick->second) - 12.0F) {
      places.reset = gui.glyph_boxes(U"Reset", n);
    }
  }
  if (places.setpoint_label.empty() || places.reset.empty()) {
    missing = places.setpoint_label.empty() ? "Setpoint (RPM)" : "the motor block's Reset";
    return std::nullopt;
  }
  // Both whole inside the left pane.
  for (const auto* text : {&places.setpoint_label, &places.reset}) {
    if (text->front().first.x < kStrip || text->back().second.x > kStrip + panes.left ||
        text->back().second.y > panes.top + panes.upper_height) {
      missing = "the motor block's controls inside the pane";
      return std::nullopt;
    }
  }

  gui.click(ImVec2(static_cast<float>(motor->first), static_cast<float>(motor->second)), pane);
  gui.frame(pane);
  gui.frame(pane);
  // Even with the Motor section folded the Sensor section's fields may reach below the pane's
  // bottom (long labels stand above their fields): the wheel scrolls "Scan RPM" into view.
  places.pane_middle = {static_cast<int>(kStrip + panes.left / 2.0F),
                        static_cast<int>(panes.top + panes.upper_height / 2.0F)};
  const float bottom = panes.top + panes.upper_height - 2.0F * ImGui::GetFrameHeight();
  const auto scan_rpm =
      scroll_to_labelled_value(gui, pane, places.pane_middle, bottom, U"Scan RPM", U"600", 12);
  if (!scan_rpm) {
    missing = "the value 600 in Scan RPM";
    return std::nullopt;
  }
  places.scan_rpm_text = scan_rpm->centre();
  places.scroll_notches = scan_rpm->notches;

  // The graph window at its first size, its legend's labels in the north-west corner.
  const auto graph = [&] {
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImVec2(520.0F, 320.0F));
    bool open = true;
    if (ImGui::Begin("PID Graph", &open, ImGuiWindowFlags_NoCollapse)) {
      ed::draw_motor_plot(rig.service->pipeline().motor());
    }
    ImGui::End();
  };
  gui.frame(graph);
  gui.frame(graph);
  const auto first = gui.find_text(U"setpoint");
  const auto last = gui.find_text(U"output (%)");
  if (!first || !last) {
    missing = "the graph's legend";
    return std::nullopt;
  }
  places.legend_end = {static_cast<int>(std::max(first->second.x, last->second.x)),
                       static_cast<int>(last->second.y)};
  return places;
}

// The "PID Graph" window where the editor last logged it: "PID graph window: X,Y WxH".
std::optional<CanvasPlace> logged_pid_graph(const std::string& out) {
  const std::string key = "PID graph window: ";
  const auto at = out.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  CanvasPlace p;
  if (std::sscanf(out.c_str() + at + key.size(), "%d,%d %dx%d", &p.x, &p.y, &p.width, &p.height) !=
      4) {
    return std::nullopt;
  }
  return p;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How strongly `pixel` is `colour` laid over `background` (0 none, 1 fully), or 0 when it is
// not such a blend.
float blend_weight(std::uint32_t pixel, std::uint32_t colour, std::uint32_t background) {
  float sum = 0.0F;
  int used = 0;
  for (const int shift : {0, 8, 16}) {
    const int c = static_cast<int>((colour >> shift) & 0xFF);
    const int b = static_cast<int>((background >> shift) & 0xFF);
    const int p = static_cast<int>((pixel >> shift) & 0xFF);
    if (std::abs(c - b) < 48) continue;
    sum += static_cast<float>(p - b) / static_cast<float>(c - b);
    ++used;
  }
  if (used == 0) return 0.0F;
  const float a = sum / static_cast<float>(used);
  for (const int shift : {0, 8, 16}) {
    const int c = static_cast<int>((colour >> shift) & 0xFF);
    const int b = static_cast<int>((background >> shift) & 0xFF);
    const int p = static_cast<int>((pixel >> shift) & 0xFF);
    if (std::abs(static_cast<float>(b) + a * static_cast<float>(c - b) - static_cast<float>(p)) >
        16.0F) {
      return 0.0F;
    }
  }
  return a;
}

// The lines inside the graph window: where the set point's colour shows and where the speed's
// shows over the plot's background (both outside the legend). The speed is drawn over the set
// point, so the set point shows only where the two differ: while the rotor is kicked, or catches
// up after a step. Where the two lie on each other the speed line is a blend of both (how much of
// each depends on where the level falls between two pixel rows) and is not looked for.
struct PlotTrace {
  std::vector<std::pair<int, int>> setpoint;  // (x, y)
  std::vector<std::pair<int, int>> speed;     // (x, y)

  // The most recent stretch of the set point (the 20 columns up to its rightmost pixel): its
  // middle height, and how far above and below it the older set point pixels reach.
  struct Recent {
    int right = 0;
    int level = 0;
    int above = 0;  // pixels, positive
    int below = 0;
  };
  std::optional<Recent> recent() const {
    if (setpoint.empty()) return std::nullopt;
    Recent r;
    for (const auto& p : setpoint) r.right = std::max(r.right, p.first);
    std::vector<int> ys;
    for (const auto& [x, y] : setpoint) {
      if (x >= r.right - 20) ys.push_back(y);
    }
    std::nth_element(ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(ys.size() / 2), ys.end());
    r.level = ys[ys.size() / 2];
    for (const auto& [x, y] : setpoint) {
      if (x >= r.right - 20) continue;
      r.above = std::max(r.above, r.level - y);
      r.below = std::max(r.below, y - r.level);
    }
    return r;
  }
};

PlotTrace trace_plot(const Grab& g, const CanvasPlace& window, float title_height,
                     Point legend_end) {
  const auto& palette = ed::ui::dark_palette();
  const int x0 = window.x + 8;
  const int x1 = window.x + window.width - 8;
  const int y0 = window.y + static_cast<int>(title_height) + 4;
  const int y1 = window.y + window.height - 6;
  // The legend, with room for the axis labels' widths, which follow the data.
  const int legend_x = window.x + legend_end.first + 24;
  const int legend_y = window.y + legend_end.second + 12;
  // The plot's own background: the commonest colour inside the window.
  std::map<std::uint32_t, int> counts;
  for (int y = y0; y < y1; y += 3) {
    for (int x = x0; x < x1; x += 3) ++counts[g.at(x, y)];
  }
  std::uint32_t background = 0;
  int best = 0;
  for (const auto& [colour, n] : counts) {
    if (n > best) {
      best = n;
      background = colour;
    }
  }
  PlotTrace t;
  for (int x = x0; x < x1; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (x < legend_x && y < legend_y) continue;
      const std::uint32_t p = g.at(x, y);
      if (blend_weight(p, palette.accent, background) >= 0.5F) t.setpoint.emplace_back(x, y);
      if (blend_weight(p, palette.echo_first, background) >= 0.5F) t.speed.emplace_back(x, y);
    }
  }
  return t;
}

class SimulationPanelWindow : public EditorProgramFixture {};

TEST_F(SimulationPanelWindow, PidGraphShowsTheScanRpmStepAndItsUndo) {
  const auto profile = slow_profile();
  const fs::path profile_path = dir_.path() / "msr1a-600.json";
  ASSERT_TRUE(kv::devices::write_device_profile(profile, profile_path).ok());
  write_prefs({{"window.width", kSimulationPanelWidth}, {"window.height", kSimulationPanelHeight}});

  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kSimulationPanelWidth),
                                           static_cast<float>(kSimulationPanelHeight));
  std::string missing;
  const auto at = simulation_places(profile, panes, missing);
  ASSERT_TRUE(at.has_value()) << "not laid out: " << missing;

  Started shown = start_shown({"--workspace", "simulation", "--port", "0", "--log-level", "debug",
                               "--device", profile_path.string()},
                              kSimulationPanelWidth);
  const auto& run = shown.run;
  read_output(*run);
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const CanvasPlace canvas = *shown.place;
  FakeInput input(display_.get(), shown.window);
  const auto rest = [&] {
    input.move(canvas.x + canvas.width - 20, canvas.y + canvas.height - 20);
  };
  // The motor block at the pane's default width: the set point drag's label and Reset are
  // drawn whole where laid out, inside the pane.
  {
    rest();
    const auto motor_block = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
      return text_drawn(g, at->setpoint_label, false) && text_drawn(g, at->reset, false);
    });
    if (auto g = grab(display_.get(), shown.window)) write_png(*g, "simulation-motor-block.png");
    EXPECT_TRUE(motor_block) << "the set point label or Reset is not drawn where laid out";
  }
  const auto output = [&] {
    read_output(*run);
    return run->out() + run->err();
  };

  // "Open PID graph": the window at 520 x 320, dragged by its title bar (while it is the
  // front window) off the left pane, onto the canvas.
  input.click(at->open_graph.first, at->open_graph.second);
  rest();
  ASSERT_TRUE(run->wait_for_output("PID graph window: ", 60s)) << output();
  std::optional<CanvasPlace> graph = logged_pid_graph(output());
  ASSERT_TRUE(graph.has_value()) << output();
  EXPECT_EQ(graph->width, 520);
  EXPECT_EQ(graph->height, 320);
  // A drag whose motions and release all reach a busy editor within one frame moves nothing
  // (the GUI sees the button already up), so it is given again from where the graph now is.
  std::optional<Grab> moved;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    const int grab_x = graph->x + 120;
    const int grab_y = graph->y + static_cast<int>(m.frame_height / 2.0F);
    input.drag(grab_x, grab_y, grab_x + (canvas.x + 40 - graph->x), grab_y + 40);
    rest();
    moved = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab&) {
      if (auto now = logged_pid_graph(output())) graph = now;
      return graph->x >= canvas.x;
    });
  }
  ASSERT_TRUE(moved) << output();

  // The rotor runs at its set point, so the speed line lies on the set point line, and both
  // on the output's line (each axis is fitted to its own flat series): a kick lowers the speed
  // for a moment, and the three part. The set point shows where the speed leaves it, and the
  // speed dips well below it.
  input.click(at->kick.first, at->kick.second);
  rest();
  auto opened = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    const PlotTrace t = trace_plot(g, *graph, m.frame_height, at->legend_end);
    const auto r = t.recent();
    return r && t.setpoint.size() >= 3 &&
           std::any_of(t.speed.begin(), t.speed.end(),
                       [&](const auto& p) { return p.second >= r->level + 8; });
  });
  if (!opened) {
    if (const auto g = grab(display_.get(), shown.window)) write_png(*g, "simulation-no-graph.png");
    FAIL() << output();
  }
  write_png(*opened, "simulation-pid-graph-open.png");
  // The time axis spans the whole history: a step made later than this lies well right of the
  // legend in the north-west corner until the test is done.
  std::this_thread::sleep_for(8s);

  // The Motor section folded, "Scan RPM" retyped and left with Enter: one undo step.
  input.click(at->motor_header.first, at->motor_header.second);
  if (at->scroll_notches > 0) {
    input.move(at->pane_middle.first, at->pane_middle.second);
    input.wheel(-at->scroll_notches);
  }
  input.click(at->scan_rpm_text.first, at->scan_rpm_text.second);
  input.key(XK_a, XK_Control_L);
  input.type_text("1200");
  input.key(XK_Return);
  rest();
  const std::string edit = "edit: Set scan RPM (undo depth 1)";
  ASSERT_TRUE(run->wait_for_output(edit, 30s)) << output();

  const auto stepped_up = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    // The newest set point pixels high above the older ones, none higher.
    const auto r = trace_plot(g, *graph, m.frame_height, at->legend_end).recent();
    return r && r->below >= 30 && r->above <= 3;
  });
  if (!stepped_up) {
    if (const auto g = grab(display_.get(), shown.window)) write_png(*g, "simulation-no-step.png");
    FAIL() << output();
  }
  write_png(*stepped_up, "simulation-pid-graph-stepped-up.png");

  // Ctrl+Z with the pointer on the canvas: that step undone, the set point back down.
  input.key(XK_z, XK_Control_L);
  ASSERT_TRUE(run->wait_for_output("undo: Set scan RPM (undo depth 0)", 30s)) << output();
  const auto stepped_down = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    // The newest set point pixels well below the step's.
    const auto r = trace_plot(g, *graph, m.frame_height, at->legend_end).recent();
    return r && r->above >= 30;
  });
  if (!stepped_down) {
    if (const auto g = grab(display_.get(), shown.window)) write_png(*g, "simulation-no-undo.png");
    FAIL() << output();
  }
  write_png(*stepped_down, "simulation-pid-graph-stepped-down.png");

  // Nothing else went through the history.
  const std::string said = output();
  EXPECT_EQ(count_of(said, "] edit: "), 1U) << said;
  EXPECT_EQ(count_of(said, "] undo: "), 1U) << said;
  EXPECT_EQ(count_of(said, edit), 1U) << said;

  // The undo leaves unsaved changes, which a close would ask about; a stop signal asks nothing.
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
