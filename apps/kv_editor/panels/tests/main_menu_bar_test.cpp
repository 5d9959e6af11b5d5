#include "panels/main_menu_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "panels/tests/chrome_test_gui.h"
#include "services/tests/fake_services.h"
#include "services/tests/scripted_file_dialogs.h"
#include "services/editor_task_queue.h"
#include "kv/platform/file_identity.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using testing::ChromeTestGui;

namespace fs = std::filesystem;

class RecordingReplay final : public testing::StubReplayService {
 public:
  Status status() const override { return status_; }
  OpenResult open(const fs::path& path) override {
    opened.push_back(path);
    return result;
  }
  Status status_;
  std::vector<fs::path> opened;
  OpenResult result{ReplayOpenCode::invalid_recording, false, {}};
};

// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("kv_menu_test_" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A step of the history that changes nothing: something for Undo and Redo to act on.
class MenuTestStep final : public scene::ICommand {
 public:
  void execute(ecs::Registry&) override {}
  void undo(ecs::Registry&) override {}
  std::string label() const override { return "nudge"; }
};

ActionRegistry default_actions() {
  ActionRegistry registry;
  const auto add = [&registry](const char* id, KeyChord chord) {
    EditorAction action;
    action.id = id;
    action.shortcut = chord;
    action.run = [] {};
    registry.register_action(std::move(action));
  };
  add("file.new", {'n', kModCtrl});
  add("file.open", {'o', kModCtrl});
  add("file.save", {'s', kModCtrl});
  add("file.save_as", {'s', kModCtrl | kModShift});
  add("edit.undo", {'z', kModCtrl});
  add("edit.redo", {'y', kModCtrl});
  add("panel.motor_pid", {'`', 0});
  return registry;
}

// The editor's own "panel.motor_pid": the one writer of the window's flag.
ActionRegistry with_motor_toggle(ActionRegistry registry, bool& shown) {
  EditorAction toggle = *registry.find("panel.motor_pid");
  toggle.run = [&shown] { shown = !shown; };
  registry.register_action(std::move(toggle));
  return registry;
}

// The menu bar over real services where the test can hold them: a scripted dialog back end, a
// recent-files file, a toast bus and the editor's task queue.
class MainMenuBar : public ::testing::Test {
 protected:
  MainMenuBar()
      : script_(std::make_shared<testing::ScriptedFileDialogBackend::Script>()),
        dialogs_(std::make_unique<testing::ScriptedFileDialogBackend>(script_)),
        recent_(refused_, folder_.path() / "recent_files.json"),
        menu_(document_, dialogs_, replay_, recent_, toasts_) {
    menu_.set_about(&about_open_, "About Lumaro Studio");
    menu_.set_post_to_ui([this](std::function<void()> task) { tasks_.post(std::move(task)); });
    gui_.pointer(ImVec2(1000.0F, 800.0F));
  }

  void frame() {
    gui_.frame([&] {
      draw_main_menu_bar(menu_, actions_.actions(), with_motor_ ? &motor_shown_ : nullptr, gate_);
    });
  }
  void click(ImVec2 at) {
    gui_.pointer(at);
    frame();
    gui_.button(0, true);
    frame();
    gui_.button(0, false);
    frame();
  }
  // Hovers along a line, one frame per 2 px, and lists where each hoverable item was first met
  // (greyed ones included); `ids` receives their GUI ids in the same order.
  std::vector<ImVec2> sweep(ImVec2 from, ImVec2 step, int count,
                            std::vector<ImGuiID>* ids = nullptr) {
    std::vector<ImVec2> found;
    std::vector<ImGuiID> seen;
    for (int i = 0; i < count; ++i) {
      const ImVec2 at{from.x + step.x * static_cast<float>(i),
                      from.y + step.y * static_cast<float>(i)};
      gui_.pointer(at);
      frame();
      const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
      if (id == 0 || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      found.push_back(ImVec2(at.x + step.x, at.y + step.y));
    }
    if (ids != nullptr) *ids = seen;
    return found;
  }
  // File, Edit, View, Help.
  std::vector<ImVec2> bar_items() {
    frame();
    const float y = ImGui::GetFrameHeight() * 0.5F;
    return sweep(ImVec2(1.0F, y), ImVec2(2.0F, 0.0F), 120);
  }
  static ImGuiWindow* popup(int depth = 0) {
    const std::string name = "##Menu_0" + std::to_string(depth);
    ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    return w != nullptr && w->Active ? w : nullptr;
  }
  // Opens the bar's menu `index` and lists its enabled items, top to bottom.
  std::vector<ImVec2> open_menu(int index, std::vector<ImGuiID>* ids = nullptr) {
    // Any menu still open would follow the pointer along the bar.
    click(ImVec2(1000.0F, 800.0F));
    const auto bar = bar_items();
    EXPECT_EQ(bar.size(), 4U);
    click(bar[static_cast<std::size_t>(index)]);
    ImGuiWindow* w = popup();
    if (w == nullptr) return {};
    const ImVec2 pos = w->Pos;
    const float height = w->Size.y;
    auto items = sweep(ImVec2(pos.x + 30.0F, pos.y + 1.0F), ImVec2(0.0F, 2.0F),
                       static_cast<int>(height / 2.0F), ids);
    // Back to a neutral spot inside the menu, so that no sub-menu stays open.
    gui_.pointer(ImVec2(pos.x + 30.0F, pos.y + 1.0F));
    frame();
    return items;
  }
  // Opens File > Recent Files and lists the sub-menu's rows, top to bottom, with their ids.
  std::vector<ImVec2> open_recent_rows(std::vector<ImGuiID>* ids = nullptr) {
    const auto items = open_menu(0);
    EXPECT_EQ(items.size(), 7U);
    if (items.size() != 7U) return {};
    gui_.pointer(items[6]);
    frame();
    frame();
    ImGuiWindow* sub = popup(1);
    EXPECT_NE(sub, nullptr);
    if (sub == nullptr) return {};
    // Walk into the sub-menu from its parent row, keeping it open.
    gui_.pointer(ImVec2(sub->Pos.x + 30.0F, items[6].y));
    frame();
    return sweep(ImVec2(sub->Pos.x + 30.0F, sub->Pos.y + 1.0F), ImVec2(0.0F, 2.0F),
                 static_cast<int>(sub->Size.y / 2.0F), ids);
  }
  // The id a label's item has in the menu window `depth`.
  static ImGuiID item_id(const std::string& label, int depth = 0) {
    return ImHashStr(label.c_str(), 0, popup(depth)->ID);
  }
  void run_tasks() {
    for (auto& task : tasks_.take_all()) task();
  }
  // Pumps the dialogs' hand-back until `done` holds (30 s at most).
  template <class Done>
  bool pump_until(Done done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      dialogs_.pump();
      run_tasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  TempFolder folder_;
  std::shared_ptr<testing::ScriptedFileDialogBackend::Script> script_;
  FileDialogsImpl dialogs_;
  testing::FakeDocument document_;
  RecordingReplay replay_;
  settings_json::RefusedFiles refused_;
  RecentFilesStore recent_;
  ToastBusImpl toasts_;
  EditorTaskQueue tasks_;
  ActionRegistry actions_ = with_motor_toggle(default_actions(), motor_shown_);
  bool about_open_ = false;
  bool with_motor_ = true;
  bool motor_shown_ = false;
  // A canvas gesture held, as the shell's gate reads it.
  bool gesture_held_ = false;
  CommandGate gate_{[this] { return gesture_held_; }};
  ChromeTestGui gui_{ImVec2(1600.0F, 900.0F), true};
  MenuBarViewModel menu_;
};

TEST_F(MainMenuBar, EachMenuHoldsItsItemsInOrder) {
  struct Case {
    int menu;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0,
       {"\xEE\xA1\xB3  New Project", "\xEE\xAB\xB3  Open Project...", "\xEE\x85\xA1  Save Project",
        "\xEE\x85\xA1  Save Project As...", "\xEE\xAB\xB3  Open LWR...",
        "\xEE\x85\xA1  Save LWR...", "\xEE\xAB\xB3  Recent Files"}},
      {1, {"\xEE\x85\xA6  Undo", "\xEE\x85\x9A  Redo"}},
      {2, {"Motor PID"}},
      {3, {"\xEE\xA2\x8E  About Lumaro Studio"}},
  };
  for (const Case& c : cases) {
    std::vector<ImGuiID> ids;
    (void)open_menu(c.menu, &ids);
    ASSERT_NE(popup(), nullptr) << c.menu;
    std::vector<ImGuiID> expected;
    for (const std::string& label : c.labels) expected.push_back(item_id(label));
    EXPECT_EQ(ids, expected) << c.menu;
  }
}

TEST_F(MainMenuBar, ShortcutsAreTheRegistrysChordsAsTheyStandNow) {
  struct Case {
    const char* id;
    const char* text;
  };
  const Case defaults[] = {
      {"file.new", "Ctrl+N"},           {"file.open", "Ctrl+O"}, {"file.save", "Ctrl+S"},
      {"file.save_as", "Ctrl+Shift+S"}, {"edit.undo", "Ctrl+Z"}, {"edit.redo", "Ctrl+Y"},
      {"panel.motor_pid", "`"},         {"file.open_lwr", ""},
  };
  for (const Case& c : defaults) {
    EXPECT_EQ(menu_shortcut_text(actions_.actions(), c.id), c.text) << c.id;
  }
  EditorAction renamed = *actions_.find("file.new");
  renamed.shortcut = {'n', kModCtrl | kModAlt};
  actions_.register_action(renamed);
  EXPECT_EQ(menu_shortcut_text(actions_.actions(), "file.new"), "Ctrl+Alt+N");

  // Without "file.open" the item has no chord but still opens the dialog.
  ActionRegistry without_open;
  for (const EditorAction& a : actions_.actions()) {
    if (a.id != "file.open") without_open.register_action(a);
  }
  actions_ = without_open;
  EXPECT_EQ(menu_shortcut_text(actions_.actions(), "file.open"), "");
  const auto items = open_menu(0);
  ASSERT_GE(items.size(), 2U);
  click(items[1]);
  ASSERT_EQ(script_->opened.size(), 1U);
  EXPECT_EQ(script_->opened[0].title, "Open Project");
  EXPECT_FALSE(script_->opened[0].save);
}

TEST_F(MainMenuBar, SaveProjectOnANeverSavedDocumentAsksForAPath) {
  const auto items = open_menu(0);
  ASSERT_EQ(items.size(), 7U);
  click(items[2]);
  ASSERT_EQ(script_->opened.size(), 1U);
  EXPECT_TRUE(script_->opened[0].save);
  EXPECT_EQ(script_->opened[0].title, "Save Project As");
}

TEST_F(MainMenuBar, AnEmptyRecentListCannotOpen) {
  const auto items = open_menu(0);
  ASSERT_EQ(items.size(), 7U);
  gui_.pointer(items[6]);
  frame();
  frame();
  EXPECT_EQ(popup(1), nullptr);
  click(items[6]);
  EXPECT_EQ(popup(1), nullptr);
}

TEST_F(MainMenuBar, RecentEntriesOpenByKindAndNameTheFile) {
  recent_.add(folder_.path() / "plan.lmx", "project");
  recent_.add(folder_.path() / "run.lwr", "lwr");
  // The sub-menu's rows: run.lwr, plan.lmx, Clear Recent, labelled by the file names alone.
  std::vector<ImGuiID> ids;
  const auto rows = open_recent_rows(&ids);
  ASSERT_NE(popup(1), nullptr);
  const ImGuiID sub = popup(1)->ID;
  const int first = 0;
  const int second = 1;
  EXPECT_EQ(ids,
            (std::vector<ImGuiID>{ImHashStr("run.lwr", 0, ImHashData(&first, sizeof(int), sub)),
                                  ImHashStr("plan.lmx", 0, ImHashData(&second, sizeof(int), sub)),
                                  ImHashStr("Clear Recent", 0, sub)}));
  ASSERT_EQ(rows.size(), 3U);
  click(rows[0]);
  ASSERT_EQ(replay_.opened.size(), 1U);
  EXPECT_EQ(replay_.opened[0], folder_.path() / "run.lwr");
  ASSERT_TRUE(toasts_.current().has_value());
  EXPECT_EQ(toasts_.current()->text, "Couldn't open run.lwr: file is not a valid LWR recording");
}

TEST_F(MainMenuBar, RecentProjectFailuresAreToastedAndClearRecentEmptiesTheList) {
  recent_.add(folder_.path() / "plan.lmx", "project");
  auto rows = open_recent_rows();
  ASSERT_EQ(rows.size(), 2U);
  document_.open_result = {DocumentError::write_failed, false, {}};
  click(rows[0]);
  ASSERT_EQ(document_.opened.size(), 1U);
  EXPECT_EQ(toasts_.current()->text, "Couldn't open plan.lmx");

  rows = open_recent_rows();
  ASSERT_EQ(rows.size(), 2U);
  int changed = 0;
  auto watch = recent_.changed().connect([&changed] { ++changed; });
  click(rows[1]);
  EXPECT_TRUE(recent_.entries().empty());
  EXPECT_TRUE(recent_.dirty());
  EXPECT_EQ(changed, 1);
}

TEST_F(MainMenuBar, UndoAndRedoAreGreyedExactlyWhenNothingToDo) {
  document_.execute(std::make_unique<MenuTestStep>());
  // Undo possible, redo not: the greyed Redo does nothing, Undo undoes.
  auto items = open_menu(1);
  ASSERT_EQ(items.size(), 2U);
  click(items[1]);
  EXPECT_TRUE(document_.can_undo());
  EXPECT_FALSE(document_.can_redo());
  items = open_menu(1);
  click(items[0]);
  EXPECT_FALSE(document_.can_undo());
  EXPECT_TRUE(document_.can_redo());
  // The other way round.
  items = open_menu(1);
  click(items[0]);
  EXPECT_FALSE(document_.can_undo());
  EXPECT_TRUE(document_.can_redo());
  items = open_menu(1);
  click(items[1]);
  EXPECT_TRUE(document_.can_undo());
  EXPECT_FALSE(document_.can_redo());
}

// While a canvas gesture is held (a pan with the middle button leaves the left one free for
// the menu) every File and Edit item is greyed and does nothing; the View and Help items act.
TEST_F(MainMenuBar, FileAndEditWaitWhileACanvasGestureIsHeld) {
  document_.execute(std::make_unique<MenuTestStep>());
  document_.undo();
  document_.execute(std::make_unique<MenuTestStep>());
  recent_.add(folder_.path() / "plan.lmx", "project");
  replay_.status_.loaded = true;
  replay_.status_.path = folder_.path() / "run.lwr";
  gesture_held_ = true;

  // Greyed items are still met by the sweep: the File menu's seven, Undo and Redo.
  auto items = open_menu(0);
  ASSERT_EQ(items.size(), 7U);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    items = open_menu(0);
    click(items[i]);
  }
  items = open_menu(0);
  gui_.pointer(items[6]);
  frame();
  frame();
  EXPECT_EQ(popup(1), nullptr) << "Recent Files opened";
  items = open_menu(1);
  ASSERT_EQ(items.size(), 2U);
  click(items[0]);
  items = open_menu(1);
  click(items[1]);
  EXPECT_TRUE(script_->opened.empty()) << script_->opened.front().title;
  EXPECT_TRUE(document_.opened.empty());
  EXPECT_EQ(document_.new_documents, 0);
  EXPECT_EQ(document_.saves, 0);
  EXPECT_FALSE(menu_.unsaved_changes().asking());
  EXPECT_TRUE(document_.can_undo());
  EXPECT_FALSE(document_.can_redo());
  items = open_menu(2);
  ASSERT_EQ(items.size(), 1U);
  click(items[0]);
  EXPECT_TRUE(motor_shown_);
  items = open_menu(3);
  click(items[0]);
  EXPECT_TRUE(about_open_);

  // Let go: the same item acts.
  gesture_held_ = false;
  items = open_menu(1);
  click(items[0]);
  EXPECT_FALSE(document_.can_undo());
  items = open_menu(0);
  click(items[3]);
  ASSERT_EQ(script_->opened.size(), 1U);
  EXPECT_EQ(script_->opened[0].title, "Save Project As");
}

TEST_F(MainMenuBar, MotorPidFlipsItsFlagAndIsAbsentWithoutTheWindow) {
  auto items = open_menu(2);
  ASSERT_EQ(items.size(), 1U);
  click(items[0]);
  EXPECT_TRUE(motor_shown_);
  items = open_menu(2);
  ASSERT_EQ(items.size(), 1U);
  click(items[0]);
  EXPECT_FALSE(motor_shown_);

  with_motor_ = false;
  EXPECT_TRUE(open_menu(2).empty());
  EXPECT_NE(popup(), nullptr);
}

TEST_F(MainMenuBar, AboutRaisesTheDialogsFlag) {
  const auto items = open_menu(3);
  ASSERT_EQ(items.size(), 1U);
  click(items[0]);
  EXPECT_TRUE(about_open_);
}

TEST_F(MainMenuBar, SaveLwrWritesAByteEqualCopyOffTheUiThread) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& b : bytes) b = static_cast<char>(random());
  const fs::path source = folder_.path() / "run.lwr";
  write_file(source, bytes);
  replay_.status_.loaded = true;
  replay_.status_.path = source;
  replay_.status_.opened_as = kv::platform::file_identity(source);
  const fs::path target = folder_.path() / "copy.lwr";

  const auto items = open_menu(0);
  ASSERT_GE(items.size(), 6U);
  click(items[5]);
  ASSERT_EQ(script_->opened.size(), 1U);
  EXPECT_TRUE(script_->opened[0].save);
  EXPECT_EQ(script_->opened[0].title, "Save LWR");
  script_->answers.push_back(target);
  script_->release();
  ASSERT_TRUE(pump_until([this] { return toasts_.current().has_value(); }));
  EXPECT_EQ(toasts_.current()->text, "Saved copy.lwr");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::information);
  EXPECT_EQ(read_file(target), bytes);
  // Nothing but the two recordings and the recent list's folder contents.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    EXPECT_TRUE(entry.path() == source || entry.path() == target) << entry.path();
  }
}

TEST_F(MainMenuBar, SaveLwrSaysWhenNothingIsOpenOrTheCopyFails) {
  const auto items = open_menu(0);
  ASSERT_GE(items.size(), 6U);
  click(items[5]);
  EXPECT_TRUE(script_->opened.empty()) << "no dialog without a recording";
  ASSERT_TRUE(toasts_.current().has_value());
  EXPECT_EQ(toasts_.current()->text, "No recording is open to save");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::error);

  toasts_.dismiss();
  const fs::path source = folder_.path() / "run.lwr";
  write_file(source, "recorded bytes");
  replay_.status_.loaded = true;
  replay_.status_.path = source;
  replay_.status_.opened_as = kv::platform::file_identity(source);
  const fs::path target = folder_.path() / "missing" / "copy.lwr";
  menu_.file_save_lwr();
  script_->answers.push_back(target);
  script_->release();
  ASSERT_TRUE(pump_until([this] { return toasts_.current().has_value(); }));
  EXPECT_EQ(toasts_.current()->text, "Couldn't save copy.lwr: No such file or directory");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::error);
  EXPECT_FALSE(fs::exists(target));
}

// The copy is of the recording open: a file put in its place since it was opened is not saved
// as it, and a missing one is named as the file that is missing.
TEST_F(MainMenuBar, SaveLwrRefusesAFileChangedSinceItWasOpenedAndNamesTheSource) {
  const fs::path source = folder_.path() / "swap.lwr";
  write_file(source, "the recording opened");
  replay_.status_.loaded = true;
  replay_.status_.path = source;
  replay_.status_.opened_as = kv::platform::file_identity(source);
  const fs::path other = folder_.path() / "other.lwr";
  write_file(other, "another recording, longer than the one opened");
  fs::rename(other, source);
  const fs::path target = folder_.path() / "swapcopy.lwr";
  const auto save = [&] {
    toasts_.dismiss();
    menu_.file_save_lwr();
    script_->answers.push_back(target);
    script_->release();
    EXPECT_TRUE(pump_until([this] { return toasts_.current().has_value(); }));
  };
  save();
  EXPECT_EQ(toasts_.current()->text,
            "Couldn't save a copy of swap.lwr: the file changed on disk since it was opened");
  EXPECT_EQ(toasts_.current()->level, ToastLevel::error);
  EXPECT_FALSE(fs::exists(target));

  fs::remove(source);
  save();
  EXPECT_EQ(toasts_.current()->text, "Couldn't save a copy of swap.lwr: No such file or directory");
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kv::editor
