/*
 * Pins the exact text of three formatters with boundary values and one fixed local time.
 */
#include "panels/panel_formatters.h"

#include <gtest/gtest.h>

#include <ctime>

namespace kv::editor {
namespace {

// The unit follows the raw count, before rounding: 1048575 is below 1048576, so it stays in KB and
// 1023.999 prints as 1024.0.
TEST(PanelFormatters, ByteSizesStepAtEachBinaryUnit) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {5ULL * 1099511627776ULL, "5120.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

// 3723004 ms is 1 h, 2 min, 3 s and 4 ms; hours may pass 23 and widen to three digits.
TEST(PanelFormatters, DurationsKeepHoursUnwrapped) {
  const struct {
    std::uint64_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00.000"},       {999, "00:00:00.999"},      {59999, "00:00:59.999"},
      {3723004, "01:02:03.004"}, {86399999, "23:59:59.999"}, {100ULL * 3600000ULL, "100:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration_ms(c.ms), c.text) << c.ms;
}

TEST(PanelFormatters, TimestampedNameUsesLocalTimeToTheWholeSecond) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;  // March
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 1;
  // Lets mktime decide on daylight saving, so the expected hour holds in the machine's own zone.
  local.tm_isdst = -1;
  // The extra 999 ms must be dropped, not rounded up to second 02.
  const auto at =
      std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(999);
  EXPECT_EQ(timestamped_name("proxy", "log", at), "proxy-20260307-090501.log");
  // An empty prefix still leaves the leading dash.
  EXPECT_EQ(timestamped_name("", "lwr", at), "-20260307-090501.lwr");
}

}  // namespace
}  // namespace kv::editor
