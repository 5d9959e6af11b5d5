/*
 * Draws the transformer chain as a list of editable rows and passes the frame's edits to the
 * TransformerChainState. Rows are read from state.working, and parameter editors write into it
 * directly, reporting back through `changed`. Adding, removing, moving, toggling and clearing are
 * only recorded while drawing, in a ChainStep or StructuralEdit, so the array keeps its size and
 * order while the loop runs. Both ways out of draw_transformer_chain reach commit_frame, which
 * applies at most one recorded step per frame.
 */
#include "panels/transformer_chain_panel.h"

#include <imgui.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/transformer_registry.h"
#include "panels/chrome_tooltip.h"
#include "panels/transformer_params_editors.h"
#include "widgets/editor_widgets.h"
#include "widgets/lua_row.h"

namespace kv::editor {

using nlohmann::json;

namespace {

// Display data only. The picker lists what the registry knows, so a type absent from the table can
// still be added and appears under its raw name.
struct TypeEntry {
  std::string_view type;
  TransformerTypeInfo info;
};

// Keep the count equal to the number of entries. A smaller one does not compile; a larger one
// leaves blank entries, which would match the empty type that spec_type returns for a malformed
// stage.
constexpr std::array<TypeEntry, 12> kTypes{{
    {"average", {"\xEE\xA4\xA2", "Average", "Rolling N-frame mean. Smooths frame-to-frame noise."}},
    {"lowpass", {"\xEE\x85\x92", "Low-pass", "EMA filter. Retains shape, suppresses jitter."}},
    {"clamp_range",
     {"\xEE\x90\x9C", "Clamp range", "Zero distances outside an inclusive min/max window."}},
    {"nearest_neighbor",
     {"\xEE\x86\xB8", "Nearest Neighbor",
      "Drop points lacking enough close neighbors in XY space."}},
    {"step_average",
     {"\xEE\x90\xA9", "Step Average",
      "Average each step over its window neighbors when they cluster tightly."}},
    {"lua", {"\xEE\xA1\xB3", "Script", "Custom Lua transform. Full per-scan control."}},
    {"median",
     {"\xEE\xBD\x8F", "Median",
      "Rolling 1D median over the step ring. Rejects salt-pepper spikes."}},
    {"hampel",
     {"\xEE\x8A\xBD", "Hampel", "MAD-gated outlier replacement. Edge-preserving spike removal."}},
    {"shadow",
     {"\xEE\xA3\xB5", "Shadow",
      "Grazing-angle / mixed-pixel removal. Orvane's #1 cleanup filter."}},
    {"bilateral",
     {"\xEE\x94\xBB", "Bilateral", "Range-aware Gaussian smoother. Smooths noise, keeps edges."}},
    {"savitzky_golay",
     {"\xEE\xAE\xBB", "Savitzky-Golay", "Polynomial smoothing that preserves shape curvature."}},
    {"dropout_interp",
     {"\xEF\x84\x88", "Dropout Interp", "Linearly interpolate short runs of no-return distances."}},
}};

// OpenPopup and BeginPopup must use this name at the same ImGui ID level, so the picker is drawn
// outside the rows' PushID scopes.
constexpr const char* kPopup = "##add_transformer";

// The first change of the chain's stages in a frame, which becomes an undo step of its own.
struct ChainStep {
  std::optional<TransformerChainStep> step;
  // Not copied: the text must live until commit_frame, which the string literals passed here do.
  const char* label = nullptr;
  // Later calls in the same frame are dropped, because their positions refer to the chain before
  // the first step.
  void note(TransformerChainStep what, const char* name) {
    if (step) return;
    step = std::move(what);
    label = name;
  }
};

// The frame's changes into the document and the pipeline: a change of the stages as an undo
// step (which takes the frame's parameter edits into the document first), parameter edits
// alone as a plain commit.
void commit_frame(TransformerChainState& state, ChainStep& step, bool changed) {
  // Moving the value out leaves the optional engaged, so this must run only once for each
  // ChainStep.
  if (step.step) {
    state.run_step(std::move(*step.step), step.label);
  } else if (changed) {
    state.commit();
  }
}

void draw_type_picker(TransformerChainState& state, ChainStep& step) {
  if (!ImGui::BeginPopup(kPopup)) return;
  const float width = 22.0F * ImGui::GetFontSize();
  // type_names copies under the registry's lock; the list below is ours.
  const std::vector<std::string> names =
      kv::transformers::TransformerRegistry::instance().type_names();
  for (const std::string& name : names) {
    const TransformerTypeInfo* info = transformer_type_info(name);
    // The insert comes second in the test, so only unknown types enter the set, and each is logged
    // once instead of in every frame the popup is open.
    if (info == nullptr && state.types_warned.insert(name).second) {
      kv::core::logger()->warn("transformers picker: no metadata registered for '{}'",
                               kv::core::escape_for_log(name));
    }
    // All entries share the label "##entry"; the type name keeps their IDs apart.
    ImGui::PushID(name.c_str());
    const bool picked = draw_two_line_selectable(
        "##entry", info != nullptr ? info->glyph : nullptr,
        info != nullptr ? info->display_name : name.c_str(),
        info != nullptr ? info->description : "(no description registered)", width);
    ImGui::PopID();
    if (picked) {
      // Loads first so that the size used as the insert position is that of the current chain.
      // With three stages the new one goes to index 3, the end.
      state.ensure_loaded();
      step.note(TransformerChainStep::insert_at(state.working.size(),
                                                make_default_transformer_spec(name)),
                "Add transformer");
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

// Gives an empty string for a stage that is not an object or whose type is absent or not a string,
// where reading it directly could throw. Such a stage still gets a row with its buttons.
std::string spec_type(const json& spec) {
  if (!spec.is_object()) return {};
  const auto type = spec.find("type");
  return type != spec.end() && type->is_string() ? type->get<std::string>() : std::string();
}

// Matches on the status's own index, not its place in the vector, and returns null when a position
// has none. The pointer lives only as long as the vector passed in.
const kv::simulation::LuaStatus* status_at(const std::vector<kv::simulation::LuaStatus>& statuses,
                                           std::size_t position) {
  for (const auto& status : statuses) {
    if (status.index == position) return &status;
  }
  return nullptr;
}

// A square icon button of the frame height with its tooltip; disabled ones still explain
// themselves.
bool row_button(const char* label, const char* tooltip, bool enabled) {
  const float side = ImGui::GetFrameHeight();
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label, ImVec2(side, side));
  if (!enabled) ImGui::EndDisabled();
  // Comes right after the button because it belongs to the last item; without the flag a disabled
  // button would not count as hovered.
  chrome_item_tooltip(tooltip, ImGuiHoveredFlags_AllowWhenDisabled);
  return clicked && enabled;
}

// Positions clicked in this frame, counted in the chain as drawn. If several are set, remove goes
// before up and up before down.
struct StructuralEdit {
  std::optional<std::size_t> remove;
  std::optional<std::size_t> up;
  std::optional<std::size_t> down;
};

void apply_structural_edit(TransformerChainState& state, LuaRowContext& lua_rows,
                           const StructuralEdit& edit, ChainStep& step, bool changed) {
  const std::size_t size = state.working.size();
  // Every position that gets another stage loses its row's unsafe opt-in.
  const auto drop_opt_ins = [&lua_rows](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) lua_rows.drop_unsafe_opt_in(i);
  };
  if (edit.remove) {
    // A step noted earlier, such as a toggle, makes note() ignore this one. Testing for that first
    // keeps the opt-ins of rows that will not move.
    if (*edit.remove < size && !step.step) {
      // Removing index 1 of 5 shifts the later stages down, so rows 1 to 4 lose their opt-in. A
      // move affects just the two rows that trade places.
      drop_opt_ins(*edit.remove, size);
      step.note(TransformerChainStep::remove_at(*edit.remove), "Remove transformer");
    }
  } else if (edit.up && *edit.up > 0) {
    const std::size_t k = *edit.up;
    if (k < size && !step.step) {
      drop_opt_ins(k - 1, k + 1);
      step.note(TransformerChainStep::move_to(k, k - 1), "Move transformer up");
    }
  } else if (edit.down && *edit.down + 1 < size) {
    const std::size_t k = *edit.down;
    if (!step.step) {
      drop_opt_ins(k, k + 2);
      step.note(TransformerChainStep::move_to(k, k + 1), "Move transformer down");
    }
  }
  commit_frame(state, step, changed);
}

}  // namespace

const TransformerTypeInfo* transformer_type_info(std::string_view type) {
  for (const auto& entry : kTypes) {
    if (entry.type == type) return &entry.info;
  }
  return nullptr;
}

void draw_transformer_chain(TransformerChainState& state, LuaRowContext& lua_rows,
                            ValueDragContext& drags) {
  bool changed = false;
  ChainStep step;
  state.ensure_loaded();
  // A chain taken afresh from the document (another project, an undo) may have other stages at
  // every position. Until this panel hands the chain on again (which a tick does at once), no
  // row keeps an opt-in.
  if (!state.applied) lua_rows.drop_unsafe_opt_ins();
  // Anything but an array becomes an empty chain, so the indexing and loops below can rely on one.
  if (!state.working.is_array()) state.working = json::array();

  if (ui::button_fitted("\xEE\x85\x85"
                        "  Add transformer")) {
    ImGui::OpenPopup(kPopup);
  }
  if (!state.working.empty()) {
    const char* clear_label = "\xEE\x85\x8C  Clear all";
    (void)ui::same_line_if_fits(ui::button_width(clear_label));
    if (ImGui::Button(clear_label)) {
      // Only noted: the rows are still drawn in this frame, and clicks on them can no longer
      // replace this step.
      step.note(TransformerChainStep::clear_all(), "Clear all transformers");
    }
  }
  // Has to come before the return for an empty chain, or the first transformer could not be added.
  draw_type_picker(state, step);

  ImGui::Spacing();
  // Fetched once per frame and held to the end of the function, since the rows keep pointers into
  // it.
  const std::vector<kv::simulation::LuaStatus> statuses = state.lua_statuses();

  json& chain = state.working;
  if (chain.empty()) {
    ui::draw_empty_state("\xEE\xBD\x8F", "No transformers in the chain.",
                         "Add one to filter the scan stream.");
    // Without this call a transformer picked while the chain is empty would be lost on return.
    commit_frame(state, step, changed);
    return;
  }

  std::size_t active = 0;
  for (const auto& spec : chain) {
    if (kv::transformers::spec_enabled(spec)) ++active;
  }
  ImGui::TextDisabled("%zu item%s / %zu active", chain.size(), chain.size() == 1 ? "" : "s",
                      active);
  ImGui::Spacing();

  StructuralEdit edit;
  const float base_alpha = ImGui::GetStyle().Alpha;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    json& spec = chain[i];
    const std::string type = spec_type(spec);
    // Kept in a constant so that the alpha push here and the pop at the row's end agree, even if
    // the parameter editor changes the stage in between.
    const bool enabled = kv::transformers::spec_enabled(spec);

    // Scoped by position: a tree node's open state stays with the row, not the moved stage.
    ImGui::PushID(static_cast<int>(i));
    if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, base_alpha * 0.58F);

    const kv::simulation::LuaStatus* status = type == "lua" ? status_at(statuses, i) : nullptr;
    char suffix[64] = "";
    if (status != nullptr) {
      // Microseconds to milliseconds: 2500 after a clean run shows as " [OK] 2.5 ms".
      std::snprintf(suffix, sizeof(suffix), "%s %.1f ms",
                    status->failure_count > 0 ? " [ERR]" : " [OK]", status->last_apply_us / 1000.0);
    }
    std::string name;
    // A name given by the script's status wins over the table's display name, and the raw type is
    // the last resort.
    if (status != nullptr && !status->info.empty()) {
      name = status->info;
    } else if (const TransformerTypeInfo* info = transformer_type_info(type)) {
      name = info->display_name;
    } else {
      name = type;
    }

    // The ID is a fixed string apart from the visible text, so a changing time or name does not
    // reset the open state.
    const bool open =
        ImGui::TreeNodeEx("##transformer",
                          // Logging the panel's text must not open what the user closed.
                          ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_SpanAvailWidth |
                              ImGuiTreeNodeFlags_NoAutoOpenOnLog,
                          "%zu. %s%s", i + 1, name.c_str(), suffix);
    // Must stay ahead of the row's buttons, as the tooltip goes to the last item drawn, here the
    // closed header.
    if (!open && status != nullptr && status->failure_count > 0) {
      chrome_item_tooltip(status->last_error.c_str());
    }

    if (row_button(enabled ? "\xEE\xA3\xB4##enabled" : "\xEE\xA3\xB5##enabled",
                   enabled ? "Disable transformer" : "Enable transformer", true)) {
      step.note(TransformerChainStep::enable(i, !enabled),
                enabled ? "Disable transformer" : "Enable transformer");
    }
    ImGui::SameLine();
    if (row_button("\xEE\x97\x8E##up", "Move transformer up", i > 0)) edit.up = i;
    ImGui::SameLine();
    if (row_button("\xEE\x97\x8F##down", "Move transformer down", i + 1 < chain.size())) {
      edit.down = i;
    }
    ImGui::SameLine();
    if (row_button("\xEE\xA4\xAE##remove", "Remove transformer", true)) edit.remove = i;

    if (open) {
      ImGui::Spacing();
      ImGui::PushItemWidth(220.0F);
      // Using |= calls the editor for each open row; a short-circuiting || would skip the rows
      // after the first change.
      changed |= draw_transformer_params(lua_rows, drags, state.range_edit, chain[i], i);
      ImGui::PopItemWidth();
      ImGui::TreePop();
    }

    if (!enabled) ImGui::PopStyleVar();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::PopID();
  }

  apply_structural_edit(state, lua_rows, edit, step, changed);
}

}  // namespace kv::editor
