/*
 * Checks that zeva_server.json is read over built-in defaults. Each row of one table gives a file
 * text and the settings expected from it, and the loop writes that text into a new
 * application-data folder, loads it and compares field by field.
 */
#include "settings/zeva_server_settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "kv/core/app_data.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

// The initial values repeat the loader's defaults, so a row states only what its file should
// change.
struct Case {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::string host = "127.0.0.1";
  std::uint16_t port = 10940;
  std::uint64_t max_frame = 8192;
  std::uint64_t max_queue = 1048576;
  bool trace = false;
};

TEST(ZevaServerSettingsFile, ReadsOverTheDefaults) {
  // An unsupported version discards the port beside it. Port 0 is refused, whereas a size of 0 is
  // taken as given.
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"invalid json", "{\"port\": 1234,"},
      {"array root", "[1, 2]"},
      {"version 2", R"({"version": 2, "port": 1234})"},
      {"version 1.5 reads as 1", R"({"version": 1.5, "port": 1234})", "127.0.0.1", 1234},
      {"no version", R"({"host": "", "port": 65535, "wire_trace": true})", "", 65535, 8192, 1048576,
       true},
      {"port out of range", R"({"port": 70000})"},
      {"port zero", R"({"port": 0})"},
      {"port with fraction", R"({"port": 2000.5})"},
      {"sizes", R"({"max_frame_bytes": 0, "max_write_queue_bytes": 77})", "127.0.0.1", 10940, 0,
       77},
      {"negative size", R"({"max_frame_bytes": -1, "max_write_queue_bytes": 1.5})"},
      {"wrong types", R"({"host": 5, "wire_trace": "yes", "version": "x"})"},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps the previous row's file from being read, which the
    // missing-file case depends on.
    kv::test::TempDir dir;
    kv::core::set_app_data_folder(dir.path());
    if (c.file) std::ofstream(dir.path() / "zeva_server.json") << *c.file;
    const auto s = load_zeva_server_settings();
    EXPECT_EQ(s.host, c.host) << c.name;
    EXPECT_EQ(s.port, c.port) << c.name;
    EXPECT_EQ(s.max_frame_bytes, c.max_frame) << c.name;
    EXPECT_EQ(s.max_write_queue_bytes, c.max_queue) << c.name;
    EXPECT_EQ(s.wire_trace, c.trace) << c.name;
    EXPECT_EQ(s.port_fallback_count, 0) << c.name;
  }
  kv::core::set_app_data_folder({});
}

}  // namespace
}  // namespace kv::editor
