#pragma once
// The workbench of one Lua stage in the transformer chain: parameters, the script in the code
// editor with checks, completion and tooltips, a console fed by the row and the live stage,
// script files, editing in an outside editor, and the Lua workspace window.
//
//   CompletionState, member_access_prefix, completion_trigger, format_signature_with_active
//   WorkspaceLink, WatchStep, open/close/draw_lua_workspace, parse_watch_expression,
//       evaluate_watch, draw_json_tree
//   RowCache, PendingReplace, draw_lua_transformer_row and its steps
//   the console queues (row lines, live lines, loaded scripts) and the file exchange
//   LuaRowContext: what the rows share (the slots their owner fills, the row caches by
//       position, the queues); its owner hands it to every row it draws
//
// Everything runs on the UI thread, except the queue posts, which any thread may call.

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/core/time_source.h"
#include "kv/devices/scan_frame.h"
#include "kv/lua/log_entry.h"
#include "kv/lua/lua_transformer.h"
#include "lua/api_annotations.h"
#include "lua/completion.h"
#include "lua/local_declarations.h"
#include "lua/script_checker.h"
#include "widgets/code_editor/code_editor.h"

namespace kv::editor {

class IFileDialogs;

// --- Completion, signature help and hover -------------------------------------------------

// FNV-1a 64 over the whole text, seeded with the offset basis XOR the length, so that any edit
// of the same length (overwrite, paste over a selection, undo) still changes it.
std::uint64_t lua_text_fingerprint(std::string_view text);

// The member chain before a final "." or ":" of the text before the cursor, ':' as '.'.
std::string member_access_prefix(std::string_view before);
// What the completion list offers; the numbers are the list's own.
enum class CompletionMode : std::int32_t { none = 0, members = 1, identifiers = 2 };

// Whether to open the list and in which mode.
std::pair<bool, CompletionMode> completion_trigger(std::string_view before, bool changed,
                                                   bool forced);
// "min(a: kv_buffer, b: kv_buffer, [out: kv_buffer?])"
std::string format_signature_with_active(const kv::lua::ApiFunction& function, std::int32_t active);
// Byte offset of (line, byte column) in a text, clamped to the line and the text.
std::size_t lua_text_offset(std::string_view text, std::int32_t line, std::int32_t column);

struct CompletionState {
  bool open = false;
  std::vector<kv::lua::CompletionItem> items;
  std::string typed;
  std::int32_t selected = 0;
  CompletionMode mode = CompletionMode::none;
  // Anchor and cursor columns are bytes of the line, converted from the editor's display
  // columns.
  std::int32_t anchor_line = 0;
  std::int32_t anchor_column = 0;
  std::int32_t cursor_line = 0;
  std::int32_t cursor_column = 0;
  std::uint64_t text_length = 0;
  std::uint64_t text_fingerprint = 0;
  bool signature_shown = false;
  const kv::lua::ApiFunction* signature = nullptr;
  std::int32_t active_argument = 0;
  std::int32_t hover_line = -1;
  std::int32_t hover_column = -1;
  std::int64_t hover_since_ns = 0;
  std::optional<kv::lua::HoverInfo> hover_info;
  bool hover_shown = false;
  float rect_min_x = 0.0f;
  float rect_min_y = 0.0f;
  float rect_max_x = 0.0f;
  float rect_max_y = 0.0f;

  // `now_ns` times the hover's pause.
  void update(CodeEditor& editor, const std::string& text,
              const std::vector<kv::lua::LocalDeclaration>& declarations,
              const kv::lua::ApiAnnotations& api, const nlohmann::json& schema, ImVec2 mouse,
              std::int64_t now_ns);
  void draw(CodeEditor& editor, const std::string& text);
  void accept(CodeEditor& editor, const std::string& text, const kv::lua::CompletionItem& item);
  void reset();

 private:
  void hide_hover_();
};

// --- Lua workspace window ------------------------------------------------------------------

struct WorkspaceLink {
  bool open = false;
  std::shared_ptr<kv::lua::LuaTraceState> trace;
  std::vector<std::string> watches;
  std::string watch_input;
};

enum class WatchStepKind : std::uint8_t { field = 0, index = 1 };

struct WatchStep {
  WatchStepKind kind = WatchStepKind::field;
  std::string text;  // the field's name, or the index's decimal digits
};

bool is_identifier_char(char c);
bool parse_watch_expression(std::string_view expression, std::vector<WatchStep>& steps);
nlohmann::json evaluate_watch(std::string_view expression, const nlohmann::json& state);
void draw_json_tree(const char* name, const nlohmann::json& value);
void open_lua_workspace(WorkspaceLink& link, kv::lua::LuaTransformer* transformer);
void close_lua_workspace(WorkspaceLink& link, kv::lua::LuaTransformer* transformer);
void draw_lua_workspace(WorkspaceLink& link, const std::string& title,
                        kv::lua::LuaTransformer* transformer);

// --- The row ---------------------------------------------------------------------------------

class LuaRowContext;

struct PendingReplace {
  std::string text;
  std::string label;
  bool pending = false;    // the question is to be asked
  bool confirmed = false;  // answered "Replace": the row takes the text when next drawn
  void clear() {
    text.clear();
    label.clear();
    pending = false;
    confirmed = false;
  }
};

struct RowCache {
  std::unique_ptr<kv::lua::LuaTransformer> transformer;
  std::string applied_script;
  bool last_allow_unsafe = false;
  std::int32_t last_time_budget = kv::lua::kDefaultTimeBudgetMs;
  std::unique_ptr<CodeEditor> editor = std::make_unique<CodeEditor>();
  bool editor_ready = false;
  bool editor_focused_last_frame = false;
  bool unsaved_edits = false;
  std::optional<kv::devices::ScanFrame> capture;
  std::int64_t capture_time_ns = 0;
  PendingReplace pending_replacement;
  std::string compile_error;
  nlohmann::json parameter_schema = nlohmann::json::object();
  std::deque<kv::lua::LogEntry> console;
  std::map<int, std::string> error_markers;
  std::vector<kv::lua::LocalDeclaration> declarations;
  CompletionState completion;
  float editor_height = 260.0f;
  std::vector<kv::lua::ScriptDiagnostic> diagnostics;
  std::int64_t last_text_change_ns = 0;
  // The text the row last scanned (the list keeps its own, which accepting moves on).
  std::uint64_t seen_length = 0;
  std::uint64_t seen_fingerprint = lua_text_fingerprint("");
  bool diagnostics_stale = false;
  WorkspaceLink workspace;
  // External editing.
  std::filesystem::path scratch_path;
  std::int64_t loaded_time = 0;
  std::uintmax_t polled_size = 0;
  std::int64_t polled_time = 0;
  std::int64_t last_poll_ns = 0;
  bool external_editing = false;
  // The user ticked "Allow unsafe stdlib" on this row, which opts this entry in.
  bool unsafe_opt_in = false;
  std::uint32_t key = 0;
  // The context that holds this row and whose slots it reads; null for a row held elsewhere,
  // which has no slots filled.
  LuaRowContext* rows = nullptr;
};

// Draws the row into the current window; true when it changed the stage's chain entry.
bool draw_lua_transformer_row(LuaRowContext& rows, nlohmann::json& spec, std::uint64_t stage_index);
// An entry of title (behind its icon) over a detail in disabled text wrapped to `width`; the
// entry is as tall as its lines. True when clicked.
bool draw_two_line_selectable(const char* id, const char* icon, const char* title,
                              const char* detail, float width);

void do_compile(RowCache& cache, const nlohmann::json& params);
bool recompile_row(RowCache& cache, nlohmann::json& spec, const std::string& script);
bool draw_lua_params(nlohmann::json& spec, const nlohmann::json& schema);
std::map<int, std::string> build_error_markers(const RowCache& cache);
bool row_has_user_script(const RowCache& cache, const nlohmann::json& spec);
bool editor_text_matches(std::string_view script, std::string_view editor_text);
void set_pending_replace(RowCache& cache, std::string text, std::string label);
// The first item of the status line: "Unsaved edits", "Compile error", "Compiled" or
// "Warnings: N".
std::string lua_row_status_text(const RowCache& cache);
// Runs the row's "Capture", "Run once" and "Restart" as their buttons do.
void capture_row_frame(RowCache& cache);
bool run_row_once(RowCache& cache, nlohmann::json& spec);
bool restart_row(RowCache& cache, nlohmann::json& spec);

// --- Console, queues and the file exchange --------------------------------------------------

inline constexpr std::size_t kLuaConsoleLines = 500;
// The live log queue keeps the newest lines of each stage that no row has drawn yet.
inline constexpr std::size_t kLuaLiveQueueLinesPerStage = 500;

void push_console_line(RowCache& cache, kv::lua::LogEntry entry);
// What "Copy last 200" puts on the clipboard.
std::string lua_console_copy_text(const RowCache& cache, std::size_t count = 200);
void draw_row_console(RowCache& cache);
void draw_external_edit_controls(RowCache& cache, nlohmann::json& spec, bool& changed);
// The scratch file of a row key in this instance's scratch folder ("lua_scratch-<tag>"; an empty
// tag: the process id). Throws std::filesystem::filesystem_error when the folder cannot be made.
std::filesystem::path lua_scratch_path(std::string_view instance_tag, std::uint32_t key);

// --- The rows' shared context --------------------------------------------------------------

// The console lines, live log lines and loaded scripts waiting for their rows, and the desktop
// openers not yet reaped. Any thread may post; the sinks and dialog callbacks the context hands
// out hold it, so a late post never reaches a context that is gone.
struct LuaRowQueues;

// What the Lua rows drawn by one owner share: the slots the owner fills, every row's cache by
// its position key (kept until the context goes: the editor's lives as long as the program) and
// the queues. The owner hands it to each row it draws. UI thread, except where marked.
class LuaRowContext {
 public:
  LuaRowContext();
  virtual ~LuaRowContext();
  LuaRowContext(const LuaRowContext&) = delete;
  LuaRowContext& operator=(const LuaRowContext&) = delete;

  // The frame the editor shows, or null.
  std::function<const kv::devices::ScanFrame*()> frame_source;
  // The dialogs the rows' Save and Load open; null: the buttons do nothing.
  IFileDialogs* dialogs = nullptr;
  // Whether the current document's stages may have the unsafe standard library.
  std::function<bool()> unsafe_opt_in;
  // Opens a file in the desktop's editor; at first launch_with_desktop_opener.
  std::function<void(const std::filesystem::path&)> external_launcher;
  // The clock of the typing pause, the captures and the scratch polls; null: the steady clock.
  std::shared_ptr<const kv::core::TimeSource> clock;
  // Names this instance's scratch folder ("lua_scratch-<tag>"); empty: the process id.
  std::string instance_tag;

  // Now on `clock`, in nanoseconds.
  std::int64_t now_ns() const;

  // The cache of a row key, made and brought up to the stage's settings (script, unsafe library,
  // time budget: a change recompiles).
  RowCache& ensure_row(std::uint32_t key, nlohmann::json& spec);
  // The cache of a row key, or null when that row was never drawn.
  RowCache* find_row(std::uint32_t key);
  // The row key last drawn for a stage index.
  std::optional<std::uint32_t> key_of_stage(std::uint64_t stage_index) const;
  // Records that the row of `key` is being drawn for `stage_index`.
  void begin_row(std::uint64_t stage_index, std::uint32_t key);
  std::uint64_t drawing_stage() const { return drawing_stage_; }

  // A row's state is kept by chain position, but the user's "Allow unsafe stdlib" tick belongs
  // to the stage it was ticked for: whoever puts another stage at a position (a move, a
  // removal, a replaced chain) drops that position's opt-in, or every one, before the rows are
  // drawn again.
  void drop_unsafe_opt_in(std::uint64_t stage_index);
  void drop_unsafe_opt_ins();

  // Any thread: a console line for the row of `key`, shown when that row is next drawn.
  void post_console_line(std::uint32_t key, kv::lua::LogEntry entry);
  // A sink for the live stage at `stage_index`: its lines wait until a row of that stage is
  // drawn, the newest kLuaLiveQueueLinesPerStage of each stage. Any thread may call it.
  kv::lua::LogSink live_log_sink(std::uint64_t stage_index) const;
  // live_log_sink for any stage index, for whoever makes the live stages later: it holds the
  // queues, not the context.
  std::function<kv::lua::LogSink(std::uint64_t)> live_log_sinks() const;
  void drain_console_queue();
  void drain_live_log_queue();
  // The scripts loaded for the row of `key` since the last call: (text, path).
  std::vector<std::pair<std::string, std::string>> take_loaded_scripts(std::uint32_t key);
  // Starts the save and load dialogs of a row through `dialogs`.
  void request_save(std::uint32_t key, const std::string& script);
  void request_load(std::uint32_t key);

  // The default launcher: xdg-open with the path as its one argument, in its own session, with
  // its standard streams on /dev/null; finished launchers are reaped without waiting.
  void launch_with_desktop_opener(const std::filesystem::path& path);
  void reap_launchers();

  // True the first time a template without metadata is noted, so its warning is logged once.
  bool note_template_without_metadata(std::string_view id);

  // Whether a press of a row button reached the row of `stage_index` other than through the
  // GUI, taking it when `label` matches. The editor has no other way: a test rig overrides
  // these to script its clicks.
  virtual bool take_scripted_press(std::uint64_t stage_index, std::string_view label);
  virtual bool has_scripted_press(std::uint64_t stage_index) const;

 private:
  std::unordered_map<std::uint32_t, RowCache> rows_;
  std::unordered_map<std::uint64_t, std::uint32_t> stage_keys_;
  std::uint64_t drawing_stage_ = 0;
  std::set<std::string, std::less<>> templates_without_metadata_;
  std::shared_ptr<LuaRowQueues> queues_;
};

// A button of the row being drawn; a scripted press of the row's context counts as a click.
bool lua_row_button_pressed(RowCache& cache, const char* label, bool small);

}  // namespace kv::editor
