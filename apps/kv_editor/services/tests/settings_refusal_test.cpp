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
#include "settings/settings_json.h"
#include "settings/zeva_server_settings_file.h"
#include "platform/tests/settings_test_support.h"

namespace kv::editor {
namespace {

using kv::test::AppDataScope;
using kv::test::LogWatch;

struct Reader {
  const char* file;
  const char* warning;  // what the reader logs before the reason
  std::function<void(settings_json::RefusedFiles&, const AppDataScope&)> load;
};

std::vector<Reader> readers() {
  using settings_json::RefusedFiles;
  return {
      {"editor_prefs.json", "editor_prefs malformed, using defaults: ",
       [](RefusedFiles& refused, const AppDataScope&) { (void)load_editor_prefs(refused); }},
      {"zeva_server.json", "zeva server settings malformed, using defaults: ",
       [](RefusedFiles&, const AppDataScope&) { (void)load_zeva_server_settings(); }},
      {"shell_prefs.json", "shell preferences malformed, using defaults: ",
       [](RefusedFiles& refused, const AppDataScope& app) {
         PreferencesStoreImpl(refused, app.file("shell_prefs.json")).load();
       }},
      {"gateway.json", "gateway settings malformed, using defaults: ",
       [](RefusedFiles& refused, const AppDataScope&) { (void)load_gateway_settings(refused); }},
      {"recent_files.json", "recent_files malformed, starting empty: ",
       [](RefusedFiles& refused, const AppDataScope& app) {
         RecentFilesStore(refused, app.file("recent_files.json")).load();
       }},
      {"layout.json", "panel layout file malformed, using defaults: ",
       [](RefusedFiles& refused, const AppDataScope&) { (void)load_panel_layout(refused); }},
      {"proxy.json", "proxy settings malformed, using defaults: ",
       [](RefusedFiles& refused, const AppDataScope& app) {
         (void)load_proxy_settings(refused, app.file("proxy.json"));
       }},
      {"event_recorder.json", "event recorder settings malformed, using defaults: ",
       [](RefusedFiles& refused, const AppDataScope&) {
         (void)load_event_recorder_settings(refused);
       }},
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
      settings_json::RefusedFiles refused;
      reader.load(refused, app);
      EXPECT_TRUE(logged(log, std::string(reader.warning) + "not a regular file"))
          << ::testing::PrintToString(log.messages());
    }
    {
      AppDataScope app;
      std::filesystem::create_directory(app.file(reader.file));
      LogWatch log;
      settings_json::RefusedFiles refused;
      reader.load(refused, app);
      EXPECT_TRUE(logged(log, std::string(reader.warning) + "not a regular file"));
    }
    {
      AppDataScope app;
      app.write(reader.file, std::string(100'000, '['));
      LogWatch log;
      settings_json::RefusedFiles refused;
      reader.load(refused, app);
      EXPECT_TRUE(
          logged(log, std::string(reader.warning) + "JSON text nests deeper than 256 levels"))
          << ::testing::PrintToString(log.messages());
    }
  }
}

// 100,000 nested brackets loaded and then overflowed the stack when the store saved them.
TEST(SettingsFileRefusal, DeeplyNestedShellPrefsAreKeptAsideAndTheSaveWritesOnlyTheStoresValues) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  const std::string deep = R"({"theme": )" + std::string(100'000, '[');
  app.write("shell_prefs.json", deep);
  PreferencesStoreImpl store(refused, app.file("shell_prefs.json"));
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
  settings_json::RefusedFiles refused;
  AppDataScope app;
  const std::string newer =
      R"({"version": 99, "host": "10.1.2.3", "port": 4242, "from_the_future": [1, 2]})";
  app.write("gateway.json", newer);
  LogWatch log;
  const auto settings = load_gateway_settings(refused);
  EXPECT_EQ(settings, GatewaySettings{});
  EXPECT_TRUE(logged(log, "gateway settings version 99 unsupported, using defaults"));
  save_gateway_settings(refused, settings);
  EXPECT_EQ(app.read("gateway.json.bak"), newer);
  EXPECT_EQ(load_gateway_settings(refused), GatewaySettings{});
  // Once the editor's own file is in place, later saves leave the kept one alone.
  app.write("gateway.json.bak", "kept");
  save_gateway_settings(refused, settings);
  EXPECT_EQ(app.read("gateway.json.bak"), "kept");
}

// Files of the wrong shape (valid JSON the editor never writes) are kept the same way; a file
// the editor only reads is never touched.
TEST(SettingsFileRefusal, WrongShapesAreKeptAsideBeforeTheDefaultsAreWritten) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  app.write("editor_prefs.json", "[1, 2]");
  save_editor_prefs(refused, load_editor_prefs(refused));
  EXPECT_EQ(app.read("editor_prefs.json.bak"), "[1, 2]");
  app.write("layout.json", R"({"version": 3, "splits": {"left": 0.5}})");
  save_panel_layout(refused, load_panel_layout(refused));
  EXPECT_EQ(app.read("layout.json.bak"), R"({"version": 3, "splits": {"left": 0.5}})");
  app.write("recent_files.json", R"({"path": "x"})");
  RecentFilesStore recent(refused, app.file("recent_files.json"));
  recent.load();
  recent.add(app.file("a.lmx"), "project");
  recent.save();
  EXPECT_EQ(app.read("recent_files.json.bak"), R"({"path": "x"})");
  // A file read and taken is replaced without a copy.
  save_editor_prefs(refused, load_editor_prefs(refused));
  EXPECT_EQ(app.read("editor_prefs.json.bak"), "[1, 2]");
}

// The refusals were one set for the whole process: a file that one owner (a runtime, or the
// test before) refused and never wrote was moved aside by the next owner's save, although that
// owner had read a good file there and taken it.
TEST(SettingsFileRefusal, EachOwnerKeepsAsideOnlyTheFilesItRefusedItself) {
  AppDataScope app;
  app.write("gateway.json", "{broken");
  {
    settings_json::RefusedFiles first;
    EXPECT_EQ(load_gateway_settings(first), GatewaySettings{});
    EXPECT_TRUE(first.contains(app.file("gateway.json")));
  }
  GatewaySettings edited;
  edited.host = "10.0.0.7";
  const std::string good = gateway_settings_to_json(edited).dump();
  app.write("gateway.json", good);

  settings_json::RefusedFiles second;
  EXPECT_EQ(load_gateway_settings(second), edited);
  EXPECT_FALSE(second.contains(app.file("gateway.json")));
  LogWatch log;
  save_gateway_settings(second, edited);
  EXPECT_FALSE(std::filesystem::exists(app.file("gateway.json.bak")));
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  EXPECT_EQ(load_gateway_settings(second), edited);
}

}  // namespace
}  // namespace kv::editor
