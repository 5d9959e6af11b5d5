// Scan commands: single scans GD GE HD HE GF GG and streams MD ME ND NE MF MG.

#include "kv/devices/commands/scan_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kv/devices/command_registry.h"
#include "kv/devices/stream_hub.h"

namespace kv::devices::zeva {
namespace {

// What the device must offer before a command is accepted. The io value also selects the I/O line
// in replies, see with_io().
enum class Needs { nothing, multiecho, io };
enum class Data { distance, distance_intensity, multiecho, multiecho_intensity };

// One row of the command table. The name is a view, so it has to point at text that outlives the
// command, as the literals in kSpecs do.
struct Spec {
  std::string_view name;
  bool stream;
  Needs needs;
  Data data;
};

// Start and end step with four digits each and a two-digit cluster: "0000108001" is steps 0 to
// 1080, cluster 1.
constexpr std::size_t kSingleArgs = 10;
// The ten digits of a single scan, then one digit of interval and two of count.
constexpr std::size_t kStreamArgs = 13;
constexpr float kTwoPi = 6.2831855f;

// Empty text passes, so callers check the exact length as well.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, as all_digits() ensures. The longest field has four, so the value stays
// within 9999 and cannot overflow.
unsigned digits(std::string_view text) {
  unsigned v = 0;
  for (const char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// The window must run forwards and end within the last valid step.
bool window_ok(unsigned start, unsigned end, const DeviceProfile& profile,
               const GatewayGeometry* geometry_override) {
  // A geometry override replaces the profile's last step as the limit, even when it is the larger
  // of the two.
  const std::int64_t bound =
      geometry_override ? geometry_override->end_step : profile.geometry.last_step;
  // A window of a single step, with start equal to end, is accepted.
  return end >= start && static_cast<std::int64_t>(end) <= bound &&
         static_cast<std::int64_t>(start) <= bound;
}

// The request up to its first LF, without a CR before it.
std::string_view first_line(std::string_view frame) {
  const auto lf = frame.find('\n');
  if (lf != std::string_view::npos) frame = frame.substr(0, lf);
  if (!frame.empty() && frame.back() == '\r') frame.remove_suffix(1);
  return frame;
}

void append_text(Buffer& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Cuts the echo at the first LF, so a whole raw frame can be passed as well as a bare command
// line.
std::vector<char> fixed_status_reply(std::string_view frame, std::string_view status) {
  Buffer out;
  const std::string_view echo = first_line(frame);
  out.reserve(echo.size() + 6);
  append_text(out, echo);
  out.push_back('\n');
  append_checked_line(out, status);
  out.push_back('\n');
  return out;
}

// An I/O command is accepted if either the context's external source is 1 or the profile has the
// capability; one of them is enough.
bool capable(Needs needs, const CommandContext& ctx) {
  switch (needs) {
    case Needs::multiecho:
      return ctx.profile->capabilities.multiecho;
    case Needs::io:
      return ctx.external_source == 1 || ctx.profile->capabilities.io_information;
    case Needs::nothing:
      break;
  }
  return true;
}

// One class serves all scan commands, and the Spec decides between them. The object keeps nothing
// from one request to the next; what a request changes goes into the context.
class ScanCommand final : public ICommand {
 public:
  explicit ScanCommand(const Spec& spec) : spec_(spec) {}

  std::string_view name() const override { return spec_.name; }

  std::vector<char> execute(std::string_view line, std::string_view args,
                            CommandContext& ctx) override {
    // Capability is tested before the arguments, so a malformed HD on a device without multiecho
    // gets "0F" and not "01".
    if (!capable(spec_.needs, ctx)) return make_status_reply(line, "0F");
    return spec_.stream ? stream(line, args, ctx) : single(line, args, ctx);
  }

 private:
  bool with_io() const { return spec_.needs == Needs::io; }

  // "01", "0A" and "20" of the I/O commands carry the I/O line.
  std::vector<char> refuse(std::string_view line, std::string_view status,
                           const CommandContext& ctx) const {
    if (with_io()) return make_io_status_reply(line, status, ctx.io);
    if (status == "01") return make_status_reply(line, status);
    return fixed_status_reply(line, status);
  }

  // The refusals have a fixed order: bad arguments "01", then laser off "0A", then no scan "20". A
  // request with several problems reports the first.
  std::vector<char> single(std::string_view line, std::string_view args, CommandContext& ctx) {
    if (args.size() != kSingleArgs || !all_digits(args)) return refuse(line, "01", ctx);
    const unsigned start = digits(args.substr(0, 4));
    const unsigned end = digits(args.substr(4, 4));
    const unsigned cluster = digits(args.substr(8, 2));
    if (!window_ok(start, end, *ctx.profile, ctx.geometry_override)) {
      return refuse(line, "01", ctx);
    }
    if (!ctx.device_state->laser_on) return refuse(line, "0A", ctx);
    // The runner publishes a boundary's scan ahead of it, and until the boundary comes the
    // scanner's newest scan is still the one before: taken from the hub's newest, a reply at
    // any moment would wait for the coming boundary, not only one asked just after the last.
    const auto latest = ctx.time_source != nullptr ? ctx.scans.newest_due(ctx.time_source->now())
                                                   : ctx.scans.latest();
    if (latest.frame == nullptr || latest.version == 0) return refuse(line, "20", ctx);
    if (ctx.scan_clock) {
      // Holds the reply until the next scan boundary if the rotor has only just left the window;
      // an empty result means no wait.
      ctx.deferred.hold_until_steady_ns = scan_boundary_hold(*ctx.scan_clock, *ctx.time_source);
    }
    // Only when no scan has come yet is the one taken ahead of its stamp; it leaves at its stamp.
    if (ctx.time_source != nullptr) {
      if (const auto stamp = scan_stamp_hold(latest.frame->result, *ctx.time_source,
                                             ctx.profile->timing.scan_cycle)) {
        // The later of the two instants wins, so the reply leaves neither before the boundary nor
        // before the stamp of its scan.
        ctx.deferred.hold_until_steady_ns =
            std::max(*stamp, ctx.deferred.hold_until_steady_ns.value_or(0));
      }
    }

    // The narrowing casts lose nothing: the steps come from four digits and the cluster from two,
    // so they are at most 9999 and 99.
    const ScanResult cut =
        cut_scan_window(latest.frame->result, *ctx.profile, static_cast<std::uint16_t>(start),
                        static_cast<std::uint16_t>(end), static_cast<std::uint8_t>(cluster));
    Buffer out;
    out.reserve(32 + cut.distances.size() * 7);
    // Rebuilt from the parsed numbers with zero padding, which gives back exactly the ten digits
    // received.
    fmt::format_to(std::back_inserter(out), "{}{:04}{:04}{:02}\n", spec_.name, start, end, cluster);
    append_checked_line(out, "00");
    if (with_io()) append_io_line(out, ctx.io.inputs, ctx.io.outputs);
    // The time is that of the scan, in whole milliseconds, and not the moment of the reply.
    append_timestamp_line(
        out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(cut.timestamp_ns / 1'000'000)));
    switch (spec_.data) {
      case Data::distance:
        encode_distance_block(out, cut.distances);
        break;
      case Data::distance_intensity:
        encode_distance_intensity_block(out, cut.distances, intensities_or_default(cut));
        break;
      case Data::multiecho:
        // A scan without echo data still gets a valid block, with plain distances in place of the
        // echoes.
        if (!cut.echoes.empty()) {
          encode_multiecho_block(out, cut.echoes);
        } else {
          encode_distance_block(out, cut.distances);
        }
        break;
      case Data::multiecho_intensity:
        if (!cut.echoes.empty()) {
          encode_multiecho_intensity_block(out, cut.echoes);
        } else {
          encode_distance_intensity_block(out, cut.distances, intensities_or_default(cut));
        }
        break;
    }
    out.push_back('\n');
    return out;
  }

  // Both refusals come before the first change to the context, so a rejected request neither
  // lights the laser nor leaves a subscription behind.
  std::vector<char> stream(std::string_view line, std::string_view args, CommandContext& ctx) {
    StreamArgs a;
    if (!parse_stream_args(args, *ctx.profile, ctx.geometry_override, a)) {
      return refuse(line, "01", ctx);
    }
    // Accepting a stream that no hub will ever feed would leave the client waiting forever.
    if (ctx.stream_hub == nullptr) return refuse(line, "20", ctx);
    // Starting a stream switches the laser on by itself; no BM is needed first, unlike for single
    // scans.
    ctx.device_state->laser_on = true;
    if (ctx.scan_clock) {
      ctx.deferred.hold_until_steady_ns = scan_boundary_hold(*ctx.scan_clock, *ctx.time_source);
    }

    StreamRequest request;
    const bool multi = spec_.data == Data::multiecho || spec_.data == Data::multiecho_intensity;
    const bool intensity =
        spec_.data == Data::distance_intensity || spec_.data == Data::multiecho_intensity;
    // The second and third entries mark multiecho and intensity: ND gives {1, 1, 0, 0}, ME gives
    // {1, 0, 1, 0}.
    request.kind = {1, static_cast<std::uint8_t>(multi ? 1 : 0),
                    static_cast<std::uint8_t>(intensity ? 1 : 0), 0};
    // Stops before the count, which only the acknowledgement below writes out. For MD, steps 0 to
    // 1080, cluster 1, interval 0, the prefix is "MD00001080010".
    request.echo_prefix =
        fmt::format("{}{:04}{:04}{:02}{:01}", spec_.name, a.start, a.end, a.cluster, a.interval);
    request.start = a.start;
    request.end = a.end;
    request.cluster = a.cluster;
    request.interval = a.interval;
    request.count = a.count;
    if (with_io()) {
      request.io = ctx.io;
      request.with_io = true;
    }
    // The subscription is only recorded here and the hub is not called, so the acknowledgement is
    // built before any subscription is made.
    ctx.deferred.subscribe = std::move(request);

    Buffer out;
    fmt::format_to(std::back_inserter(out), "{}{:04}{:04}{:02}{:01}{:02}\n", spec_.name, a.start,
                   a.end, a.cluster, a.interval, a.count);
    append_checked_line(out, "00");
    out.push_back('\n');
    return out;
  }

  Spec spec_;
};

// In the order the command table lists them.
constexpr Spec kSpecs[] = {
    {"GD", false, Needs::nothing, Data::distance},
    {"HD", false, Needs::multiecho, Data::multiecho},
    {"GE", false, Needs::nothing, Data::distance_intensity},
    {"HE", false, Needs::multiecho, Data::multiecho_intensity},
    {"MD", true, Needs::nothing, Data::distance},
    {"ME", true, Needs::nothing, Data::distance_intensity},
    {"ND", true, Needs::multiecho, Data::multiecho},
    {"NE", true, Needs::multiecho, Data::multiecho_intensity},
    {"GF", false, Needs::io, Data::distance},
    {"GG", false, Needs::io, Data::distance_intensity},
    {"MF", true, Needs::io, Data::distance},
    {"MG", true, Needs::io, Data::distance_intensity},
};

}  // namespace

// Fills out only once every check has passed; on false it is left as it was.
bool parse_stream_args(std::string_view args, const DeviceProfile& profile,
                       const GatewayGeometry* geometry_override, StreamArgs& out) {
  if (args.size() != kStreamArgs || !all_digits(args)) return false;
  const unsigned start = digits(args.substr(0, 4));
  const unsigned end = digits(args.substr(4, 4));
  if (!window_ok(start, end, profile, geometry_override)) return false;
  out.start = static_cast<std::uint16_t>(start);
  out.end = static_cast<std::uint16_t>(end);
  out.cluster = static_cast<std::uint8_t>(digits(args.substr(8, 2)));
  out.interval = static_cast<std::uint8_t>(digits(args.substr(10, 1)));
  out.count = static_cast<std::uint16_t>(digits(args.substr(11, 2)));
  return true;
}

std::vector<char> make_no_scan_reply(std::string_view frame) {
  return fixed_status_reply(frame, "20");
}

std::vector<char> make_laser_off_reply(std::string_view frame) {
  return fixed_status_reply(frame, "0A");
}

// Same layout as the other status replies, with the I/O line placed between the status and the
// closing empty line.
std::vector<char> make_io_status_reply(std::string_view frame, std::string_view status,
                                       const IoFrame& io) {
  Buffer out;
  append_text(out, first_line(frame));
  out.push_back('\n');
  append_checked_line(out, status);
  append_io_line(out, io.inputs, io.outputs);
  out.push_back('\n');
  return out;
}

// Decides whether a reply has to wait for the next scan boundary. An empty result means it can
// leave at once, which is also the answer when the rotor's position or speed cannot be used.
std::optional<std::int64_t> scan_boundary_hold(const ScanClock& clock,
                                               const kv::core::TimeSource& time_source) {
  // The step count is a divisor below, so zero has to leave here.
  if (clock.motor == nullptr || clock.steps_per_rev == 0) return std::nullopt;
  const std::int64_t now = time_source.now();
  const RotorSample rotor = clock.motor->sample();
  if (rotor.external || !std::isfinite(rotor.rpm) || !std::isfinite(rotor.angle_rad)) {
    return std::nullopt;
  }
  // Where the rotor is now: it has turned on since its last step, which its reading describes.
  // Read as it was stepped, a rotor is always just past the window end (the runner steps it at
  // the boundary) and every reply would wait a whole turn.
  const float spr = static_cast<float>(clock.steps_per_rev);
  float past_end = angle_at(rotor, now) / kTwoPi * spr - static_cast<float>(clock.last_step);
  // These two lines bring the distance into half a turn either way. With 1440 steps and last step
  // 1080, a rotor at step 100 gives -980, then 460: past the end. At step 900 it gives -180, then
  // 1260, then -180: still before it.
  if (past_end < 0.0f) past_end += spr;
  if (past_end > spr / 2.0f) past_end -= spr;
  if (past_end < 0.0f) return std::nullopt;  // still before the window end
  // Keeps the division below away from a stopped or nearly stopped rotor, whose period would be
  // endless or very long.
  if (rotor.rpm <= 1.0f) return std::nullopt;

  const double period_ms = 60000.0 / static_cast<double>(rotor.rpm);
  // The share of a turn the window covers. If it runs across step 0 a full turn is added first:
  // from 1000 to 200 of 1440 steps gives 640 / 1440, about 0.44.
  const double window = clock.last_step > clock.first_step
                            ? static_cast<double>(clock.last_step - clock.first_step) / spr
                            : (static_cast<double>(spr) + clock.last_step - clock.first_step) / spr;
  const double elapsed_ms = static_cast<double>(past_end) / spr * period_ms;
  // The wait lasts for the processing time or for the dead part of the turn, whichever is longer.
  // At 2400 rpm a turn takes 25 ms; a window of 0.75 leaves 6.25 ms. With 5 ms of processing, a
  // rotor 144 of 1440 steps past the end is at 2.5 ms and holds, while one 432 steps past is at
  // 7.5 ms and does not.
  const double hold_ms =
      std::max(static_cast<double>(clock.hp_processing.count()), (1.0 - window) * period_ms);
  if (hold_ms <= elapsed_ms) return std::nullopt;

  // The reply is held on a steady timer: an instant of any other clock cannot be waited for.
  if (!time_source.is_steady_clock()) return std::nullopt;
  // The hold time only decides whether to wait; the instant returned is the clock's next boundary.
  const std::int64_t boundary = clock.next_boundary_ns(now);
  if (boundary == ScanClock::kNoBoundary) return std::nullopt;
  return boundary;
}

// Gives the instant at which a scan stamped in the future may leave, or nothing if its stamp has
// been reached.
std::optional<std::int64_t> scan_stamp_hold(const ScanResult& scan,
                                            const kv::core::TimeSource& time_source,
                                            std::chrono::nanoseconds cap) {
  if (!time_source.is_steady_clock()) return std::nullopt;
  const std::int64_t now = time_source.now();
  if (scan.timestamp_ns <= now) return std::nullopt;
  // The cap limits the wait: a stamp 40 ms ahead with a cap of 25 ms gives now + 25 ms. A negative
  // cap counts as zero.
  return std::min(scan.timestamp_ns, now + std::max<std::int64_t>(0, cap.count()));
}

// A new command of an existing kind needs only a row in kSpecs. The Spec is copied into its
// command.
void add_scan_commands(CommandRegistry& registry) {
  for (const Spec& spec : kSpecs) registry.add(std::make_shared<ScanCommand>(spec));
}

}  // namespace kv::devices::zeva
