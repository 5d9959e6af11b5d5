#include "panels/proxy_log_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kv::editor {
namespace {

std::string payload(const std::string& bytes) {
  return format_log_payload(std::span<const char>(bytes.data(), bytes.size()));
}

// "hex:" and the two digits repeated `times` times.
std::string hex_run(const char* digits, int times) {
  std::string out = "hex:";
  for (int i = 0; i < times; ++i) out += digits;
  return out;
}

TEST(FormatLogPayload, QuotedTextOrHexCutAtNinetySix) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"VV\r\n", "\"VV\\r\\n\""},
      {std::string("\x00\xff", 2), "hex:00ff"},
      {std::string(60, '\x01'), hex_run("01", 46) + "..."},
      {std::string(46, '\x7f'), hex_run("7f", 46)},
      {"~ !", "\"~ !\""},
      {"\t", "hex:09"},
      // 94 printable bytes and the quotes: 96 characters, not cut.
      {std::string(94, 'a'), "\"" + std::string(94, 'a') + "\""},
      {std::string(95, 'a'), "\"" + std::string(95, 'a') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(payload(c.bytes), c.text) << c.bytes.size();
  EXPECT_EQ(payload("VV\r\n").size(), 8U);
  EXPECT_EQ(payload(std::string(60, '\x01')).size(), 99U);
}

// A large printable payload whose last byte is not printable is still shown as hex: the test
// reads every byte, even though only 96 characters are built.
TEST(FormatLogPayload, LastByteDecidesTheForm) {
  std::string bytes(1 << 20, 'A');
  EXPECT_EQ(payload(bytes), "\"" + std::string(95, 'A') + "...");
  bytes.back() = '\0';
  EXPECT_EQ(payload(bytes), hex_run("41", 46) + "...");
}

TEST(NextUnusedSequentialPath, SkipsNamesThatExist) {
  const std::set<std::filesystem::path> taken = {"/cap/run_002.txt", "/cap/run_003.txt"};
  const auto exists = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
  EXPECT_EQ(next_unused_sequential_path("/cap/run_001.txt", exists), "/cap/run_004.txt");
  EXPECT_EQ(next_unused_sequential_path("/cap/run_003.txt", exists), "/cap/run_004.txt");
  EXPECT_EQ(next_unused_sequential_path("/cap/other.txt", exists), "/cap/other_002.txt");
}

}  // namespace
}  // namespace kv::editor
