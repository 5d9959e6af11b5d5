// The running program against clients that do not play by the rules: a flood of tiny requests
// from clients that never read, and requests pipelined far behind a reply the server holds back.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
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

const std::string kListening = "TcpServer listening on ";
const std::string kVvReply =
    "VV\n00P\nVEND:Orvane Automatic Co., Ltd.;g\n"
    "PROD:VANTELO Sensor MSR-1A (Kavora emulator);a\nFIRM:1.0.0;E\nPROT:ZEVA 2.0;U\n"
    "SERI:KVX1A000001;i\n\n";

// A field of /proc/<pid>/status in kB ("VmRSS"), or -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// How many one-byte frames the program has logged as dropped, counting the ones its log
// pacer held back and summed up.
std::uint64_t short_frames_logged(const std::string& out) {
  std::uint64_t count = 0;
  const std::string dropped = "dropping short ZEVA frame (1 bytes)";
  for (auto at = out.find(dropped); at != std::string::npos; at = out.find(dropped, at + 1)) {
    ++count;
  }
  const std::string suppressed = "suppressed ";
  for (auto at = out.find(suppressed); at != std::string::npos; at = out.find(suppressed, at + 1)) {
    const auto end = out.find('\n', at);
    const auto line = out.substr(at, end - at);
    if (line.find(" similar ZEVA frame messages") != std::string::npos) {
      count += std::stoull(line.substr(suppressed.size()));
    }
  }
  return count;
}

// Replies read from the client until `count` of them have arrived or the time ran out.
std::vector<std::string> read_replies(TcpClient& client, std::size_t count) {
  std::vector<std::string> replies;
  while (replies.size() < count) {
    auto reply = client.read_reply(std::chrono::seconds(20));
    if (reply.empty() || reply.find("\n\n") == std::string::npos) break;
    replies.push_back(std::move(reply));
  }
  return replies;
}

std::string repeated(const std::string& frame, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += frame;
  return out;
}

class HostileClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory is measured on the program: a sanitizer build must not keep a quarter of a
    // gigabyte of freed blocks aside (an option the program ignores when built without it).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=16";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    run_ = std::make_unique<ProgramRun>(std::vector<std::string>{
        "--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port_)});
    if (asan) {
      ::setenv("ASAN_OPTIONS", asan, 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(run_->wait_for_output(kListening)) << run_->out() << run_->err();
  }
  void TearDown() override {
    run_->send_signal(SIGTERM);
    EXPECT_EQ(run_->wait_exit(), 0);
  }

  std::uint16_t port_ = free_loopback_port();
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(HostileClient, FramesPipelinedBehindAHeldStreamReplyAreAllAnsweredInOrder) {
  TcpClient client(port_);
  ASSERT_TRUE(client.connected());
  // The stream's reply waits for the next scan boundary; the hundred requests behind it wait
  // for it, partly in the server and partly in the socket.
  client.send("MD0000108001003\n" + repeated("VV\n", 100));
  const auto replies = read_replies(client, 1 + 100 + 3);
  ASSERT_EQ(replies.size(), 104U);
  EXPECT_EQ(replies[0], "MD0000108001003\n00P\n\n");
  std::size_t vv = 0;
  std::size_t scans = 0;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    if (replies[i].rfind("MD", 0) == 0) {
      // The scans count down the frames still to come.
      EXPECT_EQ(replies[i].rfind("MD000010800100" + std::to_string(2 - scans) + "\n", 0), 0U)
          << replies[i].substr(0, 40);
      ++scans;
    } else {
      EXPECT_EQ(replies[i], kVvReply) << i;
      ++vv;
    }
  }
  EXPECT_EQ(vv, 100U);
  EXPECT_EQ(scans, 3U);
  // The session is still served.
  client.send("VV\n");
  EXPECT_EQ(client.read_reply(), kVvReply);
}

TEST_F(HostileClient, SingleScansPipelinedBehindEachOtherAreAllAnsweredInOrder) {
  TcpClient client(port_);
  ASSERT_TRUE(client.connected());
  // Before the first scan a GD is answered "20" at once; every GD after it carries a scan.
  client.send("BM\n");
  ASSERT_EQ(client.read_reply(), "BM\n00P\n\n");
  ASSERT_EQ(scan_reply(client, "GD0000108001\n").rfind("GD0000108001\n00P\n", 0), 0U);
  // Each GD waits for a scan boundary of its own, so most of the hundred wait in the socket.
  client.send("BM\n" + repeated("GD0000108001\n", 100) + "QT\n");
  const auto replies = read_replies(client, 1 + 100 + 1);
  ASSERT_EQ(replies.size(), 102U);
  EXPECT_EQ(replies[0], "BM\n00P\n\n");
  for (std::size_t i = 1; i <= 100; ++i) {
    EXPECT_EQ(replies[i].rfind("GD0000108001\n00P\n", 0), 0U) << i;
    // Every one a whole scan: 1081 steps of three characters and the lines around them.
    EXPECT_EQ(replies[i].size(), replies[1].size()) << i;
  }
  EXPECT_GT(replies[1].size(), 1081U * 3U);
  EXPECT_EQ(replies[101], "QT\n00P\n\n");
}

// The replies in `bytes`, each up to and including its closing blank line.
std::vector<std::string> split_replies(const std::string& bytes) {
  std::vector<std::string> replies;
  std::size_t start = 0;
  for (auto end = bytes.find("\n\n"); end != std::string::npos; end = bytes.find("\n\n", start)) {
    replies.push_back(bytes.substr(start, end + 2 - start));
    start = end + 2;
  }
  if (start < bytes.size()) replies.push_back(bytes.substr(start));
  return replies;
}

// What a one-shot client (nc, socat, a script) gets: it connects, sends `requests`, shuts its
// sending side and reads until the server closes; nullopt when the server kept it open.
std::optional<std::string> one_shot(std::uint16_t port, const std::string& requests) {
  TcpClient client(port);
  if (!client.connected()) return std::nullopt;
  client.send(requests);
  client.shutdown_send();
  return client.read_until_closed();
}

// One-shot clients (nc, socat, scripts) send their requests and shut their sending side at
// once. They still get every reply they are owed, a scan that waits for its boundary included,
// and then the server closes; a stream they can no longer stop ends after a few scan cycles.
TEST_F(HostileClient, AClientThatHalfClosesGetsItsRepliesAndIsThenClosed) {
  {
    // The laser on and a first scan published, so that GD waits for a boundary.
    TcpClient warm(port_);
    warm.send("BM\n");
    ASSERT_EQ(warm.read_reply(), "BM\n00P\n\n");
    ASSERT_EQ(scan_reply(warm, "GD0000108001\n").rfind("GD0000108001\n00P\n", 0), 0U);
  }
  const std::string gd = "GD0000108001\n00P\n";
  const std::string md_ack = "MD0000108001000\n00P\n\n";
  const std::string md_frame = "MD0000108001000\n99b\n";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto all = one_shot(port_, "BM\nGD0000108001\n");
    ASSERT_TRUE(all.has_value()) << "the server kept the session open";
    const auto replies = split_replies(*all);
    ASSERT_EQ(replies.size(), 2U) << *all;
    EXPECT_EQ(replies[0], "BM\n00P\n\n");
    EXPECT_EQ(replies[1].rfind(gd, 0), 0U) << replies[1].substr(0, 40);
    EXPECT_GT(replies[1].size(), 1081U * 3U);
  }

  // An endless stream: its acknowledgement, the frames of a few cycles, then the close.
  const auto streamed = one_shot(port_, "MD0000108001000\n");
  ASSERT_TRUE(streamed.has_value()) << "a stream kept the half-closed session open";
  const auto frames = split_replies(*streamed);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], md_ack);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].rfind(md_frame, 0), 0U) << i << ": " << frames[i].substr(0, 40);
    EXPECT_GT(frames[i].size(), 1081U * 3U) << i;
  }

  // A stream stopped in the same breath: acknowledgement first, QT's reply last.
  const auto stop = one_shot(port_, "MD0000108001000\nQT\n");
  ASSERT_TRUE(stop.has_value());
  const auto stop_replies = split_replies(*stop);
  ASSERT_GE(stop_replies.size(), 2U) << *stop;
  EXPECT_EQ(stop_replies.front(), md_ack);
  EXPECT_EQ(stop_replies.back(), "QT\n00P\n\n");
}

// A reply held back for the profile's response delay is owed as much as a scan is.
TEST(HalfClosingClient, GetsRepliesHeldForTheResponseDelay) {
  kv::test::TempDir dir;
  std::string profile = kv::headless::testing::profile_file_text("Slow");
  const std::string no_delay = R"("response_delay_ms": 0)";
  profile.replace(profile.find(no_delay), no_delay.size(), R"("response_delay_ms": 300)");
  const std::uint16_t port = free_loopback_port();
  const auto run =
      kv::headless::testing::serve_profile_file(dir.path() / "slow.json", profile, port);
  ASSERT_TRUE(run->wait_for_output(kListening)) << run->out() << run->err();

  const auto all = one_shot(port, "VV\nQT\n");
  ASSERT_TRUE(all.has_value()) << "the server kept the session open";
  EXPECT_EQ(*all,
            "VV\n00P\nVEND:Test;7\nPROD:Test;?\nFIRM:1;I\nPROT:ZEVA 2.0;U\nSERI:;]\n\n"
            "QT\n00P\n\n");

  run->send_signal(SIGTERM);
  EXPECT_EQ(run->wait_exit(), 0);
}

TEST_F(HostileClient, ClientsThatFloodAndNeverReadCostAboutTheirUnreadReplies) {
  constexpr int kFlooders = 50;
  // Each bare LF is answered with a six-byte status, so 170,000 of them are just under the
  // 1 MiB cap of unread replies a client may leave behind. A sanitizer build answers them
  // too slowly for a test; it sends an eighth as many, which shows the same cost per reply.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
  constexpr std::size_t kFrames = 170000 / 8;
  // The freed blocks the sanitizer keeps aside (16 MB, see SetUp) and its shadow memory.
  constexpr long kSanitizerMb = 32;
#else
  constexpr std::size_t kFrames = 170000;
  constexpr long kSanitizerMb = 0;
#endif
  constexpr long kUnreadMb = static_cast<long>(kFrames * 6 * kFlooders / (1024 * 1024));
  run_->wait_for_output("\x01 never printed", std::chrono::seconds(1));
  const long before_kb = status_kb(run_->pid(), "VmRSS");
  ASSERT_GT(before_kb, 0);

  std::vector<int> flooders;
  std::vector<std::thread> senders;
  const std::string flood(kFrames, '\n');
  const auto flood_start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlooders; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window, so the replies pile up in the server rather than in this
    // process's socket buffers.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const auto address = kv::headless::testing::loopback(port_);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    flooders.push_back(fd);
    senders.emplace_back([fd, &flood] {
      std::size_t sent = 0;
      while (sent < flood.size()) {
        const auto n = ::send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    });
  }

  // While the flood is being answered, another client is answered as usual. Its first reply
  // waits until the server has taken in the flooders that connected before it, each of them
  // served a turn meanwhile: on a busy machine that takes seconds, so the replies are timed
  // against the flood itself rather than against a fixed time.
  TcpClient other(port_);
  ASSERT_TRUE(other.connected());
  for (int i = 0; i < 5; ++i) {
    other.send("VV\n");
    EXPECT_EQ(other.read_reply(), kVvReply) << i;
  }
  const auto other_answered = std::chrono::steady_clock::now() - flood_start;

  for (auto& t : senders) t.join();
  // The program has answered the whole flood once its log has counted every frame. A short
  // frame of this client's own now and then opens a new log window, which writes out the
  // count of the lines held back in the last one.
  std::uint64_t own = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(250);
  while (short_frames_logged(run_->out()) < kFlooders * kFrames + own &&
         std::chrono::steady_clock::now() < deadline) {
    other.send("\n");
    ++own;
    ASSERT_EQ(other.read_reply(), "\n0Ee\n\n") << own;
    run_->wait_for_output("\x01 never printed", std::chrono::milliseconds(300));
  }
  ASSERT_GE(short_frames_logged(run_->out()), kFlooders * kFrames);
  // Served beside the flood, not after it: a server that let the flood go first would answer
  // the other client about as late as the flood's last frame.
  const auto flood_answered = std::chrono::steady_clock::now() - flood_start;
  EXPECT_LT(other_answered, flood_answered / 4)
      << std::chrono::duration_cast<std::chrono::milliseconds>(other_answered).count() << " ms of "
      << std::chrono::duration_cast<std::chrono::milliseconds>(flood_answered).count() << " ms";
  const long after_kb = status_kb(run_->pid(), "VmRSS");
  const long growth_mb = (after_kb - before_kb) / 1024;
  RecordProperty("rss_growth_mb", std::to_string(growth_mb));
  // The replies left unread, with room for the buffers that gather them to grow, and a read
  // buffer each; a queue that spent an allocation and its bookkeeping on every six-byte reply
  // took ten times the replies' size and more.
  EXPECT_LT(growth_mb, 3 * kUnreadMb + 16 + kSanitizerMb) << "from " << before_kb / 1024 << " MB";
  other.send("VV\n");
  EXPECT_EQ(other.read_reply(), kVvReply);

  for (const int fd : flooders) ::close(fd);
}

}  // namespace
}  // namespace kv::headless
