// The real kv_editor under its own X server: the window title follows the port, the project and
// a save under another name; the recent files are written at exit and read at the next start;
// D changes how the scan is drawn; the UI scale set in the Settings view survives a restart.

#include <gtest/gtest.h>
#include <signal.h>

#include "panels/main_menu_bar.h"
#include "view_models/menu_bar_view_model.h"
#include "services/recent_files.h"
#include "services/tests/fake_services.h"
#include "services/toast_bus.h"
#include "ui/editor_actions.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;

constexpr int kDocumentWiringWidth = 1280;
constexpr int kDocumentWiringHeight = 720;

// A dialog that never answers: the menu's layout does not depend on it.
class NoFileDialogs final : public ed::IFileDialogs {
 public:
  void show(ed::FileDialogRequest, Callback) override {}
  void pump() override {}
};

// Where File > Recent Files shows its entries, laid out headless by the editor's own menu over
// a list read from `recent_file`, with the editor's file chords (their shortcut texts widen the
// File menu, and the sub-menu opens right of it).
struct RecentMenuPlaces {
  std::pair<int, int> file;                    // "File" on the bar
  std::pair<int, int> recent;                  // the "Recent Files" row
  std::vector<std::vector<GlyphBox>> entries;  // each entry's glyphs, in list order
};

RecentMenuPlaces recent_menu_places(const fs::path& recent_file,
                                    const std::vector<std::string>& names) {
  RecentMenuPlaces places;
  HeadlessEditorGui gui(
      ImVec2(static_cast<float>(kDocumentWiringWidth), static_cast<float>(kDocumentWiringHeight)));
  ed::testing::FakeDocument document;
  NoFileDialogs dialogs;
  ed::testing::StubReplayService replay;
  ed::settings_json::RefusedFiles refused;
  ed::RecentFilesStore recent(refused, recent_file);
  recent.load();
  ed::ToastBusImpl toasts;
  ed::MenuBarViewModel menu(document, dialogs, replay, recent, toasts);
  menu.set_about(nullptr, "About Lumaro Studio");
  std::vector<ed::EditorAction> actions;
  struct FileChord {
    const char* id;
    std::uint32_t key;
    std::uint8_t mods;
  };
  for (const FileChord& c :
       {FileChord{"file.new", 'n', ed::kModCtrl}, FileChord{"file.open", 'o', ed::kModCtrl},
        FileChord{"file.save", 's', ed::kModCtrl},
        FileChord{"file.save_as", 's', static_cast<std::uint8_t>(ed::kModCtrl | ed::kModShift)}}) {
    ed::EditorAction action;
    action.id = c.id;
    action.shortcut.key = c.key;
    action.shortcut.mods = c.mods;
    actions.push_back(std::move(action));
  }
  bool motor_shown = false;
  const ed::CommandGate open_gate;
  const auto draw = [&] { ed::draw_main_menu_bar(menu, actions, &motor_shown, open_gate); };
  gui.frame(draw);
  gui.frame(draw);
  const auto file = gui.text_centre(U"File");
  if (!file) return places;
  places.file = *file;
  gui.click(ImVec2(static_cast<float>(file->first), static_cast<float>(file->second)), draw);
  gui.frame(draw);
  const auto row = gui.text_centre(U"Recent Files");
  if (!row) return places;
  places.recent = *row;
  ImGui::GetIO().MousePos = ImVec2(static_cast<float>(row->first), static_cast<float>(row->second));
  for (int i = 0; i < 4; ++i) gui.frame(draw);
  for (const std::string& name : names) {
    auto glyphs = gui.glyph_boxes(std::u32string(name.begin(), name.end()));
    if (glyphs.empty()) return places;
    places.entries.push_back(std::move(glyphs));
  }
  return places;
}

// Where each glyph of a laid-out text is, and the lightest ink found in its box and before it.
std::string describe_text(const Grab& g, const std::vector<GlyphBox>& glyphs) {
  std::ostringstream out;
  const auto lightness = [&](int x, int y) {
    const std::uint32_t c = g.at(x, y);
    return std::min({(c >> 16) & 0xFFU, (c >> 8) & 0xFFU, c & 0xFFU});
  };
  for (const auto& [lo, hi] : glyphs) {
    std::uint32_t best = 0;
    for (int y = static_cast<int>(lo.y); y <= static_cast<int>(hi.y); ++y) {
      for (int x = static_cast<int>(lo.x); x <= static_cast<int>(hi.x); ++x) {
        best = std::max(best, lightness(x, y));
      }
    }
    out << " [" << lo.x << "," << lo.y << " " << hi.x << "," << hi.y << ": " << best << "]";
  }
  return out.str();
}

class DocumentWiringWindow : public EditorProgramFixture {
 protected:
  bool title_becomes(Window w, const std::string& expected, std::string* last) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      *last = title_of(display_.get(), w);
      if (*last == expected) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  json recent_files() const { return json::parse(read_all(app_dir() / "recent_files.json")); }
};

TEST_F(DocumentWiringWindow, TitleAndRecentFilesFollowTheProjectAndItsSaveAs) {
  const fs::path plan = dir_.path() / "plan.lmx";
  write_wall_project(plan);
  // The save dialog answers with the other name.
  kv::test::TempDir scratch;
  const fs::path other = scratch.path() / "other.lmx";
  const FileDialogAnswer dialog(other);

  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  const std::vector<std::string> args = {"--workspace", "simulation", "--host",
                                         "127.0.0.1",   "--port",     std::to_string(port),
                                         plan.string()};
  const std::string head = "[S1 :" + std::to_string(port) + "] Lumaro Studio \xC2\xB7 Simulation";
  {
    Started shown = start_shown(args, kDocumentWiringWidth);
    auto& run = shown.run;
    ASSERT_NE(shown.window, 0U) << run->out() << run->err();
    ASSERT_TRUE(shown.first) << run->out() << run->err();
    std::string title;
    EXPECT_TRUE(title_becomes(shown.window, head + " \xE2\x80\x94 plan.lmx", &title)) << title;

    FakeInput input(display_.get(), shown.window);
    input.move(shown.place->x + shown.place->width / 2, shown.place->y + shown.place->height / 2);
    input.key(XK_s, XK_Control_L, XK_Shift_L);
    EXPECT_TRUE(title_becomes(shown.window, head + " \xE2\x80\x94 other.lmx", &title)) << title;
    EXPECT_TRUE(fs::exists(other));

    run->send_signal(SIGTERM);
    EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  }
  EXPECT_EQ(recent_files(), (json{{{"path", other.string()}, {"kind", "project"}},
                                  {{"path", plan.string()}, {"kind", "project"}}}));

  // The next start, without a project, reads the list: File > Recent Files shows both entries,
  // and the older one opened from there goes first again, the other kept.
  const RecentMenuPlaces menu =
      recent_menu_places(app_dir() / "recent_files.json", {"other.lmx", "plan.lmx"});
  ASSERT_GT(menu.file.first, 0) << "no File menu laid out";
  ASSERT_GT(menu.recent.first, 0) << "no Recent Files row laid out";
  ASSERT_EQ(menu.entries.size(), 2U) << "the entries were not laid out";
  {
    const std::vector<std::string> bare = {"--workspace", "simulation", "--host",
                                           "127.0.0.1",   "--port",     std::to_string(port)};
    Started shown = start_shown(bare, kDocumentWiringWidth);
    auto& run = shown.run;
    ASSERT_NE(shown.window, 0U) << run->out() << run->err();
    ASSERT_TRUE(shown.first) << run->out() << run->err();
    FakeInput input(display_.get(), shown.window);
    // A busy editor may miss the click that opens the menu: it is given again while the
    // entries do not show.
    std::optional<Grab> listed;
    for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
      input.click(menu.file.first, menu.file.second);
      input.move(menu.recent.first, menu.recent.second);
      listed = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
        return text_drawn(g, menu.entries[0]) && text_drawn(g, menu.entries[1]);
      });
      if (!listed) input.key(XK_Escape);
    }
    const auto last = grab(display_.get(), shown.window);
    if (last) write_png(*last, "recent-files-menu.png");
    ASSERT_TRUE(listed)
        << "File > Recent Files does not show other.lmx and plan.lmx where laid out:"
        << (last ? describe_text(*last, menu.entries[0]) + " /" +
                       describe_text(*last, menu.entries[1])
                 : std::string())
        << "\n"
        << run->out();
    // Along the row into the sub-menu, then onto plan.lmx.
    const auto& plan_glyphs = menu.entries[1];
    const int entry_x = static_cast<int>(plan_glyphs.front().first.x) + 4;
    const int entry_y =
        static_cast<int>((plan_glyphs.front().first.y + plan_glyphs.front().second.y) / 2.0F);
    input.move(entry_x, menu.recent.second);
    input.click(entry_x, entry_y);
    std::string title;
    EXPECT_TRUE(title_becomes(shown.window, head + " \xE2\x80\x94 plan.lmx", &title)) << title;
    run->send_signal(SIGTERM);
    EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  }
  EXPECT_EQ(recent_files(), (json{{{"path", plan.string()}, {"kind", "project"}},
                                  {{"path", other.string()}, {"kind", "project"}}}));
}

TEST_F(DocumentWiringWindow, UiScaleResetInTheSettingsViewIsTheNextStartsScale) {
  constexpr float kScale = 1.25F;
  write_prefs({{"ui_scale", kScale}});
  // Where the strip's Settings entry and the scale's "Reset" are at that scale, laid out
  // headless.
  std::pair<int, int> settings_icon;
  std::pair<int, int> reset;
  {
    HeadlessEditorGui gui(ImVec2(static_cast<float>(kDocumentWiringWidth),
                                 static_cast<float>(kDocumentWiringHeight)));
    ImGui::GetIO().FontGlobalScale = kScale;
    EditorGuiMetrics m;
    gui.frame([&] {
      m.frame_height = ImGui::GetFrameHeight();
      m.frame_with_spacing = ImGui::GetFrameHeightWithSpacing();
    });
    const DefaultPanes panes = default_panes(m, static_cast<float>(kDocumentWiringWidth),
                                             static_cast<float>(kDocumentWiringHeight));
    const float strip_height =
        static_cast<float>(kDocumentWiringHeight) - panes.top - m.frame_height;
    const auto icon = settings_icon_centre(gui, panes.top, strip_height);
    ASSERT_TRUE(icon);
    settings_icon = *icon;

    HeadlessSettingsView view(panes);
    const auto at = view.place_of(gui, U"Reset", true);
    ASSERT_TRUE(at);
    reset = *at;
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0F);
  }

  const auto saved_scale = [&] {
    return json::parse(read_all(app_dir() / "editor_prefs.json")).value("ui_scale", 0.0);
  };
  {
    Started shown = start_shown(default_args(), kDocumentWiringWidth);
    auto& run = shown.run;
    ASSERT_NE(shown.window, 0U) << run->out() << run->err();
    ASSERT_TRUE(shown.first) << run->out() << run->err();
    // Both clicks at once, as a quick hand gives them to a slow frame: the editor takes them
    // one after the other, the second on the view the first opened.
    FakeInput input(display_.get(), shown.window);
    input.clicks_at_once({settings_icon, reset});
    // The panel keeps its own copy at once: the click has been taken.
    const auto shell_prefs = app_dir() / "shell_prefs.json";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      // Read while the editor may be writing it: a torn read is no answer yet.
      const json prefs = json::parse(read_all(shell_prefs), nullptr, false);
      taken = prefs.is_object() && prefs.value("ui_scale", 0.0) == 1.0;
    }
    if (auto g = grab(display_.get(), shown.window)) write_png(*g, "ui-scale-after-reset.png");
    ASSERT_TRUE(taken) << run->out();
    close_window(display_.get(), shown.window);
    EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  }
  EXPECT_DOUBLE_EQ(saved_scale(), 1.0);

  // The next run starts at that scale and, left alone, keeps it.
  {
    Started shown = start_shown(default_args(), kDocumentWiringWidth);
    auto& run = shown.run;
    ASSERT_NE(shown.window, 0U) << run->out() << run->err();
    ASSERT_TRUE(shown.first) << run->out() << run->err();
    close_window(display_.get(), shown.window);
    EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  }
  EXPECT_DOUBLE_EQ(saved_scale(), 1.0);
}

// Of the room's cell centres, how many are off the background: the rays of the lines view cross
// them, the dots view leaves them empty.
int tinted_cell_centres(const Grab& canvas) {
  const auto colours = room_cell_centres(canvas);
  return static_cast<int>(std::count_if(colours.begin(), colours.end(), [](std::uint32_t c) {
    return channel_distance(c, kDarkBackground) > 8;
  }));
}

TEST_F(DocumentWiringWindow, DSwitchesTheScanFromRaysToDotsAndTheChoiceIsSaved) {
  Started shown = start_shown(default_args(), kDocumentWiringWidth);
  auto& run = shown.run;
  ASSERT_NE(shown.window, 0U) << run->out() << run->err();
  ASSERT_TRUE(shown.first) << run->out() << run->err();
  const CanvasPlace place = *shown.place;
  // The lines view: the rays fill the room.
  auto rays = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    return tinted_cell_centres(crop(g, place)) >= 20;
  });
  ASSERT_TRUE(rays) << "no rays in the room";
  write_png(*rays, "document-wiring-lines-view.png");

  FakeInput input(display_.get(), shown.window);
  input.move(place.x + place.width - 40, place.y + place.height - 40);
  input.key(XK_d);
  auto dots = wait_for_frame(display_.get(), shown.window, 30s, [&](const Grab& g) {
    return tinted_cell_centres(crop(g, place)) <= 3;
  });
  if (auto g = grab(display_.get(), shown.window)) write_png(*g, "document-wiring-dots-view.png");
  ASSERT_TRUE(dots) << "the rays are still drawn";

  close_window(display_.get(), shown.window);
  EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  const json saved = json::parse(read_all(app_dir() / "editor_prefs.json"));
  EXPECT_EQ(saved.value("canvas.data_view", ""), "dots") << saved.dump();
}

}  // namespace
