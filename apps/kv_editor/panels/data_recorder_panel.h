#pragma once
// The Data Recorder view of the left pane: records the scan stream to a file on demand and
// configures the event recorder (its rolling window, what an event recording holds, and the
// conditions that trigger one). UI thread; no state between frames beyond the typed values
// of its integer fields.

#include <cstdint>

#include "settings/event_recorder_settings.h"
#include "view_models/data_recorder_view_model.h"

namespace kv::editor {

struct TriggerKindInfo {
  const char* glyph;
  const char* name;
  const char* description;
};

// The display of a condition type; null for an unknown type.
const TriggerKindInfo* trigger_kind_info(TriggerType type);

// A condition as the panel adds it: the given type with every parameter at its default.
TriggerCondition new_trigger_condition(TriggerType type);

// The state line of the event recorder section and its colour (a palette colour).
struct EventRecorderStateLine {
  const char* text;
  std::uint32_t rgb;
};
EventRecorderStateLine event_recorder_state_line(const IEventRecorderService::Snapshot& snapshot);

void draw_data_recorder_panel(DataRecorderViewModel& vm);
void draw_event_recorder_section(DataRecorderViewModel& vm);
// True when anything of the list changed.
bool draw_trigger_conditions(EventRecorderSettings& settings);
// True when a parameter took a new (committed) value.
bool draw_trigger_condition_params(TriggerCondition& condition);

}  // namespace kv::editor
