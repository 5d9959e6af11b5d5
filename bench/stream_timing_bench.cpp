// Where a streamed scan spends its time on the way from the scan boundary to the client: the
// whole simulation path (rotor clock, runner thread, ray cast, transform stage, output hub,
// stream fan-out, notification worker, session write on the I/O thread), with 1 and 256 ME
// clients on loopback. For every scan it takes the boundary from the device's scan clock and
// stamps it as it passes each hub, and as its bytes reach the clients:
//   boundary -> tick        the runner wakes for the boundary (its timer runs on the I/O thread)
//   tick -> transformed     the ray cast, the input hub, the transform stage's worker, and the
//                           output hub (seen by a subscriber of its own, as the fan-out sees it)
//   transformed -> client   fan-out, notification, encoding, session write, loopback receive
//                           (the last client of a scan, so it covers the whole fan-out)
// and reports p50, p99 and max of each stage and of boundary -> client, with the spread
// p99 - p50 that a client estimating latency from arrival times sees as jitter.

#include <benchmark/benchmark.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

// The times one scan passed each point, by its capture stamp (unique per scan).
struct Passage {
  std::int64_t boundary = 0;
  std::int64_t tick = 0;
  std::int64_t transformed = 0;
  std::int64_t client = 0;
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

void BM_StreamBoundaryToWrite(benchmark::State& st) {
  const auto client_count = static_cast<std::size_t>(st.range(0));
  const auto seconds = st.range(1);
  kv::core::logger()->set_level(spdlog::level::warn);

  for (auto _ : st) {
    IoThread io;
    RoomProvider room;
    kv::runtime::Pipeline::Config config(io.io());
    config.scene = &room;
    config.profile = kv::devices::profile::builtin_msr1a();
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    config.ground_truth = false;
    config.gateway_streaming = true;
    auto pipeline = std::make_unique<kv::runtime::Pipeline>(config);
    if (!pipeline->attach_module(pipeline->simulation_module())) {
      st.SkipWithError("attach failed");
      return;
    }
    pipeline->device()->set_reply_timer(
        std::make_shared<kv::network::AsioReplyTimer>(io.io().get_executor()));
    kv::runtime::ZevaServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    auto server = std::make_unique<kv::network::TcpServer>(io.io(), settings, pipeline->device());
    io.run([&] { server->start(); });
    const auto port = server->local_port();

    std::mutex passages_mutex;
    std::map<std::int64_t, Passage> passages;  // by capture stamp, which is the tick's time
    std::vector<std::int64_t> ticks;           // capture stamps in the order they left the stage
    const auto cycle_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(config.profile.timing.scan_cycle)
            .count();
    // A tap on the transform stage's output hub, on a thread of its own like the fan-out's.
    auto transformed_tap = pipeline->output_hub().subscribe(64);
    std::thread transformed_thread([&] {
      kv::devices::ScanFrame frame;
      while (transformed_tap.pop(frame)) {
        const auto t = now_ns();
        const auto tick = frame.result.timestamp_ns;
        std::lock_guard lock(passages_mutex);
        auto& p = passages[tick];
        p.tick = tick;
        p.transformed = t;
        ticks.push_back(tick);
      }
    });

    pipeline->start();

    // The clients; one epoll set reads them all.
    std::vector<LoopbackClient> clients(client_count);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!clients[i].connect(port)) st.SkipWithError("connect failed");
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd(), &ev);
    }
    // Per client, the number of whole replies seen and whether the last byte was an LF.
    std::vector<std::uint64_t> replies(client_count, 0);
    std::vector<bool> previous_lf(client_count, false);
    // Completion time of reply n at the last client to complete it.
    std::vector<std::int64_t> reply_done;
    for (auto& c : clients) c.send("ME0000108001000\n");

    const auto end_at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end_at) {
      epoll_event events[64];
      const int ready = ::epoll_wait(epoll, events, 64, 5);
      for (int e = 0; e < ready; ++e) {
        const auto i = events[e].data.u64;
        const auto got = ::recv(clients[i].fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (got <= 0) continue;
        const auto t = now_ns();
        const char* const end = buf + got;
        for (const char* p = buf; p < end;) {
          const auto* lf =
              static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
          if (lf == nullptr) break;
          if (lf == buf ? previous_lf[i] : lf[-1] == '\n') {
            const auto n = replies[i]++;
            if (reply_done.size() <= n) reply_done.resize(n + 1, 0);
            reply_done[n] = std::max(reply_done[n], t);
          }
          p = lf + 1;
        }
        previous_lf[i] = buf[got - 1] == '\n';
      }
    }
    pipeline->stop();
    transformed_tap.close();
    transformed_thread.join();
    ::close(epoll);
    for (auto& c : clients) c.abort();
    kv::network::testing::eventually([&] { return server->session_count() == 0; });
    io.run([&] { server->stop(); });

    // Reply 0 is the acknowledgement. A scan is streamed at its boundary soon after it was
    // computed, long before the next tick: match each stream frame to the last scan whose
    // tick came before it arrived.
    std::vector<double> b_tick, tick_trans, trans_client, b_client;
    std::lock_guard lock(passages_mutex);
    // The rotor turns at the profile's speed, so the boundaries lie one cycle apart; their
    // phase is that of the tick that woke earliest relative to that grid.
    std::int64_t phase = std::numeric_limits<std::int64_t>::max();
    const auto grid = [&](std::int64_t tick) {
      if (ticks.empty()) return std::int64_t{0};
      return (tick - ticks.front() + cycle_ns / 2) / cycle_ns;
    };
    for (const auto tick : ticks) phase = std::min(phase, tick - grid(tick) * cycle_ns);
    for (const auto tick : ticks) passages[tick].boundary = phase + grid(tick) * cycle_ns;
    std::size_t next = 0;
    for (std::size_t n = 1; n < reply_done.size(); ++n) {
      const auto arrived = reply_done[n];
      while (next + 1 < ticks.size() && ticks[next + 1] <= arrived) ++next;
      if (next >= ticks.size()) break;
      auto& p = passages[ticks[next]];
      if (p.client != 0 || p.tick > arrived) continue;
      p.client = arrived;
      const auto us = [](std::int64_t a, std::int64_t b) {
        return static_cast<double>(b - a) / 1e3;
      };
      b_tick.push_back(us(p.boundary, p.tick));
      tick_trans.push_back(us(p.tick, p.transformed));
      trans_client.push_back(us(p.transformed, p.client));
      b_client.push_back(us(p.boundary, p.client));
    }
    pipeline.reset();

    const struct {
      const char* name;
      const std::vector<double>* v;
    } stages[] = {{"boundary->tick", &b_tick},
                  {"tick->transformed", &tick_trans},
                  {"transformed->client", &trans_client},
                  {"boundary->client", &b_client}};
    std::printf("stream ME x%zu for %llds, %zu scans matched\n", client_count,
                static_cast<long long>(seconds), b_client.size());
    for (const auto& s : stages) {
      const auto p = percentiles(*s.v);
      std::printf("  %-22s p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", s.name, p.p50, p.p99,
                  p.max);
    }
    const auto whole = percentiles(b_client);
    std::printf("  spread p99 - p50 of boundary->client: %.1f us (target under 1000 us)\n",
                whole.p99 - whole.p50);
    st.counters["clients"] = static_cast<double>(client_count);
    st.counters["scans"] = static_cast<double>(b_client.size());
    st.counters["p50_us"] = whole.p50;
    st.counters["p99_us"] = whole.p99;
    st.counters["max_us"] = whole.max;
    st.counters["spread_us"] = whole.p99 - whole.p50;
  }
}
BENCHMARK(BM_StreamBoundaryToWrite)
    ->Args({1, 10})
    ->Args({256, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
