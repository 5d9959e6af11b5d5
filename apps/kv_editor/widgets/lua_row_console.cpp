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

// Moves text between threads and a Lua row. Log sinks and dialog callbacks append to mutex-guarded
// queues, and LuaRowContext drains those queues into each row's console or hands loaded scripts
// over by row key. The queues sit behind a shared_ptr, so a sink or dialog callback that outlives
// the context still has somewhere to write. The outside editor works through a scratch file
// instead: the script is written there, an opener is started on it, and later draws poll the file
// and recompile the row once a changed file has settled.
extern char** environ;

namespace kv::editor {

namespace fs = std::filesystem;

// Each mutex guards only the vector declared after it. No function here holds two of them at once,
// so there is no lock order to keep; a new path that needs two would have to set one.
struct LuaRowQueues {
  std::mutex row_mutex;
  std::vector<std::pair<std::uint32_t, kv::lua::LogEntry>> row_lines;
  std::mutex live_mutex;
  // Keyed by stage index rather than row key, because a sink knows only its stage. key_of_stage
  // does the translation when the queue is drained.
  std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>> live_lines;
  std::mutex loaded_mutex;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> loaded;
  std::mutex launch_mutex;
  // Child processes started by launch_with_desktop_opener that have not been waited for yet; reap
  // removes them as they finish.
  std::vector<pid_t> launchers;
};

namespace {

// Keeps the newest lines of each stage: a stage over its bound loses its oldest lines.
void trim_live_queue(std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>>& lines) {
  // First the line count per stage, then how many of that stage's lines must go. With a bound of
  // 100, a stage holding 130 lines gets 30 and a stage holding 80 gets 0.
  std::unordered_map<std::uint64_t, std::size_t> excess;
  for (const auto& line : lines) ++excess[line.first];
  bool over = false;
  for (auto& [stage, count] : excess) {
    count = count > kLuaLiveQueueLinesPerStage ? count - kLuaLiveQueueLinesPerStage : 0;
    over |= count > 0;
  }
  if (!over) return;
  // Lines sit oldest first, so using up the excess from the front removes the oldest and keeps the
  // order of the rest. The counts are captured by reference, so a copy of the predicate made by
  // the algorithm still shares them.
  std::erase_if(lines, [&](const auto& line) {
    auto& left = excess[line.first];
    if (left == 0) return false;
    --left;
    return true;
  });
}

// Finished launchers, collected without waiting.
void reap(LuaRowQueues& q) {
  const std::lock_guard lock(q.launch_mutex);
  std::erase_if(q.launchers, [](pid_t pid) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A result of 0 means the child is still running and stays listed. ECHILD means there is no
    // such child left to wait for, so keeping its pid would retry forever.
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

// Modification time in nanoseconds since the epoch, so 5 s and 7 ns gives 5'000'000'007. It throws
// for a missing path and for anything but a regular file; lstat does not follow a link, so a link
// is refused too. Pass null when the size is not needed.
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
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_CLOEXEC
  // keeps the descriptor out of a process spawned meanwhile. The 0600 mode applies only when the
  // file is created, not when an existing one is truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop advances by what was accepted. An
    // interrupted call is repeated from the same position.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Takes the first usable choice: an absolute XDG_CACHE_HOME, then .cache under HOME, then the
// system's temporary folder. A relative XDG_CACHE_HOME is ignored, since it would depend on the
// working directory.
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

// A free function over the queues, so that dialog callbacks can post without a LuaRowContext.
void post_line(LuaRowQueues& q, std::uint32_t key, kv::lua::LogEntry entry) {
  const std::lock_guard lock(q.row_mutex);
  q.row_lines.emplace_back(key, std::move(entry));
}

// The dialog results; no path or an empty one for a cancelled dialog.
void on_save_dialog(LuaRowQueues& q, std::uint32_t key, const std::string& script,
                    const std::optional<fs::path>& path) {
  if (!path || path->empty()) return;
  std::string error;
  if (kv::lua::write_script_file(*path, script, &error)) {
    post_line(q, key, {0, "Saved to " + path->string()});
  } else {
    post_line(q, key, {2, "Save failed: " + error});
  }
}

void on_load_dialog(LuaRowQueues& q, std::uint32_t key, const std::optional<fs::path>& path) {
  if (!path || path->empty()) return;
  std::string error;
  auto text = kv::lua::read_script_file(*path, &error);
  if (!text) {
    post_line(q, key, {2, "Load failed: " + error});
    return;
  }
  // Locked only after the file has been read, so slow disk access never holds up a thread draining
  // the queue.
  const std::lock_guard lock(q.loaded_mutex);
  q.loaded.emplace_back(key, std::move(*text), path->string());
}

}  // namespace

LuaRowContext::LuaRowContext()
    : external_launcher([this](const fs::path& path) { launch_with_desktop_opener(path); }),
      queues_(std::make_shared<LuaRowQueues>()) {}

LuaRowContext::~LuaRowContext() = default;

// Makes room before appending, so the console never ends up above kLuaConsoleLines and the oldest
// lines go first.
void push_console_line(RowCache& cache, kv::lua::LogEntry entry) {
  while (cache.console.size() >= kLuaConsoleLines) cache.console.pop_front();
  cache.console.push_back(std::move(entry));
}

void LuaRowContext::post_console_line(std::uint32_t key, kv::lua::LogEntry entry) {
  post_line(*queues_, key, std::move(entry));
}

// Swaps the queue out under the lock and delivers after releasing it, so posting threads wait only
// for the swap. A line whose row no longer exists is dropped.
void LuaRowContext::drain_console_queue() {
  auto& q = *queues_;
  std::vector<std::pair<std::uint32_t, kv::lua::LogEntry>> lines;
  {
    const std::lock_guard lock(q.row_mutex);
    lines.swap(q.row_lines);
  }
  for (auto& [key, entry] : lines) {
    if (RowCache* cache = find_row(key)) push_console_line(*cache, std::move(entry));
  }
}

// Unlike drain_console_queue, lines that find no row are kept for a later drain, since their stage
// may not be matched to a row yet.
void LuaRowContext::drain_live_log_queue() {
  auto& q = *queues_;
  std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>> lines;
  {
    const std::lock_guard lock(q.live_mutex);
    lines.swap(q.live_lines);
  }
  if (lines.empty()) return;
  std::vector<std::pair<std::uint64_t, kv::lua::LogEntry>> waiting;
  for (auto& line : lines) {
    const auto key = key_of_stage(line.first);
    RowCache* cache = key ? find_row(*key) : nullptr;
    if (cache == nullptr) {
      waiting.push_back(std::move(line));
    } else {
      push_console_line(*cache, std::move(line.second));
    }
  }
  if (waiting.empty()) return;
  const std::lock_guard lock(q.live_mutex);
  // New lines may have arrived while the lock was free. The undelivered ones are older, so they go
  // in front, and the swap installs the merged list. Trimming then keeps a stage that never finds
  // a row from growing without limit.
  waiting.insert(waiting.end(), std::make_move_iterator(q.live_lines.begin()),
                 std::make_move_iterator(q.live_lines.end()));
  q.live_lines.swap(waiting);
  trim_live_queue(q.live_lines);
}

// Removes and returns the scripts loaded for this row as text and path pairs, in the order they
// were queued. Entries for other rows stay. A second call returns nothing until another load
// finishes.
std::vector<std::pair<std::string, std::string>> LuaRowContext::take_loaded_scripts(
    std::uint32_t key) {
  auto& q = *queues_;
  std::vector<std::pair<std::string, std::string>> out;
  const std::lock_guard lock(q.loaded_mutex);
  std::erase_if(q.loaded, [&](auto& entry) {
    if (std::get<0>(entry) != key) return false;
    out.emplace_back(std::move(std::get<1>(entry)), std::move(std::get<2>(entry)));
    return true;
  });
  return out;
}

namespace {

// The returned sink owns a share of the queues and no pointer to the context. It copies each entry
// under the lock, as it only borrows it from the caller.
kv::lua::LogSink live_sink(std::shared_ptr<LuaRowQueues> queues, std::uint64_t stage_index) {
  return [queues = std::move(queues), stage_index](const kv::lua::LogEntry& entry) {
    auto& q = *queues;
    const std::lock_guard lock(q.live_mutex);
    q.live_lines.emplace_back(stage_index, entry);
    // Trimmed in batches so that a logging stage pays for it rarely.
    if (q.live_lines.size() > 2 * kLuaLiveQueueLinesPerStage) trim_live_queue(q.live_lines);
  };
}

}  // namespace

kv::lua::LogSink LuaRowContext::live_log_sink(std::uint64_t stage_index) const {
  return live_sink(queues_, stage_index);
}

std::function<kv::lua::LogSink(std::uint64_t)> LuaRowContext::live_log_sinks() const {
  return [queues = queues_](std::uint64_t stage_index) { return live_sink(queues, stage_index); };
}

// Text of the newest count lines, oldest of them first, one per line with a level tag. With 500
// lines and a count of 200 it starts at index 300; a count above the size yields everything.
// Levels other than 1 and 2 are tagged as information.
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
  if (lua_row_button_pressed(cache, "Clear", true)) cache.console.clear();
  (void)ui::same_line_if_fits(ui::button_width("Copy last 200"));
  if (lua_row_button_pressed(cache, "Copy last 200", true)) {
    ImGui::SetClipboardText(lua_console_copy_text(cache).c_str());
  }
  // Read before BeginChild, while the host is still the current window; inside the child the same
  // calls would report the child's scroll. Two pixels of slack count as the end, and so does a
  // host with nothing to scroll.
  const float max_scroll = ImGui::GetScrollMaxY();
  const bool host_at_end = ImGui::GetScrollY() >= max_scroll - 2.0f || max_scroll <= 0.0f;
  if (ImGui::BeginChild("##lua_console", ImVec2(-1.0f, 100.0f), true,
                        ImGuiWindowFlags_HorizontalScrollbar)) {
    for (const auto& entry : cache.console) {
      const ImVec4 colour = entry.level == 1   ? ImVec4(1.0f, 0.78f, 0.0f, 1.0f)
                            : entry.level == 2 ? ImVec4(0.9f, 0.3f, 0.3f, 1.0f)
                                               : ImGui::GetStyleColorVec4(ImGuiCol_Text);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      // Unformatted, so a percent sign in a script's output is shown as it is. Passing the end
      // pointer also keeps text after an embedded null character.
      ImGui::TextUnformatted(entry.text.c_str(), entry.text.c_str() + entry.text.size());
      ImGui::PopStyleColor();
    }
    if (host_at_end) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();
}

// Builds the scratch file's path and creates its folder, throwing if that fails. Without an
// instance tag the process id names the folder, so two running editors do not share one. The key
// becomes eight hex digits: 0x1a2b gives 00001a2b.lua.
fs::path lua_scratch_path(std::string_view instance_tag, std::uint32_t key) {
  const std::string tag =
      instance_tag.empty() ? std::to_string(::getpid()) : std::string(instance_tag);
  const fs::path folder = scratch_base_folder() / "kavora" / ("lua_scratch-" + tag);
  fs::create_directories(folder);
  // Scripts may hold what the user keeps private: the folder is the user's alone.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  char name[16];
  std::snprintf(name, sizeof(name), "%08x", key);
  return folder / (std::string(name) + ".lua");
}

void LuaRowContext::reap_launchers() { reap(*queues_); }

// Starts xdg-open without waiting for it. The pid is recorded only after a successful spawn, and
// each launch first collects openers that have finished, so they do not pile up as zombies.
void LuaRowContext::launch_with_desktop_opener(const fs::path& path) {
  reap_launchers();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  // The child gets /dev/null for its standard streams, so it neither reads the editor's terminal
  // nor writes to it.
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // A session of its own detaches the opener from the editor's terminal and its signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // argv needs writable char pointers, so both strings are local copies that must live until the
  // spawn call returns.
  std::string program = "xdg-open";
  std::string argument = path.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, which is why rc rather than errno is reported.
  if (rc != 0) {
    kv::core::logger()->warn("lua row: could not start xdg-open: {}", std::strerror(rc));
    return;
  }
  auto& q = *queues_;
  const std::lock_guard lock(q.launch_mutex);
  q.launchers.push_back(pid);
}

// Call it on every draw: besides the buttons, it polls the scratch file. It sets changed only when
// an outside edit was applied and never clears it, so the caller initialises it.
void draw_external_edit_controls(RowCache& cache, nlohmann::json& spec, bool& changed) {
  if (cache.rows != nullptr) cache.rows->reap_launchers();
  if (lua_row_button_pressed(cache, "Open externally", false)) {
    const auto& params = spec["params"];
    const std::string script = params.contains("script") && params["script"].is_string()
                                   ? params["script"].get<std::string>()
                                   : std::string();
    try {
      if (cache.scratch_path.empty())
        cache.scratch_path = lua_scratch_path(
            cache.rows != nullptr ? std::string_view(cache.rows->instance_tag) : std::string_view(),
            ImGui::GetID("##lua_row"));
      write_scratch_file(cache.scratch_path, script);
      // Remembering the time of our own write keeps the poll below from taking it for an outside
      // edit.
      cache.loaded_time = file_time_ns(cache.scratch_path, nullptr);
      cache.external_editing = true;
      if (cache.rows != nullptr && cache.rows->external_launcher) {
        cache.rows->external_launcher(cache.scratch_path);
      }
    } catch (const std::exception& e) {
      push_console_line(cache, {2, std::string("Open externally failed: ") + e.what()});
    }
  }
  if (cache.external_editing) {
    ui::same_line_if_fits(ui::button_width("Stop external editing"));
    if (lua_row_button_pressed(cache, "Stop external editing", false)) {
      cache.external_editing = false;
      // The error code overload keeps a failed removal from throwing out of the draw.
      std::error_code ec;
      if (!cache.scratch_path.empty()) fs::remove(cache.scratch_path, ec);
      cache.scratch_path.clear();
      // Forgets the last poll, so a later session cannot match against this one's file.
      cache.polled_size = 0;
      cache.polled_time = 0;
    }
  }
  if (!cache.external_editing || cache.scratch_path.empty()) return;
  const std::int64_t now = cache.rows != nullptr ? cache.rows->now_ns() : 0;
  // Polls at most once every 250 ms, so drawing does not touch the file on each frame.
  if (now - cache.last_poll_ns <= 249'999'999) return;
  cache.last_poll_ns = now;
  std::uintmax_t size = 0;
  std::int64_t time = 0;
  try {
    time = file_time_ns(cache.scratch_path, &size);
  } catch (const std::exception&) {
    // Some editors save by replacing the file, so it may be missing for a moment; the next poll
    // tries again.
    return;
  }
  // A change counts only when two polls in a row see the same size and time, so a file still being
  // written is left alone. If a save lands between polls 1 and 2, poll 2 records it and poll 3
  // loads it.
  if (size == cache.polled_size && time == cache.polled_time && time != cache.loaded_time) {
    if (auto text = kv::lua::read_script_file(cache.scratch_path)) {
      // Set only after a successful read, so a failed one is retried at the next poll.
      cache.loaded_time = time;
      const auto& params = spec["params"];
      const std::string applied = params.contains("script") && params["script"].is_string()
                                      ? params["script"].get<std::string>()
                                      : std::string();
      // A save that leaves the text as it was moves the time but causes no recompile.
      if (*text != applied) {
        recompile_row(cache, spec, *text);
        changed = true;
      }
    }
  }
  cache.polled_size = size;
  cache.polled_time = time;
}

// The callback holds its own copy of the script, so the file gets the text as it was when the save
// was requested, whatever is edited while the dialog is open.
void LuaRowContext::request_save(std::uint32_t key, const std::string& script) {
  if (dialogs == nullptr) return;
  dialogs->show({FileDialogKind::save_lua_script, {}, ""},
                [queues = queues_, key, script](std::optional<fs::path> path) {
                  on_save_dialog(*queues, key, script, path);
                });
}

// The chosen script is not applied here. It waits in the queue until take_loaded_scripts is called
// with the same key; a failure reaches the console instead.
void LuaRowContext::request_load(std::uint32_t key) {
  if (dialogs == nullptr) return;
  dialogs->show({FileDialogKind::open_lua_script, {}, ""},
                [queues = queues_, key](std::optional<fs::path> path) {
                  on_load_dialog(*queues, key, path);
                });
}

}  // namespace kv::editor
