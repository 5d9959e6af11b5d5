// What the recording reader takes while it reads, counted allocation by allocation. The count
// replaces the program's allocation functions, so these tests are a program of their own.

#define KV_BENCH_ALLOCATED_BYTES
#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kv/replay/lwr_reader.h"
#include "test_support_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kv::replay::LwrParseErrc;

constexpr std::uint64_t kAllowance = 64'000'000;  // the reader's fixed allowance, at most

std::string memory_header(std::string_view mode, int end_step) {
  return "[model]\nMSR-1A\n[serialNumber]\nKVX1A000001\n[startStep]\n0\n[endStep]\n" +
         std::to_string(end_step) + "\n[totalSteps]\n1440\n[maxDistance]\n30000\n[grouping]\n1\n" +
         "[captureMode]\n" + std::string(mode) + "\n";
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class LwrReaderMemoryTest : public ::testing::Test {
 protected:
  struct Read {
    std::uint64_t file = 0;
    std::uint64_t peak = 0;  // the most allocated at once while reading, beyond what was before
    std::uint64_t held = 0;  // what the recording read holds
    std::uint64_t own = 0;   // what it says it holds, by which the reader bounds it
    std::optional<kv::replay::LwrParseError> error;
    std::size_t frames = 0;
  };

  Read read(const std::string& text,
            std::optional<std::uint64_t> available = std::uint64_t{1} << 40) {
    const fs::path path = dir_.path() / "memory.lwr";
    {
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    Read r;
    r.file = text.size();
    kv::replay::LwrReadOptions options;
    options.memory_available = available;
    const std::uint64_t before = kv::bench::allocated_bytes();
    kv::bench::reset_peak_bytes();
    {
      auto result = kv::replay::read_lwr_file(path, options);
      r.peak = kv::bench::peak_allocated_bytes() - before;
      r.held = kv::bench::allocated_bytes() - before;
      if (result.ok()) {
        r.frames = result.value().frames.size();
        r.own = result.value().held_bytes();
      } else {
        r.error = result.error();
      }
    }
    fs::remove(path);
    return r;
  }

  kv::test::TempDir dir_;
};

std::string too_large(std::uint64_t file) {
  return "recording too large to open: it would hold more than 4 times its " +
         std::to_string(file) + " bytes in memory";
}

// Files made of what costs memory, each read within four times its size and the allowance, or
// refused with the reason.
TEST_F(LwrReaderMemoryTest, HostileFilesAreReadWithinTheirBoundOrRefused) {
  struct Case {
    const char* name;
    std::string text;
    // Past what every file may take: the peak for a file of this many bytes at most.
    std::uint64_t (*peak_at_most)(std::uint64_t file);
    std::string error;          // empty: read
    double held_per_file_byte;  // when read
  };
  const auto bound = [](std::uint64_t f) { return 4 * f + kAllowance; };
  std::vector<Case> cases;
  // An event section of empty markers: each takes a hundred and more bytes for its three.
  cases.push_back({"markers of empty objects",
                   memory_header("GD_Capture_mode", 2) + "[scan]\n1;2;3;\n[kvEventMarkers]\n[" +
                       repeated("{},", 5'000'000) + "{}]\n",
                   bound, "", 0});
  // A long run of blanks, then a fault: a general JSON reader keeps the run and copies it,
  // eight bytes for each tab, into its message.
  cases.push_back({"markers of blanks and then a fault",
                   memory_header("GD_Capture_mode", 2) + "[scan]\n1;2;3;\n[kvEventMarkers]\n[" +
                       std::string(12'000'000, '\t') + "x\n",
                   bound, "", 1.0});
  // Eight bytes a record, and each record a frame.
  cases.push_back({"empty records",
                   memory_header("GE_Capture_mode", 0) + repeated("[scan]\n\n", 1'000'000), bound,
                   "", 2.0});
  // A distance of 0, which no 16-bit field holds, and a byte a step for the others.
  cases.push_back({"one 0 token and 1,080 empty ones a frame",
                   memory_header("GD_Capture_mode", 1080) +
                       repeated("[scan]\n0;" + std::string(1080, ';') + "\n", 4000),
                   bound, "", 4.0});
  // One line: the buffer grows to hold it, no more than half as large again.
  cases.push_back({"a single long line", "[" + std::string(33'999'998, 'k') + "]",
                   [](std::uint64_t f) { return f + f / 2 + (std::uint64_t{8} << 20); },
                   "reached EOF before any [scan] record found", 0});
  // A short file asking for the most steps a record may have: scratch for what its payload
  // can hold, not for what its header asks.
  cases.push_back({"a small header asking for 65,536 steps",
                   memory_header("GD_Capture_mode", 65535) + "[scan]\n1;2;3;\n",
                   [](std::uint64_t f) { return 4 * f + (std::uint64_t{64} << 10); },
                   "ran out of scan payload at step 4", 0});
  cases.front().error = too_large(cases.front().text.size());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(c.text);
    EXPECT_LE(r.peak, c.peak_at_most(r.file)) << r.peak << " bytes at most for " << r.file;
    EXPECT_LE(r.peak, bound(r.file));
    if (!c.error.empty()) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->message, c.error);
      continue;
    }
    ASSERT_FALSE(r.error.has_value()) << r.error->message;
    EXPECT_GT(r.frames, 0u);
    EXPECT_LE(static_cast<double>(r.held), c.held_per_file_byte * static_cast<double>(r.file))
        << r.held << " bytes held for " << r.file;
    // The recording's own count, by which the reader keeps within its bound, is what it holds.
    EXPECT_GE(r.own + 1024, r.held);
    EXPECT_LE(r.own, r.held + r.held / 16 + 1024);
  }
}

// A file denser than its size let the reader expect: refused before it takes more than the
// memory said to be there, naming what it would need.
TEST_F(LwrReaderMemoryTest, AFileNeedingMoreThanTheMemoryAvailableIsRefusedBeforeItIsTaken) {
  const std::string text = memory_header("GE_Capture_mode", 0) + repeated("[scan]\n\n", 700'000);
  const Read whole = read(text);
  ASSERT_FALSE(whole.error.has_value()) << whole.error->message;
  const std::uint64_t available = whole.peak * 3 / 4;
  const Read r = read(text, available);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, LwrParseErrc::OpenFailed);
  const std::string prefix = "not enough memory to open the recording: about ";
  ASSERT_EQ(r.error->message.rfind(prefix, 0), 0u) << r.error->message;
  const auto said = std::stoull(r.error->message.substr(prefix.size()));
  EXPECT_GE(said << 20, available) << r.error->message;
  // The reader counts what it asks for; the allocator rounds each block up a little besides.
  EXPECT_LE(r.peak, available + available / 1000 + (std::uint64_t{64} << 10));
}

}  // namespace
