// "Loading workspace…": the workspace the editor opens in, the canvas view preferences and the
// file named on the command line, over the shell's real services and files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/scene/components.h"
#include "platform/tests/settings_test_support.h"
#include "services/tests/fake_services.h"
#include "services/tests/lwr_test_files.h"
#include "settings/editor_prefs.h"
#include "settings/settings_json.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "shell/workspace_boot.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;
namespace sc = kv::scene;
using kv::runtime::ModeId;

// Checks how the editor picks its first workspace, restores its canvas view and opens a file given
// at startup. The first tests call the choosing functions with tables of cases; the later ones
// boot a real shell in a temporary folder and watch its services. Preferences are written to disk,
// loaded into the shell, applied and saved again, so the whole round trip is covered. Startup
// files are judged by what the user would notice: the toast, the log, and whether the open
// document changed.
EditorCapabilities offering(std::vector<ModeId> modes, bool restore = true) {
  EditorCapabilities caps;
  caps.modes = std::move(modes);
  // Slot 1 is the restore flag. With it at 0 the last workspace is passed over even when offered:
  // last Replay gives Gateway in the final case below.
  caps.flags[1] = restore ? 1 : 0;
  return caps;
}

TEST(StartupWorkspace, CommandLineThenLastThenDefault) {
  const std::vector<ModeId> all = {ModeId::Simulation, ModeId::Replay, ModeId::Gateway,
                                   ModeId::Proxy};
  const std::vector<ModeId> no_proxy = {ModeId::Simulation, ModeId::Replay, ModeId::Gateway};
  struct Case {
    const char* what;
    EditorCapabilities caps;
    std::optional<ModeId> named;
    ModeId last;
    ModeId expected;
  };
  const Case cases[] = {
      {"named and offered", offering(all), ModeId::Replay, ModeId::Proxy, ModeId::Replay},
      {"named but not offered: the default, not the last", offering(no_proxy), ModeId::Proxy,
       ModeId::Replay, ModeId::Gateway},
      {"last restored", offering(all), std::nullopt, ModeId::Proxy, ModeId::Proxy},
      {"last not offered", offering(no_proxy), std::nullopt, ModeId::Proxy, ModeId::Gateway},
      {"restore flag off", offering(all, false), std::nullopt, ModeId::Replay, ModeId::Gateway},
  };
  for (const auto& c : cases) {
    // The case name goes into the failure message, since every row shares this one line.
    EXPECT_EQ(choose_startup_workspace(c.caps, c.named, c.last), c.expected) << c.what;
  }
}

TEST(StartupFileExtension, ComparedInLowerCase) {
  EXPECT_EQ(lowercase_extension("/a/Scene.LMX"), ".lmx");
  EXPECT_EQ(lowercase_extension("run.Lwr"), ".lwr");
  EXPECT_EQ(lowercase_extension("notes"), "");
  // The only dot belongs to the folder, so the file itself has no extension.
  EXPECT_EQ(lowercase_extension("dir.lmx/notes"), "");
}

TEST(SoleSensorRange, OnlyOneKnownSensorWithARange) {
  auto known = kv::devices::profile::load_profile_by_name("msr1a").value();
  auto blind = known;
  // A copy under another model name with its range zeroed: the library finds this sensor but has
  // no usable range for it, which is a different path from a model the library lacks.
  blind.identity.model = "blind";
  blind.range.max_mm = 0;
  const kv::devices::profile::ProfileLibrary library({known, blind});
  const auto add_sensor = [](kv::ecs::Registry& r, const std::string& model) {
    // Each call creates a new entity, so adding the same model twice gives two sensors rather than
    // replacing one.
    r.emplace_or_replace(r.create(), sc::LidarSensor{model, {}, {}});
  };
  struct Case {
    const char* what;
    std::vector<std::string> models;
    std::optional<float> expected;
  };
  // Profiles hold millimetres and the function answers in metres, hence the division by 1000. The
  // "two" case repeats one model on purpose: two sensors give no answer even when their ranges
  // agree.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"one known", {known.identity.model}, static_cast<float>(known.range.max_mm) / 1000.0F},
      {"two", {known.identity.model, known.identity.model}, std::nullopt},
      {"unknown model", {"no-such-model"}, std::nullopt},
      {"zero range", {"blind"}, std::nullopt},
  };
  for (const auto& c : cases) {
    kv::ecs::Registry registry;
    registry.create();  // an entity without a sensor counts for nothing
    for (const auto& m : c.models) add_sensor(registry, m);
    EXPECT_EQ(sole_sensor_max_range_m(registry, library), c.expected) << c.what;
  }
}

// Stands in for the replay service: it notes each path it is asked to open and hands back a fixed
// result, so a test can tell whether a file was routed to replay without needing a recording on
// disk.
class WorkspaceFakeReplay final : public kv::editor::testing::StubReplayService {
 public:
  OpenResult open(const fs::path& path) override {
    opened.push_back(path);
    return result;
  }

  // A refusal by default, which is what makes the Take.LWR case below raise its error toast.
  OpenResult result{ReplayOpenCode::invalid_recording, false, {}};
  std::vector<fs::path> opened;
};

class ShellWorkspaceTest : public testing::ShellTest {};

TEST_F(ShellWorkspaceTest, WorkspaceAndCanvasViewComeFromThePreferences) {
  settings_json::RefusedFiles refused;
  struct Case {
    const char* what;
    std::optional<ModeId> named;
    ModeId last;
    ModeId expected;
    // How many mode changes loading the workspace may signal. The booted shell is already in
    // Simulation, so a case that ends there expects 0.
    int switches;
  };
  const Case cases[] = {
      {"last equals the current one: no request", std::nullopt, ModeId::Simulation,
       ModeId::Simulation, 0},
      {"last restored", std::nullopt, ModeId::Replay, ModeId::Replay, 1},
      {"command line beats the last one", ModeId::Simulation, ModeId::Replay, ModeId::Simulation,
       0},
  };
  for (const auto& c : cases) {
    EditorPrefs saved;
    saved.last_active_mode = c.last;
    saved.canvas_snap = false;
    saved.canvas_data_view = sc::DataView::polylines;
    saved.canvas_scan_color_scheme = sc::ScanColorScheme::intensity;
    saved.canvas_scan_distance_max_mm = 25000.0F;
    saved.canvas_scan_color_filter_min_t = 0.2F;
    saved.canvas_scan_color_legend_visible = false;
    saved.canvas_polar_radials = true;
    saved.canvas_polar_cap_default_m = 40.0F;
    auto config = testing::loopback_editor_config();
    config.initial_workspace = c.named;
    // The shell names the application-data folder the preferences live in.
    EditorShell shell(std::move(config));
    save_editor_prefs(refused, saved);
    // The preferences file is written after the shell was constructed, so it has to be read
    // explicitly here, before the workspace is loaded from it.
    shell_access(shell).load_prefs();
    // As in run(): the workspace switch stops the gateway link on the network thread.
    shell_access(shell).boot(3);
    int switches = 0;
    // Connected after boot, so only changes made from here on are counted.
    const auto counted = shell_access(shell).runtime().pipeline_service()->mode_changed().connect(
        [&](ModeId) { ++switches; });
    shell_access(shell).load_workspace();
    EXPECT_EQ(shell_access(shell).runtime().pipeline_service()->mode(), c.expected) << c.what;
    EXPECT_EQ(switches, c.switches) << c.what;

    sc::GridSettings expected_view;
    // The expected view comes from applying the same saved preferences to fresh grid settings; the
    // snap check below then confirms that a saved value really arrived there.
    apply_canvas_view_prefs(saved, expected_view);
    EXPECT_EQ(shell_access(shell).canvas_view_settings(), expected_view) << c.what;
    EXPECT_FALSE(expected_view.snap);

    // What the canvas holds at exit is what the next run starts from, with the workspace.
    shell_access(shell).canvas_view_settings().scan_color_theme = sc::ScanColorTheme::rainbow;
    shell_access(shell).save_settings();
    const EditorPrefs next = load_editor_prefs(refused);
    // The workspace in use is saved, not the one loaded: in the third case Replay was stored, the
    // command line named Simulation, and Simulation is what the next run finds.
    EXPECT_EQ(next.last_active_mode, c.expected) << c.what;
    EXPECT_EQ(next.canvas_scan_color_theme, sc::ScanColorTheme::rainbow) << c.what;
    EXPECT_EQ(next.canvas_data_view, sc::DataView::polylines) << c.what;
    EXPECT_FLOAT_EQ(next.canvas_polar_cap_default_m, 40.0F) << c.what;
  }
}

TEST_F(ShellWorkspaceTest, RangeProviderAnswersForTheDefaultSensor) {
  EditorShell shell(testing::loopback_editor_config());
  // The provider is empty until boot sets it, so callers have to test it before calling.
  EXPECT_FALSE(shell_access(shell).canvas_range_provider());
  shell_access(shell).boot(2);
  ASSERT_TRUE(shell_access(shell).canvas_range_provider());
  const auto range = shell_access(shell).canvas_range_provider()();
  ASSERT_TRUE(range.has_value());
  EXPECT_FLOAT_EQ(
      *range, static_cast<float>(testing::loopback_editor_config().profile.range.max_mm) / 1000.0F);
}

TEST_F(ShellWorkspaceTest, StartupFileOpensByExtensionAndFailuresLoseNothing) {
  EditorShell shell(testing::loopback_editor_config());
  shell_access(shell).boot(2);
  DocumentServiceImpl& document = *shell_access(shell).runtime().document_service();
  // A real project, named with its extension in capitals.
  ASSERT_TRUE(document.save_as(dir_.path() / "scene.lmx").ok);
  fs::rename(dir_.path() / "scene.lmx", dir_.path() / "Scene.LMX");
  // Starting a new document clears the path, which the failing cases below rely on when they
  // expect it to be empty.
  ASSERT_TRUE(document.new_document().ok);
  {
    std::ofstream bad(dir_.path() / "broken.lmx", std::ios::binary);
    // The JSON stops inside an open array, so the file exists and can be read but does not parse.
    bad << "{\"entities\": [";
  }
  {
    std::ofstream notes(dir_.path() / "notes.txt", std::ios::binary);
    notes << "not a project";
  }

  struct Case {
    const char* file;
    std::optional<std::string> toast;
    bool project_opened;
    std::size_t recordings_tried;
  };
  const std::string unreadable =
      ": file is missing, unreadable, or not a valid Lumaro Studio project";
  // Scene.LMX has to stay last: opening it gives the document a path, and the cases before it
  // expect none.
  const Case cases[] = {
      {"missing.lmx", "missing.lmx" + unreadable, false, 0},
      {"broken.lmx", "broken.lmx" + unreadable, false, 0},
      {"notes.txt", std::nullopt, false, 0},
      {"Take.LWR", "Couldn't open Take.LWR: file is not a valid LWR recording", false, 1},
      {"Scene.LMX", std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    WorkspaceFakeReplay replay;
    ToastBusImpl toasts;
    // Taken anew for each case, just before the open, so the comparison covers this one file's
    // effect.
    const auto entities_before = shell_access(shell).runtime().registry().entities().size();
    const fs::path path = dir_.path() / c.file;
    open_startup_file(path, &document, &replay, toasts);
    const auto toast = toasts.current();
    // A missing toast becomes nullopt, so silence is checked as strictly as the wording: notes.txt
    // must raise nothing.
    EXPECT_EQ(toast ? std::optional<std::string>(toast->text) : std::nullopt, c.toast) << c.file;
    if (toast) {
      EXPECT_EQ(toast->level, ToastLevel::error) << c.file;
    }
    EXPECT_EQ(replay.opened.size(), c.recordings_tried) << c.file;
    if (c.project_opened) {
      EXPECT_EQ(document.path(), path);
    } else {
      // A failed or ignored file leaves the open document as it was.
      EXPECT_TRUE(document.path().empty()) << c.file;
      EXPECT_EQ(shell_access(shell).runtime().registry().entities().size(), entities_before)
          << c.file;
    }
  }

  // Without both services nothing is opened.
  WorkspaceFakeReplay replay;
  ToastBusImpl toasts;
  // The first call lacks the replay service and the second the document service. A recording is
  // not opened even when replay itself is present, and no toast is raised.
  open_startup_file(dir_.path() / "Take.lwr", &document, nullptr, toasts);
  open_startup_file(dir_.path() / "Take.lwr", nullptr, &replay, toasts);
  EXPECT_TRUE(replay.opened.empty());
  EXPECT_FALSE(toasts.current().has_value());
}

// A recording the reader refuses is told with the reader's reason and, where it knows one, the
// line of the file it stopped at; the fixed text stays ahead of them.
TEST_F(ShellWorkspaceTest, ARefusedRecordingIsToldWithTheReadersReasonAndLine) {
  EditorShell shell(testing::loopback_editor_config());
  shell_access(shell).boot(2);
  // Three records of three steps after a header of 15 fields: record k (from 0) has its time
  // stamp on line 32 + 10k and its payload on line 36 + 10k.
  const std::string good = testing::lwr_text({0, 25, 50});
  // Returns a changed copy of the good text; nth counts occurrences from 0. The searched text must
  // occur, because replace throws on a position past the end.
  const auto replaced = [&good](std::string_view from, std::string_view to, std::size_t nth = 0) {
    std::string text = good;
    std::size_t at = text.find(from);
    while (nth-- > 0) at = text.find(from, at + 1);
    return text.replace(at, from.size(), to);
  };
  std::string crlf;
  // The bad-token text again, with a carriage return put before each line feed. The reason
  // expected is the same as with plain line feeds, so the extra character must reach neither the
  // line count nor the quoted token.
  for (const char c : replaced("1501|500;", "15O1|500;")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string blank_line = replaced("[timestamp]\n25\n", "\n[timestamp]\n25\n");
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  // Lines follow from the record: the bad token is in record 1, 36 + 10 = 46; the cut payload in
  // record 2, 36 + 20 = 56. The cut keeps 16 characters, the 7 of the [scan] line and the 9 of the
  // first token. 4294967296 is 2^32 and would wrap to 0 in 32 bits, as would the step count for an
  // end step of 4294967295. The NUL is appended as a character because a literal would end at it,
  // and the message shows it escaped.
  const Case cases[] = {
      {"truncated", good.substr(0, good.find("[scan]\n1502|500;") + 16),
       "line 56: ran out of scan payload at step 2"},
      {"wrapping time stamp", replaced("[timestamp]\n50\n", "[timestamp]\n4294967296\n"),
       "line 52: invalid [timestamp]: 4294967296"},
      {"bad token", replaced("1501|500;", "15O1|500;"),
       "line 46: non-numeric echo token: 15O1|500"},
      {"NUL in a token", replaced("1501|500;", std::string("15") + '\0' + "1|500;"),
       "line 46: non-numeric echo token: 15\\x001|500"},
      {"CRLF", crlf, "line 46: non-numeric echo token: 15O1|500"},
      {"2^32 steps", replaced("[endStep]\n2\n", "[endStep]\n4294967295\n"),
       "line 14: malformed header value for key: endStep"},
      {"unknown mode", replaced("GE_Capture_mode", "XY"),
       "line 30: captureMode missing or unrecognized"},
      {"blank line", blank_line,
       "line 41: expected [key] line at byte offset " +
           std::to_string(blank_line.find("\n\n[timestamp]") + 1)},
      {"no step range", "[appName]\nx\n[scan]\n", "header missing or invalid step range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the toast's file name stays fixed and only the reason
    // varies.
    const auto path = testing::write_text_file(dir_.path() / "hostile.lwr", c.text);
    ToastBusImpl toasts;
    // The watch has to exist before the open, so that the message logged during it is caught.
    const kv::test::LogWatch log;
    // The shell's own replay service is used here, not the fake, so the reasons come from really
    // reading the file.
    open_startup_file(path, shell_access(shell).runtime().document_service(),
                      shell_access(shell).runtime().replay_service(), toasts);
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->text,
              "Couldn't open hostile.lwr: file is not a valid LWR recording (" + c.reason + ")");
    const auto messages = log.messages();
    // The log carries the full path and a code where the toast gives just the file name; both must
    // end in the same reason.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "could not open the recording " + path.string() + " (code 3): " + c.reason),
              messages.end())
        << ::testing::PrintToString(messages);
  }
}

}  // namespace
}  // namespace kv::editor
