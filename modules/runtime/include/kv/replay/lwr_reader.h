#pragma once

// Reading a recording file into a kv::replay::LwrRecording. Strict about structure (every line
// is a key line or the value after one, every record ends in a payload of the header's step
// count), lenient about what it does not know (unknown keys, extra payload tokens, later copies
// of header fields other than the identity and geometry). Every failure is an LwrParseError
// with its code, its exact message and, where one is known, the byte offset it refers to.
//
//   read_lwr_file, parse_lwr_text        the whole file
//   LwrCursor, read_key_line, ...        the steps of a parse, usable on their own

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kv/platform/file_identity.h"
#include "kv/replay/lwr_recording.h"

namespace kv::replay {

enum class LwrParseErrc : std::uint8_t {
  OpenFailed = 0,
  EmptyFile = 1,
  BadHeader = 2,
  BadCaptureMode = 3,
  UnsupportedGrouping = 4,
  Syntax = 5,
  NoScans = 6,
  HeaderChanged = 7,
};

struct LwrParseError {
  LwrParseErrc code = LwrParseErrc::Syntax;
  std::string message;
  std::uint64_t byte_offset = 0;  // 0 when the error concerns no one position
  // The line of the file (from 1) that the error is about: the line that is not a key line,
  // the value that does not read, the payload that falls short. 0 when it concerns no one
  // line (a step range, a file without records). Only parse_lwr_text fills it.
  std::uint64_t line = 0;

  friend bool operator==(const LwrParseError&, const LwrParseError&) = default;
};

// The error as a person reads it: "line 12: " and the message, or the message alone.
std::string lwr_error_text(const LwrParseError& error);

// Either a value or the error that ended the parse.
template <class T>
class LwrResult {
 public:
  LwrResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  LwrResult(LwrParseError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const LwrParseError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, LwrParseError> v_;
};

using LwrReadResult = LwrResult<LwrRecording>;

// Steps a record may hold. A frame's step list is reserved before its tokens are read, so a
// header asking for more is refused rather than allocated; scanners address their steps with
// 16 bits at most.
inline constexpr std::size_t kMaxLwrSteps = 65536;

// No file makes the reader keep more than this many times its own bytes: a small file of empty
// step tokens or of bare markers could otherwise ask for gigabytes. Recordings as the recorders
// write them take about half their file's size.
inline constexpr std::uint64_t kLwrHeldPerFileByte = 4;
// What reading a file takes at most besides what the recording keeps, whatever the file: the
// read buffer, the scratch of a payload, a piece of frames being filled and the copy that gives
// its spare room back. A file that would need more (a record longer than the buffer, which then
// grows to hold it) is refused before the memory is taken.
inline constexpr std::uint64_t kLwrReadAllowance = std::uint64_t{48} << 20;

struct LwrReadOptions {
  // The bytes the process can take for the reading. Unset: asked of the system (its available
  // memory and any cgroup limit) for a file large enough for it to matter. A file whose reading
  // would take more is refused before the memory is taken, naming what it needs: at once when
  // the estimate for its size and capture mode is more, else before the allocation that would
  // pass it.
  std::optional<std::uint64_t> memory_available;
  // Called after each piece of the file is read, with the bytes read so far and the file's
  // size when it was opened.
  std::function<void(std::uint64_t read, std::uint64_t size)> on_piece;
  // Called once the file is open, with what it was then. A recording read without error is that
  // file's text (or, for a file that was being appended to, its first bytes): whoever later acts
  // on the file as the recording held compares it with this.
  std::function<void(const kv::platform::FileIdentity&)> on_open;
  // The bytes read from the file at once (0: 4 MiB). Records and lines that a piece's end cuts
  // are read whole with the next piece, which grows to hold one longer than a piece.
  std::size_t piece_bytes = 0;
};

// The message of a file that changed while it was read.
inline constexpr const char* kLwrChangedWhileRead =
    "the recording changed while it was read; open it again once it is complete";

// Reads a regular file, as large as it was when opened, a piece at a time: no more of its text
// is held at once than a piece of a few megabytes, or a record longer than that. Anything else (a
// folder, a FIFO, a device) is refused as not openable, with the reason in the log. A file that
// changed while it was read is refused as kLwrChangedWhileRead, never read as a mix of two texts;
// one that only grew (a recorder appending to it) reads as the bytes it held at open, provided
// those read again are the same and they make a whole recording.
LwrReadResult read_lwr_file(const std::filesystem::path& path, const LwrReadOptions& options = {});
// Parses the whole text of a recording file.
LwrReadResult parse_lwr_text(std::string_view text, const LwrReadOptions& options = {});

// ---- The steps of a parse ---------------------------------------------------------------------

struct LwrCursor {
  std::string_view text;
  std::size_t pos = 0;
  // Where text[0] stands in the file: what positions in errors count from.
  std::uint64_t base = 0;

  bool at_end() const noexcept { return pos >= text.size(); }
};

// The fields of one record before its [scan], key to value; the first value of a key wins.
// The views point into the parsed text.
class LwrRecordFields {
 public:
  // False, and nothing stored, when the key is already there.
  bool insert(std::string_view key, std::string_view value);
  const std::string_view* find(std::string_view key) const;
  void clear() noexcept { entries_.clear(); }
  const std::vector<std::pair<std::string_view, std::string_view>>& entries() const noexcept {
    return entries_;
  }

 private:
  // A record has a handful of fields: a short list beats hashing them.
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

// The key of the "[key]" line at the cursor; moves past it. Syntax error with the line's
// position otherwise.
LwrResult<std::string_view> read_key_line(LwrCursor& cursor);
// The value line at the cursor without its line end (one CR before the LF dropped); moves
// past it. Empty at the end of the text.
std::string_view read_value_line(LwrCursor& cursor);

// One header field into the recording; false when a number field does not parse.
bool apply_header_field(LwrRecording& recording, std::string_view key, std::string_view value);
// One event section into the recording; other keys are ignored.
void apply_event_section(LwrRecording& recording, std::string_view key, std::string_view value);
// True when the record has no such key or its value is exactly the text.
bool header_value_matches(const LwrRecordFields& fields, std::string_view key,
                          std::string_view text);

// Exactly n steps from a payload of ";"-terminated tokens; tokens past the n-th are ignored.
// `offset` is what errors report: the position after the payload line.
LwrResult<std::vector<LwrRecording::Step>> parse_scan_payload(std::string_view payload,
                                                              std::size_t n, bool with_intensity,
                                                              std::uint32_t max_distance,
                                                              std::uint64_t offset);
// One step token: up to three echoes joined by "&", each "distance" or "distance|intensity".
LwrResult<LwrRecording::Step> parse_step_token(std::string_view token, bool with_intensity,
                                               std::uint32_t max_distance, std::uint64_t offset);
// The [inputs] and [outputs] fields after a payload. Both words are set only when both fields
// are there. Stops, without error, at the first other line.
std::optional<LwrParseError> parse_io_tags(LwrCursor& cursor, std::uint32_t& inputs,
                                           std::uint32_t& outputs);

// Decimal digits only, spaces and tabs around them (and CRs after them) allowed.
std::optional<std::uint32_t> parse_u32_field(std::string_view text);
// As parse_u32_field, at most 2147483647.
std::optional<std::int32_t> parse_int_field(std::string_view text);

}  // namespace kv::replay
