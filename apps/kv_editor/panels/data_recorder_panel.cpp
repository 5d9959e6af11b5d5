/*
 * Turns service state into ImGui widgets once per frame and passes what the user does straight
 * back to the view model or the service. The manual recording part reads one status copy, chooses
 * between a stop and a start layout from it, and ends by drawing the event recorder section. That
 * section edits a copy of the settings: the condition list and its parameter fields write into the
 * copy and report a change through their bool results, and the copy goes to the service once, at
 * the end of the frame, if something changed. A single table supplies the names shown for trigger
 * types in both the add popup and the list.
 */
#include "panels/data_recorder_panel.h"

#include <imgui.h>

#include <string>

#include "panels/committed_input_int.h"
#include "panels/panel_formatters.h"
#include "panels/panel_readouts.h"
#include "services/path_text.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"
#include "widgets/lua_row.h"

namespace kv::editor {

namespace {

constexpr const char* kStopLabel = "\xEE\x97\x8D  Stop";              // U+E5CD
constexpr const char* kBrowseLabel = "\xEE\xAB\xB3  Browse...";       // U+EAF3
constexpr const char* kStartLabel = "\xEE\xA0\xB6  Start recording";  // U+E836
constexpr const char* kTriggerLabel = "\xEE\xA0\xB6  Trigger";        // U+E836
constexpr const char* kFolderLabel = "\xEE\xAB\xB3  Output folder...";
constexpr const char* kAddLabel = "\xEE\x85\x85  Add";        // U+E145
// ImGui shows the text before ## and hashes the whole label, so the button displays an icon alone
// and still has an ID of its own within its row.
constexpr const char* kRemoveLabel = "\xEE\xA1\xB2##remove";  // U+E872
constexpr const char* kAddPopup = "event_recorder_add_condition";

// Indexed by the numeric value of TriggerType in both directions: trigger_kind_info looks a type
// up by position, and the add popup casts a position back to a type. An entry moved or inserted
// without the matching change to the enum would show one kind and create another.
constexpr TriggerKindInfo kKinds[] = {
    {"\xEE\x80\x80", "Scanner error", "Record when the scanner reports failure."},
    {"\xEE\x87\xA2", "Communication timeout", "Record when scans stop arriving."},
    {"\xEE\x97\x95", "Reconnect", "Record when the live connection recovers."},
    {"\xEE\xA2\x90", "Output transition", "Record when selected output bits change."},
    {"\xEE\x95\x9F", "ROI intrusion", "Record when selected ROI bits change."},
    {"\xEE\x86\xB8", "Abnormal intensity", "Record when intensity exceeds a threshold."},
    {"\xEE\x81\x80", "Interval schedule", "Record periodically with optional bursts."},
    {"\xEE\xA4\xA2", "Weekday time", "Record at a local weekday time."},
};

ImVec4 rgb(std::uint32_t color) { return ui::palette_color_to_float(color); }

// The result is assigned to pressed, not merged into it, so each button needs its own flag.
// Callers act on the flag after closing their disabled scope.
void full_width_button(const char* label, bool& pressed) {
  pressed = ui::button_fitted(label, ImVec2(-1.0F, 0.0F));
}

void recording_state_label(RecorderState state) {
  const ui::ThemePalette& p = *ui::active_palette;
  switch (state) {
    case RecorderState::idle:
      ui::state_label(rgb(p.text_faint), "Idle");
      break;
    case RecorderState::recording:
      ui::state_label(rgb(p.success), "Recording");
      break;
    case RecorderState::finalizing:
      ui::state_label(rgb(p.warning), "Finalizing");
      break;
    case RecorderState::error:
      ui::state_label(rgb(p.danger), "Error");
      break;
    // A state value outside the four named ones still gets a label, so the line never disappears.
    default:
      ui::state_label(rgb(p.text_faint), "?");
      break;
  }
}

}  // namespace

const TriggerKindInfo* trigger_kind_info(TriggerType type) {
  const auto index = static_cast<std::size_t>(type);
  // The bound check covers values past the table and negative ones, which become huge when cast to
  // size_t. With eight entries, 7 gives the last one and 8 gives null.
  return index < std::size(kKinds) ? &kKinds[index] : nullptr;
}

TriggerCondition new_trigger_condition(TriggerType type) {
  TriggerCondition condition;  // its defaults are the ones a new condition starts with
  condition.type = type;
  return condition;
}

// The order of the tests sets the priority: an open session wins over the armed state, and both
// win over an error. The text is always a string literal, so the returned pointer stays valid
// after the snapshot is gone.
EventRecorderStateLine event_recorder_state_line(const IEventRecorderService::Snapshot& snapshot) {
  const ui::ThemePalette& p = *ui::active_palette;
  if (snapshot.status.session_open) return {"Event recording", p.warning};
  if (snapshot.settings.enabled) {
    return {
        snapshot.settings.conditions.empty() ? "Manual event recording" : "Event recorder armed",
        p.success};
  }
  // Reached with no session open and the recorder disabled. While it is enabled, an error shows in
  // the text at the end of the event recorder section instead of here.
  if (!snapshot.status.last_error.empty()) return {"Event recorder error", p.danger};
  return {"Event recorder off", p.text_faint};
}

void draw_data_recorder_panel(DataRecorderViewModel& vm) {
  const ui::ThemePalette& p = *ui::active_palette;
  // One copy serves the whole panel, so the state label, the buttons and the counters below
  // describe the same moment.
  const IRecordingService::Status status = vm.recording().status();
  const bool finalizing = vm.is_finalizing();
  // Finalizing comes from the view model, not from status.state, so the stop layout can stay up
  // whatever state the status reports.
  const bool busy = status.state == RecorderState::recording || finalizing;

  recording_state_label(status.state);
  ImGui::Spacing();

  if (busy) {
    // The button stays visible but inert while the file is being finished. The flag is a constant
    // local, which keeps BeginDisabled and EndDisabled paired.
    if (finalizing) ImGui::BeginDisabled();
    bool stop = false;
    full_width_button(kStopLabel, stop);
    if (finalizing) ImGui::EndDisabled();
    if (stop) vm.stop_recording();
  } else {
    if (ui::button_fitted(kBrowseLabel)) vm.request_pick_save_path();
    const std::string next = status.next_path.string();
    ui::text_after_disabled(next.empty() ? "(no path selected)" : next.c_str());
    // Without a chosen path there is nothing to record to, so Start is greyed out. Both tests read
    // the local string, so a call made in between cannot unbalance the disabled scope.
    if (next.empty()) ImGui::BeginDisabled();
    bool start = false;
    full_width_button(kStartLabel, start);
    if (next.empty()) ImGui::EndDisabled();
    if (start) vm.start_recording();
  }

  if (!status.current_path.empty()) {
    ImGui::Spacing();
    ImGui::TextDisabled("File");
    ImGui::SameLine();
    ImGui::TextWrapped("%s", display_file_name(status.current_path).c_str());
  }

  // The counters outlive the recording: once it has stopped they remain as long as the status
  // still reports written frames.
  if (busy || status.frames_written > 0) {
    ImGui::Separator();
    ui::label_value_row("Frames", "%llu", static_cast<unsigned long long>(status.frames_written));
    ui::label_value_row("Size", "%s", format_byte_size(status.bytes_written).c_str());
    // The elapsed time is signed, and casting a negative value to unsigned would show an enormous
    // duration: -1 would become 18446744073709551615 ms. Clamping first makes it 0.
    ui::label_value_row(
        "Elapsed", "%s",
        format_duration_ms(static_cast<std::uint64_t>(std::max<std::int64_t>(status.elapsed_ms, 0)))
            .c_str());
    if (status.frames_dropped > 0) {
      ui::label_value_row_colored(rgb(p.warning), "Dropped", "%llu",
                                  static_cast<unsigned long long>(status.frames_dropped));
    }
    if (status.peak_queue > 0) {
      ui::label_value_row("Peak queue", "%u frames", static_cast<unsigned>(status.peak_queue));
    }
  }

  if (!status.last_error.empty()) {
    ImGui::Separator();
    ImGui::TextColored(rgb(p.danger), "Last error");
    ImGui::TextWrapped("%s", status.last_error.c_str());
  }

  // Drawn in every state, because event recording is operated separately from the manual recording
  // above.
  draw_event_recorder_section(vm);
}

// All fields below edit the local copy, while the status rows read the snapshot. Enabling,
// triggering and picking a folder act at once and do not pass through the copy.
void draw_event_recorder_section(DataRecorderViewModel& vm) {
  const ui::ThemePalette& p = *ui::active_palette;
  IEventRecorderService& events = vm.events();
  IEventRecorderService::Snapshot snapshot = events.snapshot();
  EventRecorderSettings edited = snapshot.settings;
  ImGui::Separator();

  // Computed before the checkbox is handled, so a click on it shows in this line from the next
  // frame on.
  const EventRecorderStateLine line = event_recorder_state_line(snapshot);
  ui::state_label(rgb(line.rgb), line.text);

  bool enabled = edited.enabled;
  if (ui::wrapped_checkbox(edited.conditions.empty() ? "Recording" : "Armed", &enabled)) {
    events.set_enabled(enabled);
    // set_enabled has just changed the settings in the service. Without a fresh copy, another
    // change in this frame would send the old enabled flag back through set_settings.
    snapshot = events.snapshot();
    edited = snapshot.settings;
  }
  (void)ui::same_line_if_fits(ui::button_width(kTriggerLabel));
  if (ui::button_fitted(kTriggerLabel)) (void)events.trigger_manual("Manual trigger");

  ui::label_value_row("Buffered", "%llu frames",
                      static_cast<unsigned long long>(snapshot.status.buffered_frames));
  if (snapshot.status.session_open) {
    ui::label_value_row("Active file", "%s",
                        display_file_name(snapshot.status.session_file).c_str());
  } else if (!snapshot.status.last_file.empty()) {
    ui::label_value_row("Last event", "%s", display_file_name(snapshot.status.last_file).c_str());
  }

  ImGui::Spacing();
  if (ui::button_fitted(kFolderLabel)) vm.request_pick_event_output_dir();
  ui::text_after_disabled(edited.output_dir.string().c_str());

  // Collected with |=, which always evaluates its right side. Using || would skip drawing each
  // field that follows a changed one.
  bool changed = false;
  ui::titled_separator("Window");
  // The last two numbers are the accepted range. The pre-event time may be 0, whereas the buffer
  // and the post-event time need at least one second.
  changed |= ui::input_int_on_commit("Buffer seconds", edited.buffer_seconds, 1, 10, 1, 3600);
  changed |= ui::input_int_on_commit("Pre-event seconds", edited.pre_event_seconds, 1, 10, 0, 3600);
  changed |=
      ui::input_int_on_commit("Post-event seconds", edited.post_event_seconds, 1, 10, 1, 3600);
  changed |= ui::input_int_on_commit("Max memory MB", edited.max_memory_mb, 1, 10, 1, 4096);

  ui::titled_separator("Contents");
  changed |= ui::wrapped_checkbox("Logs", &edited.include_logs);
  changed |= ui::wrapped_checkbox("Wire summaries", &edited.include_wire_events);
  changed |= ui::wrapped_checkbox("Configuration snapshot", &edited.include_config_snapshot);
  changed |= ui::input_int_on_commit("Trigger cooldown seconds", edited.trigger_cooldown_seconds, 1,
                                     10, 0, 3600);

  // Edits the same copy, so a changed condition and a changed field travel in one set_settings
  // call.
  changed |= draw_trigger_conditions(edited);

  if (!snapshot.status.last_error.empty()) {
    ImGui::Separator();
    ImGui::TextColored(rgb(p.danger), "Event recorder error");
    ImGui::TextWrapped("%s", snapshot.status.last_error.c_str());
  }

  // Skipped on frames without a change, since rewriting the settings resets the triggers. The copy
  // is moved from here, so nothing may read it afterwards.
  if (changed) events.set_settings(std::move(edited));
}

bool draw_trigger_conditions(EventRecorderSettings& settings) {
  bool changed = false;
  ui::titled_separator("Trigger conditions");
  // Read once before either button, so both are drawn from the logic in force at the start of the
  // frame, even when the first one changes it.
  const bool is_and = settings.combination_logic == CombinationLogic::and_;
  // Choosing the logic already in force changes nothing: a rewrite would reset the triggers.
  if (ImGui::RadioButton("OR", !is_and) && is_and) {
    settings.combination_logic = CombinationLogic::or_;
    changed = true;
  }
  ImGui::SameLine();
  if (ImGui::RadioButton("AND", is_and) && !is_and) {
    settings.combination_logic = CombinationLogic::and_;
    changed = true;
  }
  (void)ui::same_line_if_fits(ui::button_width(kAddLabel));
  // OpenPopup and BeginPopup must run under the same ID stack to find the same popup, so neither
  // may move inside a PushID scope.
  if (ui::button_fitted(kAddLabel)) ImGui::OpenPopup(kAddPopup);
  if (ImGui::BeginPopup(kAddPopup)) {
    const float width = 24.0F * ImGui::GetFontSize();
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
      // Every entry uses the label ##entry, so the kind's name on the ID stack is what tells them
      // apart.
      ImGui::PushID(kKinds[i].name);
      if (draw_two_line_selectable("##entry", kKinds[i].glyph, kKinds[i].name,
                                   kKinds[i].description, width)) {
        // The new condition goes to the end of the list and is already drawn by the loop below in
        // this frame.
        settings.conditions.push_back(new_trigger_condition(static_cast<TriggerType>(i)));
        changed = true;
        ImGui::CloseCurrentPopup();
      }
      ImGui::PopID();
    }
    ImGui::EndPopup();
  }

  if (settings.conditions.empty()) {
    ui::text_wrapped_disabled("No trigger conditions");
    // The list can be empty and the result still true, when the AND/OR choice has just changed.
    return changed;
  }
  // A removal waits for the end of the list so that no row is skipped or drawn after it went.
  std::size_t remove = settings.conditions.size();
  for (std::size_t i = 0; i < settings.conditions.size(); ++i) {
    TriggerCondition& condition = settings.conditions[i];
    // Several conditions may have the same type and thus the same labels, so the position gives
    // each row its own IDs. After a removal the later rows take over the IDs of their
    // predecessors.
    ImGui::PushID(static_cast<int>(i));
    changed |= ImGui::Checkbox("##enabled", &condition.enabled);
    ImGui::SameLine();
    const TriggerKindInfo* kind = trigger_kind_info(condition.type);
    ImGui::TextUnformatted(kind != nullptr ? kind->name : "Trigger");
    (void)ui::same_line_if_fits(ui::button_width(kRemoveLabel));
    if (ImGui::SmallButton(kRemoveLabel)) {
      remove = i;
    } else {
      // Tested after the checkbox, so unticking it greys the parameters in the same frame. The
      // parameter fields never write enabled, so the matching EndDisabled test gives the same
      // answer.
      if (!condition.enabled) ImGui::BeginDisabled();
      changed |= draw_trigger_condition_params(condition);
      if (!condition.enabled) ImGui::EndDisabled();
      ImGui::Separator();
    }
    ImGui::PopID();
  }
  // The index equals the list size when no remove button was pressed. With three conditions, 1
  // erases the second and 3 erases nothing.
  if (remove < settings.conditions.size()) {
    settings.conditions.erase(settings.conditions.begin() + static_cast<std::ptrdiff_t>(remove));
    changed = true;
  }
  return changed;
}

// Draws the fields that belong to the condition's type; values of the other types stay in the
// struct untouched.
bool draw_trigger_condition_params(TriggerCondition& c) {
  bool changed = false;
  switch (c.type) {
    case TriggerType::scanner_error:
    case TriggerType::reconnect:
      ImGui::TextDisabled("No parameters");
      break;
    case TriggerType::communication_timeout:
      changed |= ui::input_int_on_commit("Timeout ms", c.timeout_ms, 1, 10, 100, 600000);
      break;
    case TriggerType::output_transition:
    case TriggerType::roi_intrusion:
      // Both types share the output_mask field. The upper limit 262143 is 0x3FFFF, a mask with all
      // 18 bits set.
      changed |= ui::input_int_on_commit("Output mask", c.output_mask, 1, 100, 0, 262143);
      break;
    case TriggerType::abnormal_intensity:
      changed |= ui::input_int_on_commit("Intensity threshold", c.intensity_max_threshold, 1, 100,
                                         0, 65535);
      break;
    case TriggerType::interval_schedule:
      // The interval runs from one second to 86400 seconds, which is one day.
      changed |= ui::input_int_on_commit("Every seconds", c.interval_seconds, 1, 10, 1, 86400);
      changed |= ui::input_int_on_commit("Burst count", c.burst_count, 1, 10, 1, 100);
      changed |=
          ui::input_int_on_commit("Burst spacing seconds", c.burst_spacing_seconds, 1, 10, 1, 3600);
      break;
    case TriggerType::weekday_schedule: {
      // T and S each occur twice, so the hidden part after ## keeps the checkbox IDs distinct. The
      // order must match the weekdays array, where index 0 is Monday.
      static constexpr const char* kDays[] = {"M##mon", "T##tue", "W##wed", "T##thu",
                                              "F##fri", "S##sat", "S##sun"};
      for (std::size_t d = 0; d < 7; ++d) {
        // The first day starts the line; each later one joins it if it fits and otherwise wraps in
        // a narrow pane.
        if (d != 0) (void)ui::same_line_if_fits(ui::checkbox_width(kDays[d]));
        changed |= ImGui::Checkbox(kDays[d], &c.weekdays[d]);
      }
      changed |= ui::input_int_on_commit("Hour", c.schedule_hour, 1, 10, 0, 23);
      changed |= ui::input_int_on_commit("Minute", c.schedule_minute, 1, 10, 0, 59);
      break;
    }
    // An unknown type has no fields and reports no change; its row still shows the fallback name
    // and can be removed.
    default:
      break;
  }
  return changed;
}

}  // namespace kv::editor
