// Where a streamed scan spends its time on the way from the scan boundary to the client: the
// whole simulation path (rotor clock, runner thread, ray cast, transform stage, output hub,
// stream fan-out, notification worker, session write on the I/O thread), with 1 and 256 ME
// clients on loopback. Every scan is followed by its scan sequence through the two hubs and by
// the time stamp its frame carries to the clients, and the report splits the path into:
//   boundary -> computed     the runner's wake-up and the ray cast, up to the scan entering the
//                            transform stage's input hub (seen by a subscriber of its own);
//                            negative for a scan computed and published ahead of its boundary
//   computed -> transformed  the transform stage's worker and the output hub
//   boundary -> transformed  how far ahead of its boundary the scan left the output hub
//   transformed -> fan-out   the stream fan-out worker, the notification worker (which holds a
//                            scan published ahead until its stamp), the hand-over to the I/O
//                            thread and the first session write (the first client to receive
//                            the frame)
//   fan-out -> last write    the remaining session writes of the scan (the last client)
//   boundary -> first/last   the whole path
// A write's time is the clients' kernel receive stamp, which on loopback is taken inside the
// server's send: the bench's own reader thread, which serves all 256 clients, does not add its
// wake-ups and its walk over the sockets to the server's figures. When the reader got each frame
// is printed beside them (boundary -> first/last read).
// with p50, p99 and max of each, and the spread p99 - p50 of boundary -> last write that a
// client estimating latency from arrival times sees as jitter. Each client's own spread (p99 -
// p50 of boundary -> its own write) is printed too, as the median, 90th percentile and maximum
// over the clients: what one driver among many sees. The runner's own computation times are
// printed beside them.
//
// A second case measures kv_headless's stream against the least any server could do on the
// same machine at the same moment: a reference streamer that writes one captured frame to every
// client at each boundary of an absolute timer, 4 threads and nothing else, read by the same
// clients in rounds that alternate with the server's (three of each), so that a change in the
// machine's load weighs on both. It prints, for both, the spread (p99 - p50) of the
// interval between a client's consecutive frames and the scans missed (an interval of more than
// 1.5 cycles counts each boundary it skipped); on a shared machine the loopback fan-out itself
// varies, so what counts is the server's spread above the reference's and its misses beside the
// reference's.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/network/asio_reply_timer.h"
#include "kv/network/tcp_server.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/pipeline.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "kv/simulation/transform_stage.h"

namespace {

using kv::network::testing::IoThread;
using kv::network::testing::LoopbackClient;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The real-time clock (the kernel's receive stamps) minus the steady clock, taken as the
// tightest of a few readings in a row.
std::int64_t realtime_minus_steady_ns() {
  std::int64_t best_gap = INT64_MAX;
  std::int64_t offset = 0;
  for (int i = 0; i < 16; ++i) {
    const auto a = now_ns();
    const auto r = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    const auto b = now_ns();
    if (b - a < best_gap) {
      best_gap = b - a;
      offset = r - (a + b) / 2;
    }
  }
  return offset;
}

// The fixed 10 m square room the headless server serves without a scenario.
class RoomProvider final : public kv::simulation::ISceneProvider {
 public:
  RoomProvider() {
    using Segment = kv::simulation::Scene::Segment;
    std::vector<Segment> walls;
    const float h = 5.0F;
    const float corners[5][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}, {-h, -h}};
    for (int i = 0; i < 4; ++i) {
      Segment s;
      s.a = {corners[i][0], corners[i][1]};
      s.b = {corners[i + 1][0], corners[i + 1][1]};
      walls.push_back(s);
    }
    scene_.update_geometry(std::move(walls), {});
  }
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

// The times one scan passed each point.
struct Passage {
  std::int64_t stamp = 0;        // the scan's capture stamp, ns
  std::int64_t computed = 0;     // entered the transform stage's input hub
  std::int64_t transformed = 0;  // left the stage through the output hub
  std::int64_t first = 0;        // its frame written to the first client
  std::int64_t last = 0;         // ... and to the last one
  std::int64_t first_read = 0;   // its frame read by the first client
  std::int64_t last_read = 0;    // ... and by the last one
  std::size_t clients = 0;
};

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

Percentiles percentiles(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  p.p50 = v[v.size() / 2];
  p.p99 = v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
  p.max = v.back();
  return p;
}

// Reads one client's stream: whole frames, and the 24-bit millisecond time stamp of each
// scan frame (its third line, after the echo and the "99" status).
struct FrameReader {
  std::size_t line = 0;  // index of the current line within the frame
  std::string current;   // the current line, kept only while it may be the status or stamp
  bool status_99 = false;
  std::uint32_t stamp_ms = 0;
  bool has_stamp = false;

  // Calls done(stamp_ms) for every complete scan frame in the bytes.
  template <class Done>
  void feed(const char* p, const char* end, Done&& done) {
    while (p < end) {
      const auto* lf =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = lf == nullptr ? end : lf;
      if (line == 1 || line == 2) current.append(p, stop);
      if (lf == nullptr) return;
      if (current.empty() && line > 0 && stop == p) {
        // An empty line ends the frame.
        if (has_stamp) done(stamp_ms);
        line = 0;
        status_99 = has_stamp = false;
      } else {
        if (line == 1) status_99 = current.rfind("99", 0) == 0;
        if (line == 2 && status_99 && current.size() >= 4) {
          stamp_ms = 0;
          for (int i = 0; i < 4; ++i) {
            stamp_ms = (stamp_ms << 6) | ((static_cast<std::uint32_t>(current[i]) - 0x30) & 0x3F);
          }
          has_stamp = true;
        }
        ++line;
      }
      current.clear();
      p = lf + 1;
    }
  }
};

// kv_headless's streaming path as the headless server runs it: the room, the first built-in
// profile, a TCP server on an ephemeral loopback port. Taps may subscribe between open() and
// start().
class HeadlessServer {
 public:
  HeadlessServer() : config_(io_.io()) {
    config_.scene = &room_;
    config_.profile = kv::devices::profile::builtin_msr1a();
    config_.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    config_.ground_truth = false;
    config_.gateway_streaming = true;
  }
  ~HeadlessServer() { stop(); }
  HeadlessServer(const HeadlessServer&) = delete;
  HeadlessServer& operator=(const HeadlessServer&) = delete;

  bool open() {
    pipeline_ = std::make_unique<kv::runtime::Pipeline>(config_);
    if (!pipeline_->attach_module(pipeline_->simulation_module())) return false;
    pipeline_->device()->set_reply_timer(
        std::make_shared<kv::network::AsioReplyTimer>(io_.io().get_executor()));
    kv::runtime::ZevaServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    server_ = std::make_unique<kv::network::TcpServer>(io_.io(), settings, pipeline_->device());
    io_.run([&] { server_->start(); });
    return true;
  }
  void start() { pipeline_->start(); }
  // Stops the scans and the server once the clients have gone; the pipeline itself lives on
  // until destruction, so taps on its hubs can be closed and joined in between.
  void stop() {
    if (!server_) return;
    pipeline_->stop();
    kv::network::testing::eventually([&] { return server_->session_count() == 0; });
    io_.run([&] { server_->stop(); });
    server_.reset();
  }

  std::uint16_t port() const { return server_->local_port(); }
  std::int64_t cycle_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(config_.profile.timing.scan_cycle)
        .count();
  }
  kv::runtime::Pipeline& pipeline() { return *pipeline_; }

 private:
  IoThread io_;
  RoomProvider room_;
  kv::runtime::Pipeline::Config config_;
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
  std::unique_ptr<kv::network::TcpServer> server_;
};

// Connects `count` ME clients to the port and reads them all from this thread for `seconds`:
// on_frame(client, 24-bit ms stamp, written, read) for every scan frame, where written is the
// kernel's receive stamp moved onto the steady clock (on loopback it is taken inside the
// sender's write call, free of this reader's own wake-ups) and read is when this thread got it.
// The clients are reset when it returns. False when a client could not connect.
template <class OnFrame>
bool read_clients(std::uint16_t port, std::size_t count, std::int64_t seconds, OnFrame on_frame) {
  std::vector<LoopbackClient> clients(count);
  std::vector<FrameReader> readers(count);
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const int on = 1;
  bool connected = true;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (!clients[i].connect(port)) connected = false;
    ::setsockopt(clients[i].fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd(), &ev);
  }
  const std::int64_t realtime_offset = realtime_minus_steady_ns();
  for (auto& c : clients) c.send("ME0000108001000\n");

  const auto end_at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[65536];
  alignas(cmsghdr) char control[256];
  while (connected && std::chrono::steady_clock::now() < end_at) {
    epoll_event events[64];
    const int ready = ::epoll_wait(epoll, events, 64, 5);
    for (int e = 0; e < ready; ++e) {
      const auto i = events[e].data.u64;
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const auto got = ::recvmsg(clients[i].fd(), &msg, MSG_DONTWAIT);
      if (got <= 0) continue;
      const auto read_at = now_ns();
      std::int64_t written = read_at;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts{};
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          written = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec - realtime_offset;
        }
      }
      readers[i].feed(buf, buf + got,
                      [&](std::uint32_t stamp_ms) { on_frame(i, stamp_ms, written, read_at); });
    }
  }
  ::close(epoll);
  for (auto& c : clients) c.abort();
  return connected;
}

void BM_StreamBoundaryToWrite(benchmark::State& st) {
  const auto client_count = static_cast<std::size_t>(st.range(0));
  const auto seconds = st.range(1);
  kv::core::logger()->set_level(spdlog::level::warn);

  for (auto _ : st) {
    HeadlessServer headless;
    if (!headless.open()) {
      st.SkipWithError("attach failed");
      return;
    }
    auto* pipeline = &headless.pipeline();
    const auto port = headless.port();

    std::mutex passages_mutex;
    std::map<std::uint64_t, Passage> passages;        // by scan sequence
    std::map<std::uint32_t, std::uint64_t> by_stamp;  // 24-bit ms stamp -> scan sequence
    const auto cycle_ns = headless.cycle_ns();
    // Taps on both hubs of the transform stage, each on a thread of its own like the stage's
    // worker and the fan-out's.
    auto computed_sub = pipeline->transform_stage().input_hub().subscribe(64);
    auto transformed_sub = pipeline->output_hub().subscribe(64);
    const auto tap = [&](kv::simulation::StreamSubscription& sub, bool input) {
      return std::thread([&, input] {
        kv::devices::ScanFrame frame;
        while (sub.pop(frame)) {
          const auto t = now_ns();
          std::lock_guard lock(passages_mutex);
          auto& p = passages[frame.scan_sequence];
          p.stamp = frame.result.timestamp_ns;
          (input ? p.computed : p.transformed) = t;
          by_stamp[static_cast<std::uint32_t>(frame.result.timestamp_ns / 1'000'000) & 0xFFFFFF] =
              frame.scan_sequence;
        }
      });
    };
    std::thread computed_thread = tap(computed_sub, true);
    std::thread transformed_thread = tap(transformed_sub, false);

    pipeline->start();

    // Each stamp's frame at the clients: written and read, first and last of each, and the
    // count.
    struct Arrival {
      std::int64_t first = 0;
      std::int64_t last = 0;
      std::int64_t first_read = 0;
      std::int64_t last_read = 0;
      std::size_t clients = 0;
    };
    std::map<std::uint32_t, Arrival> arrivals;
    // Each client's writes: (24-bit ms stamp, written).
    std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> client_writes(client_count);
    const bool connected = read_clients(
        port, client_count, seconds,
        [&](std::size_t i, std::uint32_t stamp_ms, std::int64_t written, std::int64_t read_at) {
          client_writes[i].emplace_back(stamp_ms, written);
          auto& a = arrivals[stamp_ms];
          if (a.clients++ == 0) {
            a.first = written;
            a.first_read = read_at;
          }
          a.first = std::min(a.first, written);
          a.last = std::max(a.last, written);
          a.first_read = std::min(a.first_read, read_at);
          a.last_read = std::max(a.last_read, read_at);
        });
    if (!connected) st.SkipWithError("connect failed");
    const auto stats = pipeline->simulation_module().timing_stats();
    headless.stop();
    computed_sub.close();
    transformed_sub.close();
    computed_thread.join();
    transformed_thread.join();

    std::lock_guard lock(passages_mutex);
    for (const auto& [stamp_ms, a] : arrivals) {
      const auto found = by_stamp.find(stamp_ms);
      if (found == by_stamp.end()) continue;
      auto& p = passages[found->second];
      p.first = a.first;
      p.last = a.last;
      p.first_read = a.first_read;
      p.last_read = a.last_read;
      p.clients = a.clients;
    }
    // The boundaries lie about one cycle apart; the rotor's speed drifts a little, so their
    // grid is fitted to the stamps (least squares over the cycle index) and put at its lower
    // envelope (the first percentile, so that one odd stamp does not move it): a stamp is
    // never taken before its boundary.
    std::vector<const Passage*> whole;
    for (const auto& [sequence, p] : passages) {
      if (p.computed != 0 && p.transformed != 0 && p.clients == client_count) whole.push_back(&p);
    }
    if (whole.empty()) {
      st.SkipWithError("no scan reached every client");
      return;
    }
    const auto origin = whole.front()->stamp;
    std::vector<double> index;
    for (const auto* p : whole) {
      index.push_back(std::round(static_cast<double>(p->stamp - origin) / cycle_ns));
    }
    double mean_k = 0, mean_t = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      mean_k += index[i];
      mean_t += static_cast<double>(whole[i]->stamp - origin);
    }
    mean_k /= static_cast<double>(whole.size());
    mean_t /= static_cast<double>(whole.size());
    double skk = 0, skt = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      skk += (index[i] - mean_k) * (index[i] - mean_k);
      skt += (index[i] - mean_k) * (static_cast<double>(whole[i]->stamp - origin) - mean_t);
    }
    const double period = skk > 0 ? skt / skk : static_cast<double>(cycle_ns);
    const auto fitted = [&](std::size_t i) {
      return static_cast<double>(origin) + mean_t + (index[i] - mean_k) * period;
    };
    std::vector<double> residuals;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      residuals.push_back(static_cast<double>(whole[i]->stamp) - fitted(i));
    }
    std::sort(residuals.begin(), residuals.end());
    const double envelope = residuals[residuals.size() / 100];

    std::map<std::uint32_t, std::int64_t> boundary_of;  // 24-bit ms stamp -> its boundary
    std::vector<double> b_computed, computed_transformed, b_transformed, transformed_first,
        first_last, b_first, b_last, b_stamp, b_first_read, b_last_read;
    const auto us = [](std::int64_t a, std::int64_t b) { return static_cast<double>(b - a) / 1e3; };
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const auto* p = whole[i];
      const auto boundary = static_cast<std::int64_t>(fitted(i) + envelope);
      boundary_of[static_cast<std::uint32_t>(p->stamp / 1'000'000) & 0xFFFFFF] = boundary;
      b_stamp.push_back(us(boundary, p->stamp));
      b_computed.push_back(us(boundary, p->computed));
      computed_transformed.push_back(us(p->computed, p->transformed));
      b_transformed.push_back(us(boundary, p->transformed));
      transformed_first.push_back(us(p->transformed, p->first));
      first_last.push_back(us(p->first, p->last));
      b_first.push_back(us(boundary, p->first));
      b_last.push_back(us(boundary, p->last));
      b_first_read.push_back(us(boundary, p->first_read));
      b_last_read.push_back(us(boundary, p->last_read));
    }

    const struct {
      const char* name;
      const std::vector<double>* v;
    } stages[] = {{"boundary->stamp", &b_stamp},
                  {"boundary->computed", &b_computed},
                  {"computed->transformed", &computed_transformed},
                  {"boundary->transformed", &b_transformed},
                  {"transformed->fan-out", &transformed_first},
                  {"fan-out->last write", &first_last},
                  {"boundary->first write", &b_first},
                  {"boundary->last write", &b_last},
                  {"boundary->first read", &b_first_read},
                  {"boundary->last read", &b_last_read}};
    std::printf("stream ME x%zu for %llds, %zu scans at every client\n", client_count,
                static_cast<long long>(seconds), whole.size());
    for (const auto& s : stages) {
      const auto p = percentiles(*s.v);
      std::printf("  %-22s p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", s.name, p.p50, p.p99,
                  p.max);
    }
    if (stats) {
      std::printf("  runner: scan p50 %.2f ms  p99 %.2f ms  max %.2f ms  boundary misses %llu\n",
                  stats->scan_p50_ms, stats->scan_p99_ms, stats->scan_max_ms,
                  static_cast<unsigned long long>(stats->boundary_misses));
    }
    const auto last = percentiles(b_last);
    std::printf("  spread p99 - p50 of boundary->last write: %.1f us (target under 1000 us)\n",
                last.p99 - last.p50);
    std::vector<double> own_spreads;
    for (const auto& writes : client_writes) {
      std::vector<double> own;
      for (const auto& [stamp_ms, written] : writes) {
        if (const auto b = boundary_of.find(stamp_ms); b != boundary_of.end())
          own.push_back(us(b->second, written));
      }
      if (own.empty()) continue;
      const auto p = percentiles(std::move(own));
      own_spreads.push_back(p.p99 - p.p50);
    }
    if (!own_spreads.empty()) {
      std::sort(own_spreads.begin(), own_spreads.end());
      const auto p90 =
          own_spreads[static_cast<std::size_t>(0.9 * static_cast<double>(own_spreads.size() - 1))];
      std::printf("  each client's own spread: median %.1f us  p90 %.1f us  max %.1f us\n",
                  own_spreads[own_spreads.size() / 2], p90, own_spreads.back());
      st.counters["own_spread_median_us"] = own_spreads[own_spreads.size() / 2];
      st.counters["own_spread_max_us"] = own_spreads.back();
    }
    st.counters["clients"] = static_cast<double>(client_count);
    st.counters["scans"] = static_cast<double>(whole.size());
    st.counters["p50_us"] = last.p50;
    st.counters["p99_us"] = last.p99;
    st.counters["max_us"] = last.max;
    st.counters["spread_us"] = last.p99 - last.p50;
  }
}
BENCHMARK(BM_StreamBoundaryToWrite)
    ->Args({1, 10})
    ->Args({256, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The least any server could do on this machine at the same moment: one captured ME frame
// written to every client at each boundary of an absolute timer on the monotonic clock, by 4
// threads that share the clients and do nothing else. A thread that finds boundaries passed
// when it is done skips them, as the runner does.
class ReferenceStreamer {
 public:
  ReferenceStreamer(std::string frame, std::int64_t cycle_ns)
      : frame_(std::move(frame)), cycle_ns_(cycle_ns) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ReferenceStreamer() {
    stop();
    if (listener_ >= 0) ::close(listener_);
  }
  ReferenceStreamer(const ReferenceStreamer&) = delete;
  ReferenceStreamer& operator=(const ReferenceStreamer&) = delete;

  std::uint16_t port() const { return port_; }

  // Accepts `count` clients on a thread of its own, then streams to them until stop().
  void serve(std::size_t count) {
    acceptor_ = std::thread([this, count] {
      std::vector<int> fds;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (fds.size() < count && !stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fds.push_back(fd);
      }
      const auto origin = (now_ns() / cycle_ns_ + 1) * cycle_ns_;
      constexpr std::size_t kThreads = 4;
      for (std::size_t t = 0; t < kThreads; ++t) {
        std::vector<int> mine;
        for (std::size_t j = t; j < fds.size(); j += kThreads) mine.push_back(fds[j]);
        streamers_.emplace_back(
            [this, origin, mine = std::move(mine)]() mutable { stream(origin, std::move(mine)); });
      }
      for (auto& s : streamers_) s.join();
      for (const int fd : fds) ::close(fd);
    });
  }

  void stop() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
  }

 private:
  void stream(std::int64_t origin, std::vector<int> fds) {
    std::int64_t k = 0;
    while (!stopping_ && !fds.empty()) {
      const auto at_ns = origin + k * cycle_ns_;
      const timespec at{static_cast<time_t>(at_ns / 1'000'000'000),
                        static_cast<long>(at_ns % 1'000'000'000)};
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      for (auto& fd : fds) {
        std::string_view left = frame_;
        while (fd >= 0 && !left.empty()) {
          const auto n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) fd = -1;  // the client has gone; its socket is closed with the rest
          if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
      k = std::max(k + 1, (now_ns() - origin) / cycle_ns_ + 1);
    }
  }

  std::string frame_;
  std::int64_t cycle_ns_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> streamers_;
};

// One scan frame of the server's ME stream, whole, as a client receives it.
std::string capture_scan_frame(std::uint16_t port) {
  LoopbackClient client;
  if (!client.connect(port) || !client.send("ME0000108001000\n")) return {};
  for (int i = 0; i < 16; ++i) {
    auto frame = client.read_until("\n\n");
    const auto second = frame.find('\n');
    if (second != std::string::npos && frame.compare(second + 1, 2, "99") == 0 &&
        frame.size() > 2 && frame.compare(frame.size() - 2, 2, "\n\n") == 0) {
      client.abort();
      return frame;
    }
  }
  client.abort();
  return {};
}

// What the clients saw of a stream's pace: the interval between a client's consecutive frames
// (all clients' intervals together), and the scans missed, an interval of more than 1.5 cycles
// counting each boundary it skipped. `writes` holds rounds of `clients` lists each; a round is
// counted from the moment every one of its clients has had a frame. The reference starts only
// once all its clients are in, while the server streams to the first ones as the others connect
// and subscribe: that burst is the clients' doing, and the same for both once it is over.
struct Pace {
  Percentiles interval_us;
  double spread_us = 0;           // p99 - p50 of the interval
  std::uint64_t missed = 0;       // over all clients
  std::uint64_t most_missed = 0;  // by one client
  std::size_t clients_missing = 0;
  std::size_t intervals = 0;
};

Pace pace_of(const std::vector<std::vector<std::int64_t>>& writes, std::size_t clients,
             std::int64_t cycle_ns) {
  Pace pace;
  std::vector<double> intervals;
  const auto cycle = static_cast<double>(cycle_ns);
  std::int64_t all_in = 0;  // the current round's first moment with a frame at every client
  for (std::size_t c = 0; c < writes.size(); ++c) {
    if (c % clients == 0) {
      all_in = 0;
      for (std::size_t j = c; j < std::min(c + clients, writes.size()); ++j) {
        if (!writes[j].empty()) all_in = std::max(all_in, writes[j].front());
      }
    }
    const auto& w = writes[c];
    std::uint64_t missed = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i - 1] < all_in) continue;
      const auto d = static_cast<double>(w[i] - w[i - 1]);
      intervals.push_back(d / 1e3);
      if (d > 1.5 * cycle) missed += static_cast<std::uint64_t>(std::llround(d / cycle)) - 1;
    }
    pace.missed += missed;
    pace.most_missed = std::max(pace.most_missed, missed);
    if (missed > 0) ++pace.clients_missing;
  }
  pace.intervals = intervals.size();
  pace.interval_us = percentiles(std::move(intervals));
  pace.spread_us = pace.interval_us.p99 - pace.interval_us.p50;
  return pace;
}

// kv_headless's stream against the reference streamer, in alternating rounds of the same run with
// the same clients (the runner's own scan times and late ticks printed beside them): the arrival
// interval's spread and the scans missed by each, and the figures that count, the server's spread
// above the reference's and its misses beside the reference's.
void BM_StreamAgainstReference(benchmark::State& st) {
  const auto client_count = static_cast<std::size_t>(st.range(0));
  const auto seconds = st.range(1);
  const auto rounds = st.range(2);
  kv::core::logger()->set_level(spdlog::level::warn);

  for (auto _ : st) {
    // One list of write times per client and round: no interval spans two rounds.
    std::vector<std::vector<std::int64_t>> server_writes;
    std::vector<std::vector<std::int64_t>> reference_writes;
    std::string frame;
    std::int64_t cycle_ns = 0;
    // The runner's own view of the server rounds: its slowest scans and its late ticks.
    double scan_p50_ms = 0, scan_p99_ms = 0, scan_max_ms = 0;
    std::uint64_t runner_misses = 0;
    // The two streams take turns, so that a change in the machine's load weighs on both.
    for (std::int64_t round = 0; round < rounds; ++round) {
      bool connected = false;
      const auto first_server = server_writes.size();
      server_writes.resize(first_server + client_count);
      {
        HeadlessServer headless;
        if (!headless.open()) {
          st.SkipWithError("attach failed");
          return;
        }
        headless.start();
        cycle_ns = headless.cycle_ns();
        if (frame.empty()) frame = capture_scan_frame(headless.port());
        connected =
            read_clients(headless.port(), client_count, seconds,
                         [&](std::size_t i, std::uint32_t, std::int64_t written, std::int64_t) {
                           server_writes[first_server + i].push_back(written);
                         });
        if (const auto stats = headless.pipeline().simulation_module().timing_stats()) {
          scan_p50_ms = std::max(scan_p50_ms, stats->scan_p50_ms);
          scan_p99_ms = std::max(scan_p99_ms, stats->scan_p99_ms);
          scan_max_ms = std::max(scan_max_ms, stats->scan_max_ms);
          runner_misses += stats->boundary_misses;
        }
      }
      if (frame.empty() || !connected) {
        st.SkipWithError("no scan frame from the server");
        return;
      }

      const auto first_reference = reference_writes.size();
      reference_writes.resize(first_reference + client_count);
      {
        ReferenceStreamer reference(frame, cycle_ns);
        if (reference.port() == 0) {
          st.SkipWithError("reference listen failed");
          return;
        }
        reference.serve(client_count);
        connected =
            read_clients(reference.port(), client_count, seconds,
                         [&](std::size_t i, std::uint32_t, std::int64_t written, std::int64_t) {
                           reference_writes[first_reference + i].push_back(written);
                         });
      }
      if (!connected) {
        st.SkipWithError("connect to the reference failed");
        return;
      }
    }

    const auto server = pace_of(server_writes, client_count, cycle_ns);
    const auto reference = pace_of(reference_writes, client_count, cycle_ns);
    std::printf("stream ME x%zu, %lld rounds of %llds each, cycle %.3f ms, frame %zu bytes\n",
                client_count, static_cast<long long>(rounds), static_cast<long long>(seconds),
                static_cast<double>(cycle_ns) / 1e6, frame.size());
    const struct {
      const char* name;
      const Pace* pace;
    } rows[] = {{"kv_headless", &server}, {"reference", &reference}};
    for (const auto& r : rows) {
      const auto& p = *r.pace;
      std::printf(
          "  %-11s interval p50 %8.1f us  p99 %8.1f us  max %8.1f us  spread %7.1f us  "
          "missed %llu (most by one client in a round %llu, client rounds missing %zu) over "
          "%zu intervals\n",
          r.name, p.interval_us.p50, p.interval_us.p99, p.interval_us.max, p.spread_us,
          static_cast<unsigned long long>(p.missed), static_cast<unsigned long long>(p.most_missed),
          p.clients_missing, p.intervals);
    }
    std::printf(
        "  runner (worst round): scan p50 %.2f ms  p99 %.2f ms  max %.2f ms; boundary misses "
        "%llu\n",
        scan_p50_ms, scan_p99_ms, scan_max_ms, static_cast<unsigned long long>(runner_misses));
    std::printf(
        "  spread above the reference's: %.1f us (goal at most 500 us); missed %llu "
        "against the reference's %llu\n",
        server.spread_us - reference.spread_us, static_cast<unsigned long long>(server.missed),
        static_cast<unsigned long long>(reference.missed));
    st.counters["clients"] = static_cast<double>(client_count);
    st.counters["server_spread_us"] = server.spread_us;
    st.counters["reference_spread_us"] = reference.spread_us;
    st.counters["spread_above_reference_us"] = server.spread_us - reference.spread_us;
    st.counters["server_missed"] = static_cast<double>(server.missed);
    st.counters["reference_missed"] = static_cast<double>(reference.missed);
  }
}
BENCHMARK(BM_StreamAgainstReference)
    ->Args({1, 5, 3})
    ->Args({256, 5, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
