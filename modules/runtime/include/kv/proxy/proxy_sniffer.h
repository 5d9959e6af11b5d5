#pragma once

// Reads what a real scanner sends through the proxy: assembles its lines into replies and
// turns them into scans for the pipeline, the last VV, PP and II replies, identity, geometry
// and I/O words. It only reads; the relayed bytes are never touched.
//
// Threads: feeding runs on the network thread (from the relay); cached_reply on the UI thread;
// the provider's next_scan on the pipeline's readers.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "kv/core/rate_limited_log.h"
#include "kv/core/time_source.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/scan_mode.h"
#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/devices/zeva/zeva_reply.h"
#include "kv/simulation/scan_provider.h"
#include "kv/simulation/scan_runner.h"

namespace kv::proxy {

class IProxyObserver {
 public:
  virtual ~IProxyObserver() = default;
  virtual void on_scan(const kv::devices::ScanResult& scan) = 0;
  virtual void on_identity(const kv::devices::GatewayIdentity& identity) = 0;
  virtual void on_geometry(const kv::devices::GatewayGeometry& geometry) = 0;
  virtual void on_io_frame(const kv::devices::zeva::IoFrame& io) = 0;
};

// The scan mode a two-letter scan command names; nothing for any other text.
std::optional<kv::devices::ScanMode> classify_scan_command(std::string_view command);

// The newest sniffed scan, for the pipeline's single-scan readers.
class ProxyScanProvider final : public kv::simulation::IScanProvider {
 public:
  explicit ProxyScanProvider(std::shared_ptr<kv::core::TimeSource> time_source);

  kv::devices::ScanResult& next_scan(kv::devices::ScanResult& out,
                                     const kv::simulation::StepWindow& window,
                                     std::span<const float> step_angles) override;
  std::optional<kv::simulation::RainGroundTruth> take_ground_truth() override {
    return std::nullopt;
  }

  void store(const kv::devices::ScanResult& scan);

 private:
  std::shared_ptr<kv::core::TimeSource> time_source_;
  std::mutex mutex_;
  std::optional<kv::devices::ScanResult> latest_;
};

class ProxySniffer {
 public:
  class Handler;

  // Scans carry the time they arrived by `time_source`; without one their capture time is 0.
  explicit ProxySniffer(kv::simulation::PassthroughRunner& runner,
                        std::shared_ptr<const kv::core::TimeSource> time_source = nullptr);
  ~ProxySniffer();
  ProxySniffer(const ProxySniffer&) = delete;
  ProxySniffer& operator=(const ProxySniffer&) = delete;

  // Not owned; either may be null. Set before traffic flows or after it has stopped.
  void set_provider(ProxyScanProvider* provider) { provider_ = provider; }
  void set_observer(IProxyObserver* observer) { observer_ = observer; }

  // Forgets the cached replies, the malformed latch and any partly assembled reply.
  void reset();
  // One line received from the scanner, its LF included.
  void feed(std::string_view line);
  // A copy of the cached VV, PP or II reply; nothing for any other command text.
  std::optional<kv::devices::ZevaReply> cached_reply(std::string_view command) const;
  bool malformed() const noexcept { return malformed_; }

 private:
  friend class Handler;

  void on_reply_(const kv::devices::ZevaReply& reply);
  void on_scan_reply_(const kv::devices::ZevaReply& reply);
  void on_info_reply_(const kv::devices::ZevaReply& reply);
  void on_io_reply_(const kv::devices::ZevaReply& reply);

  kv::simulation::PassthroughRunner& runner_;
  const std::shared_ptr<const kv::core::TimeSource> time_source_;
  ProxyScanProvider* provider_ = nullptr;
  IProxyObserver* observer_ = nullptr;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<kv::devices::ZevaClient> assembler_;
  bool malformed_ = false;
  mutable std::mutex mutex_;
  std::array<std::optional<kv::devices::ZevaReply>, 3> cached_;  // VV, PP, II
  kv::core::RateLimitedLog geometry_log_{"suppressed {} similar proxy geometry messages", 5};
};

class ProxySniffer::Handler final : public kv::devices::IZevaClientHandler {
 public:
  explicit Handler(ProxySniffer* sniffer) : sniffer_(sniffer) {}
  void detach() { sniffer_ = nullptr; }
  void on_reply(const kv::devices::ZevaReply& reply) override;
  void on_malformed(std::string_view echo, std::string_view detail) override;

 private:
  ProxySniffer* sniffer_;
};

}  // namespace kv::proxy
