#pragma once
// event_recorder.json: the event recorder's buffer sizes, what a recording includes, and the
// trigger conditions that start one.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

enum class CombinationLogic : std::uint8_t { or_ = 0, and_ = 1 };

enum class TriggerType : std::uint8_t {
  scanner_error = 0,
  communication_timeout = 1,
  reconnect = 2,
  output_transition = 3,
  roi_intrusion = 4,
  abnormal_intensity = 5,
  interval_schedule = 6,
  weekday_schedule = 7,
};

// The file word; values outside 1..7 give "scanner_error".
std::string_view trigger_type_key(TriggerType type);
// Exact and case-sensitive.
std::optional<TriggerType> parse_trigger_type(std::string_view key);

struct TriggerCondition {
  TriggerType type = TriggerType::scanner_error;
  bool enabled = true;
  std::uint32_t output_mask = 0;
  std::uint32_t intensity_max_threshold = 65000;
  std::uint32_t timeout_ms = 2000;
  std::uint32_t interval_seconds = 300;
  std::uint32_t burst_count = 1;
  std::uint32_t burst_spacing_seconds = 10;
  std::array<bool, 7> weekdays{true, true, true, true, true, false, false};  // Monday first
  std::uint32_t schedule_hour = 8;
  std::uint32_t schedule_minute = 0;

  friend bool operator==(const TriggerCondition&, const TriggerCondition&) = default;
};

struct EventRecorderSettings {
  bool enabled = false;
  std::filesystem::path output_dir = default_output_dir();
  std::int32_t buffer_seconds = 30;
  std::int32_t pre_event_seconds = 10;
  std::int32_t post_event_seconds = 20;
  std::int32_t max_memory_mb = 256;
  bool include_logs = true;
  bool include_wire_events = true;
  bool include_config_snapshot = true;
  std::int32_t trigger_cooldown_seconds = 10;
  CombinationLogic combination_logic = CombinationLogic::or_;
  std::vector<TriggerCondition> conditions;

  // The application-data path of "event_recordings".
  static std::filesystem::path default_output_dir();

  friend bool operator==(const EventRecorderSettings&, const EventRecorderSettings&) = default;
};

// The key's JSON integer clamped to [minimum, maximum] as a whole (never cut first); any
// other type or an absent key gives the default.
std::int32_t read_clamped_int(const nlohmann::json& object, std::string_view key,
                              std::int32_t fallback, std::int32_t minimum, std::int32_t maximum);
bool read_bool(const nlohmann::json& object, std::string_view key, bool fallback);
// An unsigned JSON integer saturated at 4294967295; a negative integer gives 0; anything
// else the default.
std::uint32_t read_unsigned(const nlohmann::json& object, std::string_view key,
                            std::uint32_t fallback);

TriggerCondition read_trigger_condition(const nlohmann::json& object);
nlohmann::json write_trigger_condition(const TriggerCondition& condition);

EventRecorderSettings event_recorder_settings_from_json(const nlohmann::json& root);
nlohmann::json event_recorder_settings_to_json(const EventRecorderSettings& settings);

// Never fails: a missing file gives the defaults silently, malformed JSON with the warning
// "event recorder settings malformed, using defaults: {}", a version other than 1 or 2
// silently.
EventRecorderSettings load_event_recorder_settings(settings_json::RefusedFiles& refused);
// Written whole or not at all; failures are logged by the writer.
void save_event_recorder_settings(settings_json::RefusedFiles& refused,
                                  const EventRecorderSettings& settings);

}  // namespace kv::editor
