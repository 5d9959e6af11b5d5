// When the served scanner answers a scan request: kv_headless as a client on loopback finds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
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
using kv::headless::testing::scan_reply;
using kv::headless::testing::TcpClient;
using namespace std::chrono_literals;

// A profile turning at 600 rpm, a 100 ms turn, with its scan window (steps 0 to 720 of 960) a
// quarter of a turn short of it. A GD is answered after the boundary its scan belongs to: when
// the rotor has only just passed the end of the window it waits for the next boundary, and a
// scan made ahead of its boundary waits for that boundary; otherwise it goes at once. Asked at
// random moments, the replies come after delays spread over less than a turn; a rotor read as
// it stood at its last step (on the boundary) would make every reply wait a whole turn from its
// ask.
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

}  // namespace
}  // namespace kv::headless
