/*
 * Reads event markers out of a JSON array straight into a list, without building a document, and
 * gives up when the memory it counts passes a budget. run walks the text with its own stack of
 * open containers: open_ starts a marker at an object directly inside the top array, key_ finds
 * which member comes next, scalar_ fills it, and close_ moves the finished marker into the list.
 * Other keys and deeper values are checked as JSON and skipped. A malformed text or an exceeded
 * budget leaves the list empty.
 */
#include "lwr_event_markers.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kv::replay::detail {
namespace {

using EventMarker = LwrRecording::EventMarker;

// Which member of a marker a key names.
enum class MarkerField : std::uint8_t {
  // Stands for keys that are not read and for values that are not a member of a marker.
  other,
  id,
  kind,
  label,
  severity,
  wall_time,
  sensor_uptime_ms,
  frame_index
};

MarkerField marker_field(std::string_view key) {
  if (key == "id") return MarkerField::id;
  if (key == "kind") return MarkerField::kind;
  if (key == "label") return MarkerField::label;
  if (key == "severity") return MarkerField::severity;
  if (key == "wall_time") return MarkerField::wall_time;
  if (key == "sensor_uptime_ms") return MarkerField::sensor_uptime_ms;
  if (key == "frame_index") return MarkerField::frame_index;
  return MarkerField::other;
}

bool json_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool json_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit, which makes the escape invalid.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lead byte carries the top bits and each further byte carries six. For 0x20AC the bytes are
// E2 82 AC. The caller passes neither lone surrogates nor values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Good for one run, since the position and the byte count are not reset. The text and the list
// belong to the caller and must outlive the object. Nesting is tracked on a heap stack that counts
// against the budget, so deep input does not deepen the call stack.
class MarkerJson {
 public:
  MarkerJson(std::string_view json, std::uint64_t budget, std::vector<EventMarker>& out)
      : p_(reinterpret_cast<const unsigned char*>(json.data())),
        end_(p_ + json.size()),
        budget_(budget),
        out_(out) {}

  MarkersRead run();

 private:
  enum class Fault : std::uint8_t { none, invalid, over_budget };

  bool at_end() const { return p_ == end_; }
  void skip_blanks() {
    while (p_ != end_ && json_blank(*p_)) ++p_;
  }
  // A string at p_ (its opening quote): validated, and when `out` is given decoded into it.
  // `decoded` is its length once decoded, counted on the way.
  bool string_(std::string* out, std::size_t& decoded);
  // Both helpers move q past what they read and add its decoded length; the position p_ is left to
  // string_.
  bool escape_(const unsigned char*& q, std::string* out, std::size_t& decoded) const;
  bool utf8_(const unsigned char*& q, std::string* out, std::size_t& decoded) const;
  // A number at p_; its value when it is an integer that is not negative and fits 64 bits.
  bool number_(std::uint64_t& value);
  bool literal_(std::string_view word);
  // One value at p_ that is not an array or object, taken as the member `field` when one.
  Fault scalar_(MarkerField field);
  Fault open_(bool array);
  Fault close_();
  Fault key_();
  Fault text_member_(std::string& member);
  bool counted_(std::uint64_t before, std::uint64_t after);
  std::string* text_of_(MarkerField field);
  void number_of_(MarkerField field, std::uint64_t value);

  const unsigned char* p_;
  const unsigned char* end_;
  std::uint64_t budget_;
  std::vector<EventMarker>& out_;
  std::uint64_t bytes_ = 0;  // the markers' list, their texts and the stack
  // One bit per open array (true) or object (false), the top-level array first.
  std::vector<bool> stack_;
  // True while an object directly inside the top array is open. Its own members are the values met
  // while the stack holds exactly two entries.
  bool in_marker_ = false;
  EventMarker marker_;
  MarkerField field_ = MarkerField::other;
};

// Swaps one counted amount for another; `before` must already be in the total or the unsigned sum
// would be off. A total equal to the budget still passes.
bool MarkerJson::counted_(std::uint64_t before, std::uint64_t after) {
  bytes_ = bytes_ - before + after;
  return bytes_ <= budget_;
}

// Null means the field holds no text; callers use that to tell text members from number members.
std::string* MarkerJson::text_of_(MarkerField field) {
  switch (field) {
    case MarkerField::id:
      return &marker_.id;
    case MarkerField::kind:
      return &marker_.kind;
    case MarkerField::label:
      return &marker_.label;
    case MarkerField::severity:
      return &marker_.severity;
    case MarkerField::wall_time:
      return &marker_.wall_time;
    default:
      return nullptr;
  }
}

// Does nothing for other fields, so callers need not sort them out first.
void MarkerJson::number_of_(MarkerField field, std::uint64_t value) {
  if (field == MarkerField::sensor_uptime_ms)
    marker_.sensor_uptime_ms = static_cast<std::uint32_t>(value);
  else if (field == MarkerField::frame_index)
    marker_.frame_index = value;
}

// The narrowed second byte keeps out overlong forms (E0 needs at least A0, F0 at least 90),
// surrogates (ED at most 9F) and values above 0x10FFFF (F4 at most 8F). C0, C1 and F5 upward
// cannot lead at all.
bool MarkerJson::utf8_(const unsigned char*& q, std::string* out, std::size_t& decoded) const {
  // The well-formed sequences: the lead byte decides the range of the byte after it.
  const unsigned char lead = *q;
  int follow = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
  } else if (lead == 0xE0) {
    follow = 2;
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    follow = 2;
  } else if (lead == 0xED) {
    follow = 2;
    high = 0x9F;
  } else if (lead == 0xF0) {
    follow = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    follow = 3;
  } else if (lead == 0xF4) {
    follow = 3;
    high = 0x8F;
  } else {
    return false;
  }
  // The lead byte counts too: a three-byte sequence has follow = 2 and needs at least 3 bytes
  // left.
  if (end_ - q <= follow) return false;
  for (int i = 1; i <= follow; ++i) {
    const unsigned char b = q[i];
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return false;
  }
  if (out != nullptr)
    out->append(reinterpret_cast<const char*>(q), static_cast<std::size_t>(follow) + 1);
  decoded += static_cast<std::size_t>(follow) + 1;
  q += follow + 1;
  return true;
}

bool MarkerJson::escape_(const unsigned char*& q, std::string* out, std::size_t& decoded) const {
  // q at the backslash.
  if (end_ - q < 2) return false;
  const unsigned char c = q[1];
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = static_cast<char>(c);
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return false;
  }
  if (c != 'u') {
    if (out != nullptr) *out += plain;
    ++decoded;
    q += 2;
    return true;
  }
  const auto hex4 = [this](const unsigned char* at, std::uint32_t& v) {
    if (end_ - at < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(at[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(q + 2, cp)) return false;
  q += 6;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    std::uint32_t low = 0;
    // A high surrogate is valid only with an escaped low one directly after it.
    if (end_ - q < 2 || q[0] != '\\' || q[1] != 'u' || !hex4(q + 2, low) || low < 0xDC00 ||
        low > 0xDFFF)
      return false;
    q += 6;
    // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  // Must agree with the lengths append_utf8 writes, because text_member_ budgets and reserves by
  // this count.
  decoded += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (out != nullptr) append_utf8(*out, cp);
  return true;
}

// p_ moves past the closing quote on success only. Passing no output checks and measures the
// string without allocating.
bool MarkerJson::string_(std::string* out, std::size_t& decoded) {
  const unsigned char* q = p_ + 1;
  decoded = 0;
  for (;;) {
    if (q == end_) return false;
    const unsigned char c = *q;
    if (c == '"') break;
    // JSON wants control characters escaped, so a raw line break inside a string is refused.
    if (c < 0x20) return false;
    if (c == '\\') {
      if (!escape_(q, out, decoded)) return false;
    } else if (c < 0x80) {
      if (out != nullptr) *out += static_cast<char>(c);
      ++decoded;
      ++q;
    } else if (!utf8_(q, out, decoded)) {
      return false;
    }
  }
  p_ = q + 1;
  return true;
}

bool MarkerJson::number_(std::uint64_t& value) {
  const unsigned char* q = p_;
  const bool negative = *q == '-';
  if (negative) ++q;
  if (q == end_ || !json_digit(*q)) return false;
  bool fits = true;
  std::uint64_t v = 0;
  // A leading zero stands alone: for 012 the number ends after the 0, and run then refuses the 1
  // because it expects a comma or a bracket.
  if (*q == '0') {
    ++q;
  } else {
    while (q != end_ && json_digit(*q)) {
      const auto d = static_cast<std::uint64_t>(*q - '0');
      // Tested before the multiplication can wrap: 18446744073709551615 still fits, and one more
      // does not. The remaining digits are still consumed so that parsing can go on after the
      // number.
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
      v = v * 10 + d;
      ++q;
    }
  }
  bool integer = true;
  if (q != end_ && *q == '.') {
    integer = false;
    ++q;
    if (q == end_ || !json_digit(*q)) return false;
    while (q != end_ && json_digit(*q)) ++q;
  }
  // An exponent counts as not an integer even when the value is whole, so 1e3 reads as 0.
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    integer = false;
    ++q;
    if (q != end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_ || !json_digit(*q)) return false;
    while (q != end_ && json_digit(*q)) ++q;
  }
  p_ = q;
  // Negative integers, fractions and integers past 64 bits all read as 0 in a marker.
  value = integer && !negative && fits ? v : 0;
  return true;
}

// Compares the leading bytes only; for truex the x is left over, and run refuses it.
bool MarkerJson::literal_(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
    return false;
  p_ += word.size();
  return true;
}

// Goes over the string twice: first to check and measure it, then to decode it once the budget has
// room.
MarkerJson::Fault MarkerJson::text_member_(std::string& member) {
  std::size_t decoded = 0;
  const unsigned char* start = p_;
  if (!string_(nullptr, decoded)) return Fault::invalid;
  const std::uint64_t before = lwr_text_bytes(member);
  // Counted before it is allocated: the new text is made while the old one is still held.
  const std::uint64_t made = decoded > 15 ? lwr_heap_bytes(decoded + 1) : 0;
  // A text of up to 15 bytes is counted as needing no heap; a longer one counts its length plus
  // the terminator.
  if (!counted_(0, made)) return Fault::over_budget;
  std::string text;
  text.reserve(decoded);
  p_ = start;
  // The result can be ignored, since the first pass accepted the same bytes.
  string_(&text, decoded);
  member = std::move(text);
  // The old text is gone now, so its share and the temporary one are exchanged for what the member
  // really holds.
  if (!counted_(before + made, lwr_text_bytes(member))) return Fault::over_budget;
  return Fault::none;
}

// A value of the wrong type is no error: a text member becomes empty and a number member 0. A
// repeated key overwrites, so {"id":"a","id":5} ends with an empty id.
MarkerJson::Fault MarkerJson::scalar_(MarkerField field) {
  const unsigned char c = *p_;
  std::string* text = in_marker_ && stack_.size() == 2 ? text_of_(field) : nullptr;
  const bool member = in_marker_ && stack_.size() == 2 && field != MarkerField::other;
  if (c == '"') {
    if (text != nullptr) return text_member_(*text);
    std::size_t decoded = 0;
    if (!string_(nullptr, decoded)) return Fault::invalid;
    if (member) number_of_(field, 0);
    return Fault::none;
  }
  if (c == '-' || json_digit(c)) {
    std::uint64_t value = 0;
    if (!number_(value)) return Fault::invalid;
    if (text != nullptr) {
      const std::uint64_t before = lwr_text_bytes(*text);
      // Swapping with an empty string gives the heap memory back, which clear would not promise.
      // The count can only fall here, so its result is not needed.
      std::string().swap(*text);
      counted_(before, 0);
    } else if (member) {
      number_of_(field, value);
    }
    return Fault::none;
  }
  if (!literal_("true") && !literal_("false") && !literal_("null")) return Fault::invalid;
  if (text != nullptr) {
    const std::uint64_t before = lwr_text_bytes(*text);
    std::string().swap(*text);
    counted_(before, 0);
  } else if (member) {
    number_of_(field, 0);
  }
  return Fault::none;
}

MarkerJson::Fault MarkerJson::open_(bool array) {
  // A container standing for a member's value makes the member empty or 0.
  if (in_marker_ && stack_.size() == 2) {
    if (std::string* text = text_of_(field_)) {
      const std::uint64_t before = lwr_text_bytes(*text);
      std::string().swap(*text);
      counted_(before, 0);
    } else {
      number_of_(field_, 0);
    }
  }
  // Only objects directly in the top array become markers; [1,{"id":"a"}] yields one.
  if (stack_.size() == 1 && !array) {
    in_marker_ = true;
    marker_ = EventMarker{};
  }
  const std::uint64_t before = stack_.capacity() / 8;
  // Grown by hand so that the new room is counted while the old one is still held. Going from 64
  // to 128 entries counts 8 + 16 bytes for a moment and 16 afterwards.
  if (stack_.size() == stack_.capacity()) {
    const std::size_t grown = std::max<std::size_t>(64, stack_.capacity() * 2);
    if (!counted_(0, grown / 8)) return Fault::over_budget;
    stack_.reserve(grown);
    // Takes the temporary amount out again; the last line of the method then exchanges the old
    // capacity for the new one.
    bytes_ -= grown / 8;
  }
  stack_.push_back(array);
  ++p_;
  return counted_(before, stack_.capacity() / 8) ? Fault::none : Fault::over_budget;
}

MarkerJson::Fault MarkerJson::close_() {
  ++p_;
  stack_.pop_back();
  // Back at one entry only the top array is open, so the marker is complete. Closing a container
  // nested in a marker leaves more entries and ends here.
  if (stack_.size() != 1 || !in_marker_) return Fault::none;
  in_marker_ = false;
  if (out_.size() == out_.capacity()) {
    const std::size_t grown = std::max<std::size_t>(4, out_.capacity() * 2);
    const std::uint64_t before = lwr_heap_bytes(out_.capacity() * sizeof(EventMarker));
    const std::uint64_t after = lwr_heap_bytes(grown * sizeof(EventMarker));
    // The list moves to its larger room while the old one is still held.
    if (!counted_(0, after)) return Fault::over_budget;
    // Reserving first keeps the push_back below from growing the list by an amount that was not
    // counted.
    out_.reserve(grown);
    bytes_ -= before;
  }
  // The marker's texts are counted already; they move into the list.
  out_.push_back(std::move(marker_));
  marker_ = EventMarker{};
  return Fault::none;
}

MarkerJson::Fault MarkerJson::key_() {
  if (at_end() || *p_ != '"') return Fault::invalid;
  // Only a key short enough to be a marker's member is decoded, into room of its own.
  std::size_t decoded = 0;
  const unsigned char* start = p_;
  if (!string_(nullptr, decoded)) return Fault::invalid;
  field_ = MarkerField::other;
  // The longest known key, sensor_uptime_ms, has 16 bytes, so a longer one cannot match. The
  // decoded length is what counts, so a key written with escapes is still recognised.
  if (in_marker_ && stack_.size() == 2 && decoded <= 16) {
    std::string key;
    p_ = start;
    string_(&key, decoded);
    field_ = marker_field(key);
  }
  skip_blanks();
  if (at_end() || *p_ != ':') return Fault::invalid;
  ++p_;
  return Fault::none;
}

MarkersRead MarkerJson::run() {
  // Drops what the caller's list held, as its memory is not part of the count.
  out_.clear();
  out_.shrink_to_fit();
  // A byte-order mark may open the text; a text that starts as one but is not is no JSON.
  if (!at_end() && *p_ == 0xEF) {
    if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return MarkersRead::not_markers;
    p_ += 3;
  }
  skip_blanks();
  if (at_end() || *p_ != '[') return MarkersRead::not_markers;

  // Failing part way also discards the markers already read, so the caller does not get a partial
  // list.
  const auto fail = [this](Fault fault) {
    out_.clear();
    out_.shrink_to_fit();
    return fault == Fault::over_budget ? MarkersRead::over_budget : MarkersRead::not_markers;
  };
  // The top array goes on the stack first; the loop ends when its closing bracket takes it off.
  if (const Fault f = open_(true); f != Fault::none) return fail(f);
  // After an opening bracket an element or the closing one may follow; after an element a
  // comma or the closing bracket; after a comma an element.
  enum class Next : std::uint8_t { first, after_item, item } next = Next::first;
  while (!stack_.empty()) {
    skip_blanks();
    if (at_end()) return fail(Fault::invalid);
    const bool array = stack_.back();
    const unsigned char c = *p_;
    const unsigned char closing = array ? ']' : '}';
    // A closing bracket right after a comma is not taken here, so [1,] goes on to be read as a
    // value and fails.
    if (next != Next::item && c == closing) {
      if (const Fault f = close_(); f != Fault::none) return fail(f);
      next = Next::after_item;
      continue;
    }
    if (next == Next::after_item) {
      if (c != ',') return fail(Fault::invalid);
      ++p_;
      next = Next::item;
      continue;
    }
    if (!array) {
      if (const Fault f = key_(); f != Fault::none) return fail(f);
      skip_blanks();
      if (at_end()) return fail(Fault::invalid);
    } else {
      field_ = MarkerField::other;
    }
    if (*p_ == '[' || *p_ == '{') {
      if (const Fault f = open_(*p_ == '['); f != Fault::none) return fail(f);
      // The inner container starts afresh. Closing it sets after_item, which then holds for the
      // container around it.
      next = Next::first;
      continue;
    }
    if (const Fault f = scalar_(field_); f != Fault::none) return fail(f);
    next = Next::after_item;
  }
  // After the value only blanks, up to the end or a NUL.
  skip_blanks();
  // Bytes behind a NUL are not looked at, so a zero-padded text is accepted.
  if (!at_end() && *p_ != 0) return fail(Fault::invalid);
  std::vector<bool>().swap(stack_);
  return MarkersRead::read;
}

}  // namespace

// Replaces whatever `out` held. An empty array counts as read and leaves the list empty, so the
// return value is what tells it from a failure.
MarkersRead read_event_markers(std::string_view json, std::uint64_t budget,
                               std::vector<LwrRecording::EventMarker>& out) {
  return MarkerJson(json, budget, out).run();
}

}  // namespace kv::replay::detail
