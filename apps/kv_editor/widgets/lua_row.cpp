// The Lua row: one stage's workbench, drawn frame by frame on the UI thread. The row keeps a
// transformer of its own, apart from the live pipeline's, and compiles it whenever the script
// or its options change so that errors, parameters and checks show at once.

#include "widgets/lua_row.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "kv/core/logging.h"
#include "kv/lua/traceback.h"
#include "lua/lua_templates.h"
#include "platform/gui_keys.h"
#include "ui/modal_pass.h"
#include "ui/utf8_cut.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {

namespace {

using nlohmann::json;

// A press scripted on the row's context counts as a click.
bool take_scripted_press(const RowCache& cache, const char* label) {
  // A cache gets its context in ensure_row; without one there are no scripted presses and only the
  // mouse counts.
  return cache.rows != nullptr &&
         cache.rows->take_scripted_press(cache.rows->drawing_stage(), label);
}

// The scripted press is asked for on the left of the `||`, so it is asked for even in a frame
// where the mouse clicked too. With the order swapped, a real click would skip the question.
bool row_button(const RowCache& cache, const char* label) {
  const bool clicked = ImGui::Button(label);
  return take_scripted_press(cache, label) || clicked;
}

bool row_small_button(const RowCache& cache, const char* label) {
  const bool clicked = ImGui::SmallButton(label);
  return take_scripted_press(cache, label) || clicked;
}

// Replaces a missing or non-object "params" with an empty object, so callers can index the result
// freely. The reference points into `spec` and is valid only as long as that entry stays in place.
json& params_of(json& spec) {
  if (!spec.contains("params") || !spec["params"].is_object()) spec["params"] = json::object();
  return spec["params"];
}

// A value of another type counts as missing, here and in the three readers below, so a malformed
// document yields the fallback and not a json type exception.
std::string string_or(const json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Reads any json number through a double, so 2.9 becomes 2 and 1e12 becomes 2147483647. The clamp
// has to come before the cast, because converting an out-of-range double to an integer is
// undefined; NaN passes through a clamp and is therefore turned away first.
std::int32_t int_or(const json& object, const char* key, std::int32_t fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  if (std::isnan(v)) return fallback;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

double number_or(const json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// The unsafe library only with the document's opt-in or this row's own.
bool effective_allow_unsafe(const RowCache& cache, const json& params) {
  // The stored flag is required but not sufficient: when it is true and neither opt-in is given,
  // the answer is still false. Code that needs to know what the row runs with must ask here and
  // not read the flag.
  if (!bool_or(params, "allow_unsafe_stdlib", false)) return false;
  return cache.unsafe_opt_in ||
         (cache.rows != nullptr && cache.rows->unsafe_opt_in && cache.rows->unsafe_opt_in());
}

// Turns a schema that is not an object into an empty one, so the script checks and the completion
// get an object in either case.
json schema_for_checks(const RowCache& cache) {
  return cache.parameter_schema.is_object() ? cache.parameter_schema : json::object();
}

// Checks `text` against cache.declarations, so the declarations must have been scanned from the
// same text beforehand; both callers do that. The markers are not rebuilt here.
void refresh_diagnostics(RowCache& cache, std::string_view text) {
  cache.diagnostics = kv::lua::check_script(
      text, cache.declarations, kv::lua::builtin_api_annotations(), schema_for_checks(cache));
  cache.diagnostics_stale = false;
}

// The completion state belongs to the text being replaced, so it is dropped together with it.
void replace_editor_text(RowCache& cache, const std::string& text) {
  cache.editor->set_text(text);
  cache.completion.reset();
}

// Keeps the markers in the cache as well as in the editor: the row compares against this copy
// every frame and hands new ones over only when they differ.
void hand_markers(RowCache& cache) {
  cache.error_markers = build_error_markers(cache);
  cache.editor->set_error_markers(cache.error_markers);
}

// The first location in an error text, as one marker.
void add_traceback_marker(std::map<int, std::string>& markers, const std::string& text) {
  if (const auto location = kv::lua::parse_traceback(text)) {
    markers.emplace(location->line, location->message);
  }
}

// Drops a UTF-8 sequence that the end of the text cuts short.
std::string without_partial_tail(std::string text) {
  // Steps back over the continuation bytes (10xxxxxx), so that text[start - 1] is the last byte
  // that can begin a character.
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // An empty text, or one made of continuation bytes alone, has no lead byte to judge by and is
  // returned unchanged.
  if (start == 0) return text;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  // The lead byte tells how long its sequence should be. For a text ending in E2 82, start stops
  // just after E2, need is 3 and only 2 bytes are there, so both go; with E2 82 AC all 3 are
  // present and the text stays whole.
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > 1 && text.size() - (start - 1) < need) text.resize(start - 1);
  return text;
}

// The minimum starts at the largest 16-bit value so that the first distance replaces or equals it.
// An empty scan therefore reads 65535/0/0/0.
struct DistanceFigures {
  std::uint32_t min = 65535;
  std::uint64_t mean = 0;
  std::uint32_t max = 0;
  std::uint64_t zero = 0;
};

// Collects the figures in one pass, with a 64-bit sum so that adding many 16-bit distances does
// not overflow. The mean is an integer division: the distances 0, 3 and 4 give min 0, mean 2, max
// 4 and one zero.
DistanceFigures figures_of(const std::vector<std::uint16_t>& distances) {
  DistanceFigures f;
  std::uint64_t sum = 0;
  for (const auto d : distances) {
    f.min = std::min<std::uint32_t>(f.min, d);
    f.max = std::max<std::uint32_t>(f.max, d);
    sum += d;
    if (d == 0) ++f.zero;
  }
  f.mean = distances.empty() ? 0 : sum / distances.size();
  return f;
}

// The order min/mean/max/zero has to match the heading that run_row_once prints in front of it.
std::string figures_text(const DistanceFigures& f) {
  return std::to_string(f.min) + "/" + std::to_string(f.mean) + "/" + std::to_string(f.max) + "/" +
         std::to_string(f.zero);
}

// Compares byte for byte, so a template with a single edited character already counts as the
// user's own script.
bool is_template_text(std::string_view text) {
  return std::any_of(lua_templates.begin(), lua_templates.end(),
                     [&](const LuaTemplate& t) { return t.text == text; });
}

// Returns the applied script when the editor holds the same text apart from carriage returns and a
// final newline, otherwise the editor's text. That way a template still compares equal to itself
// after passing through the editor. The result refers to `applied` or `scratch`, so both must
// outlive its use.
const std::string& current_row_text(const RowCache& cache, const std::string& applied,
                                    std::string& scratch) {
  scratch = cache.editor->text();
  return editor_text_matches(applied, scratch) ? applied : scratch;
}

// Inserts the picked snippet at the editor's side only; nothing is compiled until the text is
// applied. EndPopup may be called only when BeginPopup returned true, hence the early return.
void draw_quick_api_popup(RowCache& cache) {
  if (!ImGui::BeginPopup("##lua_quick_api")) return;
  const float width = ImGui::GetTextLineHeight() * 24.0f;
  for (const auto& snippet : lua_quick_api_snippets) {
    const std::string key(snippet.key);
    const std::string title(snippet.title);
    const std::string detail(snippet.detail);
    ImGui::PushID(key.c_str());
    const bool picked =
        draw_two_line_selectable("##snippet", "\xee\x85\x90", title.c_str(), detail.c_str(), width);
    if (take_scripted_press(cache, ("snippet: " + title).c_str()) || picked) {
      cache.editor->insert_text(snippet.text);
      cache.completion.reset();
      // Set at once so that the markers built later in this frame leave out error locations, which
      // refer to the applied script. The row works the flag out again from the texts after the
      // editor is drawn.
      cache.unsaved_edits = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
  ImGui::EndPopup();
}

// Applies a picked template directly when the row is blank or already holds that template, and
// otherwise leaves the choice to the replacement question. Returns true only when the spec was
// changed, so a pick that still awaits an answer does not count.
bool draw_templates_popup(RowCache& cache, json& spec) {
  bool changed = false;
  if (!ImGui::BeginPopup("##lua_templates")) return false;
  const float width = ImGui::GetTextLineHeight() * 22.0f;
  for (std::size_t i = 0; i < lua_templates.size(); ++i) {
    const auto& t = lua_templates[i];
    const LuaTemplateMeta* meta = lua_template_metadata(t.id);
    if (meta == nullptr) {
      // The popup is drawn every frame, but the context answers true only once per id, so the
      // warning is logged a single time.
      if (cache.rows != nullptr && cache.rows->note_template_without_metadata(t.id)) {
        kv::core::logger()->warn("lua templates picker: no metadata registered for '{}'", t.id);
      }
    }
    const std::string icon = meta != nullptr ? std::string(meta->icon) : std::string();
    const std::string description = meta != nullptr ? std::string(meta->description)
                                                    : std::string("(no description registered)");
    const std::string name(t.display_name);
    ImGui::PushID(static_cast<int>(i));
    const bool picked = draw_two_line_selectable("##tpl", meta != nullptr ? icon.c_str() : nullptr,
                                                 name.c_str(), description.c_str(), width);
    if (take_scripted_press(cache, ("template: " + name).c_str()) || picked) {
      std::string scratch;
      const json& params = spec["params"];
      const std::string applied = string_or(params, "script", "");
      const std::string& current = current_row_text(cache, applied, scratch);
      const bool blank = current.find_first_not_of(" \t\r\n") == std::string::npos;
      // Unapplied edits count too, since `current` is the editor's text whenever it really differs
      // from the applied script.
      if (!blank && current != t.text) {
        set_pending_replace(cache, std::string(t.text), "template: " + name);
      } else {
        // Cleared before the compile, because do_compile hands param_values to the transformer and
        // the old values belong to the script being replaced.
        spec["params"]["param_values"] = json::object();
        changed |= recompile_row(cache, spec, std::string(t.text));
      }
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
  ImGui::EndPopup();
  return changed;
}

// The replacement confirmed in the question: the row's script becomes it.
bool apply_confirmed_replacement(RowCache& cache, json& spec) {
  // Carries out a confirmed answer exactly once: clear() at the end drops the confirmation
  // together with the text, so the second call in draw_replacement_question or the next frame does
  // not replace again.
  if (!cache.pending_replacement.confirmed) return false;
  params_of(spec)["param_values"] = json::object();
  const std::string text = cache.pending_replacement.text;
  const bool changed = recompile_row(cache, spec, text);
  cache.pending_replacement.clear();
  return changed;
}

// Takes a replacement from set_pending_replace through three states: pending opens the popup, the
// Replace button sets confirmed, and apply_confirmed_replacement writes the spec. The confirmation
// is looked for both before and after the modal is handed over, because the modal may run at once
// or only after this function has returned.
bool draw_replacement_question(RowCache& cache, json& spec) {
  // Confirmed in the modal pass of the frame before.
  bool changed = apply_confirmed_replacement(cache, spec);
  if (cache.pending_replacement.pending) {
    // Only the flag is lowered, so OpenPopup is called once per request; the text and label stay
    // for the modal and the later replacement.
    cache.pending_replacement.pending = false;
    ImGui::OpenPopup("##lua_confirm_replace");
  }
  // The question is drawn with the frame's modals (the cache lives as long as the row context);
  // the answer is carried out here, where the stage's entry is at hand.
  const std::uint64_t stage = cache.rows != nullptr ? cache.rows->drawing_stage() : 0;
  // The lambda may run after this call has returned, so it takes the stage by value and leaves
  // `spec` alone, and the buttons inside only change the cache.
  ui::draw_in_modal_pass([&cache, stage] {
    if (!ImGui::BeginPopupModal("##lua_confirm_replace", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize)) {
      return;
    }
    // Scripted presses are asked for by the row's stage.
    if (cache.rows != nullptr) cache.rows->begin_row(stage, cache.key);
    ImGui::TextWrapped("Replace the current script with %s?",
                       cache.pending_replacement.label.c_str());
    ImGui::TextDisabled("Your current script will be lost. Save it first if you want to keep it.");
    ImGui::Spacing();
    if (row_button(cache, "Replace")) {
      cache.pending_replacement.confirmed = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (row_button(cache, "Cancel")) {
      cache.pending_replacement.clear();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  });
  // Drawn at once where no pass is open: answered now.
  changed |= apply_confirmed_replacement(cache, spec);
  return changed;
}

// Edits the stored options and returns true when one changed. It does not compile: the row
// compares the effective library setting afterwards, and ensure_row picks up the time budget.
bool draw_advanced(RowCache& cache, json& spec) {
  bool changed = false;
  const bool scripted =
      cache.rows != nullptr && cache.rows->has_scripted_press(cache.rows->drawing_stage());
  // The header is evaluated first so that it is drawn in either case. A waiting scripted press
  // lets the body run under a closed header, since its controls could not take the press
  // otherwise.
  if (!ImGui::CollapsingHeader("Advanced") && !scripted) return false;
  json& params = params_of(spec);
  // The box shows what the row compiles with: a project's wish alone is not enough.
  bool allow = effective_allow_unsafe(cache, params);
  // The label is longer than a narrow pane is wide: it wraps beside the box, and clicking it
  // ticks the box as a checkbox's own label would.
  bool clicked = ImGui::Checkbox("##allow_unsafe_stdlib", &allow);
  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::TextWrapped("Allow unsafe stdlib (io/os/require)");
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    allow = !allow;
    clicked = true;
  }
  if (take_scripted_press(cache, "Allow unsafe stdlib (io/os/require)")) {
    allow = !allow;
    clicked = true;
  }
  if (clicked) {
    // The flag and the row's opt-in are written together. With the flag alone
    // effective_allow_unsafe could stay false and the box would be clear again in the next frame;
    // clearing both means a flag set later by the document does not count on an old tick.
    params["allow_unsafe_stdlib"] = allow;
    cache.unsafe_opt_in = allow;
    if (allow) {
      kv::core::logger()->warn(
          "lua row: the unsafe standard library was allowed by the user for this stage");
    }
    changed = true;
  }
  if (allow) {
    ImGui::PushStyleColor(ImGuiCol_Text, 0xFF3CC8F0);
    ImGui::TextWrapped(
        "This script can read files and launch processes. Only enable for scripts you trust.");
    ImGui::PopStyleColor();
  }
  int budget = int_or(params, "time_budget_ms", kv::lua::kDefaultTimeBudgetMs);
  // The field keeps its width where the pane has room beside its label, narrows to the room
  // there is, and goes below its label when even its value and step buttons would not fit.
  // Both forms share one id, so a pane resized while the user types keeps the edit.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 200 pixels available, a label 110 wide and a spacing of 4, 86 pixels remain beside it. If
  // the frame height is 20, the padding 4 and the digits 35 wide, the least is 2 x 24 + 35 + 8 =
  // 91, so the label moves to a line of its own.
  const float beside = avail - ImGui::CalcTextSize("Time budget (ms)").x - style.ItemInnerSpacing.x;
  const float least = 2.0f * (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x) +
                      ImGui::CalcTextSize(std::to_string(kv::lua::kTimeBudgetMaxMs).c_str()).x +
                      2.0f * style.FramePadding.x;
  // ImGui builds the id only from the part starting at ###, so the text in front of it can come
  // and go without changing the widget's identity.
  const char* budget_label = "Time budget (ms)###time_budget_ms";
  if (beside < least) {
    ImGui::TextUnformatted("Time budget (ms)");
    budget_label = "###time_budget_ms";
  }
  // Only ever narrows the usual item width; a wide pane does not stretch the field.
  ImGui::SetNextItemWidth(std::min(ImGui::CalcItemWidth(), beside < least ? avail : beside));
  // The clamp happens on an edit only. A stored budget outside the limits is shown as it is and
  // left in the spec until the user changes it.
  if (ImGui::InputInt(budget_label, &budget, 1, 100)) {
    params["time_budget_ms"] =
        std::clamp(budget, kv::lua::kTimeBudgetMinMs, kv::lua::kTimeBudgetMaxMs);
    changed = true;
  }
  return changed;
}

// The status line's parts each follow the one before, or start the next line where a narrow
// pane has no room for them there. A part whose width changes from frame to frame (a measured
// time) is fitted by the widest it shows in practice, so the row does not jump between one line
// and two as the figure changes and the pane below it stays where it was.
void status_part(const char* text, const char* widest = nullptr) {
  const float width = ImGui::CalcTextSize(text).x;
  // A text wider than `widest` still counts with its own width, so it wraps instead of running
  // past the pane's edge.
  const float fit = widest == nullptr ? width : std::max(width, ImGui::CalcTextSize(widest).x);
  (void)ui::same_line_if_fits(fit, 16.0f);
  ImGui::TextDisabled("%s", text);
}

// Up to a second: the time budget stops a script long before.
constexpr const char* kWidestApplyPart = "apply 000000.0 us";

// Reads unsaved_edits and the error markers as the row left them, so it has to be drawn after the
// editor and after the comparison with the applied script.
void draw_status_line(RowCache& cache) {
  ImGui::TextDisabled("%s", lua_row_status_text(cache).c_str());
  const auto cursor = cache.editor->cursor_position();
  char part[64];
  // The editor counts lines and columns from 0, the status line shows them from 1.
  std::snprintf(part, sizeof part, "Ln %d, Col %d", cursor.line + 1, cursor.column + 1);
  status_part(part);
  const double apply_us = cache.transformer ? cache.transformer->last_apply_us() : 0.0;
  // A time of zero or less is shown as "--", fitted with the same width as a real figure so that
  // the layout stays put when the first one arrives.
  if (apply_us > 0.0) {
    std::snprintf(part, sizeof part, "apply %.1f us", apply_us);
    status_part(part, kWidestApplyPart);
  } else {
    status_part("apply --", kWidestApplyPart);
  }
  if (!cache.error_markers.empty()) {
    (void)ui::same_line_if_fits(ui::button_width("Go to diagnostic"), 16.0f);
    if (row_small_button(cache, "Go to diagnostic")) {
      const int line = std::max(0, cache.error_markers.begin()->first - 1);
      const CodeEditor::TextPos target{line, 0};
      if (cache.editor->cursor_position() != target) cache.editor->set_cursor_position(target);
    }
  }
}

}  // namespace

// The first state that applies wins. Unsaved edits come before the rest because the compile result
// describes the applied script and not what the editor shows. Hints are counted as well, so two
// hints and one warning read "Warnings: 3".
std::string lua_row_status_text(const RowCache& cache) {
  if (cache.unsaved_edits) return "Unsaved edits";
  if (!cache.compile_error.empty()) return "Compile error";
  if (cache.diagnostics.empty()) return "Compiled";
  return "Warnings: " + std::to_string(cache.diagnostics.size());
}

// A supplied clock takes the place of the steady clock for the capture's age and the typing delay.
// Only differences between two readings have a meaning, not the value itself.
std::int64_t LuaRowContext::now_ns() const {
  if (clock) return clock->now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns null for a key that ensure_row has not seen; unlike rows_[key] it does not create a
// cache.
RowCache* LuaRowContext::find_row(std::uint32_t key) {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : &it->second;
}

// The mapping is filled by begin_row, so a stage that has not been drawn yet has no key.
std::optional<std::uint32_t> LuaRowContext::key_of_stage(std::uint64_t stage_index) const {
  const auto it = stage_keys_.find(stage_index);
  if (it == stage_keys_.end()) return std::nullopt;
  return it->second;
}

// Has to run before the row's buttons, which ask for scripted presses by drawing_stage_. A stage
// drawn under a new key takes over the mapping from its old one.
void LuaRowContext::begin_row(std::uint64_t stage_index, std::uint32_t key) {
  drawing_stage_ = stage_index;
  stage_keys_[stage_index] = key;
}

// Withdraws the row's own consent only; the stored flag and the context's unsafe_opt_in callback
// are untouched. The transformer keeps its libraries until the next ensure_row notices that the
// effective setting has changed and compiles again.
void LuaRowContext::drop_unsafe_opt_in(std::uint64_t stage_index) {
  const auto key = key_of_stage(stage_index);
  if (!key) return;
  if (RowCache* cache = find_row(*key)) cache->unsafe_opt_in = false;
}

void LuaRowContext::drop_unsafe_opt_ins() {
  for (auto& [key, cache] : rows_) cache.unsafe_opt_in = false;
}

// emplace reports whether the id was new, so this is true the first time an id is noted and false
// from then on.
bool LuaRowContext::note_template_without_metadata(std::string_view id) {
  return templates_without_metadata_.emplace(id).second;
}

// With this answer and the one below, the buttons react to the mouse alone and the advanced
// section follows its header.
bool LuaRowContext::take_scripted_press(std::uint64_t, std::string_view) { return false; }

bool LuaRowContext::has_scripted_press(std::uint64_t) const { return false; }

// The two button helpers are local to this file; this gives code elsewhere the same handling of
// scripted presses.
bool lua_row_button_pressed(RowCache& cache, const char* label, bool small) {
  return small ? row_small_button(cache, label) : row_button(cache, label);
}

// Tells whether the editor's text stands for `script`, allowing for carriage returns dropped and
// one newline added at the end. "a\r\nb" matches "a\nb" and "a\nb\n". The arguments cannot be
// swapped: a script "a\n" does not match an editor text "a".
bool editor_text_matches(std::string_view script, std::string_view editor_text) {
  if (script == editor_text) return true;
  std::string stripped;
  stripped.reserve(script.size() + 1);
  for (const char c : script) {
    if (c != '\r') stripped += c;
  }
  if (editor_text == stripped) return true;
  stripped += '\n';
  return editor_text == stripped;
}

// Only notes the request; draw_replacement_question opens the popup. A second request before the
// answer overwrites the first, so the last one wins.
void set_pending_replace(RowCache& cache, std::string text, std::string label) {
  cache.pending_replacement.text = std::move(text);
  cache.pending_replacement.label = std::move(label);
  cache.pending_replacement.pending = true;
}

// Decides whether a loaded file may replace the text without asking: a blank row or an unedited
// template may go. The spec is const here, so "params" is looked up by hand and not through
// params_of, which would create it.
bool row_has_user_script(const RowCache& cache, const json& spec) {
  const auto it = spec.find("params");
  const std::string applied =
      it != spec.end() && it->is_object() ? string_or(*it, "script", "") : std::string();
  std::string scratch;
  const std::string& current = current_row_text(cache, applied, scratch);
  // isspace is undefined for negative values other than EOF, and the bytes of a UTF-8 character
  // can be negative as plain char, hence the cast.
  const bool blank = std::all_of(current.begin(), current.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  });
  return !blank && !is_template_text(current);
}

// Brings the row's cache in line with the spec and is meant to be called every frame: it creates
// what is missing, then compiles only when the script, the effective library setting or the time
// budget differs from what was last seen. However many of them changed, it compiles once.
RowCache& LuaRowContext::ensure_row(std::uint32_t key, json& spec) {
  RowCache& cache = rows_[key];
  cache.key = key;
  cache.rows = this;
  if (!cache.transformer) cache.transformer = std::make_unique<kv::lua::LuaTransformer>();
  const json& params = params_of(spec);
  const std::string script = string_or(params, "script", "");
  const bool allow = effective_allow_unsafe(cache, params);
  const std::int32_t budget = int_or(params, "time_budget_ms", kv::lua::kDefaultTimeBudgetMs);
  if (!cache.editor_ready) {
    cache.editor->set_language(lua_language());
    cache.editor->set_palette(CodeEditor::dark_palette());
    cache.editor->set_text(script);
    cache.editor_ready = true;
  }
  bool recompile = false;
  // recompile_row writes the same script to the cache and the spec, so this branch sees only
  // changes made elsewhere. Such a change replaces the editor's text, unapplied edits included,
  // unless the two already match.
  if (script != cache.applied_script) {
    cache.applied_script = script;
    if (!editor_text_matches(script, cache.editor->text())) replace_editor_text(cache, script);
    recompile = true;
  }
  if (allow != cache.last_allow_unsafe) {
    cache.last_allow_unsafe = allow;
    recompile = true;
  }
  if (budget != cache.last_time_budget) {
    cache.last_time_budget = budget;
    do_compile(cache, params);
  } else if (recompile) {
    do_compile(cache, params);
  }
  return cache;
}

// Configures the transformer, gives it the script and runs it once on an empty frame, then reads
// back the schema and the error. Declarations, diagnostics and markers are not touched;
// recompile_row brings those up to date.
void do_compile(RowCache& cache, const json& params) {
  if (!cache.transformer) cache.transformer = std::make_unique<kv::lua::LuaTransformer>();
  auto& t = *cache.transformer;
  t.set_allow_unsafe_stdlib(effective_allow_unsafe(cache, params));
  t.set_time_budget_ms(int_or(params, "time_budget_ms", kv::lua::kDefaultTimeBudgetMs));
  // The sink holds a plain pointer to the cache, which in turn owns the transformer, so the cache
  // must stay at its address while the transformer can still log.
  RowCache* target = &cache;
  t.set_log_sink([target](const kv::lua::LogEntry& entry) { push_console_line(*target, entry); });
  t.set_script(string_or(params, "script", ""));
  // The count read below must cover this run alone, so what earlier runs left in the status is
  // cleared before apply.
  t.reset_status();
  if (const auto it = params.find("param_values"); it != params.end() && it->is_object()) {
    t.set_param_values(*it);
  }
  kv::devices::ScanFrame empty;
  t.apply(empty);
  cache.parameter_schema = t.params_schema();
  const auto status = t.status();
  cache.compile_error = status.error_count >= 1 ? status.last_error : std::string();
}

// The one path by which a text becomes the row's script: editor, cache and spec get it, it is
// compiled, checked and marked, and the outcome goes to the console. It returns true even when the
// compile fails, because the spec has been written all the same.
bool recompile_row(RowCache& cache, json& spec, const std::string& script) {
  json& params = params_of(spec);
  // Apply passes the editor's own text, which matches, so the editor is left alone and an open
  // completion is not reset.
  if (!editor_text_matches(script, cache.editor->text())) replace_editor_text(cache, script);
  cache.applied_script = script;
  params["script"] = script;
  // The order from here on matters: the compile yields the schema and the scan the declarations
  // that the checks read, and unsaved_edits has to be settled before hand_markers, because it
  // decides whether error locations are shown.
  do_compile(cache, params);
  kv::lua::scan_local_declarations(cache.declarations, script);
  refresh_diagnostics(cache, script);
  cache.unsaved_edits = !editor_text_matches(cache.applied_script, cache.editor->text());
  hand_markers(cache);
  if (!cache.compile_error.empty()) {
    push_console_line(cache, {2, "Compile failed: " + cache.compile_error});
  } else {
    std::string line = "Script recompiled";
    if (cache.parameter_schema.is_object() && !cache.parameter_schema.empty()) {
      line += " \xe2\x80\x94 schema:";
      bool first = true;
      // For a schema with the keys gain and offset, the line ends in "schema: gain, offset".
      for (auto it = cache.parameter_schema.begin(); it != cache.parameter_schema.end(); ++it) {
        line += first ? " " : ", ";
        line += it.key();
        first = false;
      }
    }
    push_console_line(cache, {0, line});
  }
  return true;
}

// One marker per line, with errors placed first and diagnostics filling the lines still free.
// Error locations refer to the applied script, so they are left out while the editor differs from
// it; diagnostics come from the editor's text and stay.
std::map<int, std::string> build_error_markers(const RowCache& cache) {
  std::map<int, std::string> markers;
  if (!cache.unsaved_edits) {
    if (!cache.compile_error.empty()) {
      add_traceback_marker(markers, cache.compile_error);
    } else if (cache.transformer) {
      const auto status = cache.transformer->status();
      if (status.error_count > 0) {
        add_traceback_marker(markers, status.detail.empty() ? status.last_error : status.detail);
      }
    }
  }
  for (const auto& d : cache.diagnostics) {
    // Also makes the first diagnostic win when several fall on one line.
    if (markers.count(d.line) != 0) continue;
    markers.emplace(
        d.line, (d.severity == kv::lua::ScriptDiagnostic::kHint ? "hint: " : "warn: ") + d.message);
  }
  return markers;
}

// Draws one widget per schema entry and stores edits under "param_values" in the spec. The
// transformer is not told here; do_compile and run_row_once pass the values on. An entry that is
// not an object or has an unknown type draws nothing.
bool draw_lua_params(json& spec, const json& schema) {
  json& params = params_of(spec);
  if (!params.contains("param_values") || !params["param_values"].is_object()) {
    params["param_values"] = json::object();
  }
  json& values = params["param_values"];
  bool changed = false;
  if (!schema.is_object()) return false;
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const std::string& k = it.key();
    const json& d = it.value();
    if (!d.is_object()) continue;
    const std::string type = string_or(d, "type", "");
    const std::string label = string_or(d, "label", k);
    // Both limits are needed: an entry with only a minimum is treated as unbounded.
    const bool bounded = d.contains("min") && d.contains("max");
    // The id comes from the key, so two parameters with the same label remain separate widgets.
    ImGui::PushID(k.c_str());
    if (type == "int") {
      // A stored value of the wrong type is passed over in favour of the default, but stays in the
      // spec until the user edits the parameter.
      const double current_d = values.contains(k) && values[k].is_number()
                                   ? values[k].get<double>()
                                   : number_or(d, "default", 0.0);
      const auto current = static_cast<long>(std::llround(current_d));
      if (bounded) {
        float v = static_cast<float>(current);
        const auto lo = static_cast<float>(number_or(d, "min", 0.0));
        const auto hi = static_cast<float>(number_or(d, "max", 10000.0));
        if (ImGui::DragFloat(label.c_str(), &v, 1.0f, lo, hi, "%.0f",
                             ImGuiSliderFlags_AlwaysClamp)) {
          const long rounded = std::lroundf(v);
          // A drag that ends on the number already shown stores nothing and does not report a
          // change.
          if (rounded != current) {
            values[k] = rounded;
            changed = true;
          }
        }
      } else {
        int v = static_cast<int>(current);
        if (ImGui::InputInt(label.c_str(), &v, 1, 100)) {
          values[k] = v;
          changed = true;
        }
      }
    } else if (type == "float") {
      const double current = values.contains(k) && values[k].is_number()
                                 ? values[k].get<double>()
                                 : number_or(d, "default", 0.0);
      float v = static_cast<float>(current);
      bool edited = false;
      if (bounded) {
        const auto lo = static_cast<float>(number_or(d, "min", 0.0));
        const auto hi = static_cast<float>(number_or(d, "max", 1.0));
        // The full range takes about a thousand pixels of dragging: for limits 0 and 2 each pixel
        // moves the value by 0.002.
        edited = ImGui::DragFloat(label.c_str(), &v, (hi - lo) / 1000.0f, lo, hi, "%.3f",
                                  ImGuiSliderFlags_AlwaysClamp);
      } else {
        // A step of 0 makes ImGui leave out the plus and minus buttons.
        edited = ImGui::InputFloat(label.c_str(), &v, 0.0f, 0.0f, "%.3f");
      }
      if (edited) {
        // The widget works in single precision. Since only an edit writes back, an untouched value
        // keeps its full double.
        values[k] = static_cast<double>(v);
        changed = true;
      }
    } else if (type == "bool") {
      bool v = values.contains(k) && values[k].is_boolean() ? values[k].get<bool>()
                                                            : bool_or(d, "default", false);
      if (ImGui::Checkbox(label.c_str(), &v)) {
        values[k] = v;
        changed = true;
      }
    } else if (type == "enum") {
      // The current value is shown even when it is not among the choices, and remains so until
      // another one is picked.
      const std::string current = values.contains(k) && values[k].is_string()
                                      ? values[k].get<std::string>()
                                      : string_or(d, "default", "");
      if (ImGui::BeginCombo(label.c_str(), current.c_str())) {
        if (const auto choices = d.find("choices"); choices != d.end() && choices->is_array()) {
          for (const auto& choice : *choices) {
            if (!choice.is_string()) continue;
            const std::string c = choice.get<std::string>();
            if (ImGui::Selectable(c.c_str(), c == current)) {
              values[k] = c;
              changed = true;
            }
          }
        }
        ImGui::EndCombo();
      }
    } else if (type == "string") {
      const std::string current = values.contains(k) && values[k].is_string()
                                      ? values[k].get<std::string>()
                                      : string_or(d, "default", "");
      char buffer[256] = {};
      // Cutting at 255 bytes leaves the last zero of the buffer in place, which InputText needs as
      // the terminator, and does not split a character.
      const std::string shown = ui::utf8_cut(current, sizeof(buffer) - 1);
      std::copy(shown.begin(), shown.end(), buffer);
      if (ImGui::InputText(label.c_str(), buffer, sizeof(buffer))) {
        // The widget may leave a character cut short at the end of the buffer.
        values[k] = without_partial_tail(std::string(buffer));
        changed = true;
      }
    }
    ImGui::PopID();
  }
  return changed;
}

// Draws one Selectable as tall as the whole entry and then paints both lines of text over it, so
// the entire area reacts as a single item.
bool draw_two_line_selectable(const char* id, const char* icon, const char* title,
                              const char* detail, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeight();
  const float inset = style.FramePadding.x + 4.0f;
  // The detail wraps inside the entry, which grows by the extra lines, so a long description
  // is read whole instead of being cut at the popup's edge.
  const char* detail_text = detail != nullptr ? detail : "";
  // ImGui takes a wrap width of 0 or less as no wrapping, so a very narrow entry still gets 1. At
  // a width of 300 with an inset of 8, the detail wraps at 284.
  const float wrap = std::max(width - 2.0f * inset, 1.0f);
  // At least one line is reserved, so an entry without detail is as tall as one with a short
  // detail. With lines of 16, a detail of three lines and a padding of 3, the height is 16 + 48 +
  // 6 = 70.
  const float detail_h = std::max(ImGui::CalcTextSize(detail_text, nullptr, false, wrap).y, line);
  const float height = line + detail_h + 2.0f * style.FramePadding.y;
  // Read before the Selectable, which moves the cursor on to the next item.
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable(id, false, 0, ImVec2(width, height));
  char first[128];
  // A title too long for the buffer is cut at 127 bytes; a missing icon shows as "?".
  std::snprintf(first, sizeof(first), "%s  %s", icon != nullptr ? icon : "?",
                title != nullptr ? title : "");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at(top_left.x + inset, top_left.y + style.FramePadding.y);
  draw->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), first);
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x, at.y + line),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), detail_text, nullptr, wrap);
  return clicked;
}

// Keeps a copy of the source's frame for run_row_once, together with the time it was taken. When
// the source has no frame to give, an earlier capture stays as it is.
void capture_row_frame(RowCache& cache) {
  if (cache.rows == nullptr || !cache.rows->frame_source) return;
  const kv::devices::ScanFrame* frame = cache.rows->frame_source();
  if (frame == nullptr) return;
  cache.capture = *frame;
  cache.capture_time_ns = cache.rows->now_ns();
  push_console_line(
      cache, {0, "Captured frame (" + std::to_string(frame->result.distances.size()) + " steps)"});
}

// Runs the script on a copy of the captured frame and reports its figures before and after. The
// capture itself is not altered, so repeated runs start from the same input. Text not yet applied
// is compiled first, and that is what the result reports as a change.
bool run_row_once(RowCache& cache, json& spec) {
  bool changed = false;
  if (!cache.capture) return false;
  const std::string text = cache.editor->text();
  if (!editor_text_matches(cache.applied_script, text)) changed |= recompile_row(cache, spec, text);
  // The compile may have failed after the script was already written to the spec, so `changed` is
  // returned and not false.
  if (!cache.compile_error.empty()) return changed;
  kv::devices::ScanFrame copy = *cache.capture;
  const DistanceFigures pre = figures_of(copy.result.distances);
  const json& params = params_of(spec);
  // Edits in the parameter widgets go to the spec only, so the values are handed over again before
  // the run.
  if (const auto it = params.find("param_values"); it != params.end() && it->is_object()) {
    cache.transformer->set_param_values(*it);
  }
  // Measured with the steady clock directly and not now_ns(), so a clock supplied to the context
  // does not affect the figure.
  const auto start = std::chrono::steady_clock::now();
  cache.transformer->apply(copy);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const DistanceFigures post = figures_of(copy.result.distances);
  // Whole microseconds, rounded down: 1999 ns prints as 1 us.
  const auto us = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
  push_console_line(
      cache, {0, "Run once: pre min/mean/max/zero = " + figures_text(pre) +
                     ", post = " + figures_text(post) + ", apply " + std::to_string(us) + " us"});
  return changed;
}

// Swaps the transformer for a new one, so nothing the old one held is left, and compiles the
// script stored in the spec. Unapplied edits in the editor are replaced by that script. The new
// transformer has no options, parameters or log sink until do_compile sets them.
bool restart_row(RowCache& cache, json& spec) {
  cache.transformer = std::make_unique<kv::lua::LuaTransformer>();
  // An open workspace goes on watching the new transformer.
  if (cache.workspace.open) open_lua_workspace(cache.workspace, cache.transformer.get());
  cache.applied_script.clear();
  const std::string script = string_or(params_of(spec), "script", "");
  const bool changed = recompile_row(cache, spec, script);
  push_console_line(cache, {0, "VM restarted."});
  return changed;
}

// Draws the whole row and returns true when the spec was changed. Each frame it syncs the cache
// with the spec, takes in loaded files, draws the parameters and buttons, then the editor, and
// works from the editor's text afterwards for checks, completion and status. Edits reach the spec
// through Apply, Ctrl+S, a run or the loss of focus; library changes and replacement answers are
// dealt with near the end.
bool draw_lua_transformer_row(LuaRowContext& rows, json& spec, std::uint64_t stage_index) {
  bool changed = false;
  // Later lines index spec["params"] directly and rely on it being an object.
  params_of(spec);
  // The key depends on ImGui's id stack, so the caller has to push an id that is unique to the row
  // and stable between frames; otherwise rows would share a cache or lose theirs.
  const ImGuiID key = ImGui::GetID("##lua_row");
  rows.begin_row(stage_index, key);
  RowCache& cache = rows.ensure_row(key, spec);

  rows.drain_console_queue();
  rows.drain_live_log_queue();
  for (auto& [text, path] : rows.take_loaded_scripts(key)) {
    // A row with text of its own asks before it is replaced. If several files arrive at once in
    // that case, the question is about the last one.
    if (row_has_user_script(cache, spec)) {
      set_pending_replace(cache, text, "file: " + path);
    } else {
      spec["params"]["param_values"] = json::object();
      changed |= recompile_row(cache, spec, text);
      push_console_line(cache, {0, "Loaded from " + path});
    }
  }

  ImGui::PushItemWidth(220.0f);
  changed |= draw_lua_params(spec, cache.parameter_schema);
  ImGui::PopItemWidth();

  ImGui::Spacing();
  ImGui::TextUnformatted("Script:");
  ui::same_line_if_fits(ui::button_width("Apply"));
  if (row_button(cache, "Apply")) changed |= recompile_row(cache, spec, cache.editor->text());
  ui::same_line_if_fits(ui::button_width("Reload"));
  if (row_button(cache, "Reload")) {
    // Compiles the script from the spec and so discards edits that were not applied.
    const std::string script = string_or(spec["params"], "script", "");
    changed |= recompile_row(cache, spec, script);
  }
  ui::same_line_if_fits(ui::button_width("Quick API"));
  if (row_button(cache, "Quick API")) ImGui::OpenPopup("##lua_quick_api");
  draw_quick_api_popup(cache);
  ui::same_line_if_fits(ui::button_width("New from template"));
  if (row_button(cache, "New from template")) ImGui::OpenPopup("##lua_templates");
  changed |= draw_templates_popup(cache, spec);
  ui::same_line_if_fits(ui::button_width("Open externally"));
  draw_external_edit_controls(cache, spec, changed);
  ui::same_line_if_fits(ui::button_width("Save"));
  // Saves the applied script; edits still waiting in the editor are not part of it.
  if (row_button(cache, "Save")) rows.request_save(key, string_or(spec["params"], "script", ""));
  ui::same_line_if_fits(ui::button_width("Load"));
  // The chosen file comes back through take_loaded_scripts in a later frame.
  if (row_button(cache, "Load")) rows.request_load(key);

  if (row_button(cache, "Capture")) capture_row_frame(cache);
  if (cache.capture) {
    char captured[48];
    // Whole seconds, rounded down: 2.9 s after the capture it still says 2.
    std::snprintf(captured, sizeof captured, "captured %lld s ago",
                  static_cast<long long>((rows.now_ns() - cache.capture_time_ns) / 1'000'000'000));
    ui::same_line_if_fits(ImGui::CalcTextSize(captured).x);
    ImGui::TextDisabled("%s", captured);
    ui::same_line_if_fits(ui::button_width("Clear capture") -
                          2.0f * ImGui::GetStyle().FramePadding.x);
    if (row_small_button(cache, "Clear capture")) cache.capture.reset();
  }
  ui::same_line_if_fits(ui::button_width("Run once"));
  // The disabled state holds back the mouse but not a scripted press; run_row_once checks for the
  // capture itself.
  ImGui::BeginDisabled(!cache.capture.has_value());
  if (row_button(cache, "Run once")) changed |= run_row_once(cache, spec);
  ImGui::EndDisabled();
  ui::same_line_if_fits(ui::button_width("Restart"));
  if (row_button(cache, "Restart")) changed |= restart_row(cache, spec);
  ui::same_line_if_fits(
      ui::button_width(cache.workspace.open ? "Close Lua Workspace" : "Open in Lua Workspace"));
  if (!cache.workspace.open) {
    if (row_button(cache, "Open in Lua Workspace")) {
      cache.workspace.open = true;
      open_lua_workspace(cache.workspace, cache.transformer.get());
    }
  } else if (row_button(cache, "Close Lua Workspace")) {
    cache.workspace.open = false;
    close_lua_workspace(cache.workspace, cache.transformer.get());
  }

  // Built anew each frame because a run can fail without any compile in between, and passed to the
  // editor only when something changed.
  const auto markers = build_error_markers(cache);
  if (markers != cache.error_markers) {
    cache.error_markers = markers;
    cache.editor->set_error_markers(markers);
  }

  // The list takes the navigation keys only while it is open: signature help alone leaves
  // Enter, Tab, the arrows and Backspace to the editor.
  cache.editor->set_navigation_keys_enabled(!cache.completion.open);
  cache.editor->render("##lua_script_editor", ImVec2(-1.0f, cache.editor_height), false);
  // The editor's child window bears this id, so the comparison with the navigation window tells
  // whether the editor itself has the focus and not just the window around it.
  const ImGuiID editor_id = ImGui::GetID("##lua_script_editor");
  const ImGuiWindow* nav_window = GImGui->NavWindow;
  const bool focused_now = nav_window != nullptr && nav_window->ChildId == editor_id;
  // These refer to the last item drawn, so they must be read before the resize grip below becomes
  // that item.
  const ImVec2 rect_min = ImGui::GetItemRectMin();
  const ImVec2 rect_max = ImGui::GetItemRectMax();
  cache.completion.rect_min_x = rect_min.x;
  cache.completion.rect_min_y = rect_min.y;
  cache.completion.rect_max_x = rect_max.x;
  cache.completion.rect_max_y = rect_max.y;

  // InvisibleButton does not accept a width of 0, hence the minimum of 1.
  ImGui::InvisibleButton("##lua_editor_resize",
                         ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 6.0f));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
        ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_SeparatorActive
                                                 : ImGuiCol_SeparatorHovered));
  }
  if (ImGui::IsItemActive()) {
    // With a height of 200 and 300 pixels free below, the editor can grow to 468. The lower limit
    // is repeated in the upper bound because std::clamp is undefined when the upper bound is below
    // the lower.
    const float room = cache.editor_height + ImGui::GetContentRegionAvail().y - 32.0f;
    cache.editor_height = std::clamp(cache.editor_height + ImGui::GetIO().MouseDelta.y, 120.0f,
                                     std::max(120.0f, room));
  }

  // Read after render, so it includes what was typed in this frame.
  const std::string text = cache.editor->text();
  const std::uint64_t fingerprint = lua_text_fingerprint(text);
  const std::int64_t now = rows.now_ns();
  // A fingerprint and a length stand in for a second copy of the text. The declarations are
  // rescanned at once because completion needs them in this frame, while the checks wait for a
  // pause.
  if (fingerprint != cache.seen_fingerprint || text.size() != cache.seen_length) {
    cache.seen_fingerprint = fingerprint;
    cache.seen_length = text.size();
    kv::lua::scan_local_declarations(cache.declarations, text);
    cache.diagnostics_stale = true;
    cache.last_text_change_ns = now;
  }
  // Each change restarts the wait of 150 ms: with keys at 0 and 100 ms the checks run from 250 ms
  // on.
  if (cache.diagnostics_stale && now - cache.last_text_change_ns > 149'999'999) {
    refresh_diagnostics(cache, text);
  }

  cache.completion.update(*cache.editor, text, cache.declarations,
                          kv::lua::builtin_api_annotations(), schema_for_checks(cache),
                          ImGui::GetMousePos(), now);
  cache.completion.draw(*cache.editor, text);
  // Accepting an item replaced the text.
  const std::string after = cache.editor->text();

  // Compared afresh each frame, so typing back to the applied script clears the flag.
  cache.unsaved_edits = !editor_text_matches(cache.applied_script, after);
  draw_status_line(cache);

  bool saved_by_key = false;
  const ImGuiIO& io = ImGui::GetIO();
  const bool host_focused =
      ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) || focused_now;
  // The last argument turns key repeat off, so holding the keys down compiles once.
  if (host_focused && io.KeyCtrl && ImGui::IsKeyPressed(static_cast<int>(GuiKey::S), false)) {
    changed |= recompile_row(cache, spec, after);
    saved_by_key = true;
  }
  // Leaving the editor applies the pending edits. saved_by_key keeps this from compiling a second
  // time in a frame where Ctrl+S has just done it.
  if (cache.editor_focused_last_frame && !focused_now && cache.unsaved_edits && !saved_by_key) {
    changed |= recompile_row(cache, spec, after);
  }
  // Updated only after the test above, which needs the value of the frame before.
  cache.editor_focused_last_frame = focused_now;

  if (!cache.compile_error.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, 0xFF3C3CDC);
    ImGui::TextWrapped("Error: %s", cache.compile_error.c_str());
    ImGui::PopStyleColor();
  }

  ImGui::Spacing();
  draw_row_console(cache);
  ImGui::Spacing();

  changed |= draw_advanced(cache, spec);
  if (cache.last_allow_unsafe != effective_allow_unsafe(cache, spec["params"])) {
    // The box was ticked or cleared: compile with the new library set now.
    (void)rows.ensure_row(key, spec);
  }
  changed |= draw_replacement_question(cache, spec);

  if (cache.workspace.open) {
    std::string title;
    if (cache.transformer) title = cache.transformer->script_name();
    if (title.empty()) title = "row " + std::to_string(stage_index);
    draw_lua_workspace(cache.workspace, title, cache.transformer.get());
    // The workspace can be closed from within its own drawing, so the flag is tested again and the
    // transformer is released in the same frame.
    if (!cache.workspace.open) close_lua_workspace(cache.workspace, cache.transformer.get());
  }
  return changed;
}

}  // namespace kv::editor
