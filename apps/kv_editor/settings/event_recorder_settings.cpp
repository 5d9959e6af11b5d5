/*
 * Reads and writes the event recorder's settings, a versioned object holding a list of trigger
 * conditions. Loading begins with default records; integers out of range are pulled to the nearest
 * limit, while values of the wrong type keep the default. A version that cannot be read gives the
 * defaults as a whole, and the load also marks the file in the RefusedFiles object that the save
 * passes to the writer. Trigger types are stored as words, through a table indexed by the
 * enumeration's values.
 */
#include "settings/event_recorder_settings.h"

#include <algorithm>
#include <limits>
#include <string>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

using nlohmann::json;

// The position of a word is the numeric value of its TriggerType: output_transition is 3 and its
// word stands at index 3. Reordering the table would change the meaning of saved files, and a new
// type needs its word at the matching index.
constexpr std::array<std::string_view, 8> kTriggerKeys = {
    "scanner_error", "communication_timeout", "reconnect",         "output_transition",
    "roi_intrusion", "abnormal_intensity",    "interval_schedule", "weekday_schedule"};

// Goes through a signed 32-bit value, so the fallback and the limits must fit one, and the minimum
// must not be negative or the result would wrap to a huge number.
std::uint32_t clamped_unsigned(const json& object, std::string_view key, std::uint32_t fallback,
                               std::int32_t minimum, std::int32_t maximum) {
  return static_cast<std::uint32_t>(
      read_clamped_int(object, key, static_cast<std::int32_t>(fallback), minimum, maximum));
}

}  // namespace

std::string_view trigger_type_key(TriggerType type) {
  const auto index = static_cast<std::size_t>(type);
  // The bounds check covers a value cast from a number outside the enumeration, which would
  // otherwise read past the table.
  return index < kTriggerKeys.size() ? kTriggerKeys[index] : kTriggerKeys[0];
}

std::optional<TriggerType> parse_trigger_type(std::string_view key) {
  for (std::size_t i = 0; i < kTriggerKeys.size(); ++i) {
    // The index becomes the enumerator directly, which holds only while the table follows the
    // enumeration's order.
    if (kTriggerKeys[i] == key) return static_cast<TriggerType>(i);
  }
  return std::nullopt;
}

// Serves both as the initial value of output_dir in each new settings record and as the substitute
// when a folder cannot be written as UTF-8.
std::filesystem::path EventRecorderSettings::default_output_dir() {
  return kv::core::app_data_path("event_recordings");
}

std::int32_t read_clamped_int(const json& object, std::string_view key, std::int32_t fallback,
                              std::int32_t minimum, std::int32_t maximum) {
  const auto* v = settings_json::member(object, key);
  if (v == nullptr) return fallback;
  // Must be tested before is_number_integer, which is also true for unsigned numbers. Read as
  // signed, 18446744073709551615 would become -1 and land on the minimum instead of the maximum.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Compared at 64 bits, so the narrowing on the next line only sees values up to the maximum.
    // The maximum must not be negative, as the cast would make it enormous.
    if (u > static_cast<std::uint64_t>(maximum)) return maximum;
    return std::max(static_cast<std::int32_t>(u), minimum);
  }
  if (v->is_number_integer()) {
    // Clamped before it is narrowed: with limits 1 and 3600, -5000000000 gives 1 and not whatever
    // its low 32 bits hold.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v->get<std::int64_t>(), minimum, maximum));
  }
  // Reached by text, booleans and floating numbers, so 5.0 is not taken as 5. The fallback is
  // returned without being clamped.
  return fallback;
}

bool read_bool(const json& object, std::string_view key, bool fallback) {
  const auto* v = settings_json::member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::uint32_t read_unsigned(const json& object, std::string_view key, std::uint32_t fallback) {
  const auto* v = settings_json::member(object, key);
  if (v == nullptr) return fallback;
  if (v->is_number_unsigned()) {
    // The minimum is taken at 64 bits, so 5000000000 becomes 4294967295 rather than wrapping to
    // 705032704.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        v->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
  }
  if (v->is_number_integer()) return 0;  // negative
  return fallback;
}

TriggerCondition read_trigger_condition(const json& object) {
  TriggerCondition c;
  if (const auto* t = settings_json::member(object, "type"); t && t->is_string()) {
    // An unknown word does not drop the condition: it stays in the list as scanner_error, with its
    // other fields read as usual.
    c.type = parse_trigger_type(t->get_ref<const std::string&>()).value_or(c.type);
  }
  c.enabled = read_bool(object, "enabled", c.enabled);
  c.output_mask = read_unsigned(object, "output_mask", c.output_mask);
  c.intensity_max_threshold =
      read_unsigned(object, "intensity_max_threshold", c.intensity_max_threshold);
  // With these limits a timeout of 50 becomes 100 and one of 3600000 becomes 600000; without the
  // key it stays at 2000.
  c.timeout_ms = clamped_unsigned(object, "timeout_ms", c.timeout_ms, 100, 600000);
  c.interval_seconds = clamped_unsigned(object, "interval_seconds", c.interval_seconds, 1, 86400);
  c.burst_count = clamped_unsigned(object, "burst_count", c.burst_count, 1, 100);
  c.burst_spacing_seconds =
      clamped_unsigned(object, "burst_spacing_seconds", c.burst_spacing_seconds, 1, 3600);
  // Days are matched by position, Monday first, and a short array or a non-boolean entry leaves
  // the default for that day. An array holding just one false turns off Monday and keeps Tuesday
  // to Friday on.
  if (const auto* days = settings_json::member(object, "weekdays"); days && days->is_array()) {
    for (std::size_t i = 0; i < c.weekdays.size() && i < days->size(); ++i) {
      if ((*days)[i].is_boolean()) c.weekdays[i] = (*days)[i].get<bool>();
    }
  }
  // Hours saturate and do not roll over: 24 becomes 23, not midnight.
  c.schedule_hour = clamped_unsigned(object, "schedule_hour", c.schedule_hour, 0, 23);
  c.schedule_minute = clamped_unsigned(object, "schedule_minute", c.schedule_minute, 0, 59);
  return c;
}

json write_trigger_condition(const TriggerCondition& c) {
  json days = json::array();
  for (const bool d : c.weekdays) days.push_back(d);
  json out = json::object();
  out["type"] = trigger_type_key(c.type);
  out["enabled"] = c.enabled;
  out["output_mask"] = c.output_mask;
  out["intensity_max_threshold"] = c.intensity_max_threshold;
  out["timeout_ms"] = c.timeout_ms;
  out["interval_seconds"] = c.interval_seconds;
  out["burst_count"] = c.burst_count;
  out["burst_spacing_seconds"] = c.burst_spacing_seconds;
  out["weekdays"] = std::move(days);
  out["schedule_hour"] = c.schedule_hour;
  out["schedule_minute"] = c.schedule_minute;
  return out;
}

namespace {

// A "version" this editor cannot read (absent counts as readable).
bool version_unsupported(const json& root) {
  const auto* v = settings_json::member(root, "version");
  // A version that is text or a floating number counts as absent, and so as readable.
  if (v == nullptr || !v->is_number_integer()) return false;
  const auto version = settings_json::as_int64(*v);
  // An integer that does not fit 64 bits gives an empty optional, which differs from both 1 and 2
  // and so counts as unsupported.
  return version != 1 && version != 2;
}

}  // namespace

EventRecorderSettings event_recorder_settings_from_json(const json& root) {
  EventRecorderSettings s;
  if (version_unsupported(root)) return s;
  s.enabled = read_bool(root, "enabled", s.enabled);
  if (const auto* dir = settings_json::member(root, "output_dir"); dir && dir->is_string()) {
    s.output_dir = std::filesystem::path(dir->get<std::string>());
  }
  // Only the time before the event and the cooldown may be 0; the other limits here start at 1.
  s.buffer_seconds = read_clamped_int(root, "buffer_seconds", s.buffer_seconds, 1, 3600);
  s.pre_event_seconds = read_clamped_int(root, "pre_event_seconds", s.pre_event_seconds, 0, 3600);
  s.post_event_seconds =
      read_clamped_int(root, "post_event_seconds", s.post_event_seconds, 1, 3600);
  s.max_memory_mb = read_clamped_int(root, "max_memory_mb", s.max_memory_mb, 1, 4096);
  s.include_logs = read_bool(root, "include_logs", s.include_logs);
  s.include_wire_events = read_bool(root, "include_wire_events", s.include_wire_events);
  s.include_config_snapshot = read_bool(root, "include_config_snapshot", s.include_config_snapshot);
  s.trigger_cooldown_seconds =
      read_clamped_int(root, "trigger_cooldown_seconds", s.trigger_cooldown_seconds, 0, 3600);
  if (const auto* v = settings_json::member(root, "combination_logic"); v && v->is_string()) {
    // The comparison is exact, so any text other than "and", "AND" included, means or.
    s.combination_logic =
        v->get_ref<const std::string&>() == "and" ? CombinationLogic::and_ : CombinationLogic::or_;
  }
  // The file's list replaces whatever the defaults hold, and a file without the key ends with no
  // conditions.
  s.conditions.clear();
  if (const auto* list = settings_json::member(root, "conditions"); list && list->is_array()) {
    for (const auto& item : *list) {
      // Entries that are not objects are skipped; the rest keep their order, and equal conditions
      // are not merged.
      if (item.is_object()) s.conditions.push_back(read_trigger_condition(item));
    }
  }
  return s;
}

json event_recorder_settings_to_json(const EventRecorderSettings& s) {
  std::string dir = s.output_dir.string();
  if (!settings_json::is_utf8(dir)) {
    // One text the writer cannot encode would lose the whole file: that folder is not kept.
    kv::core::logger()->warn("event recorder output folder is not UTF-8, writing the default");
    dir = EventRecorderSettings::default_output_dir().string();
  }
  json conditions = json::array();
  for (const auto& c : s.conditions) conditions.push_back(write_trigger_condition(c));
  json out = json::object();
  // Version 2 is written even when the settings came from a version 1 file, so saving moves the
  // file to the newer number.
  out["version"] = 2;
  out["enabled"] = s.enabled;
  out["output_dir"] = std::move(dir);
  out["buffer_seconds"] = s.buffer_seconds;
  out["pre_event_seconds"] = s.pre_event_seconds;
  out["post_event_seconds"] = s.post_event_seconds;
  out["max_memory_mb"] = s.max_memory_mb;
  out["include_logs"] = s.include_logs;
  out["include_wire_events"] = s.include_wire_events;
  out["include_config_snapshot"] = s.include_config_snapshot;
  out["trigger_cooldown_seconds"] = s.trigger_cooldown_seconds;
  out["combination_logic"] = s.combination_logic == CombinationLogic::and_ ? "and" : "or";
  out["conditions"] = std::move(conditions);
  return out;
}

EventRecorderSettings load_event_recorder_settings(settings_json::RefusedFiles& refused) {
  const auto path = kv::core::app_data_path("event_recorder.json");
  const auto read = settings_json::read_file(refused, path,
                                             "event recorder settings malformed, using defaults: ");
  if (read.state != settings_json::ReadState::parsed) return {};
  // event_recorder_settings_from_json gives plain defaults for an unsupported version without
  // saying so, so the same test is made here to mark the path.
  if (!read.root.is_object() || version_unsupported(read.root)) refused.mark(path);
  return event_recorder_settings_from_json(read.root);
}

void save_event_recorder_settings(settings_json::RefusedFiles& refused,
                                  const EventRecorderSettings& settings) {
  // The name must stay equal to the one used for loading, or a mark made there would refer to
  // another file.
  settings_json::write_file(refused, kv::core::app_data_path("event_recorder.json"),
                            event_recorder_settings_to_json(settings), "event recorder settings");
}

}  // namespace kv::editor
