/*
 * Covers the bounded buffer of recent log lines, the process-wide logger that feeds it, level name
 * parsing and the steady clock. Lines written through the logger are formatted and land in
 * LogBuffer::instance(), where tests read them back as snapshots. That buffer is shared by the
 * whole process, so tests of it compare against a count taken beforehand, while the capacity test
 * uses a buffer of its own.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "kv/core/logging.h"
#include "kv/core/time_source.h"

using kv::core::LogBuffer;

TEST(LogBufferTest, KeepsTheNewestLinesAndCountsEveryPush) {
  LogBuffer buffer(1000);
  for (int i = 0; i < 1001; ++i) buffer.push({"line " + std::to_string(i), 2});
  auto snap = buffer.snapshot();
  ASSERT_EQ(snap.lines.size(), 1000u);
  EXPECT_EQ(snap.lines.front().text, "line 1");
  EXPECT_EQ(snap.lines.back().text, "line 1000");
  EXPECT_EQ(snap.total_pushed, 1001u);
  EXPECT_EQ(snap.capacity, 1000u);

  // Clearing drops the lines but not the running total, so a position taken from the total stays
  // valid across a clear.
  buffer.clear();
  EXPECT_TRUE(buffer.snapshot().lines.empty());
  EXPECT_EQ(buffer.snapshot().total_pushed, 1001u);
  buffer.push({"after", 3});
  EXPECT_EQ(buffer.snapshot().total_pushed, 1002u);
  EXPECT_EQ(buffer.snapshot().lines.size(), 1u);
}

TEST(LoggerTest, ConcurrentFirstCallsMakeOneLoggerNamedKv) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing reallocates
  // under them. One distinct pointer in the set below means that all eight got the same logger.
  std::vector<spdlog::logger*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [i, &seen] { seen[static_cast<std::size_t>(i)] = kv::core::logger().get(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<spdlog::logger*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->name(), "kv");
  EXPECT_EQ(spdlog::get("kv").get(), seen[0]);
  EXPECT_EQ(seen[0]->level(), spdlog::level::debug);
  EXPECT_EQ(seen[0]->flush_level(), spdlog::level::warn);
}

TEST(LoggerTest, BufferReceivesFormattedLinesAtEnabledLevelsOnly) {
  auto lg = kv::core::logger();
  auto buffer = LogBuffer::instance();
  const auto before = buffer->snapshot().total_pushed;

  // Trace lies below the logger's debug level, so nothing may reach the buffer.
  lg->trace("hidden {}", 1);
  EXPECT_EQ(buffer->snapshot().total_pushed, before);

  // The message's own newline is kept in the stored text, and the formatter adds none, as the "no
  // newline" case below shows.
  lg->warn("visible {}\n", 2);
  auto snap = buffer->snapshot();
  ASSERT_EQ(snap.total_pushed, before + 1);
  const auto& line = snap.lines.back();
  EXPECT_EQ(line.level, static_cast<int>(spdlog::level::warn));
  EXPECT_TRUE(std::regex_match(
      line.text, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[warning\] \[kv\] visible 2\n)")))
      << line.text;

  lg->error("no newline");
  EXPECT_TRUE(
      std::regex_match(buffer->snapshot().lines.back().text,
                       std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[error\] \[kv\] no newline)")));
}

TEST(LoggerTest, ParsesEveryLevelNameAndRejectsOthers) {
  spdlog::level::level_enum level{};
  const std::pair<const char*, spdlog::level::level_enum> cases[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"critical", spdlog::level::critical},
      {"off", spdlog::level::off}};
  for (auto [text, expected] : cases) {
    ASSERT_TRUE(kv::core::parse_log_level(text, &level)) << text;
    EXPECT_EQ(level, expected);
  }
  // Names match in lower case only, and an empty name is rejected instead of meaning a default.
  EXPECT_FALSE(kv::core::parse_log_level("INFO", &level));
  EXPECT_FALSE(kv::core::parse_log_level("", &level));
}

TEST(SteadyTimeSourceTest, IsMonotonic) {
  kv::core::SteadyTimeSource clock;
  auto a = clock.now();
  auto b = clock.now();
  // Two readings in a row may be equal, so the check is not a strict less-than.
  EXPECT_LE(a, b);
}
