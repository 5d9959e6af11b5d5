/*
 * Exercises the JSON-backed preferences store against real files in a temporary folder. The tests
 * build a store on a path, load it, read or change typed values, save, and compare the file byte
 * for byte. The dirty flag ties the steps together: a setter that alters a value raises it, and a
 * save that reaches the disk clears it. Unusable input, values outside the integer range and a
 * failed write are covered as well.
 */
#include "services/preferences_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/settings_json.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PreferencesStore, NonObjectFileLoadsEmptyAndIsReplacedOnSave) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  const auto path = dir.path() / "shell_prefs.json";
  // The first two texts are valid JSON but not objects, and the third does not parse. Opening the
  // stream truncates the path, so what the previous pass saved does not leak into the next one.
  for (const char* content : {"[1, 2]", "42", "not json"}) {
    std::ofstream(path) << content;
    PreferencesStoreImpl store(refused, path);
    store.load();
    EXPECT_EQ(store.get_string("theme"), std::nullopt) << content;
    store.set_string("theme", "dark");
    store.save();
    EXPECT_EQ(read_all(path), "{\n  \"theme\": \"dark\"\n}") << content;
  }
}

TEST(PreferencesStore, TypedReadsAndChangeTracking) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  const auto path = dir.path() / "shell_prefs.json";
  std::ofstream(path) << R"({"a": 2.0, "b": 2, "theme": "Dark", "flag": true})";
  PreferencesStoreImpl store(refused, path);
  store.load();
  // Stored number types matter: 2.0 is a floating value and is not narrowed to an integer, while
  // the integer 2 does widen to 2.0.
  EXPECT_EQ(store.get_int("a"), std::nullopt);
  EXPECT_EQ(store.get_double("b"), 2.0);
  EXPECT_EQ(store.get_int("b"), 2);
  EXPECT_EQ(store.get_bool("flag"), true);
  EXPECT_EQ(store.get_string("theme"), "Dark");

  // Writing back the value already held, in the type it already has, is not a change, and neither
  // is erasing an absent key.
  store.set_string("theme", "Dark");
  store.set_int("b", 2);
  store.set_double("a", 2.0);
  store.set_bool("flag", true);
  store.erase("missing");
  EXPECT_FALSE(store.dirty());
  const auto before = read_all(path);
  // The file was written on one line by hand, so a needless rewrite in the indented form would
  // show up as different bytes.
  store.save();
  EXPECT_EQ(read_all(path), before);

  // JSON has no form for NaN, so the key is erased again before the save.
  store.set_double("nan", std::nan(""));
  EXPECT_TRUE(store.dirty());
  store.erase("nan");
  store.save();
  EXPECT_FALSE(store.dirty());
}

TEST(PreferencesStore, FailedWriteKeepsChangesPendingAndLeavesNoPartialFile) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  // The parent is a regular file: neither the folder nor the file can be made.
  std::ofstream(dir.path() / "blocker") << "x";
  const auto path = dir.path() / "blocker" / "shell_prefs.json";
  PreferencesStoreImpl store(refused, path);
  store.load();
  store.set_string("theme", "light");
  // The failure does not surface at this call; the flag that stays set is the sign that the value
  // still has to be written.
  store.save();
  EXPECT_TRUE(store.dirty());

  // A complete write replaces the old file in one step and leaves no temporary beside it.
  const auto good = dir.path() / "ok" / "shell_prefs.json";
  PreferencesStoreImpl second(refused, good);
  second.load();
  second.set_string("theme", "light");
  second.set_string("instance_nickname.gateway.2", "left");
  // The "ok" folder does not exist yet, so this save also has to create it.
  second.save();
  EXPECT_FALSE(second.dirty());
  EXPECT_EQ(read_all(good),
            "{\n  \"instance_nickname.gateway.2\": \"left\",\n  \"theme\": \"light\"\n}");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "ok")) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace kv::editor

namespace kv::editor {
namespace {

TEST(PreferencesStore, IntegersBeyondTheSignedRangeReadAsAbsentAndKeysAscend) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  const auto path = dir.path() / "cfg" / "shell_prefs.json";
  {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"big": 18446744073709551615, "max": 9223372036854775807})";
  }
  PreferencesStoreImpl store(refused, path);
  store.load();
  // 18446744073709551615 is 2^64 - 1, above INT64_MAX. It must read as absent, not wrap to -1.
  EXPECT_EQ(store.get_int("big"), std::nullopt);
  EXPECT_EQ(store.get_double("big"), 18446744073709551615.0);
  EXPECT_EQ(store.get_int("max"), INT64_MAX);
  store.set_int("max", INT64_MAX);
  EXPECT_FALSE(store.dirty());
  // As 64-bit patterns -1 and 2^64 - 1 are equal, so a comparison after a cast would miss this
  // change.
  store.set_int("big", -1);
  EXPECT_TRUE(store.dirty());
  store.set_string("ui_density", "advanced");
  store.set_string("instance_nickname.gateway.2", "bench");
  store.set_double("ui_scale", 1.25);
  store.set_bool("show_grid", false);
  store.set_string("theme", "dark");
  store.save();
  EXPECT_FALSE(store.dirty());
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\n  \"big\": -1,\n  \"instance_nickname.gateway.2\": \"bench\",\n"
            "  \"max\": 9223372036854775807,\n  \"show_grid\": false,\n  \"theme\": \"dark\",\n"
            "  \"ui_density\": \"advanced\",\n  \"ui_scale\": 1.25\n}");
  // Read back and written again: the same bytes.
  PreferencesStoreImpl again(refused, path);
  again.load();
  // The value leaves its loaded state and returns to it, so the save must yield the same bytes
  // whether or not it rewrites the file.
  again.set_bool("show_grid", true);
  again.set_bool("show_grid", false);
  again.save();
  std::ifstream in2(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>()),
            text);
}

}  // namespace
}  // namespace kv::editor
