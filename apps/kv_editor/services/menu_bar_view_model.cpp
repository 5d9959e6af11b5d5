/*
 * Turns menu commands into calls on the document and replay services. A command that needs a path
 * hands the dialog service a callback and returns; the work is done in that callback, where an
 * empty optional means no file was chosen and nothing happens. Results come back as codes, and
 * each failed open or save ends in an error toast that names the file.
 */
#include "services/menu_bar_view_model.h"

#include "services/path_text.h"

namespace kv::editor {

void MenuBarViewModel::file_open() {
  dialogs_.show({FileDialogKind::open_project, {}, "Open Project"},
                [this](std::optional<std::filesystem::path> path) {
                  if (path) open_project_(*path);
                });
}

void MenuBarViewModel::file_save() {
  // A document without a path has nowhere to be written, so the command becomes "Save As" and the
  // toast, if any, comes from there.
  if (document_.path().empty()) {
    file_save_as();
    return;
  }
  // Copied before the save, so the toast names the file the write was aimed at.
  const auto path = document_.path();
  const auto result = document_.save();
  if (!result.ok) show_project_save_error(toasts_, path, result.code);
}

void MenuBarViewModel::file_save_as() {
  dialogs_.show({FileDialogKind::save_project, {}, "Save Project As"},
                [this](std::optional<std::filesystem::path> path) {
                  if (!path) return;
                  const auto result = document_.save_as(*path);
                  if (!result.ok) show_project_save_error(toasts_, *path, result.code);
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

void show_project_save_error(IToastBus& toasts, const std::filesystem::path& path,
                             std::int32_t code) {
  constexpr std::int32_t kErrorLevel = 2;
  constexpr std::uint64_t kToastMs = 5000;
  const auto name = display_file_name(path);
  // For "/tmp/a.json" this code gives "a.json: invalid path"; any other failure gives "Couldn't
  // save a.json".
  if (code == static_cast<std::int32_t>(DocumentError::invalid_path)) {
    toasts.push(name + ": invalid path", kErrorLevel, kToastMs);
  } else {
    toasts.push("Couldn't save " + name, kErrorLevel, kToastMs);
  }
}

}  // namespace kv::editor
