// Client bytes into the emulated device, as a session hands them over: arbitrary frames, many
// in one packet (pipelined behind held replies), on two sessions, with stream boundaries and
// the reply timer's work in between. Every reply must keep the framing a client relies on.
//
// Input: the first byte picks the built-in model; the rest is the bytes the clients send, cut
// into frames at LF. A frame that starts with 0x01 runs the reply timer's queued work, one with
// 0x02 a stream boundary; one with 0x03 goes, without that byte, to the second session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/rotor.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva_device.h"
#include "kv/network/session_sink.h"
#include "kv/simulation/scan_hub.h"

namespace {

using namespace kv::devices;

void check(bool condition) {
  if (!condition) std::abort();
}

// Every reply of the device, immediate or sent later, is whole: at least the echo line's LF and
// the closing empty line.
void check_reply(std::string_view reply) {
  check(reply.size() >= 2);
  check(reply.substr(reply.size() - 2) == "\n\n");
}

class Sink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    check_reply(std::string_view(bytes.data(), bytes.size()));
  }
  void close() override {}

 private:
  std::mutex mutex_;
};

class Clock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns; }
  std::int64_t now_ns = 1'000'000'000;
};

class Rotor final : public IRotor {
 public:
  RotorSample sample() const override { return {false, 2400.0f, 0.0f}; }
};

// Collects what the device defers to the network thread; the fuzzer runs it when asked.
class Timer final : public IReplyTimer {
 public:
  void run_at(std::chrono::steady_clock::time_point, std::function<void()> task) override {
    tasks.push_back(std::move(task));
  }
  void run_all() {
    // A task may queue another (the next held frame of a pipeline).
    for (int round = 0; round < 1000 && !tasks.empty(); ++round) {
      auto batch = std::move(tasks);
      tasks.clear();
      for (auto& task : batch) task();
    }
  }
  std::vector<std::function<void()>> tasks;
};

ScanResult scan_for(const DeviceProfile& profile) {
  ScanResult scan;
  const std::size_t steps = profile.step_count();
  for (std::size_t i = 0; i < steps; ++i) {
    const auto d = static_cast<std::uint16_t>(60 + (i * 37) % 60000);
    scan.distances.push_back(d);
    scan.intensities.push_back(static_cast<std::uint16_t>(i % 4096));
    EchoRecord echo;
    echo.count = static_cast<std::uint8_t>(1 + i % 3);
    for (std::size_t k = 0; k < 3; ++k) {
      echo.distance[k] = static_cast<std::uint16_t>(d + 10 * k);
      echo.intensity[k] = static_cast<std::uint16_t>(100 * k);
    }
    scan.echoes.push_back(echo);
  }
  scan.timestamp_ns = 42'000'000;
  return scan;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto builtins = profile::builtin_profiles();
  const DeviceProfile device_profile = builtins[data[0] % builtins.size()].make();
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto clock = std::make_shared<Clock>();
  Rotor rotor;
  DeviceState state;
  ScanClock scan_clock(clock.get(), &rotor, device_profile, 0);
  kv::simulation::ScanHub scans;
  StreamHub hub(device_profile);
  auto timer = std::make_shared<Timer>();
  auto device = std::make_shared<ZevaDevice>(device_profile, nullptr, nullptr, clock, &state,
                                             &scan_clock, nullptr, &hub);
  device->set_scans(kv::simulation::SnapshotHandle(&scans));
  device->set_reply_timer(timer);
  const ScanResult scan = scan_for(device_profile);
  scans.publish({0, 1, 0, scan});

  auto first = std::make_shared<Sink>();
  auto second = std::make_shared<Sink>();
  device->on_session_opened(1, first);
  device->on_session_opened(2, second);

  // The session cuts frames at LF and never hands over one longer than its frame limit.
  constexpr std::size_t kMaxFrameBytes = 8192;
  while (!bytes.empty()) {
    auto lf = bytes.find('\n');
    lf = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view frame = bytes.substr(0, lf);
    bytes.remove_prefix(lf);
    if (frame.size() > kMaxFrameBytes) continue;
    if (frame.front() == '\x01') {
      clock->now_ns += 25'000'000;
      timer->run_all();
      continue;
    }
    if (frame.front() == '\x02') {
      hub.on_boundary(scan);
      continue;
    }
    std::uint64_t session = 1;
    if (frame.front() == '\x03') {
      session = 2;
      frame.remove_prefix(1);
    }
    const std::vector<char> reply = device->on_frame(session, frame);
    if (!reply.empty()) check_reply(std::string_view(reply.data(), reply.size()));
  }
  hub.on_boundary(scan);
  // One session goes while its held replies still wait; the other sees its replies through.
  device->on_session_closed(2);
  clock->now_ns += 60'000'000'000;
  timer->run_all();
  device->on_session_closed(1);
  timer->run_all();
  return 0;
}
