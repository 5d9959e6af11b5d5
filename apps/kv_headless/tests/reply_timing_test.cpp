// When the served scanner answers a scan request: kv_headless as a client on loopback finds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless_test_support.h"
#include "loopback_client.h"
#include "program_runner.h"
#include "test_support_temp_dir.h"

namespace kv::headless {
namespace {

using kv::headless::testing::free_loopback_port;
using kv::headless::testing::ProgramRun;
using kv::headless::testing::scan_reply;
using kv::headless::testing::TcpClient;
using namespace std::chrono_literals;

// A profile turning at 600 rpm, a 100 ms turn, with its scan window (steps 0 to 720 of 960) a
// quarter of a turn short of it. A GD waits for the next boundary only when the rotor has only
// just passed the end of the window; otherwise it goes at once. Asked at random moments, the
// replies come after delays spread over less than a turn; a rotor read as it stood at its last
// step (on the boundary) would make every reply wait a whole turn from its ask.
TEST(ProgramReplyTiming, ScansAskedAtRandomMomentsWaitForTheNextBoundaryNotAWholeTurn) {
  kv::test::TempDir dir;
  const std::uint16_t port = free_loopback_port();
  const auto run = kv::headless::testing::serve_profile_file(
      dir.path() / "turning.json", kv::headless::testing::profile_file_text("Turning"), port);
  ASSERT_TRUE(run->wait_for_output("TcpServer listening on ")) << run->out() << run->err();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  client.send("BM\n");
  ASSERT_EQ(client.read_reply(), "BM\n00P\n\n");
  const std::string request = "GD0000072001\n";
  const std::string echo = request + "00P\n";
  ASSERT_EQ(scan_reply(client, request).rfind(echo, 0), 0U);

  constexpr int kAsks = 40;
  constexpr double kTurnMs = 100.0;
  std::mt19937 random(75);
  std::uniform_int_distribution<int> pause_us(0, 120'000);
  std::vector<double> delays_ms;
  for (int i = 0; i < kAsks; ++i) {
    // Random pacing, so that the asks fall at every phase of the turn.
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    const auto asked = std::chrono::steady_clock::now();
    client.send(request);
    const std::string reply = client.read_reply();
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_EQ(reply.rfind(echo, 0), 0U) << i << ": " << reply;
    delays_ms.push_back(std::chrono::duration<double, std::milli>(answered - asked).count());
  }
  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0);

  std::sort(delays_ms.begin(), delays_ms.end());
  std::string all;
  for (const double d : delays_ms) all += std::to_string(static_cast<int>(d)) + " ";
  // Uniform phases would give three quarters under three quarters of a turn; a loaded machine
  // adds to each delay, so a quarter is asked for. Waiting a whole turn from the ask, none is.
  const auto quick = std::count_if(delays_ms.begin(), delays_ms.end(),
                                   [&](double d) { return d < 0.75 * kTurnMs; });
  EXPECT_GE(quick, kAsks / 4) << all;
  // And none is left waiting: the generous bound is for a sanitised build on a busy machine.
  EXPECT_LT(delays_ms.back(), 2000.0) << all;
}

// Milliseconds of the steady clock, which the program's scan stamps are taken on.
double steady_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The whole steady-clock millisecond of a reply's 24-bit time stamp, taken as the one nearest
// `near_ms`.
std::int64_t stamp_ms(const std::string& reply, double near_ms) {
  const auto lines = kv::headless::testing::reply_lines(reply);
  if (lines.size() < 3) return 0;
  constexpr std::int64_t kWrap = std::int64_t{1} << 24;
  const auto near = static_cast<std::int64_t>(near_ms);
  const std::int64_t stamp = kv::headless::testing::decode_time_stamp(lines[2]);
  const std::int64_t back = ((near - stamp) % kWrap + kWrap + kWrap / 2) % kWrap - kWrap / 2;
  return near - back;
}

// msr1a turns in 25 ms, 6.25 ms of it outside its window (steps 0 to 1080 of 1440). An endless
// MD stream on one connection gives the boundaries (a frame is stamped with its own boundary,
// to the millisecond), and a GD is sent on another connection at a chosen moment after one of
// them. Asked 9 to 20 ms after it, the GD is answered at once with that boundary's scan (the
// next boundary's scan, computed ahead of it, is not the scanner's yet); asked in the first few
// milliseconds, while the rotor has only just left the window, it waits for the next boundary
// and still carries the scan of the one that passed. A busy machine delays some sends and some
// replies, so fractions are asked for.
TEST(ProgramReplyTiming, AScanAskedBetweenBoundariesGoesAtOnceOneJustAfterOneWaitsForTheNext) {
  const std::uint16_t port = free_loopback_port();
  ProgramRun run({"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(run.wait_for_output("TcpServer listening on ")) << run.out() << run.err();
  TcpClient asker(port);
  TcpClient stream(port);
  ASSERT_TRUE(asker.connected() && stream.connected());
  asker.send("BM\n");
  ASSERT_EQ(asker.read_reply(), "BM\n00P\n\n");
  const std::string request = "GD0000000101\n";
  const std::string echo = request + "00P\n";
  ASSERT_EQ(scan_reply(asker, request).rfind(echo, 0), 0U);
  stream.send("MD0000000101000\n");
  ASSERT_EQ(stream.read_reply().rfind("MD0000000101000\n00", 0), 0U);

  constexpr double kTurnMs = 25.0;
  // Measured from the boundary's whole millisecond, which is at most 1 ms before it.
  constexpr double kPromptFrom = 9.0, kPromptTo = 20.0, kJustAfterTo = 4.5;
  const double aims[] = {2.0, 9.5, 12.0, 14.5, 2.0, 17.0, 19.5, 11.0, 2.0, 13.5, 16.0, 18.5};
  struct Ask {
    double phase;   // ms after the boundary's stamp when sent
    double waited;  // ms from the send to the whole reply
    bool its_scan;  // the reply carries that boundary's scan
    bool held;      // it arrived once the next boundary had come
  };
  std::vector<Ask> prompt, just_after;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (std::size_t i = 0; (prompt.size() < 36 || just_after.size() < 8) &&
                          std::chrono::steady_clock::now() < give_up;) {
    // The newest boundary the stream has told of.
    std::string frame = stream.read_reply(5s);
    while (stream.reply_arriving()) frame = stream.read_reply(5s);
    ASSERT_EQ(frame.rfind("MD0000000101000\n99", 0), 0U) << frame;
    const double boundary = static_cast<double>(stamp_ms(frame, steady_ms()));
    const double aim = aims[i % std::size(aims)];
    // A frame read too late for the moment aimed at is passed over for the next one.
    if (steady_ms() > boundary + aim - 0.2) continue;
    ++i;
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(boundary + aim))));
    const double sent = steady_ms();
    asker.send(request);
    const std::string reply = asker.read_reply();
    const double got = steady_ms();
    ASSERT_EQ(reply.rfind(echo, 0), 0U) << reply;
    const Ask ask{sent - boundary, got - sent,
                  static_cast<double>(stamp_ms(reply, sent)) == boundary,
                  got >= boundary + kTurnMs - 1.0};
    if (ask.phase >= kPromptFrom && ask.phase <= kPromptTo) prompt.push_back(ask);
    if (ask.phase <= kJustAfterTo) just_after.push_back(ask);
  }
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);

  std::string all;
  for (const auto* asks : {&prompt, &just_after}) {
    for (const Ask& a : *asks) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f:%.1f%s%s ", a.phase, a.waited,
                    a.its_scan ? "" : " other", a.held ? " held" : "");
      all += text;
    }
    all += "| ";
  }
  ASSERT_GE(prompt.size(), 12U) << all;
  ASSERT_GE(just_after.size(), 3U) << all;
  // At once, with the scan of the boundary that had passed when it was asked: a reply held to
  // the next boundary, or one taking the next boundary's scan published ahead of it, carries
  // that one's. A reply that the busy machine kept past the next boundary does too, so a
  // fraction is asked for; the median wait, which a few such replies do not move, must be short.
  const auto its_scan =
      std::count_if(prompt.begin(), prompt.end(), [](const Ask& a) { return a.its_scan; });
  EXPECT_GE(static_cast<double>(its_scan), 0.75 * static_cast<double>(prompt.size())) << all;
  std::vector<double> waits;
  for (const Ask& a : prompt) waits.push_back(a.waited);
  const auto middle = waits.begin() + static_cast<std::ptrdiff_t>(waits.size() / 2);
  std::nth_element(waits.begin(), middle, waits.end());
  EXPECT_LT(*middle, 4.0) << all;
  // Held to the next boundary, with the scan taken before the wait. A request that the busy
  // machine took up late is answered at once, so again a fraction.
  const auto held = std::count_if(just_after.begin(), just_after.end(),
                                  [](const Ask& a) { return a.its_scan && a.held; });
  EXPECT_GE(static_cast<double>(held), 0.5 * static_cast<double>(just_after.size())) << all;
}

}  // namespace
}  // namespace kv::headless
