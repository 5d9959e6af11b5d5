#include "kv/replay/lwr_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kv/devices/builtin_profiles.h"
#include "kv/platform/file_identity.h"
#include "kv/platform/testing/file_changes.h"
#include "kv/replay/lwr_format.h"
#include "lwr_golden.h"

namespace kv::replay {
void PrintTo(const LwrParseError& e, std::ostream* os) {
  *os << "{code " << static_cast<int>(e.code) << ", \"" << e.message << "\", offset "
      << e.byte_offset << ", line " << e.line << "}";
}
}  // namespace kv::replay

namespace {

using kv::replay::CaptureMode;
using kv::replay::LwrParseErrc;
using kv::replay::LwrParseError;
using kv::replay::LwrRecording;
using kv::replay::parse_lwr_text;

// A header of `steps` steps from step 0 in the given mode, then nothing.
std::string header(std::string_view mode = "GE_Capture_mode", int end_step = 2,
                   int max_distance = 10000, std::string_view extra = "") {
  return "[model]\nMSR-1A\n[serialNumber]\nKVX1A000001\n[startStep]\n0\n[endStep]\n" +
         std::to_string(end_step) + "\n[totalSteps]\n1440\n[maxDistance]\n" +
         std::to_string(max_distance) + "\n[grouping]\n1\n[captureMode]\n" + std::string(mode) +
         "\n" + std::string(extra);
}

std::string record(std::string_view payload, std::string_view extra_after = "") {
  return "[timestamp]\n0\n[scan]\n" + std::string(payload) + "\n" + std::string(extra_after);
}

LwrParseError parse_error(const std::string& text) {
  const auto result = parse_lwr_text(text);
  EXPECT_FALSE(result.ok());
  return result.ok() ? LwrParseError{} : result.error();
}

LwrRecording parse_ok(const std::string& text) {
  auto result = parse_lwr_text(text);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : LwrRecording{};
}

void expect_echo(const LwrRecording::Echo& e, std::uint32_t distance, std::uint32_t intensity,
                 bool invalid) {
  EXPECT_EQ(e.distance, distance);
  EXPECT_EQ(e.intensity, intensity);
  EXPECT_EQ(e.invalid, invalid);
}

void expect_golden(const LwrRecording& r) {
  EXPECT_EQ(r.app_name, "kavora");
  EXPECT_EQ(r.app_version, "1.0.1");
  EXPECT_EQ(r.firmware_version, "1.0.0");
  EXPECT_EQ(r.model, "MSR-1A");
  EXPECT_EQ(r.serial_number, "KVX1A000001");
  EXPECT_EQ(r.start_step, 0);
  EXPECT_EQ(r.end_step, 2);
  EXPECT_EQ(r.front_step, 1);
  EXPECT_EQ(r.total_steps, 1440);
  EXPECT_EQ(r.min_distance, 20);
  EXPECT_EQ(r.max_distance, 10000);
  EXPECT_EQ(r.motor_speed, 2400);
  EXPECT_EQ(r.scan_msec, 25);
  EXPECT_EQ(r.grouping, 1);
  EXPECT_EQ(r.capture_mode, CaptureMode::DistanceIntensity);
  EXPECT_EQ(r.event_schema, 0u);
  EXPECT_TRUE(r.event_markers.empty());
  ASSERT_EQ(r.frames.size(), 2u);
  const std::uint32_t expected[2][3][2] = {{{1523, 812}, {262140, 0}, {1530, 799}},
                                           {{1524, 815}, {262140, 0}, {1529, 801}}};
  const char* logtimes[2] = {"2025-03-07 14:05:09.042", "2025-03-07 14:05:09.067"};
  for (int k = 0; k < 2; ++k) {
    const auto f = r.frames[k];
    EXPECT_EQ(f.logtime(), logtimes[k]);
    EXPECT_EQ(f.timestamp_ms(), k * 25u);
    EXPECT_EQ(f.inputs(), 262143u);
    EXPECT_EQ(f.outputs(), 262143u);
    ASSERT_EQ(f.step_count(), 3u);
    for (int s = 0; s < 3; ++s) {
      const bool no_return = s == 1;
      EXPECT_EQ(f.step(s).count, no_return ? 0 : 1);
      for (const auto& echo : f.step(s).echoes)
        expect_echo(echo, expected[k][s][0], expected[k][s][1], no_return);
    }
  }
}

TEST(LwrReaderTest, GoldenFileReadsToTheValuesItShows) {
  expect_golden(parse_ok(std::string(kv::replay::testing::kGoldenLwr)));
}

TEST(LwrReaderTest, GoldenFileFromDiskAndWithCrLfLineEnds) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kv-lwr-reader-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "golden.lwr";
  {
    std::ofstream out(path, std::ios::binary);
    out << kv::replay::testing::kGoldenLwr;
  }
  const auto from_disk = kv::replay::read_lwr_file(path);
  ASSERT_TRUE(from_disk.ok());
  expect_golden(from_disk.value());

  std::string crlf;
  for (char c : kv::replay::testing::kGoldenLwr) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  expect_golden(parse_ok(crlf));

  const auto missing = kv::replay::read_lwr_file(dir / "absent.lwr");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            (LwrParseError{LwrParseErrc::OpenFailed,
                           "could not open file: " + (dir / "absent.lwr").string(), 0, 0}));
  std::filesystem::remove_all(dir);
}

class LwrReaderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv-lwr-files-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static LwrParseError open_failed(const std::filesystem::path& path) {
    return LwrParseError{LwrParseErrc::OpenFailed, "could not open file: " + path.string(), 0, 0};
  }

  std::filesystem::path dir_;
};

// Whatever the path names, the reader answers at once: a FIFO without a writer would block
// the open, a device would never end.
TEST_F(LwrReaderFileTest, OnlyRegularFilesAreRead) {
  const auto fifo = dir_ / "fifo.lwr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir_ / "zero.lwr";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto folder = dir_ / "folder.lwr";
  std::filesystem::create_directory(folder);
  for (const auto& path : {fifo, zero, folder}) {
    SCOPED_TRACE(path.string());
    const auto r = kv::replay::read_lwr_file(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), open_failed(path));
  }
  // A link to a recording is still a recording.
  const auto golden = dir_ / "golden.lwr";
  std::ofstream(golden, std::ios::binary) << kv::replay::testing::kGoldenLwr;
  std::filesystem::create_symlink(golden, dir_ / "link.lwr");
  EXPECT_TRUE(kv::replay::read_lwr_file(dir_ / "link.lwr").ok());
}

// A recording still being written is read as far as it had got when opened, never chased.
TEST_F(LwrReaderFileTest, AFileGrowingWhileReadIsTakenAsItWasAtOpen) {
  const auto path = dir_ / "growing.lwr";
  const std::string one_record = record("1;2;3;");
  {
    std::ofstream out(path, std::ios::binary);
    out << header("GD_Capture_mode");
    for (int i = 0; i < 2000; ++i) out << one_record;
  }
  std::atomic<bool> done{false};
  std::thread appender([&] {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // Bounded, so a slow reader never lets it fill the disk, nor makes each of the reads below
    // longer than the last on a loaded machine (a hundred thousand records took past six minutes
    // under a CPU hog).
    for (int i = 0; i < 20000 && !done.load(); ++i) {
      out << one_record;
      out.flush();
    }
  });
  for (int i = 0; i < 20; ++i) {
    const auto frames_before =
        (std::filesystem::file_size(path) - header("GD_Capture_mode").size()) / one_record.size();
    const auto r = kv::replay::read_lwr_file(path);
    const auto size_after = std::filesystem::file_size(path);
    // A read may end inside a record the appender was writing: a recording still being
    // written, which is to be opened again once complete.
    if (!r.ok()) {
      EXPECT_EQ(r.error(),
                (LwrParseError{LwrParseErrc::OpenFailed, kv::replay::kLwrChangedWhileRead, 0, 0}));
      continue;
    }
    EXPECT_GE(r.value().frames.size(), frames_before);
    EXPECT_LE(r.value().frames.size(), size_after / one_record.size());
  }
  done = true;
  appender.join();
}

// Files of almost nothing but what costs memory: one byte of empty step token a step, records
// of an empty scan, markers of an empty object. None is held in more than four times its own
// bytes; the markers, which would take more, are refused with the reason.
TEST_F(LwrReaderFileTest, HostileFilesAreHeldWithinFourTimesTheirSizeOrRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  std::vector<Case> cases;
  for (const char* mode :
       {"GD_Capture_mode", "GE_Capture_mode", "HE_Capture_mode", "HD_Capture_mode"}) {
    std::string text = header(mode, 1080);
    for (int i = 0; i < 200; ++i) text += "[scan]\n" + std::string(1081, ';') + "\n";
    cases.push_back({mode, std::move(text), false});
  }
  {
    // One step a record, and an empty payload gives it: eight bytes a frame.
    std::string text = header("GE_Capture_mode", 0);
    for (int i = 0; i < 20000; ++i) text += "[scan]\n\n";
    cases.push_back({"empty scans", std::move(text), false});
  }
  {
    std::string markers = "[";
    for (int i = 0; i < 100000; ++i) markers += "{},";
    markers += "{}]";
    cases.push_back(
        {"empty markers",
         header("GD_Capture_mode") + record("1;2;3;", "[kvEventMarkers]\n" + markers + "\n"),
         true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / "hostile.lwr";
    std::ofstream(path, std::ios::binary) << c.text;
    for (const auto& r : {parse_lwr_text(c.text), kv::replay::read_lwr_file(path)}) {
      if (c.refused) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(),
                  (LwrParseError{LwrParseErrc::BadHeader,
                                 "recording too large to open: it would hold more than 4 times "
                                 "its " +
                                     std::to_string(c.text.size()) + " bytes in memory",
                                 0, 0}));
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_LE(r.value().held_bytes(), 4 * c.text.size());
      const auto last = r.value().frames.back();
      ASSERT_EQ(last.step_count(), r.value().step_count());
      EXPECT_EQ(last.step(last.step_count() - 1), LwrRecording::Step{});
    }
  }
}

// Scan k of a stream as a scanner gives it, its values drawn from a fixed sequence: distances
// up to past the recording's maximum, a step in ten without a return, steps of one to three
// echoes and, now and then, a later echo without a return of its own.
kv::devices::ScanResult varied_scan(std::size_t k, std::size_t steps) {
  std::uint32_t state = static_cast<std::uint32_t>(k) * 2654435761u + 1;
  const auto draw = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  kv::devices::ScanResult s;
  s.distances.resize(steps);
  s.intensities.resize(steps);
  s.echoes.resize(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const auto d = static_cast<std::uint16_t>(draw(10) == 0 ? 0 : 20 + draw(32000));
    s.distances[i] = d;
    s.intensities[i] = static_cast<std::uint16_t>(draw(8000));
    auto& e = s.echoes[i];
    e.count = d == 0 ? 0 : static_cast<std::uint8_t>(1 + draw(3));
    for (std::uint8_t j = 0; j < e.count; ++j) {
      e.distance[j] = j > 0 && draw(6) == 0 ? 0 : static_cast<std::uint16_t>(d + j * 450);
      e.intensity[j] = static_cast<std::uint16_t>(draw(8000));
    }
  }
  s.timestamp_ns = static_cast<std::int64_t>(k) * 25'000'000;
  return s;
}

// The payload lines of a file's records, in order.
std::vector<std::string_view> payloads_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = text.find("[scan]\n"); at != std::string_view::npos;
       at = text.find("[scan]\n", at + 1)) {
    const std::size_t from = at + 7;
    out.push_back(text.substr(from, text.find('\n', from) - from));
  }
  return out;
}

// Each step of the recording, frame by frame, as its token reads on its own.
void expect_steps_as_tokens_read(const LwrRecording& r, std::string_view text) {
  const auto payloads = payloads_of(text);
  ASSERT_EQ(r.frames.size(), payloads.size());
  const bool with_intensity = kv::replay::capture_mode_has_intensity(r.capture_mode);
  const auto max = static_cast<std::uint32_t>(std::max(r.max_distance, 0));
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    const auto frame = r.frames[k];
    ASSERT_EQ(frame.step_count(), r.step_count());
    auto step = frame.steps().begin();
    std::string_view rest = payloads[k];
    for (std::size_t i = 0; i < r.step_count(); ++i, ++step) {
      const std::size_t semi = rest.find(';');
      const std::string_view token = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const auto expected = kv::replay::parse_step_token(token, with_intensity, max, 0);
      ASSERT_TRUE(expected.ok()) << token;
      ASSERT_EQ(*step, expected.value()) << "frame " << k << " step " << i << ": " << token;
      ASSERT_EQ(frame.step(i), expected.value()) << "frame " << k << " step " << i;
    }
  }
}

// The four capture modes as the recorder writes them: every field of every frame reads back as
// the frame's own tokens read, and the recording holds no more than its file, half as much
// again for multi-echo. Then tokens no recorder writes ('&' in a single-echo mode, values wider
// than any scan gives, zeros, blanks, leading zeros): still exact.
TEST_F(LwrReaderFileTest, EveryCaptureModeReadsBackExactlyInAboutItsFilesSize) {
  const auto profile = kv::devices::profile::builtin_msr1a();
  const std::size_t steps = profile.step_count();
  struct Case {
    CaptureMode mode;
    double held_per_file_byte;
  };
  const Case cases[] = {{CaptureMode::Distance, 1.0},
                        {CaptureMode::DistanceIntensity, 1.0},
                        {CaptureMode::MultiEchoIntensity, 1.5},
                        {CaptureMode::MultiEcho, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kv::replay::capture_mode_name(c.mode));
    std::string text = kv::replay::format_header(profile, std::nullopt, c.mode);
    constexpr std::size_t kFrames = 120;
    for (std::size_t k = 0; k < kFrames; ++k) {
      const std::uint64_t io = k % 3 == 0 ? kv::replay::kNoIoWord64 : (std::uint64_t{k} << 32) | k;
      kv::replay::append_record(text, varied_scan(k, steps), c.mode, 0, io,
                                "2025-03-07 14:05:" + std::to_string(10 + k % 50) + ".042", steps);
    }
    const auto path = dir_ / "modes.lwr";
    std::ofstream(path, std::ios::binary) << text;
    const auto read = kv::replay::read_lwr_file(path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const LwrRecording& r = read.value();
    EXPECT_EQ(r.capture_mode, c.mode);
    ASSERT_EQ(r.frames.size(), kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
      const auto frame = r.frames[k];
      EXPECT_EQ(frame.timestamp_ms(), k * 25);
      EXPECT_EQ(frame.logtime(), "2025-03-07 14:05:" + std::to_string(10 + k % 50) + ".042");
      EXPECT_EQ(frame.inputs(), k % 3 == 0 ? 262143u : k);
      EXPECT_EQ(frame.outputs(), k % 3 == 0 ? 262143u : k);
    }
    expect_steps_as_tokens_read(r, text);
    EXPECT_LE(static_cast<double>(r.held_bytes()),
              c.held_per_file_byte * static_cast<double>(text.size()))
        << r.held_bytes() << " bytes held for " << text.size() << " of file";

    // What no recorder writes.
    std::string odd = kv::replay::format_header(profile, std::nullopt, c.mode);
    const bool intensity = kv::replay::capture_mode_has_intensity(c.mode);
    const std::vector<std::string> tokens =
        intensity ? std::vector<std::string>{"1500|80&2100|12",
                                             "70000|5",
                                             "1500|70000",
                                             "0|0",
                                             "",
                                             " 0015 | 007 ",
                                             "262140|9&900|4&70000|1&5|5",
                                             "4294967295|4294967295",
                                             "1500|1&",
                                             "262141|0"}
                  : std::vector<std::string>{
                        "1500&2100",          "70000",      "0",     "",       " 0015 ",
                        "262140&900&70000&5", "4294967295", "1500&", "262141", "30001&1"};
    for (std::size_t k = 0; k < 3; ++k) {
      std::string payload;
      for (std::size_t i = 0; i < steps; ++i) payload += tokens[(i + k) % tokens.size()] + ";";
      odd += "[timestamp]\n" + std::to_string(k) + "\n[scan]\n" + payload + "junk;\n";
    }
    const auto read_odd = parse_lwr_text(odd);
    ASSERT_TRUE(read_odd.ok()) << read_odd.error().message;
    expect_steps_as_tokens_read(read_odd.value(), odd);
  }
}

// Two recordings hold the same: header, frames field for field and step for step, sections.
void expect_same_recording(const LwrRecording& a, const LwrRecording& b) {
  EXPECT_EQ(a.model, b.model);
  EXPECT_EQ(a.start_step, b.start_step);
  EXPECT_EQ(a.end_step, b.end_step);
  EXPECT_EQ(a.capture_mode, b.capture_mode);
  EXPECT_EQ(a.app_name, b.app_name);
  EXPECT_EQ(a.serial_number, b.serial_number);
  EXPECT_EQ(a.event_schema, b.event_schema);
  EXPECT_EQ(a.event_session_json, b.event_session_json);
  EXPECT_EQ(a.diagnostics_json, b.diagnostics_json);
  ASSERT_EQ(a.event_markers.size(), b.event_markers.size());
  for (std::size_t m = 0; m < a.event_markers.size(); ++m) {
    EXPECT_EQ(a.event_markers[m].id, b.event_markers[m].id);
    EXPECT_EQ(a.event_markers[m].label, b.event_markers[m].label);
    EXPECT_EQ(a.event_markers[m].frame_index, b.event_markers[m].frame_index);
  }
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (std::size_t k = 0; k < a.frames.size(); ++k) {
    const auto fa = a.frames[k].to_frame();
    const auto fb = b.frames[k].to_frame();
    ASSERT_EQ(fa.logtime, fb.logtime) << k;
    ASSERT_EQ(fa.timestamp_ms, fb.timestamp_ms) << k;
    ASSERT_EQ(fa.inputs, fb.inputs) << k;
    ASSERT_EQ(fa.outputs, fb.outputs) << k;
    ASSERT_TRUE(fa.steps == fb.steps) << k;
  }
}

// A file is read a piece at a time, and records, lines and even one record longer than a piece
// fall across the pieces' ends: it reads as its whole text does, errors in a late piece
// included, with the same position and line.
TEST_F(LwrReaderFileTest, AFileReadInPiecesReadsAsItsWholeText) {
  std::string text = header("HE_Capture_mode", 1000, 0);
  std::string payload;
  for (int i = 0; i < 1001; ++i)
    payload += std::to_string(1000 + i) + "|" + std::to_string(i % 300) + (i % 3 ? ";" : "&22|7;");
  for (int k = 0; k < 600; ++k) {
    // One record's logtime alone is longer than a piece.
    const std::string logtime = k == 350 ? std::string(5 << 20, 'L') : std::to_string(k);
    text += "[timestamp]\r\n" + std::to_string(k * 25) + "\r\n[logtime]\n" + logtime +
            "\n[scan]\n" + payload + "\n[inputs]\n" + std::to_string(k) + "\n[outputs]\n7\n";
  }
  text += "[kvDiagnostics]\n{\"logs\":[]}\n";
  const auto path = dir_ / "pieces.lwr";
  std::ofstream(path, std::ios::binary) << text;

  std::vector<std::uint64_t> pieces;
  kv::replay::LwrReadOptions options;
  options.on_piece = [&](std::uint64_t read, std::uint64_t size) {
    EXPECT_EQ(size, text.size());
    pieces.push_back(read);
  };
  const auto from_file = kv::replay::read_lwr_file(path, options);
  ASSERT_TRUE(from_file.ok()) << from_file.error().message;
  const auto whole = parse_lwr_text(text);
  ASSERT_TRUE(whole.ok());
  expect_same_recording(from_file.value(), whole.value());
  EXPECT_EQ(from_file.value().frames[350].logtime().size(), std::size_t{5} << 20);
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_TRUE(std::is_sorted(pieces.begin(), pieces.end()));
  EXPECT_EQ(pieces.back(), text.size());

  // An error in the last piece.
  const std::string bad = text + "[timestamp]\n1\n[scan]\n" + payload + "\n[inputs]\nx\n";
  std::ofstream(path, std::ios::binary) << bad;
  const auto error_from_file = kv::replay::read_lwr_file(path);
  const auto error_whole = parse_lwr_text(bad);
  ASSERT_FALSE(error_from_file.ok());
  ASSERT_FALSE(error_whole.ok());
  EXPECT_EQ(error_from_file.error(), error_whole.error());
  EXPECT_EQ(error_whole.error().message, "invalid [inputs]: x");
  EXPECT_EQ(error_whole.error().byte_offset, bad.size() - 11);
  EXPECT_EQ(error_whole.error().line,
            1 + static_cast<std::uint64_t>(std::count(bad.begin(), bad.end() - 11, '\n')));
}

// Wherever a piece of the file ends (inside a key line, its CR, a value, a payload token, the
// I/O fields, an event section, the trailing group), the file reads as its whole text does; a
// fault in its last record is found at the same place whatever the pieces.
TEST_F(LwrReaderFileTest, EverySplitPointReadsAsTheWholeText) {
  const std::string text =
      header("HE_Capture_mode", 3, 0, "[appName]\r\nkavora\r\n[kvEventRecorderSchema]\n1\n") +
      "[kvEventSession]\n{\"id\":\"s\"}\n[kvEventMarkers]\n[{\"id\":\"m1\",\"label\":" +
      "\"door\",\"frame_index\":1}]\n[timestamp]\r\n0\r\n[logtime]\n2025-03-07 14:05:09.042\n" +
      "[scan]\n1500|80&2100|12;262140|0;;7|7;\n[inputs]\n5\n[outputs]\n6\n" +
      "[unknownKey]\nvalue\n[model]\nMSR-1A\n[timestamp]\n25\n[scan]\r\n1|1;2|2;3|3;4|4;junk\r\n" +
      "[timestamp]\n50\n[scan]\n;;;;\n[kvDiagnostics]\n{\"logs\":[]}\n";
  const auto whole = parse_lwr_text(text);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  ASSERT_EQ(whole.value().frames.size(), 3u);
  ASSERT_EQ(whole.value().event_markers.size(), 1u);
  ASSERT_EQ(whole.value().diagnostics_json, "{\"logs\":[]}");
  const std::string bad = text + "[timestamp]\n75\n[scan]\n1|1;2|2;3|3;4|4;\n[inputs\n";
  const auto bad_whole = parse_lwr_text(bad);
  ASSERT_FALSE(bad_whole.ok());
  ASSERT_EQ(bad_whole.error().message,
            "expected [key] line at byte offset " + std::to_string(bad.size() - 8));

  const auto path = dir_ / "split.lwr";
  const auto bad_path = dir_ / "split-bad.lwr";
  std::ofstream(path, std::ios::binary) << text;
  std::ofstream(bad_path, std::ios::binary) << bad;
  for (std::size_t piece = 1; piece <= bad.size(); ++piece) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    kv::replay::LwrReadOptions options;
    options.piece_bytes = piece;
    const auto read = kv::replay::read_lwr_file(path, options);
    ASSERT_TRUE(read.ok()) << read.error().message;
    expect_same_recording(read.value(), whole.value());
    const auto bad_read = kv::replay::read_lwr_file(bad_path, options);
    ASSERT_FALSE(bad_read.ok());
    ASSERT_EQ(bad_read.error(), bad_whole.error());
    if (::testing::Test::HasFailure()) break;
  }
}

// A file cut or written over while it is read is refused as changed, never read as a mixture
// of two recordings: written over from its start by a longer recording (its size only grew, as
// an append's would), or at its own size with its modification time set back to the
// nanosecond. Each change is made between two pieces of the read.
TEST_F(LwrReaderFileTest, AFileCutOrWrittenOverWhileReadIsRefused) {
  // Frames `step_ms` apart, their stamps of one width: two recordings of one scanner, laid out
  // alike, so that the bytes of one taken up from where the other's left off still parse.
  const auto recording = [](int frames, int step_ms) {
    std::string payload;
    for (int i = 0; i < 1081; ++i) payload += std::to_string(20000 + i) + ";";
    std::string text = header("GD_Capture_mode", 1080);
    for (int k = 0; k < frames; ++k)
      text +=
          "[timestamp]\n" + std::to_string(100000 + k * step_ms) + "\n[scan]\n" + payload + "\n";
    return text;
  };
  const std::string text = recording(2000, 25);
  ASSERT_GT(text.size(), std::size_t{8} << 20) << "read in several pieces";
  ASSERT_TRUE(parse_lwr_text(text.substr(0, text.size() / 2) +
                             recording(2400, 30).substr(text.size() / 2, text.size() / 2))
                  .ok())
      << "a mixture would parse";
  const auto path = dir_ / "changing.lwr";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"cut", [&] { std::filesystem::resize_file(path, text.size() / 2); }},
      {"written over from its start by a longer recording",
       [&] { ASSERT_TRUE(kv::platform::testing::write_over(path, recording(2400, 30))); }},
      {"written over at its size, its times set back",
       [&] {
         struct stat was {};
         ASSERT_EQ(::stat(path.c_str(), &was), 0);
         // One digit of the last frame's payload: the same size, another recording.
         ASSERT_TRUE(kv::platform::testing::write_over(path, "3", text.size() - 7));
         ASSERT_TRUE(kv::platform::testing::set_times_back(path, was));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_TRUE(kv::platform::testing::wait_until_changes_show(path));
    kv::replay::LwrReadOptions options;
    bool changed = false;
    options.on_piece = [&](std::uint64_t read, std::uint64_t) {
      if (changed || read == text.size()) return;
      changed = true;
      c.change();
    };
    const auto r = kv::replay::read_lwr_file(path, options);
    EXPECT_TRUE(changed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              (LwrParseError{LwrParseErrc::OpenFailed, kv::replay::kLwrChangedWhileRead, 0, 0}));
  }
}

// A recording a recorder appends to while it is read is read exactly as the bytes it held when
// it was opened: those read again are the same, so nothing of the append can have mixed in.
TEST_F(LwrReaderFileTest, AFileAppendedToWhileReadIsReadAsItsFirstBytes) {
  std::string payload;
  for (int i = 0; i < 1081; ++i) payload += std::to_string(20000 + i) + ";";
  std::string text = header("GD_Capture_mode", 1080);
  for (int k = 0; k < 2000; ++k) text += record(payload);
  const auto path = dir_ / "appended.lwr";
  std::ofstream(path, std::ios::binary) << text;
  std::optional<kv::platform::FileIdentity> opened_as;
  kv::replay::LwrReadOptions options;
  options.on_open = [&](const kv::platform::FileIdentity& file) { opened_as = file; };
  int appends = 0;
  options.on_piece = [&](std::uint64_t, std::uint64_t) {
    // A whole record, then half of one, as a recorder's writes land.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << (appends++ == 0 ? record(payload) : record(payload).substr(0, 100));
  };
  const auto r = kv::replay::read_lwr_file(path, options);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_GE(appends, 2);
  expect_same_recording(r.value(), parse_lwr_text(text).value());
  ASSERT_TRUE(opened_as);
  EXPECT_EQ(opened_as->size, text.size());
  EXPECT_NE(kv::platform::file_identity(path), opened_as);
}

// What the machine can give bounds what a recording may take: a file that needs more is refused
// before its memory is taken, at once from its size, naming what it would need and what there
// is; given what it said it needs, it opens.
TEST_F(LwrReaderFileTest, ARecordingLargerThanTheMemoryAvailableIsRefusedNamingWhatItNeeds) {
  std::string text = header("GE_Capture_mode", 1080);
  std::string payload;
  for (int i = 0; i < 1081; ++i)
    payload += std::to_string(20000 + i) + "|" + std::to_string(i) + ";";
  for (int k = 0; k < 1000; ++k) text += record(payload);
  const auto path = dir_ / "large.lwr";
  std::ofstream(path, std::ios::binary) << text;
  const auto whole = kv::replay::read_lwr_file(path);
  ASSERT_TRUE(whole.ok());
  const std::uint64_t held_mib = (whole.value().held_bytes() + (1u << 20) - 1) >> 20;
  ASSERT_GE(held_mib, 3u);

  for (const std::uint64_t available_mib : {1u, 8u}) {
    SCOPED_TRACE(available_mib);
    int pieces = 0;
    kv::replay::LwrReadOptions options;
    options.memory_available = available_mib << 20;
    options.on_piece = [&](std::uint64_t, std::uint64_t) { ++pieces; };
    const auto refused = kv::replay::read_lwr_file(path, options);
    ASSERT_FALSE(refused.ok());
    // Nothing read past the header's piece: the file's size and kind told enough.
    EXPECT_LE(pieces, 1);
    EXPECT_EQ(refused.error().code, LwrParseErrc::OpenFailed);
    const std::string prefix = "not enough memory to open the recording: about ";
    const std::string suffix = " MiB needed, " + std::to_string(available_mib) + " MiB available";
    const std::string& message = refused.error().message;
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    ASSERT_GT(message.size(), prefix.size() + suffix.size()) << message;
    ASSERT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
    const auto said = std::stoull(message.substr(prefix.size()));
    EXPECT_GE(said, held_mib) << message;
    EXPECT_LE(said, 2 * (text.size() >> 20) + 1) << message;

    // What it said it needs is enough.
    options.memory_available = said << 20;
    options.on_piece = nullptr;
    const auto opened = kv::replay::read_lwr_file(path, options);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened.value().frames.size(), 1000u);
  }
}

TEST(LwrReaderTest, EveryErrorWithItsCodeMessagePositionAndLine) {
  const std::string h = header();
  const std::string hd = header("GD_Capture_mode");
  const std::string good = record("1|1;2|2;3|3;");
  struct Case {
    const char* name;
    std::string text;
    LwrParseError error;
  };
  const std::vector<Case> cases = {
      {"empty", "", {LwrParseErrc::EmptyFile, "file is empty", 0, 0}},
      {"header only",
       h,
       {LwrParseErrc::NoScans, "reached EOF before any [scan] record found", 0, 0}},
      {"blank line for a key",
       "[model]\nX\n\n[scan]\n",
       {LwrParseErrc::Syntax, "expected [key] line at byte offset 10", 10, 3}},
      {"second LF at the end",
       h + good + "\n",
       {LwrParseErrc::Syntax,
        "expected [key] line at byte offset " + std::to_string(h.size() + good.size()),
        h.size() + good.size(), 21}},
      {"key without brackets",
       "model\nX\n",
       {LwrParseErrc::Syntax, "expected [key] line at byte offset 0", 0, 1}},
      {"no totalSteps",
       "[endStep]\n2\n[captureMode]\nGE_Capture_mode\n" + good,
       {LwrParseErrc::BadHeader, "header missing or invalid step range", 0, 0}},
      {"end before start",
       "[startStep]\n5\n" + h + good,
       {LwrParseErrc::BadHeader, "header missing or invalid step range", 0, 0}},
      {"unknown mode",
       header("XY") + good,
       {LwrParseErrc::BadCaptureMode, "captureMode missing or unrecognized", 0, 16}},
      {"grouping 2",
       "[grouping]\n2\n" + h + good,
       {LwrParseErrc::UnsupportedGrouping, "only grouping == 1 is supported; got 2", 0, 2}},
      {"negative start",
       "[startStep]\n-1\n" + header() + good,
       {LwrParseErrc::BadHeader, "malformed header value for key: startStep", 0, 2}},
      {"bad timestamp",
       h + "[timestamp]\n-5\n[scan]\n1|1;2|2;3|3;\n",
       {LwrParseErrc::Syntax, "invalid [timestamp]: -5", 0, 18}},
      {"model changed",
       h + good + "[model]\nMSR-3A\n" + good,
       {LwrParseErrc::HeaderChanged, "static header field changed mid-file", 0, 22}},
      {"totalSteps written differently",
       h + good + "[totalSteps]\n01440\n" + good,
       {LwrParseErrc::HeaderChanged, "static header field changed mid-file", 0, 22}},
      // Payload errors point after the payload line; here the end of the text.
      {"bare distance needs '|'",
       h + record("1|1;1500;3|3;"),
       {LwrParseErrc::Syntax, "echo token missing '|': 1500", (h + record("1|1;1500;3|3;")).size(),
        20}},
      {"intensity in a distance mode",
       hd + record("1500|80;2;3;"),
       {LwrParseErrc::Syntax, "non-numeric echo token: 1500|80",
        (hd + record("1500|80;2;3;")).size(), 20}},
      {"leading '&'",
       hd + record("&1500;2;3;"),
       {LwrParseErrc::Syntax, "non-numeric echo token: ", (hd + record("&1500;2;3;")).size(), 20}},
      {"two steps missing",
       h + good + record("1|1;"),
       {LwrParseErrc::Syntax, "ran out of scan payload at step 2",
        (h + good + record("1|1;")).size(), 24}},
      {"[scan] as the file's last line",
       h + "[timestamp]\n0\n[scan]",
       {LwrParseErrc::Syntax, "ran out of scan payload at step 1",
        (h + "[timestamp]\n0\n[scan]").size(), 19}},
      {"payload without a last ';'",
       h + record("1|1;2|2"),
       {LwrParseErrc::Syntax, "ran out of scan payload at step 2", (h + record("1|1;2|2")).size(),
        20}},
      // I/O errors point at their key line.
      {"inputs out of range",
       h + good + "[inputs]\n262144\n[outputs]\n0\n",
       {LwrParseErrc::Syntax, "invalid [inputs]: 262144", (h + good).size(), 21}},
      {"outputs not a number",
       h + good + "[outputs]\nx\n",
       {LwrParseErrc::Syntax, "invalid [outputs]: x", (h + good).size(), 21}},
      {"duplicate inputs",
       h + good + "[inputs]\n1\n[inputs]\n2\n",
       {LwrParseErrc::Syntax, "duplicate [inputs] tag", (h + good).size() + 11, 23}},
      {"duplicate outputs",
       h + good + "[outputs]\n1\n[inputs]\n1\n[outputs]\n2\n",
       {LwrParseErrc::Syntax, "duplicate [outputs] tag", (h + good).size() + 23, 25}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.name;
}

TEST(LwrReaderTest, StepRangesTooLargeToHoldAreRefused) {
  struct Case {
    int end_step;
    const char* message;
  };
  const Case cases[] = {
      {2147483647, "header step range too large: 2147483648 steps (at most 65536)"},
      {65536, "header step range too large: 65537 steps (at most 65536)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(header("GD_Capture_mode", c.end_step) + record("1;")),
              (LwrParseError{LwrParseErrc::BadHeader, c.message, 0, 0}));
  }
  // The largest range still taken.
  const auto r = parse_ok(header("GD_Capture_mode", 65535) + record(std::string(65535, ';')));
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].step_count(), 65536u);
}

TEST(LwrReaderTest, StepTokens) {
  struct Case {
    const char* name;
    const char* token;
    bool with_intensity;
    std::uint32_t max_distance;
    // Expected slots {distance, intensity, invalid} and count.
    std::vector<LwrRecording::Echo> echoes;
    int count;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, 10000, {{262140, 0, true}, {262140, 0, true}, {262140, 0, true}}, 0},
      {"two returns",
       "1500|80&2100|12",
       true,
       0,
       {{1500, 80, false}, {2100, 12, false}, {2100, 12, false}},
       2},
      {"trailing '&' ends it",
       "1500&",
       false,
       0,
       {{1500, 0, false}, {1500, 0, false}, {1500, 0, false}},
       1},
      {"after the third echo the rest is ignored",
       "1&2&3&junk",
       false,
       0,
       {{1, 0, false}, {2, 0, false}, {3, 0, false}},
       3},
      {"beyond max distance",
       "10001",
       false,
       10000,
       {{10001, 0, true}, {10001, 0, true}, {10001, 0, true}},
       0},
      {"at max distance",
       "10000",
       false,
       10000,
       {{10000, 0, false}, {10000, 0, false}, {10000, 0, false}},
       1},
      {"no max distance",
       "262139&262140",
       false,
       0,
       {{262139, 0, false}, {262140, 0, true}, {262140, 0, true}},
       1},
      {"invalid first, valid later",
       "262140|0&900|5",
       true,
       0,
       {{262140, 0, true}, {900, 5, false}, {900, 5, false}},
       1},
      {"blanks around numbers",
       " \t15 \r| 7\t",
       true,
       0,
       {{15, 7, false}, {15, 7, false}, {15, 7, false}},
       1},
      {"leading zeros",
       "0001523|00812",
       true,
       0,
       {{1523, 812, false}, {1523, 812, false}, {1523, 812, false}},
       1},
  };
  for (const auto& c : cases) {
    // Alone and inside a payload: the payload's fast reading must agree with the token's.
    const auto alone = kv::replay::parse_step_token(c.token, c.with_intensity, c.max_distance, 0);
    const auto in_payload = kv::replay::parse_scan_payload(std::string(c.token) + ";", 1,
                                                           c.with_intensity, c.max_distance, 0);
    ASSERT_TRUE(alone.ok()) << c.name;
    ASSERT_TRUE(in_payload.ok()) << c.name;
    for (const auto* step : {&alone.value(), &in_payload.value()[0]}) {
      EXPECT_EQ(step->count, c.count) << c.name;
      for (int e = 0; e < 3; ++e)
        expect_echo(step->echoes[e], c.echoes[e].distance, c.echoes[e].intensity,
                    c.echoes[e].invalid);
    }
  }
  const struct {
    const char* token;
    bool with_intensity;
    const char* message;
  } bad[] = {
      {"4294967296", false, "non-numeric echo token: 4294967296"},
      {"1&&2", false, "non-numeric echo token: "},
      {"1|2|3", true, "non-numeric echo token: 1|2|3"},
      {"+5", false, "non-numeric echo token: +5"},
      {"1|2&3", true, "echo token missing '|': 3"},
  };
  for (const auto& b : bad) {
    const auto r = kv::replay::parse_step_token(b.token, b.with_intensity, 0, 77);
    ASSERT_FALSE(r.ok()) << b.token;
    EXPECT_EQ(r.error(), (LwrParseError{LwrParseErrc::Syntax, b.message, 77, 0}));
  }
}

TEST(LwrReaderTest, PayloadTokenCounts) {
  // Extra tokens are ignored; a final ';' offers one more, empty token; one short is an error.
  const auto r4 = kv::replay::parse_scan_payload("1;2;3;4", 3, false, 0, 0);
  ASSERT_TRUE(r4.ok());
  EXPECT_EQ(r4.value()[2].echoes[0].distance, 3u);
  const auto r2 = kv::replay::parse_scan_payload("1;2;", 3, false, 0, 0);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2.value()[2].count, 0);
  const auto short_payload = kv::replay::parse_scan_payload("1;2", 3, false, 0, 9);
  ASSERT_FALSE(short_payload.ok());
  EXPECT_EQ(short_payload.error(),
            (LwrParseError{LwrParseErrc::Syntax, "ran out of scan payload at step 2", 9, 0}));
}

TEST(LwrReaderTest, NumberFields) {
  EXPECT_EQ(kv::replay::parse_u32_field(" \t42 \t\r"), 42u);
  EXPECT_EQ(kv::replay::parse_u32_field("4294967295"), 4294967295u);
  EXPECT_EQ(kv::replay::parse_u32_field("4294967296"), std::nullopt);
  EXPECT_EQ(kv::replay::parse_u32_field(""), std::nullopt);
  EXPECT_EQ(kv::replay::parse_u32_field("+1"), std::nullopt);
  EXPECT_EQ(kv::replay::parse_u32_field("1 2"), std::nullopt);
  EXPECT_EQ(kv::replay::parse_u32_field("12\n"), std::nullopt);
  EXPECT_EQ(kv::replay::parse_int_field("2147483647"), 2147483647);
  EXPECT_EQ(kv::replay::parse_int_field("2147483648"), std::nullopt);
  EXPECT_EQ(kv::replay::parse_int_field("-1"), std::nullopt);
}

TEST(LwrReaderTest, IoWordsOnlyWhenBothAreGiven) {
  const std::string h = header("GD_Capture_mode");
  const auto r = parse_ok(h + record("1;2;3;", "[inputs]\n5\n") +
                          record("1;2;3;", "[outputs]\n7\n[inputs]\n262143\n") +
                          record("1;2;3;", "[inputs]\n0\n[unknown]\nx\n"));
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0].inputs(), 262143u);
  EXPECT_EQ(r.frames[0].outputs(), 262143u);
  EXPECT_EQ(r.frames[1].inputs(), 262143u);
  EXPECT_EQ(r.frames[1].outputs(), 7u);
  EXPECT_EQ(r.frames[2].inputs(), 262143u);
}

TEST(LwrReaderTest, LaterRecordsAndTheTrailingGroup) {
  const std::string h = header("MD_Capture_mode");
  // A repeated header with equal identity and geometry and another maxDistance is taken; the
  // first [timestamp] of a record counts; an unfinished last record is dropped.
  const auto r = parse_ok(h + record("1;2;3;") + h + "[maxDistance]\n5\n" +
                          "[timestamp]\n40\n[timestamp]\n90\n[logtime]\nlt\n[scan]\n7;8;9;\n" +
                          "[timestamp]\n65\n[kvEventRecorderSchema]\n 3 \n");
  EXPECT_EQ(r.capture_mode, CaptureMode::Distance);
  EXPECT_EQ(r.max_distance, 10000);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[1].timestamp_ms(), 40u);
  EXPECT_EQ(r.frames[1].logtime(), "lt");
  EXPECT_EQ(r.frames[1].step(2).echoes[0].distance, 9u);
  EXPECT_EQ(r.event_schema, 3u);
  // A mode name the writers never write.
  EXPECT_EQ(parse_ok(header("NE_Capture_mode") + record("1|1;2|2;3|3;")).capture_mode,
            CaptureMode::MultiEchoIntensity);
  // An empty value line is a value.
  EXPECT_EQ(parse_ok(header("GD_Capture_mode", 2, 10000, "[model]\n\n") + record(";;;"))
                .frames[0]
                .step_count(),
            3u);
}

TEST(LwrReaderTest, EventSections) {
  const std::string markers =
      R"([{"id":"manual-1","kind":"manual","label":"L","severity":"info",)"
      R"("wall_time":"2025-03-07T14:05:09","sensor_uptime_ms":4294967297,"frame_index":12},)"
      R"(7,{"id":5,"sensor_uptime_ms":-3,"frame_index":1.5},)"
      R"({"sensor_uptime_ms":-0,"frame_index":18446744073709551615}])";
  const auto r = parse_ok(header("GD_Capture_mode", 2, 10000,
                                 "[kvEventRecorderSchema]\n1\n[kvEventSession]\n{\"a\":1}\n"
                                 "[kvEventMarkers]\n" +
                                     markers + "\n[kvDiagnostics]\n{}\n") +
                          record("1;2;3;") + "[kvDiagnostics]\n{\"logs\":[]}\n");
  EXPECT_EQ(r.event_schema, 1u);
  EXPECT_EQ(r.event_session_json, "{\"a\":1}");
  EXPECT_EQ(r.diagnostics_json, "{\"logs\":[]}");  // the trailing group's, the last one
  ASSERT_EQ(r.event_markers.size(), 3u);
  const auto& m = r.event_markers[0];
  EXPECT_EQ(m.id, "manual-1");
  EXPECT_EQ(m.kind, "manual");
  EXPECT_EQ(m.label, "L");
  EXPECT_EQ(m.severity, "info");
  EXPECT_EQ(m.wall_time, "2025-03-07T14:05:09");
  EXPECT_EQ(m.sensor_uptime_ms, 1u);  // low 32 bits
  EXPECT_EQ(m.frame_index, 12u);
  EXPECT_EQ(r.event_markers[1].id, "");
  EXPECT_EQ(r.event_markers[1].sensor_uptime_ms, 0u);
  EXPECT_EQ(r.event_markers[1].frame_index, 0u);
  EXPECT_EQ(r.event_markers[2].frame_index, 18446744073709551615u);

  LwrRecording rec;
  rec.event_markers.resize(2);
  kv::replay::apply_event_section(rec, "kvEventMarkers", "{not json");
  EXPECT_TRUE(rec.event_markers.empty());
  kv::replay::apply_event_section(rec, "kvEventRecorderSchema", "-1");
  EXPECT_EQ(rec.event_schema, 0u);
}

}  // namespace
