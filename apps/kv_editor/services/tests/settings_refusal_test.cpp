// Settings files the editor cannot take: a FIFO or other non-file in place of one, nesting past
// the reader's bound, a newer "version" or the wrong shape. Each is refused with a warning and
// the defaults, never blocks the reader, and survives the next save beside the new file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/preferences_store.h"
#include "services/recent_files.h"
#include "settings/editor_prefs.h"
#include "settings/event_recorder_settings.h"
#include "settings/gateway_settings_file.h"
#include "settings/panel_layout.h"
#include "settings/proxy_settings_store.h"
#include "settings/zeva_server_settings_file.h"
#include "platform/tests/settings_test_support.h"

namespace kv::editor {
namespace {

using kv::test::AppDataScope;
using kv::test::LogWatch;

struct Reader {
  const char* file;
  const char* warning;  // what the reader logs before the reason
  std::function<void(const AppDataScope&)> load;
};

std::vector<Reader> readers() {
  return {
      {"editor_prefs.json", "editor_prefs malformed, using defaults: ",
       [](const AppDataScope&) { (void)load_editor_prefs(); }},
      {"zeva_server.json", "zeva server settings malformed, using defaults: ",
       [](const AppDataScope&) { (void)load_zeva_server_settings(); }},
      {"shell_prefs.json", "shell preferences malformed, using defaults: ",
       [](const AppDataScope& app) { PreferencesStoreImpl(app.file("shell_prefs.json")).load(); }},
      {"gateway.json", "gateway settings malformed, using defaults: ",
       [](const AppDataScope&) { (void)load_gateway_settings(); }},
      {"recent_files.json", "recent_files malformed, starting empty: ",
       [](const AppDataScope& app) { RecentFilesStore(app.file("recent_files.json")).load(); }},
      {"layout.json", "panel layout file malformed, using defaults: ",
       [](const AppDataScope&) { (void)load_panel_layout(); }},
      {"proxy.json", "proxy settings malformed, using defaults: ",
       [](const AppDataScope& app) { (void)load_proxy_settings(app.file("proxy.json")); }},
      {"event_recorder.json", "event recorder settings malformed, using defaults: ",
       [](const AppDataScope&) { (void)load_event_recorder_settings(); }},
  };
}

bool logged(const LogWatch& log, const std::string& text) {
  for (const auto& m : log.messages()) {
    if (m == text) return true;
  }
  return false;
}

// A FIFO with no writer blocked every one of these readers for good (the test would hang); a
// folder and nesting past the bound are refused the same way.
TEST(SettingsFileRefusal, EveryReaderRefusesAFifoAFolderAndDeepNesting) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.file);
    {
      AppDataScope app;
      ASSERT_EQ(::mkfifo(app.file(reader.file).c_str(), 0600), 0);
      LogWatch log;
      reader.load(app);
      EXPECT_TRUE(logged(log, std::string(reader.warning) + "not a regular file"))
          << ::testing::PrintToString(log.messages());
    }
    {
      AppDataScope app;
      std::filesystem::create_directory(app.file(reader.file));
      LogWatch log;
      reader.load(app);
      EXPECT_TRUE(logged(log, std::string(reader.warning) + "not a regular file"));
    }
    {
      AppDataScope app;
      app.write(reader.file, std::string(100'000, '['));
      LogWatch log;
      reader.load(app);
      EXPECT_TRUE(
          logged(log, std::string(reader.warning) + "JSON text nests deeper than 256 levels"))
          << ::testing::PrintToString(log.messages());
    }
  }
}

// 100,000 nested brackets loaded and then overflowed the stack when the store saved them.
TEST(SettingsFileRefusal, DeeplyNestedShellPrefsAreKeptAsideAndTheSaveWritesOnlyTheStoresValues) {
  AppDataScope app;
  const std::string deep = R"({"theme": )" + std::string(100'000, '[');
  app.write("shell_prefs.json", deep);
  PreferencesStoreImpl store(app.file("shell_prefs.json"));
  store.load();
  EXPECT_EQ(store.get_string("theme"), std::nullopt);
  store.set_string("theme", "dark");
  LogWatch log;
  store.save();
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(app.read("shell_prefs.json"), "{\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(app.read("shell_prefs.json.bak"), deep);
  EXPECT_TRUE(logged(log, "kept the shell preferences file the editor refused as '" +
                              app.file("shell_prefs.json.bak").string() + "'"))
      << ::testing::PrintToString(log.messages());
}

// A file of a newer editor kept its host and port only until the next exit, which wrote the
// defaults over it.
TEST(SettingsFileRefusal, ANewerGatewayFileSurvivesALoadAndSaveCycle) {
  AppDataScope app;
  const std::string newer =
      R"({"version": 99, "host": "10.1.2.3", "port": 4242, "from_the_future": [1, 2]})";
  app.write("gateway.json", newer);
  LogWatch log;
  const auto settings = load_gateway_settings();
  EXPECT_EQ(settings, GatewaySettings{});
  EXPECT_TRUE(logged(log, "gateway settings version 99 unsupported, using defaults"));
  save_gateway_settings(settings);
  EXPECT_EQ(app.read("gateway.json.bak"), newer);
  EXPECT_EQ(load_gateway_settings(), GatewaySettings{});
  // Once the editor's own file is in place, later saves leave the kept one alone.
  app.write("gateway.json.bak", "kept");
  save_gateway_settings(settings);
  EXPECT_EQ(app.read("gateway.json.bak"), "kept");
}

// Files of the wrong shape (valid JSON the editor never writes) are kept the same way; a file
// the editor only reads is never touched.
TEST(SettingsFileRefusal, WrongShapesAreKeptAsideBeforeTheDefaultsAreWritten) {
  AppDataScope app;
  app.write("editor_prefs.json", "[1, 2]");
  save_editor_prefs(load_editor_prefs());
  EXPECT_EQ(app.read("editor_prefs.json.bak"), "[1, 2]");
  app.write("layout.json", R"({"version": 3, "splits": {"left": 0.5}})");
  save_panel_layout(load_panel_layout());
  EXPECT_EQ(app.read("layout.json.bak"), R"({"version": 3, "splits": {"left": 0.5}})");
  app.write("recent_files.json", R"({"path": "x"})");
  RecentFilesStore recent(app.file("recent_files.json"));
  recent.load();
  recent.add(app.file("a.lmx"), "project");
  recent.save();
  EXPECT_EQ(app.read("recent_files.json.bak"), R"({"path": "x"})");
  // A file read and taken is replaced without a copy.
  save_editor_prefs(load_editor_prefs());
  EXPECT_EQ(app.read("editor_prefs.json.bak"), "[1, 2]");
}

}  // namespace
}  // namespace kv::editor
