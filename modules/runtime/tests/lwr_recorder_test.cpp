/*
 * Drives the LWR recorder and its text formatter against a golden file, fake clocks and failing
 * disks. The format tests call the formatting functions directly, while the recorder tests run a
 * scan through start, on_frame, the queue, the writer thread and stop, then check both status()
 * and the files left in a temporary folder. Time comes from two fakes: a manual monotonic clock
 * for capture and elapsed times, and a wall clock for log times that can also block the writer
 * thread. Tests that need a full queue close that gate, submit a scan and wait until the writer is
 * held, and must reopen the gate before stop or destruction can complete.
 */
#include "kv/replay/lwr_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/capture/part_path.h"
#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_reader.h"
#include "lwr_golden.h"
#include "replay_test_support.h"

namespace {

namespace fs = std::filesystem;
using kv::devices::ScanMode;
using kv::devices::ScanResult;
using kv::replay::CaptureMode;
using kv::replay::LwrRecorder;
using State = kv::replay::LwrRecorder::State;

// Nanoseconds in a millisecond; scan timestamps and the manual clock count in nanoseconds, while
// the recorded timestamps are in milliseconds.
constexpr std::int64_t kLwrRecorderMs = 1'000'000;
// 2025-03-07 13:05:09.042 UTC in 100 ns ticks since 1970.
constexpr std::int64_t kGoldenTicks = 17413527090420000;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string read_written_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A wall clock one hour east of UTC whose time is set by the test, and that can hold the
// writer thread inside it to keep the queue from draining.
struct TestWallClock {
  // Atomic because a test moves it forward without taking the mutex while the writer thread may be
  // reading it.
  std::atomic<std::int64_t> ticks{kGoldenTicks};
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by the mutex, as is the count below.
  bool gated = false;
  int waiting = 0;

  kv::replay::WallClock clock() {
    kv::replay::WallClock c;
    // The lambda captures this, so the clock object must outlive the recorder that calls it. The
    // fixture declares wall_ before recorder_, which makes wall_ the later one to be destroyed.
    c.now_ticks = [this] {
      std::unique_lock lock(mutex);
      ++waiting;
      cv.notify_all();
      // If the gate is open on entry, the wait returns without releasing the mutex, so no other
      // thread sees the raised count. A count above zero therefore means that the writer has
      // really been held here.
      cv.wait(lock, [this] { return !gated; });
      --waiting;
      return ticks.load();
    };
    c.to_local = [](std::int64_t seconds, std::tm& out) {
      // Shifting by 3600 seconds and converting as UTC keeps the result independent of the
      // machine's own time zone: 13:05:09 UTC becomes 14:05:09.
      const std::time_t t = static_cast<std::time_t>(seconds + 3600);
      return ::gmtime_r(&t, &out) != nullptr;
    };
    return c;
  }
  void close_gate() {
    std::lock_guard lock(mutex);
    gated = true;
  }
  void open_gate() {
    {
      // The flag changes under the mutex so that the writer cannot miss the change between testing
      // it and going to sleep. The lock ends before the notification, so a woken writer can take
      // it at once.
      std::lock_guard lock(mutex);
      gated = false;
    }
    cv.notify_all();
  }
  // Until the writer is held inside the clock.
  void wait_for_writer() {
    // Needs a closed gate and a submitted scan beforehand; without them nothing is held in the
    // clock and the wait runs to its 30 second limit.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [this] { return waiting > 0; }));
  }
};

// Gives each test a fresh folder, a manual clock, a gated wall clock and a recorder that has not
// been started.
class LwrRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A FIFO whose reader went away answers writes with EPIPE; the signal must not end the
    // test program.
    std::signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer and not a
    // temporary path string.
    std::string tmpl = (fs::temp_directory_path() / "kv-lwr-recorder-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    time_ = std::make_shared<kv::replay::testing::ManualTime>();
    recorder_ = std::make_unique<LwrRecorder>(LwrRecorder::Clocks{time_, wall_.clock()});
  }
  void TearDown() override {
    // The order matters. Destroying the recorder finishes its recording, which would hang on a
    // writer still held in the wall clock, and the folder can go only once the recorder is done
    // with its files.
    wall_.open_gate();
    recorder_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  LwrRecorder::Options options(const std::string& name = "rec.lwr",
                               std::uint64_t capacity = 0) const {
    LwrRecorder::Options o;
    o.path = dir_ / name;
    o.profile = kv::replay::testing::make_golden_profile();
    o.scan_mode = ScanMode{1, 0, 1, 0};  // ME
    // Zero selects the recorder's default, which the queue test shows to be 256 scans.
    o.queue_capacity = capacity;
    return o;
  }
  ScanResult scan(std::int64_t at_ms = 0) const {
    // The timestamp is relative to the manual clock, which stands still unless a test advances it.
    // When called right after start, scan(5) is thus recorded with timestamp 5.
    return kv::replay::testing::make_golden_scan(0, time_->now() + at_ms * kLwrRecorderMs);
  }
  // Until the writer has written n records.
  void wait_written(std::uint64_t n) {
    // Polls about once a millisecond for up to 30000 rounds, so a stuck writer fails the check
    // below and does not hang the test.
    for (int i = 0; i < 30000 && recorder_->status().frames_written < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(recorder_->status().frames_written, n);
  }

  fs::path dir_;
  std::shared_ptr<kv::replay::testing::ManualTime> time_;
  TestWallClock wall_;
  std::unique_ptr<LwrRecorder> recorder_;
};

TEST(LwrFormatTest, CaptureModeOfEachScanCommand) {
  struct Case {
    ScanMode mode;
    CaptureMode capture;
  };
  // With with_io set, the multi_echo flag no longer counts: {0, 1, 1, 1} gives DistanceIntensity,
  // whereas {1, 1, 1, 0} gives MultiEchoIntensity.
  const Case cases[] = {
      {{0, 0, 0, 0}, CaptureMode::Distance},  {{1, 0, 1, 0}, CaptureMode::DistanceIntensity},
      {{0, 1, 0, 0}, CaptureMode::MultiEcho}, {{1, 1, 1, 0}, CaptureMode::MultiEchoIntensity},
      {{1, 1, 0, 1}, CaptureMode::Distance},  {{0, 1, 1, 1}, CaptureMode::DistanceIntensity},
      {{1, 1, 2, 0}, CaptureMode::MultiEcho},  // an intensity flag other than 1 is no intensity
  };
  for (const auto& c : cases)
    EXPECT_EQ(kv::replay::capture_mode_from_scan_mode(c.mode), c.capture)
        << int(c.mode.continuous) << int(c.mode.multi_echo) << int(c.mode.intensity)
        << int(c.mode.with_io);
}

TEST(LwrFormatTest, HeaderFromProfileOrFromTheRealScannersIdentity) {
  auto p = kv::replay::testing::make_golden_profile();
  const std::string golden(kv::replay::testing::kGoldenLwr);
  // The header is everything ahead of the first record, and a record opens with its [timestamp]
  // line.
  const std::string header = golden.substr(0, golden.find("[timestamp]"));
  EXPECT_EQ(kv::replay::format_header(p, std::nullopt, CaptureMode::DistanceIntensity), header);

  // When an identity is given, its firmware, product and serial take precedence over the
  // profile's, while the step count still comes from the profile's geometry.
  kv::devices::GatewayIdentity id;
  id.firmware = "2.3";
  id.product = "REAL-1";
  id.serial = "S9";
  p.geometry.angular_resolution_deg = 0.36f;
  const std::string text = kv::replay::format_header(p, id, CaptureMode::Unknown);
  EXPECT_NE(text.find("[firmwareVersion]\n2.3\n[model]\nREAL-1\n[serialNumber]\nS9\n"),
            std::string::npos);
  EXPECT_NE(text.find("[totalSteps]\n1000\n"), std::string::npos);
  EXPECT_NE(text.find("[captureMode]\nGD_Capture_mode\n"), std::string::npos);

  EXPECT_EQ(kv::replay::total_steps_for_resolution(0.25f), 1440u);
  // 0.36f is slightly more than 0.36, so 360 / 0.36f falls just short of 1000. The result has to
  // be rounded, as truncation would give 999. Zero and negative resolutions yield 0 steps.
  EXPECT_EQ(kv::replay::total_steps_for_resolution(0.36f), 1000u);
  EXPECT_EQ(kv::replay::total_steps_for_resolution(0.0f), 0u);
  EXPECT_EQ(kv::replay::total_steps_for_resolution(-1.0f), 0u);
}

TEST(LwrFormatTest, RecordPayloads) {
  const std::string logtime = "2025-03-07 14:05:09.042";
  // By default the recording starts at time 0 and there is no I/O word, so the cases below name
  // only what they vary.
  auto payload = [&](const ScanResult& s, CaptureMode mode, std::size_t steps,
                     std::int64_t start_ns = 0, std::uint64_t io = kv::replay::kNoIoWord64) {
    std::string out;
    kv::replay::append_record(out, s, mode, start_ns, io, logtime, steps);
    return out;
  };
  ScanResult s;
  s.distances = {1500, 0, 700};
  // One nanosecond short of 91 ms, to show that timestamps are cut to whole milliseconds: 90 from
  // a start of 0, and 50 from a start of 40 ms.
  s.timestamp_ns = 90 * kLwrRecorderMs + 999'999;
  kv::devices::EchoRecord two;
  two.distance = {1500, 2100, 0};
  two.intensity = {80, 12, 0};
  two.count = 2;
  kv::devices::EchoRecord none;
  kv::devices::EchoRecord zero_echo;
  // Claims one echo but sets no distance for it. It must come out as 262140, just like the step
  // with no echoes at all.
  zero_echo.count = 1;
  s.echoes = {two, none, zero_echo};

  // The I/O word carries the outputs in its upper 32 bits and the inputs in its lower 32, so 5 <<
  // 32 | 9 is written as inputs 9 and outputs 5.
  EXPECT_EQ(payload(s, CaptureMode::MultiEchoIntensity, 3, 40 * kLwrRecorderMs,
                    (std::uint64_t{5} << 32) | 9),
            "[timestamp]\n50\n[logtime]\n" + logtime +
                "\n[scan]\n1500|80&2100|12;262140|0;262140|0;\n[inputs]\n9\n[outputs]\n5\n");
  // Without an I/O word, both fields are written as 262143.
  const std::string tail = "\n[inputs]\n262143\n[outputs]\n262143\n";
  const std::string head = "[timestamp]\n90\n[logtime]\n" + logtime + "\n[scan]\n";
  EXPECT_EQ(payload(s, CaptureMode::MultiEcho, 3), head + "1500&2100;262140;262140;" + tail);
  // Single-echo modes take the distance list; no intensities write 0.
  EXPECT_EQ(payload(s, CaptureMode::DistanceIntensity, 3), head + "1500|0;262140|0;700|0;" + tail);
  // A scan narrower than the header's range is padded, a wider one cut.
  EXPECT_EQ(payload(s, CaptureMode::Distance, 5), head + "1500;262140;700;262140;262140;" + tail);
  EXPECT_EQ(payload(s, CaptureMode::Distance, 2), head + "1500;262140;" + tail);
  // Echo records missing for some steps: those steps have no return.
  s.echoes.resize(1);
  EXPECT_EQ(payload(s, CaptureMode::MultiEcho, 3), head + "1500&2100;262140;262140;" + tail);
  // Without echo records a multi-echo mode writes the distance list, one echo a step.
  s.echoes.clear();
  EXPECT_EQ(payload(s, CaptureMode::MultiEcho, 3), head + "1500;262140;700;" + tail);
  // A capture time before the start is written as 0.
  EXPECT_EQ(payload(s, CaptureMode::Distance, 3, 100 * kLwrRecorderMs),
            "[timestamp]\n0\n[logtime]\n" + logtime + "\n[scan]\n1500;262140;700;" + tail);

  // The recorded text reads back.
  const std::string h = kv::replay::format_header(kv::replay::testing::make_golden_profile(),
                                                  std::nullopt, CaptureMode::DistanceIntensity);
  ScanResult narrow;
  narrow.distances = {1523};
  narrow.intensities = {812};
  // One measured step is padded to the header's three. The padding value 262140 reads back as a
  // step with no echoes, not as a distance.
  const auto r = kv::replay::parse_lwr_text(h + payload(narrow, CaptureMode::DistanceIntensity, 3));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().frames[0].step_count(), 3u);
  EXPECT_EQ(r.value().frames[0].step(0).echoes[0].distance, 1523u);
  EXPECT_EQ(r.value().frames[0].step(2).count, 0);
}

TEST(LwrFormatTest, LogtimeInTheClocksTimeZone) {
  TestWallClock wall;
  const auto clock = wall.clock();
  EXPECT_EQ(kv::replay::format_logtime(kGoldenTicks, clock), "2025-03-07 14:05:09.042");
  // Adds 25.9999 ms to .042, which makes .0679999; the fraction is cut to .067, not rounded up to
  // .068.
  EXPECT_EQ(kv::replay::format_logtime(kGoldenTicks + 250'000 + 9'999, clock),
            "2025-03-07 14:05:09.067");
  EXPECT_EQ(kv::capture::part_path("/a/b/x.lwr"), fs::path("/a/b/x.lwr.part"));
}

TEST_F(LwrRecorderTest, WritesTheGoldenFileByteForByte) {
  const fs::path final_path = dir_ / "rec.lwr";
  ASSERT_TRUE(recorder_->start(options()).ok());
  // Only the temporary name exists while recording.
  EXPECT_TRUE(fs::exists(kv::capture::part_path(final_path)));
  EXPECT_FALSE(fs::exists(final_path));
  const std::string golden(kv::replay::testing::kGoldenLwr);
  const std::size_t header_size = golden.find("[timestamp]");
  auto st = recorder_->status();
  EXPECT_EQ(st.state, State::Recording);
  EXPECT_EQ(st.path, final_path);
  // The header is already counted when start returns, before any scan arrives.
  EXPECT_EQ(st.bytes_written, header_size);

  const std::int64_t start = time_->now();
  time_->advance_ns(7 * kLwrRecorderMs);
  EXPECT_EQ(recorder_->status().elapsed_ns, 7 * kLwrRecorderMs);
  recorder_->on_frame(kv::replay::testing::make_golden_scan(0, start), std::nullopt);
  // The first record must be finished before the wall clock moves, or its log time could come out
  // 25 ms late.
  wait_written(1);
  wall_.ticks += 250'000;  // 25 ms later on the wall clock
  // Captured 25.4 ms after the start, which the record cuts to 25. The 7 ms advance above does not
  // matter here, because record times come from the scan and not from the moment it is submitted.
  recorder_->on_frame(
      kv::replay::testing::make_golden_scan(1, start + 25 * kLwrRecorderMs + 400'000),
      std::nullopt);
  recorder_->stop();

  st = recorder_->status();
  EXPECT_EQ(st.state, State::Idle);
  // Back in Idle, the path and elapsed time are cleared, but the counters keep the finished
  // recording's totals until the next start.
  EXPECT_EQ(st.path, fs::path());
  EXPECT_EQ(st.frames_written, 2u);
  EXPECT_EQ(st.bytes_written, golden.size());
  EXPECT_EQ(st.frames_dropped, 0u);
  EXPECT_EQ(st.elapsed_ns, 0);
  EXPECT_EQ(read_written_file(final_path), golden);
  EXPECT_FALSE(fs::exists(kv::capture::part_path(final_path)));

  // stop again, and on a recorder that never started, does nothing.
  recorder_->stop();
  EXPECT_EQ(recorder_->status().state, State::Idle);
}

TEST_F(LwrRecorderTest, QueueBoundsDropsAndDrainsOnStop) {
  ASSERT_TRUE(recorder_->start(options()).ok());
  wall_.close_gate();
  recorder_->on_frame(scan(), std::nullopt);
  wall_.wait_for_writer();  // the writer holds the first scan and waits
  // The writer already holds one scan, so 256 of these fill the queue and the last, i = 256, is
  // dropped. The I/O word reads as outputs 3 and inputs 1, since the shift binds tighter than the
  // or.
  for (int i = 0; i < 257; ++i) recorder_->on_frame(scan(i), std::uint64_t{3} << 32 | 1);
  ScanResult invalid = scan();
  invalid.status = kv::devices::kScanStatusNoData;
  recorder_->on_frame(invalid, std::nullopt);  // ignored, not dropped
  auto st = recorder_->status();
  EXPECT_EQ(st.frames_dropped, 1u);
  EXPECT_EQ(st.queue_high_water, 256u);
  EXPECT_EQ(st.frames_written, 0u);

  // stop waits for the writer, which is still held in the clock. Calling it on this thread ahead
  // of open_gate would never return, hence the helper thread.
  std::thread stopper([this] { recorder_->stop(); });
  wall_.open_gate();
  stopper.join();
  st = recorder_->status();
  EXPECT_EQ(st.state, State::Idle);
  // The one scan held by the writer plus the 256 queued ones; stopping discards none of them.
  EXPECT_EQ(st.frames_written, 257u);
  EXPECT_EQ(st.frames_dropped, 1u);
  const auto r = kv::replay::read_lwr_file(dir_ / "rec.lwr");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().frames.size(), 257u);
  EXPECT_EQ(r.value().frames[0].inputs(), 262143u);
  EXPECT_EQ(r.value().frames[1].inputs(), 1u);
  EXPECT_EQ(r.value().frames[1].outputs(), 3u);
  // Frame 0 is the held scan, so frame 256 is the one sent with i = 255. This shows that a full
  // queue refuses the newcomer and keeps what it already has.
  EXPECT_EQ(r.value().frames[256].timestamp_ms(), 255u);
  EXPECT_EQ(st.bytes_written, fs::file_size(dir_ / "rec.lwr"));

  // A second recording after a clean one, with a queue of its own size.
  ASSERT_TRUE(recorder_->start(options("second.lwr", 2)).ok());
  EXPECT_EQ(recorder_->status().frames_written, 0u);
  EXPECT_EQ(recorder_->status().frames_dropped, 0u);
  wall_.close_gate();
  recorder_->on_frame(scan(), std::nullopt);
  wall_.wait_for_writer();
  // One scan is held and two fill the queue of 2, so the third is dropped.
  for (int i = 0; i < 3; ++i) recorder_->on_frame(scan(), std::nullopt);
  EXPECT_EQ(recorder_->status().frames_dropped, 1u);
  EXPECT_EQ(recorder_->status().queue_high_water, 2u);
  // This recording is left running; TearDown finishes it by destroying the recorder.
  wall_.open_gate();
}

TEST_F(LwrRecorderTest, StartRefusals) {
  // A folder that does not exist.
  auto o = options("missing/rec.lwr");
  auto result = recorder_->start(o);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 3);
  EXPECT_EQ(result.error().message,
            "failed to open for writing: " + (dir_ / "missing/rec.lwr.part").string());
  EXPECT_EQ(recorder_->status().state, State::Idle);

  // A full disk while the header is written: no temporary file stays behind.
  {
    // A limit of 0 bytes lets the file be created but not written. The block lifts the limit
    // before the following checks and the next start.
    const kv::replay::testing::FileSizeLimit full(0);
    result = recorder_->start(options("full.lwr"));
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kv::core::make_io_error("failed to write LWR header"));
  // symlink_status looks at the name itself, so even a dangling link there would count as left
  // behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "full.lwr.part")));
  EXPECT_EQ(recorder_->status().state, State::Idle);

  // Succeeds on the same recorder, which shows that a refused start leaves it usable. The second
  // start is then refused without disturbing the running recording.
  ASSERT_TRUE(recorder_->start(options()).ok());
  result = recorder_->start(options("other.lwr"));
  EXPECT_EQ(result.error(),
            kv::core::make_invalid_argument_error("LwrRecorder: already recording"));
  EXPECT_EQ(recorder_->status().path, dir_ / "rec.lwr");
}

// The disk fills up when the test says so: nothing past what the file holds then fits.
class FailingDiskTest : public LwrRecorderTest {
 protected:
  void SetUp() override {
    LwrRecorderTest::SetUp();
    part_ = kv::capture::part_path(dir_ / "rec.lwr");
    ASSERT_TRUE(recorder_->start(options()).ok());
  }
  void TearDown() override {
    // Lifts the size limit before the recorder is destroyed and the folder removed.
    full_.reset();
    LwrRecorderTest::TearDown();
  }
  // Caps file size at what the temporary file holds now, so the next write that would extend it
  // fails with EFBIG.
  void disk_fails() { full_.emplace(fs::file_size(part_)); }
  // Checks the end state shared by the write failures: the recording stays under its temporary
  // name, the final name is not created, and neither start nor stop gets the recorder out of
  // Failed.
  void expect_left_as_part(const std::string& error) {
    const auto st = recorder_->status();
    EXPECT_EQ(st.state, State::Failed);
    EXPECT_EQ(st.last_error, error);
    EXPECT_EQ(st.path, dir_ / "rec.lwr");
    EXPECT_FALSE(fs::exists(dir_ / "rec.lwr"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(part_)));
    // Failed is never left.
    EXPECT_EQ(recorder_->start(options("next.lwr")).error(),
              kv::core::make_invalid_argument_error("LwrRecorder: already recording"));
    recorder_->stop();
    EXPECT_EQ(recorder_->status().state, State::Failed);
    EXPECT_FALSE(fs::exists(dir_ / "rec.lwr"));
  }

  fs::path part_;
  std::optional<kv::replay::testing::FileSizeLimit> full_;
};

TEST_F(FailingDiskTest, WriteFailureMidRecordingLeavesThePartFile) {
  disk_fails();
  for (int i = 0; i < 64; ++i) recorder_->on_frame(scan(), std::nullopt);
  // The failure happens on the writer thread, so it shows up in status() some time after on_frame
  // has returned.
  for (int i = 0; i < 30000 && recorder_->status().state != State::Failed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  recorder_->on_frame(scan(), std::nullopt);  // refused once failed
  expect_left_as_part("write failed mid-recording");
}

TEST_F(FailingDiskTest, WriterFailingWhileStopWaitsIsNotRenamedIntoPlace) {
  wall_.close_gate();
  recorder_->on_frame(scan(), std::nullopt);
  wall_.wait_for_writer();
  // Together with the held scan this makes 101, enough to reach the failing write while stop is
  // draining the queue.
  for (int i = 0; i < 100; ++i) recorder_->on_frame(scan(), std::nullopt);
  disk_fails();
  std::thread stopper([this] { recorder_->stop(); });
  wall_.open_gate();
  stopper.join();
  // The count stops at 64 of the 101 scans: the failure surfaces there and the rest of the queue
  // is given up.
  EXPECT_EQ(recorder_->status().frames_written, 64u);
  expect_left_as_part("write failed mid-recording");
}

TEST_F(FailingDiskTest, LastRecordsFailingAtStopAreNotRenamedIntoPlace) {
  for (int i = 0; i < 10; ++i) recorder_->on_frame(scan(), std::nullopt);
  // A record counts as written before all its bytes have reached the file. These ten are reported
  // as written, yet part of them is still to be flushed when the disk fills up, so the error
  // appears only in stop.
  wait_written(10);
  disk_fails();
  recorder_->stop();
  expect_left_as_part(std::string("failed to finalize .part → .lwr: ") + std::strerror(EFBIG));
}

TEST_F(LwrRecorderTest, RenameFailureAtStop) {
  // Only a replacement the user confirmed goes for the name itself; a folder holds it.
  fs::create_directories(dir_ / "rec.lwr" / "occupied");
  auto o = options();
  o.replace_existing = true;
  ASSERT_TRUE(recorder_->start(o).ok());
  recorder_->on_frame(scan(), std::nullopt);
  recorder_->stop();
  const auto st = recorder_->status();
  EXPECT_EQ(st.state, State::Failed);
  EXPECT_EQ(st.last_error,
            std::string("failed to finalize .part → .lwr: ") + std::strerror(EISDIR));
  EXPECT_EQ(st.frames_written, 1u);
  // Only the rename failed, so the temporary file is complete and still reads back.
  const auto r = kv::replay::read_lwr_file(kv::capture::part_path(dir_ / "rec.lwr"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().frames.size(), 1u);
}

TEST_F(LwrRecorderTest, TemporaryNamesTakenAreNeverFollowedNorTruncated) {
  // Another file of the user's, reachable through a link planted at the temporary name, and
  // a temporary file left by another writer.
  std::ofstream(dir_ / "precious.txt") << "keep me";
  fs::create_symlink(dir_ / "precious.txt", kv::capture::part_path(dir_ / "rec.lwr"));
  std::ofstream(dir_ / "rec.lwr.2.part") << "another writer's";
  ASSERT_TRUE(recorder_->start(options()).ok());
  // The first two temporary names, rec.lwr.part and rec.lwr.2.part, are taken, so the recorder
  // moves on to number 3. The final name is unaffected and is still rec.lwr.
  EXPECT_TRUE(fs::exists(dir_ / "rec.lwr.3.part"));
  recorder_->on_frame(scan(), std::nullopt);
  recorder_->stop();
  EXPECT_EQ(recorder_->status().state, State::Idle);
  EXPECT_EQ(read_written_file(dir_ / "precious.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(kv::capture::part_path(dir_ / "rec.lwr")));
  EXPECT_EQ(read_written_file(dir_ / "rec.lwr.2.part"), "another writer's");
  EXPECT_FALSE(fs::exists(dir_ / "rec.lwr.3.part"));
  const auto r = kv::replay::read_lwr_file(dir_ / "rec.lwr");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().frames.size(), 1u);
}

TEST_F(LwrRecorderTest, AnExistingFileIsReplacedOnlyWhenTheUserConfirmedIt) {
  struct Case {
    bool replace_existing;
    const char* earlier_after;  // what capture_002.lwr holds afterwards; empty: the recording
    const char* published;
  };
  // Without confirmation the recording moves to the next free number: 002 and 003 exist, so it
  // becomes 004. With confirmation it takes over 002. Both passes use the same recorder, which is
  // Idle again after each stop.
  for (const Case c :
       {Case{false, "earlier", "capture_004.lwr"}, Case{true, "", "capture_002.lwr"}}) {
    SCOPED_TRACE(c.replace_existing);
    std::ofstream(dir_ / "capture_002.lwr") << "earlier";
    std::ofstream(dir_ / "capture_003.lwr") << "earlier too";
    auto o = options("capture_002.lwr");
    o.replace_existing = c.replace_existing;
    ASSERT_TRUE(recorder_->start(o).ok());
    recorder_->on_frame(scan(), std::nullopt);
    recorder_->stop();
    const auto st = recorder_->status();
    EXPECT_EQ(st.state, State::Idle);
    EXPECT_EQ(st.last_file, dir_ / c.published);
    if (*c.earlier_after != '\0') {
      EXPECT_EQ(read_written_file(dir_ / "capture_002.lwr"), c.earlier_after);
    }
    EXPECT_EQ(read_written_file(dir_ / "capture_003.lwr"), "earlier too");
    EXPECT_TRUE(kv::replay::read_lwr_file(dir_ / c.published).ok());
    // Frees the name for the next pass. In the second pass the file does not exist, and remove
    // then just returns false.
    fs::remove(dir_ / "capture_004.lwr");
  }
}

TEST_F(LwrRecorderTest, KilledRecordingLeavesOnlyThePartFile) {
  const fs::path final_path = dir_ / "killed.lwr";
  const fs::path part = kv::capture::part_path(final_path);
  const auto o = options("killed.lwr");
  // The recording has to run in a process of its own, because SIGKILL gives it no chance to run a
  // destructor or stop.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LwrRecorder recorder;
    // _exit skips the exit handlers and stream flushing inherited from the test program. Status 2
    // is a normal exit, so a failed start makes the WIFSIGNALED check in the parent fail.
    if (!recorder.start(o).ok()) ::_exit(2);
    for (;;) {
      recorder.on_frame(kv::replay::testing::make_golden_scan(0, 0), std::nullopt);
      ::usleep(500);
    }
  }
  const std::string golden(kv::replay::testing::kGoldenLwr);
  const std::uintmax_t header_size = golden.find("[timestamp]");
  std::error_code ec;
  for (int i = 0; i < 30000; ++i) {
    // Growth beyond the header proves that record data has reached the file, so the kill lands in
    // the middle of a recording.
    if (fs::exists(part) && fs::file_size(part, ec) > header_size) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  // Waiting also reaps the child, so it can no longer write when the files are checked.
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(wstatus));
  EXPECT_GT(fs::file_size(part, ec), header_size);
  EXPECT_FALSE(fs::exists(final_path));
}

TEST_F(LwrRecorderTest, DestructorFinishesTheRecording) {
  ASSERT_TRUE(recorder_->start(options()).ok());
  // No stop is called: the destructor itself has to drain the queue, write out the remaining
  // records and move the file to its final name.
  for (int i = 0; i < 70; ++i) recorder_->on_frame(scan(i), std::nullopt);
  recorder_.reset();
  const auto r = kv::replay::read_lwr_file(dir_ / "rec.lwr");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().frames.size(), 70u);
}

}  // namespace
