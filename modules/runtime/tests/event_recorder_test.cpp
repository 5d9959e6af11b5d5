/*
 * Drives an event recorder that keeps recent scans in a memory ring and, once triggered, saves the
 * scans around that moment as an .lwr recording. The usual path is configure, on_frame for each
 * scan, trigger to open a session with the pre-event part of the ring, more scans, then tick at
 * the deadline or finish to write the file. Results are checked through status(), the raw text and
 * read_lwr_file. Scan times, trigger times and the wall clock are set by hand, so windows, file
 * names and frame counts are exact. Several tests plant files or links in the output folder to
 * check naming and failed writes.
 */
#include "kv/capture/event_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kv/capture/part_path.h"
#include "kv/replay/lwr_reader.h"
#include "lwr_golden.h"
#include "replay_test_support.h"

namespace {

namespace fs = std::filesystem;
using kv::capture::EventMarker;
using kv::capture::EventRecorder;
using kv::devices::ScanResult;

// Scan stamps, trigger times and tick times are in nanoseconds, while recordings and markers hold
// milliseconds relative to the first recorded scan. Dividing by kMilli links the two: a scan 10 s
// after the first reads back as 10000.
constexpr std::int64_t kMilli = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// 2025-03-07 13:05:09.042 UTC in 100 ns ticks since 1970.
constexpr std::int64_t kWallTicks = 17413527090420000;
// The file name prefix that kWallTicks yields once wall_clock() converts it as UTC. The
// milliseconds are dropped, so recordings started within one second compete for the same name.
// Change it together with kWallTicks.
constexpr const char* kStem = "event-20250307-130509-";

// Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty
// string, so comparing with non-empty text also proves that the file is there.
std::string read_recorded_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The value line under "[key]" in a recording's text; empty when there is none.
std::string field(const std::string& text, const std::string& key) {
  // The newline is part of the search, so a key matches only as a complete "[key]" line ending.
  // The value is what follows up to the next newline, which works because each JSON section is
  // written on one line with inner line breaks escaped.
  const std::string line = "[" + key + "]\n";
  const auto at = text.find(line);
  if (at == std::string::npos) return {};
  const auto from = at + line.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Names only, without the folder. The error_code overload turns a folder that can't be opened into
// an empty set instead of an exception, and the set makes the comparison independent of directory
// order.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) out.insert(entry.path().filename());
  return out;
}

// Gives each test a private folder, a hand-set monotonic clock, a fixed wall clock and a recorder
// that starts disarmed. A test must call arm() or configure() before scans are kept or a trigger
// is accepted.
class EventRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that outlives the call,
    // hence the named string.
    std::string tmpl = (fs::temp_directory_path() / "kv-event-recorder-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    time_ = std::make_shared<kv::replay::testing::ManualTime>();
    // "Now" is 100 s, the same value most tests use as their t. A trigger whose time is 0 is
    // therefore placed at 100 s unless the test moves the clock.
    time_->now_ns = 100 * kSecond;
    recorder_ = std::make_unique<EventRecorder>(EventRecorder::Clocks{time_, wall_clock()});
  }
  void TearDown() override {
    // The recorder goes first because its clock callback points into this fixture and its session
    // refers to the folder removed below.
    recorder_.reset();
    std::error_code ec;
    // Rights are given back before the removal so that a folder left unreadable or unwritable can
    // still be emptied. Errors go to ec, so cleanup does not throw.
    fs::permissions(dir_, fs::perms::all, ec);
    fs::remove_all(dir_, ec);
  }

  // UTC, at a time the test sets.
  kv::replay::WallClock wall_clock() {
    kv::replay::WallClock c;
    // Captures the fixture itself, so a recorder built with this clock must not outlive it.
    c.now_ticks = [this] { return wall_ticks_.load(); };
    // gmtime_r stands in for local time, which keeps the expected names and wall times the same in
    // any time zone. It returns null when the conversion fails, which is passed on as false.
    c.to_local = [](std::int64_t seconds, std::tm& out) {
      const std::time_t t = static_cast<std::time_t>(seconds);
      return ::gmtime_r(&t, &out) != nullptr;
    };
    return c;
  }

  // Whatever is not set here keeps its default: 10 s before the trigger, 20 s after it, 30 s of
  // retention, and the configuration, log and wire sections included. The frame counts in the
  // tests follow from these values.
  EventRecorder::Settings settings() const {
    EventRecorder::Settings s;
    s.armed = true;
    s.output_dir = dir_;
    s.profile = kv::replay::testing::make_golden_profile();
    s.source_mode = "Live";
    return s;
  }
  // Also puts the standard settings back after a test has configured others. A failed ASSERT
  // leaves only this helper, not the calling test, though it still marks the test as failed.
  void arm() { ASSERT_TRUE(recorder_->configure(settings()).ok()); }

  // The golden scan at time t, with its status.
  static ScanResult scan(std::int64_t t_ns, std::uint8_t status = kv::devices::kScanStatusOk) {
    // Stamps are chosen by the caller and need not match time_. The distance and intensity values
    // are the golden ones, 1523 and 812 for the first echo of step 0.
    ScanResult s = kv::replay::testing::make_golden_scan(0, t_ns);
    s.status = status;
    return s;
  }
  // One scan every 100 ms over [from, to].
  void feed(std::int64_t from, std::int64_t to) {
    // Both ends count, so 15 s gives 151 scans, not 150. The input/output word is 0 for each. No
    // tick is called here, so feeding up to a deadline does not by itself exercise the closing of
    // a session.
    for (std::int64_t t = from; t <= to; t += 100 * kMilli) recorder_->on_frame(scan(t), 0);
  }
  // An empty kind is recorded as "manual". A time of 0 would mean "now" to the recorder, so tests
  // that need a precise moment pass a non-zero one.
  static EventMarker at(std::int64_t t_ns, std::string kind = "") {
    EventMarker m;
    m.time_ns = static_cast<std::uint64_t>(t_ns);
    m.kind = std::move(kind);
    return m;
  }
  // The rest is the slug, an optional number and the extension, for example "manual-002.lwr".
  fs::path file(const std::string& rest) const { return dir_ / (kStem + rest); }

  fs::path dir_;
  // Keeps its initial value through all the tests here, which is why kStem fits every recording
  // and later sessions of one kind need numbers.
  std::atomic<std::int64_t> wall_ticks_{kWallTicks};
  // Shared with the recorder through its Clocks, so writing now_ns here changes what the recorder
  // takes as the present.
  std::shared_ptr<kv::replay::testing::ManualTime> time_;
  // Declared after the clocks it uses, so it would be destroyed before them even without the reset
  // in TearDown.
  std::unique_ptr<EventRecorder> recorder_;
};

// Pins the defaults the other tests build on: a 10 s window before the trigger fits inside the 30
// s ring, and 268435456 bytes is 256 MiB. The recorder here is built without clocks and must still
// report an empty, disarmed status.
TEST(EventRecorderDefaultsTest, SettingsAndStatusStartWithTheirDefaults) {
  const EventRecorder::Settings s;
  EXPECT_FALSE(s.armed);
  EXPECT_EQ(s.scan_mode, (kv::devices::ScanMode{1, 0, 0, 0}));
  EXPECT_EQ(s.retention_ns, 30 * kSecond);
  EXPECT_EQ(s.max_bytes, 268435456u);
  EXPECT_EQ(s.pre_event_ns, 10 * kSecond);
  EXPECT_EQ(s.post_event_ns, 20 * kSecond);
  EXPECT_EQ(s.source_mode, "Unknown");
  EXPECT_TRUE(s.include_config && s.include_logs && s.include_wire);
  EventRecorder recorder;
  const auto st = recorder.status();
  EXPECT_FALSE(st.armed);
  EXPECT_FALSE(st.session_open);
  EXPECT_EQ(st.buffered_frames, 0u);
  EXPECT_EQ(st.files_written, 0u);
  EXPECT_TRUE(st.last_error.empty());
}

TEST(EventRecorderSlugTest, KindsBecomeFileNameParts) {
  // Letters become lower case, a run of other characters collapses into one dash, and dashes at
  // either end are dropped; "trigger" is used when nothing is left. With dots and slashes gone, a
  // kind can't lead out of the output folder. The string for "Zone" is split before the 7 because
  // a hex escape would otherwise swallow that digit.
  const std::pair<std::string, std::string> cases[] = {
      {"manual", "manual"},
      {"Scanner error state", "scanner-error-state"},
      {"ROI intrusion!", "roi-intrusion"},
      {"--a__b--", "a-b"},
      {"!!!", "trigger"},
      {"", "trigger"},
      {"Zone\xc3\xa9"
       "7",
       "zone-7"},  // bytes of 128 and above are not letters
      {"../../etc", "etc"},
  };
  for (const auto& [kind, slug] : cases) EXPECT_EQ(kv::capture::slugify(kind), slug) << kind;
}

TEST(EventRecorderJsonTest, ConfigurationSnapshotIsStructureOrText) {
  // Text that parses as JSON from start to end is stored as structure, compact and with sorted
  // keys; anything else is kept whole as one JSON string. Surrounding blanks are fine, but
  // trailing words turn the entire text into a string. A byte that isn't UTF-8 becomes U+FFFD,
  // written as the three bytes ef bf bd.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"b": [true], "a": 1})", R"({"a":1,"b":[true]})"},
      {"", "{}"},
      {"bare", R"("bare")"},
      {R"({"a": 1} trailing)", R"("{\"a\": 1} trailing")"},
      {"// c\n{}", R"("// c\n{}")"},  // comments are not JSON
      {" [1, 2] \n", "[1,2]"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kv::capture::normalize_json_text(in), out) << in;
}

TEST_F(EventRecorderTest, OneManualTriggerWritesTheRecordingAroundIt) {
  auto s = settings();
  // With all three parts left out, the diagnostics section is still written, as "{}".
  s.include_config = s.include_logs = s.include_wire = false;
  s.scan_mode = {1, 0, 1, 0};  // ME: distances and intensities
  ASSERT_TRUE(recorder_->configure(s).ok());
  const std::int64_t t = 100 * kSecond;
  feed(t - 15 * kSecond, t);  // 151 scans, 101 of them within the pre-event window
  ASSERT_TRUE(recorder_->trigger(EventMarker{}).ok());  // time 0: now
  auto st = recorder_->status();
  EXPECT_TRUE(st.session_open);
  // The final name is already chosen and reported when the session opens, although no file has
  // that name until the session closes.
  EXPECT_EQ(st.session_file, file("manual.lwr"));
  EXPECT_EQ(st.last_trigger_kind, "manual");
  // Opening a session copies from the ring without emptying it: all 151 scans are still there,
  // although only the newest 101 belong to the session. Each counts 148 bytes in this mode.
  EXPECT_EQ(st.buffered_frames, 151u);
  EXPECT_EQ(st.buffered_bytes, 151u * (136 + 12));
  // The low half of the word holds the inputs and the high half the outputs, so this scan reads
  // back as inputs 1 and outputs 2. Its odd stamp puts it at index 101, right after the scan at
  // the trigger.
  recorder_->on_frame(scan(t + 50 * kMilli), 0x0000'0002'0000'0001ull);
  feed(t + 100 * kMilli, t + 20 * kSecond);

  // One nanosecond before the deadline the session must stay open and nothing may carry the final
  // name; at exactly trigger time plus 20 s it closes.
  recorder_->tick(t + 20 * kSecond - 1);
  EXPECT_TRUE(recorder_->status().session_open);
  EXPECT_FALSE(fs::exists(file("manual.lwr")));
  recorder_->tick(t + 20 * kSecond);
  st = recorder_->status();
  EXPECT_FALSE(st.session_open);
  EXPECT_EQ(st.files_written, 1u);
  // 101 scans from t - 10 s to t, the single one at t + 50 ms, and 200 from t + 100 ms to t + 20
  // s.
  EXPECT_EQ(st.frames_written, 101u + 1u + 200u);
  EXPECT_EQ(st.last_file, file("manual.lwr"));
  EXPECT_TRUE(st.last_error.empty());
  EXPECT_FALSE(fs::exists(kv::capture::part_path(file("manual.lwr"))));

  const std::string text = read_recorded_file(file("manual.lwr"));
  EXPECT_EQ(field(text, "kvEventSession"),
            R"({"buffer_max_bytes":268435456,"buffer_retention_ms":30000,)"
            R"("first_trigger_kind":"manual","post_event_ms":20000,"pre_event_ms":10000,)"
            R"("source_mode":"Live","trigger_count":1})");
  EXPECT_EQ(field(text, "kvDiagnostics"), "{}");
  // The marker sits at frame 100 and 10000 ms because frame 0 is the scan at t - 10 s and the
  // scans are 100 ms apart.
  EXPECT_EQ(field(text, "kvEventMarkers"),
            R"([{"frame_index":100,"id":"manual-1","kind":"manual","label":"manual",)"
            R"("sensor_uptime_ms":10000,"severity":"info","wall_time":"2025-03-07T13:05:09"}])");
  // The sections stand between the header and the first record.
  const std::string header = kv::replay::format_header(s.profile, std::nullopt,
                                                       kv::replay::CaptureMode::DistanceIntensity);
  // ASSERT, since the next line takes its 24 characters from right behind the header and would be
  // meaningless if the header differed.
  ASSERT_EQ(text.substr(0, header.size()), header);
  EXPECT_EQ(text.substr(header.size(), 24), "[kvEventRecorderSchema]\n");
  EXPECT_LT(text.find("[kvDiagnostics]"), text.find("[timestamp]"));

  const auto read = kv::replay::read_lwr_file(file("manual.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const auto& r = read.value();
  EXPECT_EQ(r.event_schema, 1u);
  EXPECT_EQ(r.frames.size(), 302u);
  // Times are rebased to the first recorded scan, so they run from 0 to 30000 for a window of 10 s
  // before and 20 s after the trigger.
  EXPECT_EQ(r.frames.front().timestamp_ms(), 0u);
  EXPECT_EQ(r.frames[100].timestamp_ms(), 10000u);
  EXPECT_EQ(r.frames[101].inputs(), 1u);
  EXPECT_EQ(r.frames[101].outputs(), 2u);
  EXPECT_EQ(r.frames.back().timestamp_ms(), 30000u);
  // Log times come from the wall clock, not from the scan's stamp: the clock stands still here, so
  // even the scan 10 s before the trigger carries this time.
  EXPECT_EQ(r.frames[0].logtime(), "2025-03-07 13:05:09.042");
  EXPECT_EQ(r.frames[0].step(0).echoes[0].distance, 1523u);
  EXPECT_EQ(r.frames[0].step(0).echoes[0].intensity, 812u);
  ASSERT_EQ(r.event_markers.size(), 1u);
  EXPECT_EQ(r.event_markers[0].id, "manual-1");
  EXPECT_EQ(r.event_markers[0].frame_index, 100u);
}

TEST_F(EventRecorderTest, TriggerRefusedWhileDisarmedOrWithoutAFolder) {
  auto r = recorder_->trigger(at(kSecond));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "event recorder is not armed");
  EXPECT_EQ(recorder_->status().last_error, "event recorder is not armed");
  // A trigger refused because the recorder is disarmed must leave no trace as the last trigger,
  // only an error.
  EXPECT_TRUE(recorder_->status().last_trigger_kind.empty());

  auto s = settings();
  s.output_dir.clear();
  // An empty folder is accepted by configure and refused only when a trigger needs it.
  ASSERT_TRUE(recorder_->configure(s).ok());
  r = recorder_->trigger(at(kSecond));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "event recording output folder is empty");
  EXPECT_FALSE(recorder_->status().session_open);

  // Neither error touches an open session.
  arm();
  ASSERT_TRUE(recorder_->trigger(at(kSecond)).ok());
  // Takes the folder away while a session is open: the new trigger is refused, but the session
  // opened before it carries on.
  ASSERT_TRUE(recorder_->configure(s).ok());
  EXPECT_FALSE(recorder_->trigger(at(2 * kSecond)).ok());
  EXPECT_TRUE(recorder_->status().session_open);
}

// Arming decides per scan at arrival. Of the three scans only the middle one comes while armed,
// and it survives the later disarming.
TEST_F(EventRecorderTest, ScansWhileDisarmedAreNotKept) {
  recorder_->on_frame(scan(kSecond), 0);
  EXPECT_EQ(recorder_->status().buffered_frames, 0u);
  arm();
  recorder_->on_frame(scan(kSecond), 0);
  recorder_->set_armed(false);
  recorder_->on_frame(scan(2 * kSecond), 0);
  EXPECT_EQ(recorder_->status().buffered_frames, 1u);  // the ring keeps what it had
  EXPECT_FALSE(recorder_->status().armed);
}

TEST_F(EventRecorderTest, ClearingTheBufferKeepsTheOpenSession) {
  auto s = settings();
  // The window before the trigger is as long as the retention, so whatever is missing from the
  // second recording is missing because the ring was cleared, not because it was too old.
  s.pre_event_ns = 30 * kSecond;
  ASSERT_TRUE(recorder_->configure(s).ok());
  const std::int64_t t = 100 * kSecond;
  feed(t - kSecond, t);  // 11 scans
  ASSERT_TRUE(recorder_->trigger(at(t)).ok());
  // The session holds its own scans: the 11 taken at the trigger must survive this, and with the
  // 10 that follow they make 21. Only those 10 are in the ring afterwards.
  recorder_->clear_buffer();
  auto st = recorder_->status();
  EXPECT_EQ(st.buffered_frames, 0u);
  EXPECT_EQ(st.buffered_bytes, 0u);
  EXPECT_TRUE(st.session_open);
  feed(t + 100 * kMilli, t + kSecond);  // 10 more
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_EQ(recorder_->status().frames_written, 21u);
  EXPECT_EQ(recorder_->status().buffered_frames, 10u);

  // The next session reaches back only to what came after the clearing.
  recorder_->clear_buffer();
  feed(t + 1100 * kMilli, t + 1500 * kMilli);
  ASSERT_TRUE(recorder_->trigger(at(t + 1500 * kMilli)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  // Five scans from t + 1.1 s to t + 1.5 s. The number 002 appears because the first recording
  // already holds the plain name.
  const auto read = kv::replay::read_lwr_file(file("manual-002.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value().frames.size(), 5u);
}

TEST_F(EventRecorderTest, LaterTriggersExtendTheSessionAndAddMarkers) {
  arm();
  const std::int64_t t = 100 * kSecond;
  feed(t - 5 * kSecond, t);
  ASSERT_TRUE(recorder_->trigger(at(t)).ok());  // takes t - 5 s .. t from the ring
  feed(t + 100 * kMilli, t + 5 * kSecond);
  // Moves the deadline from t + 20 s to t + 25 s. The late trigger below would ask for t + 21 s,
  // and the later of the two must win.
  ASSERT_TRUE(recorder_->trigger(at(t + 5 * kSecond)).ok());
  // A late trigger never shortens the session.
  EventMarker late = at(t + kSecond, "zone");
  late.id = "z";
  late.label = "Zone A";
  late.severity = "warning";
  late.wall_time = "then";
  ASSERT_TRUE(recorder_->trigger(late).ok());
  feed(t + 5100 * kMilli, t + 25 * kSecond);
  recorder_->tick(t + 25 * kSecond - 1);
  EXPECT_TRUE(recorder_->status().session_open);
  recorder_->tick(t + 25 * kSecond);
  ASSERT_EQ(recorder_->status().files_written, 1u);
  // Three triggers, one file, and no temporary file left beside it.
  EXPECT_EQ(files_in(dir_), std::set<std::string>{kStem + std::string("manual.lwr")});

  const auto read = kv::replay::read_lwr_file(file("manual.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const std::string session = read.value().event_session_json;
  EXPECT_NE(session.find(R"("first_trigger_kind":"manual")"), std::string::npos);
  EXPECT_NE(session.find(R"("trigger_count":3)"), std::string::npos);
  const auto& m = read.value().event_markers;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].id, "manual-1");
  // Marker times count from the first scan at t - 5 s: the triggers at t, t + 5 s and t + 1 s give
  // 5000, 10000 and 6000 ms, hence frames 50, 100 and 60. Markers keep the order in which the
  // triggers came, not the order of their times.
  EXPECT_EQ(m[0].sensor_uptime_ms, 5000u);
  EXPECT_EQ(m[0].frame_index, 50u);
  EXPECT_EQ(m[1].id, "manual-2");
  EXPECT_EQ(m[1].sensor_uptime_ms, 10000u);
  EXPECT_EQ(m[1].frame_index, 100u);
  EXPECT_EQ(m[2].id, "z");
  EXPECT_EQ(m[2].kind, "zone");
  EXPECT_EQ(m[2].label, "Zone A");
  EXPECT_EQ(m[2].severity, "warning");
  EXPECT_EQ(m[2].wall_time, "then");
  EXPECT_EQ(m[2].frame_index, 60u);
  // 51 scans up to the first trigger, 50 up to the second and 200 up to the extended deadline.
  EXPECT_EQ(read.value().frames.size(), 301u);
}

// The simulation publishes each scan part of a cycle ahead of its boundary, stamped with that
// boundary: a trigger may come after a scan arrived and before its stamp. The recording still
// steps by one cycle from the start of the pre-event window to the end of the post-event one.
TEST_F(EventRecorderTest, EveryScanAroundTheTriggerIsRecordedOnce) {
  constexpr std::int64_t kCycle = 25 * kMilli;
  constexpr std::int64_t kAhead = 15 * kMilli;  // how long before its stamp a scan arrives
  struct Case {
    const char* what;
    std::int64_t after_arrival;  // the trigger, this long after the scan it follows arrived
  };
  const Case cases[] = {
      {"between a scan's arrival and its stamp", 10 * kMilli},
      {"exactly on a scan's stamp", kAhead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh recorder for each case, because the loop below runs until files_written leaves 0 and
    // an earlier case would already have raised it.
    recorder_ = std::make_unique<EventRecorder>(EventRecorder::Clocks{time_, wall_clock()});
    auto s = settings();
    s.pre_event_ns = kSecond;
    s.post_event_ns = kSecond;
    ASSERT_TRUE(recorder_->configure(s).ok());
    const std::int64_t first_stamp = 100 * kSecond;
    constexpr int kTriggerAfter = 120;  // scans: the pre-event window is full by then
    std::int64_t trigger_ns = 0;
    // Each round follows the live order: the clock moves to the arrival, the scan goes in, then
    // tick runs. For k = 120 the stamp is 103.000 s and the arrival 102.985 s, so the triggers
    // fall at 102.995 s and 103.000 s. In the first case that scan is already in the ring with a
    // stamp later than the trigger, and it must be neither lost nor taken twice.
    for (int k = 0; recorder_->status().files_written == 0; ++k) {
      ASSERT_LT(k, 400) << "the session never closed";
      const std::int64_t stamp = first_stamp + k * kCycle;
      time_->now_ns = stamp - kAhead;
      // The scan's number travels as its inputs, so the recording itself shows which scans it
      // holds.
      recorder_->on_frame(scan(stamp), static_cast<std::uint64_t>(k));
      recorder_->tick(time_->now_ns);
      if (k == kTriggerAfter) {
        time_->now_ns = stamp - kAhead + c.after_arrival;
        trigger_ns = time_->now_ns;
        ASSERT_TRUE(recorder_->trigger(EventMarker{}).ok());  // now
        recorder_->tick(time_->now_ns);
      }
    }
    const fs::path written = recorder_->status().last_file;
    const auto read = kv::replay::read_lwr_file(written);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const auto& frames = read.value().frames;
    ASSERT_GE(frames.size(), 2u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      // Equal 25 ms steps rule out gaps and repeats in time, and inputs rising by one rule them
      // out in the scans themselves.
      ASSERT_EQ(frames[i].timestamp_ms() - frames[i - 1].timestamp_ms(), 25u)
          << "records " << i - 1 << " and " << i << " of " << frames.size();
      ASSERT_EQ(frames[i].inputs(), frames[i - 1].inputs() + 1) << "record " << i;
    }
    // From the first scan of the pre-event window to past the post-event one.
    const std::int64_t start = first_stamp + static_cast<std::int64_t>(frames[0].inputs()) * kCycle;
    EXPECT_GE(start, trigger_ns - kSecond);
    EXPECT_LT(start - kCycle, trigger_ns - kSecond);
    // For the same trigger the window ends at 103.995 s, between two stamps, so the recording must
    // reach the scan at 104.000 s.
    EXPECT_GE(start + std::int64_t{frames.back().timestamp_ms()} * kMilli, trigger_ns + kSecond);
    fs::remove(written);
  }
}

// A trigger stamped well before the newest buffered scan: the recording ends at its deadline,
// both ends of the window included.
TEST_F(EventRecorderTest, ATriggerBehindTheNewestScanTakesNothingPastItsDeadline) {
  auto s = settings();
  s.pre_event_ns = kSecond;
  s.post_event_ns = kSecond;
  ASSERT_TRUE(recorder_->configure(s).ok());
  const std::int64_t t = 100 * kSecond;
  feed(t - 5 * kSecond, t);
  // The ring already holds scans up to t, but the window ends at t - 2 s. Taking the ring to its
  // newest scan would add 20 scans that don't belong; the right count is 21, from t - 4 s to t - 2
  // s.
  ASSERT_TRUE(recorder_->trigger(at(t - 3 * kSecond)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  const auto read = kv::replay::read_lwr_file(file("manual.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  std::vector<std::uint32_t> stamps;
  for (const auto& f : read.value().frames) stamps.push_back(f.timestamp_ms());
  std::vector<std::uint32_t> expected;
  for (std::uint32_t ms = 0; ms <= 2000; ms += 100) expected.push_back(ms);  // t - 4 s .. t - 2 s
  EXPECT_EQ(stamps, expected);
}

TEST_F(EventRecorderTest, MarkerTimesBeforeTheStartAndNearestFrames) {
  arm();
  const std::int64_t t = 100 * kSecond;
  // Uneven spacing makes nearest-frame choices visible. A trigger at 200 ms is 100 ms from both
  // neighbours and goes to frame 1, and one at 260 ms is 40 ms from the later scan and goes to
  // frame 2.
  for (const std::int64_t ms : {0, 100, 300}) recorder_->on_frame(scan(t + ms * kMilli), 0);
  ASSERT_TRUE(recorder_->trigger(at(t + 300 * kMilli)).ok());  // opens at t
  ASSERT_TRUE(recorder_->trigger(at(t + 200 * kMilli)).ok());  // tie 100/300: the earlier
  ASSERT_TRUE(recorder_->trigger(at(t + 260 * kMilli)).ok());
  ASSERT_TRUE(recorder_->trigger(at(t - 5 * kSecond)).ok());  // before the start
  ASSERT_TRUE(recorder_->finish().ok());
  const auto read = kv::replay::read_lwr_file(file("manual.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const auto& m = read.value().event_markers;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].frame_index, 2u);
  EXPECT_EQ(m[0].sensor_uptime_ms, 300u);
  EXPECT_EQ(m[1].frame_index, 1u);
  EXPECT_EQ(m[2].frame_index, 2u);
  // A time before the first scan can't be expressed as an offset, so it is held at 0 and frame 0.
  // The trigger still counts, which the id "manual-4" shows.
  EXPECT_EQ(m[3].frame_index, 0u);
  EXPECT_EQ(m[3].sensor_uptime_ms, 0u);
  EXPECT_EQ(m[3].id, "manual-4");
}

TEST_F(EventRecorderTest, SessionsInOneSecondGetNumberedNames) {
  arm();
  // Numbers are counted per slug: an empty kind and "manual" share one series, while the other two
  // kinds start without a number. "?!" has nothing usable for a name and becomes "trigger", unlike
  // an empty kind, which is "manual".
  const std::pair<std::string, std::string> kinds[] = {
      {"", "manual.lwr"},     {"manual", "manual-002.lwr"},
      {"", "manual-003.lwr"}, {"ROI intrusion!", "roi-intrusion.lwr"},
      {"?!", "trigger.lwr"},
  };
  std::int64_t t = 100 * kSecond;
  for (const auto& [kind, name] : kinds) {
    recorder_->on_frame(scan(t), 0);
    ASSERT_TRUE(recorder_->trigger(at(t, kind)).ok());
    EXPECT_EQ(recorder_->status().session_file, file(name)) << kind;
    ASSERT_TRUE(recorder_->finish().ok());
    EXPECT_EQ(recorder_->status().last_file, file(name));
    t += kSecond;
  }
  EXPECT_EQ(recorder_->status().files_written, 5u);
}

TEST_F(EventRecorderTest, SessionWithoutFramesIsDiscarded) {
  arm();
  ASSERT_TRUE(recorder_->trigger(at(50 * kSecond)).ok());
  // The deadline of the trigger at 50 s. tick has no result here to carry the failure, so it shows
  // up in last_error; finish below returns the same message.
  recorder_->tick(70 * kSecond);
  auto st = recorder_->status();
  EXPECT_FALSE(st.session_open);
  EXPECT_EQ(st.last_error, "event recording discarded: no frames captured");
  EXPECT_EQ(st.files_written, 0u);
  EXPECT_TRUE(files_in(dir_).empty());

  ASSERT_TRUE(recorder_->trigger(at(80 * kSecond)).ok());
  const auto r = recorder_->finish();
  // Discarding also ends the session, which is why the second finish finds nothing to do and
  // succeeds.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 1);
  EXPECT_EQ(r.error().message, "event recording discarded: no frames captured");
  // finish without a session does nothing.
  EXPECT_TRUE(recorder_->finish().ok());
}

TEST_F(EventRecorderTest, DisarmingDropsTheSessionAndConfigureKeepsIt) {
  arm();
  recorder_->on_frame(scan(100 * kSecond), 0);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  // Dropping is not a failure: nothing is written, even by a tick long past the deadline, and
  // last_error stays empty.
  recorder_->set_armed(false);
  recorder_->tick(200 * kSecond);
  auto st = recorder_->status();
  EXPECT_FALSE(st.session_open);
  EXPECT_TRUE(st.last_error.empty());
  EXPECT_TRUE(files_in(dir_).empty());

  // A configure that disarms keeps the session; it takes no more scans and is written at its
  // deadline.
  recorder_->set_armed(true);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  auto s = settings();
  s.armed = false;
  s.source_mode = "Replay";
  ASSERT_TRUE(recorder_->configure(s).ok());
  // Must not reach the recording: the frame count below stays at 1.
  recorder_->on_frame(scan(101 * kSecond), 0);
  EXPECT_TRUE(recorder_->status().session_open);
  recorder_->tick(120 * kSecond);
  ASSERT_EQ(recorder_->status().files_written, 1u);
  const auto read = kv::replay::read_lwr_file(file("manual.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read.value().frames.size(), 1u);
  // The recording carries the source mode configured while the session was open, not the one in
  // force at its trigger.
  EXPECT_NE(read.value().event_session_json.find(R"("source_mode":"Replay")"), std::string::npos);
}

TEST_F(EventRecorderTest, FramesWithAStatusAreSkipped) {
  arm();
  // One bad scan reaches the ring before the trigger and one the open session after it. Both count
  // as skipped.
  recorder_->on_frame(scan(100 * kSecond, kv::devices::kScanStatusNoData), 0);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  recorder_->on_frame(scan(101 * kSecond, kv::devices::kScanStatusIncomplete), 0);
  ASSERT_TRUE(recorder_->finish().ok());
  auto st = recorder_->status();
  // Unlike a session that saw no scans at all, this one is written: a valid header and sections
  // with no records.
  EXPECT_EQ(st.files_written, 1u);
  EXPECT_EQ(st.frames_written, 0u);
  EXPECT_EQ(st.frames_skipped, 2u);
  const std::string text = read_recorded_file(file("manual.lwr"));
  EXPECT_NE(text.find("[kvDiagnostics]\n"), std::string::npos);
  EXPECT_EQ(text.find("[timestamp]"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(EventRecorderTest, DiagnosticsCarryTheSnapshotLogsAndWireLines) {
  auto s = settings();
  s.config_json = R"({"b": [true], "a": 1})";
  // The line break and the tab have to come out as escapes, since a raw line break would split the
  // section's single line. An empty list is written as [], whereas a part switched off disappears
  // with its key, as the second half shows for the logs.
  s.log_lines = {"first", "two\nlines", "tab\there"};
  s.wire_lines = {};
  ASSERT_TRUE(recorder_->configure(s).ok());
  recorder_->on_frame(scan(100 * kSecond), 0);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  const std::string text = read_recorded_file(file("manual.lwr"));
  EXPECT_EQ(field(text, "kvDiagnostics"),
            R"({"config":{"a":1,"b":[true]},"logs":["first","two\nlines","tab\there"],"wire":[]})");

  s.config_json = "not json";
  s.include_logs = false;
  s.wire_lines = {"RX 0.000 4 MDxx"};
  ASSERT_TRUE(recorder_->configure(s).ok());
  // No new scan is needed, because the one at 100 s is still in the ring and falls inside this
  // window too.
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_EQ(field(read_recorded_file(file("manual-002.lwr")), "kvDiagnostics"),
            R"({"config":"not json","wire":["RX 0.000 4 MDxx"]})");
}

TEST_F(EventRecorderTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  auto s = settings();
  s.log_lines = {"ok\xc3", "\xff\xfe"};
  s.source_mode = "Li\x80ve";
  ASSERT_TRUE(recorder_->configure(s).ok());
  recorder_->on_frame(scan(100 * kSecond), 0);
  // A three-byte character cut after two bytes. In the marker it becomes a single U+FFFD, and in
  // the file name it disappears because trailing non-letters are dropped.
  EventMarker m = at(100 * kSecond, "zone\xe2\x82");
  m.label = "caf\xc3\xa9";
  ASSERT_TRUE(recorder_->trigger(m).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_EQ(recorder_->status().last_file, file("zone.lwr"));
  const auto read = kv::replay::read_lwr_file(file("zone.lwr"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const auto& r = read.value();
  ASSERT_EQ(r.event_markers.size(), 1u);
  EXPECT_EQ(r.event_markers[0].kind, "zone\xef\xbf\xbd");
  // Valid text beyond ASCII must pass through unchanged; only broken sequences are replaced.
  EXPECT_EQ(r.event_markers[0].label, "caf\xc3\xa9");
  EXPECT_NE(r.diagnostics_json.find("\"logs\":[\"ok\xef\xbf\xbd\""), std::string::npos);
  EXPECT_NE(r.event_session_json.find("\"source_mode\":\"Li\xef\xbf\xbdve\""), std::string::npos);
}

TEST_F(EventRecorderTest, MissingOutputFoldersAreCreated) {
  auto s = settings();
  // Neither level exists yet, so the parent has to be created along with the folder itself.
  s.output_dir = dir_ / "a" / "b";
  ASSERT_TRUE(recorder_->configure(s).ok());
  recorder_->on_frame(scan(100 * kSecond), 0);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_TRUE(fs::exists(dir_ / "a" / "b" / (kStem + std::string("manual.lwr"))));
}

TEST_F(EventRecorderTest, WriteFailuresAreReportedAndLoseNothingElse) {
  // The folder cannot be created: a file stands in its way.
  auto s = settings();
  std::ofstream(dir_ / "plain") << "x";
  s.output_dir = dir_ / "plain" / "sub";
  ASSERT_TRUE(recorder_->configure(s).ok());
  recorder_->on_frame(scan(100 * kSecond), 0);
  // Opening a session succeeds although the folder can't exist: the folder is created when the
  // recording is written, so this failure belongs to finish.
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  auto r = recorder_->finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message, "failed to create event recording directory: " +
                                   std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(recorder_->status().last_error, r.error().message);
  EXPECT_EQ(read_recorded_file(dir_ / "plain"), "x");

  // The temporary file cannot be opened: its name is one byte too long for the folder, the
  // recording's own name just fits.
  arm();
  // The prefix has 22 characters and ".lwr" has 4, so 229 letters bring the final name to exactly
  // 255 bytes, the usual limit for one name. The slug must keep that full length for the case to
  // work.
  const std::string kind(255 - std::string(kStem).size() - 4, 'k');
  const fs::path long_part = kv::capture::part_path(file(kind + ".lwr"));
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond, kind)).ok());
  r = recorder_->finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message, "failed to open event recording: " + long_part.string());

  // The stream fails while writing: the disk is full. What was written stays as ".part".
  const fs::path part = kv::capture::part_path(file("manual.lwr"));
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  {
    // The block confines the limit to this one finish, so that the last recording of the test can
    // be written.
    const kv::replay::testing::FileSizeLimit full(0);
    r = recorder_->finish();
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message, "failed to write event recording");
  EXPECT_FALSE(fs::exists(file("manual.lwr")));
  EXPECT_TRUE(fs::exists(part));
  fs::remove(part);

  // The recorder is ready for the next session at once.
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_TRUE(recorder_->status().last_error.empty());
  EXPECT_EQ(recorder_->status().files_written, 1u);
}

TEST_F(EventRecorderTest, NeverOverwritesARecordingThatAppearedMeanwhile) {
  arm();
  recorder_->on_frame(scan(100 * kSecond), 0);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  ASSERT_EQ(recorder_->status().session_file, file("manual.lwr"));
  // The name was free when the session opened and is taken before it closes. The final move has to
  // notice this and go on to the next free number, here past two files to 003, rather than replace
  // them.
  std::ofstream(file("manual.lwr")) << "someone else's";
  std::ofstream(file("manual-002.lwr")) << "and another";
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_EQ(read_recorded_file(file("manual.lwr")), "someone else's");
  EXPECT_EQ(read_recorded_file(file("manual-002.lwr")), "and another");
  EXPECT_EQ(recorder_->status().last_file, file("manual-003.lwr"));
  EXPECT_TRUE(kv::replay::read_lwr_file(file("manual-003.lwr")).ok());
  EXPECT_FALSE(fs::exists(kv::capture::part_path(file("manual.lwr"))));
}

TEST_F(EventRecorderTest, AKindEndingInDigitsKeepsThemWhenItsNameIsTakenMeanwhile) {
  struct Case {
    const char* kind;
    const char* before;     // a file there before the session opens, or empty
    const char* taken;      // planted at the session's name while it records
    const char* published;  // where the recording lands
  };
  // The number added for a free name must be kept apart from digits in the kind: "zone-123"
  // becomes "zone-123-002", not "zone-124". In the last case the session already opens as 002, so
  // its next name is 003 and not a second suffix behind the first. Each kind has its own slug, so
  // the cases don't disturb one another in the shared folder.
  for (const Case c : {Case{"zone 123", "", "zone-123.lwr", "zone-123-002.lwr"},
                       Case{"zone 999", "", "zone-999.lwr", "zone-999-002.lwr"},
                       Case{"zone 7", "zone-7.lwr", "zone-7-002.lwr", "zone-7-003.lwr"}}) {
    SCOPED_TRACE(c.kind);
    arm();
    if (*c.before != '\0') std::ofstream(file(c.before)) << "earlier";
    recorder_->on_frame(scan(100 * kSecond), 0);
    ASSERT_TRUE(recorder_->trigger(at(100 * kSecond, c.kind)).ok());
    ASSERT_EQ(recorder_->status().session_file, file(c.taken));
    std::ofstream(file(c.taken)) << "someone else's";
    const auto r = recorder_->finish();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(recorder_->status().last_file, file(c.published));
    EXPECT_EQ(read_recorded_file(file(c.taken)), "someone else's");
    EXPECT_TRUE(kv::replay::read_lwr_file(file(c.published)).ok());
  }
}

TEST_F(EventRecorderTest, TemporaryFilesAreNeverSharedNorFollowed) {
  // Another editor writing the same name into this folder, and a link planted at the next
  // temporary name towards a file of the user's.
  arm();
  std::ofstream(dir_ / "precious.txt") << "keep me";
  const fs::path part = kv::capture::part_path(file("manual.lwr"));
  std::ofstream(part) << "another editor's";
  // Writing through this link would destroy precious.txt, so a temporary name counts as taken even
  // when it is a link. Both occupied names must be passed over and left as they are.
  fs::create_symlink(dir_ / "precious.txt", file("manual.lwr.2.part"));
  recorder_->on_frame(scan(100 * kSecond), 0);
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_EQ(read_recorded_file(part), "another editor's");
  EXPECT_EQ(read_recorded_file(dir_ / "precious.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(file("manual.lwr.2.part")));
  // The next temporary name must not linger either, as the finished recording has moved to its
  // final name.
  EXPECT_FALSE(fs::exists(file("manual.lwr.3.part")));
  EXPECT_EQ(recorder_->status().last_file, file("manual.lwr"));
  EXPECT_TRUE(kv::replay::read_lwr_file(file("manual.lwr")).ok());
}

TEST_F(EventRecorderTest, EveryNameTakenFailsTheTriggerAndTouchesNothing) {
  arm();
  // The plain name and the numbers 002 to 999 make 999 files, the complete set of names for one
  // kind in one second.
  std::ofstream(file("manual.lwr")) << "0";
  for (int n = 2; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "manual-%03d.lwr", n);
    std::ofstream(file(name)) << n;
  }
  recorder_->on_frame(scan(100 * kSecond), 0);
  const auto r = recorder_->trigger(at(100 * kSecond));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message, "no free event recording name: " + file("manual-999.lwr").string() +
                                   " and every name before it exist");
  EXPECT_EQ(recorder_->status().last_error, r.error().message);
  EXPECT_FALSE(recorder_->status().session_open);
  EXPECT_EQ(read_recorded_file(file("manual-999.lwr")), "999");
  EXPECT_EQ(files_in(dir_).size(), 999u);
  // Another kind still has its names.
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond, "other")).ok());
  ASSERT_TRUE(recorder_->finish().ok());
  EXPECT_EQ(recorder_->status().last_file, file("other.lwr"));

  // A name freed at the final move is skipped over too when it is taken again meanwhile.
  fs::remove(file("manual-999.lwr"));
  ASSERT_TRUE(recorder_->trigger(at(100 * kSecond)).ok());
  std::ofstream(file("manual-999.lwr")) << "late";
  const auto late = recorder_->finish();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "failed to finalize event recording: File exists");
  EXPECT_EQ(read_recorded_file(file("manual-999.lwr")), "late");
  EXPECT_TRUE(fs::exists(kv::capture::part_path(file("manual-999.lwr"))));
}

TEST_F(EventRecorderTest, AFailingNameCheckIsAnErrorNotAnException) {
  auto s = settings();
  // A link that points to itself can't be resolved, so asking whether a name exists below it fails
  // with an error instead of a yes or no. That must neither escape as an exception nor be read as
  // a free name.
  fs::create_directory_symlink(dir_ / "loop", dir_ / "loop");
  s.output_dir = dir_ / "loop";
  ASSERT_TRUE(recorder_->configure(s).ok());
  kv::core::Result<void> r;
  EXPECT_NO_THROW(r = recorder_->trigger(at(100 * kSecond, "zone")));
  // rfind with position 0 matches only at the very start, which checks the fixed part of the
  // message and leaves out the system's own wording after the colon.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, 3);
  EXPECT_EQ(r.error().message.rfind(
                "failed to check event recording name " +
                    (dir_ / "loop" / (kStem + std::string("zone.lwr"))).string() + ": ",
                0),
            0u)
      << r.error().message;
  EXPECT_FALSE(recorder_->status().session_open);
  // Recorded although the trigger failed, unlike a trigger refused for being disarmed, which
  // leaves this field alone.
  EXPECT_EQ(recorder_->status().last_trigger_kind, "zone");
}

TEST_F(EventRecorderTest, ALongSessionRollsOverWithoutLosingAFrame) {
  auto s = settings();
  // A limit of 1480 bytes at 148 per scan. With 5 scans from the ring and 30 live ones there are
  // 35 to store, so at least four files are needed.
  s.session_max_bytes = 10 * (136 + 12);  // ten golden scans
  ASSERT_TRUE(recorder_->configure(s).ok());
  const std::int64_t t = 100 * kSecond;
  feed(t - 400 * kMilli, t);  // 5 buffered
  ASSERT_TRUE(recorder_->trigger(at(t)).ok());
  // A trigger on every scan keeps the session open well past any single window.
  for (int i = 1; i <= 30; ++i) {
    // The loop counter becomes the scan's inputs, so that its place can be checked across files;
    // the five buffered scans all carry 0.
    recorder_->on_frame(scan(t + i * 100 * kMilli), i);
    ASSERT_TRUE(recorder_->trigger(at(t + i * 100 * kMilli)).ok());
  }
  EXPECT_TRUE(recorder_->status().session_open);
  // The last trigger came at t + 3 s, which puts the final deadline at t + 23 s. Only the last
  // part is still open by then.
  recorder_->tick(t + 3 * kSecond + 20 * kSecond);
  const auto st = recorder_->status();
  EXPECT_FALSE(st.session_open);
  EXPECT_TRUE(st.last_error.empty()) << st.last_error;
  EXPECT_EQ(st.frames_written, 35u);
  ASSERT_GE(st.files_written, 4u);

  // Every scan is in exactly one file, in order, and every file reads back.
  std::vector<std::uint32_t> inputs;
  std::size_t markers = 0;
  for (std::uint64_t n = 1; n <= st.files_written; ++n) {
    char name[32];
    // Parts follow the ordinary naming: the first has the plain name, the second is 002, and so on
    // without gaps.
    std::snprintf(name, sizeof name, n == 1 ? "manual.lwr" : "manual-%03d.lwr", int(n));
    const auto read = kv::replay::read_lwr_file(file(name));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error().message;
    EXPECT_LE(read.value().frames.size(), 10u) << name;
    EXPECT_NE(read.value().event_session_json.find(R"("first_trigger_kind":"manual")"),
              std::string::npos);
    for (const auto f : read.value().frames) inputs.push_back(f.inputs());
    markers += read.value().event_markers.size();
  }
  // Five zeros for the buffered scans, then 1 to 30. An exact match shows that a rollover neither
  // drops the scan at the boundary nor takes scans from the ring a second time.
  std::vector<std::uint32_t> expected(5, 0);
  for (std::uint32_t i = 1; i <= 30; ++i) expected.push_back(i);
  EXPECT_EQ(inputs, expected);
  // The opening trigger and the 30 in the loop: each marker is in exactly one part.
  EXPECT_EQ(markers, 31u);
}

}  // namespace

namespace {

TEST_F(EventRecorderTest, ContinuationSessionsKeepTheDeadlineOfTheTrigger) {
  auto s = settings();
  // Four scans per file, so the 20 scans need at least five files.
  s.session_max_bytes = 4 * (136 + 12);
  ASSERT_TRUE(recorder_->configure(s).ok());
  const std::int64_t t = 100 * kSecond;
  // Triggered with an empty ring, so the session begins with the first live scan and the only
  // marker belongs to the first file.
  ASSERT_TRUE(recorder_->trigger(at(t)).ok());
  feed(t, t + 1900 * kMilli);  // 20 scans, no further trigger
  // The rollovers happen within the first 2 s, yet the end stays at t + 20 s. A new part must take
  // over the deadline and not start a window of its own.
  recorder_->tick(t + 20 * kSecond - 1);
  EXPECT_TRUE(recorder_->status().session_open);
  recorder_->tick(t + 20 * kSecond);
  const auto st = recorder_->status();
  EXPECT_FALSE(st.session_open);
  EXPECT_EQ(st.frames_written, 20u);
  ASSERT_GE(st.files_written, 5u);
  const auto first = kv::replay::read_lwr_file(file("manual.lwr"));
  const auto second = kv::replay::read_lwr_file(file("manual-002.lwr"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().event_markers.size(), 1u);
  // A continuation carries the facts of its session and starts at its own first scan.
  EXPECT_TRUE(second.value().event_markers.empty());
  EXPECT_NE(second.value().event_session_json.find(R"("trigger_count":0)"), std::string::npos);
  EXPECT_EQ(second.value().frames.front().timestamp_ms(), 0u);
}

}  // namespace
