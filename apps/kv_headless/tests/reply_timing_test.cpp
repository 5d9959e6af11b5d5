// When the served scanner answers a scan request: kv_headless as a client on loopback finds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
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

// The server's wire trace (--log), read as it grows: for each session, the frames it took up
// (RX) and the replies it queued (TX) in order, each at its milliseconds since the session began.
class WireTrace {
 public:
  struct Frames {
    std::vector<double> received, sent;
    std::string first_received;  // the first frame taken up, escaped as the trace writes it
  };

  void read(const std::string& out) {
    for (;;) {
      const auto end = out.find('\n', parsed_);
      if (end == std::string::npos) return;
      const std::string line = out.substr(parsed_, end - parsed_);
      parsed_ = end + 1;
      // "... wire RX [s3] t+12.345ms (13B) "GD0000000101\n""
      const auto at = line.find("] wire ");
      const auto text = line.find("B) \"");
      char direction[3] = {};
      unsigned long long session = 0, ms = 0;
      unsigned us = 0;
      if (at == std::string::npos || text == std::string::npos ||
          std::sscanf(line.c_str() + at, "] wire %2s [s%llu] t+%llu.%3ums", direction, &session,
                      &ms, &us) != 4) {
        continue;
      }
      Frames& f = sessions_[session];
      const double time = static_cast<double>(ms) + us / 1000.0;
      if (std::string_view(direction) == "RX") {
        if (f.received.empty()) f.first_received = line.substr(text + 4);
        f.received.push_back(time);
      } else {
        f.sent.push_back(time);
      }
    }
  }

  // The session whose first frame began with `prefix`.
  const Frames* session_opened_with(const std::string& prefix) const {
    for (const auto& [id, f] : sessions_) {
      if (!f.received.empty() && f.first_received.rfind(prefix, 0) == 0) return &f;
    }
    return nullptr;
  }

 private:
  std::size_t parsed_ = 0;
  std::map<unsigned long long, Frames> sessions_;
};

// msr1a turns in 25 ms, 6.25 ms of it outside its window (steps 0 to 1080 of 1440). An endless
// MD stream on one connection gives the boundaries (a frame is stamped with its own boundary's
// whole millisecond, at most 1 ms before it), and a GD is sent on another connection at a
// chosen moment after one of them. Taken up well after the boundary, the GD is answered at once
// with that boundary's scan (the next boundary's scan, computed ahead of it, is not the
// scanner's yet); taken up in the first few milliseconds, while the rotor has only just left
// the window, it waits for the next boundary and still carries the scan of the one that passed.
//
// A busy machine can leave a request in the socket for milliseconds, past the hold, and the
// scanner then rightly answers it at once: each GD is judged by the moment the server's wire
// trace shows it taken up, placed on the client's clock by every exchange of the session (the
// server takes a frame up after it is sent and queues its reply before it arrives).
TEST(ProgramReplyTiming, AScanAskedBetweenBoundariesGoesAtOnceOneJustAfterOneWaitsForTheNext) {
  const std::uint16_t port = free_loopback_port();
  ProgramRun run(
      {"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port), "--log"});
  ASSERT_TRUE(run.wait_for_output("TcpServer listening on ")) << run.out() << run.err();
  TcpClient asker(port);
  TcpClient stream(port);
  ASSERT_TRUE(asker.connected() && stream.connected());
  // Every frame of the asker, in order: when it was sent and when its reply arrived.
  struct Exchange {
    double sent, got;
  };
  std::vector<Exchange> exchanges;
  double sent = steady_ms();
  asker.send("BM\n");
  ASSERT_EQ(asker.read_reply(), "BM\n00P\n\n");
  exchanges.push_back({sent, steady_ms()});
  stream.send("MD0000000101000\n");
  ASSERT_EQ(stream.read_reply().rfind("MD0000000101000\n00", 0), 0U);

  constexpr double kTurnMs = 25.0, kHoldEndMs = 6.25;
  const std::string request = "GD0000000101\n";
  const std::string echo = request + "00P\n";
  const double aims[] = {2.0, 9.5, 12.0, 14.5, 2.0, 17.0, 19.5, 11.0, 2.0, 13.5, 16.0, 18.5};
  struct Ask {
    double boundary;  // the stamp of the newest frame the stream had told of when it was sent
    double got;       // when the whole reply arrived
    bool its_scan;    // the reply carries that boundary's scan
  };
  std::vector<Ask> asks;
  WireTrace trace;

  // Where the asker's trace clock began, on the client's clock: no earlier than any frame's
  // send less its trace time, no later than any reply's arrival less its trace time.
  struct Placed {
    double earliest = -1e300, latest = 1e300;
  };
  const auto place = [&](const WireTrace::Frames& f) {
    Placed p;
    for (std::size_t i = 0; i < exchanges.size() && i < f.received.size(); ++i) {
      p.earliest = std::max(p.earliest, exchanges[i].sent - f.received[i]);
    }
    for (std::size_t i = 0; i < exchanges.size() && i < f.sent.size(); ++i) {
      p.latest = std::min(p.latest, exchanges[i].got - f.sent[i]);
    }
    return p;
  };
  // Measured from the stamp, which is at most 1 ms before the boundary: taken up between 1 and
  // 5 ms after it is inside the hold, with room for the time the server takes to look at the
  // rotor; from 8 to 20 ms after it, outside.
  constexpr double kHoldFrom = 1.0, kHoldTo = 5.0, kPromptFrom = 8.0, kPromptTo = 20.0;
  struct Judged {
    double phase;  // ms after the boundary's stamp when the server took it up
    // ms after the boundary's stamp when the server queued the reply: no earlier, no later
    double answered_from, answered_to;
    bool its_scan;
  };
  std::vector<Judged> held_zone, prompt;
  const auto judge = [&] {
    held_zone.clear();
    prompt.clear();
    const WireTrace::Frames* f = trace.session_opened_with("BM");
    if (f == nullptr) return;
    const Placed p = place(*f);
    // The asker's frames after BM are the GDs, one reply each.
    for (std::size_t i = 0; i < asks.size(); ++i) {
      if (i + 1 >= f->received.size() || i + 1 >= f->sent.size()) break;
      const Ask& a = asks[i];
      const double earliest = p.earliest + f->received[i + 1] - a.boundary;
      const double latest = p.latest + f->received[i + 1] - a.boundary;
      const Judged j{earliest, p.earliest + f->sent[i + 1] - a.boundary,
                     p.latest + f->sent[i + 1] - a.boundary, a.its_scan};
      if (earliest >= kHoldFrom && latest <= kHoldTo) held_zone.push_back(j);
      if (earliest >= kPromptFrom && latest <= kPromptTo) prompt.push_back(j);
    }
  };

  const auto give_up = std::chrono::steady_clock::now() + 120s;
  for (std::size_t i = 0; (prompt.size() < 24 || held_zone.size() < 6) &&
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
    sent = steady_ms();
    asker.send(request);
    const std::string reply = asker.read_reply();
    const double got = steady_ms();
    ASSERT_EQ(reply.rfind(echo, 0), 0U) << reply;
    exchanges.push_back({sent, got});
    asks.push_back({boundary, got, static_cast<double>(stamp_ms(reply, sent)) == boundary});
    run.read_available();
    trace.read(run.out());
    judge();
  }
  run.send_signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0);
  trace.read(run.out());
  judge();

  std::string all;
  for (const auto* group : {&held_zone, &prompt}) {
    for (const Judged& j : *group) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f:%.1f%s ", j.phase, j.answered_from,
                    j.its_scan ? "" : " other");
      all += text;
    }
    all += "| ";
  }
  const WireTrace::Frames* f = trace.session_opened_with("BM");
  ASSERT_NE(f, nullptr) << run.out();
  ASSERT_EQ(f->received.size(), exchanges.size());
  ASSERT_EQ(f->sent.size(), exchanges.size());
  const Placed placed = place(*f);
  // Both clocks are the machine's steady clock: the bounds agree, to the trace's microsecond.
  ASSERT_LE(placed.earliest, placed.latest + 0.002);
  all += "placed within " + std::to_string(placed.latest - placed.earliest) + " ms";
  ASSERT_GE(held_zone.size(), 6U) << all;
  ASSERT_GE(prompt.size(), 24U) << all;

  // Taken up inside the hold: never answered inside it. Held to the next boundary, with the
  // scan taken before the wait (that of the boundary that had passed); only a server kept from
  // looking at the rotor until the hold was over answers at once, so most are held.
  std::size_t held = 0;
  for (const Judged& j : held_zone) {
    EXPECT_GE(j.answered_to, kHoldEndMs) << all;
    if (j.answered_to >= kTurnMs - 0.1 && j.its_scan) ++held;
  }
  EXPECT_GE(2 * held, held_zone.size()) << all;
  // Taken up outside it: queued at once, before the next boundary, with the scan of the boundary
  // that had passed. A reply that the busy machine kept past the next boundary after it was taken
  // up carries the next one's, so most is asked for here.
  const auto at_once = std::count_if(prompt.begin(), prompt.end(), [&](const Judged& j) {
    return j.answered_from < kTurnMs - 1.0 && j.its_scan;
  });
  EXPECT_GE(static_cast<double>(at_once), 0.75 * static_cast<double>(prompt.size())) << all;
}

}  // namespace
}  // namespace kv::headless
