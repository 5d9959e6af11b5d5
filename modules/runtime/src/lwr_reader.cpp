#include "kv/replay/lwr_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>

#include "kv/core/logging.h"
#include "kv/platform/file_read.h"
#include "kv/platform/memory.h"
#include "lwr_event_markers.h"

namespace kv::replay {
namespace {

constexpr std::uint32_t kMaxIoWord = 262143;
// A piece of the file read at once; a record longer than that makes the piece grow to hold it.
constexpr std::size_t kReadPiece = std::size_t{4} << 20;
// Below this a file cannot take enough memory to be worth asking the system about.
constexpr std::uint64_t kAskMemoryFrom = std::uint64_t{16} << 20;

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

// The echoes of one token as the file gives them, before anything is judged valid.
struct TokenEchoes {
  std::uint32_t distance[3] = {};
  std::uint32_t intensity[3] = {};
  std::size_t count = 0;
};

enum class TokenFault { None, MissingBar, NonNumeric };

// The general reading of one token, for every token the fast path below does not take.
TokenFault parse_token_slow(std::string_view token, bool with_intensity, TokenEchoes& out,
                            std::string_view& bad_echo) {
  if (token.empty()) {
    // A step without any echo reads as one echo without return: all three slots the same.
    out.distance[0] = kNoReturnDistance;
    out.intensity[0] = 0;
    out.count = 1;
    return TokenFault::None;
  }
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
    out.distance[parsed] = *distance;
    out.intensity[parsed] = *intensity;
    ++parsed;
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
    if (pos >= token.size()) break;  // a "&" that ends the token adds no echo
  }
  out.count = parsed;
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

// Tokens as the writers write them ("1523|812", "1500|80&2100|12", "262140"), in one pass that
// also finds where the token ends: the ";" after it, or the payload's end. Gives up (nullptr)
// at anything else; the general reading then decides, so both agree on every token.
inline const char* parse_token_fast(const char* p, const char* end, bool with_intensity,
                                    TokenEchoes& out) {
  if (p == end || *p == ';') return nullptr;
  std::size_t parsed = 0;
  for (;;) {
    std::uint32_t distance = 0;
    std::uint32_t intensity = 0;
    if (!read_plain_digits(p, end, distance)) return nullptr;
    if (with_intensity) {
      if (p == end || *p != '|') return nullptr;
      ++p;
      if (!read_plain_digits(p, end, intensity)) return nullptr;
    }
    out.distance[parsed] = distance;
    out.intensity[parsed] = intensity;
    ++parsed;
    if (p == end || *p == ';') break;
    if (*p != '&' || parsed == 3) return nullptr;
    ++p;
    if (p == end || *p == ';') break;  // a "&" that ends the token adds no echo
  }
  out.count = parsed;
  return p;
}

LwrParseError token_error(TokenFault fault, std::string_view echo, std::uint64_t offset) {
  if (fault == TokenFault::MissingBar)
    return make_error(LwrParseErrc::Syntax, "echo token missing '|': " + std::string(echo), offset);
  return make_error(LwrParseErrc::Syntax, "non-numeric echo token: " + std::string(echo), offset);
}

// An event section into the recording, its markers taking at most `budget` bytes; false, and
// the markers left empty, when they would take more.
bool apply_event_section_within(LwrRecording& r, std::string_view key, std::string_view value,
                                std::uint64_t budget) {
  if (key.size() < 13 || key.substr(0, 2) != "kv") return true;  // cheap miss for fields
  if (key == "kvEventRecorderSchema") {
    if (const auto schema = parse_trimmed_number(value)) r.event_schema = *schema;
  } else if (key == "kvEventSession") {
    r.event_session_json = std::string(value);
  } else if (key == "kvDiagnostics") {
    r.diagnostics_json = std::string(value);
  } else if (key == "kvEventMarkers") {
    return detail::read_event_markers(value, budget, r.event_markers) !=
           detail::MarkersRead::over_budget;
  }
  return true;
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
  const std::uint64_t start = cursor.base + cursor.pos;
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
  apply_event_section_within(r, key, value, std::numeric_limits<std::uint64_t>::max());
}

bool header_value_matches(const LwrRecordFields& fields, std::string_view key,
                          std::string_view text) {
  const std::string_view* value = fields.find(key);
  return value == nullptr || *value == text;
}

// ---- Payload ----------------------------------------------------------------------------------

LwrResult<LwrRecording::Step> parse_step_token(std::string_view token, bool with_intensity,
                                               std::uint32_t max_distance, std::uint64_t offset) {
  TokenEchoes echoes;
  std::string_view bad;
  const TokenFault fault = parse_token_slow(token, with_intensity, echoes, bad);
  if (fault != TokenFault::None) return token_error(fault, bad, offset);
  return lwr_step_of(echoes.distance, echoes.intensity, echoes.count, max_distance);
}

namespace {

// The echoes of a payload's steps, one frame's worth, kept from frame to frame.
struct PayloadEchoes {
  std::vector<std::uint8_t> per_step;
  std::vector<std::uint32_t> distances;
  std::vector<std::uint32_t> intensities;
  std::size_t echoes = 0;

  // The bytes it takes with room for `steps` steps (three echoes each).
  static std::uint64_t bytes_for(std::size_t steps) noexcept {
    return steps * (1 + 6 * sizeof(std::uint32_t));
  }
  std::size_t room() const noexcept { return per_step.size(); }
  // Room for `steps` steps, exactly: what it held before is not kept.
  void reserve(std::size_t steps) {
    if (per_step.size() >= steps) return;
    per_step = std::vector<std::uint8_t>(steps);
    distances = std::vector<std::uint32_t>(steps * 3);
    intensities = std::vector<std::uint32_t>(steps * 3);
  }
};

// The tokens of n steps into `out` (reserved for n steps).
std::optional<LwrParseError> read_payload(std::string_view payload, std::size_t n,
                                          bool with_intensity, std::uint64_t offset,
                                          PayloadEchoes& out) {
  const char* const base = payload.data();
  const std::size_t length = payload.size();
  std::uint8_t* per_step = out.per_step.data();
  std::uint32_t* distances = out.distances.data();
  std::uint32_t* intensities = out.intensities.data();
  std::size_t echoes = 0;
  std::size_t h = 0;
  for (std::size_t g = 0; g < n; ++g) {
    if (h > length) {
      return make_error(LwrParseErrc::Syntax,
                        "ran out of scan payload at step " + std::to_string(g), offset);
    }
    TokenEchoes token;
    std::size_t end = 0;
    if (const char* stop = parse_token_fast(base + h, base + length, with_intensity, token)) {
      end = static_cast<std::size_t>(stop - base);
    } else {
      const void* semi = h < length ? std::memchr(base + h, ';', length - h) : nullptr;
      end = semi != nullptr ? static_cast<std::size_t>(static_cast<const char*>(semi) - base)
                            : length;
      std::string_view bad;
      const TokenFault fault =
          parse_token_slow(payload.substr(h, end - h), with_intensity, token, bad);
      if (fault != TokenFault::None) return token_error(fault, bad, offset);
    }
    per_step[g] = static_cast<std::uint8_t>(token.count);
    // All three slots, whatever the token's count: the room is there (three echoes a step) and
    // a fixed copy is cheaper than a counted one; those past the count are written over next.
    for (std::size_t e = 0; e < 3; ++e) {
      distances[echoes + e] = token.distance[e];
      intensities[echoes + e] = token.intensity[e];
    }
    echoes += token.count;
    h = end + 1;
  }
  out.echoes = echoes;
  return std::nullopt;
}

}  // namespace

LwrResult<std::vector<LwrRecording::Step>> parse_scan_payload(std::string_view payload,
                                                              std::size_t n, bool with_intensity,
                                                              std::uint32_t max_distance,
                                                              std::uint64_t offset) {
  PayloadEchoes echoes;
  echoes.reserve(n);
  if (auto error = read_payload(payload, n, with_intensity, offset, echoes)) return *error;
  std::vector<LwrRecording::Step> steps;
  steps.reserve(n);
  std::size_t e = 0;
  for (std::size_t g = 0; g < n; ++g) {
    const std::size_t count = echoes.per_step[g];
    steps.push_back(lwr_step_of(echoes.distances.data() + e, echoes.intensities.data() + e, count,
                                max_distance));
    e += count;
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
    const std::uint64_t at = cursor.base + mark;
    if (!number || *number > kMaxIoWord) {
      return make_error(LwrParseErrc::Syntax,
                        "invalid [" + std::string(key.value()) + "]: " + std::string(value), at);
    }
    std::optional<std::uint32_t>& slot = is_inputs ? in : out;
    if (slot) {
      return make_error(LwrParseErrc::Syntax,
                        is_inputs ? "duplicate [inputs] tag" : "duplicate [outputs] tag", at);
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

namespace {

// The header fields of a record, the time stamp, the logtime and the event sections: the only
// fields a record is read for. Others are passed over and never kept, so a record of a million
// unknown keys costs neither memory nor a search through them.
bool kept_field(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "appName",        "appVersion",     "firmwareVersion",
      "model",          "serialNumber",   "startStep",
      "endStep",        "frontStep",      "totalSteps",
      "minDistance",    "maxDistance",    "motorSpeed",
      "scanMsec",       "grouping",       "captureMode",
      "timestamp",      "logtime",        "kvEventRecorderSchema",
      "kvEventSession", "kvEventMarkers", "kvDiagnostics"};
  if (key.size() < 5 || key.size() > 21) return false;
  for (const std::string_view k : kKeys)
    if (key == k) return true;
  return false;
}

bool is_header_text(std::string_view key) {
  return key == "appName" || key == "appVersion" || key == "firmwareVersion" || key == "model" ||
         key == "serialNumber";
}

// Heap bytes of a text of `length` characters made to measure.
std::uint64_t text_bytes_for(std::size_t length) {
  return length > 15 ? lwr_heap_bytes(length + 1) : 0;
}

// Room the frames take besides their values: a piece being filled, which may be a shared one
// of up to 16 MiB.
constexpr std::uint64_t kFramePieceBytes = std::uint64_t{16} << 20;

// What reading a file of `bytes` as the recorders write it takes, for a refusal before the
// memory is taken: the recording, about half its file (a step's token of five to ten
// characters kept in two or four bytes; a multi-echo step's in a little more), and the
// reading's own room. A file that needs more than this is still refused before each allocation
// past what there is, only later.
std::uint64_t estimated_need(std::uint64_t bytes, CaptureMode mode) {
  const double share = capture_mode_is_multi_echo(mode) ? 0.6 : 0.5;
  return static_cast<std::uint64_t>(static_cast<double>(bytes) * share) +
         std::min<std::uint64_t>(bytes, kReadPiece) + std::min(bytes / 2, kFramePieceBytes);
}

// The parse of one file, fed its text a piece at a time. Each piece starts where the last
// one's whole records ended and ends at a line's end (the last one at the file's end); a record
// takes effect only once the piece holds all of it, so one that a piece cuts is read again,
// whole, from the next.
//
// Memory is asked of a budget before it is taken, for everything the reading holds at once: the
// recording as it grows, the caller's read buffer, the scratch of one payload and, while a list
// moves to larger room, both rooms. The recording may keep at most four times the file's bytes,
// and the reading take at most kLwrReadAllowance more, or what the machine has when that is
// less; a file that would take more is refused before the allocation, with the reason.
class LwrParser {
 public:
  LwrParser(std::uint64_t file_size, const LwrReadOptions& options)
      : file_size_(file_size), held_limit_(file_size * kLwrHeldPerFileByte) {
    limit_ = held_limit_ + kLwrReadAllowance;
    if (options.memory_available) {
      memory_available_ = options.memory_available;
    } else if (file_size >= kAskMemoryFrom) {
      memory_available_ = kv::platform::available_memory_bytes();
    }
    if (memory_available_) limit_ = std::min(limit_, *memory_available_);
    // The recorders' files are kept in under half their size.
    recording_.frames.expect_bytes(file_size / 2);
    estimate_ = estimated_need(file_size, CaptureMode::Unknown);
    if (memory_available_ && estimate_ > *memory_available_) fail_(not_enough_memory_(estimate_));
  }

  // The file's bytes from base() on. Returns true once the parse has its outcome.
  bool feed(std::string_view text, bool at_file_end);
  std::uint64_t base() const noexcept { return base_; }
  // True once the outcome is known: read, failed or refused.
  bool done() const noexcept { return result_.has_value(); }
  LwrReadResult take_result() { return std::move(*result_); }
  // The outcome when memory ran out in the middle.
  LwrParseError out_of_memory() const;
  // Whether the caller may allocate `bytes` more for the reading (its buffer); when not, the
  // outcome is the refusal.
  bool may_take(std::uint64_t bytes) { return may_take_(bytes); }
  // The same question, the outcome left as it is.
  bool has_room(std::uint64_t bytes) const noexcept { return taken_() + bytes <= limit_; }
  // The bytes of the caller's read buffer, counted with the reading's.
  void set_buffer_bytes(std::uint64_t bytes) noexcept { buffer_ = bytes; }

 private:
  // The bytes the recording holds so far, as it will hold them once read.
  std::uint64_t held_() const noexcept { return recording_.frames.bytes_in_use() + texts_; }
  // Everything the reading holds now.
  std::uint64_t taken_() const noexcept {
    return recording_.frames.held_bytes() + texts_ + buffer_ +
           PayloadEchoes::bytes_for(echoes_.room());
  }
  // The outcome is `error`: true, for feed to return (the parse has its outcome).
  bool fail_(LwrParseError error) {
    result_.emplace(std::move(error));
    return true;
  }
  // The outcome is `error`: false, for a step that did not go through.
  bool stop_(LwrParseError error) {
    result_.emplace(std::move(error));
    return false;
  }
  // False, with the refusal as the outcome, when `bytes` more would pass the budget.
  bool may_take_(std::uint64_t bytes);
  // False, with the refusal as the outcome, when the recording would keep more than four times
  // its file with `bytes` more.
  bool keeps_within_(std::uint64_t bytes);
  // Both, for `bytes` the recording keeps and allocates.
  bool may_keep_(std::uint64_t bytes) { return keeps_within_(bytes) && may_take_(bytes); }
  // The refusal of a need of `need` bytes in all: for want of memory when that is what it
  // passes, else as too large for its file.
  LwrParseError refusal_(std::uint64_t need) const;
  bool finish_();
  // An error about the line of the byte its offset names, or of the view `within`.
  LwrParseError on_its_line_(LwrParseError error, std::string_view text) const;
  LwrParseError on_line_of_(LwrParseError error, std::string_view text,
                            std::string_view within) const;
  // The event sections of a record's fields; false (with the outcome set) past the budget.
  bool apply_sections_(const LwrRecordFields& fields);
  // The first record's header fields; false with the outcome set.
  bool apply_header_(std::string_view text);
  LwrParseError too_large_() const;
  LwrParseError not_enough_memory_(std::uint64_t need) const;
  // What reading the whole file will take, `now` being what it takes so far: the recording's
  // part grown as the part of the file read so far went.
  std::uint64_t projected_need_(std::uint64_t now) const noexcept;
  void count_texts_();

  std::uint64_t file_size_;
  std::uint64_t held_limit_;  // what the recording may keep
  std::uint64_t limit_ = 0;   // what the reading may take at once
  std::optional<std::uint64_t> memory_available_;
  std::uint64_t estimate_ = 0;
  std::uint64_t buffer_ = 0;
  LwrRecording recording_;
  bool header_read_ = false;
  std::size_t step_count_ = 0;
  bool with_intensity_ = false;
  std::uint32_t max_distance_ = 0;
  // The header fields a later record may repeat only unchanged, as the first header wrote
  // them; the texts are the recording's own, the numbers as the first header gave them.
  std::array<std::pair<std::string_view, std::string_view>, 5> kept_;
  std::array<std::string, 3> kept_numbers_;
  LwrRecordFields fields_;
  PayloadEchoes echoes_;
  std::uint64_t texts_ = 0;      // the recording's texts and markers
  std::uint64_t base_ = 0;       // where the text fed next starts in the file
  std::uint64_t line_base_ = 0;  // lines before it
  std::uint64_t parsed_ = 0;     // where the last whole record ended
  std::optional<LwrReadResult> result_;
};

LwrParseError LwrParser::on_its_line_(LwrParseError error, std::string_view text) const {
  error.line = line_base_ + line_at(text, static_cast<std::size_t>(error.byte_offset - base_));
  return error;
}

LwrParseError LwrParser::on_line_of_(LwrParseError error, std::string_view text,
                                     std::string_view within) const {
  // A value the text ended before (an empty view of no text) counts as at the end.
  const bool inside = within.data() != nullptr && std::less_equal<>()(text.data(), within.data()) &&
                      std::less_equal<>()(within.data(), text.data() + text.size());
  error.line =
      line_base_ +
      line_at(text, inside ? static_cast<std::size_t>(within.data() - text.data()) : text.size());
  return error;
}

void LwrParser::count_texts_() {
  const LwrRecording& r = recording_;
  texts_ = lwr_text_bytes(r.app_name) + lwr_text_bytes(r.app_version) +
           lwr_text_bytes(r.firmware_version) + lwr_text_bytes(r.model) +
           lwr_text_bytes(r.serial_number) + lwr_text_bytes(r.event_session_json) +
           lwr_text_bytes(r.diagnostics_json) + lwr_marker_bytes(r.event_markers);
}

LwrParseError LwrParser::too_large_() const {
  return make_error(LwrParseErrc::BadHeader,
                    "recording too large to open: it would hold more than " +
                        std::to_string(kLwrHeldPerFileByte) + " times its " +
                        std::to_string(file_size_) + " bytes in memory");
}

std::uint64_t LwrParser::projected_need_(std::uint64_t now) const noexcept {
  if (parsed_ == 0 || parsed_ >= file_size_) return now;
  // The recording grows with the file read; the reading's own room does not.
  const double rest = static_cast<double>(file_size_ - parsed_) / static_cast<double>(parsed_);
  return now + static_cast<std::uint64_t>(static_cast<double>(held_()) * rest);
}

LwrParseError LwrParser::not_enough_memory_(std::uint64_t need) const {
  return make_error(LwrParseErrc::OpenFailed,
                    "not enough memory to open the recording: about " +
                        mebibytes(std::max(estimate_, projected_need_(need))) + " needed, " +
                        mebibytes(memory_available_.value_or(0)) + " available");
}

LwrParseError LwrParser::out_of_memory() const {
  return make_error(LwrParseErrc::OpenFailed,
                    "not enough memory to open the recording: about " +
                        mebibytes(std::max(estimate_, projected_need_(taken_()))) + " needed");
}

LwrParseError LwrParser::refusal_(std::uint64_t need) const {
  if (memory_available_ && need > *memory_available_ &&
      *memory_available_ < held_limit_ + kLwrReadAllowance)
    return not_enough_memory_(need);
  return too_large_();
}

bool LwrParser::may_take_(std::uint64_t bytes) {
  const std::uint64_t need = taken_() + bytes;
  if (need <= limit_) return true;
  return stop_(refusal_(need));
}

bool LwrParser::keeps_within_(std::uint64_t bytes) {
  if (held_() + bytes <= held_limit_) return true;
  return stop_(too_large_());
}

bool LwrParser::apply_sections_(const LwrRecordFields& fields) {
  LwrRecording& r = recording_;
  for (const auto& [k, v] : fields.entries()) {
    if (k == "kvEventSession" || k == "kvDiagnostics") {
      // The new text is made while the one it replaces is still held.
      if (!may_keep_(text_bytes_for(v.size()))) return false;
      apply_event_section(r, k, v);
      count_texts_();
    } else if (k == "kvEventMarkers") {
      std::vector<LwrRecording::EventMarker>().swap(r.event_markers);
      count_texts_();
      const std::uint64_t taken = taken_();
      const std::uint64_t held = held_();
      const std::uint64_t take_room = limit_ > taken ? limit_ - taken : 0;
      const std::uint64_t keep_room = held_limit_ > held ? held_limit_ - held : 0;
      if (!apply_event_section_within(r, k, v, std::min(take_room, keep_room)))
        return stop_(take_room < keep_room ? refusal_(limit_ + 1) : too_large_());
      count_texts_();
    } else if (k == "kvEventRecorderSchema") {
      apply_event_section(r, k, v);
    }
  }
  return true;
}

bool LwrParser::apply_header_(std::string_view text) {
  LwrRecording& r = recording_;
  std::uint64_t texts = 0;
  for (const auto& [k, v] : fields_.entries())
    if (is_header_text(k)) texts += text_bytes_for(v.size());
  if (!may_keep_(texts)) return false;
  for (const auto& [k, v] : fields_.entries()) {
    if (!apply_header_field(r, k, v))
      return stop_(on_line_of_(
          make_error(LwrParseErrc::BadHeader, "malformed header value for key: " + std::string(k)),
          text, v));
  }
  count_texts_();
  const auto about_field = [&](LwrParseError error, std::string_view key) {
    const std::string_view* value = fields_.find(key);
    return value != nullptr ? on_line_of_(std::move(error), text, *value) : error;
  };
  if (r.total_steps < 1 || r.end_step < r.start_step)
    return stop_(make_error(LwrParseErrc::BadHeader, "header missing or invalid step range"));
  if (r.capture_mode == CaptureMode::Unknown)
    return stop_(
        about_field(make_error(LwrParseErrc::BadCaptureMode, "captureMode missing or unrecognized"),
                    "captureMode"));
  if (r.grouping != 1)
    return stop_(about_field(
        make_error(LwrParseErrc::UnsupportedGrouping,
                   "only grouping == 1 is supported; got " + std::to_string(r.grouping)),
        "grouping"));
  const std::uint64_t steps =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(r.end_step) - r.start_step) + 1;
  if (steps > kMaxLwrSteps)
    return stop_(make_error(LwrParseErrc::BadHeader,
                            "header step range too large: " + std::to_string(steps) +
                                " steps (at most " + std::to_string(kMaxLwrSteps) + ")"));
  // What the recording will take now that its kind is known, against what the machine has,
  // before its frames take any of it.
  estimate_ = estimated_need(file_size_, r.capture_mode);
  if (memory_available_ && estimate_ > *memory_available_)
    return stop_(not_enough_memory_(estimate_));
  step_count_ = static_cast<std::size_t>(steps);
  with_intensity_ = capture_mode_has_intensity(r.capture_mode);
  max_distance_ = r.max_distance > 0 ? static_cast<std::uint32_t>(r.max_distance) : 0;
  r.frames.set_max_distance(max_distance_);
  kept_numbers_ = {std::to_string(r.total_steps), std::to_string(r.start_step),
                   std::to_string(r.end_step)};
  kept_ = {{{"model", r.model},
            {"serialNumber", r.serial_number},
            {"totalSteps", kept_numbers_[0]},
            {"startStep", kept_numbers_[1]},
            {"endStep", kept_numbers_[2]}}};
  header_read_ = true;
  return true;
}

bool LwrParser::finish_() {
  LwrRecording& r = recording_;
  // The spare room goes back only where the copies that give it back fit the budget; else it
  // stays, counted already.
  if (taken_() + r.frames.shrink_cost() <= limit_) r.frames.shrink_to_fit();
  if (r.event_markers.size() < r.event_markers.capacity() &&
      taken_() + lwr_heap_bytes(r.event_markers.size() * sizeof(LwrRecording::EventMarker)) <=
          limit_)
    r.event_markers.shrink_to_fit();
  result_.emplace(std::move(recording_));
  return true;
}

bool LwrParser::feed(std::string_view text, bool at_file_end) {
  LwrCursor cursor{text, 0, base_};
  std::size_t taken = 0;          // the end of the last whole record
  std::uint64_t taken_lines = 0;  // its lines
  // The rest of the text is part of a record still to come whole.
  auto more = [&] {
    base_ += taken;
    line_base_ += taken_lines;
    return false;
  };

  while (!cursor.at_end()) {
    // Where the record ends: its fields up to [scan], the payload, the I/O fields after it.
    LwrCursor walk = cursor;
    std::uint64_t lines = 0;
    fields_.clear();
    std::string_view payload;
    for (;;) {
      const auto key = read_key_line(walk);
      if (!key.ok()) return fail_(on_its_line_(key.error(), text));
      if (walk.at_end() && !at_file_end) return more();
      const std::string_view value = read_value_line(walk);
      lines += 2;
      if (key.value() == "scan") {
        payload = value;
        break;
      }
      if (kept_field(key.value())) fields_.insert(key.value(), value);
      if (walk.at_end()) {
        if (!at_file_end) return more();
        if (recording_.frames.empty())
          return fail_(
              make_error(LwrParseErrc::NoScans, "reached EOF before any [scan] record found"));
        // The trailing group: only its event sections count.
        if (!apply_sections_(fields_)) return true;
        return finish_();
      }
    }
    for (LwrCursor io = walk;;) {
      if (io.at_end()) {
        if (!at_file_end) return more();
        break;
      }
      const auto key = read_key_line(io);
      if (!key.ok() || (key.value() != "inputs" && key.value() != "outputs")) break;
      if (io.at_end() && !at_file_end) return more();
      read_value_line(io);
      lines += 2;
    }

    // The record is whole: from here on it takes effect.
    if (!apply_sections_(fields_)) return true;

    if (header_read_) {
      for (const auto& [key, stored] : kept_) {
        if (!header_value_matches(fields_, key, stored)) {
          const std::string_view* value = fields_.find(key);
          return fail_(on_line_of_(
              make_error(LwrParseErrc::HeaderChanged, "static header field changed mid-file"), text,
              *value));
        }
      }
    } else if (!apply_header_(text)) {
      return true;
    }

    LwrFrames::TokenFrame frame;
    if (const std::string_view* ts = fields_.find("timestamp")) {
      const auto value = parse_u32_field(*ts);
      if (!value)
        return fail_(on_line_of_(
            make_error(LwrParseErrc::Syntax, "invalid [timestamp]: " + std::string(*ts)), text,
            *ts));
      frame.timestamp_ms = *value;
    }
    if (const std::string_view* logtime = fields_.find("logtime")) frame.logtime = *logtime;

    // Scratch for as many steps as the payload can hold tokens, the most it reads.
    const std::size_t room = std::min(step_count_, payload.size() + 1);
    if (echoes_.room() < room) {
      if (!may_take_(PayloadEchoes::bytes_for(room))) return true;
      echoes_.reserve(room);
    }
    if (auto error =
            read_payload(payload, step_count_, with_intensity_, walk.base + walk.pos, echoes_))
      return fail_(on_line_of_(std::move(*error), text, payload));
    if (auto io_error = parse_io_tags(walk, frame.inputs, frame.outputs))
      return fail_(on_its_line_(std::move(*io_error), text));
    frame.echoes_per_step = std::span(echoes_.per_step.data(), step_count_);
    frame.distances = std::span(echoes_.distances.data(), echoes_.echoes);
    frame.intensities = std::span(echoes_.intensities.data(), echoes_.echoes);
    const LwrFrames::Encoded encoded = recording_.frames.encode(frame);
    const LwrFrames::Cost cost = recording_.frames.cost_of(encoded);
    if (!keeps_within_(cost.in_use) || !may_take_(cost.allocated)) return true;
    recording_.frames.push_back(frame, encoded);

    cursor = walk;
    taken = cursor.pos;
    taken_lines += lines;
    parsed_ = base_ + taken;
  }

  if (!at_file_end) return more();
  if (recording_.frames.empty())
    return fail_(make_error(LwrParseErrc::NoScans, "no [scan] records in file"));
  return finish_();
}

}  // namespace

LwrReadResult parse_lwr_text(std::string_view text, const LwrReadOptions& options) {
  if (text.empty()) return make_error(LwrParseErrc::EmptyFile, "file is empty");
  LwrParser parser(text.size(), options);
  if (parser.done()) return parser.take_result();
  try {
    parser.feed(text, true);
  } catch (const std::bad_alloc&) {
    return parser.out_of_memory();
  }
  return parser.take_result();
}

std::string lwr_error_text(const LwrParseError& error) {
  if (error.line == 0) return error.message;
  return "line " + std::to_string(error.line) + ": " + error.message;
}

namespace {

LwrParseError refused(const std::filesystem::path& path, const std::string& reason) {
  kv::core::logger()->warn("recording {} refused: {}", path.string(), reason);
  return make_error(LwrParseErrc::OpenFailed, "could not open file: " + path.string());
}

LwrParseError changed_while_read() {
  return make_error(LwrParseErrc::OpenFailed, kLwrChangedWhileRead);
}

// The part of the file in memory. Each change of its room is asked of the parse's budget
// first, and the old room is held until its bytes are copied to the new.
class ReadBuffer {
 public:
  char* data() noexcept { return bytes_.get(); }
  std::size_t capacity() const noexcept { return capacity_; }
  // Room for `capacity` bytes, the first `keep` kept. False when the budget has not the room:
  // when `must`, the parse's outcome is then the refusal; else nothing changes.
  bool resize(LwrParser& parser, std::size_t capacity, std::size_t keep, bool must) {
    if (!(must ? parser.may_take(capacity) : parser.has_room(capacity))) return false;
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep != 0) std::memcpy(bytes.get(), bytes_.get(), keep);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    parser.set_buffer_bytes(capacity);
    return true;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// The room for a record longer than the buffer: twice as much, or at once all that the file
// has left when that is not much more, so that a long last line costs its length and the room
// before it rather than twice its length.
std::size_t grown_buffer(std::size_t capacity, std::size_t filled, std::uint64_t rest) {
  const std::uint64_t all = filled + rest;
  std::uint64_t grown = std::uint64_t{capacity} * 2;
  if (grown * 2 >= all) grown = all;
  return static_cast<std::size_t>(std::min(grown, all));
}

}  // namespace

LwrReadResult read_lwr_file(const std::filesystem::path& path, const LwrReadOptions& options) {
  kv::platform::InputFile file(path);
  if (file.error() == kv::platform::FileReadError::not_regular)
    return refused(path, "it is not a regular file");
  if (file.error() != kv::platform::FileReadError::none) return refused(path, std::strerror(errno));
  if (options.on_open) options.on_open(file.identity_at_open());
  // Only what the file held when opened: a recording still being written is read as far as it
  // had got, and a file that never ends cannot keep the reader going.
  const std::uint64_t size = file.size_at_open();
  // Whatever the parse made of the bytes, they are taken only while they are the file's: the
  // same file as at open, or its start when it was only appended to and they make a whole
  // recording (one still being written may end inside a record, which says nothing of it).
  const auto as_read = [&](LwrReadResult result) -> LwrReadResult {
    using SinceOpen = kv::platform::InputFile::SinceOpen;
    const SinceOpen since = file.since_open();
    if (since == SinceOpen::unchanged || (since == SinceOpen::appended && result.ok()))
      return result;
    return changed_while_read();
  };
  if (size == 0) return as_read(parse_lwr_text({}, options));

  LwrParser parser(size, options);
  if (parser.done()) return parser.take_result();
  try {
    const std::size_t piece = options.piece_bytes != 0 ? options.piece_bytes : kReadPiece;
    ReadBuffer buffer;
    if (!buffer.resize(parser, static_cast<std::size_t>(std::min<std::uint64_t>(size, piece)), 0,
                       true))
      return parser.take_result();
    std::size_t filled = 0;  // bytes in the buffer, from parser.base() on
    std::uint64_t read = 0;  // bytes of the file read
    for (;;) {
      while (filled < buffer.capacity() && read < size) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.capacity() - filled, size - read));
        const std::ptrdiff_t n = file.read_some(buffer.data() + filled, want);
        if (n < 0) return refused(path, "reading it failed: " + std::string(std::strerror(errno)));
        // Shorter than it was at open: cut while it was read.
        if (n == 0) return changed_while_read();
        filled += static_cast<std::size_t>(n);
        read += static_cast<std::uint64_t>(n);
      }
      if (options.on_piece) options.on_piece(read, size);
      const bool at_end = read == size;
      std::size_t usable = filled;
      if (!at_end) {
        // Only whole lines; the rest comes with the next piece.
        const std::string_view have(buffer.data(), filled);
        const std::size_t lf = have.rfind('\n');
        usable = lf == std::string_view::npos ? 0 : lf + 1;
      }
      const std::uint64_t before = parser.base();
      if (parser.feed(std::string_view(buffer.data(), usable), at_end)) break;
      const auto taken = static_cast<std::size_t>(parser.base() - before);
      std::memmove(buffer.data(), buffer.data() + taken, filled - taken);
      filled -= taken;
      if (filled == buffer.capacity()) {
        // A record longer than the buffer: the buffer grows to hold it.
        if (!buffer.resize(parser, grown_buffer(buffer.capacity(), filled, size - read), filled,
                           true))
          return parser.take_result();
      } else if (buffer.capacity() > piece && filled <= piece / 2) {
        // The long record is read: back to a piece's room, where the budget has room for it.
        buffer.resize(parser, piece, filled, false);
      }
    }
  } catch (const std::bad_alloc&) {
    return parser.out_of_memory();
  }
  return as_read(parser.take_result());
}

}  // namespace kv::replay
