// The real editor minimised under a window manager: it presents no frames while there is
// nothing to show, goes on serving its emulated scanner, and draws again once restored.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kv/replay/lwr_reader.h"
#include "loopback_client.h"
#include "test_support_temp_dir.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/window_manager.h"

namespace {

using namespace kv::test::program;
using kv::headless::testing::scan_reply;
using kv::headless::testing::TcpClient;

// The frame number in the newest log line that starts with `key`; none before there is one.
std::optional<unsigned long long> logged_frame(const std::string& out, const std::string& key) {
  const auto at = out.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
}

std::optional<unsigned long long> wait_for_logged_frame(ProgramRun& run, const std::string& key,
                                                        std::size_t after) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    read_output(run);
    if (run.out().size() > after) {
      if (auto n = logged_frame(run.out().substr(after), key)) return n;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Asks the window manager to bring `w` back, as a task bar's button does.
void activate(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager or task bar
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// The scan's time stamp in milliseconds: the third line of a scan reply, four characters of six
// bits each before its check sum.
std::optional<std::uint32_t> scan_time_ms(const std::string& reply) {
  std::istringstream lines(reply);
  std::string line;
  for (int i = 0; i < 3 && std::getline(lines, line); ++i) {
  }
  if (line.size() != 5) return std::nullopt;
  std::uint32_t ms = 0;
  for (int i = 0; i < 4; ++i)
    ms = (ms << 6) | ((static_cast<std::uint32_t>(line[i]) - 0x30U) & 0x3FU);
  return ms;
}

// Whether `folder` holds a file whose name `wanted` accepts, waiting for one.
bool wait_for_file(const fs::path& folder, const std::function<bool(const fs::path&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (wanted(entry.path())) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class MinimisedEditorWindow : public FramedEditorFixture {};

TEST_F(MinimisedEditorWindow, DrawsNothingWhileMinimisedServesOnAndDrawsAgainWhenRestored) {
  kv::test::TempDir recordings;
  const fs::path recording = recordings.path() / "minimised.lwr";
  write_prefs({{"recording.next_path", recording.string()}});
  const auto port = kv::headless::testing::free_loopback_port();
  Started s = start_shown({"--workspace", "simulation", "--port", std::to_string(port)});
  ASSERT_NE(s.window, 0U) << s.run->out() << s.run->err();
  ASSERT_TRUE(s.first) << s.run->out() << s.run->err();
  ProgramRun& run = *s.run;
  Display* d = display_.get();

  // A recording runs from before the window is minimised until after it is back.
  FakeInput(d, s.window).key(XK_r, XK_Control_L);
  ASSERT_TRUE(wait_for_file(recordings.path(), [](const fs::path&) { return true; }))
      << "the recording did not start\n"
      << run.out();

  read_output(run);
  const std::size_t before_minimise = run.out().size();
  XIconifyWindow(d, s.window, DefaultScreen(d));
  XFlush(d);
  const auto paused = wait_for_logged_frame(run, "drawing paused after frame ", before_minimise);
  ASSERT_TRUE(paused) << run.out();
  EXPECT_EQ(kv::test::wm_state(d, s.window), 3L);  // iconic
  const long ticks_minimised = cpu_ticks(run.pid());
  const auto minimised_at = std::chrono::steady_clock::now();

  // The emulated scanner answers while the window shows nothing, with scans that go on: asked
  // now and then until its clock has moved on by two seconds (at least a hundred frames of a
  // drawing editor), each reply a scan.
  std::uint32_t served_ms = 0;
  {
    TcpClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("BM\n");
    EXPECT_EQ(client.read_reply(), "BM\n00P\n\n");
    const std::string first = scan_reply(client, "GD0000108001\n");
    ASSERT_EQ(first.rfind("GD0000108001\n00P\n", 0), 0U) << first;
    const auto first_ms = scan_time_ms(first);
    ASSERT_TRUE(first_ms) << first;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (served_ms < 2000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      const std::string later = scan_reply(client, "GD0000108001\n");
      ASSERT_EQ(later.rfind("GD0000108001\n00P\n", 0), 0U) << later;
      const auto later_ms = scan_time_ms(later);
      ASSERT_TRUE(later_ms) << later;
      served_ms = (*later_ms - *first_ms) & 0xFFFFFFU;  // the stamp counts 24 bits
    }
    EXPECT_GE(served_ms, 2000U) << "the served scans stopped while minimised";
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - minimised_at).count();
  // A figure to read, not a limit: this tree's sanitizers weigh on every thread.
  std::printf("minimised editor CPU over %.1f s: %.1f %%\n", seconds,
              100.0 * static_cast<double>(cpu_ticks(run.pid()) - ticks_minimised) /
                  static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds);

  // Restored: the frame count is where it stopped, and frames follow at once.
  read_output(run);
  const std::size_t before_restore = run.out().size();
  activate(d, s.window);
  const auto resumed = wait_for_logged_frame(run, "drawing resumed after frame ", before_restore);
  ASSERT_TRUE(resumed) << run.out();
  EXPECT_EQ(*resumed, *paused) << "frames were drawn while the window was minimised";
  EXPECT_EQ(kv::test::wm_state(d, s.window), 1L);  // normal

  XResizeWindow(d, s.window, 1100, 640);
  XFlush(d);
  const auto redrawn = wait_for_frame(d, s.window, 120s, [&](const Grab& g) {
    read_output(run);
    const auto place = logged_canvas(run.out().substr(before_restore));
    return g.width == 1100 && place && axes_at_centre(crop(g, *place));
  });
  ASSERT_TRUE(redrawn) << run.out();
  write_png(*redrawn, "minimised-then-restored.png");

  FakeInput(d, s.window).key(XK_r, XK_Control_L);
  ASSERT_TRUE(wait_for_file(recordings.path(), [&](const fs::path& p) { return p == recording; }))
      << "the recording did not end\n"
      << run.out();
  close_window(d, s.window);
  EXPECT_EQ(run.wait_exit(60s), 0) << run.out() << run.err();

  // The recording kept its frames while the window was minimised: it spans that time (its
  // stamps count from its start) with no gap where the editor drew nothing, allowing for a scan
  // a loaded machine drops now and then.
  const auto read = kv::replay::read_lwr_file(recording);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const auto& frames = read.value().frames;
  ASSERT_GE(frames.size(), 2U);
  std::uint32_t widest_gap = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    widest_gap = std::max(widest_gap, frames[i].timestamp_ms() - frames[i - 1].timestamp_ms());
  }
  const std::uint32_t span = frames.back().timestamp_ms() - frames.front().timestamp_ms();
  EXPECT_GE(span, served_ms);
  EXPECT_LE(widest_gap, 1000U);
  EXPECT_GE(frames.size(), span / 25U / 4U);
}

}  // namespace
