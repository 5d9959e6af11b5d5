/*
 * Decides which views of the right-hand pane a workspace and density allow, and gives each view
 * its title and icon. The coercion asks the permission check first and swaps a refused tab for a
 * fallback which that same check accepts, so its result needs no second check. Nothing is stored
 * here; each answer depends on the arguments alone.
 */
#include "view_models/contextual_view_model.h"

namespace kv::editor {

using kv::runtime::ModeId;
using ui::DisplayDensity;

bool is_contextual_tab_allowed(DisplayDensity density, ContextualTab tab, ModeId workspace) {
  if (tab == ContextualTab::none) return true;
  const bool advanced = density == DisplayDensity::advanced;
  const bool standard_up = density == DisplayDensity::standard || advanced;
  // A closed list that bypasses the rules below: here even the inspector, allowed in the other
  // combinations, is refused.
  if (workspace == ModeId::Proxy && advanced) {
    return tab == ContextualTab::scan_data || tab == ContextualTab::sensor_info ||
           tab == ContextualTab::io_status || tab == ContextualTab::proxy_log;
  }
  // Workspace rules come before the density table. A case that returns is final; one that breaks
  // still has to pass the table, so io_status outside replay is still refused at the essential
  // density.
  switch (tab) {
    case ContextualTab::proxy_log:
      return false;
    case ContextualTab::replay:
      return workspace == ModeId::Replay && advanced;
    case ContextualTab::live_sensor:
      return workspace == ModeId::Gateway && standard_up;
    case ContextualTab::timing:
      return standard_up;
    case ContextualTab::io_status:
      if (workspace == ModeId::Replay) return false;
      break;
    default:
      break;
  }
  switch (density) {
    case DisplayDensity::essential:
      return tab == ContextualTab::inspector;
    case DisplayDensity::standard:
      return tab == ContextualTab::inspector || tab == ContextualTab::scan_data ||
             tab == ContextualTab::sensor_info || tab == ContextualTab::io_status;
    case DisplayDensity::advanced:
      return tab == ContextualTab::inspector || tab == ContextualTab::scan_data ||
             tab == ContextualTab::step_stats || tab == ContextualTab::sensor_info ||
             tab == ContextualTab::io_status;
  }
  // Reached only by a density outside the three enumerators. Keeping the inspector allowed keeps
  // the coercion's fallback valid there too.
  return tab == ContextualTab::inspector;
}

const char* contextual_tab_label(ContextualTab tab) {
  switch (tab) {
    case ContextualTab::live_sensor:
      return "Live sensor";
    case ContextualTab::replay:
      return "Replay";
    case ContextualTab::inspector:
      return "Inspector";
    case ContextualTab::scan_data:
      return "Scan Data";
    case ContextualTab::step_stats:
      return "Step Stats";
    case ContextualTab::sensor_info:
      return "Sensor Info";
    case ContextualTab::io_status:
      return "IO Status";
    case ContextualTab::timing:
      return "Timing";
    case ContextualTab::proxy_log:
      return "Log";
    default:
      return "";
  }
}

// The strings are UTF-8 for private-use code points, so they show as icons only in a font that has
// glyphs there.
const char* contextual_tab_icon(ContextualTab tab) {
  switch (tab) {
    case ContextualTab::live_sensor:
      return "\xEE\x94\x9E";  // U+E51E
    case ContextualTab::replay:
    case ContextualTab::timing:
      return "\xEE\xA4\xA2";  // U+E922
    case ContextualTab::inspector:
      return "\xEE\x90\xA9";  // U+E429
    case ContextualTab::scan_data:
      return "\xEE\xA6\xB0";  // U+E9B0
    case ContextualTab::step_stats:
      return "\xEE\xA1\xB1";  // U+E871
    case ContextualTab::sensor_info:
      return "\xEE\xA2\x8E";  // U+E88E
    case ContextualTab::io_status:
      return "\xEE\xA2\x90";  // U+E890
    case ContextualTab::proxy_log:
      return "\xEE\xA1\xB3";  // U+E873
    default:
      return "";
  }
}

// For example, step_stats in the proxy workspace at advanced becomes scan_data, while replay in
// the gateway workspace becomes inspector.
ContextualTab coerce_contextual_tab(ContextualTab tab, DisplayDensity density, ModeId workspace) {
  if (tab == ContextualTab::none || is_contextual_tab_allowed(density, tab, workspace)) return tab;
  return workspace == ModeId::Proxy && density == DisplayDensity::advanced
             ? ContextualTab::scan_data
             : ContextualTab::inspector;
}

}  // namespace kv::editor
