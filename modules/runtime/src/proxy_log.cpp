/*
 * Keeps the record of what passes through the proxy, in two forms, and reads the frame fields that
 * the record shows. ProxyLog holds numbered entries in memory, bounded by count and by payload
 * bytes, and while recording also writes entries as escaped text lines. ProxyRawRecorder writes
 * the bytes themselves under direction markers and keeps the latest lines in a ring. Each class
 * guards its file, path and memory with a mutex of its own. Starting a recording truncates the
 * file and zeroes the counters; stopping leaves the counters and the memory readable.
 */
#include "kv/proxy/proxy_log.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "kv/core/strings.h"

namespace kv::proxy {
namespace {

// Takes off the whole run of trailing CR and LF, so "VV\r\n\n" gives "VV". The result still points
// into the caller's buffer.
std::string_view trim_line_end(std::string_view frame) {
  while (!frame.empty() && (frame.back() == '\n' || frame.back() == '\r')) frame.remove_suffix(1);
  return frame;
}

// Reads a decimal integer the way strtol does: leading white space and a sign allowed, reading
// stops at the first non-digit. Nothing when there is no digit or the value overflows.
std::optional<std::int32_t> read_int(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = value * 10 + (text[i] - '0');
    // One more than the maximum passes here so that -2147483648 can be read; without a minus sign
    // the range check below refuses 2147483648. Testing at each digit also keeps the 64-bit value
    // from overflowing on a long run of digits.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (!any) return std::nullopt;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

const char* marker(ProxyLogKind direction) { return direction == ProxyLogKind::tx ? ">>" : "<<"; }

}  // namespace

// A single byte outside printable ASCII, tab, LF and CR turns the whole payload into hex: the
// bytes 41 00 give hex:4100. An empty payload counts as printable and gives a pair of quotes.
std::string render_payload(const std::vector<char>& payload) {
  const bool printable = std::all_of(payload.begin(), payload.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 9 || b == 10 || b == 13 || (b >= 0x20 && b <= 0x7E);
  });
  std::string out;
  if (printable) {
    out.reserve(payload.size() + 2);
    out.push_back('"');
    for (char c : payload) {
      if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
    return out;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(4 + payload.size() * 2);
  out = "hex:";
  for (char c : payload) {
    // Where char is signed, a byte above 0x7F would be negative and index before the table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string format_log_line(const ProxyLogEntry& entry, std::int64_t origin_ns) {
  // Nanoseconds become whole microseconds since the origin: an entry 2,500 ns after it starts with
  // 2.
  std::string line = std::to_string((entry.time - origin_ns) / 1000);
  switch (entry.kind) {
    case ProxyLogKind::rx:
      line += " RX ";
      break;
    case ProxyLogKind::tx:
      line += " TX ";
      break;
    default:
      line += " -- ";
      break;
  }
  line += render_payload(entry.payload);
  if (!entry.text.empty()) {
    line.push_back(' ');
    line += entry.text;
  }
  return line;
}

ProxyLog::ProxyLog(std::size_t max_entries, std::size_t max_payload_bytes)
    : max_entries_(max_entries), max_payload_bytes_(max_payload_bytes) {}

ProxyLog::~ProxyLog() = default;

// Numbers are given under the lock, so entries_ stays sorted with no gaps, which the binary search
// in entries_since() needs. Eviction takes the oldest first: with a bound of 100 bytes and
// payloads of 60 and 30 held, adding 50 makes 140, and dropping the 60 leaves 80.
void ProxyLog::append(ProxyLogEntry entry) {
  std::lock_guard lock(mutex_);
  entry.sequence = next_sequence_++;
  payload_total_ += entry.payload.size();
  entries_.push_back(std::move(entry));
  while (!entries_.empty() &&
         (entries_.size() > max_entries_ || payload_total_ > max_payload_bytes_)) {
    payload_total_ -= entries_.front().payload.size();
    entries_.pop_front();
  }
  // An entry evicted at once (its payload alone exceeds the bound) is not written either.
  if (file_.is_open() && !entries_.empty() && entries_.back().sequence == next_sequence_ - 1) {
    write_line_locked_(entries_.back());
  }
}

// The caller holds mutex_. The first entry after a start sets the origin, so the file's times
// count from 0. A line that is too long is counted as dropped but stays in memory.
void ProxyLog::write_line_locked_(const ProxyLogEntry& entry) {
  if (!origin_set_) {
    origin_ns_ = entry.time;
    origin_set_ = true;
  }
  const std::string line = format_log_line(entry, origin_ns_);
  if (line.size() > kMaxRecordedBytes) {
    dropped_lines_.fetch_add(1);
    return;
  }
  file_.write(line.data(), static_cast<std::streamsize>(line.size()));
  file_.put('\n');
  if (!file_) {
    // A full disk or a vanished file must not pass for a complete log.
    dropped_lines_.fetch_add(1);
    failure_log_.warn("proxy log: cannot write to " + kv::core::escape_for_log(path_));
    // A stream left in its failed state would refuse each later line as well; cleared, it tries
    // again with the next entry.
    file_.clear();
    return;
  }
  bytes_written_.fetch_add(line.size() + 1);
}

std::vector<ProxyLogEntry> ProxyLog::tail(std::size_t n) const {
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(n, entries_.size());
  return {entries_.end() - static_cast<std::ptrdiff_t>(count), entries_.end()};
}

// Serves a reader that passes back last_sequence each time. It gets the oldest n entries after its
// number, not the latest. With 5 to 9 held, sequence 2 and n 3 return 5, 6, 7, last_sequence 7 and
// missed 2 (numbers 3 and 4 were evicted); the next call, with 7, returns 8 and 9.
ProxyLogSlice ProxyLog::entries_since(std::uint64_t sequence, std::size_t n) const {
  std::lock_guard lock(mutex_);
  ProxyLogSlice slice;
  slice.last_sequence = sequence;
  if (entries_.empty() || n == 0) return slice;
  auto first = std::upper_bound(
      entries_.begin(), entries_.end(), sequence,
      [](std::uint64_t s, const ProxyLogEntry& entry) { return s < entry.sequence; });
  const auto available = static_cast<std::size_t>(entries_.end() - first);
  const std::size_t count = std::min(n, available);
  slice.entries.assign(first, first + static_cast<std::ptrdiff_t>(count));
  if (!slice.entries.empty()) slice.last_sequence = slice.entries.back().sequence;
  const std::uint64_t oldest = entries_.front().sequence;
  // The test comes first because the subtraction is unsigned and would wrap for a reader that has
  // missed nothing.
  if (sequence + 1 < oldest) slice.missed = oldest - sequence - 1;
  return slice;
}

// The running recording is closed before the new file is tried, so a failure leaves none running,
// with the counters still those of the earlier one.
kv::core::Result<void> ProxyLog::start_recording(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (file_.is_open()) file_.close();
  file_.clear();
  path_.clear();
  origin_set_ = false;
  file_.open(path, std::ios::out | std::ios::trunc);
  if (!file_.is_open()) {
    file_.clear();
    return kv::core::make_io_error("ProxyLog: cannot open recording file: " + path);
  }
  path_ = path;
  bytes_written_.store(0);
  dropped_lines_.store(0);
  return {};
}

void ProxyLog::stop_recording() {
  std::lock_guard lock(mutex_);
  if (file_.is_open()) {
    // Written lines may still sit in the stream's buffer. Flushing before the close shows whether
    // they reached the file; a failure counts as one drop, however many lines were waiting.
    file_.flush();
    if (!file_) {
      dropped_lines_.fetch_add(1);
      failure_log_.warn("proxy log: cannot write to " + kv::core::escape_for_log(path_));
    }
    file_.close();
  }
  file_.clear();
  path_.clear();
  origin_set_ = false;
}

bool ProxyLog::recording() const {
  std::lock_guard lock(mutex_);
  return file_.is_open();
}

std::string ProxyLog::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

ProxyRawRecorder::ProxyRawRecorder(std::size_t ring_capacity) : ring_capacity_(ring_capacity) {}

ProxyRawRecorder::~ProxyRawRecorder() = default;

void ProxyRawRecorder::record(ProxyLogKind direction, std::string_view bytes) {
  // An idle recorder returns without taking the lock. The file is tested again under it, since
  // stop_recording() may run between the two.
  if (!active_.load()) return;
  std::lock_guard lock(mutex_);
  if (!file_.is_open()) return;
  if (bytes.size() > kMaxRecordedBytes) {
    dropped_chunks_.fetch_add(1);
    return;
  }
  // The next marker must begin a line of its own, so a missing LF is added. An empty chunk becomes
  // its marker and a blank line.
  const bool add_lf = bytes.empty() || bytes.back() != '\n';
  file_.write(marker(direction), 2);
  file_.put('\n');
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (add_lf) file_.put('\n');
  if (!file_) {
    dropped_chunks_.fetch_add(1);
    failure_log_.warn("proxy raw recording: cannot write to " + kv::core::escape_for_log(path_));
    file_.clear();
  } else {
    // The 3 is the marker's two characters and its LF: "VV" without a line end counts 3 + 2 + 1 =
    // 6.
    bytes_written_.fetch_add(3 + bytes.size() + (add_lf ? 1 : 0));
  }

  // The ring gets the chunk even when the file write failed. The marker takes a slot too: a
  // received "A\r\nB" adds "<<", "A" and "B". The CR is removed here only; the file keeps it.
  ring_.emplace_back(marker(direction));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      ring_.emplace_back(rest);
      break;
    }
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ring_.emplace_back(line);
    rest.remove_prefix(lf + 1);
  }
  while (ring_.size() > ring_capacity_) ring_.pop_front();
}

kv::core::Result<void> ProxyRawRecorder::start_recording(const std::string& path) {
  std::lock_guard lock(mutex_);
  active_.store(false);
  if (file_.is_open()) file_.close();
  file_.clear();
  path_.clear();
  // Binary mode keeps the platform from translating line ends, which would alter the recorded
  // bytes.
  file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file_.is_open()) {
    file_.clear();
    return kv::core::make_io_error("ProxyRawRecorder: cannot open recording file: " + path);
  }
  path_ = path;
  bytes_written_.store(0);
  dropped_chunks_.store(0);
  ring_.clear();
  // Set last, when file, counters and ring are ready; a failed open leaves it off.
  active_.store(true);
  return {};
}

void ProxyRawRecorder::stop_recording() {
  std::lock_guard lock(mutex_);
  active_.store(false);
  if (file_.is_open()) {
    file_.flush();
    if (!file_) {
      dropped_chunks_.fetch_add(1);
      failure_log_.warn("proxy raw recording: cannot write to " + kv::core::escape_for_log(path_));
    }
    file_.close();
  }
  file_.clear();
  path_.clear();
}

std::vector<std::string> ProxyRawRecorder::tail(std::size_t n) const {
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(n, ring_.size());
  return {ring_.end() - static_cast<std::ptrdiff_t>(count), ring_.end()};
}

std::string ProxyRawRecorder::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// Fields sit in fixed columns after the two command letters: four for start, four for end, two for
// cluster. "GD0044072501" gives 44, 725 and 1. Anything further is ignored, and the letters are
// left for the caller to check.
std::optional<ScanRequest> parse_scan_request(std::string_view frame) {
  frame = trim_line_end(frame);
  if (frame.size() < 12) return std::nullopt;
  const auto start = read_int(frame.substr(2, 4));
  const auto end = read_int(frame.substr(6, 4));
  const auto cluster = read_int(frame.substr(10, 2));
  if (!start || !end || !cluster) return std::nullopt;
  return ScanRequest{*start, *end, *cluster};
}

// Returns an empty text for a frame it does not know. "MD0044072501" gives "MD step 44->725
// cluster 1"; if a number cannot be read, the result is empty too.
std::string summarize_frame(std::string_view frame) {
  frame = trim_line_end(frame);
  if (frame.size() < 2) return {};
  const std::string_view command = frame.substr(0, 2);
  for (std::string_view known : {"VV", "PP", "II", "BM", "QT", "RS", "RT", "RB", "TM"}) {
    if (command == known) return std::string(command);
  }
  const char c0 = frame[0];
  const char c1 = frame[1];
  if (frame.size() >= 12 && (c0 == 'G' || c0 == 'H' || c0 == 'M' || c0 == 'N') &&
      (c1 == 'D' || c1 == 'E')) {
    if (const auto request = parse_scan_request(frame)) {
      return std::string(command) + " step " + std::to_string(request->start_step) + "->" +
             std::to_string(request->end_step) + " cluster " +
             std::to_string(request->cluster_count);
    }
  }
  return {};
}

}  // namespace kv::proxy
