#pragma once
// The editor's identity towards the desktop shell and its jump list: the window's relaunch
// properties, four tasks that open a new editor in a workspace, and the recent files.
//
//   program_path_if_known      the executable's path, or empty when too long for the shell
//   window_shell_properties    the relaunch command, name, icon and identifier, in setting order
//   build_jump_list            the whole jump list as the shell would receive it
//   make_recent_link           one recent-file entry
//   apply_window_shell_properties, update_jump_list   the calls the shell makes
//
// This desktop has no per-window shell properties and no jump list: the two calls are no-ops
// and the models are what they would hand over. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/runtime/mode_id.h"

struct SDL_Window;

namespace kv::editor {
struct EditorAppIdentity;
struct EditorCapabilities;
struct RecentFileEntry;
}  // namespace kv::editor

namespace kv::editor::shell {

// The shell takes paths of at most 259 characters; a longer (or empty) one counts as unknown.
inline constexpr std::size_t kShellPathLimit = 260;
std::string program_path_if_known(std::string_view module_path);

enum class ShellPropertyKey : std::uint8_t {
  relaunch_command,
  relaunch_display_name,
  relaunch_icon,
  app_user_model_id,
};

struct ShellProperty {
  ShellPropertyKey key;
  std::string value;
  friend bool operator==(const ShellProperty&, const ShellProperty&) = default;
};

// The properties set on the window, in order, each only when its text is not empty.
std::vector<ShellProperty> window_shell_properties(std::string_view program_path,
                                                   std::string_view display_name,
                                                   std::string_view app_user_model_id);

struct JumpListTask {
  std::string_view title;
  std::string_view arguments;
  std::string_view description;
  kv::runtime::ModeId workspace;
};
const std::array<JumpListTask, 4>& jump_list_tasks();

// A shell link: the program started with arguments, its icon, title and identifier.
struct JumpListLink {
  std::string path;
  std::string arguments;
  std::string icon_path;
  int icon_index = 0;
  std::string description;
  std::string title;
  std::string app_user_model_id;
  friend bool operator==(const JumpListLink&, const JumpListLink&) = default;
};

JumpListLink make_recent_link(std::string_view program_path, std::string_view file_path,
                              std::string_view title, std::string_view app_user_model_id);

// The text after the last "\" or "/"; empty when the path ends in one.
std::string recent_file_title(std::string_view path);

enum class JumpListOutcome : std::uint8_t {
  skipped,    // no identifier: nothing is touched
  aborted,    // the program's path is unknown: the list is begun and abandoned
  committed,  // tasks (possibly none) and, when any link was made, the recent category
};

struct JumpListModel {
  JumpListOutcome outcome = JumpListOutcome::skipped;
  std::vector<JumpListLink> tasks;
  std::vector<JumpListLink> recent;
  std::optional<std::string> recent_category;  // appended only with at least one link
};

struct JumpListInput {
  std::vector<std::string> recent_paths;  // in list order
  std::string_view display_name;
  std::string_view app_user_model_id;
  bool tasks_enabled = true;  // the capabilities' flag byte 2
  std::vector<kv::runtime::ModeId> modes;
  std::string program_path;   // empty when unknown
  std::size_t min_slots = 0;  // what the shell reports it shows
};

JumpListModel build_jump_list(const JumpListInput& input);

// Sets the window's relaunch properties; without a native window handle, as always here, does
// nothing.
void apply_window_shell_properties(SDL_Window* window, const EditorAppIdentity& identity);

// Rebuilds the desktop's jump list from the recent files. This desktop keeps no jump list, so it
// does nothing; the recent-files coordinator calls it all the same.
void update_jump_list(const std::vector<RecentFileEntry>& recent, const EditorAppIdentity& identity,
                      const EditorCapabilities& capabilities);

}  // namespace kv::editor::shell
