// A real scanner's bytes as the system reads them. They are cut into lines as the client
// transports cut them (a line past their limit drops the link, and the readers start over),
// then go through the gateway's reading (the reply assembler, the identity and geometry
// readers, the scan decoders and the scans made of them) and the proxy's (the sniffer with its
// scan provider and observer, the traffic log and the raw recording). What either learns
// reaches the emulated device as the pipeline hands it on: the scanner's VV, PP and II replies,
// its geometry when it fits a profile, its scans. Every reply the device then gives its own
// clients must still read back whole, checksums included.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kv/core/logging.h"
#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/devices/gateway_parse.h"
#include "kv/devices/rotor.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "kv/devices/zeva_device.h"
#include "kv/network/session_sink.h"
#include "kv/proxy/proxy_log.h"
#include "kv/proxy/proxy_sniffer.h"
#include "kv/simulation/scan_hub.h"
#include "kv/simulation/scan_runner.h"

namespace {

using namespace kv::devices;

void check(bool condition) {
  if (!condition) std::abort();
}

// The client transports' longest line, LF included; a longer one ends the read with an error.
constexpr std::size_t kMaxLineBytes = 16384;

std::vector<std::string_view> lines_of(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    auto lf = bytes.find('\n');
    lf = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(0, lf));
    bytes.remove_prefix(lf);
  }
  return lines;
}

// Reads the emulated device's replies back as its clients do: every reply must assemble
// without a checksum failure and end with its empty line.
class ReplyChecker final : public IZevaClientHandler {
 public:
  void on_reply(const ZevaReply& reply) override { check(!reply.echo.empty()); }
  void on_malformed(std::string_view, std::string_view) override { check(false); }
};

void check_device_reply(std::string_view reply) {
  if (reply.empty()) return;
  check(reply.size() >= 2 && reply.substr(reply.size() - 2) == "\n\n");
  // One reply: its empty line is its last.
  check(reply.find("\n\n") == reply.size() - 2);
  ZevaClient client(std::make_shared<ReplyChecker>());
  for (const auto line : lines_of(reply)) client.feed_line(line);
  check(client.pending_lines() == 0);
}

class CheckingSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    check_device_reply(std::string_view(bytes.data(), bytes.size()));
  }
  void close() override {}
};

class Clock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return 1'000'000'000; }
};

class Rotor final : public IRotor {
 public:
  RotorSample sample() const override { return {false, 2400.0f, 0.0f, std::nullopt}; }
};

// The emulated side: the device and the hubs the gateway and the proxy feed.
struct Emulated {
  Emulated()
      : profile(profile::builtin_profiles()[0].make()),
        clock(std::make_shared<Clock>()),
        scan_clock(clock.get(), &rotor, profile, 0),
        hub(profile),
        device(std::make_shared<ZevaDevice>(profile, nullptr, nullptr, clock, &state, &scan_clock,
                                            nullptr, &hub)) {
    device->set_scans(kv::simulation::SnapshotHandle(&scans));
    device->on_session_opened(1, std::make_shared<CheckingSink>());
  }

  void ask(std::string_view request) {
    const auto reply = device->on_frame(1, request);
    check_device_reply(std::string_view(reply.data(), reply.size()));
  }

  DeviceProfile profile;
  std::shared_ptr<Clock> clock;
  Rotor rotor;
  DeviceState state;
  ScanClock scan_clock;
  kv::simulation::ScanHub scans;
  StreamHub hub;
  std::shared_ptr<ZevaDevice> device;
  std::optional<GatewayGeometry> geometry;
};

void check_scan(const zeva::DecodedScan& decoded) {
  const ScanResult scan = to_scan_result(decoded);
  check(scan.distances.size() == decoded.ranges.size());
  check(scan.intensities.size() == decoded.intensities.size());
  check(scan.echoes.size() == decoded.echoes.size());
  for (const auto& echo : scan.echoes) check(echo.count <= 3);
}

// What the gateway does with each reply it reads, and what the pipeline passes on to the
// device from it.
class GatewayReader final : public IZevaClientHandler {
 public:
  explicit GatewayReader(Emulated& emulated) : emulated_(emulated) {}

  void on_reply(const ZevaReply& reply) override {
    const auto fields = zeva::parse_info_fields(reply.data);
    const GatewayIdentity identity = parse_identity(fields);
    (void)identity;
    const GatewayGeometry geometry = parse_geometry(fields);
    check(geometry.min_distance <= 65535 && geometry.max_distance <= 65535);
    (void)zeva::parse_status_info(reply);

    // The handshake takes a reply whose echo is the command it waits for, with status 00; the
    // PP reply only with a window and a step count. The pipeline passes the replies on to the
    // device, and the geometry when it fits a profile.
    const std::string_view echo = reply.echo;
    if ((echo == "VV" || echo == "II") && reply.status == "00") {
      emulated_.device->set_info_override(&reply);
    }
    if (echo == "PP" && reply.status == "00" && geometry.start_step < geometry.end_step &&
        geometry.total_steps > 0) {
      emulated_.device->set_info_override(&reply);
      if (geometry_fits_profile(geometry)) {
        check(geometry.start_step >= 0 && geometry.end_step <= 9999);
        emulated_.geometry = geometry;
        emulated_.device->set_geometry_override(&geometry);
      }
    }

    // The gateway decodes by the scan mode it asked for; any of them may meet any reply.
    for (const auto& decoded :
         {zeva::decode_distance_reply(reply), zeva::decode_distance_intensity_reply(reply),
          zeva::decode_multiecho_reply(reply), zeva::decode_multiecho_intensity_reply(reply),
          zeva::decode_io_distance_reply(reply), zeva::decode_io_distance_intensity_reply(reply)}) {
      if (!decoded) continue;
      check_scan(*decoded);
      ScanResult scan = to_scan_result(*decoded);
      scan.sensor_timestamp_ms = decoded->timestamp;
      kv::simulation::ScanHub::publish_copy(&emulated_.scans, 2, ++sequence_, scan);
      emulated_.hub.on_boundary(scan);
    }
  }
  void on_malformed(std::string_view, std::string_view) override {}

 private:
  Emulated& emulated_;
  std::uint64_t sequence_ = 0;
};

class Observer final : public kv::proxy::IProxyObserver {
 public:
  explicit Observer(Emulated& emulated) : emulated_(emulated) {}
  void on_scan(const ScanResult& scan) override {
    check(scan.intensities.empty() || scan.intensities.size() == scan.distances.size());
  }
  void on_identity(const GatewayIdentity&) override {}
  void on_geometry(const GatewayGeometry& geometry) override {
    // The sniffer hands on only what fits a profile.
    check(geometry_fits_profile(geometry));
    emulated_.geometry = geometry;
    emulated_.device->set_geometry_override(&geometry);
  }
  void on_io_frame(const zeva::IoFrame& io) override {
    check(io.inputs <= 0x3FFFF && io.outputs <= 0x3FFFF);
  }

 private:
  Emulated& emulated_;
};

bool one_log_line(std::string_view text) {
  return text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Emulated emulated;

  auto gateway = std::make_shared<GatewayReader>(emulated);
  ZevaClient gateway_client(gateway);

  kv::simulation::PassthroughRunner runner;
  kv::simulation::ScanHub proxy_scans;
  runner.set_publisher(&proxy_scans, 3);
  kv::proxy::ProxyScanProvider provider(std::make_shared<Clock>());
  Observer observer(emulated);
  kv::proxy::ProxySniffer sniffer(runner);
  sniffer.set_provider(&provider);
  sniffer.set_observer(&observer);
  kv::proxy::ProxyLog log(16, 1u << 16);
  kv::proxy::ProxyRawRecorder raw(16);
  check(log.start_recording("/dev/null").ok());
  check(raw.start_recording("/dev/null").ok());

  std::int64_t time = 0;
  for (const auto line : lines_of(bytes)) {
    if (line.size() > kMaxLineBytes) {
      // The transport drops the link; both readers start over on the next one.
      gateway_client.clear();
      sniffer.reset();
      continue;
    }
    gateway_client.feed_line(line);
    sniffer.feed(line);

    kv::proxy::ProxyLogEntry entry;
    entry.time = time += 1000;
    entry.kind = kv::proxy::ProxyLogKind::rx;
    entry.payload.assign(line.begin(), line.end());
    // The same bytes as a client's frame, as the relay describes what it forwards.
    entry.text = kv::proxy::summarize_frame(line);
    check(one_log_line(entry.text));
    if (!entry.text.empty()) check(entry.text.substr(0, 2) == line.substr(0, 2));
    check(one_log_line(kv::proxy::format_log_line(entry, 0)));
    log.append(std::move(entry));
    raw.record(kv::proxy::ProxyLogKind::rx, line);
  }
  check(log.tail(100).size() <= 16);
  const auto slice = log.entries_since(0, 8);
  check(slice.entries.size() <= 8);
  log.stop_recording();
  for (const auto& line : raw.tail(100)) check(line.find('\n') == std::string::npos);
  raw.stop_recording();

  // What the editor shows as the scanner's information.
  for (const char* command : {"VV", "PP", "II"}) {
    if (const auto cached = sniffer.cached_reply(command)) {
      check(cached->status == "00" && cached->echo.substr(0, 2) == command);
      (void)zeva::parse_info_fields(cached->data);
    }
  }
  kv::devices::ScanResult out;
  for (const std::size_t steps : {std::size_t{0}, std::size_t{1081}}) {
    const std::vector<float> angles(steps, 0.0f);
    provider.next_scan(out, kv::simulation::StepWindow{0, 1080, 1}, angles);
    if (steps != 0 && out.status == kScanStatusOk) check(out.distances.size() == steps);
  }

  // The device's answers to its own client over what it was handed.
  emulated.ask("VV\n");
  emulated.ask("PP\n");
  emulated.ask("II\n");
  const std::int32_t first = emulated.geometry ? emulated.geometry->start_step : 0;
  const std::int32_t last = emulated.geometry ? emulated.geometry->end_step : 1080;
  for (const char* command : {"GD", "GE", "HD", "HE", "GF", "GG"}) {
    emulated.ask(fmt::format("{}{:04}{:04}01\n", command, first, last));
  }
  emulated.ask(fmt::format("ME{:04}{:04}01000\n", first, last));
  if (const auto latest = emulated.scans.latest_shared()) emulated.hub.on_boundary(latest->result);
  emulated.device->on_session_closed(1);
  return 0;
}
