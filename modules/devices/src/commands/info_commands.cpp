// Identity, parameter and state commands: VV PP II BM QT RS RT RB TM %ST.

#include "kv/devices/commands/info_commands.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <string>

#include "kv/devices/command_registry.h"
#include "kv/devices/stream_hub.h"

namespace kv::devices::zeva {
namespace {

// In nanoseconds, the unit now() is read in throughout this file, so RB can compare the difference
// of two readings with it directly.
constexpr std::int64_t kRebootConfirmWindowNs = 1'000'000'000;

void append_text(Buffer& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Echo line, "00" status line, one info field per text, empty line.
std::vector<char> info_reply(std::string_view echo, std::initializer_list<std::string> fields) {
  Buffer out;
  out.reserve(256);
  append_text(out, echo);
  out.push_back('\n');
  append_checked_line(out, "00");
  for (const auto& field : fields) append_info_field(out, field);
  out.push_back('\n');
  return out;
}

// Echo line and status line only, plus the empty line.
std::vector<char> ok_reply(std::string_view echo) { return make_status_reply(echo, "00"); }

// Gives the append_encoded4 form as a string so that II can join it to "TIME:" inside a field
// list.
std::string encoded4(std::uint32_t value) {
  Buffer b;
  append_encoded4(b, value);
  return std::string(b.begin(), b.end());
}

// Whole milliseconds of the context clock: 1'234'567'890 ns gives 1234. The mask is applied in 64
// bits before narrowing, so the field wraps by the mask and not by the cast.
std::uint32_t now_ms(const CommandContext& ctx) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ctx.time_source->now() / 1'000'000) &
                                    kTimestampMask);
}

// 360 / resolution + 0.5 truncated, in single precision; a resolution that gives no finite
// count in range reports 0 rather than an undefined conversion.
int steps_per_rev_field(float resolution_deg) {
  // The added half turns truncation into rounding: 0.25 degrees gives 1440.5 and reports 1440. A
  // zero resolution gives infinity, which the next test catches.
  const float steps = 360.0f / resolution_deg + 0.5f;
  // Written as a negated range so that NaN, which fails every comparison, also reports 0. The
  // upper bound has to be strict because INT_MAX rounds up to 2^31 as a float, one more than an
  // int can hold.
  if (!(steps > static_cast<float>(INT_MIN) && steps < static_cast<float>(INT_MAX))) return 0;
  return static_cast<int>(steps);
}

// Supplies name() from the derived class, so a command states its key once. kName has to be public
// in Self, because this base is no friend of it.
template <class Self>
class Named : public ICommand {
 public:
  std::string_view name() const override { return Self::kName; }
};

class VvCommand final : public Named<VvCommand> {
 public:
  static constexpr std::string_view kName = "VV";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext& ctx) override {
    // An override replaces the whole reply, echo and status included; nothing from the profile is
    // mixed in.
    if (ctx.info_overrides && ctx.info_overrides->vv)
      return make_info_reply(*ctx.info_overrides->vv);
    const auto& id = ctx.profile->identity;
    return info_reply("VV", {"VEND:" + id.vendor, "PROD:" + id.product, "FIRM:" + id.firmware,
                             "PROT:" + id.protocol, "SERI:" + id.serial});
  }
};

class PpCommand final : public Named<PpCommand> {
 public:
  // Angles go out as step numbers and ARES as steps per turn, so a client derives degrees from
  // them: step 720 with ARES 1440 lies half a turn from step 0.
  static constexpr std::string_view kName = "PP";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext& ctx) override {
    if (ctx.info_overrides && ctx.info_overrides->pp)
      return make_info_reply(*ctx.info_overrides->pp);
    const DeviceProfile& p = *ctx.profile;
    return info_reply(
        "PP",
        {"MODL:" + p.identity.model, fmt::format("DMIN:{}", p.range.min_mm),
         fmt::format("DMAX:{}", p.range.max_mm),
         fmt::format("ARES:{}", steps_per_rev_field(p.geometry.angular_resolution_deg)),
         fmt::format("AMIN:{}", p.geometry.first_step),
         fmt::format("AMAX:{}", p.geometry.last_step),
         fmt::format("AFRT:{}", p.geometry.front_step), fmt::format("SCAN:{}", p.timing.scan_rpm)});
  }
};

class IiCommand final : public Named<IiCommand> {
 public:
  static constexpr std::string_view kName = "II";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext& ctx) override {
    if (ctx.info_overrides && ctx.info_overrides->ii)
      return make_info_reply(*ctx.info_overrides->ii);
    // TIME is read from the clock on each request, unlike the scan replies, which carry the stamp
    // of the scan.
    const DeviceProfile& p = *ctx.profile;
    return info_reply(
        "II", {"MODL:" + p.identity.model, "LASR:ON", fmt::format("SCSP:{}", p.timing.scan_rpm),
               "MESM:Measuring by Sensor", "SBPS:Ethernet 100BASE-TX",
               "TIME:" + encoded4(now_ms(ctx)), "STAT:000"});
  }
};

class BmCommand final : public Named<BmCommand> {
 public:
  static constexpr std::string_view kName = "BM";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext& ctx) override {
    // The flag is set without being read first, so a repeated BM also answers "00". Single scans
    // are refused with "0A" until this flag is set, here or by starting a stream.
    ctx.device_state->laser_on = true;
    return ok_reply("BM");
  }
};

class QtCommand final : public Named<QtCommand> {
 public:
  static constexpr std::string_view kName = "QT";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext& ctx) override {
    ctx.device_state->laser_on = false;
    // Ends the stream of the asking session only. The hub is optional, and without one there is no
    // subscription to end.
    if (ctx.stream_hub) ctx.stream_hub->unsubscribe(ctx.session);
    return ok_reply("QT");
  }
};

class RsCommand final : public Named<RsCommand> {
 public:
  static constexpr std::string_view kName = "RS";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext&) override {
    return ok_reply("RS");
  }
};

class RtCommand final : public Named<RtCommand> {
 public:
  static constexpr std::string_view kName = "RT";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext&) override {
    return ok_reply("RT");
  }
};

// Reboot takes two RB within one second; the handshake is shared by every session.
class RbCommand final : public Named<RbCommand> {
 public:
  static constexpr std::string_view kName = "RB";
  std::vector<char> execute(std::string_view, std::string_view, CommandContext& ctx) override {
    const std::int64_t now = ctx.time_source->now();
    // The limit is inclusive. With RB at 0 s and again at 0.8 s the second confirms; with RB at 0
    // s and 1.5 s the second counts as a new first request, and its own second starts at 1.5 s.
    const bool confirmed = pending_ && now - first_request_ <= kRebootConfirmWindowNs;
    if (confirmed) {
      // Cleared so that a third RB starts a new handshake instead of confirming again.
      pending_ = false;
      // Only a request to reboot is recorded here; the "00" reply is still built and returned by
      // this call.
      ctx.deferred.reboot = true;
      return make_status_reply("RB", "00");
    }
    pending_ = true;
    first_request_ = now;
    return make_status_reply("RB", "01");
  }

 private:
  // An expired request leaves this true until the next RB, so it has to be read together with
  // first_request_, which means nothing while this is false.
  bool pending_ = false;
  std::int64_t first_request_ = 0;
};

class TmCommand final : public Named<TmCommand> {
 public:
  static constexpr std::string_view kName = "TM";
  std::vector<char> execute(std::string_view, std::string_view args, CommandContext& ctx) override {
    // The length test comes first because args may be empty, and args[0] is read right after it.
    if (args.size() != 1 || args[0] < '0' || args[0] > '2') {
      // The argument is echoed as it came: "TM3" is answered with the echo TM3 and status "01".
      return make_status_reply(std::string("TM").append(args), "01");
    }
    Buffer out{'T', 'M', args[0], '\n'};
    append_checked_line(out, "00");
    // Only TM1 carries a time line; TM0 and TM2 end after the status.
    if (args[0] == '1') append_timestamp_line(out, now_ms(ctx));
    out.push_back('\n');
    return out;
  }
};

class StCommand final : public Named<StCommand> {
 public:
  // The key holds two characters like those of the other commands, so the T of %ST arrives in args
  // and is checked there.
  static constexpr std::string_view kName = "%S";
  std::vector<char> execute(std::string_view, std::string_view args, CommandContext& ctx) override {
    if (args != "T") return make_status_reply(std::string("%S").append(args), "01");
    Buffer out{'%', 'S', 'T', '\n'};
    append_checked_line(out, "00");
    const bool streaming_ready = ctx.stream_hub != nullptr && ctx.device_state->laser_on;
    append_checked_line(out, streaming_ready ? "004" : "000");
    out.push_back('\n');
    return out;
  }
};

}  // namespace

// Takes echo and status from the stored reply, so an override can also answer with a status other
// than "00".
std::vector<char> make_info_reply(const ZevaReply& reply) {
  Buffer out;
  append_text(out, reply.echo);
  out.push_back('\n');
  append_checked_line(out, reply.status);
  for (std::string_view line : reply.data) {
    // Fields built by info_reply reach append_info_field without a closing ';', so stored lines
    // are brought to the same form. Just one is dropped, and only from the view; the stored line
    // keeps it.
    if (!line.empty() && line.back() == ';') line.remove_suffix(1);
    append_info_field(out, line);
  }
  out.push_back('\n');
  return out;
}

// Each command is created once per registry, which is why the RB handshake spans all sessions that
// use that registry. A later add under the same name replaces the entry.
void add_info_and_state_commands(CommandRegistry& registry) {
  registry.add(std::make_shared<VvCommand>());
  registry.add(std::make_shared<PpCommand>());
  registry.add(std::make_shared<IiCommand>());
  registry.add(std::make_shared<BmCommand>());
  registry.add(std::make_shared<QtCommand>());
  registry.add(std::make_shared<RsCommand>());
  registry.add(std::make_shared<RtCommand>());
  registry.add(std::make_shared<RbCommand>());
  registry.add(std::make_shared<TmCommand>());
  registry.add(std::make_shared<StCommand>());
}

}  // namespace kv::devices::zeva
