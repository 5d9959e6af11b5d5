// The runtime's recordings: the scan worker feeds the recording writer, in the simulation and
// in the gateway workspace over a real emulated scanner (connected as the connection pane
// connects), whose identity the file then carries, and in the proxy workspace, whose frames
// carry the times they arrived; and a recording opened in the simulation, which the emulated
// port plays only in Replay.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/profile_library.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_reader.h"
#include "kv/replay/replay_scan_provider.h"
#include "services/tests/live_link_test_support.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "settings/event_recorder_settings.h"
#include "test_support_temp_dir.h"
#include "view_models/connection_view_model.h"
#include "view_models/live_timeline_view_model.h"
#include "view_models/tests/port_client.h"
#include "view_models/tests/runtime_gateway_link.h"
#include "services/tests/lwr_test_files.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using testing::HeadlessScanner;
using testing::PortClient;
using testing::wait_until;
using namespace std::chrono_literals;

// Reads and discards what a streaming client receives, on a thread of its own, so that the
// server never closes it for falling behind.
class Drain {
 public:
  explicit Drain(int fd)
      : thread_([this, fd] {
          char buffer[65536];
          while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
          }
        }) {}
  ~Drain() {
    stop_ = true;
    thread_.join();
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class EditorRuntimeRecording : public testing::TempAppDataTest {
 protected:
  // Records until the writer has written `frames`, stops, and reads the file back.
  static kv::replay::LwrRecording record(EditorRuntime& runtime, const std::filesystem::path& path,
                                         std::uint64_t frames) {
    auto& service = *runtime.recording_service();
    EXPECT_TRUE(service.start(path).started);
    EXPECT_TRUE(wait_until([&] { return service.status().frames_written >= frames; }, 60s))
        << service.status().frames_written;
    service.stop();
    EXPECT_EQ(service.status().state, RecorderState::idle) << service.status().last_error;
    auto read = kv::replay::read_lwr_file(path);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    if (!read) return {};
    EXPECT_EQ(read.value().frames.size(), service.status().frames_written);
    return std::move(read).value();
  }
};

TEST_F(EditorRuntimeRecording, TheScanWorkerFeedsTheRecordingInTheSimulation) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_NE(runtime.recording_service(), nullptr);
  ASSERT_NE(runtime.replay_service(), nullptr);
  ASSERT_NE(runtime.event_recorder_service(), nullptr);
  const auto recording = record(runtime, dir_.path() / "sim_001.lwr", 5);
  EXPECT_EQ(recording.model, config().profile.identity.model);
  EXPECT_EQ(recording.serial_number, config().profile.identity.serial);

  // The recording opens in the replay workspace it was made for.
  const auto opened = runtime.replay_service()->open(dir_.path() / "sim_001.lwr");
  EXPECT_TRUE(opened.opened);
  EXPECT_EQ(runtime.replay_service()->status().frame_count, recording.frames.size());
}

TEST_F(EditorRuntimeRecording, ARecordingOpenedInTheSimulationPlaysOnlyInTheReplayWorkspace) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  auto* workspaces = runtime.pipeline_service();
  ASSERT_NE(workspaces, nullptr);
  ASSERT_EQ(workspaces->mode(), ModeId::Simulation);
  auto& replay = *runtime.replay_service();
  // Forty frames of three steps, every step at 1500 mm plus the frame's index.
  ASSERT_TRUE(replay.open(testing::write_lwr(dir_.path() / "take.lwr", 40)).opened);
  EXPECT_TRUE(replay.status().loaded);
  EXPECT_EQ(replay.controller(), nullptr);
  const auto simulated = config().profile.identity;
  const auto recorded = kv::replay::profile_from_header(*replay.recording()).identity;
  ASSERT_NE(recorded.product, simulated.product);

  PortClient client(runtime.server()->tcp_server().bound_port());
  ASSERT_TRUE(client.connected());
  auto identity = client.identity();
  EXPECT_EQ(identity["VEND"], simulated.vendor);
  EXPECT_EQ(identity["PROD"], simulated.product);
  auto scan = client.one_scan();
  ASSERT_TRUE(scan.has_value()) << "no frame of the simulation after MD";
  EXPECT_EQ(scan->ranges.size(), 3U);

  // Entering Replay plays the recording on the port.
  ASSERT_EQ(workspaces->request_mode(ModeId::Replay, false).status, ModeRequestStatus::done);
  ASSERT_NE(replay.controller(), nullptr);
  replay.controller()->set_loop(true);
  replay.play();
  identity = client.identity();
  EXPECT_EQ(identity["VEND"], recorded.vendor);
  EXPECT_EQ(identity["PROD"], recorded.product);
  scan = client.one_scan();
  ASSERT_TRUE(scan.has_value()) << "no frame of the recording after MD";
  ASSERT_EQ(scan->ranges.size(), 3U);
  for (const auto& range : scan->ranges) {
    EXPECT_FALSE(range.error.has_value());
    EXPECT_GE(range.distance_mm, 1500U);
    EXPECT_LT(range.distance_mm, 1540U);
    EXPECT_EQ(range.distance_mm, scan->ranges.front().distance_mm);
  }

  // Back to the simulation: its identity and its frames again, the recording still held.
  ASSERT_EQ(workspaces->request_mode(ModeId::Simulation, false).status, ModeRequestStatus::done);
  EXPECT_EQ(replay.controller(), nullptr);
  EXPECT_TRUE(replay.status().loaded);
  identity = client.identity();
  EXPECT_EQ(identity["PROD"], simulated.product);
  EXPECT_TRUE(client.one_scan().has_value()) << "no frame of the simulation after MD";
}

TEST_F(EditorRuntimeRecording, AGatewayRecordingCarriesTheScannersIdentity) {
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_NE(runtime.gateway_service(), nullptr);
  runtime.set_gateway_workspace_source([] { return kv::runtime::ModeId::Gateway; });
  runtime.set_gateway_link(false);
  const auto vm = testing::connect_as_the_pane(runtime, scanner.port);
  ASSERT_TRUE(wait_until([&] {
    vm->tick();
    return runtime.gateway_service()->connection_phase() == kv::devices::GatewayPhase::Complete &&
           runtime.gateway_service()->identity().has_value();
  }));
  const auto identity = *runtime.gateway_service()->identity();
  ASSERT_FALSE(identity.serial.empty());

  const auto recording = record(runtime, dir_.path() / "live_001.lwr", 5);
  EXPECT_EQ(recording.serial_number, identity.serial);
  EXPECT_EQ(recording.firmware_version, identity.firmware);
  EXPECT_EQ(recording.model, identity.product);

  scanner.run.send_signal(SIGTERM);
  ASSERT_TRUE(wait_until(
      [&] {
        return runtime.gateway_service()->connection_phase() != kv::devices::GatewayPhase::Complete;
      },
      30s));
}

// The stops that do not go through the data recorder panel, as the runtime wires them: "Stop
// and switch" of a held workspace switch and the taskbar's Stop. A recording published under
// the name chosen in the save dialog moves the name on, so the taskbar's next Record, which
// records to the runtime's copy of the next path, makes a new file beside it.
TEST_F(EditorRuntimeRecording, TheSwitchAndTheTaskbarStopsMoveTheNameOn) {
  using shell::ThumbButtonId;
  EditorRuntime runtime(config());
  runtime.boot(3);
  auto& service = *runtime.recording_service();
  auto& workspaces = *runtime.pipeline_service();
  const auto frames_in = [](const std::filesystem::path& path) -> std::optional<std::size_t> {
    const auto read = kv::replay::read_lwr_file(path);
    return read ? std::optional<std::size_t>(read.value().frames.size()) : std::nullopt;
  };
  const auto record_a_few = [&] {
    const std::uint64_t from = service.status().frames_written;
    runtime.handle_thumb_button(ThumbButtonId::record);
    EXPECT_EQ(service.status().state, RecorderState::recording);
    EXPECT_TRUE(wait_until([&] { return service.status().frames_written >= from + 3; }, 60s));
  };
  const auto chosen = dir_.path() / "crash1.lwr";
  service.set_next_path(chosen, true);  // as the save dialog's answer sets it

  record_a_few();
  ASSERT_EQ(workspaces.request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::pending_confirmation);
  workspaces.resolve_pending(true);  // "Stop and switch"
  EXPECT_EQ(workspaces.mode(), ModeId::Replay);
  const auto first = frames_in(chosen);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(service.status().next_path, dir_.path() / "crash1_002.lwr");
  EXPECT_EQ(runtime.recording_path(), (dir_.path() / "crash1_002.lwr").string());

  ASSERT_EQ(workspaces.request_mode(ModeId::Simulation, false).status, ModeRequestStatus::done);
  record_a_few();
  runtime.handle_thumb_button(ThumbButtonId::stop_recording);
  EXPECT_EQ(frames_in(chosen), first) << "the first recording was replaced";
  EXPECT_TRUE(frames_in(dir_.path() / "crash1_002.lwr").has_value());
  EXPECT_EQ(runtime.recording_path(), (dir_.path() / "crash1_003.lwr").string());
}

// A loop range set on the replay is what the port serves: every frame a client streams lies in
// it, and the frame after its end is its start.
TEST_F(EditorRuntimeRecording, TheReplaysLoopRangeIsWhatThePortServes) {
  EditorRuntime runtime(config());
  runtime.boot(3);
  auto& replay = *runtime.replay_service();
  ASSERT_EQ(runtime.pipeline_service()->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::done);
  // Frames 25 ms apart, every step at 1500 mm plus the frame's index.
  ASSERT_TRUE(replay.open(testing::write_lwr(dir_.path() / "take.lwr", 200)).opened);
  ASSERT_NE(replay.controller(), nullptr);
  replay.set_loop_range(kv::replay::ReplayController::LoopRange{100, 110});
  replay.seek(105);

  PortClient client(runtime.server()->tcp_server().bound_port());
  ASSERT_TRUE(client.connected());
  const auto ack = client.ask("MD0000000201000\n");
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ(ack->status, "00");
  replay.play();
  auto served = testing::streamed_frame_indices(client, 1500, 3, 400);
  replay.pause();
  // The frame the replay showed when it opened may still be on its way to the port when the
  // client asks: a busy machine can hold the replay's thread between taking that frame and
  // handing it over, past the seek. That one alone may come before the seek's frame.
  if (!served.empty() && served.front() == 0U) served.erase(served.begin());
  ASSERT_GE(served.size(), 3U);
  EXPECT_EQ(served.front(), 105U);
  testing::expect_only_the_loop(served, 100, 110);
  // Round three times: the stream went on.
  EXPECT_EQ(std::count(served.begin(), served.end(), 100U), 3) << ::testing::PrintToString(served);
}

// A recording longer than ten minutes at 40 Hz opens as a short one does: 26,001 frames of the
// MSR-1A's 1081 steps (a little longer than the 26,000 that once asked for more than a flat
// gigabyte and were refused), written at test time. The replay covers all of it, and a client
// streaming from the port gets its last frames, in order, no sooner than the recording's 25 ms
// apart allow.
TEST_F(EditorRuntimeRecording, ARecordingOfMoreThan26000FramesOpensAndPlaysAtItsPace) {
  constexpr std::uint64_t kFrames = 26'001;
  constexpr std::uint32_t kGapMs = 25;
  // Every step of frame k at 1000 mm + k % 8000, within the MSR-1A's 10 m.
  const auto distance_of = [](std::uint64_t k) { return 1000 + k % 8000; };
  const auto profile = kv::devices::profile::builtin_msr1a();
  const auto path = dir_.path() / "long.lwr";
  {
    std::ofstream out(path, std::ios::binary);
    out << kv::replay::format_header(profile, std::nullopt, kv::replay::CaptureMode::Distance);
    std::string record;
    for (std::uint64_t k = 0; k < kFrames; ++k) {
      record = "[timestamp]\n" + std::to_string(k * kGapMs) +
               "\n[logtime]\n2025-03-07 14:05:09.042\n[scan]\n";
      const std::string token = std::to_string(distance_of(k)) + ";";
      for (std::size_t i = 0; i < profile.step_count(); ++i) record += token;
      record += "\n[inputs]\n262143\n[outputs]\n262143\n";
      out << record;
    }
    ASSERT_TRUE(out.good());
  }

  EditorRuntime runtime(config());
  runtime.boot(3);
  auto& replay = *runtime.replay_service();
  ASSERT_EQ(runtime.pipeline_service()->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::done);
  const auto opened = replay.open(path);
  ASSERT_TRUE(opened.opened) << opened.reason;
  ASSERT_NE(replay.controller(), nullptr);
  EXPECT_EQ(replay.status().frame_count, kFrames);
  EXPECT_EQ(replay.status().duration_ns,
            static_cast<std::int64_t>((kFrames - 1) * kGapMs) * 1'000'000);
  ASSERT_NE(replay.analysis(), nullptr);
  EXPECT_EQ(replay.analysis()->gap_us.size(), kFrames);
  EXPECT_EQ(replay.analysis()->max_gap_us, kGapMs * 1000);

  constexpr std::uint64_t kFrom = kFrames - 40;
  replay.seek(kFrom);
  PortClient client(runtime.server()->tcp_server().bound_port());
  ASSERT_TRUE(client.connected());
  const auto ack = client.ask("MD0000000201000\n");
  ASSERT_TRUE(ack.has_value());
  ASSERT_EQ(ack->status, "00");
  const auto played = std::chrono::steady_clock::now();
  replay.play();
  std::vector<std::uint64_t> served;
  std::chrono::steady_clock::time_point last_came{};
  while (served.empty() || served.back() != kFrames - 1) {
    const auto frame = client.next();
    ASSERT_TRUE(frame.has_value()) << "the stream ended: " << ::testing::PrintToString(served);
    const auto scan = kv::devices::zeva::decode_distance_reply(*frame);
    ASSERT_TRUE(scan.has_value());
    ASSERT_FALSE(scan->ranges.empty());
    // The frame's recorded time since the first is its stamp on the wire.
    const std::uint64_t k = scan->timestamp / kGapMs;
    EXPECT_EQ(scan->ranges.front().distance_mm, distance_of(k)) << k;
    served.push_back(k);
    last_came = std::chrono::steady_clock::now();
  }
  // The frame the replay showed when it opened may still be on its way to the port when the
  // client asks (see the loop range's test above): only that one may come before the seek's.
  if (served.front() == 0U) served.erase(served.begin());
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front(), kFrom) << ::testing::PrintToString(served);
  EXPECT_TRUE(std::is_sorted(served.begin(), served.end())) << ::testing::PrintToString(served);
  // Played from the seek's frame on: the last one is due 39 gaps after play, never sooner (a
  // wake-up may come a millisecond early); a busy machine may only make it later.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(last_came - played);
  EXPECT_GE(took.count(), static_cast<long long>((kFrames - 1 - kFrom) * kGapMs) - 2);
  EXPECT_LT(took.count(), static_cast<long long>((kFrames - 1 - kFrom) * kGapMs) + 30'000);
  replay.pause();
}

// The "Reconnect" trigger over a real scanner that stops and comes back: nothing while the link
// is lost and its retries fail; one trigger once the link streams again.
TEST_F(EditorRuntimeRecording, TheReconnectTriggerFiresWhenARestartedScannerStreamsAgain) {
  auto scanner = std::make_unique<HeadlessScanner>();
  ASSERT_TRUE(scanner->ready()) << scanner->run.out() << scanner->run.err();
  const std::uint16_t port = scanner->port;
  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_NE(runtime.gateway_service(), nullptr);
  ASSERT_NE(runtime.event_recorder_service(), nullptr);
  runtime.set_gateway_workspace_source([] { return kv::runtime::ModeId::Gateway; });
  runtime.set_gateway_link(false);
  auto& gateway = *runtime.gateway_service();
  kv::devices::GatewayConfig link;
  link.host = "127.0.0.1";
  link.port = port;
  // Retries enough to outlast a sanitised scanner's restart on a busy machine.
  link.attempt_budget = 50;
  gateway.connect(link);
  const auto streaming = [&] {
    return gateway.connection_phase() == kv::devices::GatewayPhase::Complete;
  };
  ASSERT_TRUE(wait_until(streaming, 60s)) << gateway.status().status_text;

  auto& events = *runtime.event_recorder_service();
  EventRecorderSettings settings;
  settings.enabled = true;
  settings.output_dir = dir_.path() / "events";
  settings.conditions.resize(1);
  settings.conditions[0].type = TriggerType::reconnect;
  settings.pre_event_seconds = 1;
  settings.post_event_seconds = 1;
  events.set_settings(settings);
  const auto tick = [&] {
    runtime.tick_recording_services();
    return events.snapshot().status;
  };
  ASSERT_TRUE(wait_until([&] { return tick().buffered_frames > 0; }, 30s));

  // Stopped: lost, then retried in vain at least twice; the event recorder stays idle.
  scanner->run.send_signal(SIGTERM);
  scanner->run.wait_exit();
  scanner.reset();
  const std::uint64_t counted = gateway.status().reconnect_count;
  ASSERT_TRUE(wait_until(
      [&] {
        EXPECT_FALSE(tick().session_open) << "triggered while the link was down";
        return gateway.status().reconnect_count >= counted + 3 && !streaming();
      },
      60s))
      << gateway.status().reconnect_count;
  EXPECT_FALSE(tick().session_open);

  // Back on the same port: the trigger waits for the link to stream again.
  kv::headless::testing::ProgramRun restarted(
      {"--device-name", "msr1a", "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(restarted.wait_for_output("TcpServer listening on ")) << restarted.err();
  ASSERT_TRUE(wait_until(
      [&] {
        // The link that came back keeps streaming: the tick that triggered saw it stream.
        const bool open = tick().session_open;
        if (open) {
          EXPECT_TRUE(streaming()) << "triggered before the link streamed again";
        }
        return open;
      },
      60s))
      << gateway.status().status_text;
  // Written once its post-event second has passed.
  ASSERT_TRUE(wait_until([&] { return tick().files_written == 1 && !tick().session_open; }, 30s));
  const auto written = kv::replay::read_lwr_file(events.snapshot().status.last_file);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_EQ(written.value().event_markers.size(), 1U);
  EXPECT_EQ(written.value().event_markers[0].kind, "reconnect");
  EXPECT_EQ(written.value().event_markers[0].label, "Reconnect event");
  // It holds frames of the link that came back, after the trigger.
  EXPECT_LT(written.value().event_markers[0].frame_index + 1, written.value().frames.size());
  gateway.disconnect();
}

// In the Proxy workspace, over the real emulated scanner behind a link opened as "Connect to
// Sensor" opens it, with a client streaming through the editor's port: the frames carry the
// times they arrived, so the Timing view's live rate counts the last second's frames rather than
// all it holds, and a recording made meanwhile carries real frame times.
TEST_F(EditorRuntimeRecording, AProxyRecordingAndTheTimingViewCarryTheFramesTimes) {
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  EditorRuntime runtime(config());
  runtime.boot(3);
  ASSERT_EQ(runtime.pipeline_service()->request_mode(ModeId::Proxy, false).status,
            ModeRequestStatus::done);
  auto& proxy = *runtime.proxy_service();
  auto settings = proxy.settings();
  settings.host = "127.0.0.1";
  settings.port = scanner.port;
  proxy.apply_settings(settings);
  proxy.open_upstream();
  ASSERT_TRUE(wait_until(
      [&] { return proxy.status().upstream_state == kv::network::TransportState::Connected; },
      30s));

  LiveTimelineViewModel timing(*runtime.scan_stream(), *runtime.pipeline_service(),
                               *runtime.gateway_service(), proxy, *runtime.replay_service());
  kv::headless::testing::TcpClient client(runtime.server()->tcp_server().bound_port());
  ASSERT_TRUE(client.connected());
  client.send("MD0000108001000\n");
  const Drain drain(client.fd());
  // The view sees the frames the UI thread polls, as the window's frames do. Frames that carry
  // the time they arrived spread over the seconds of the stream; the live rate then counts
  // only the last second's, not every frame the view holds.
  const auto held_span_ns = [&] {
    const auto samples = timing.samples();
    return samples.empty() ? 0 : samples.back().host_ns - samples.front().host_ns;
  };
  ASSERT_TRUE(wait_until(
      [&] {
        runtime.scan_stream()->poll();
        return timing.sample_count() >= 100 && held_span_ns() > 1'500'000'000;
      },
      60s))
      << timing.sample_count() << " frames held over " << held_span_ns() << " ns";
  const double live_hz = timing.source_status().live_rate_hz;
  RecordProperty("live_rate_hz", std::to_string(live_hz));
  EXPECT_GT(live_hz, 0.0);
  EXPECT_LT(live_hz, static_cast<double>(timing.sample_count()));

  // The recording's frame times rise with the frames' arrival, within the time it took.
  const auto started = std::chrono::steady_clock::now();
  const auto recording = record(runtime, dir_.path() / "proxy_001.lwr", 40);
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  ASSERT_GE(recording.frames.size(), 40U);
  for (std::size_t i = 1; i < recording.frames.size(); ++i) {
    EXPECT_GE(recording.frames[i].timestamp_ms(), recording.frames[i - 1].timestamp_ms()) << i;
  }
  const auto span_ms =
      recording.frames.back().timestamp_ms() - recording.frames.front().timestamp_ms();
  RecordProperty("recording_span_ms", std::to_string(span_ms));
  RecordProperty("recording_frames", std::to_string(recording.frames.size()));
  EXPECT_GT(span_ms, 0U) << "the frames carry no times of their own";
  EXPECT_LE(span_ms, took_ms);
}

}  // namespace
}  // namespace kv::editor
