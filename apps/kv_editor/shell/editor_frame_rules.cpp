/*
 * Turns display density, workspace and elapsed time into decisions for the frame, keeping no state
 * between calls. Density and workspace pick both the strip's entries and the tab a workspace
 * switch selects, and the two tables have to agree: each tab chosen for a pair is one the strip
 * enables for that pair. The maximize fade steps the caller's record along a clamped ramp, and the
 * palette search looks for each query word in the label.
 */
#include "shell/editor_frame_rules.h"

#include <algorithm>

namespace kv::editor {

namespace {

using kv::runtime::ModeId;
using ui::DisplayDensity;

bool standard_or_advanced(DisplayDensity density) {
  return density == DisplayDensity::standard || density == DisplayDensity::advanced;
}

bool proxy_advanced(DisplayDensity density, ModeId workspace) {
  return workspace == ModeId::Proxy && density == DisplayDensity::advanced;
}

// Bytes outside A-Z pass through unchanged, so accented letters in UTF-8 match only in the same
// case.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
    bool equal = true;
    for (std::size_t i = 0; i < word.size() && equal; ++i) {
      equal = ascii_lower(text[start + i]) == ascii_lower(word[i]);
    }
    if (equal) return true;
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void build_contextual_strip(std::vector<ContextualStripEntry>& out, DisplayDensity density,
                            ModeId workspace, const ContextualStripBadges& badges) {
  out.clear();
  const auto add = [&out](ContextualTab tab, bool enabled, bool badge) {
    out.push_back({tab, contextual_tab_icon(tab), contextual_tab_label(tab), enabled, badge});
  };
  // This pair gets its own short list without an inspector, which is why
  // contextual_tab_for_workspace answers scan_data for it.
  if (proxy_advanced(density, workspace)) {
    add(ContextualTab::scan_data, true, false);
    add(ContextualTab::sensor_info, true, false);
    add(ContextualTab::io_status, true, false);
    add(ContextualTab::proxy_log, true, badges.proxy_upstream_connected);
    return;
  }
  const bool detailed = standard_or_advanced(density);
  const bool advanced = density == DisplayDensity::advanced;
  add(ContextualTab::live_sensor,
      workspace == ModeId::Gateway && density != DisplayDensity::essential,
      badges.gateway_streaming);
  add(ContextualTab::replay, workspace == ModeId::Replay && advanced, badges.replay_playing);
  add(ContextualTab::inspector, true, false);
  add(ContextualTab::scan_data, detailed, false);
  add(ContextualTab::sensor_info, detailed, false);
  // Left out rather than disabled in replay, so that strip has seven entries instead of eight and
  // the later ones move up; an entry's index does not identify its tab.
  if (workspace != ModeId::Replay) add(ContextualTab::io_status, detailed, false);
  add(ContextualTab::step_stats, advanced, false);
  add(ContextualTab::timing, density != DisplayDensity::essential, false);
}

IconStripId icon_for_workspace(ModeId workspace) {
  switch (workspace) {
    case ModeId::Replay:
      return IconStripId::player;
    case ModeId::Gateway:
      return IconStripId::connection;
    case ModeId::Proxy:
      return IconStripId::proxy_connection;
    default:
      return IconStripId::simulation;
  }
}

ContextualTab contextual_tab_for_workspace(ModeId workspace, DisplayDensity density) {
  switch (workspace) {
    case ModeId::Replay:
      return density == DisplayDensity::advanced ? ContextualTab::replay : ContextualTab::inspector;
    case ModeId::Gateway:
      return density == DisplayDensity::essential ? ContextualTab::inspector
                                                  : ContextualTab::live_sensor;
    case ModeId::Proxy:
      return standard_or_advanced(density) ? ContextualTab::scan_data : ContextualTab::inspector;
    default:
      return ContextualTab::inspector;
  }
}

// The clamps land exactly on 0 or 1, whatever the frame time. With dt = 0.05 s, a rise from 0 goes
// to about 0.42, 0.83, then 1.
float ramp_towards(float value, bool target, float dt) {
  const float step = dt / kChromeFadeSeconds;
  return target ? std::min(value + step, 1.0F) : std::max(value - step, 0.0F);
}

void advance_maximize_fade(ViewportMaximizeState& state, float dt) {
  if (state.transition == ViewportMaximizeState::none) return;
  state.reveal = ramp_towards(state.reveal, !state.maximized, dt);
  // Exact float comparison works here because ramp_towards returns the bound itself once a step
  // would pass it.
  if (state.reveal == (state.maximized ? 0.0F : 1.0F))
    state.transition = ViewportMaximizeState::none;
}

// Words may come in any order: "pane tog" matches "Toggle Left Pane".
bool command_palette_matches(std::string_view label, std::string_view query) {
  std::size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && is_blank(query[i])) ++i;
    std::size_t end = i;
    while (end < query.size() && !is_blank(query[end])) ++end;
    // Trailing blanks leave `end` equal to `i`, so no empty word is looked up.
    if (end > i && !contains_ignoring_case(label, query.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

}  // namespace kv::editor
