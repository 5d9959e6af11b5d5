// The event sections of an event recording: schema, session facts, markers and diagnostics,
// each one compact JSON line with the members of every object in byte order of their keys.

#include <nlohmann/json.hpp>

#include "event_recorder_impl.h"
#include "kv/capture/event_recorder.h"

namespace kv::capture {
namespace {

using Json = nlohmann::json;

// One line of text whatever the input: controls escaped, bytes that are not UTF-8 replaced.
std::string compact(const Json& value) {
  // The indent of -1 keeps the dump on one line, and the false leaves valid non-ASCII text
  // unescaped. With the library's default handler a byte that is not UTF-8 would throw instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Rounds down, so 1'999'999 ns gives 1. Zero and negative spans give 0, because casting a negative
// value to unsigned would give a huge number.
std::uint64_t whole_ms(std::int64_t ns) {
  return ns > 0 ? static_cast<std::uint64_t>(ns / 1'000'000) : 0;
}

Json string_array(const std::vector<std::string>& lines) {
  Json out = Json::array();
  for (const std::string& line : lines) out.push_back(line);
  return out;
}

// Text that does not parse is kept as a JSON string, so the result can be embedded in a larger
// document either way.
Json snapshot_value(std::string_view text) {
  if (text.empty()) return Json::object();
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (doc.is_discarded()) return Json(std::string(text));
  return doc;
}

}  // namespace

// Parsing and dumping again drops spacing and sorts keys: {"b": 1, "a": 2} becomes {"a":2,"b":1}.
std::string normalize_json_text(std::string_view text) { return compact(snapshot_value(text)); }

std::string EventRecorder::session_json_(const Session& session) const {
  const Settings& settings = impl_->settings;
  Json o = Json::object();
  o["buffer_max_bytes"] = settings.max_bytes;
  o["buffer_retention_ms"] = whole_ms(settings.retention_ns);
  o["first_trigger_kind"] = session.first_trigger_kind;
  o["post_event_ms"] = whole_ms(settings.post_event_ns);
  o["pre_event_ms"] = whole_ms(settings.pre_event_ns);
  o["source_mode"] = settings.source_mode;
  o["trigger_count"] = static_cast<std::uint64_t>(session.markers.size());
  return compact(o);
}

std::string EventRecorder::diagnostics_json_() const {
  const Settings& settings = impl_->settings;
  Json o = Json::object();
  // A section that is switched off leaves its key out; with the three switches off the result is
  // {}.
  if (settings.include_config) o["config"] = snapshot_value(settings.config_json);
  if (settings.include_logs) o["logs"] = string_array(settings.log_lines);
  if (settings.include_wire) o["wire"] = string_array(settings.wire_lines);
  return compact(o);
}

// Each section is a header line and one line of content. That holds for any label, since a line
// break inside a string is escaped.
std::string EventRecorder::trailer_text_(const Session& session) const {
  Json markers = Json::array();
  for (const auto& m : session.markers) {
    Json o = Json::object();
    o["frame_index"] = m.frame_index;
    o["id"] = m.id;
    o["kind"] = m.kind;
    o["label"] = m.label;
    o["sensor_uptime_ms"] = m.sensor_uptime_ms;
    o["severity"] = m.severity;
    o["wall_time"] = m.wall_time;
    markers.push_back(std::move(o));
  }
  std::string out = "[kvEventRecorderSchema]\n1\n[kvEventSession]\n";
  out += session_json_(session);
  out += "\n[kvEventMarkers]\n";
  out += compact(markers);
  out += "\n[kvDiagnostics]\n";
  out += diagnostics_json_();
  out += '\n';
  return out;
}

}  // namespace kv::capture
