// A Lua row's console, the queues that carry lines and loaded scripts from other threads to the
// rows, the Save and Load of script files, and editing a row's script in an outside editor.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv/core/logging.h"
#include "kv/lua/script_text.h"
#include "services/file_dialogs.h"
#include "widgets/editor_widgets.h"
#include "widgets/lua_row.h"

extern char** environ;

namespace kv::editor {

std::function<void(const std::filesystem::path&)> lua_row_external_launcher =
    launch_with_desktop_opener;

namespace {

namespace fs = std::filesystem;

struct Queues {
  std::mutex row_mutex;
  std::vector<std::pair<std::uint32_t, kv::lua::LogEntry>> row_lines;
  std::mutex live_mutex;
  std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>> live_lines;
  std::mutex loaded_mutex;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> loaded;
  std::mutex launch_mutex;
  std::vector<pid_t> launchers;
};

Queues& queues() {
  static Queues q;
  return q;
}

// Keeps the newest lines of each stage: a stage over its bound loses its oldest lines.
void trim_live_queue(std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>>& lines) {
  std::unordered_map<std::uint64_t, std::size_t> excess;
  for (const auto& line : lines) ++excess[line.first];
  bool over = false;
  for (auto& [stage, count] : excess) {
    count = count > kLuaLiveQueueLinesPerStage ? count - kLuaLiveQueueLinesPerStage : 0;
    over |= count > 0;
  }
  if (!over) return;
  std::erase_if(lines, [&](const auto& line) {
    auto& left = excess[line.first];
    if (left == 0) return false;
    --left;
    return true;
  });
}

// Finished launchers, collected without waiting.
void reap_launchers() {
  auto& q = queues();
  const std::lock_guard lock(q.launch_mutex);
  std::erase_if(q.launchers, [](pid_t pid) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

std::int64_t file_time_ns(const fs::path& path, std::uintmax_t* size) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::system_error(errno != 0 ? errno : EINVAL, std::generic_category(),
                            "cannot read the time of " + path.string());
  }
  if (size != nullptr) *size = static_cast<std::uintmax_t>(st.st_size);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The scratch file is ours alone: created 0600, never through a link someone left there.
void write_scratch_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

fs::path scratch_base_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME");
      cache != nullptr && *cache != '\0' && fs::path(cache).is_absolute()) {
    return cache;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home) / ".cache";
  }
  return fs::temp_directory_path();
}

}  // namespace

void reset_lua_row_queues_for_tests() {
  auto& q = queues();
  {
    const std::lock_guard lock(q.row_mutex);
    q.row_lines.clear();
  }
  {
    const std::lock_guard lock(q.live_mutex);
    q.live_lines.clear();
  }
  const std::lock_guard lock(q.loaded_mutex);
  q.loaded.clear();
}

void push_console_line(RowCache& cache, kv::lua::LogEntry entry) {
  while (cache.console.size() >= kLuaConsoleLines) cache.console.pop_front();
  cache.console.push_back(std::move(entry));
}

void post_row_console_line(std::uint32_t key, kv::lua::LogEntry entry) {
  auto& q = queues();
  const std::lock_guard lock(q.row_mutex);
  q.row_lines.emplace_back(key, std::move(entry));
}

void drain_row_console_queue() {
  auto& q = queues();
  std::vector<std::pair<std::uint32_t, kv::lua::LogEntry>> lines;
  {
    const std::lock_guard lock(q.row_mutex);
    lines.swap(q.row_lines);
  }
  for (auto& [key, entry] : lines) {
    if (RowCache* cache = find_row_cache(key)) push_console_line(*cache, std::move(entry));
  }
}

void drain_live_log_queue() {
  auto& q = queues();
  std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>> lines;
  {
    const std::lock_guard lock(q.live_mutex);
    lines.swap(q.live_lines);
  }
  if (lines.empty()) return;
  std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>> waiting;
  for (auto& line : lines) {
    const auto key = lua_row_key_of_stage(line.first);
    RowCache* cache = key ? find_row_cache(*key) : nullptr;
    if (cache == nullptr) {
      waiting.push_back(std::move(line));
    } else {
      push_console_line(*cache, std::move(line.second));
    }
  }
  if (waiting.empty()) return;
  const std::lock_guard lock(q.live_mutex);
  waiting.insert(waiting.end(), std::make_move_iterator(q.live_lines.begin()),
                 std::make_move_iterator(q.live_lines.end()));
  q.live_lines.swap(waiting);
  trim_live_queue(q.live_lines);
}

std::vector<std::pair<std::string, std::string>> take_loaded_scripts(std::uint32_t key) {
  auto& q = queues();
  std::vector<std::pair<std::string, std::string>> out;
  const std::lock_guard lock(q.loaded_mutex);
  std::erase_if(q.loaded, [&](auto& entry) {
    if (std::get<0>(entry) != key) return false;
    out.emplace_back(std::move(std::get<1>(entry)), std::move(std::get<2>(entry)));
    return true;
  });
  return out;
}

kv::lua::LogSink make_lua_live_row_log_sink(std::uint64_t stage_index) {
  return [stage_index](const kv::lua::LogEntry& entry) {
    auto& q = queues();
    const std::lock_guard lock(q.live_mutex);
    q.live_lines.emplace_back(stage_index, entry);
    // Trimmed in batches so that a logging stage pays for it rarely.
    if (q.live_lines.size() > 2 * kLuaLiveQueueLinesPerStage) trim_live_queue(q.live_lines);
  };
}

std::string lua_console_copy_text(const RowCache& cache, std::size_t count) {
  const std::size_t n = std::min(count, cache.console.size());
  std::string out;
  for (std::size_t i = cache.console.size() - n; i < cache.console.size(); ++i) {
    const auto& entry = cache.console[i];
    out += entry.level == 1 ? "[W] " : entry.level == 2 ? "[E] " : "[I] ";
    out += entry.text;
    out += '\n';
  }
  return out;
}

void draw_row_console(RowCache& cache) {
  ImGui::TextUnformatted("Console:");
  // Each button beside the one before, or below it where a narrow pane has no room.
  (void)ui::same_line_if_fits(ui::button_width("Clear"));
  if (lua_row_button_pressed("Clear", true)) cache.console.clear();
  (void)ui::same_line_if_fits(ui::button_width("Copy last 200"));
  if (lua_row_button_pressed("Copy last 200", true)) {
    ImGui::SetClipboardText(lua_console_copy_text(cache).c_str());
  }
  const float max_scroll = ImGui::GetScrollMaxY();
  const bool host_at_end = ImGui::GetScrollY() >= max_scroll - 2.0f || max_scroll <= 0.0f;
  if (ImGui::BeginChild("##lua_console", ImVec2(-1.0f, 100.0f), true,
                        ImGuiWindowFlags_HorizontalScrollbar)) {
    for (const auto& entry : cache.console) {
      const ImVec4 colour = entry.level == 1   ? ImVec4(1.0f, 0.78f, 0.0f, 1.0f)
                            : entry.level == 2 ? ImVec4(0.9f, 0.3f, 0.3f, 1.0f)
                                               : ImGui::GetStyleColorVec4(ImGuiCol_Text);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      ImGui::TextUnformatted(entry.text.c_str(), entry.text.c_str() + entry.text.size());
      ImGui::PopStyleColor();
    }
    if (host_at_end) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();
}

fs::path lua_scratch_path(std::uint32_t key) {
  const std::string tag =
      lua_row_instance_tag.empty() ? std::to_string(::getpid()) : lua_row_instance_tag;
  const fs::path folder = scratch_base_folder() / "kavora" / ("lua_scratch-" + tag);
  fs::create_directories(folder);
  // Scripts may hold what the user keeps private: the folder is the user's alone.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  char name[16];
  std::snprintf(name, sizeof(name), "%08x", key);
  return folder / (std::string(name) + ".lua");
}

void launch_with_desktop_opener(const fs::path& path) {
  reap_launchers();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = "xdg-open";
  std::string argument = path.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    kv::core::logger()->warn("lua row: could not start xdg-open: {}", std::strerror(rc));
    return;
  }
  auto& q = queues();
  const std::lock_guard lock(q.launch_mutex);
  q.launchers.push_back(pid);
}

void draw_external_edit_controls(RowCache& cache, nlohmann::json& spec, bool& changed) {
  reap_launchers();
  if (lua_row_button_pressed("Open externally", false)) {
    const auto& params = spec["params"];
    const std::string script = params.contains("script") && params["script"].is_string()
                                   ? params["script"].get<std::string>()
                                   : std::string();
    try {
      if (cache.scratch_path.empty())
        cache.scratch_path = lua_scratch_path(ImGui::GetID("##lua_row"));
      write_scratch_file(cache.scratch_path, script);
      cache.loaded_time = file_time_ns(cache.scratch_path, nullptr);
      cache.external_editing = true;
      if (lua_row_external_launcher) lua_row_external_launcher(cache.scratch_path);
    } catch (const std::exception& e) {
      push_console_line(cache, {2, std::string("Open externally failed: ") + e.what()});
    }
  }
  if (cache.external_editing) {
    ui::same_line_if_fits(ui::button_width("Stop external editing"));
    if (lua_row_button_pressed("Stop external editing", false)) {
      cache.external_editing = false;
      std::error_code ec;
      if (!cache.scratch_path.empty()) fs::remove(cache.scratch_path, ec);
      cache.scratch_path.clear();
      cache.polled_size = 0;
      cache.polled_time = 0;
    }
  }
  if (!cache.external_editing || cache.scratch_path.empty()) return;
  const std::int64_t now = lua_row_now_ns();
  if (now - cache.last_poll_ns <= 249'999'999) return;
  cache.last_poll_ns = now;
  std::uintmax_t size = 0;
  std::int64_t time = 0;
  try {
    time = file_time_ns(cache.scratch_path, &size);
  } catch (const std::exception&) {
    return;
  }
  if (size == cache.polled_size && time == cache.polled_time && time != cache.loaded_time) {
    if (auto text = kv::lua::read_script_file(cache.scratch_path)) {
      cache.loaded_time = time;
      const auto& params = spec["params"];
      const std::string applied = params.contains("script") && params["script"].is_string()
                                      ? params["script"].get<std::string>()
                                      : std::string();
      if (*text != applied) {
        recompile_row(cache, spec, *text);
        changed = true;
      }
    }
  }
  cache.polled_size = size;
  cache.polled_time = time;
}

void on_lua_save_dialog(std::uint32_t key, const std::string& script,
                        const std::optional<fs::path>& path) {
  if (!path || path->empty()) return;
  std::string error;
  if (kv::lua::write_script_file(*path, script, &error)) {
    post_row_console_line(key, {0, "Saved to " + path->string()});
  } else {
    post_row_console_line(key, {2, "Save failed: " + error});
  }
}

void on_lua_load_dialog(std::uint32_t key, const std::optional<fs::path>& path) {
  if (!path || path->empty()) return;
  std::string error;
  auto text = kv::lua::read_script_file(*path, &error);
  if (!text) {
    post_row_console_line(key, {2, "Load failed: " + error});
    return;
  }
  auto& q = queues();
  const std::lock_guard lock(q.loaded_mutex);
  q.loaded.emplace_back(key, std::move(*text), path->string());
}

void request_lua_save(std::uint32_t key, const std::string& script) {
  if (lua_row_dialog_window == nullptr) return;
  lua_row_dialog_window->show(
      {FileDialogKind::save_lua_script, {}, ""},
      [key, script](std::optional<fs::path> path) { on_lua_save_dialog(key, script, path); });
}

void request_lua_load(std::uint32_t key) {
  if (lua_row_dialog_window == nullptr) return;
  lua_row_dialog_window->show(
      {FileDialogKind::open_lua_script, {}, ""},
      [key](std::optional<fs::path> path) { on_lua_load_dialog(key, path); });
}

}  // namespace kv::editor
