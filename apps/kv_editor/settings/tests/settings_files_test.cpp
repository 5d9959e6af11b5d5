// The editor's settings readers and writers: per-key tables of absent, wrong-type and bound
// values, warnings worded once, and write -> read -> write round trips to identical bytes.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "settings/editor_prefs.h"
#include "settings/event_recorder_settings.h"
#include "settings/gateway_settings_file.h"
#include "settings/proxy_settings_store.h"
#include "settings/settings_json.h"
#include "settings/zeva_server_settings_file.h"
#include "platform/tests/settings_test_support.h"

namespace kv::editor {
namespace {

using kv::test::AppDataScope;
using kv::test::LogWatch;
using nlohmann::json;

// ---- event_recorder.json -----------------------------------------------------------------

TEST(EventRecorderSettingsFile, ValueReadersClampAndSaturateWholeValues) {
  struct Row {
    const char* text;
    std::int32_t clamped;     // read_clamped_int(.., 30, 1, 3600)
    std::uint32_t unsigned_;  // read_unsigned(.., 7)
  };
  // A missing key, a fraction, a string, a bool and null give the fallbacks 30 and 7. Whole
  // numbers are taken and brought to the nearest limit instead, so 0 becomes 1 for the clamped
  // reader and stays 0 for the unsigned one. 18446744073709551615 is held by the parser as an
  // unsigned number; read as signed it would be -1 and clamp to 1, not 3600.
  const Row rows[] = {
      {"{}", 30, 7},
      {R"({"k": 0})", 1, 0},
      {R"({"k": 12.5})", 30, 7},
      {R"({"k": "5"})", 30, 7},
      {R"({"k": true})", 30, 7},
      {R"({"k": null})", 30, 7},
      {R"({"k": 3601})", 3600, 3601},
      {R"({"k": -5})", 1, 0},
      {R"({"k": 4294967295})", 3600, 4294967295U},
      // Beyond 32 bits: clamped as a whole, never cut to the low bits (4294967297 -> 1).
      {R"({"k": 4294967297})", 3600, 4294967295U},
      {R"({"k": 18446744073709551615})", 3600, 4294967295U},
      {R"({"k": -9223372036854775808})", 1, 0},
  };
  for (const auto& row : rows) {
    const auto root = json::parse(row.text);
    EXPECT_EQ(read_clamped_int(root, "k", 30, 1, 3600), row.clamped) << row.text;
    EXPECT_EQ(read_unsigned(root, "k", 7), row.unsigned_) << row.text;
  }
  EXPECT_TRUE(read_bool(json{{"k", true}}, "k", false));
  // Only a JSON bool counts: the integer 1 leaves the fallback in place.
  EXPECT_FALSE(read_bool(json{{"k", 1}}, "k", false));
}

TEST(EventRecorderSettingsFile, KeysTakeTheirBounds) {
  // One document carries a questionable value for most keys, so the checks below also show that
  // one bad value does not spoil its neighbours.
  const auto s = event_recorder_settings_from_json(json::parse(R"({
    "version": 1, "enabled": true, "output_dir": "", "buffer_seconds": 12.5,
    "pre_event_seconds": 0, "post_event_seconds": 0, "max_memory_mb": 100000,
    "include_logs": "no", "trigger_cooldown_seconds": 5000, "combination_logic": "AND",
    "conditions": [
      {"type": "manual", "output_mask": -5, "intensity_max_threshold": 4294967295,
       "timeout_ms": 5, "interval_seconds": 100000, "burst_count": 0,
       "burst_spacing_seconds": 4000, "weekdays": [false, true, 3], "schedule_hour": 24,
       "schedule_minute": -1},
      7,
      {"type": "weekday_schedule", "output_mask": 4294967295, "enabled": false}
    ]})"));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.output_dir, std::filesystem::path());
  // 12.5 is not a whole number, so it gives the default and is not rounded.
  EXPECT_EQ(s.buffer_seconds, 30);
  EXPECT_EQ(s.pre_event_seconds, 0);
  // The two spans differ in their lower limit: 0 is accepted before the event but raised to 1
  // after it.
  EXPECT_EQ(s.post_event_seconds, 1);
  EXPECT_EQ(s.max_memory_mb, 4096);
  EXPECT_TRUE(s.include_logs);
  EXPECT_EQ(s.trigger_cooldown_seconds, 3600);
  // The word is matched with its case, so "AND" falls back to or_; the lower-case spelling is
  // tried below.
  EXPECT_EQ(s.combination_logic, CombinationLogic::or_);
  // The bare 7 in the list is not an object and is skipped, which moves the weekday entry to index
  // 1. The assertion stops the test before the indexing if the count is off.
  ASSERT_EQ(s.conditions.size(), 2U);
  const auto& c = s.conditions[0];
  // A type word that the reader does not take leaves scanner_error, and the condition is kept with
  // its other values.
  EXPECT_EQ(c.type, TriggerType::scanner_error);
  EXPECT_EQ(c.output_mask, 0U);
  EXPECT_EQ(c.intensity_max_threshold, 4294967295U);
  // From here whole numbers move to the nearest limit: 5 to 100, 100000 to 86400, 0 to 1 and 4000
  // to 3600.
  EXPECT_EQ(c.timeout_ms, 100U);
  EXPECT_EQ(c.interval_seconds, 86400U);
  EXPECT_EQ(c.burst_count, 1U);
  EXPECT_EQ(c.burst_spacing_seconds, 3600U);
  // Days are read slot by slot. The first two come from the file, the 3 is no bool and leaves its
  // slot at the default, and the four slots past the end of the short array keep their defaults
  // too.
  EXPECT_EQ(c.weekdays, (std::array<bool, 7>{false, true, true, true, true, false, false}));
  EXPECT_EQ(c.schedule_hour, 23U);
  EXPECT_EQ(c.schedule_minute, 0U);
  EXPECT_EQ(s.conditions[1].type, TriggerType::weekday_schedule);
  EXPECT_EQ(s.conditions[1].output_mask, 4294967295U);
  EXPECT_FALSE(s.conditions[1].enabled);

  // An unsupported version discards the whole record, including the valid enabled flag.
  EXPECT_EQ(event_recorder_settings_from_json(json{{"version", 3}, {"enabled", true}}),
            EventRecorderSettings{});
  EXPECT_EQ(event_recorder_settings_from_json(json{{"combination_logic", "and"}}).combination_logic,
            CombinationLogic::and_);
  // Writing needs some word, so an unknown value is given the default type's key; parsing an
  // unknown word returns nullopt.
  EXPECT_EQ(trigger_type_key(static_cast<TriggerType>(9)), "scanner_error");
  EXPECT_EQ(parse_trigger_type("Reconnect"), std::nullopt);
}

TEST(EventRecorderSettingsFile, FileRoundTripsAndMalformedFilesWarnOnce) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  EXPECT_EQ(load_event_recorder_settings(refused), EventRecorderSettings{});
  // The default output folder is derived from the current application-data folder, so AppDataScope
  // has to exist before a default record is built for comparison.
  EXPECT_EQ(EventRecorderSettings{}.output_dir, app.file("event_recordings"));

  // Several values sit exactly on a limit, such as 3600 for the buffer and 1 after the event, so a
  // limit that wrongly excludes its own end would change them.
  EventRecorderSettings off;
  off.enabled = true;
  off.output_dir = "/data/rec";
  off.buffer_seconds = 3600;
  off.pre_event_seconds = 0;
  off.post_event_seconds = 1;
  off.max_memory_mb = 1;
  off.include_logs = off.include_wire_events = off.include_config_snapshot = false;
  off.trigger_cooldown_seconds = 0;
  off.combination_logic = CombinationLogic::and_;
  TriggerCondition c;
  c.type = TriggerType::abnormal_intensity;
  c.enabled = false;
  c.output_mask = 4294967295U;
  c.intensity_max_threshold = 1;
  c.timeout_ms = 600000;
  c.interval_seconds = 1;
  c.burst_count = 100;
  c.burst_spacing_seconds = 1;
  c.weekdays = {false, false, false, false, false, true, true};
  c.schedule_hour = 23;
  c.schedule_minute = 59;
  // A second, default condition after the altered one shows that order is kept and that values do
  // not carry over between entries.
  off.conditions = {c, TriggerCondition{}};
  // The record comparison shows that nothing was lost on reading. The second save, made from what
  // was read, has to give the same bytes, so repeated load and save cannot drift.
  for (const auto& record : {EventRecorderSettings{}, off}) {
    save_event_recorder_settings(refused, record);
    const auto first = app.read("event_recorder.json");
    EXPECT_EQ(load_event_recorder_settings(refused), record);
    save_event_recorder_settings(refused, load_event_recorder_settings(refused));
    EXPECT_EQ(app.read("event_recorder.json"), first);
  }

  // Two different parser failures: text that ends too early, and a number too large for a double.
  // Both must lead to the defaults and a single warning.
  for (const char* bad : {"{\"enabled\": tru", "{\"buffer_seconds\": 1e400}"}) {
    // A new watch for each pass keeps the previous warning out of the count.
    LogWatch log;
    app.write("event_recorder.json", bad);
    EXPECT_EQ(load_event_recorder_settings(refused), EventRecorderSettings{});
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1U) << bad;
    EXPECT_EQ(lines[0].rfind("event recorder settings malformed, using defaults: ", 0), 0U);
  }
  // An unsupported version is dropped silently here, unlike in the gateway and proxy files, which
  // warn about it. The watch starts after the malformed files so that it sees none of their
  // warnings.
  LogWatch quiet;
  app.write("event_recorder.json", R"({"version": 3})");
  EXPECT_EQ(load_event_recorder_settings(refused), EventRecorderSettings{});
  EXPECT_TRUE(quiet.messages().empty());
}

TEST(EventRecorderSettingsFile, OutputFolderThatIsNotUtf8IsNotKept) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  EventRecorderSettings s;
  s.enabled = true;
  // The bytes ff and fe cannot occur in UTF-8, and the JSON library refuses by default to write
  // such a string. The writer has to leave the folder out, or the whole save would fail.
  s.output_dir = std::string("/data/\xff\xfe");
  save_event_recorder_settings(refused, s);
  const auto back = load_event_recorder_settings(refused);
  EXPECT_TRUE(back.enabled);  // the rest of the file was written
  EXPECT_EQ(back.output_dir, EventRecorderSettings::default_output_dir());
}

// ---- gateway.json ------------------------------------------------------------------------

TEST(GatewaySettingsFile, KeysAndBounds) {
  struct Row {
    const char* text;
    std::uint16_t port;
    std::uint32_t baud;
    std::int32_t start;
  };
  // Out-of-range numbers give the default here and are not clamped as in the event recorder file:
  // port 65536 becomes 10940, not 65535. Cut to 32 bits, the oversized baud rate would read as 1
  // and the start step as -5. 2.0 is a JSON float and is refused for the start step, while version
  // 1.9 still counts as 1.
  const Row rows[] = {
      {"{}", 10940, 115200, 0},
      {R"({"port": 0, "baud_rate": 0})", 10940, 115200, 0},
      {R"({"port": 65536, "baud_rate": 4000001})", 10940, 115200, 0},
      {R"({"port": 65535, "baud_rate": 4000000})", 65535, 4000000, 0},
      {R"({"port": 1, "baud_rate": 1, "scan_start_step": -5})", 1, 1, -5},
      {R"({"port": 10.5, "baud_rate": -1, "scan_start_step": 2.0})", 10940, 115200, 0},
      // Values beyond their fields are not taken rather than wrapped.
      {R"({"port": 4294978236, "baud_rate": 4294967297, "scan_start_step": 4294967291})", 10940,
       115200, 0},
      {R"({"version": 1.9, "port": 1234, "scan_start_step": 2147483647})", 1234, 115200,
       2147483647},
  };
  for (const auto& row : rows) {
    const auto s = gateway_settings_from_json(json::parse(row.text));
    EXPECT_EQ(s.port, row.port) << row.text;
    EXPECT_EQ(s.baud_rate, row.baud) << row.text;
    EXPECT_EQ(s.scan_start_step, row.start) << row.text;
  }
  const auto me = gateway_settings_from_json(
      json{{"mode", "multi_echo"}, {"io_acquisition", true}, {"transport", "serial"}});
  // The word "multi_echo" does not set the second flag; the result differs from the upper-case
  // spelling below only in the last flag, which follows io_acquisition.
  EXPECT_EQ(me.mode, (kv::devices::ScanMode{1, 0, 0, 1}));
  EXPECT_EQ(me.transport, kv::network::TransportKind::Serial);
  const auto caps = gateway_settings_from_json(json{{"mode", "MULTI_ECHO"}, {"transport", "usb"}});
  EXPECT_EQ(caps.mode, (kv::devices::ScanMode{1, 0, 0, 0}));
  // An unknown transport word falls back to Tcp.
  EXPECT_EQ(caps.transport, kv::network::TransportKind::Tcp);
}

TEST(GatewaySettingsFile, UnsupportedVersionsWarnOnceEach) {
  // 0 and 6 lie just outside the accepted versions, and 4294967297 would pass as 1 if cut to 32
  // bits. The host must not slip through, so the whole record is compared with the defaults.
  for (const char* text : {R"({"version": 0, "host": "x"})", R"({"version": 6, "host": "x"})",
                           R"({"version": 4294967297, "host": "x"})"}) {
    LogWatch log;
    EXPECT_EQ(gateway_settings_from_json(json::parse(text)), GatewaySettings{}) << text;
    EXPECT_EQ(log.messages().size(), 1U) << text;
  }
  LogWatch log;
  // The returned settings are ignored on purpose; this call is made for the exact wording, which
  // names the version found.
  gateway_settings_from_json(json{{"version", 6}});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"gateway settings version 6 unsupported, using defaults"});
  LogWatch quiet;
  // A file without a version is accepted without a warning, unlike layout.json, where a missing
  // version is unsupported.
  EXPECT_EQ(gateway_settings_from_json(json{{"host", "x"}}).host, "x");
  EXPECT_TRUE(quiet.messages().empty());
}

TEST(GatewaySettingsFile, RoundTripsToIdenticalBytes) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  EXPECT_EQ(load_gateway_settings(refused), GatewaySettings{});
  GatewaySettings off;
  off.transport = kv::network::TransportKind::Serial;
  off.host = "10.1.2.3";
  off.port = 2111;
  off.serial_port = "/dev/ttyUSB0";
  off.baud_rate = 921600;
  off.serial_baud_auto = true;
  off.last_serial_baud = 57600;
  off.mode = {1, 1, 1, 1};  // both flags: reading the file clears multi-echo
  off.scan_start_step = -5;
  off.scan_end_step = 700;
  off.scan_cluster = 3;
  off.scan_skip = 2;
  off.prelude_qt = off.prelude_zeva2 = off.prelude_probe = false;
  save_gateway_settings(refused, off);
  const auto saved = json::parse(app.read("gateway.json"));
  // The count includes the version key and changes when a key is added to the file.
  EXPECT_EQ(saved.size(), 17U);
  EXPECT_EQ(saved["version"], 5);
  const auto read = load_gateway_settings(refused);
  EXPECT_EQ(read.mode, (kv::devices::ScanMode{1, 0, 1, 1}));
  // The loop uses the record as read back, not off: the mode in off does not survive reading, so
  // comparing with it would fail.
  for (const auto& record : {GatewaySettings{}, read}) {
    save_gateway_settings(refused, record);
    const auto first = app.read("gateway.json");
    EXPECT_EQ(load_gateway_settings(refused), record);
    save_gateway_settings(refused, load_gateway_settings(refused));
    EXPECT_EQ(app.read("gateway.json"), first);
  }
  // Started after the round trips, so the one message counted below belongs to the malformed file.
  LogWatch log;
  app.write("gateway.json", R"({"port": 1e400})");
  EXPECT_EQ(load_gateway_settings(refused), GatewaySettings{});
  ASSERT_EQ(log.messages().size(), 1U);
  EXPECT_EQ(log.messages()[0].rfind("gateway settings malformed, using defaults: ", 0), 0U);
}

// ---- proxy.json --------------------------------------------------------------------------

TEST(ProxySettingsFile, KeysAndBounds) {
  using kv::proxy::ProxySettings;
  struct Row {
    const char* text;
    std::uint32_t baud;
    std::int64_t timeout;
    std::int32_t budget;
  };
  // Zero is refused as a baud rate but is valid for the timeout, where it replaces the default of
  // 3000. Negative numbers are refused, not raised to 0, as the timeout column shows. 2147483647
  // is the largest value taken.
  const Row rows[] = {
      {"{}", 115200, 3000, 0},
      {R"({"baud_rate": 0, "connect_timeout_ms": 0, "attempt_budget": 0})", 115200, 0, 0},
      {R"({"baud_rate": -1, "connect_timeout_ms": -1, "attempt_budget": -1})", 115200, 3000, 0},
      {R"({"baud_rate": 2147483647, "connect_timeout_ms": 2147483647, "attempt_budget": 5})",
       2147483647U, 2147483647, 5},
      // Outside 32 bits: not taken (4294967297 would otherwise read as 1).
      {R"({"baud_rate": 4294967297, "connect_timeout_ms": 4294967297,
           "attempt_budget": 4294967297})",
       115200, 3000, 0},
      {R"({"baud_rate": 9600.5, "connect_timeout_ms": "5", "attempt_budget": true})", 115200, 3000,
       0},
  };
  for (const auto& row : rows) {
    const auto s = proxy_settings_from_json(json::parse(row.text));
    EXPECT_EQ(s.baud_rate, row.baud) << row.text;
    EXPECT_EQ(s.connect_timeout_ms, row.timeout) << row.text;
    EXPECT_EQ(s.attempt_budget, row.budget) << row.text;
  }
  EXPECT_EQ(proxy_settings_from_json(json{{"transport", "Serial"}}).transport,
            kv::network::TransportKind::Tcp);
  EXPECT_EQ(proxy_settings_from_json(json{{"transport", "serial"}}).transport,
            kv::network::TransportKind::Serial);
  // Older and newer versions are refused alike, each with one warning naming the number, and the
  // host in the same file is ignored.
  for (const int version : {1, 3}) {
    LogWatch log;
    EXPECT_EQ(proxy_settings_from_json(json{{"version", version}, {"host", "x"}}), ProxySettings{});
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"proxy settings version " + std::to_string(version) +
                                       " unsupported, using defaults"});
  }
}

TEST(ProxySettingsFile, StoreRoundTripsAndClampsALongTimeout) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  // An empty path makes the store use proxy.json in the application-data folder. Construction
  // already loads the file, so settings() can be asked at once.
  ProxySettingsStoreImpl store(refused, {});
  EXPECT_EQ(store.settings(), kv::proxy::ProxySettings{});
  kv::proxy::ProxySettings off;
  off.transport = kv::network::TransportKind::Serial;
  off.host = "";
  off.port = 1;
  off.serial_port = "/dev/ttyS1";
  off.baud_rate = 9600;
  off.connect_timeout_ms = 0;
  off.attempt_budget = 7;
  off.auto_reconnect = false;
  for (const auto& record : {kv::proxy::ProxySettings{}, off}) {
    // set changes the settings that the store holds; save writes them out, so both calls are
    // needed before the file is read.
    store.set(record);
    store.save();
    const auto first = app.read("proxy.json");
    // A new store has to get its values from disk, so this does not merely return what the first
    // store still holds in memory.
    EXPECT_EQ(ProxySettingsStoreImpl(refused, {}).settings(), record);
    ProxySettingsStoreImpl(refused, {}).save();
    EXPECT_EQ(app.read("proxy.json"), first);
  }
  // 2^32 + 5 ms: its low 32 bits would be 5 ms.
  off.connect_timeout_ms = 4294967301LL;
  store.set(off);
  store.save();
  // The writer clamps to the largest value the reader accepts. Written unchanged, 4294967301 would
  // be refused on the next load and the timeout would fall back to 3000.
  EXPECT_EQ(json::parse(app.read("proxy.json"))["connect_timeout_ms"], 2147483647);

  const auto explicit_path = app.file("elsewhere/p.json");
  ProxySettingsStoreImpl other(refused, explicit_path);
  other.set(off);
  other.save();
  // A budget of 7 can only come from the explicit file's contents, as the default is 0.
  EXPECT_EQ(ProxySettingsStoreImpl(refused, explicit_path).settings().attempt_budget, 7);
}

// ---- zeva_server.json and editor_prefs.json --------------------------------------------

TEST(ZevaServerSettingsFile, AnyParserExceptionIsAMalformedFile) {
  AppDataScope app;
  // The first text is well formed but its number does not fit a double, the second ends too early.
  // The library throws different exception types for them, and both have to be caught.
  for (const char* text : {R"({"port": 1e400})", "[1,"}) {
    LogWatch log;
    app.write("zeva_server.json", text);
    EXPECT_EQ(load_zeva_server_settings().port, 10940) << text;
    ASSERT_EQ(log.messages().size(), 1U) << text;
    EXPECT_EQ(log.messages()[0].rfind("zeva server settings malformed, using defaults: ", 0), 0U);
  }
  LogWatch log;
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would pass as version 1 and the port 1234 would be
  // taken.
  app.write("zeva_server.json", R"({"version": 4294967297, "port": 1234})");
  EXPECT_EQ(load_zeva_server_settings().port, 10940);
  EXPECT_EQ(log.messages().size(), 1U);
  // The fraction of the version is dropped, so 1.5 counts as 1 and the port is read.
  app.write("zeva_server.json", R"({"version": 1.5, "port": 1234})");
  EXPECT_EQ(load_zeva_server_settings().port, 1234);
}

TEST(EditorPrefs, NumbersAreCheckedBeforeNarrowing) {
  // Each number is tested against its field before conversion. 4294967306 is 2^32 + 10 and would
  // turn into a believable 10 if cut to 32 bits; 2147483648 is one above the largest 32-bit
  // integer, while -2147483648 is the smallest and still fits.
  const auto p = editor_prefs_from_json(json::parse(R"({
    "window.x": 4294967306, "window.y": -2147483648, "window.width": 2147483648,
    "canvas.buffer_size": 18446744073709551615, "ui_scale": 0,
    "canvas.camera.zoom": 0, "canvas.camera.pan_x": 1e300,
    "step_stats.col_widths": [1, "x", null, 4]})"));
  EXPECT_EQ(p.window_x, 0);
  EXPECT_EQ(p.window_y, -2147483648);
  EXPECT_EQ(p.window_width, 0);
  EXPECT_EQ(p.canvas_buffer_size, 60);
  // Scale and zoom treat a bad number differently: a scale of 0 or below goes back to 1, while
  // zoom moves to the nearest limit, 0.05 for 0 and 200 for 1000.
  EXPECT_EQ(p.ui_scale, 1.0F);
  EXPECT_EQ(p.canvas_camera_zoom, 0.05F);
  // 1e300 is a valid double but too large for a float, so the pan keeps its default.
  EXPECT_EQ(p.canvas_camera_pan_x, 0.0F);
  EXPECT_EQ(p.step_stats_col_widths[0], 1.0F);
  // A bad entry affects its own slot alone: the string and the null leave zeros, and the 4 after
  // them still lands in slot 3.
  EXPECT_EQ(p.step_stats_col_widths[1], 0.0F);
  EXPECT_EQ(p.step_stats_col_widths[2], 0.0F);
  EXPECT_EQ(p.step_stats_col_widths[3], 4.0F);
  EXPECT_EQ(editor_prefs_from_json(json{{"ui_scale", -1.5}}).ui_scale, 1.0F);
  EXPECT_EQ(editor_prefs_from_json(json{{"canvas.camera.zoom", 1000}}).canvas_camera_zoom, 200.0F);
}

TEST(EditorPrefs, RoundTripsToIdenticalBytesAndDropsAPathTheWriterCannotEncode) {
  settings_json::RefusedFiles refused;
  AppDataScope app;
  // The values have to be ones that the reader accepts unchanged, such as filter limits within 0
  // to 1 and tools that belong to their group. Otherwise the second save would differ for a reason
  // other than a lost field.
  EditorPrefs off;
  off.theme_choice = ui::ThemeChoice::dark;
  off.ui_scale = 1.5F;
  off.recording_next_path = "/rec/next_004.lwr";
  off.last_active_mode = kv::runtime::ModeId::Simulation;
  off.window_x = -20;
  off.window_y = 30;
  off.window_width = 1600;
  off.window_height = 900;
  off.window_maximized = true;
  off.step_stats_col_widths.fill(42.5F);
  off.canvas_snap = off.canvas_step_select_on_click = false;
  off.canvas_show_obstacle_labels = true;
  off.canvas_data_view = kv::scene::DataView::polylines;
  off.canvas_scan_color_scheme = kv::scene::ScanColorScheme::cluster;
  off.canvas_scan_color_scale_policy = kv::scene::ScanColorScalePolicy::fixed;
  off.canvas_scan_distance_min_mm = 10;
  off.canvas_scan_distance_max_mm = 2000;
  off.canvas_scan_intensity_min = 5;
  off.canvas_scan_intensity_max = 900;
  off.canvas_scan_color_theme = kv::scene::ScanColorTheme::greyscale;
  off.canvas_scan_color_filter_min_t = 0.25F;
  off.canvas_scan_color_filter_max_t = 0.75F;
  off.canvas_scan_color_legend_visible = off.canvas_polar_visible = false;
  off.canvas_polar_radials = true;
  off.canvas_polar_cap_default_m = 30;
  off.canvas_camera_saved = true;
  off.canvas_camera_zoom = 3.5F;
  off.canvas_camera_pan_x = -1.25F;
  off.canvas_camera_pan_y = 2.5F;
  off.canvas_buffer_size = 120;
  off.animation_panel_collapsed = true;
  off.animation_auto_key = false;
  off.animation_curve_manual_time = off.animation_curve_manual_value = true;
  off.animation_curve_t_min = 5;
  off.animation_curve_t_max = 50;
  off.animation_curve_v_min = -3;
  off.animation_curve_v_max = 3;
  off.measurement_distance_unit = "cm";
  off.measurement_angle_unit = "rad";
  off.tools_last_obstacle = ToolMode::obstacle_ellipse;
  off.tools_last_detection = ToolMode::detection_line;
  off.tools_last_atmosphere = ToolMode::fog_region;
  off.tools_last_annotation = ToolMode::annotation_arrow;
  off.update_check_on_launch = false;
  off.update_dismissed_version = "2.1.0";
  for (const auto& record : {EditorPrefs{}, off}) {
    save_editor_prefs(refused, record);
    const auto first = app.read("editor_prefs.json");
    EXPECT_EQ(json::parse(first).size(), 48U);
    // If the reader missed a key, this save would write that key's default and the bytes would no
    // longer match the first save.
    save_editor_prefs(refused, load_editor_prefs(refused));
    EXPECT_EQ(app.read("editor_prefs.json"), first);
  }
  // The hex escape ends at the dot, so the name holds the single byte ff, which is not valid
  // UTF-8.
  off.recording_next_path = std::string("/rec/\xff.lwr");
  save_editor_prefs(refused, off);
  const auto back = load_editor_prefs(refused);
  EXPECT_EQ(back.recording_next_path, "");
  // Only the path is lost; the width shows that the rest of the record was still saved.
  EXPECT_EQ(back.window_width, 1600);
}

}  // namespace
}  // namespace kv::editor
