#pragma once
// The editor's main menu bar laid out headless, for a case to find where the real window shows
// a menu's items: the editor's own menu over stand-ins for the services it reads, a recent-files
// list read from a file, and the editor's file chords (their shortcut texts widen the File menu,
// and a sub-menu opens right of it).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "panels/main_menu_bar.h"
#include "services/file_dialogs.h"
#include "services/recent_files.h"
#include "services/tests/fake_services.h"
#include "services/toast_bus.h"
#include "ui/editor_actions.h"
#include "view_models/menu_bar_view_model.h"
#include "window_tests/editor_program_harness.h"

namespace kv::test::program {

class HeadlessMenuBar {
 public:
  explicit HeadlessMenuBar(const fs::path& recent_file)
      : recent_(refused_, recent_file), menu_(document_, dialogs_, replay_, recent_, toasts_) {
    namespace ed = kv::editor;
    recent_.load();
    menu_.set_about(nullptr, "About Lumaro Studio");
    struct FileChord {
      const char* id;
      std::uint32_t key;
      std::uint8_t mods;
    };
    for (const FileChord& c :
         {FileChord{"file.new", 'n', ed::kModCtrl}, FileChord{"file.open", 'o', ed::kModCtrl},
          FileChord{"file.save", 's', ed::kModCtrl},
          FileChord{"file.save_as", 's',
                    static_cast<std::uint8_t>(ed::kModCtrl | ed::kModShift)}}) {
      ed::EditorAction action;
      action.id = c.id;
      action.shortcut.key = c.key;
      action.shortcut.mods = c.mods;
      actions_.push_back(std::move(action));
    }
  }
  HeadlessMenuBar(const HeadlessMenuBar&) = delete;
  HeadlessMenuBar& operator=(const HeadlessMenuBar&) = delete;

  // One frame's menu bar, to draw in `HeadlessEditorGui::frame`.
  void draw() { kv::editor::draw_main_menu_bar(menu_, actions_, &motor_shown_, open_gate_); }

  // Lays the bar out in `gui` and opens the File menu there; where "File" is on the bar, none
  // when it was not drawn.
  std::optional<std::pair<int, int>> open_file_menu(HeadlessEditorGui& gui) {
    const auto bar = [this] { draw(); };
    gui.frame(bar);
    gui.frame(bar);
    const auto file = gui.text_centre(U"File");
    if (!file) return std::nullopt;
    gui.click(ImVec2(static_cast<float>(file->first), static_cast<float>(file->second)), bar);
    gui.frame(bar);
    return file;
  }

 private:
  // Never answers: the menu's layout does not depend on it.
  class UnansweredDialogs final : public kv::editor::IFileDialogs {
   public:
    void show(kv::editor::FileDialogRequest, Callback) override {}
    void pump() override {}
  };

  kv::editor::testing::FakeDocument document_;
  UnansweredDialogs dialogs_;
  kv::editor::testing::StubReplayService replay_;
  kv::editor::settings_json::RefusedFiles refused_;
  kv::editor::RecentFilesStore recent_;
  kv::editor::ToastBusImpl toasts_;
  kv::editor::MenuBarViewModel menu_;
  std::vector<kv::editor::EditorAction> actions_;
  bool motor_shown_ = false;
  const kv::editor::CommandGate open_gate_;
};

}  // namespace kv::test::program
