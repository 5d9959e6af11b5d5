#include "kv/replay/lwr_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "kv/core/logging.h"
#include "kv/platform/file_read.h"

namespace kv::replay {
namespace {

constexpr std::uint32_t kMaxIoWord = 262143;
constexpr std::string_view kScanKeyLine = "\n[scan]";

// The records still to come after `from`, counted by their "[scan]" key lines; at least what
// the parse would build, so it bounds the memory before anything is built.
std::uint64_t scan_lines_after(std::string_view text, std::size_t from) {
  std::uint64_t count = 0;
  for (auto at = text.find(kScanKeyLine, from); at != std::string_view::npos;
       at = text.find(kScanKeyLine, at + kScanKeyLine.size())) {
    const std::size_t end = at + kScanKeyLine.size();
    if (end == text.size() || text[end] == '\n' || text[end] == '\r') ++count;
  }
  return count;
}

std::string mebibytes(std::uint64_t bytes) {
  return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

LwrParseError make_error(LwrParseErrc code, std::string message, std::uint64_t offset = 0) {
  return LwrParseError{code, std::move(message), offset, 0};
}

// The line (from 1) of the byte at `position`.
std::uint64_t line_at(std::string_view text, std::size_t position) {
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(position, text.size()));
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), end, '\n'));
}

// An error about the line that holds `within`, a view into the text (a value that the text
// ended before, an empty view of no text, counts as at the end).
LwrParseError on_line_of(LwrParseError error, std::string_view text, std::string_view within) {
  const bool inside = within.data() != nullptr && std::less_equal<>()(text.data(), within.data()) &&
                      std::less_equal<>()(within.data(), text.data() + text.size());
  error.line =
      line_at(text, inside ? static_cast<std::size_t>(within.data() - text.data()) : text.size());
  return error;
}

// An error about the line its byte offset names.
LwrParseError on_its_line(LwrParseError error, std::string_view text) {
  error.line = line_at(text, static_cast<std::size_t>(error.byte_offset));
  return error;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_leading_blanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Digits only, at least one, fitting 32 bits; leading zeros allowed.
std::optional<std::uint32_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Leading spaces and tabs; trailing spaces, tabs, CR and LF: how echo numbers and the schema
// version are trimmed.
std::optional<std::uint32_t> parse_trimmed_number(std::string_view s) {
  s = trim_leading_blanks(s);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return parse_digits(s);
}

bool echo_invalid(std::uint32_t distance, std::uint32_t max_distance) {
  return distance >= kNoReturnDistance || (max_distance > 0 && distance > max_distance);
}

void fill_no_return(LwrRecording::Step& step) {
  step.count = 0;
  step.echoes.fill(LwrRecording::Echo{kNoReturnDistance, 0, true});
}

enum class TokenFault { None, MissingBar, NonNumeric };

// The general reading of one token, for every token the fast path below does not take.
TokenFault parse_token_slow(std::string_view token, bool with_intensity, std::uint32_t max_distance,
                            LwrRecording::Step& step, std::string_view& bad_echo) {
  if (token.empty()) {
    fill_no_return(step);
    return TokenFault::None;
  }
  step.count = 0;
  std::size_t parsed = 0;
  std::size_t pos = 0;
  while (parsed < 3) {
    const std::size_t amp = token.find('&', pos);
    const std::string_view echo =
        token.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    std::optional<std::uint32_t> distance;
    std::optional<std::uint32_t> intensity = 0u;
    if (with_intensity) {
      const std::size_t bar = echo.find('|');
      if (bar == std::string_view::npos) {
        bad_echo = echo;
        return TokenFault::MissingBar;
      }
      distance = parse_trimmed_number(echo.substr(0, bar));
      intensity = parse_trimmed_number(echo.substr(bar + 1));
    } else {
      distance = parse_trimmed_number(echo);
    }
    if (!distance || !intensity) {
      bad_echo = echo;
      return TokenFault::NonNumeric;
    }
    const bool invalid = echo_invalid(*distance, max_distance);
    step.echoes[parsed] = {*distance, *intensity, invalid};
    if (!invalid) ++step.count;
    ++parsed;
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
    if (pos >= token.size()) break;  // a "&" that ends the token adds no echo
  }
  for (std::size_t i = parsed; i < step.echoes.size(); ++i)
    step.echoes[i] = step.echoes[parsed - 1];
  return TokenFault::None;
}

// Plain digits read straight off the text; false at anything the general reading must judge.
inline bool read_plain_digits(const char*& p, const char* end, std::uint32_t& out) {
  const char* start = p;
  std::uint64_t value = 0;
  while (p < end && is_digit(*p)) {
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  if (p == start || p - start > 10 || value > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Tokens as the writers write them ("1523|812", "1500|80&2100|12", "262140"), in one pass.
// Gives up (false, step untouched in meaning) at anything else; the general reading then
// decides, so both agree on every token.
inline bool parse_token_fast(const char* p, const char* end, bool with_intensity,
                             std::uint32_t max_distance, LwrRecording::Step& step) {
  if (p == end) return false;
  std::uint8_t count = 0;
  std::size_t parsed = 0;
  for (;;) {
    std::uint32_t distance = 0;
    std::uint32_t intensity = 0;
    if (!read_plain_digits(p, end, distance)) return false;
    if (with_intensity) {
      if (p == end || *p != '|') return false;
      ++p;
      if (!read_plain_digits(p, end, intensity)) return false;
    }
    const bool invalid = echo_invalid(distance, max_distance);
    step.echoes[parsed] = {distance, intensity, invalid};
    if (!invalid) ++count;
    ++parsed;
    if (p == end) break;
    if (*p != '&' || parsed == 3) return false;
    ++p;
    if (p == end) break;
  }
  for (std::size_t i = parsed; i < step.echoes.size(); ++i)
    step.echoes[i] = step.echoes[parsed - 1];
  step.count = count;
  return true;
}

LwrParseError token_error(TokenFault fault, std::string_view echo, std::uint64_t offset) {
  if (fault == TokenFault::MissingBar)
    return make_error(LwrParseErrc::Syntax, "echo token missing '|': " + std::string(echo), offset);
  return make_error(LwrParseErrc::Syntax, "non-numeric echo token: " + std::string(echo), offset);
}

template <class T>
std::uint64_t json_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return static_cast<T>(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<T>(static_cast<std::uint64_t>(v));
  }
  return 0;
}

std::string json_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

// ---- Fields -----------------------------------------------------------------------------------

std::optional<std::uint32_t> parse_u32_field(std::string_view text) {
  text = trim_leading_blanks(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return parse_digits(text);
}

std::optional<std::int32_t> parse_int_field(std::string_view text) {
  const auto value = parse_u32_field(text);
  if (!value || *value > 2147483647u) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

bool LwrRecordFields::insert(std::string_view key, std::string_view value) {
  for (const auto& entry : entries_)
    if (entry.first == key) return false;
  entries_.emplace_back(key, value);
  return true;
}

const std::string_view* LwrRecordFields::find(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

LwrResult<std::string_view> read_key_line(LwrCursor& cursor) {
  const std::size_t start = cursor.pos;
  auto fail = [start] {
    return make_error(LwrParseErrc::Syntax,
                      "expected [key] line at byte offset " + std::to_string(start), start);
  };
  if (cursor.at_end()) return fail();
  std::string_view line = read_value_line(cursor);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return fail();
  return line.substr(1, line.size() - 2);
}

std::string_view read_value_line(LwrCursor& cursor) {
  if (cursor.at_end()) return {};
  const char* begin = cursor.text.data() + cursor.pos;
  const std::size_t left = cursor.text.size() - cursor.pos;
  const void* lf = std::memchr(begin, '\n', left);
  std::size_t length = left;
  if (lf != nullptr) {
    length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    cursor.pos += length + 1;
  } else {
    cursor.pos = cursor.text.size();
  }
  std::string_view line(begin, length);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool apply_header_field(LwrRecording& r, std::string_view key, std::string_view value) {
  struct Text {
    std::string_view key;
    std::string LwrRecording::*field;
  };
  static constexpr Text kTexts[] = {
      {"appName", &LwrRecording::app_name},
      {"appVersion", &LwrRecording::app_version},
      {"firmwareVersion", &LwrRecording::firmware_version},
      {"model", &LwrRecording::model},
      {"serialNumber", &LwrRecording::serial_number},
  };
  struct Number {
    std::string_view key;
    std::int32_t LwrRecording::*field;
  };
  static constexpr Number kNumbers[] = {
      {"startStep", &LwrRecording::start_step},     {"endStep", &LwrRecording::end_step},
      {"frontStep", &LwrRecording::front_step},     {"totalSteps", &LwrRecording::total_steps},
      {"minDistance", &LwrRecording::min_distance}, {"maxDistance", &LwrRecording::max_distance},
      {"motorSpeed", &LwrRecording::motor_speed},   {"scanMsec", &LwrRecording::scan_msec},
      {"grouping", &LwrRecording::grouping},
  };
  for (const auto& t : kTexts) {
    if (key == t.key) {
      r.*t.field = std::string(value);
      return true;
    }
  }
  for (const auto& n : kNumbers) {
    if (key == n.key) {
      const auto parsed = parse_int_field(value);
      if (!parsed) return false;
      r.*n.field = *parsed;
      return true;
    }
  }
  if (key == "captureMode") r.capture_mode = parse_capture_mode(value);
  return true;
}

void apply_event_section(LwrRecording& r, std::string_view key, std::string_view value) {
  if (key.size() < 13 || key.substr(0, 2) != "kv") return;  // cheap miss for ordinary fields
  if (key == "kvEventRecorderSchema") {
    if (const auto schema = parse_trimmed_number(value)) r.event_schema = *schema;
  } else if (key == "kvEventSession") {
    r.event_session_json = std::string(value);
  } else if (key == "kvDiagnostics") {
    r.diagnostics_json = std::string(value);
  } else if (key == "kvEventMarkers") {
    r.event_markers.clear();
    const nlohmann::json doc = nlohmann::json::parse(value, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return;
    for (const auto& element : doc) {
      if (!element.is_object()) continue;
      LwrRecording::EventMarker marker;
      marker.id = json_text(element, "id");
      marker.kind = json_text(element, "kind");
      marker.label = json_text(element, "label");
      marker.severity = json_text(element, "severity");
      marker.wall_time = json_text(element, "wall_time");
      if (const auto it = element.find("sensor_uptime_ms"); it != element.end())
        marker.sensor_uptime_ms = static_cast<std::uint32_t>(json_unsigned<std::uint32_t>(*it));
      if (const auto it = element.find("frame_index"); it != element.end())
        marker.frame_index = json_unsigned<std::uint64_t>(*it);
      r.event_markers.push_back(std::move(marker));
    }
  }
}

bool header_value_matches(const LwrRecordFields& fields, std::string_view key,
                          std::string_view text) {
  const std::string_view* value = fields.find(key);
  return value == nullptr || *value == text;
}

// ---- Payload ----------------------------------------------------------------------------------

LwrResult<LwrRecording::Step> parse_step_token(std::string_view token, bool with_intensity,
                                               std::uint32_t max_distance, std::uint64_t offset) {
  LwrRecording::Step step;
  std::string_view bad;
  const TokenFault fault = parse_token_slow(token, with_intensity, max_distance, step, bad);
  if (fault != TokenFault::None) return token_error(fault, bad, offset);
  return step;
}

LwrResult<std::vector<LwrRecording::Step>> parse_scan_payload(std::string_view payload,
                                                              std::size_t n, bool with_intensity,
                                                              std::uint32_t max_distance,
                                                              std::uint64_t offset) {
  std::vector<LwrRecording::Step> steps;
  steps.reserve(n);
  const char* const base = payload.data();
  const std::size_t length = payload.size();
  std::size_t h = 0;
  for (std::size_t g = 0; g < n; ++g) {
    if (h > length) {
      return make_error(LwrParseErrc::Syntax,
                        "ran out of scan payload at step " + std::to_string(g), offset);
    }
    const void* semi = h < length ? std::memchr(base + h, ';', length - h) : nullptr;
    const std::size_t end =
        semi != nullptr ? static_cast<std::size_t>(static_cast<const char*>(semi) - base) : length;
    LwrRecording::Step step;
    if (!parse_token_fast(base + h, base + end, with_intensity, max_distance, step)) {
      std::string_view bad;
      const TokenFault fault =
          parse_token_slow(payload.substr(h, end - h), with_intensity, max_distance, step, bad);
      if (fault != TokenFault::None) return token_error(fault, bad, offset);
    }
    steps.push_back(step);
    h = end + 1;
  }
  return steps;
}

std::optional<LwrParseError> parse_io_tags(LwrCursor& cursor, std::uint32_t& inputs,
                                           std::uint32_t& outputs) {
  std::optional<std::uint32_t> in;
  std::optional<std::uint32_t> out;
  while (!cursor.at_end()) {
    const std::size_t mark = cursor.pos;
    const auto key = read_key_line(cursor);
    if (!key.ok() || (key.value() != "inputs" && key.value() != "outputs")) {
      cursor.pos = mark;
      break;
    }
    const bool is_inputs = key.value() == "inputs";
    const std::string_view value = read_value_line(cursor);
    const auto number = parse_u32_field(value);
    if (!number || *number > kMaxIoWord) {
      return make_error(LwrParseErrc::Syntax,
                        "invalid [" + std::string(key.value()) + "]: " + std::string(value), mark);
    }
    std::optional<std::uint32_t>& slot = is_inputs ? in : out;
    if (slot) {
      return make_error(LwrParseErrc::Syntax,
                        is_inputs ? "duplicate [inputs] tag" : "duplicate [outputs] tag", mark);
    }
    slot = *number;
  }
  if (in && out) {
    inputs = *in;
    outputs = *out;
  }
  return std::nullopt;
}

// ---- The whole file ---------------------------------------------------------------------------

LwrReadResult parse_lwr_text(std::string_view text, const LwrReadLimits& limits) {
  if (text.empty()) return make_error(LwrParseErrc::EmptyFile, "file is empty");

  LwrRecording recording;
  bool header_read = false;
  std::size_t step_count = 0;
  bool with_intensity = false;
  std::uint32_t max_distance = 0;
  LwrCursor cursor{text, 0};
  LwrRecordFields fields;

  while (!cursor.at_end()) {
    fields.clear();
    std::string_view payload;
    for (;;) {
      const auto key = read_key_line(cursor);
      if (!key.ok()) return on_its_line(key.error(), text);
      const std::string_view value = read_value_line(cursor);
      if (key.value() == "scan") {
        payload = value;
        break;
      }
      fields.insert(key.value(), value);
      if (cursor.at_end()) {
        if (recording.frames.empty())
          return make_error(LwrParseErrc::NoScans, "reached EOF before any [scan] record found");
        // The trailing group: only its event sections count.
        for (const auto& [k, v] : fields.entries()) apply_event_section(recording, k, v);
        return recording;
      }
    }

    for (const auto& [k, v] : fields.entries()) apply_event_section(recording, k, v);

    // An error about the value of a field of this record, on that value's line when it is
    // there.
    const auto about_field = [&](LwrParseError error, std::string_view key) {
      const std::string_view* value = fields.find(key);
      return value != nullptr ? on_line_of(std::move(error), text, *value) : error;
    };
    if (header_read) {
      const std::pair<std::string_view, std::string> kept[] = {
          {"model", recording.model},
          {"serialNumber", recording.serial_number},
          {"totalSteps", std::to_string(recording.total_steps)},
          {"startStep", std::to_string(recording.start_step)},
          {"endStep", std::to_string(recording.end_step)},
      };
      for (const auto& [key, stored] : kept) {
        if (!header_value_matches(fields, key, stored)) {
          return about_field(
              make_error(LwrParseErrc::HeaderChanged, "static header field changed mid-file"), key);
        }
      }
    } else {
      for (const auto& [k, v] : fields.entries()) {
        if (!apply_header_field(recording, k, v))
          return on_line_of(make_error(LwrParseErrc::BadHeader,
                                       "malformed header value for key: " + std::string(k)),
                            text, v);
      }
      if (recording.total_steps < 1 || recording.end_step < recording.start_step)
        return make_error(LwrParseErrc::BadHeader, "header missing or invalid step range");
      if (recording.capture_mode == CaptureMode::Unknown)
        return about_field(
            make_error(LwrParseErrc::BadCaptureMode, "captureMode missing or unrecognized"),
            "captureMode");
      if (recording.grouping != 1)
        return about_field(
            make_error(LwrParseErrc::UnsupportedGrouping, "only grouping == 1 is supported; got " +
                                                              std::to_string(recording.grouping)),
            "grouping");
      const std::uint64_t steps =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(recording.end_step) -
                                     recording.start_step) +
          1;
      if (steps > kMaxLwrSteps)
        return make_error(LwrParseErrc::BadHeader,
                          "header step range too large: " + std::to_string(steps) +
                              " steps (at most " + std::to_string(kMaxLwrSteps) + ")");
      step_count = static_cast<std::size_t>(steps);
      // From the line feed that ends the payload, so a next record of only "[scan]" counts.
      const std::uint64_t frames = 1 + scan_lines_after(text, cursor.pos - 1);
      const std::uint64_t memory =
          frames * (sizeof(LwrRecording::Frame) + steps * sizeof(LwrRecording::Step));
      if (memory > limits.max_memory_bytes)
        return make_error(LwrParseErrc::BadHeader,
                          "recording too large to open: " + std::to_string(frames) + " frames of " +
                              std::to_string(steps) + " steps need about " + mebibytes(memory) +
                              " of memory, more than the " + mebibytes(limits.max_memory_bytes) +
                              " allowed");
      with_intensity = capture_mode_has_intensity(recording.capture_mode);
      max_distance =
          recording.max_distance > 0 ? static_cast<std::uint32_t>(recording.max_distance) : 0;
      header_read = true;
    }

    LwrRecording::Frame frame;
    if (const std::string_view* ts = fields.find("timestamp")) {
      const auto value = parse_u32_field(*ts);
      if (!value)
        return on_line_of(
            make_error(LwrParseErrc::Syntax, "invalid [timestamp]: " + std::string(*ts)), text,
            *ts);
      frame.timestamp_ms = *value;
    }
    if (const std::string_view* logtime = fields.find("logtime")) frame.logtime = *logtime;

    auto steps = parse_scan_payload(payload, step_count, with_intensity, max_distance, cursor.pos);
    if (!steps.ok()) return on_line_of(steps.error(), text, payload);
    frame.steps = std::move(steps).value();

    if (auto io_error = parse_io_tags(cursor, frame.inputs, frame.outputs))
      return on_its_line(std::move(*io_error), text);
    recording.frames.push_back(std::move(frame));
  }

  if (recording.frames.empty())
    return make_error(LwrParseErrc::NoScans, "no [scan] records in file");
  return recording;
}

std::string lwr_error_text(const LwrParseError& error) {
  if (error.line == 0) return error.message;
  return "line " + std::to_string(error.line) + ": " + error.message;
}

LwrReadResult read_lwr_file(const std::filesystem::path& path, const LwrReadLimits& limits) {
  const auto cap = static_cast<std::size_t>(
      std::min<std::uint64_t>(limits.max_memory_bytes, std::numeric_limits<std::size_t>::max()));
  // Only what the file held when opened: a recording still being written is read as far as it
  // had got, and a file that never ends cannot keep the reader going.
  auto file =
      kv::platform::read_regular_file(path, cap, kv::platform::FileReadExtent::size_at_open);
  if (!file.ok()) {
    const int error = errno;
    std::string reason = std::strerror(error);
    switch (file.error) {
      case kv::platform::FileReadError::not_regular:
        reason = "it is not a regular file";
        break;
      case kv::platform::FileReadError::too_large:
        reason = "it is larger than a recording may be";
        break;
      case kv::platform::FileReadError::read_failed:
        reason = "reading it failed";
        break;
      default:
        break;
    }
    kv::core::logger()->warn("recording {} refused: {}", path.string(), reason);
    return make_error(LwrParseErrc::OpenFailed, "could not open file: " + path.string());
  }
  return parse_lwr_text(file.bytes, limits);
}

}  // namespace kv::replay
