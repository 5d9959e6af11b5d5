/*
 * Builds, as plain data, what a desktop shell would be given: the window's relaunch properties and
 * a jump list of workspace tasks and recent files. build_jump_list does most of the work,
 * filtering the fixed task table by the available modes and turning recent paths into links
 * through recent_file_title and make_recent_link. Nothing here keeps state between calls, and the
 * two functions that would hand the data to a shell have empty bodies.
 */
#include "platform/jump_list.h"

#include <algorithm>

namespace kv::editor::shell {

// An overlong path is dropped, not shortened, since a cut path would name another file.
// build_jump_list takes an empty program path as a reason to abort.
std::string program_path_if_known(std::string_view module_path) {
  if (module_path.empty() || module_path.size() >= kShellPathLimit) return {};
  return std::string(module_path);
}

std::vector<ShellProperty> window_shell_properties(std::string_view program_path,
                                                   std::string_view display_name,
                                                   std::string_view app_user_model_id) {
  std::string command;
  std::string icon;
  if (!program_path.empty()) {
    // The quotes keep a path with spaces together as one program name, and ",0" picks the first
    // icon in the file. For C:\My Apps\kv.exe the icon text is C:\My Apps\kv.exe,0. An empty path
    // leaves both texts empty, and add then skips them.
    command = "\"" + std::string(program_path) + "\"";
    icon = std::string(program_path) + ",0";
  }
  std::vector<ShellProperty> out;
  const auto add = [&](ShellPropertyKey key, std::string_view text) {
    if (!text.empty()) out.push_back(ShellProperty{key, std::string(text)});
  };
  add(ShellPropertyKey::relaunch_command, command);
  add(ShellPropertyKey::relaunch_display_name, display_name);
  add(ShellPropertyKey::relaunch_icon, icon);
  add(ShellPropertyKey::app_user_model_id, app_user_model_id);
  return out;
}

const std::array<JumpListTask, 4>& jump_list_tasks() {
  // The static table and its string literals last for the whole run, so the returned reference and
  // the views in it stay valid.
  static const std::array<JumpListTask, 4> tasks = {{
      {"New Simulation", "--workspace simulation", "Open a new editor in the Simulation workspace",
       kv::runtime::ModeId::Simulation},
      {"Open Replay", "--workspace replay", "Open a new editor ready to replay a LWR file",
       kv::runtime::ModeId::Replay},
      {"Connect to Sensor", "--workspace gateway", "Open a new editor in the Gateway workspace",
       kv::runtime::ModeId::Gateway},
      {"Start Proxy", "--workspace proxy", "Open a new editor in the Proxy workspace",
       kv::runtime::ModeId::Proxy},
  }};
  return tasks;
}

JumpListLink make_recent_link(std::string_view program_path, std::string_view file_path,
                              std::string_view title, std::string_view app_user_model_id) {
  JumpListLink link;
  link.path = std::string(program_path);
  // Quoted so that a path with spaces arrives as a single argument.
  link.arguments = "\"" + std::string(file_path) + "\"";
  link.icon_path = std::string(program_path);
  link.icon_index = 0;
  link.title = std::string(title);
  link.app_user_model_id = std::string(app_user_model_id);
  return link;
}

std::string recent_file_title(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  // For C:\data\run.lwr the last separator is at 7, so the title starts at 8 and is run.lwr. A
  // path without a separator is its own title.
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

JumpListModel build_jump_list(const JumpListInput& in) {
  JumpListModel model;
  if (in.app_user_model_id.empty()) return model;
  if (in.program_path.empty()) {
    model.outcome = JumpListOutcome::aborted;
    return model;
  }
  model.outcome = JumpListOutcome::committed;
  if (in.tasks_enabled) {
    for (const auto& task : jump_list_tasks()) {
      // The table sets the order of the tasks; in.modes only decides which appear.
      if (std::find(in.modes.begin(), in.modes.end(), task.workspace) == in.modes.end()) continue;
      JumpListLink link;
      link.path = in.program_path;
      link.arguments = std::string(task.arguments);
      link.icon_path = in.program_path;
      link.description = std::string(task.description);
      link.title = std::string(task.title);
      link.app_user_model_id = std::string(in.app_user_model_id);
      model.tasks.push_back(std::move(link));
    }
  }
  for (const auto& path : in.recent_paths) {
    // The limit counts links made, not paths looked at, so skipped paths use up no slot. With
    // min_slots 2 and the paths "logs/", "a/x.lwr", "b/y.lwr" and "c/z.lwr", the links are x.lwr
    // and y.lwr. With 0 slots there are none.
    if (model.recent.size() >= in.min_slots) break;
    const std::string title = recent_file_title(path);
    if (path.empty() || title.empty()) continue;
    model.recent.push_back(make_recent_link(in.program_path, path, title, in.app_user_model_id));
  }
  if (!model.recent.empty()) {
    model.recent_category = std::string(in.display_name) + " Recent";
  }
  return model;
}

void apply_window_shell_properties(SDL_Window*, const EditorAppIdentity&) {
  // The window layer exposes no native handle that carries shell properties here.
}

void update_jump_list(const std::vector<RecentFileEntry>&, const EditorAppIdentity&,
                      const EditorCapabilities&) {
  // No desktop jump list to rebuild on this platform.
}

}  // namespace kv::editor::shell
