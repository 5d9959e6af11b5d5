/*
 * Checks how proxy log entries become text, how the bounded in-memory log numbers and evicts them,
 * and what the two recorders put in their files. The format tests call free functions on
 * hand-built entries. The fixture tests record into a directory of their own, stop the recorder,
 * then compare the whole file with the expected bytes, so a changed space, marker or line end
 * fails them. Stopping comes before reading because the output is buffered.
 */
#include "kv/proxy/proxy_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv::proxy {
namespace {

// The view's length decides how much is copied, so a NUL inside the payload survives if the caller
// passes an explicit length.
std::vector<char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

ProxyLogEntry entry(std::int64_t time_ns, ProxyLogKind kind, std::string_view payload,
                    std::string text = {}) {
  ProxyLogEntry e;
  e.time = time_ns;
  e.kind = kind;
  e.payload = bytes(payload);
  e.text = std::move(text);
  return e;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProxyLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kv_proxy_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The directory name combines process id and test name, so parallel runs stay apart; clearing
    // it first removes leftovers of an earlier run with the same id.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(ProxyLogFormat, RendersPayloadsAndLines) {
  // Entry times are nanoseconds and lines show microseconds since the origin: (1'234'500 - 500) /
  // 1000 = 1234.
  EXPECT_EQ(format_log_line(entry(1'234'000 + 500, ProxyLogKind::tx, "GD0000108001\n",
                                  summarize_frame("GD0000108001\n")),
                            500),
            "1234 TX \"GD0000108001\\n\" GD step 0->1080 cluster 1");
  EXPECT_EQ(format_log_line(entry(2'000'000, ProxyLogKind::system, "", "session opened"), 0),
            "2000 -- \"\" session opened");
  // An entry older than the origin gets a negative time, here (0 - 1000) / 1000 = -1, and an empty
  // text leaves no trailing space.
  EXPECT_EQ(format_log_line(entry(0, ProxyLogKind::rx, "VV\n"), 1000), "-1 RX \"VV\\n\"");
  // Tab, CR and LF are escaped, but inner quotes and backslashes pass through as they are, so the
  // rendering can't be reversed unambiguously.
  EXPECT_EQ(render_payload(bytes("a\"b\\c\t\r\n")), "\"a\"b\\c\\t\\r\\n\"");
  // One unprintable byte turns the whole payload into hex, the printable A (41) included. The
  // length of 2 is needed because a plain literal would end at the NUL.
  EXPECT_EQ(render_payload(bytes(std::string_view("A\0", 2))), "hex:4100");
  EXPECT_EQ(render_payload(bytes("\x7f\xff")), "hex:7fff");
  EXPECT_EQ(render_payload({}), "\"\"");
}

TEST(ProxyLogFormat, SummarizesFramesAndParsesScanRequests) {
  struct Case {
    std::string_view frame;
    std::string_view summary;
  };
  // Steps take four characters and the cluster two, padding and sign included: " 010", "-020" and
  // " 3" give 10, -20 and 3. The line end is optional, as RB shows, and a frame that doesn't fit
  // gives an empty summary.
  const Case cases[] = {
      {"GD0000108001\n", "GD step 0->1080 cluster 1"},
      {"MD0044072501000\r\n", "MD step 44->725 cluster 1"},
      {"HE 010-020 3\n", "HE step 10->-20 cluster 3"},
      {"VV\n", "VV"},
      {"RB", "RB"},
      {"V\n", ""},
      {"GDxxxx108001\n", ""},
      {"GD00001080\n", ""},
      {"GF0000108001\n", ""},
      {"XX\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_frame(c.frame), c.summary) << c.frame;
  EXPECT_FALSE(parse_scan_request("GD0000108\n").has_value());
  // This frame parses as a scan request although its summary above is empty, so the two functions
  // accept different sets of commands.
  const auto request = parse_scan_request("GF0000108001\n");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->end_step, 1080);
}

TEST(ProxyLog, EvictsByCountAndReportsMissed) {
  ProxyLog log(10000, 16u << 20);
  // One append more than the count bound evicts sequence 1; numbering starts at 1, so 2 to 10001
  // remain.
  for (int i = 0; i < 10001; ++i) log.append(entry(i, ProxyLogKind::rx, "x"));
  auto slice = log.entries_since(0, 3);
  EXPECT_EQ(slice.missed, 1u);
  ASSERT_EQ(slice.entries.size(), 3u);
  EXPECT_EQ(slice.entries.front().sequence, 2u);
  // The last sequence is that of the last entry returned (2, 3, 4), not the newest in the log, so
  // a reader can pass it back to continue.
  EXPECT_EQ(slice.last_sequence, 4u);
  auto end = log.entries_since(10001, 5);
  EXPECT_TRUE(end.entries.empty());
  // A reader that has caught up gets its own position back and nothing counts as missed.
  EXPECT_EQ(end.last_sequence, 10001u);
  EXPECT_EQ(end.missed, 0u);
  EXPECT_TRUE(log.entries_since(5, 0).entries.empty());
  const auto tail = log.tail(2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].sequence, 10000u);
  EXPECT_EQ(tail[1].sequence, 10001u);
}

TEST_F(ProxyLogFileTest, WritesOnlyNewEntriesAndRestartsTheOrigin) {
  ProxyLog log(10, 64);
  log.append(entry(1'000, ProxyLogKind::rx, "before\n"));
  const auto path = (dir_ / "log.txt").string();
  ASSERT_TRUE(log.start_recording(path).ok());
  EXPECT_TRUE(log.recording());
  EXPECT_EQ(log.path(), path);
  // The first entry written sets the origin: 5'000'000 becomes 0, and the next is (6'234'000 -
  // 5'000'000) / 1000 = 1234.
  log.append(entry(5'000'000, ProxyLogKind::tx, "GD0000108001\n", "GD step 0->1080 cluster 1"));
  log.append(entry(6'234'000, ProxyLogKind::system, "", "status"));
  log.append(entry(7'000'000, ProxyLogKind::rx, std::string(100, 'a')));  // over the payload bound
  log.stop_recording();
  EXPECT_FALSE(log.recording());
  const std::string expected =
      "0 TX \"GD0000108001\\n\" GD step 0->1080 cluster 1\n"
      "1234 -- \"\" status\n";
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(log.bytes_written(), expected.size());

  // Appended between two recordings, so it reaches neither file content.
  log.append(entry(9'000'000, ProxyLogKind::rx, "lost\n"));
  // Starting again on the same path replaces the old content and takes a new origin from the next
  // entry, hence 0 for 20'000'000.
  ASSERT_TRUE(log.start_recording(path).ok());
  log.append(entry(20'000'000, ProxyLogKind::rx, "x\n"));
  log.stop_recording();
  EXPECT_EQ(read_file(path), "0 RX \"x\\n\"\n");
}

TEST_F(ProxyLogFileTest, ReportsOpenFailuresAndWriteFailures) {
  ProxyLog log(10, 64);
  // The parent directory doesn't exist, so opening the file fails.
  const auto bad = (dir_ / "missing" / "log.txt").string();
  auto result = log.start_recording(bad);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, 3);
  EXPECT_EQ(result.error().message, "ProxyLog: cannot open recording file: " + bad);
  EXPECT_FALSE(log.recording());

  ProxyRawRecorder raw(200);
  auto raw_result = raw.start_recording(bad);
  ASSERT_FALSE(raw_result.ok());
  EXPECT_EQ(raw_result.error().code, 3);
  EXPECT_EQ(raw_result.error().message, "ProxyRawRecorder: cannot open recording file: " + bad);
  EXPECT_FALSE(raw.active());

  // On Linux this device opens normally but fails writes with a full-disk error, which separates
  // write failures from open failures.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(log.start_recording("/dev/full").ok());
  // The stream buffers; enough lines overflow the buffer and reach the full device.
  for (int i = 0; i < 2000; ++i) log.append(entry(i, ProxyLogKind::rx, "0123456789abcdef\n"));
  log.stop_recording();
  EXPECT_GT(log.dropped_lines(), 0u);

  ASSERT_TRUE(raw.start_recording("/dev/full").ok());
  for (int i = 0; i < 2000; ++i) raw.record(ProxyLogKind::rx, "0123456789abcdef\n");
  raw.stop_recording();
  EXPECT_GT(raw.dropped_chunks(), 0u);
}

TEST_F(ProxyLogFileTest, RawRecorderWritesMarkersAndKeepsATail) {
  ProxyRawRecorder raw(5);
  raw.record(ProxyLogKind::tx, "ignored\n");  // not recording
  EXPECT_TRUE(raw.tail(10).empty());
  const auto path = (dir_ / "raw.bin").string();
  ASSERT_TRUE(raw.start_recording(path).ok());
  EXPECT_TRUE(raw.active());
  raw.record(ProxyLogKind::rx, "00P\r\n");
  EXPECT_EQ(raw.tail(10), (std::vector<std::string>{"<<", "00P"}));
  raw.record(ProxyLogKind::tx, "GD\n\nab");
  // An empty chunk still writes its marker and a line end to the file, but adds only the marker to
  // the tail.
  raw.record(ProxyLogKind::rx, "");
  // One byte over the limit drops the whole chunk: it is counted, and neither file nor tail gets a
  // marker for it.
  raw.record(ProxyLogKind::rx, std::string(kMaxRecordedBytes + 1, 'z'));
  EXPECT_EQ(raw.dropped_chunks(), 1u);
  // Seven lines have been kept so far and the bound is 5, so the first marker and 00P are gone.
  EXPECT_EQ(raw.tail(10), (std::vector<std::string>{">>", "GD", "", "ab", "<<"}));
  raw.stop_recording();
  EXPECT_FALSE(raw.active());
  EXPECT_EQ(raw.tail(1), (std::vector<std::string>{"<<"}));
  // The file keeps CR LF as received, and a chunk without a final LF, such as ab, gets one so that
  // the next marker starts its own line.
  const std::string expected = "<<\n00P\r\n>>\nGD\n\nab\n<<\n\n";
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(raw.bytes_written(), expected.size());
}

}  // namespace
}  // namespace kv::proxy
