// Client bytes into the emulated device, as a session hands them over: the session's own
// framing cuts them into frames, received in pieces of a size the input picks; frames are
// pipelined behind held replies, on two sessions, with stream boundaries and the reply timer's
// work in between. Every reply must keep the framing a client relies on, and a session whose
// reading the device paused must be resumed once its held replies have gone out.
//
// Input: the first byte picks the built-in model, whether it answers after a response delay
// (then every reply is held and released by the timer), and the receive size; the rest is the
// bytes the clients send. A frame that starts with 0x01 moves the clock on and runs the reply
// timer's queued work, one with 0x02 a stream boundary; one with 0x03 goes, without that byte,
// to the second session. The first session's sink pauses and resumes its reading as a real
// session does; the second has no flow control, so the device closes it when too many frames
// wait behind a held reply.

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "kv/network/detail/frame_buffer.h"
#include "kv/network/session_flow_control.h"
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

class Sink final : public kv::network::ISessionSink, public kv::network::ISessionFlowControl {
 public:
  void send(std::vector<char> bytes) override {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    check_reply(std::string_view(bytes.data(), bytes.size()));
  }
  void close() override { closed = true; }
  void pause_reading() override { paused = true; }
  void resume_reading() override { paused = false; }

  bool closed = false;
  bool paused = false;

 private:
  std::mutex mutex_;
};

// A sink without flow control, as a sink other than a server session may be.
class PlainSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    if (!bytes.empty()) check_reply(std::string_view(bytes.data(), bytes.size()));
  }
  void close() override { closed = true; }

  bool closed = false;
};

// The process's steady clock, moved on by the input: instants it gives are ones the device may
// hold a reply until, as with the server's own clock.
class Clock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return origin_ns + moved_ns; }
  bool is_steady_clock() const noexcept override { return true; }

  std::int64_t origin_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t moved_ns = 0;
};

// Turns with the clock, so that a request lands anywhere in a revolution.
class Rotor final : public IRotor {
 public:
  explicit Rotor(const Clock& clock) : clock_(clock) {}
  RotorSample sample() const override {
    constexpr double kPeriodNs = 60e9 / 2400.0;
    const double turns = static_cast<double>(clock_.moved_ns) / kPeriodNs;
    // The reading is of the clock's present, as a rotor stepped right now would give it.
    return {false, 2400.0f, static_cast<float>((turns - std::floor(turns)) * 6.283185307179586),
            clock_.now()};
  }

 private:
  const Clock& clock_;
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
  return scan;
}

// The session's receive sizes the input picks from: all at once, byte by byte, and cuts that
// land inside frames.
constexpr std::size_t kReceiveSizes[] = {65536, 1, 7, 300};

// The session's frame limit (the server's default).
constexpr std::size_t kMaxFrameBytes = 8192;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto builtins = profile::builtin_profiles();
  const std::size_t models = builtins.size();
  DeviceProfile device_profile = builtins[data[0] % models].make();
  if ((data[0] / models) % 2 == 1)
    device_profile.timing.response_delay = std::chrono::milliseconds(2);
  const std::size_t receive = kReceiveSizes[(data[0] / (2 * models)) % std::size(kReceiveSizes)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto clock = std::make_shared<Clock>();
  Rotor rotor(*clock);
  DeviceState state;
  ScanClock scan_clock(clock.get(), &rotor, device_profile, 0);
  kv::simulation::ScanHub scans;
  StreamHub hub(device_profile);
  auto timer = std::make_shared<Timer>();
  auto device = std::make_shared<ZevaDevice>(device_profile, nullptr, nullptr, clock, &state,
                                             &scan_clock, nullptr, &hub);
  device->set_scans(kv::simulation::SnapshotHandle(&scans));
  device->set_reply_timer(timer);
  ScanResult scan = scan_for(device_profile);
  // Stamped ahead of the clock: a single-scan request then waits for the scan's moment.
  const auto publish = [&] {
    scan.timestamp_ns = clock->now() + 20'000'000;
    scans.publish({0, 1, 0, scan});
  };
  publish();

  auto first = std::make_shared<Sink>();
  auto second = std::make_shared<PlainSink>();
  device->on_session_opened(1, first);
  device->on_session_opened(2, second);
  bool second_open = true;

  const auto run_timer = [&] {
    clock->moved_ns += 7'000'000;
    timer->run_all();
  };
  const auto handle = [&](std::string_view frame) {
    if (frame.front() == '\x01') {
      run_timer();
      return;
    }
    if (frame.front() == '\x02') {
      publish();
      hub.on_boundary(scan);
      return;
    }
    std::uint64_t session = 1;
    if (frame.front() == '\x03') {
      session = 2;
      frame.remove_prefix(1);
      if (!second_open) return;
    }
    const std::vector<char> reply = device->on_frame(session, frame);
    if (!reply.empty()) check_reply(std::string_view(reply.data(), reply.size()));
    if (second_open && second->closed) {
      // The server tells the device once the session it closed has gone.
      device->on_session_closed(2);
      second_open = false;
    }
  };

  kv::network::detail::FrameBuffer frames(kMaxFrameBytes);
  // A line longer than the frame limit ends the session, as the server ends it.
  while (!frames.full() && !first->closed) {
    const auto room = frames.prepare(receive);
    const std::size_t n = std::min(room.size(), bytes.size());
    std::copy_n(bytes.data(), n, room.data());
    bytes.remove_prefix(n);
    frames.commit(n);
    for (auto frame = frames.next_frame(); !frame.empty(); frame = frames.next_frame()) {
      handle(frame);
      frames.consume(frame.size());
      // A paused session reads on once its held replies are out: the timer gets them out.
      for (int round = 0; round < 100 && first->paused; ++round) run_timer();
      check(!first->paused);
    }
    // What follows the last LF of an ended input never becomes a frame.
    if (n == 0) break;
  }
  hub.on_boundary(scan);
  (void)device->on_input_ended(1);
  (void)device->owes_session(1);
  // One session goes while its held replies still wait; the other sees its replies through.
  if (second_open) device->on_session_closed(2);
  clock->moved_ns += 60'000'000'000;
  timer->run_all();
  check(!device->owes_session(1) || hub.subscription(1).has_value());
  device->on_session_closed(1);
  timer->run_all();
  return 0;
}
