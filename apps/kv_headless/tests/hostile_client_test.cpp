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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "program_runner.h"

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

  // While the flood is being answered, another client is answered as usual.
  TcpClient other(port_);
  ASSERT_TRUE(other.connected());
  for (int i = 0; i < 5; ++i) {
    other.send("VV\n");
    EXPECT_EQ(other.read_reply(std::chrono::seconds(5)), kVvReply) << i;
  }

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
    other.read_reply(std::chrono::seconds(5));
    run_->wait_for_output("\x01 never printed", std::chrono::milliseconds(300));
  }
  ASSERT_GE(short_frames_logged(run_->out()), kFlooders * kFrames);
  const long after_kb = status_kb(run_->pid(), "VmRSS");
  const long growth_mb = (after_kb - before_kb) / 1024;
  RecordProperty("rss_growth_mb", std::to_string(growth_mb));
  // The replies left unread, with room for the buffers that gather them to grow, and a read
  // buffer each; a queue that spent an allocation and its bookkeeping on every six-byte reply
  // took ten times the replies' size and more.
  EXPECT_LT(growth_mb, 3 * kUnreadMb + 16 + kSanitizerMb) << "from " << before_kb / 1024 << " MB";
  other.send("VV\n");
  EXPECT_EQ(other.read_reply(std::chrono::seconds(5)), kVvReply);

  for (const int fd : flooders) ::close(fd);
}

}  // namespace
}  // namespace kv::headless
