// Requests through the emulated device, and one stream boundary fanned out to many sessions.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/zeva_device.h"

namespace {

using kv::devices::DeviceState;
using kv::devices::ScanClock;
using kv::devices::ScanResult;
using kv::devices::StreamHub;
using kv::devices::ZevaDevice;

class NullSink final : public kv::network::ISessionSink {
 public:
  // Taking the buffer by value and marking its data as used keeps the cost of handing each session
  // its own bytes inside the measured time.
  void send(std::vector<char> bytes) override { benchmark::DoNotOptimize(bytes.data()); }
  void close() override {}
};

// Returns the same default sample on each call, so the scan clock built on it sees no rotor
// movement between runs.
class StillRotor final : public kv::devices::IRotor {
 public:
  kv::devices::RotorSample sample() const override { return {}; }
};

ScanResult full_scan() {
  ScanResult scan;
  // A ramp from 500 to 500 + 1080 * 7 = 8060, which fits the 16-bit distance, so the cast loses
  // nothing.
  for (int i = 0; i < 1081; ++i) scan.distances.push_back(static_cast<std::uint16_t>(500 + i * 7));
  scan.timestamp_ns = 123'000'000;
  return scan;
}

// Member order matters: the scan clock is initialised from the profile, clock and rotor above it,
// and the device, declared last, is destroyed before the state, scan clock and hub it was given
// pointers to.
struct Bench {
  Bench() {
    device = std::make_shared<ZevaDevice>(profile, nullptr, nullptr, clock, &state, &scan_clock,
                                          nullptr, nullptr);
    device->set_scans(kv::simulation::SnapshotHandle(&scans));
    scans.publish({0, 1, 0, full_scan()});
    // Sent once here on session 1, the session the timed requests use, so its cost stays out of
    // the loops.
    device->on_frame(1, "BM\n");
  }
  kv::devices::DeviceProfile profile = kv::devices::profile::builtin_msr1a();
  std::shared_ptr<kv::core::SteadyTimeSource> clock =
      std::make_shared<kv::core::SteadyTimeSource>();
  DeviceState state;
  StillRotor rotor;
  ScanClock scan_clock{clock.get(), &rotor, profile, 0};
  kv::simulation::ScanHub scans;
  std::shared_ptr<ZevaDevice> device;
};

void BM_DeviceVv(benchmark::State& st) {
  Bench b;
  for (auto _ : st) benchmark::DoNotOptimize(b.device->on_frame(1, "VV\n"));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DeviceVv);

void BM_DeviceGdFullWindow(benchmark::State& st) {
  Bench b;
  // Start step 0000, end step 1080 and cluster 01: all 1081 steps of the scan, ungrouped.
  for (auto _ : st) benchmark::DoNotOptimize(b.device->on_frame(1, "GD0000108001\n"));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DeviceGdFullWindow);

// One pushed boundary with every session streaming the full window: encoded once, copied out.
void BM_BoundaryFanOut(benchmark::State& st) {
  StreamHub hub(kv::devices::profile::builtin_msr1a());
  const auto sessions = static_cast<std::uint64_t>(st.range(0));
  for (std::uint64_t id = 1; id <= sessions; ++id) {
    hub.add_session(id, std::make_shared<NullSink>());
    kv::devices::StreamRequest request;
    request.echo_prefix = "MD00001080010";
    // Must agree with the 1080 in the echo prefix, and with the last index of the 1081-step scan.
    request.end = 1080;
    hub.subscribe(id, request);
  }
  const ScanResult scan = full_scan();
  for (auto _ : st) hub.on_boundary(scan);
  st.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_BoundaryFanOut)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

// One clock-driven boundary: a new frame, then the notification of every due stream delivered
// (as the queue's worker would), all streams alike so the frame is encoded once.
void BM_ClockBoundaryFanOut(benchmark::State& st) {
  kv::simulation::ScanHub scans;
  scans.publish({0, 1, 0, full_scan()});
  kv::devices::NotificationQueue queue;
  // Declared after the scans and the queue it points to, so it is destroyed before them.
  StreamHub hub(kv::devices::profile::builtin_msr1a());
  hub.set_notification_queue(&queue);
  queue.set_notification_callback([](const kv::devices::NotificationQueue::Notification&) {});
  const auto sessions = static_cast<std::uint64_t>(st.range(0));
  std::vector<kv::devices::NotificationQueue::Notification> due;
  for (std::uint64_t id = 1; id <= sessions; ++id) {
    hub.add_session(id, std::make_shared<NullSink>());
    kv::devices::StreamRequest request;
    request.echo_prefix = "MD00001080010";
    request.end = 1080;
    hub.subscribe(id, request);
    // Built after subscribing, because the serial is read from the live subscription.
    due.push_back({0, hub.notify_id(id), 0, hub.subscription(id)->serial});
  }
  hub.set_source(&scans);
  std::uint64_t sequence = 1;
  const ScanResult scan = full_scan();
  for (auto _ : st) {
    st.PauseTiming();
    // Publishing, with its copy of the scan, is untimed; the returned sequence is what the
    // notifications below must carry.
    sequence = scans.publish({0, sequence + 1, 0, scan});
    st.ResumeTiming();
    // Copies each entry, so the prepared list stays unchanged between iterations.
    for (auto n : due) {
      n.value = sequence;
      hub.on_clock_boundary(n);
    }
  }
  hub.set_source(nullptr);
  st.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_ClockBoundaryFanOut)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
