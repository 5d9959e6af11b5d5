#include "services/menu_bar_view_model.h"

namespace kv::editor {

void MenuBarViewModel::file_open() {
  dialogs_.show({FileDialogKind::open_project, {}, "Open Project"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) open_project_(*path);
                });
}

void MenuBarViewModel::file_save_as() {
  dialogs_.show({FileDialogKind::save_project, {}, "Save Project As"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) (void)document_.save_as(*path);
                });
}

void MenuBarViewModel::file_open_lwr() {
  dialogs_.show({FileDialogKind::open_recording, {}, "Open LWR"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) open_recording_(*path);
                });
}

void MenuBarViewModel::file_save_lwr() {
  dialogs_.show({FileDialogKind::save_recording, {}, "Save LWR"},
                [](std::optional<std::filesystem::path>) {});
}

void MenuBarViewModel::open_recent(const RecentFileEntry& entry) {
  if (entry.kind == "lwr") {
    open_recording_(entry.path);
  } else {
    open_project_(entry.path);
  }
}

void MenuBarViewModel::open_project_(const std::filesystem::path& path) {
  const auto result = document_.open(path);
  if (!result.ok) show_project_open_error(toasts_, path, result.code);
}

void MenuBarViewModel::open_recording_(const std::filesystem::path& path) {
  const auto result = replay_.open(path);
  if (!result.opened) show_recording_open_error(toasts_, path, result.code);
}

}  // namespace kv::editor
