#include "kv/replay/lwr_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
    const auto& f = r.frames[k];
    EXPECT_EQ(f.logtime, logtimes[k]);
    EXPECT_EQ(f.timestamp_ms, k * 25u);
    EXPECT_EQ(f.inputs, 262143u);
    EXPECT_EQ(f.outputs, 262143u);
    ASSERT_EQ(f.steps.size(), 3u);
    for (int s = 0; s < 3; ++s) {
      const bool no_return = s == 1;
      EXPECT_EQ(f.steps[s].count, no_return ? 0 : 1);
      for (const auto& echo : f.steps[s].echoes)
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
    // A read may end inside a record the appender was writing: then only that one is short.
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, LwrParseErrc::Syntax) << r.error().message;
      continue;
    }
    EXPECT_GE(r.value().frames.size(), frames_before);
    EXPECT_LE(r.value().frames.size(), size_after / one_record.size());
  }
  done = true;
  appender.join();
}

// About 40 bytes a step in memory: a recording that would pass the ceiling is refused before
// a frame is built, whether from its frames or from its file's size.
TEST_F(LwrReaderFileTest, RecordingsPastTheMemoryCeilingAreRefused) {
  std::string text = header("GD_Capture_mode");
  // Records of only a payload count as much as any other.
  for (int i = 0; i < 10; ++i)
    text += i % 2 == 0 ? std::string("[scan]\n1;2;3;\n") : record("1;2;3;");
  const std::uint64_t need = 10 * (sizeof(LwrRecording::Frame) + 3 * sizeof(LwrRecording::Step));
  ASSERT_TRUE(parse_lwr_text(text, {need}).ok());
  const auto refused = parse_lwr_text(text, {need - 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, LwrParseErrc::BadHeader);
  EXPECT_EQ(refused.error().message.rfind("recording too large to open: 10 frames of 3 steps", 0),
            0u)
      << refused.error().message;

  // The same through the file; a file larger than the ceiling is not read at all.
  const auto path = dir_ / "ten.lwr";
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(kv::replay::read_lwr_file(path, {need - 1}).error().code, LwrParseErrc::BadHeader);
  EXPECT_EQ(kv::replay::read_lwr_file(path, {text.size() - 1}).error(), open_failed(path));
  EXPECT_TRUE(kv::replay::read_lwr_file(path, {std::max<std::uint64_t>(need, text.size())}).ok());

  // Empty step tokens: one byte of file each, far more in memory.
  const std::string wide = header("GD_Capture_mode", 65535) + record(std::string(65535, ';'));
  std::string many = wide;
  for (int i = 0; i < 120; ++i) many += record(std::string(65535, ';'));
  const auto huge = parse_lwr_text(many, {std::uint64_t{256} << 20});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().code, LwrParseErrc::BadHeader);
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
  EXPECT_EQ(r.frames[0].steps.size(), 65536u);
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
  EXPECT_EQ(r.frames[0].inputs, 262143u);
  EXPECT_EQ(r.frames[0].outputs, 262143u);
  EXPECT_EQ(r.frames[1].inputs, 262143u);
  EXPECT_EQ(r.frames[1].outputs, 7u);
  EXPECT_EQ(r.frames[2].inputs, 262143u);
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
  EXPECT_EQ(r.frames[1].timestamp_ms, 40u);
  EXPECT_EQ(r.frames[1].logtime, "lt");
  EXPECT_EQ(r.frames[1].steps[2].echoes[0].distance, 9u);
  EXPECT_EQ(r.event_schema, 3u);
  // A mode name the writers never write.
  EXPECT_EQ(parse_ok(header("NE_Capture_mode") + record("1|1;2|2;3|3;")).capture_mode,
            CaptureMode::MultiEchoIntensity);
  // An empty value line is a value.
  EXPECT_EQ(parse_ok(header("GD_Capture_mode", 2, 10000, "[model]\n\n") + record(";;;"))
                .frames[0]
                .steps.size(),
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
