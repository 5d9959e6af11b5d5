/*
 * Reassembles a scanner's reply lines, decodes the scans in them and hands each one to a provider,
 * a runner and an observer. Lines enter through feed, the assembler calls back through Handler,
 * and on_reply_ offers each reply to the scan, info and I/O paths in turn, each of which drops
 * what it does not recognise. Malformed input or an exception while handling a scan stops scan
 * decoding until reset, while info and I/O replies are still handled. The provider's latest scan
 * and the cached info replies are each guarded by a mutex.
 */
#include "kv/proxy/proxy_sniffer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "kv/core/logging.h"
#include "kv/devices/gateway_config.h"
#include "kv/devices/gateway_parse.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva/zeva_decoders.h"

namespace kv::proxy {
namespace {

using kv::devices::ScanResult;
using kv::devices::ZevaReply;
namespace zeva = kv::devices::zeva;

// The second letter decides first: F and G carry I/O, so they are picked before the multi-echo
// test on the first letter. E and G add intensities. For example, "HE" takes the multi-echo
// intensity decoder and "GF" the I/O distance one.
std::optional<zeva::DecodedScan> decode_scan(char c0, char c1, const ZevaReply& reply) {
  const bool intensity = c1 == 'E' || c1 == 'G';
  if (c1 == 'F' || c1 == 'G') {
    return intensity ? zeva::decode_io_distance_intensity_reply(reply)
                     : zeva::decode_io_distance_reply(reply);
  }
  if (c0 == 'H' || c0 == 'N') {
    return intensity ? zeva::decode_multiecho_intensity_reply(reply)
                     : zeva::decode_multiecho_reply(reply);
  }
  return intensity ? zeva::decode_distance_intensity_reply(reply)
                   : zeva::decode_distance_reply(reply);
}

}  // namespace

// Inverts scan_command_name by trying flag combinations until one yields the given name, so the
// naming rule lives in one place. Four flags give 16 combinations, of which the 4 that pair I/O
// with multi-echo are skipped. Anything not exactly two characters long is rejected at once.
std::optional<kv::devices::ScanMode> classify_scan_command(std::string_view command) {
  if (command.size() != 2) return std::nullopt;
  for (std::uint8_t bits = 0; bits < 16; ++bits) {
    kv::devices::ScanMode mode{
        static_cast<std::uint8_t>(bits & 1), static_cast<std::uint8_t>((bits >> 1) & 1),
        static_cast<std::uint8_t>((bits >> 2) & 1), static_cast<std::uint8_t>((bits >> 3) & 1)};
    // The I/O-carrying commands have no multi-echo form.
    if (mode.with_io != 0 && mode.multi_echo != 0) continue;
    if (kv::devices::scan_command_name(mode) == command) return mode;
  }
  return std::nullopt;
}

ProxyScanProvider::ProxyScanProvider(std::shared_ptr<kv::core::TimeSource> time_source)
    : time_source_(std::move(time_source)) {}

void ProxyScanProvider::store(const ScanResult& scan) {
  std::lock_guard lock(mutex_);
  latest_ = scan;
}

// The stored scan is copied out under the lock, so reshaping it does not hold up store. The result
// is stamped with the time of this call, or 0 without a time source, not with the time the scan
// arrived.
ScanResult& ProxyScanProvider::next_scan(ScanResult& out, const kv::simulation::StepWindow&,
                                         std::span<const float> step_angles) {
  std::optional<ScanResult> latest;
  {
    std::lock_guard lock(mutex_);
    latest = latest_;
  }
  out = ScanResult{};
  out.timestamp_ns = time_source_ ? time_source_->now() : 0;
  if (!latest) {
    out.status = kv::devices::kScanStatusNoData;
    return out;
  }
  // With no angles given there is no length to fit, so the whole scan passes through with only its
  // time and status replaced.
  if (step_angles.empty()) {
    const std::int64_t now = out.timestamp_ns;
    out = std::move(*latest);
    out.timestamp_ns = now;
    out.status = kv::devices::kScanStatusOk;
    return out;
  }
  const std::size_t n = step_angles.size();
  // Fits by index, without resampling. For 3 angles, 5 distances are cut to the first 3, while 2
  // distances leave the third at its default value.
  auto copy_n = [n](const auto& from, auto& to) {
    to.assign(n, {});
    std::copy_n(from.begin(), std::min(n, from.size()), to.begin());
  };
  copy_n(latest->distances, out.distances);
  // Intensities and echoes stay empty when the scan had none, rather than being filled with
  // default values.
  if (!latest->intensities.empty()) copy_n(latest->intensities, out.intensities);
  if (!latest->echoes.empty()) copy_n(latest->echoes, out.echoes);
  out.status = kv::devices::kScanStatusOk;
  return out;
}

ProxySniffer::ProxySniffer(kv::simulation::PassthroughRunner& runner,
                           std::shared_ptr<const kv::core::TimeSource> time_source)
    : runner_(runner), time_source_(std::move(time_source)) {
  // Creates the first handler and assembler, which feed needs.
  reset();
}

ProxySniffer::~ProxySniffer() {
  // The assembler shares ownership of the handler, so the handler may outlive this object and must
  // lose its pointer back.
  if (handler_) handler_->detach();
}

void ProxySniffer::reset() {
  malformed_ = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& reply : cached_) reply.reset();
  }
  // Detaching first keeps a callback from the old assembler from reaching this object once the new
  // one is in place.
  if (handler_) handler_->detach();
  handler_ = std::make_shared<Handler>(this);
  assembler_ = std::make_shared<kv::devices::ZevaClient>(handler_);
}

void ProxySniffer::feed(std::string_view line) {
  // The assembler may call back into reset's replacement only from this thread; hold it alive
  // for the duration of the call.
  const auto assembler = assembler_;
  assembler->feed_line(line);
}

// Accepts only doubled letters, such as "VV", and looks at no more than the first two characters.
// The slot numbers must match those in on_info_reply_. The reply is returned as a copy made under
// the lock, and is empty if none has arrived since the last reset.
std::optional<ZevaReply> ProxySniffer::cached_reply(std::string_view command) const {
  if (command.size() < 2 || command[0] != command[1]) return std::nullopt;
  std::size_t index = 0;
  switch (command[0]) {
    case 'V':
      index = 0;
      break;
    case 'P':
      index = 1;
      break;
    case 'I':
      index = 2;
      break;
    default:
      return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  return cached_[index];
}

void ProxySniffer::on_reply_(const ZevaReply& reply) {
  on_scan_reply_(reply);
  on_info_reply_(reply);
  on_io_reply_(reply);
}

void ProxySniffer::on_scan_reply_(const ZevaReply& reply) {
  if (malformed_ || reply.echo.size() < 2) return;
  const char c0 = reply.echo[0];
  const char c1 = reply.echo[1];
  const bool plain = (c1 == 'D' || c1 == 'E') && (c0 == 'G' || c0 == 'H' || c0 == 'M' || c0 == 'N');
  const bool with_io = (c1 == 'F' || c1 == 'G') && (c0 == 'G' || c0 == 'M');
  if (!plain && !with_io) return;
  const bool streamed = c0 == 'M' || c0 == 'N';
  // Scans from M and N commands come with status 99, those from G and H with 00. An "MD" reply
  // with status 00 is therefore ignored.
  if (reply.status != (streamed ? "99" : "00")) return;
  try {
    const auto decoded = decode_scan(c0, c1, reply);
    if (!decoded) return;
    ScanResult scan = kv::devices::to_scan_result(*decoded);
    // The time it arrived, as the gateway stamps its scans: the timing view's rate and a
    // recording's frame times are measured by it.
    scan.timestamp_ns = time_source_ ? time_source_->now() : 0;
    scan.sensor_timestamp_ms = decoded->timestamp;
    // Stored before delivery, so the provider already holds this scan when the runner receives it.
    if (provider_ != nullptr) provider_->store(scan);
    runner_.deliver(scan);
    if (observer_ != nullptr) {
      // Caught here so that a throwing observer does not reach the outer handler and stop scan
      // decoding.
      try {
        observer_->on_scan(scan);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    malformed_ = true;
  }
}

void ProxySniffer::on_info_reply_(const ZevaReply& reply) {
  if (reply.echo.size() < 2 || reply.status != "00") return;
  const char c = reply.echo[0];
  if (reply.echo[1] != c) return;
  std::size_t index = 0;
  if (c == 'V') {
    index = 0;
  } else if (c == 'P') {
    index = 1;
  } else if (c == 'I') {
    index = 2;
  } else {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Cached before any parsing, so the raw reply stays available even with no observer or when
    // its fields are rejected below. Replies in slot 2 are only cached.
    cached_[index] = reply;
  }
  if (observer_ == nullptr || index == 2) return;
  try {
    const auto fields = zeva::parse_info_fields(reply.data);
    if (index == 0) {
      observer_->on_identity(kv::devices::parse_identity(fields));
      return;
    }
    const auto geometry = kv::devices::parse_geometry(fields);
    if (!kv::devices::geometry_fits_profile(geometry)) {
      // Cut to a profile's fields, such values would make the emulated scanner misreport its
      // range; the pipeline keeps the geometry it has.
      if (geometry_log_.admit()) {
        kv::core::logger()->warn(
            "proxy: scanner geometry ignored (steps {}..{}, front {}, {} a revolution)",
            geometry.start_step, geometry.end_step, geometry.front_step, geometry.total_steps);
      }
      return;
    }
    observer_->on_geometry(geometry);
  } catch (const std::exception&) {
  }
}

void ProxySniffer::on_io_reply_(const ZevaReply& reply) {
  if (observer_ == nullptr || reply.echo.size() < 2) return;
  const auto mode = classify_scan_command(std::string_view(reply.echo).substr(0, 2));
  if (!mode || mode->with_io == 0) return;
  if (reply.data.empty()) return;
  const std::string& line = reply.data.front();
  // The line must be exactly two encoded values of three characters each, which the two substr
  // calls split apart.
  if (line.size() != 6 || !zeva::is_encoded_text(line)) return;
  const zeva::IoFrame io{zeva::decode_chars(std::string_view(line).substr(0, 3)),
                         zeva::decode_chars(std::string_view(line).substr(3, 3))};
  try {
    observer_->on_io_frame(io);
  } catch (const std::exception&) {
  }
}

void ProxySniffer::Handler::on_reply(const ZevaReply& reply) {
  if (sniffer_ != nullptr) sniffer_->on_reply_(reply);
}

void ProxySniffer::Handler::on_malformed(std::string_view, std::string_view) {
  if (sniffer_ != nullptr) sniffer_->malformed_ = true;
}

}  // namespace kv::proxy
