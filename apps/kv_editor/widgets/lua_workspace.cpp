// The Lua workspace window: a row transformer's status, its self table after the latest apply,
// watch expressions over that table and the last error. Every row's workspace shares the one
// window "###lua_workspace".

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "widgets/lua_row.h"

namespace kv::editor {
namespace {

using nlohmann::json;

// Draws a window for inspecting a Lua transformer and evaluates small path expressions against its
// latest state. open_lua_workspace gives the transformer the link's trace state, which provides
// the snapshots that draw_lua_workspace reads on each frame. A watch is stored as plain text,
// parsed into field and index steps, then walked through the snapshot's JSON, with a short marker
// shown when a step cannot be followed. close_lua_workspace detaches the trace again.
bool is_space(char c) { return c == ' ' || c == '\t'; }

void skip_spaces(std::string_view text, std::size_t& i) {
  while (i < text.size() && is_space(text[i])) ++i;
}

// Explicit ASCII ranges, so the result does not depend on the locale as isalpha would.
bool is_identifier_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_';
}

// Reads the longest identifier at i and moves i past it. On failure both i and out are left
// untouched.
bool read_identifier(std::string_view text, std::size_t& i, std::string& out) {
  if (i >= text.size() || !is_identifier_start(text[i])) return false;
  const std::size_t start = i;
  while (i < text.size() && is_identifier_char(text[i])) ++i;
  out.assign(text.substr(start, i - start));
  return true;
}

}  // namespace

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// Splits an expression into steps: frame.distances[1] becomes field frame, field distances, index
// 1. Spaces and tabs may surround each part. It must start with an identifier, and a negative
// index, an empty bracket or trailing text such as "a b" is rejected. On false, steps may hold the
// part parsed so far, so callers must not use it.
bool parse_watch_expression(std::string_view expression, std::vector<WatchStep>& steps) {
  steps.clear();
  std::size_t i = 0;
  skip_spaces(expression, i);
  std::string name;
  if (!read_identifier(expression, i, name)) return false;
  steps.push_back({WatchStepKind::field, name});
  while (true) {
    skip_spaces(expression, i);
    if (i >= expression.size()) return true;
    if (expression[i] == '.') {
      ++i;
      skip_spaces(expression, i);
      if (!read_identifier(expression, i, name)) return false;
      steps.push_back({WatchStepKind::field, name});
    } else if (expression[i] == '[') {
      ++i;
      skip_spaces(expression, i);
      const std::size_t start = i;
      while (i < expression.size() && expression[i] >= '0' && expression[i] <= '9') ++i;
      if (i == start) return false;
      // Kept as text, so parsing has no overflow case; evaluate_watch converts it and checks the
      // range.
      const std::string digits(expression.substr(start, i - start));
      skip_spaces(expression, i);
      if (i >= expression.size() || expression[i] != ']') return false;
      ++i;
      steps.push_back({WatchStepKind::index, digits});
    } else {
      return false;
    }
  }
}

// Follows the steps from state and returns a copy of the value reached. Problems come back as
// strings in angle brackets rather than exceptions, so they can be shown like any value. Indices
// count from 0 in the JSON array: [1] on 10, 20, 30 gives 20.
json evaluate_watch(std::string_view expression, const json& state) {
  std::vector<WatchStep> steps;
  if (!parse_watch_expression(expression, steps)) return "<bad expression>";
  // Points into state and moves down without copying; only the final value is copied.
  const json* at = &state;
  for (const auto& step : steps) {
    if (step.kind == WatchStepKind::field) {
      if (!at->is_object()) return "<not a table>";
      const auto it = at->find(step.text);
      if (it == at->end()) return "<not found>";
      at = &*it;
    } else {
      if (!at->is_array()) return "<not an array>";
      // Digits past 64 bits are out of range, not wrapped.
      errno = 0;
      char* end = nullptr;
      const unsigned long long index = std::strtoull(step.text.c_str(), &end, 10);
      if (errno == ERANGE || index >= at->size()) return "<index out of range>";
      at = &(*at)[static_cast<std::size_t>(index)];
    }
  }
  return *at;
}

// Draws a value and, for an open node, its children recursively. TreePop belongs only to a
// TreeNode that returned true, so closed branches are neither walked nor popped. The unsigned test
// precedes the integer one because is_number_integer is also true for unsigned values.
void draw_json_tree(const char* name, const json& value) {
  if (value.is_object()) {
    if (ImGui::TreeNode(name)) {
      for (auto it = value.begin(); it != value.end(); ++it) draw_json_tree(it.key().c_str(), *it);
      ImGui::TreePop();
    }
  } else if (value.is_array()) {
    if (ImGui::TreeNode(name)) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string child = "[" + std::to_string(i) + "]";
        draw_json_tree(child.c_str(), value[i]);
      }
      ImGui::TreePop();
    }
  } else if (value.is_string()) {
    ImGui::Text("%s = \"%s\"", name, value.get_ref<const std::string&>().c_str());
  } else if (value.is_number_unsigned()) {
    ImGui::Text("%s = %lld", name, static_cast<long long>(value.get<std::uint64_t>()));
  } else if (value.is_number_integer()) {
    ImGui::Text("%s = %lld", name, static_cast<long long>(value.get<std::int64_t>()));
  } else if (value.is_number_float()) {
    ImGui::Text("%s = %g", name, value.get<double>());
  } else if (value.is_boolean()) {
    ImGui::Text("%s = %s", name, value.get<bool>() ? "true" : "false");
  } else if (value.is_null()) {
    ImGui::TextDisabled("%s = nil", name);
  } else {
    ImGui::Text("%s = ?", name);
  }
}

// Creates the trace state once and reuses it, so reopening keeps the last snapshot. Repeated calls
// are harmless, and a call with a different transformer attaches the same trace to it. With a null
// transformer only the trace is prepared.
void open_lua_workspace(WorkspaceLink& link, kv::lua::LuaTransformer* transformer) {
  if (!link.trace) link.trace = std::make_shared<kv::lua::LuaTraceState>();
  if (transformer != nullptr && transformer->trace_state() != link.trace) {
    transformer->set_trace_state(link.trace);
  }
}

// Detaches only the trace that belongs to this link, so a transformer already traced by another
// workspace keeps its own. The link keeps its trace and watches.
void close_lua_workspace(WorkspaceLink& link, kv::lua::LuaTransformer* transformer) {
  if (transformer != nullptr && link.trace && transformer->trace_state() == link.trace) {
    transformer->set_trace_state(nullptr);
  }
}

void draw_lua_workspace(WorkspaceLink& link, const std::string& title,
                        kv::lua::LuaTransformer* transformer) {
  if (!link.open) return;
  // ImGui takes the window's identity from the ### part alone, so a changed title keeps its
  // position and size.
  const std::string label = "Lua Workspace \xe2\x80\x94 " + title + "###lua_workspace";
  ImGui::SetNextWindowSize(ImVec2(560.0f, 520.0f), ImGuiCond_FirstUseEver);
  bool open = true;
  const bool visible = ImGui::Begin(label.c_str(), &open);
  if (!open) link.open = false;
  // Each row's content follows under its own identifier, so two rows never share widgets.
  ImGui::PushID(&link);
  if (visible) {
    ImGui::TextUnformatted("script:");
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0.85f, 0.85f, 0.95f, 1.0f), "%s", title.c_str());
    ImGui::SameLine(0.0f, 24.0f);
    ImGui::TextDisabled("apply:");
    ImGui::SameLine();
    // Both a missing transformer and a time of 0 show as a dash below.
    const double apply_us = transformer != nullptr ? transformer->last_apply_us() : 0.0;
    if (apply_us > 0.0) {
      ImGui::Text("%.1f \xc2\xb5s", apply_us);
    } else {
      ImGui::TextDisabled("\xe2\x80\x94");
    }
    ImGui::SameLine(0.0f, 16.0f);
    ImGui::TextDisabled("errors:");
    ImGui::SameLine();
    const std::int32_t errors = transformer != nullptr ? transformer->status().error_count : 0;
    if (errors < 1) {
      ImGui::TextDisabled("0");
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, 0xFF5050DC);
      ImGui::Text("%d", errors);
      ImGui::PopStyleColor();
    }
    ImGui::Separator();

    // Taken once, so every section of this frame shows the same snapshot; the shared pointer keeps
    // it alive if a newer one replaces it meanwhile.
    const std::shared_ptr<const kv::lua::LuaTraceState::Snapshot> snapshot =
        link.trace ? link.trace->latest() : nullptr;
    // Tested apart from the error below, because a snapshot can carry an error while its state is
    // null.
    const bool has_state = snapshot != nullptr && !snapshot->state.is_null();

    if (ImGui::CollapsingHeader("Self / M state", ImGuiTreeNodeFlags_DefaultOpen)) {
      if (has_state) {
        draw_json_tree("self", snapshot->state);
      } else {
        ImGui::TextDisabled("  no snapshot yet \xe2\x80\x94 Run once or wait for a live apply");
      }
    }

    if (ImGui::CollapsingHeader("Watches", ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::TextDisabled(
          "expressions: identifier chains + integer indices (e.g. M.alpha, frame.distances[1]).");
      char buffer[256] = {};
      // At most 255 bytes are copied. string::copy adds no terminator, but the zeroed buffer
      // supplies it.
      const std::size_t n = std::min(link.watch_input.size(), sizeof(buffer) - 1);
      link.watch_input.copy(buffer, n);
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80.0f);
      const bool entered = ImGui::InputText("##watch_input", buffer, sizeof(buffer),
                                            ImGuiInputTextFlags_EnterReturnsTrue);
      if (!entered) {
        // The text is written back on each frame without Enter, so the Add button below sees what
        // has been typed. Enter takes the buffer directly and clears the input, which also stops
        // Add from adding it twice.
        link.watch_input = buffer;
      } else if (buffer[0] != '\0') {
        link.watches.emplace_back(buffer);
        link.watch_input.clear();
      }
      ImGui::SameLine();
      if (ImGui::Button("Add", ImVec2(72.0f, 0.0f)) && !link.watch_input.empty()) {
        // The expression is not checked here; a malformed one shows its marker in the value
        // column.
        link.watches.push_back(link.watch_input);
        link.watch_input.clear();
      }
      if (link.watches.empty()) {
        ImGui::TextDisabled("  (no watches yet)");
      } else if (ImGui::BeginTable("##watches", 3,
                                   ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                       ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("expr", ImGuiTableColumnFlags_WidthStretch, 0.45f);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.5f);
        ImGui::TableSetupColumn("##rm", ImGuiTableColumnFlags_WidthFixed, 24.0f);
        // No increment in the header: after an erase the next watch has moved into slot i.
        // Removing index 1 of 3 puts the old index 2 there, so advancing would skip it.
        for (std::size_t i = 0; i < link.watches.size();) {
          // Gives each row's "x" button its own identifier.
          ImGui::PushID(static_cast<int>(i));
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(link.watches[i].c_str());
          ImGui::TableNextColumn();
          if (has_state) {
            const json result = evaluate_watch(link.watches[i], snapshot->state);
            // Strings are shown without quotes, which also suits the markers from evaluate_watch;
            // other values are shown as JSON text.
            const std::string shown =
                result.is_string() ? result.get<std::string>() : result.dump();
            ImGui::TextDisabled("%s", shown.c_str());
          } else {
            ImGui::TextDisabled("waiting for snapshot");
          }
          ImGui::TableNextColumn();
          const bool remove = ImGui::SmallButton("x");
          // Popped before the erase, so the push and pop stay paired whether or not the row is
          // removed.
          ImGui::PopID();
          if (remove) {
            link.watches.erase(link.watches.begin() + static_cast<std::ptrdiff_t>(i));
          } else {
            ++i;
          }
        }
        ImGui::EndTable();
      }
    }

    if (ImGui::CollapsingHeader("Pause inspector", ImGuiTreeNodeFlags_DefaultOpen)) {
      if (snapshot != nullptr && snapshot->error) {
        ImGui::PushStyleColor(ImGuiCol_Text, 0xFF5050DC);
        ImGui::TextWrapped("ERROR @ line %d: %s", snapshot->error->line,
                           snapshot->error->message.c_str());
        ImGui::PopStyleColor();
        ImGui::TextUnformatted("Locals at error site:");
        for (const auto& [name, value] : snapshot->error->extra) {
          ImGui::BulletText("%s = %s", name.c_str(), value.c_str());
        }
      } else {
        ImGui::TextDisabled("  (no error captured)");
      }
    }
  }
  // Popped before End, because the identifier stack belongs to the current window. End is due even
  // when Begin returned false for a collapsed window, so both calls stay outside the visible
  // block.
  ImGui::PopID();
  ImGui::End();
}

}  // namespace kv::editor
