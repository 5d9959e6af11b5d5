/*
 * Lets a test drive code written against the scan, gateway and proxy interfaces with no sensor or
 * network behind them. Frames are pushed: the test hands one over, it is stored, and listeners are
 * told at once. The two services are read instead: the test writes their public fields and the
 * overridden getters return those values on the next call. Writing a field emits nothing, so a
 * test that needs listeners to react has to emit changed() itself.
 */
#pragma once
// Stand-ins for the timeline's sources: a scan stream the test feeds frame by frame and
// gateway and proxy services that report a scripted status.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kv/runtime/gateway_module.h"
#include "services/gateway_service.h"
#include "services/proxy_service.h"
#include "services/scan_stream.h"

namespace kv::editor::testing {

// poll() and reset() do nothing, so frames come only from feed(), has_ never goes back to false
// and the version only rises.
class FedScanStream final : public IScanStream {
 public:
  void poll() override {}
  // Null until the first feed. After that it is the address of the one cached frame, whose
  // contents the next feed overwrites, so a caller that needs an older frame must copy it.
  const kv::devices::ScanFrame* current() const override { return has_ ? &frame_ : nullptr; }
  std::uint64_t version() const override { return version_; }
  kv::simulation::SnapshotHandle::Latest latest() const override { return {}; }
  void reset() override {}
  Signal<std::uint64_t>& frame_arrived() override { return arrived_; }

  // Publishes a frame as the stream's poll would: caches it and emits.
  void feed(const kv::devices::ScanFrame& frame) {
    // The frame and flag are set before the emit, so a listener that calls current() from its
    // callback already sees the new frame. The version is raised first as well: the first feed
    // emits 1, and version() returns 1 inside that callback.
    frame_ = frame;
    has_ = true;
    arrived_.emit(++version_);
  }

 private:
  kv::devices::ScanFrame frame_;
  bool has_ = false;
  std::uint64_t version_ = 0;
  Signal<std::uint64_t> arrived_;
};

// Only status() follows the script. The phase stays NotStarted even after connect(), and identity
// and geometry are absent throughout.
class StatusGateway final : public IGatewayService {
 public:
  GatewayStatus status() const override { return scripted; }
  kv::devices::GatewayPhase connection_phase() const override {
    return kv::devices::GatewayPhase::NotStarted;
  }
  void connect(kv::devices::GatewayConfig) override {}
  void disconnect() override {}
  void set_mode(kv::devices::GatewayScanMode) override {}
  void set_scan_window(kv::devices::GatewayScanWindow) override {}
  void request_ip_change(IpChangeRequest, IpChangeCallback) override {}
  void reboot_sensor() override {}
  std::optional<kv::devices::GatewayIdentity> identity() const override { return std::nullopt; }
  std::optional<kv::devices::GatewayGeometry> geometry() const override { return std::nullopt; }
  std::uint16_t supported_scan_commands() const override { return 0; }
  kv::runtime::modules::GatewayModule& module() override { return module_; }
  const kv::runtime::modules::GatewayModule& module() const override { return module_; }
  Signal<>& changed() override { return changed_; }

  GatewayStatus scripted;

 private:
  kv::runtime::modules::GatewayModule module_;
  Signal<> changed_;
};

// A proxy service whose status, recordings and tails the test scripts; the operations are
// counted.
class ScriptedProxyService final : public IProxyService {
 public:
  kv::proxy::ProxyStatus status() const override { return scripted; }
  kv::proxy::ProxySettings settings() const override { return stored; }
  void apply_settings(kv::proxy::ProxySettings s) override { stored = std::move(s); }
  void drop_client() override {}
  // Opening and closing are only counted. The scripted status does not follow, so a test sets it
  // by hand to show the upstream as open.
  void open_upstream() override { ++opens; }
  void close_upstream() override { ++closes; }
  // The requested length is ignored and the whole log comes back.
  std::vector<kv::proxy::ProxyLogEntry> log_tail(std::size_t) const override { return log; }
  // The scripted log's entries after `sequence`, at most `max`.
  kv::proxy::ProxyLogSlice log_entries_since(std::uint64_t sequence,
                                             std::size_t max) const override {
    kv::proxy::ProxyLogSlice slice;
    // Starting from the caller's own position means an empty slice hands that position back
    // unchanged. With entries 3, 5 and 8, asking after 3 with a maximum of 1 gives entry 5 and
    // last_sequence 5, and asking after 5 then gives 8. The log must be filled in ascending order
    // for this paging to work.
    slice.last_sequence = sequence;
    for (const auto& e : log) {
      if (e.sequence <= sequence || slice.entries.size() >= max) continue;
      slice.entries.push_back(e);
      slice.last_sequence = e.sequence;
    }
    return slice;
  }
  std::optional<kv::devices::ZevaReply> sensor_info(std::string_view command) const override {
    // Replies are looked up by the first two characters, so "AB12" finds the reply stored under
    // "AB" and a longer key is never found. A shorter command is used whole.
    const auto it = replies.find(std::string(command.substr(0, 2)));
    if (it == replies.end()) return std::nullopt;
    return it->second;
  }
  kv::core::Result<void> start_log_recording(std::filesystem::path path) override {
    // Recorded before the error check, so refused starts are listed too. A refused start leaves
    // the active flag and path as they were.
    log_starts.push_back(path);
    if (!log_start_error.empty()) return kv::core::Error{3, log_start_error};
    log_active = true;
    log_path = path.string();
    return {};
  }
  // The path is kept after stopping; only the active flag changes.
  void stop_log_recording() override { log_active = false; }
  bool log_recording_active() const override { return log_active; }
  std::string log_recording_path() const override { return log_path; }
  kv::core::Result<void> start_raw_recording(std::filesystem::path path) override {
    raw_starts.push_back(path);
    if (!raw_start_error.empty()) return kv::core::Error{3, raw_start_error};
    raw_active = true;
    raw_path = path.string();
    return {};
  }
  void stop_raw_recording() override { raw_active = false; }
  bool raw_recording_active() const override { return raw_active; }
  std::string raw_recording_path() const override { return raw_path; }
  std::uint64_t raw_bytes_written() const override { return raw_bytes; }
  std::uint64_t raw_dropped() const override { return raw_drops; }
  std::vector<std::string> raw_tail(std::size_t) const override { return tail; }
  Signal<>& changed() override { return changed_; }
  Connection connect_changed(Signal<>::Callback callback) override {
    return changed_.connect(std::move(callback));
  }

  kv::proxy::ProxyStatus scripted;
  kv::proxy::ProxySettings stored;
  std::vector<kv::proxy::ProxyLogEntry> log;
  std::map<std::string, kv::devices::ZevaReply> replies;
  int opens = 0;
  int closes = 0;
  std::vector<std::filesystem::path> log_starts;
  std::string log_start_error;
  bool log_active = false;
  std::string log_path;
  std::vector<std::filesystem::path> raw_starts;
  std::string raw_start_error;
  bool raw_active = false;
  std::string raw_path;
  std::uint64_t raw_bytes = 0;
  std::uint64_t raw_drops = 0;
  std::vector<std::string> tail;

 private:
  Signal<> changed_;
};

}  // namespace kv::editor::testing
