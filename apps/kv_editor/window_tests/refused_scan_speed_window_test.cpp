// A scan speed the pipeline refuses, typed into the real kv_editor under its own X server while
// a client on loopback streams from its served port: the window goes back to the speed that is
// served, and the served scanner goes on at that speed. Where "Scan RPM" lies (the Motor section
// open, the pane scrolled down to it) is laid out headless with the editor's fonts and style
// over the same profile.

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "loopback_client.h"
#include "panels/sensor_inspector_panel.h"
#include "panels/tests/transformer_chain_test_rig.h"
#include "services/profile_service.h"
#include "shell/editor_panel_state.h"
#include "ui/theme_palette.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
using kv::headless::testing::decode_time_stamp;
using kv::headless::testing::reply_lines;
using kv::headless::testing::TcpClient;
namespace ed = kv::editor;

constexpr int kRefusedScanSpeedWidth = 1280;
constexpr int kRefusedScanSpeedHeight = 880;
constexpr std::uint32_t kTurnMs = 25;  // msr1a serves 2400 rpm

// Where the wheel scrolls the Simulation view and nothing else: its scroll bar. The fields
// take the pane's whole width, and a drag under the pointer would take the wheel for itself.
std::optional<std::pair<int, int>> pane_scroll_bar() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (!window->ScrollbarY || window->ScrollMax.y <= 0.0F) continue;
    const ImRect bar = ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y);
    return std::make_pair(static_cast<int>((bar.Min.x + bar.Max.x) / 2.0F),
                          static_cast<int>((bar.Min.y + bar.Max.y) / 2.0F));
  }
  return std::nullopt;
}

// "Scan RPM" showing 2400, the Simulation view laid out as the editor opens it (every section
// open) and scrolled down to it with the wheel on the pane's scroll bar, at `wheel_at`.
std::optional<LabelledValue> scan_rpm_field(const DefaultPanes& panes,
                                            std::pair<int, int>& wheel_at) {
  HeadlessEditorGui gui(ImVec2(static_cast<float>(kRefusedScanSpeedWidth),
                               static_cast<float>(kRefusedScanSpeedHeight)));
  ed::testing::TransformerChainRig rig;
  kv::devices::profile::ProfileLibrary library;
  ed::ProfileServiceImpl profiles(&library, kv::devices::profile::builtin_msr1a());
  ed::ValueDragContext drags;
  ed::SimulationPanelContext context{profiles, *rig.service, *rig.document, drags};
  ed::MotorPlotWindowState plot_window(*rig.service);
  const auto header = ed::left_pane_header(ed::LeftPaneView::simulation);
  if (!header) return std::nullopt;
  HeadlessPane left("left_panel", header->icon, header->title, 240.0F,
                    [&] { ed::draw_sensor_inspector(context, plot_window); });
  const auto pane = [&] { left.draw(kStrip, panes.top, panes.left, panes.upper_height); };
  gui.frame(pane);
  gui.frame(pane);
  const auto bar = pane_scroll_bar();
  if (!bar) return std::nullopt;
  wheel_at = *bar;
  const float bottom = panes.top + panes.upper_height - 2.0F * ImGui::GetFrameHeight();
  return scroll_to_labelled_value(gui, pane, wheel_at, bottom, U"Scan RPM", U"2400");
}

// Text ink (light on the dark theme) somewhere in a glyph's box.
bool light_ink_in(const Grab& g, const GlyphBox& box) {
  for (int y = static_cast<int>(box.first.y); y <= static_cast<int>(box.second.y); ++y) {
    for (int x = static_cast<int>(box.first.x); x <= static_cast<int>(box.second.x); ++x) {
      const std::uint32_t c = g.at(x, y);
      if (std::min({(c >> 16) & 0xFFU, (c >> 8) & 0xFFU, c & 0xFFU}) >= 100U) return true;
    }
  }
  return false;
}

// The text's selection colour behind most of the glyphs' boxes.
bool selection_over(const Grab& g, const std::vector<GlyphBox>& glyphs) {
  const std::uint32_t selection = ed::ui::dark_palette().accent_soft;
  std::size_t hits = 0;
  std::size_t total = 0;
  for (const auto& [lo, hi] : glyphs) {
    for (int y = static_cast<int>(lo.y); y <= static_cast<int>(hi.y); ++y) {
      for (int x = static_cast<int>(lo.x); x <= static_cast<int>(hi.x); ++x) {
        ++total;
        hits += channel_distance(g.at(x, y), selection) <= 24 ? 1 : 0;
      }
    }
  }
  return total > 0 && hits * 3 > total;
}

// An endless MD stream read on a thread of its own, so that the client never lets the served
// port's write queue fill while the test types: each frame's time stamp, in arrival order.
class StreamWatch {
 public:
  explicit StreamWatch(int port) : client_(port) {
    thread_ = std::thread([this] { read_(); });
  }
  ~StreamWatch() {
    stop_.store(true);
    thread_.join();
  }
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;

  // Waits until `n` frames in all have come; false when the time runs out or the stream broke.
  bool wait_for_frames(std::size_t n, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      return stamps_.size() >= n || !problem_.empty();
    }) && problem_.empty();
  }
  std::vector<std::uint32_t> stamps() const {
    std::lock_guard lock(mutex_);
    return stamps_;
  }
  std::string problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
  }

 private:
  void read_() {
    const std::string request = "MD0000108001000";
    client_.send(request + "\n");
    if (const std::string first = client_.read_reply(); first != request + "\n00P\n\n") {
      fail_("the stream was not accepted: " + first);
      return;
    }
    while (!stop_.load()) {
      const std::string reply = client_.read_reply(std::chrono::milliseconds(200));
      if (reply.empty()) continue;
      const auto lines = reply_lines(reply);
      if (lines.size() < 4 || lines[0] != request || lines[1] != "99b") {
        fail_("not a stream frame: " + reply.substr(0, 40));
        return;
      }
      std::lock_guard lock(mutex_);
      stamps_.push_back(decode_time_stamp(lines[2]));
      arrived_.notify_all();
    }
  }
  void fail_(std::string what) {
    std::lock_guard lock(mutex_);
    problem_ = std::move(what);
    arrived_.notify_all();
  }

  TcpClient client_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::uint32_t> stamps_;
  std::string problem_;
  std::thread thread_;
};

class RefusedScanSpeedWindow : public EditorProgramFixture {};

TEST_F(RefusedScanSpeedWindow, ScanRpmZeroIsRefusedAndTheServedScannerKeepsItsSpeed) {
  write_prefs(
      {{"window.width", kRefusedScanSpeedWidth}, {"window.height", kRefusedScanSpeedHeight}});
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kRefusedScanSpeedWidth),
                                           static_cast<float>(kRefusedScanSpeedHeight));
  std::pair<int, int> wheel_at;
  const auto field = scan_rpm_field(panes, wheel_at);
  ASSERT_TRUE(field.has_value()) << "Scan RPM not laid out";

  Started shown =
      start_shown({"--workspace", "simulation", "--port", "0", "--device-name", "msr1a"},
                  kRefusedScanSpeedWidth);
  const auto& run = shown.run;
  const auto output = [&] {
    read_output(*run);
    return run->out() + run->err();
  };
  ASSERT_NE(shown.window, 0U) << output();
  ASSERT_TRUE(shown.first) << output();
  ASSERT_TRUE(run->wait_for_output("TcpServer listening on ", 60s)) << output();
  const auto endpoint = logged_endpoint(output());
  ASSERT_TRUE(endpoint.has_value()) << output();
  const int port = endpoint->second;

  // A client streams from the served port, another asks for single scans and the state.
  StreamWatch stream(port);
  ASSERT_TRUE(stream.wait_for_frames(10, 60s)) << stream.problem();
  TcpClient asker(port);
  ASSERT_TRUE(asker.connected());

  // "Scan RPM" typed 0 and left with Enter, the Motor section open as the editor opens it. The
  // editor samples its keys once a frame, and a loaded machine draws slowly: each key is held
  // until the window shows what it did.
  const CanvasPlace canvas = *shown.place;
  FakeInput input(display_.get(), shown.window);
  input.move(wheel_at.first, wheel_at.second);
  input.wheel(-field->notches);
  const auto [x, y] = field->centre();
  const auto& boxes = field->glyphs;
  bool selected = false;
  for (int attempt = 0; attempt < 5 && !selected; ++attempt) {
    input.click(x, y);
    input.key_down(XK_Control_L);
    input.key_down(XK_a);
    selected = wait_for_frame(display_.get(), shown.window, 10s, [&](const Grab& g) {
                 return selection_over(g, boxes);
               }).has_value();
    input.key_up(XK_a);
    input.key_up(XK_Control_L);
  }
  if (auto g = grab(display_.get(), shown.window)) write_png(*g, "refused-scan-rpm-selected.png");
  ASSERT_TRUE(selected) << "Scan RPM's text was not selected";
  input.type_text("0");
  const auto typed = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    return light_ink_in(g, boxes.front()) &&
           std::none_of(boxes.begin() + 1, boxes.end(),
                        [&](const GlyphBox& box) { return light_ink_in(g, box); });
  });
  ASSERT_TRUE(typed) << "Scan RPM does not show the 0 typed";
  input.key_down(XK_Return);
  const bool refused =
      run->wait_for_output("simulation profile not applied: timing.scan_rpm must be > 0", 60s);
  input.key_up(XK_Return);
  input.move(canvas.x + canvas.width - 20, canvas.y + canvas.height - 20);
  ASSERT_TRUE(refused) << output();
  const std::size_t refused_at = stream.stamps().size();

  // The field shows the speed that is served again.
  const auto shows_served = [&] {
    return wait_for_frame(display_.get(), shown.window, 30s,
                          [&](const Grab& g) { return text_drawn(g, field->glyphs); });
  };
  const auto back = shows_served();
  if (auto g = grab(display_.get(), shown.window)) write_png(*g, "refused-scan-rpm.png");
  EXPECT_TRUE(back) << "Scan RPM does not show 2400 after the refusal";

  // For the next eight seconds of the stream (a rotor set to 0 rpm is at rest well before): every
  // frame comes, stamped a whole number of turns at 2400 rpm after the one before, and single
  // scans and the state are answered in between, the state still telling 2400.
  constexpr std::size_t kFrames = 8 * 1000 / kTurnMs;
  std::size_t asked = 0;
  for (std::size_t frames = refused_at + 20; frames <= refused_at + kFrames; frames += 20) {
    read_output(*run);  // the editor must never block on a full output pipe
    ASSERT_TRUE(stream.wait_for_frames(frames, 20s))
        << "the stream stopped at frame " << stream.stamps().size() << " " << stream.problem();
    const auto asked_at = std::chrono::steady_clock::now();
    asker.send("GD0000108001\n");
    const std::string gd = asker.read_reply(5s);
    asker.send("II\n");
    const std::string ii = asker.read_reply(5s);
    const auto took = std::chrono::steady_clock::now() - asked_at;
    ++asked;
    EXPECT_EQ(gd.rfind("GD0000108001\n00P\n", 0), 0U) << gd.substr(0, 40);
    EXPECT_NE(ii.find("\nSCSP:2400;i\n"), std::string::npos) << ii;
    // Answered within a turn or so; the bound is for a sanitised editor on a busy machine.
    EXPECT_LT(took, 3s);
  }
  EXPECT_GE(asked, 10U);

  const auto stamps = stream.stamps();
  for (std::size_t i = refused_at + 1; i < stamps.size(); ++i) {
    const std::uint32_t gap = (stamps[i] - stamps[i - 1]) & 0xFFFFFFU;
    const std::uint32_t turns = (gap + kTurnMs / 2) / kTurnMs;
    ASSERT_GE(turns, 1U) << "frame " << i << " after " << gap << " ms";
    ASSERT_LE(std::abs(static_cast<int>(gap) - static_cast<int>(turns * kTurnMs)), 1)
        << "frame " << i << " after " << gap << " ms";
  }
  EXPECT_TRUE(shows_served()) << "Scan RPM does not show 2400 at the end";

  // The refused edit stays an undo step, which a close would ask about; a stop signal asks
  // nothing.
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
}

}  // namespace
