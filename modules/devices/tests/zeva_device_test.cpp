/*
 * Drives a whole emulated scanner through the frames a client would send and compares the bytes
 * that come back. An answer that is ready is returned by on_frame; with a reply timer set, a held
 * one returns as an empty string and reaches the session's sink when the timer task runs. Single
 * scans come from the hub the tests publish to, and streams go through a StreamHub that sends
 * frames at scan boundaries. The laser flag and the reboot handshake belong to the device and not
 * to a session, so the order of commands decides the replies.
 */
#include "kv/devices/zeva_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device_test_support.h"
#include "kv/network/session_flow_control.h"
#include "kv/core/logging.h"
#include "kv/devices/builtin_profiles.h"

namespace kv::devices {
namespace {

using testing::enc3;
using testing::enc4;
using testing::FakeClock;
using testing::FakeRotor;
using testing::FakeSink;
using testing::field;
using testing::line;
using testing::scan_reply;
using testing::str;

// Step i reads 100 + i and the stamp is 42 ms, so the values in a reply show which steps they came
// from.
ScanResult ramp(std::size_t steps) {
  ScanResult scan;
  for (std::size_t i = 0; i < steps; ++i)
    scan.distances.push_back(static_cast<std::uint16_t>(100 + i));
  scan.timestamp_ns = 42'000'000;
  return scan;
}

// Both ends are included, as in a scan request: from 5 to 7 gives three values. The step must not
// be 0, or the loop would not end.
std::vector<std::uint16_t> ramp_values(std::size_t from, std::size_t to, std::size_t step) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = from; i <= to; i += step) out.push_back(static_cast<std::uint16_t>(100 + i));
  return out;
}

// Collects the tasks a device hands to the network thread's timer; a test runs them.
class FakeReplyTimer final : public IReplyTimer {
 public:
  // Nothing runs here, and the time is only noted, so a test decides when a held reply goes out.
  void run_at(std::chrono::steady_clock::time_point when, std::function<void()> task) override {
    at.push_back(when);
    tasks.push_back(std::move(task));
  }
  void run_next() {
    // The task is taken out of the list before it runs, because it may hand in the next held reply
    // and so change the list. Tasks run in the order they were handed in, whatever their times,
    // and there must be at least one.
    auto task = std::move(tasks.front());
    tasks.erase(tasks.begin());
    task();
  }
  std::vector<std::function<void()>> tasks;
  // Entries stay here when tasks are run, so an index matches the one in tasks only until the
  // first run_next().
  std::vector<std::chrono::steady_clock::time_point> at;  // when each task was to run
};

// One emulated device on a data source with a scan clock, an optional stream hub (pushed
// boundaries unless a test sets a source) and a fake clock whose rotor never makes it wait.
struct Rig {
  explicit Rig(DeviceProfile p, bool with_hub = true) : profile(std::move(p)) {
    // The hub has to exist before the device, which gets the bare pointer. Without a hub that
    // pointer is null and the device refuses streams.
    if (with_hub) hub = std::make_unique<StreamHub>(profile);
    device = std::make_shared<ZevaDevice>(profile, nullptr, nullptr, clock, &state, &scan_clock,
                                          nullptr, hub.get());
    device->set_scans(kv::simulation::SnapshotHandle(&scans));
  }
  ~Rig() {
    // Takes the scan source away from the hub before the members are destroyed. They then go in
    // reverse order of declaration, the device first, then the stream hub, then the scans.
    if (hub) hub->set_source(nullptr);
  }

  // Returns what on_frame hands back at once. An empty string means the reply is held and will go
  // to the sink of the session, so a test with a timer must look there.
  std::string ask(std::string_view frame, std::uint64_t session = 1) {
    return str(device->on_frame(session, frame));
  }
  std::shared_ptr<FakeSink> open(std::uint64_t session) {
    auto sink = std::make_shared<FakeSink>();
    device->on_session_opened(session, sink);
    return sink;
  }
  // The second number rises with each scan, so a later scan counts as a newer one.
  void publish(ScanResult scan) { scans.publish({0, ++published, 0, std::move(scan)}); }
  // Held replies then wait on a timer whose tasks the test runs.
  std::shared_ptr<FakeReplyTimer> hold_replies() {
    auto timer = std::make_shared<FakeReplyTimer>();
    device->set_reply_timer(timer);
    return timer;
  }

  DeviceProfile profile;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  DeviceState state;
  FakeRotor rotor;
  // The initialiser uses clock, rotor and profile, so these must stay declared above it.
  ScanClock scan_clock{clock.get(), &rotor, profile, 0};
  kv::simulation::ScanHub scans;
  std::unique_ptr<StreamHub> hub;
  std::shared_ptr<ZevaDevice> device;
  std::uint64_t published = 0;
};

// Without a reply timer the delay blocks on_frame, so tests with a long delay must set a timer or
// avoid the wait in another way.
DeviceProfile with_delay(std::int64_t ms) {
  auto p = profile::builtin_msr1a();
  p.timing.response_delay = std::chrono::milliseconds(ms);
  return p;
}

// ---- framing ----

TEST(ZevaDeviceFraming, ShortUpgradeAndUnknownFrames) {
  Rig rig(profile::builtin_msr1a());
  struct Case {
    std::string frame;
    std::string reply;
  };
  // Commands are case-sensitive, so the lower-case upgrade request is unknown and gets 0E. The
  // accepted upgrade request loses its trailing blank in the echo, while refused frames keep their
  // carriage return. A frame without a line feed gets one in the echo.
  const Case cases[] = {
      {"\n", "\n0Ee\n\n"},
      {"A\n", "A\n0Ee\n\n"},
      {"\r\n", "\r\n0Ee\n\n"},
      {"ZEVA2.0\n", "ZEVA2.0\n00P\n\n"},
      {"ZEVA2.0 \n", "ZEVA2.0\n00P\n\n"},
      {"zeva2.0\n", "zeva2.0\n0Ee\n\n"},
      {"XY\r\n", "XY\r\n0Ee\n\n"},
      {"vv\n", "vv\n0Ee\n\n"},
      {"ZEVA2.0", "ZEVA2.0\n00P\n\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rig.ask(c.frame), c.reply) << ::testing::PrintToString(c.frame);
}

// Trailing blanks and the carriage return are trimmed before the arguments are read; otherwise
// "TM1  " would have three argument characters and be refused. The text after the semicolon in
// "VV;abc" does not change the answer.
TEST(ZevaDeviceFraming, ArgumentsAfterTrimmingReachTheCommand) {
  Rig rig(profile::builtin_msr1a());
  EXPECT_EQ(rig.ask("VV \r\n"), rig.ask("VV\n"));
  EXPECT_EQ(rig.ask("VV;abc\n"), rig.ask("VV\n"));
  EXPECT_EQ(rig.ask("TM1  \r\n").substr(0, 8), "TM1\n00P\n");
}

TEST(ZevaDeviceFraming, WarningsNameTheUntrimmedLengthAndFloodsAreSummarised) {
  Rig rig(profile::builtin_msr1a());
  auto buffer = kv::core::LogBuffer::instance();
  // The log buffer is shared by the whole process, so lines from earlier tests must go before the
  // search.
  buffer->clear();
  rig.ask("\n");
  rig.ask("A\n");
  rig.ask("\x01\x7f\n");
  auto has = [&](std::string_view text) {
    for (const auto& l : buffer->snapshot().lines) {
      if (l.text.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("dropping short ZEVA frame (1 bytes)"));
  EXPECT_TRUE(has("dropping short ZEVA frame (2 bytes)"));
  // Bytes that cannot be printed are written as escapes, so a client cannot put control characters
  // into the log.
  EXPECT_TRUE(has("Unknown ZEVA command: '\\x01\\x7f'"));

  // Moves the device clock on, so that the three messages above do not use up part of the
  // allowance for the flood.
  rig.clock->advance_ms(2000);
  buffer->clear();
  for (int i = 0; i < 500; ++i) rig.ask("\n");
  std::size_t drops = 0;
  for (const auto& l : buffer->snapshot().lines) {
    if (l.text.find("dropping short") != std::string::npos) ++drops;
  }
  EXPECT_LE(drops, 20u);
  rig.clock->advance_ms(1000);
  rig.ask("\n");
  // Of 500 messages 20 are written and 480 held back. The count is reported only with the next
  // message after the pause, which is why one more short frame is sent first.
  EXPECT_TRUE(has("suppressed 480 similar ZEVA frame messages"));
}

// ---- identity, parameters, state ----

struct InfoCase {
  // A function rather than a finished profile, so each case builds its own fresh copy when it
  // runs.
  DeviceProfile (*make)();
  std::string vv;
  std::string pp;
  std::string ii;
};

// Builds a complete info reply: the echo, status 00, each field with its semicolon and check
// character, and the closing blank line. The fields must be given in the order the device sends
// them, since whole replies are compared.
std::string info(std::string_view echo, std::initializer_list<std::string> fields) {
  std::string out = std::string(echo) + "\n00P\n";
  for (const auto& f : fields) out += field(f);
  return out + "\n";
}

// The three info replies of a built-in model; only these fields differ between them.
InfoCase builtin_info(DeviceProfile (*make)(), const std::string& model, const std::string& product,
                      const std::string& serial, unsigned dmin, unsigned dmax) {
  const std::string time = "TIME:" + enc4(1000);  // the fake clock reads 1 s
  return {
      make,
      info("VV", {"VEND:Orvane Automatic Co., Ltd.", "PROD:" + product, "FIRM:1.0.0",
                  "PROT:ZEVA 2.0", "SERI:" + serial}),
      info("PP", {"MODL:" + model, "DMIN:" + std::to_string(dmin), "DMAX:" + std::to_string(dmax),
                  "ARES:1440", "AMIN:0", "AMAX:1080", "AFRT:540", "SCAN:2400"}),
      info("II", {"MODL:" + model, "LASR:ON", "SCSP:2400", "MESM:Measuring by Sensor",
                  "SBPS:Ethernet 100BASE-TX", time, "STAT:000"})};
}

// The expected texts are written out here and not read from the profile, so a change to a built-in
// profile that reaches one of these fields makes this test fail.
TEST(ZevaDeviceInfo, EveryBuiltInProfileAnswersVvPpIiFieldForField) {
  const InfoCase cases[] = {
      builtin_info(profile::builtin_msr1a, "MSR-1A", "VANTELO Sensor MSR-1A (Kavora emulator)",
                   "KVX1A000001", 60, 10000),
      builtin_info(profile::builtin_msr3a, "MSR-3A", "VANTELO Sensor MSR-3A (Kavora emulator)",
                   "KVX3A000001", 50, 30000),
      builtin_info(profile::builtin_mwr4c_xt, "MWR-4C-XT",
                   "Scanning Laser Lumaro MWR-4C-XT (Kavora emulator)", "KVXMWR4C001", 100, 40000),
  };
  for (const auto& c : cases) {
    Rig rig(c.make());
    SCOPED_TRACE(rig.profile.identity.model);
    EXPECT_EQ(rig.ask("VV\n"), c.vv);
    EXPECT_EQ(rig.ask("PP\n"), c.pp);
    rig.ask("QT\n");  // II reports the laser on whatever its state
    EXPECT_EQ(rig.ask("II\n"), c.ii);
  }
}

TEST(ZevaDeviceInfo, StepsPerRevolutionFollowTheResolution) {
  auto p = profile::builtin_msr1a();
  // The number of steps is 360 / 0.36 = 1000. The float nearest 0.36 is slightly larger, which
  // puts the exact quotient just under 1000, so cutting off the fraction could give 999.
  p.geometry.angular_resolution_deg = 0.36f;
  Rig rig(p);
  EXPECT_NE(rig.ask("PP\n").find(field("ARES:1000")), std::string::npos);
}

TEST(ZevaDeviceInfo, OverridesReplaceTheirOwnCommandOnly) {
  Rig rig(profile::builtin_msr1a());
  const std::string plain_pp = rig.ask("PP\n");
  // The lines of an override carry the semicolon but no check character; the device adds that when
  // it answers.
  ZevaReply vv{"VV", "00", {"VEND:Real;", "PROD:Thing;"}};
  rig.device->set_info_override(&vv);
  // An unknown command name and a command that is not an info request are both ignored. The
  // override set before them stays in force, as the next two requests show.
  for (const ZevaReply& ignored : {ZevaReply{"V", "00", {"X:1;"}}, ZevaReply{"GD", "00", {}}}) {
    rig.device->set_info_override(&ignored);
  }
  EXPECT_EQ(rig.ask("VV\n"), "VV\n00P\n" + field("VEND:Real") + field("PROD:Thing") + "\n");
  EXPECT_EQ(rig.ask("PP\n"), plain_pp);
  rig.device->set_info_override(nullptr);
  EXPECT_NE(rig.ask("VV\n"), "VV\n00P\n" + field("VEND:Real") + field("PROD:Thing") + "\n");
}

TEST(ZevaDeviceState, SimpleCommandsAndTheLaserFlag) {
  Rig rig(profile::builtin_msr1a());
  // The status word is 000 with the laser off and 004 with it on. Each is followed by its own
  // check character: "000" sums to 0x90, whose low six bits are 0x10, which gives '@'.
  EXPECT_EQ(rig.ask("%ST\n"), "%ST\n00P\n000@\n\n");
  EXPECT_EQ(rig.ask("BM\n"), "BM\n00P\n\n");
  EXPECT_TRUE(rig.state.laser_on);
  EXPECT_EQ(rig.ask("%ST\n"), "%ST\n00P\n004D\n\n");
  EXPECT_EQ(rig.ask("%SX\n"), "%SX\n01Q\n\n");
  // In this state neither RS nor RT touches the laser flag; it takes QT to switch it off.
  EXPECT_EQ(rig.ask("RS\n"), "RS\n00P\n\n");
  EXPECT_EQ(rig.ask("RT\n"), "RT\n00P\n\n");
  EXPECT_TRUE(rig.state.laser_on);
  EXPECT_EQ(rig.ask("QT\n"), "QT\n00P\n\n");
  EXPECT_FALSE(rig.state.laser_on);

  // Without a stream hub the status stays 000 even after BM, and QT is still accepted.
  Rig no_hub(profile::builtin_msr1a(), false);
  no_hub.ask("BM\n");
  EXPECT_EQ(no_hub.ask("%ST\n"), "%ST\n00P\n000@\n\n");
  EXPECT_EQ(no_hub.ask("QT\n"), "QT\n00P\n\n");
}

TEST(ZevaDeviceState, TimeAdjustModes) {
  Rig rig(profile::builtin_msr1a());
  rig.clock->now_ns =
      std::int64_t{0x1234567} * 1'000'000;  // only the low 24 bits of the milliseconds go out
  struct Case {
    std::string frame;
    std::string reply;
  };
  // TM takes exactly one digit from 0 to 2; no digit, a 3 or two digits give 01. Only TM1 returns
  // a time: 0x1234567 ms loses its top bits and goes out as 0x234567.
  const Case cases[] = {
      {"TM0\n", "TM0\n00P\n\n"}, {"TM1\n", "TM1\n00P\n" + line(enc4(0x1234567 & 0xFFFFFF)) + "\n"},
      {"TM2\n", "TM2\n00P\n\n"}, {"TM3\n", "TM3\n01Q\n\n"},
      {"TM\n", "TM\n01Q\n\n"},   {"TM12\n", "TM12\n01Q\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.ask(c.frame), c.reply) << c.frame;
}

// The first RB arms the handshake and is answered 01; a second one at most one second later
// confirms it with 00. A late one arms it afresh. The last confirmation comes from session 2, so
// the handshake is not bound to the session that began it.
TEST(ZevaDeviceState, RebootNeedsTwoRequestsWithinOneSecond) {
  Rig rig(profile::builtin_msr1a());
  EXPECT_EQ(rig.ask("RB\n"), "RB\n01Q\n\n");
  rig.clock->advance_ms(500);
  EXPECT_EQ(rig.ask("RB\n"), "RB\n00P\n\n");
  // Taking the request also clears it, so one confirmation leads to one reboot.
  EXPECT_TRUE(rig.state.take_reboot_request());
  EXPECT_FALSE(rig.state.reboot_requested);

  EXPECT_EQ(rig.ask("RB\n"), "RB\n01Q\n\n");  // a new handshake after a confirmation
  rig.clock->advance_ms(1500);
  EXPECT_EQ(rig.ask("RB\n"), "RB\n01Q\n\n");  // too late: re-arms
  rig.clock->advance_ms(1000);                // exactly one second is still in time
  EXPECT_EQ(rig.ask("RB\n", 2), "RB\n00P\n\n");
  EXPECT_TRUE(rig.state.reboot_requested);
}

// ---- single scans ----

TEST(ZevaDeviceScan, GdWindowsClustersAndLineCuts) {
  // The refusals come in a fixed order: 0A while the laser is off, then 20 while no scan has been
  // published. Only after both steps does the same request return data.
  Rig rig(profile::builtin_msr1a());
  EXPECT_EQ(rig.ask("GD0000108001\n"), "GD0000108001\n0Aa\n\n");
  rig.ask("BM\n");
  EXPECT_EQ(rig.ask("GD0000108001\n"), "GD0000108001\n20R\n\n");
  rig.publish(ramp(1081));

  const std::string full = rig.ask("GD0000108001\n");
  EXPECT_EQ(full, scan_reply("GD0000108001", "00", 42, ramp_values(0, 1080, 1)));
  std::size_t lines66 = 0;
  std::size_t lines9 = 0;
  // Finds the line feed that ends the third line, after the echo, the status and the time stamp.
  // The loop then measures data lines only; the closing blank line has length 0 and matches
  // neither count.
  std::size_t pos = full.find('\n', full.find('\n', full.find('\n', full.find('\n') + 1) + 1));
  for (std::size_t next; (next = full.find('\n', pos + 1)) != std::string::npos; pos = next) {
    const std::size_t len = next - pos - 1;
    if (len == 67) ++lines66;  // 66 data characters and the checksum
    if (len == 10) ++lines9;
  }
  // 1081 distances take 3243 characters, which is 49 lines of 66 and one line of 9.
  EXPECT_EQ(lines66, 49u);
  EXPECT_EQ(lines9, 1u);

  // A cluster of 3 sends one value for three steps. The ramp rises, so that value is both the
  // first and the smallest of its group. A cluster of 0 acts like 1 but is echoed as it was sent.
  EXPECT_EQ(rig.ask("GD0000108003\n"),
            scan_reply("GD0000108003", "00", 42, ramp_values(0, 1080, 3)));
  EXPECT_EQ(rig.ask("GD0000108000\n"),
            scan_reply("GD0000108000", "00", 42, ramp_values(0, 1080, 1)));
  EXPECT_EQ(rig.ask("GD0005000701\n"), scan_reply("GD0005000701", "00", 42, ramp_values(5, 7, 1)));
}

TEST(ZevaDeviceScan, GdArgumentErrors) {
  Rig rig(profile::builtin_msr1a());
  rig.ask("BM\n");
  rig.publish(ramp(1081));
  // The laser is on and a scan is there, so the arguments are the only reason to refuse. In turn:
  // end past 1080, start past 1080, start after end, one digit short, one or more too many, a
  // letter, and no arguments. The last frame shows that a 01 refusal keeps the carriage return in
  // its echo.
  for (const char* frame : {"GD0000108101\n", "GD1081108001\n", "GD0010000901\n", "GD000010800\n",
                            "GD000010800100\n", "GD00001080x1\n", "GD\n", "GD0000108101\r\n"}) {
    std::string expected(frame);
    expected.insert(expected.size(), "01Q\n\n");
    EXPECT_EQ(rig.ask(frame), expected) << frame;
  }
}

// Unlike the 01 refusals, 0A and 20 echo the command without its carriage return. The last request
// finds a scan but no laser, so 0A wins over the data.
TEST(ZevaDeviceScan, RefusalsEchoTheFirstLineWithoutItsCr) {
  Rig rig(profile::builtin_msr1a());
  EXPECT_EQ(rig.ask("GD0000108001\r\n"), "GD0000108001\n0Aa\n\n");
  rig.ask("BM\n");
  EXPECT_EQ(rig.ask("GE0000108001\r\n"), "GE0000108001\n20R\n\n");
  rig.publish(ramp(1081));
  rig.ask("QT\n");
  EXPECT_EQ(rig.ask("GD0000108001\n"), "GD0000108001\n0Aa\n\n");
}

TEST(ZevaDeviceScan, WindowBelowTheFirstStepReadsZero) {
  auto p = profile::builtin_msr1a();
  // The first value of a scan now belongs to step 44, so steps 0 to 43 have no data and read 0.
  // The window 0 to 44 therefore gives 44 zeros and then 100, and the scan has 1081 - 44 = 1037
  // values.
  p.geometry.first_step = 44;
  Rig rig(p);
  rig.ask("BM\n");
  rig.publish(ramp(1037));
  std::vector<std::uint16_t> expected(44, 0);
  expected.push_back(100);
  EXPECT_EQ(rig.ask("GD0000004401\n"), scan_reply("GD0000004401", "00", 42, expected));
}

TEST(ZevaDeviceScan, GeometryOverrideBoundsTheWindow) {
  Rig rig(profile::builtin_msr1a());
  rig.ask("BM\n");
  rig.publish(ramp(1081));
  GatewayGeometry g;
  // The override moves the last allowed step to 100, so a window up to 101 is refused for single
  // scans and streams alike. Passing null brings back the limits of the profile.
  g.end_step = 100;
  rig.device->set_geometry_override(&g);
  EXPECT_EQ(rig.ask("GD0000010101\n"), "GD0000010101\n01Q\n\n");
  EXPECT_EQ(rig.ask("GD0000010001\n"),
            scan_reply("GD0000010001", "00", 42, ramp_values(0, 100, 1)));
  EXPECT_EQ(rig.ask("MD0000010101000\n"), "MD0000010101000\n01Q\n\n");
  rig.device->set_geometry_override(nullptr);
  EXPECT_EQ(rig.ask("GD0000010101\n").substr(0, 17), "GD0000010101\n00P\n");
}

TEST(ZevaDeviceScan, IntensityAndMultiEchoReplies) {
  Rig rig(profile::builtin_msr3a());
  rig.ask("BM\n");
  ScanResult scan;
  scan.distances = {0, 300, 400};
  scan.timestamp_ns = 7'000'000;
  rig.publish(scan);
  // No intensities were measured, so the step reading 0 gets 0 and the others get 2000.
  const std::vector<std::uint16_t> defaults = {0, 2000, 2000};
  EXPECT_EQ(rig.ask("GE0000000201\n"),
            scan_reply("GE0000000201", "00", 7, {0, 300, 400}, &defaults));
  // Without echo records the multi-echo commands fall back to plain blocks.
  EXPECT_EQ(rig.ask("HD0000000201\n"), scan_reply("HD0000000201", "00", 7, {0, 300, 400}));
  EXPECT_EQ(rig.ask("HE0000000201\n"),
            scan_reply("HE0000000201", "00", 7, {0, 300, 400}, &defaults));

  EchoRecord two;
  two.distance = {300, 310, 0};
  two.intensity = {5, 6, 0};
  two.count = 2;
  // The two empty records have count 0 but still send echo 0, a zero distance, so the record in
  // the middle stays at step 1.
  scan.echoes = {EchoRecord{}, two, EchoRecord{}};
  rig.publish(scan);
  EXPECT_EQ(rig.ask("HD0000000201\n"), "HD0000000201\n00P\n" + line(enc4(7)) +
                                           line(enc3(0) + enc3(300) + "&" + enc3(310) + enc3(0)) +
                                           "\n");
  EXPECT_EQ(rig.ask("HE0001000101\n"), "HE0001000101\n00P\n" + line(enc4(7)) +
                                           line(enc3(300) + enc3(5) + "&" + enc3(310) + enc3(6)) +
                                           "\n");
}

// The capability check comes before the arguments and the laser state are looked at. That is why
// "HE" without arguments gives 0F and not 01, and a full request with the laser off gives 0F and
// not 0A.
TEST(ZevaDeviceScan, CapabilityRefusalsComeFirst) {
  Rig rig(profile::builtin_msr1a());
  for (const char* frame :
       {"HD0000108001\n", "HE\n", "ND0000108001000\n", "NE\r\n", "GF0000108001\n", "GG0000108001\n",
        "MF0000108001000\n", "MG0000108001000\n"}) {
    std::string expected(frame);
    expected.insert(expected.size(), "0Ff\n\n");
    EXPECT_EQ(rig.ask(frame), expected) << frame;
  }
  EXPECT_FALSE(rig.state.laser_on);
}

TEST(ZevaDeviceScan, IoCommandsCarryTheIoWords) {
  Rig rig(profile::builtin_msr1a());
  rig.device->set_external_source(1);  // a replay source brings I/O even without the capability
  rig.device->set_io_provider([] { return zeva::IoFrame{0x15, 0x3FFFF}; });
  // The I/O line is present in the refusals 0A, 20 and 01 as well as in data replies. A client has
  // to expect it after the status line of these commands whatever the status is.
  const std::string io = line(enc3(0x15) + enc3(0x3FFFF));
  EXPECT_EQ(rig.ask("GF0000000201\r\n"), "GF0000000201\n0Aa\n" + io + "\n");
  rig.ask("BM\n");
  EXPECT_EQ(rig.ask("GF0000000201\n"), "GF0000000201\n20R\n" + io + "\n");
  EXPECT_EQ(rig.ask("GF00000002\n"), "GF00000002\n01Q\n" + io + "\n");
  rig.publish(ramp(1081));
  EXPECT_EQ(rig.ask("GF0000000201\n"),
            scan_reply("GF0000000201", "00", 42, {100, 101, 102}, nullptr, io));
  const std::vector<std::uint16_t> defaults = {2000, 2000, 2000};
  EXPECT_EQ(rig.ask("GG0000000201\n"),
            scan_reply("GG0000000201", "00", 42, {100, 101, 102}, &defaults, io));

  Rig native(profile::builtin_mwr4c_xt());  // I/O by capability; no provider gives all ones
  EXPECT_EQ(native.ask("GG0000000201\n"),
            "GG0000000201\n0Aa\n" + line(enc3(0x3FFFF) + enc3(0x3FFFF)) + "\n");
}

// ---- streams ----

TEST(ZevaDeviceStream, MdIsAcceptedWithoutDataAndSubscribes) {
  Rig rig(profile::builtin_msr1a());
  rig.open(1);
  EXPECT_EQ(rig.ask("MD0000108001003\n"), "MD0000108001003\n00P\n\n");
  EXPECT_TRUE(rig.state.laser_on);
  const auto sub = rig.hub->subscription(1);
  ASSERT_TRUE(sub.has_value());
  // The prefix is the request without its two count digits; the hub adds the number of frames
  // still to come to each frame. MD also switches the laser on, so no BM is needed, and it is
  // accepted before the first scan exists.
  EXPECT_EQ(sub->echo_prefix, "MD00001080010");
  EXPECT_EQ(sub->count, 3);
  EXPECT_EQ(sub->kind, (zeva::StreamKind{1, 0, 0, 0}));
  EXPECT_FALSE(sub->with_io);
  rig.publish(ramp(1081));
  EXPECT_EQ(rig.ask("GD0000000201\n").substr(0, 17), "GD0000000201\n00P\n");
}

// N commands ask for multi-echo, E and G endings for intensity, and F and G endings add the I/O
// line. The requests come from one session, so each new stream takes the place of the one before.
TEST(ZevaDeviceStream, KindsOfEveryStreamingCommand) {
  Rig rig(profile::builtin_mwr4c_xt());
  rig.open(1);
  rig.device->set_io_provider([] { return zeva::IoFrame{3, 4}; });
  struct Case {
    const char* frame;
    zeva::StreamKind kind;
    bool with_io;
  };
  const Case cases[] = {
      {"MD0000000101000\n", {1, 0, 0, 0}, false}, {"ME0000000101000\n", {1, 0, 1, 0}, false},
      {"ND0000000101000\n", {1, 1, 0, 0}, false}, {"NE0000000101000\n", {1, 1, 1, 0}, false},
      {"MF0000000101000\n", {1, 0, 0, 0}, true},  {"MG0000000101000\n", {1, 0, 1, 0}, true}};
  for (const auto& c : cases) {
    std::string expected(c.frame);
    expected.insert(expected.size(), "00P\n\n");
    EXPECT_EQ(rig.ask(c.frame), expected);
    const auto sub = rig.hub->subscription(1);
    ASSERT_TRUE(sub.has_value()) << c.frame;
    EXPECT_EQ(sub->kind, c.kind) << c.frame;
    EXPECT_EQ(sub->with_io, c.with_io) << c.frame;
    // The parts are the command, the window with its cluster, and the digit before the count.
    EXPECT_EQ(sub->echo_prefix, std::string(c.frame, 2) + "0000000101" + "0");
    if (c.with_io) {
      EXPECT_EQ(sub->io, (zeva::IoFrame{3, 4}));
    }
  }
}

TEST(ZevaDeviceStream, RefusedStreamsChangeNothing) {
  Rig rig(profile::builtin_msr1a());
  rig.open(1);
  rig.ask("MD0000108001000\n");
  rig.ask("QT\n");
  rig.ask("MD0000000101000\n");
  for (const char* frame : {"MD000010800100\n", "MD0000108101000\n", "MD000010800100x\n"}) {
    // The accepted MD above switched the laser on, so it is cleared by hand; otherwise a refused
    // frame that wrongly switched it on would not be noticed.
    rig.state.laser_on = false;
    std::string expected(frame);
    expected.insert(expected.size(), "01Q\n\n");
    EXPECT_EQ(rig.ask(frame), expected);
    EXPECT_FALSE(rig.state.laser_on);
    // The refused request leaves the running stream in place, still with the window 0 to 1.
    EXPECT_EQ(rig.hub->subscription(1)->echo_prefix, "MD00000001010");
  }
}

// A missing hub gives 20, with the echo cut before the carriage return, and does not switch the
// laser on. The I/O variant still sends its I/O line, all ones because no provider is set.
TEST(ZevaDeviceStream, WithoutAHubAStreamIsRefusedWith20) {
  Rig rig(profile::builtin_mwr4c_xt(), false);
  rig.open(1);
  EXPECT_EQ(rig.ask("MD0000108001003\r\n"), "MD0000108001003\n20R\n\n");
  EXPECT_EQ(rig.ask("MG0000108001003\n"),
            "MG0000108001003\n20R\n" + line(enc3(0x3FFFF) + enc3(0x3FFFF)) + "\n");
  EXPECT_FALSE(rig.state.laser_on);
}

TEST(ZevaDeviceStream, CountedStreamReachesEverySessionAndQtEndsIt) {
  Rig rig(profile::builtin_msr1a());
  NotificationQueue queue;
  rig.hub->set_notification_queue(&queue);
  // From here on a published scan is enough to make the hub send frames, with no direct call to
  // on_boundary.
  rig.hub->set_source(&rig.scans);
  auto a = rig.open(1);
  auto b = rig.open(2);
  auto c = rig.open(3);
  EXPECT_EQ(rig.ask("MD0000108001003\n", 1), "MD0000108001003\n00P\n\n");
  EXPECT_EQ(rig.ask("MD0000000201003\n", 2), "MD0000000201003\n00P\n\n");
  EXPECT_EQ(rig.ask("MD0000000200000\n", 3), "MD0000000200000\n00P\n\n");
  // Each scan is published only after all three sinks have the frame of the one before, so the
  // counts below do not depend on timing.
  for (std::size_t k = 1; k <= 3; ++k) {
    rig.publish(ramp(1081));
    for (auto* sink : {&a, &b, &c}) ASSERT_TRUE((*sink)->wait_for(k));
  }
  const auto full = ramp_values(0, 1080, 1);
  // The echo counts down the frames still to come: a request for 3 gives 02, 01 and 00. Only the
  // last frame has status 00; the earlier ones have 99. The replies to MD itself are not in the
  // sink, since on_frame returned them.
  EXPECT_EQ(a->sends(), (std::vector<std::string>{scan_reply("MD0000108001002", "99", 42, full),
                                                  scan_reply("MD0000108001001", "99", 42, full),
                                                  scan_reply("MD0000108001000", "00", 42, full)}));
  EXPECT_EQ(b->sends()[2], scan_reply("MD0000000201000", "00", 42, {100, 101, 102}));
  EXPECT_EQ(rig.ask("QT\n", 3), "QT\n00P\n\n");
  EXPECT_FALSE(rig.hub->subscription(3).has_value());
  // Nothing is left: sessions 1 and 2 have had their last counted frame, and session 3 ended its
  // endless stream with QT.
  EXPECT_EQ(rig.hub->subscription_count(), 0u);
}

// Closing must remove both the sink and the subscription, or the hub would go on building frames
// for a client that has left.
TEST(ZevaDeviceStream, ClosedSessionLeavesTheHub) {
  Rig rig(profile::builtin_msr1a());
  rig.open(1);
  rig.ask("MD0000108001000\n");
  rig.device->on_session_closed(1);
  EXPECT_FALSE(rig.hub->has_sink(1));
  EXPECT_FALSE(rig.hub->subscription(1).has_value());
}

// ---- binding to data sources ----

TEST(ZevaDeviceBinding, DetachMutesOldSinksAndAnswers20) {
  Rig rig(profile::builtin_msr1a());
  auto sink = rig.open(1);
  rig.ask("MD0000000201000\n");
  // Calling on_boundary directly sends the frame before it returns, so no waiting is needed.
  rig.hub->on_boundary(ramp(1081));
  ASSERT_EQ(sink->sends().size(), 1u);

  // A detached device answers commands with 20, even PP, which needs no scan. Unknown commands
  // still get 0E and the upgrade request still gets 00.
  rig.device->detach_stream_hub();
  rig.hub->on_boundary(ramp(1081));  // the old hub still finishing: nothing reaches the client
  EXPECT_EQ(sink->sends().size(), 1u);
  EXPECT_EQ(rig.ask("PP\n"), "PP\n20R\n\n");
  EXPECT_EQ(rig.ask("MD0000000201000\r\n"), "MD0000000201000\n20R\n\n");
  EXPECT_EQ(rig.ask("XX\n"), "XX\n0Ee\n\n");
  EXPECT_EQ(rig.ask("ZEVA2.0\n"), "ZEVA2.0\n00P\n\n");
  EXPECT_EQ(rig.device->stream_hub(), nullptr);

  // A fresh attachment gets fresh sinks, the geometry override and the I/O provider.
  StreamHub next(rig.profile);
  GatewayGeometry g;
  g.start_step = 1;
  g.end_step = 1080;
  rig.device->set_geometry_override(&g);
  rig.device->attach_stream_hub(nullptr, &rig.scan_clock, &next);
  // The session was not opened again: attaching registers the sinks of the sessions that are still
  // open.
  EXPECT_TRUE(next.has_sink(1));
  rig.ask("MD0001000201000\n");
  next.on_boundary(ramp(1081));
  ASSERT_EQ(sink->sends().size(), 2u);
  // With a start step of 1 the first value of the scan belongs to step 1, so the window 1 to 2
  // gives 100 and 101. The status is 99 because a stream with count 00 has no last frame.
  EXPECT_EQ(sink->sends()[1], scan_reply("MD0001000201000", "99", 42, {100, 101}));
  // The new hub is a local that is destroyed before the rig, so the device has to let go of it
  // here.
  rig.device->detach_stream_hub();
}

TEST(ZevaDeviceBinding, ClearStreamStateDropsTheGeometryEverywhere) {
  Rig rig(profile::builtin_msr1a());
  auto sink = rig.open(1);
  GatewayGeometry g;
  g.start_step = 1;
  g.end_step = 1080;
  rig.device->set_geometry_override(&g);
  rig.device->clear_stream_state();
  EXPECT_FALSE(rig.device->geometry_override().has_value());
  // Step 0 lay below the start step of the override. It now reads 100, the first value of the
  // scan, which shows that the hub has dropped the geometry as well as the device.
  rig.ask("MD0000000001000\n");
  rig.hub->on_boundary(ramp(10));
  EXPECT_EQ(sink->all(), scan_reply("MD0000000001000", "99", 42, {100}));
}

// ---- timing of replies ----

TEST(ZevaDeviceTiming, ResponseDelayWithoutATimerHoldsEveryReply) {
  Rig rig(with_delay(30));
  for (const char* frame : {"VV\n", "\n"}) {
    // The wait is real time, measured on the steady clock, although the device itself runs on the
    // fake one. The second frame is too short to be a command and is delayed just the same.
    const auto start = std::chrono::steady_clock::now();
    rig.ask(frame);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30)) << frame;
  }
}

// Answers VV itself and leaves the rest to the device. on_reply puts '>' in front, so a test can
// see whether a reply passed through it.
class ReplacingBehavior final : public IDeviceBehavior {
 public:
  std::optional<std::vector<char>> on_command(std::string_view frame) override {
    if (frame.substr(0, 2) == "VV") return std::vector<char>{'h', 'i'};
    return std::nullopt;
  }
  std::vector<char> on_reply(std::string_view, std::vector<char> reply) override {
    reply.insert(reply.begin(), '>');
    return reply;
  }
};

TEST(ZevaDeviceTiming, BehaviourHookAnswersAtOnceAndRewritesTheRest) {
  auto profile = with_delay(60000);
  auto clock = std::make_shared<FakeClock>();
  DeviceState state;
  FakeRotor rotor;
  ScanClock scan_clock(clock.get(), &rotor, profile, 0);
  ZevaDevice device(profile, nullptr, nullptr, clock, &state, &scan_clock,
                    std::make_shared<ReplacingBehavior>(), nullptr);
  // The delay is a minute and there is no timer, so a hook answer that waited would stall the test
  // here. The bytes also come back without '>', so they do not pass through on_reply.
  EXPECT_EQ(str(device.on_frame(1, "VV\n")), "hi");

  // RS is answered by the device itself and would wait out the delay, so the second device is
  // built with none.
  profile.timing.response_delay = std::chrono::milliseconds(0);
  ZevaDevice quick(profile, nullptr, nullptr, clock, &state, &scan_clock,
                   std::make_shared<ReplacingBehavior>(), nullptr);
  EXPECT_EQ(str(quick.on_frame(1, "RS\n")), ">RS\n00P\n\n");
}

TEST(ZevaDeviceTiming, TimerHoldsOneSessionsRepliesInOrderWithoutBlocking) {
  Rig rig(with_delay(60000));  // a minute: a blocking wait would hang the test
  auto timer = rig.hold_replies();
  auto one = rig.open(1);
  auto two = rig.open(2);

  EXPECT_EQ(rig.ask("MD0000000201000\n", 1), "");
  EXPECT_EQ(rig.ask("QT\n", 1), "");  // waits behind the held MD, not run yet
  EXPECT_EQ(rig.ask("RS\n", 2), "");  // another session is held on its own
  // One task is the reply to MD and the other the reply to RS. The queued QT has no task yet,
  // because it has not run.
  ASSERT_EQ(timer->tasks.size(), 2u);
  EXPECT_TRUE(rig.state.laser_on);  // MD itself ran; only its reply waits
  EXPECT_FALSE(rig.hub->subscription(1).has_value());

  // MD's reply leaves, its stream starts, then the queued QT runs (ending the stream) and its
  // own reply is held in turn.
  timer->run_next();
  EXPECT_EQ(one->sends(), (std::vector<std::string>{"MD0000000201000\n00P\n\n"}));
  EXPECT_FALSE(rig.hub->subscription(1).has_value());
  EXPECT_FALSE(rig.state.laser_on);
  // The reply to RS was handed in earlier and is now first; the reply to QT joined behind it when
  // the first task ran QT.
  ASSERT_EQ(timer->tasks.size(), 2u);
  timer->run_next();  // RS of session 2
  EXPECT_EQ(two->sends(), (std::vector<std::string>{"RS\n00P\n\n"}));
  timer->run_next();  // QT of session 1
  EXPECT_EQ(one->sends().back(), "QT\n00P\n\n");
  EXPECT_TRUE(timer->tasks.empty());

  // A held stream reply subscribes only once it has been sent.
  EXPECT_EQ(rig.ask("MD0000000201000\n", 1), "");
  EXPECT_FALSE(rig.hub->subscription(1).has_value());
  timer->run_next();
  EXPECT_TRUE(rig.hub->subscription(1).has_value());
  EXPECT_EQ(one->sends().back(), "MD0000000201000\n00P\n\n");
}

// Records what the device sends; runs a hook once, as the first send that starts with a
// given text arrives (e.g. a scan boundary at the moment a reply goes out).
class HookedSink final : public kv::network::ISessionSink {
 public:
  void send(std::vector<char> bytes) override {
    sends.emplace_back(bytes.begin(), bytes.end());
    // The bytes are recorded before the hook runs, so frames the hook causes come later in the
    // list. The hook is cleared before it is called, because it leads back into send.
    if (hook && sends.back().rfind(hook_on, 0) == 0) std::exchange(hook, nullptr)();
  }
  void close() override {}

  std::vector<std::string> sends;
  std::string hook_on;
  std::function<void()> hook;
};

TEST(ZevaDeviceTiming, AHeldStreamReplyEndsTheStreamItReplacesBeforeItGoesOut) {
  // A scan boundary that comes while the held reply of a second MD is being queued sends no
  // frame of the first stream behind that reply, nor one of the second ahead of it.
  Rig rig(with_delay(60000));
  auto timer = rig.hold_replies();
  auto sink = std::make_shared<HookedSink>();
  rig.device->on_session_opened(1, sink);
  const std::string first_frame = scan_reply("MD0000000201000", "99", 42, {100, 101, 102});
  const std::string second_frame =
      scan_reply("MD0000000401000", "99", 42, {100, 101, 102, 103, 104});

  rig.ask("MD0000000201000\n");
  timer->run_next();
  rig.hub->on_boundary(ramp(1081));
  rig.ask("MD0000000401000\n");
  rig.hub->on_boundary(ramp(1081));  // the first stream runs until the reply
  // The hook fires a scan boundary while the second reply is being sent. At that moment the old
  // stream must already be gone and the new one not yet begun, so this boundary adds nothing to
  // the expected list.
  sink->hook_on = "MD0000000401000\n00P";
  sink->hook = [&] { rig.hub->on_boundary(ramp(1081)); };
  timer->run_next();
  rig.hub->on_boundary(ramp(1081));
  // Four boundaries give three frames: two of the first stream, the second of them while the new
  // reply was held, and one of the new stream after its reply.
  EXPECT_EQ(sink->sends,
            (std::vector<std::string>{"MD0000000201000\n00P\n\n", first_frame, first_frame,
                                      "MD0000000401000\n00P\n\n", second_frame}));
}

TEST(ZevaDeviceTiming, HeldRepliesOfAClosedSessionOrGoneDeviceAreDropped) {
  Rig rig(with_delay(60000));
  auto timer = rig.hold_replies();
  auto sink = rig.open(1);
  rig.ask("BM\n");
  // The task stays with the timer after the session has closed, so it must find out for itself
  // that there is nobody to send to.
  rig.device->on_session_closed(1);
  timer->run_next();
  EXPECT_TRUE(sink->sends().empty());

  auto again = rig.open(2);
  rig.ask("BM\n", 2);
  // The timer can outlive the device, so a task may not rely on the device still being there.
  rig.device.reset();
  timer->run_next();
  EXPECT_TRUE(again->sends().empty());
}

// The server drops every client as soon as it sees the reboot request, so a confirmed RB
// raises it only once its own reply has gone to the session; a client that left before its
// reply still reboots the scanner.
TEST(ZevaDeviceTiming, AHeldConfirmationRaisesTheRebootOnlyOnceItsReplyIsSent) {
  Rig rig(with_delay(60000));
  auto timer = rig.hold_replies();
  auto sink = rig.open(1);
  rig.ask("RB\n");
  timer->run_next();
  rig.ask("RB\n");
  // The second RB has been accepted, but its reply is still held. The fake clock does not move, so
  // both requests fall within the one second.
  EXPECT_FALSE(rig.state.reboot_requested);
  timer->run_next();
  EXPECT_EQ(sink->sends(), (std::vector<std::string>{"RB\n01Q\n\n", "RB\n00P\n\n"}));
  EXPECT_TRUE(rig.state.take_reboot_request());

  rig.ask("RB\n");
  timer->run_next();
  rig.ask("RB\n");
  rig.device->on_session_closed(1);
  EXPECT_FALSE(rig.state.reboot_requested);
  timer->run_next();
  // The three sends are the two replies of the first round and the 01 of the second. The last
  // confirmation was not sent, yet its task raises the request.
  EXPECT_EQ(sink->sends().size(), 3u);
  EXPECT_TRUE(rig.state.reboot_requested);
}

TEST(ZevaDeviceTiming, ASessionFloodingBehindAHeldReplyIsClosed) {
  Rig rig(with_delay(60000));
  auto timer = rig.hold_replies();
  auto sink = rig.open(1);
  // The loop sends one frame more than the queue takes: the first is held at the timer and the
  // others fill the queue exactly. The next frame finds no room, and this sink cannot pause its
  // reading, so the session is closed.
  for (std::size_t i = 0; i <= ZevaDevice::kMaxQueuedFrames; ++i) rig.ask("VV\n");
  EXPECT_FALSE(sink->closed);
  rig.ask("VV\n");
  EXPECT_TRUE(sink->closed);
}

// A session sink that can hold its reading, as the TCP session can.
class FlowSink final : public kv::network::ISessionSink, public kv::network::ISessionFlowControl {
 public:
  void send(std::vector<char> bytes) override { sends.emplace_back(bytes.begin(), bytes.end()); }
  void close() override { closed = true; }
  // The calls are counted so that a test can tell one pause from several.
  void pause_reading() override {
    paused = true;
    ++pauses;
  }
  void resume_reading() override { paused = false; }

  std::vector<std::string> sends;
  bool closed = false;
  bool paused = false;
  int pauses = 0;
};

TEST(ZevaDeviceTiming, ASessionThatCanHoldItsReadingIsPausedBehindAHeldReplyNotClosed) {
  Rig rig(with_delay(60000));
  auto timer = rig.hold_replies();
  auto sink = std::make_shared<FlowSink>();
  rig.device->on_session_opened(1, sink);
  rig.ask("VV\n");  // held
  // One frame is held and this loop queues one less than the limit, so there is still room for
  // one. The frame after it fills the queue, and that is the point where reading is paused.
  for (std::size_t i = 1; i < ZevaDevice::kMaxQueuedFrames; ++i) rig.ask("VV\n");
  EXPECT_FALSE(sink->paused);
  rig.ask("VV\n");
  EXPECT_TRUE(sink->paused);
  EXPECT_FALSE(sink->closed);

  // The held reply goes out, the next one is held in turn, and there is room again.
  timer->run_next();
  EXPECT_EQ(sink->sends.size(), 1u);
  EXPECT_FALSE(sink->paused);
  while (!timer->tasks.empty()) timer->run_next();
  // The count is the held frame plus a full queue, so no request was lost while reading was
  // paused.
  ASSERT_EQ(sink->sends.size(), ZevaDevice::kMaxQueuedFrames + 1);
  const std::string vv = sink->sends.front();
  EXPECT_EQ(vv.rfind("VV\n00P\n", 0), 0u);
  for (const auto& reply : sink->sends) EXPECT_EQ(reply, vv);
  EXPECT_EQ(sink->pauses, 1);
  EXPECT_FALSE(sink->closed);
}

}  // namespace
}  // namespace kv::devices

namespace kv::devices {
namespace {

TEST(ZevaDeviceTimingSteady, ScanJustAfterTheBoundaryIsHeldOnTheTimerWithTheFrameOfTheRequest) {
  const auto profile = profile::builtin_msr1a();
  auto steady = std::make_shared<kv::core::SteadyTimeSource>();
  DeviceState state;
  testing::FakeRotor rotor;
  // 600 turns a minute is 100 ms a turn. The angle is that of step 1081 of 1440, one past the last
  // step of the window, where a single scan is not answered at once.
  rotor.set(false, 600.0f, 1081.0f / 1440.0f * 6.2831855f);
  ScanClock clock(steady.get(), &rotor, profile, 0);
  kv::simulation::ScanHub scans;
  auto device = std::make_shared<ZevaDevice>(profile, nullptr, nullptr, steady, &state, &clock,
                                             nullptr, nullptr);
  device->set_scans(kv::simulation::SnapshotHandle(&scans));
  auto timer = std::make_shared<FakeReplyTimer>();
  device->set_reply_timer(timer);
  auto sink = std::make_shared<FakeSink>();
  device->on_session_opened(1, sink);

  EXPECT_EQ(str(device->on_frame(1, "BM\n")), "BM\n00P\n\n");
  scans.publish({0, 1, 0, ramp(1081)});
  EXPECT_EQ(str(device->on_frame(1, "GD0000000101\n")), "");
  ASSERT_EQ(timer->tasks.size(), 1u);
  scans.publish({0, 2, 0, ramp(5)});  // a newer frame while the reply waits
  timer->run_next();
  // The reply comes through the sink and not from on_frame, as it was held.
  EXPECT_EQ(sink->all(), scan_reply("GD0000000101", "00", 42, {100, 101}));

  rotor.set(false, 600.0f, 10.0f / 1440.0f * 6.2831855f);  // well past: answered at once
  EXPECT_EQ(str(device->on_frame(1, "GD0000000101\n")),
            scan_reply("GD0000000101", "00", 42, {100, 101}));
}

// A clock moved by hand that the device may wait on. It starts an hour ahead of the steady
// clock, so every instant it names is still to come for the reply timer.
class HandSteadyClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return now_ns.load(); }
  // Tells the device that instants of this clock can be waited for. now_ns starts from the steady
  // clock's own epoch, so the times given to the timer can be compared with it.
  bool is_steady_clock() const noexcept override { return true; }
  std::atomic<std::int64_t> now_ns{
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (std::chrono::steady_clock::now() + std::chrono::hours(1)).time_since_epoch())
          .count()};
};

// msr1a on a hand-moved clock whose rotor passed the window end (step 1080) at `boundary`: it
// turns in 25 ms, 6.25 ms of it outside the window.
struct AheadRig {
  static constexpr std::int64_t kMs = 1'000'000;

  AheadRig() {
    // 2400 turns a minute is 25 ms a turn. The window ends at step 1080, and the remaining 360 of
    // 1440 steps are a quarter turn, 6.25 ms.
    rotor.set(false, 2400.0f, 1080.0f / 1440.0f * 6.2831855f);
    {
      std::lock_guard lock(rotor.mutex);
      // Ties the angle above to the instant `boundary`, so the position at a later time follows
      // from the speed.
      rotor.value.read_at_ns = boundary;
    }
    device->set_scans(kv::simulation::SnapshotHandle(&scans));
    device->set_reply_timer(timer);
    device->on_session_opened(1, sink);
    // Switches the laser on; without it each GD would be refused with 0A.
    device->on_frame(1, "BM\n");
  }

  // A two-step scan stamped `stamp` whose distances start at `first`.
  void publish(std::int64_t stamp, std::uint16_t first) {
    ScanResult scan;
    scan.distances = {first, static_cast<std::uint16_t>(first + 1)};
    scan.timestamp_ns = stamp;
    scans.publish({0, ++published, 0, std::move(scan)});
  }
  std::string gd_at(std::int64_t now) {
    // The clock is set before the request, because the device works out the rotor position and the
    // due scans from it. An empty result means the reply is held.
    clock->now_ns = now;
    return str(device->on_frame(1, "GD0000000101\n"));
  }
  static std::string reply_of(std::int64_t stamp, std::uint16_t first) {
    return scan_reply("GD0000000101", "00", static_cast<std::uint32_t>(stamp / kMs),
                      {first, static_cast<std::uint16_t>(first + 1)});
  }
  std::int64_t held_until(std::size_t task) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               timer->at.at(task).time_since_epoch())
        .count();
  }

  const DeviceProfile profile = profile::builtin_msr1a();
  std::shared_ptr<HandSteadyClock> clock = std::make_shared<HandSteadyClock>();
  // Read from the clock, which must therefore be declared above it. It stays fixed while tests
  // move the clock.
  const std::int64_t boundary = clock->now_ns.load();
  DeviceState state;
  FakeRotor rotor;
  ScanClock scan_clock{clock.get(), &rotor, profile, 0};
  kv::simulation::ScanHub scans;
  std::shared_ptr<ZevaDevice> device = std::make_shared<ZevaDevice>(
      profile, nullptr, nullptr, clock, &state, &scan_clock, nullptr, nullptr);
  std::shared_ptr<FakeReplyTimer> timer = std::make_shared<FakeReplyTimer>();
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
  std::uint64_t published = 0;
};

// The runner publishes the next boundary's scan ahead of it. A GD asked before that boundary
// gets the scan of the one that passed: at once, unless the rotor has only just passed the
// window end, when it waits for the next boundary and still carries the scan it took.
TEST(ZevaDeviceTimingSteady, AScanPublishedAheadOfItsBoundaryNeitherHoldsNorAnswersAReply) {
  AheadRig rig;
  constexpr std::int64_t kMs = AheadRig::kMs;
  rig.publish(rig.boundary, 100);
  rig.publish(rig.boundary + 25 * kMs, 200);  // the next boundary's

  // The first of these phases, 7 ms, already lies past the 6.25 ms outside the window. The newest
  // scan carries a stamp still to come at each phase, so it is passed over for the one stamped at
  // the boundary.
  for (const std::int64_t phase_ms : {7, 9, 12, 16, 20, 24}) {
    EXPECT_EQ(rig.gd_at(rig.boundary + phase_ms * kMs), AheadRig::reply_of(rig.boundary, 100))
        << phase_ms << " ms after the boundary";
  }
  EXPECT_TRUE(rig.timer->tasks.empty());

  // 5.5 ms after it the rotor has only just left the window.
  EXPECT_EQ(rig.gd_at(rig.boundary + 5'500'000), "");
  ASSERT_EQ(rig.timer->tasks.size(), 1u);
  // The end of the wait is worked out from a float angle and speed, so it is compared within 0.1
  // ms and not exactly.
  EXPECT_NEAR(static_cast<double>(rig.held_until(0)), static_cast<double>(rig.boundary + 25 * kMs),
              0.1 * kMs);
  rig.clock->now_ns = rig.boundary + 25 * kMs;
  rig.publish(rig.boundary + 50 * kMs, 300);  // passes while the reply waits
  rig.timer->run_next();
  // By now the scans starting at 200 and 300 are both published, and the reply still has the one
  // chosen when the request came.
  EXPECT_EQ(rig.sink->all(), AheadRig::reply_of(rig.boundary, 100));
}

// Before the stamp of any scan has come, the reply carries the newest and leaves at its stamp,
// so no client gets a scan ahead of its boundary.
TEST(ZevaDeviceTimingSteady, WhenNoScanHasComeTheReplyWaitsForTheStampOfTheNewest) {
  AheadRig rig;
  constexpr std::int64_t kMs = AheadRig::kMs;
  rig.publish(rig.boundary + 25 * kMs, 200);
  // 12 ms after the boundary a reply would normally go out at once. Here it is held only because
  // the one scan there is has a stamp 13 ms ahead.
  EXPECT_EQ(rig.gd_at(rig.boundary + 12 * kMs), "");
  ASSERT_EQ(rig.timer->tasks.size(), 1u);
  // An exact match is possible because this time is the stamp itself and is not worked out from
  // the rotor.
  EXPECT_EQ(rig.held_until(0), rig.boundary + 25 * kMs);
  rig.clock->now_ns = rig.boundary + 25 * kMs;
  rig.timer->run_next();
  EXPECT_EQ(rig.sink->all(), AheadRig::reply_of(rig.boundary + 25 * kMs, 200));
}

}  // namespace
}  // namespace kv::devices

namespace kv::devices {
namespace {

// Re-binding from another thread while commands run: a command never touches a hub that has
// been detached and destroyed (the sanitizer build turns a violation into a failure).
TEST(ZevaDeviceBindingRace, DetachAndDestroyHubsWhileCommandsRun) {
  // The session is opened before a hub exists, so each attachment below has a sink to register and
  // each detachment one to give up.
  Rig rig(profile::builtin_msr1a(), false);
  rig.open(1);
  std::atomic<bool> done{false};
  std::thread rebinder([&] {
    for (int i = 0; i < 200; ++i) {
      auto hub = std::make_unique<StreamHub>(rig.profile);
      rig.device->attach_stream_hub(nullptr, &rig.scan_clock, hub.get());
      std::this_thread::yield();
      // The hub may be destroyed only after detach_stream_hub() has returned, so the detachment
      // must wait for, or shut out, a command that is using the hub.
      rig.device->detach_stream_hub();
      hub.reset();
    }
    done = true;
  });
  std::size_t answered = 0;
  while (!done) {
    for (const char* frame : {"MD0000000201000\n", "QT\n", "%ST\n"}) {
      const std::string reply = rig.ask(frame);
      // The status depends on whether a hub is attached at that moment, so only the presence of a
      // reply is checked.
      ASSERT_FALSE(reply.empty());
      ++answered;
    }
  }
  rebinder.join();
  EXPECT_GT(answered, 0u);
}

}  // namespace
}  // namespace kv::devices

namespace kv::devices {
namespace {

// The same request moves from 0F to 0A: the new profile supports the command, and the next check,
// the laser, refuses it. The commands must therefore read the current profile on each request and
// not one kept from the start.
TEST(ZevaDeviceProfile, ReplacedProfileAnswersFromTheNextRequestOn) {
  Rig rig(profile::builtin_msr1a());
  EXPECT_EQ(rig.ask("HD0000108001\n"), "HD0000108001\n0Ff\n\n");
  rig.device->set_profile(profile::builtin_msr3a());
  EXPECT_EQ(rig.device->profile().identity.model, "MSR-3A");
  EXPECT_NE(rig.ask("PP\n").find(field("MODL:MSR-3A")), std::string::npos);
  EXPECT_EQ(rig.ask("HD0000108001\n"), "HD0000108001\n0Aa\n\n");
}

}  // namespace
}  // namespace kv::devices
