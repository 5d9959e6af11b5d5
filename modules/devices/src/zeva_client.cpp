/*
 * Assembles device lines into whole replies and reads the fields of information replies. Lines are
 * gathered until an empty one arrives; then the checksums are verified and the handler gets either
 * the complete reply or the echo with a failure reason. A reply that breaks the limits is reported
 * once and the rest of it is skipped up to its empty line. The functions in the nested namespace
 * check single data lines and turn name and value lines into a StatusInfo.
 */
#include "kv/devices/zeva/zeva_client.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "kv/devices/zeva/zeva_codec.h"

namespace kv::devices {
namespace {

// The echo handed to on_malformed for a reply that grew too long; the whole line could be
// as long as the limit itself.
constexpr std::size_t kReportedEchoChars = 256;

bool is_info_echo(std::string_view echo) { return echo == "VV" || echo == "PP" || echo == "II"; }

}  // namespace

ZevaClient::ZevaClient(std::shared_ptr<IZevaClientHandler> handler, ZevaClientLimits limits)
    : handler_(std::move(handler)), limits_(limits) {}

std::string_view ZevaClient::pending_line_(std::size_t index) const noexcept {
  const std::size_t begin = index == 0 ? 0 : pending_ends_[index - 1];
  return std::string_view(pending_text_).substr(begin, pending_ends_[index] - begin);
}

void ZevaClient::feed_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);

  if (line.empty()) {
    if (overflowed_) {
      // The end of a reply already reported as too long.
      overflowed_ = false;
      return;
    }
    finish_reply_();
    return;
  }
  if (overflowed_) return;

  if (pending_ends_.size() >= limits_.max_lines || line.size() > limits_.max_bytes ||
      pending_text_.size() + line.size() > limits_.max_bytes) {
    // Must be a copy made before clear(), since pending_line_(0) points into the text that clear()
    // empties.
    const std::string echo(
        (pending_ends_.empty() ? line : pending_line_(0)).substr(0, kReportedEchoChars));
    clear();
    // Set after clear(), which resets the flag, and before the handler runs, so that the remaining
    // lines are skipped even if the handler throws.
    overflowed_ = true;
    if (handler_) handler_->on_malformed(echo, kReplyTooLong);
    return;
  }
  pending_text_.append(line);
  pending_ends_.push_back(pending_text_.size());
}

void ZevaClient::clear() {
  pending_text_.clear();
  pending_ends_.clear();
  overflowed_ = false;
}

void ZevaClient::finish_reply_() {
  const std::size_t lines = pending_ends_.size();
  // A stray empty line or a lone echo is dropped without calling the handler.
  if (lines < 2) {
    clear();
    return;
  }

  // The reply owns copies of every line, so the pending buffers are emptied before any
  // handler runs: a handler that throws still leaves the client between replies.
  ZevaReply reply;
  reply.echo.assign(pending_line_(0));
  const std::string_view status_line = pending_line_(1);
  // feed_line stores no empty lines, so there is a last character to split off here. For "00P" the
  // text is "00": 48 + 48 = 96, the low six bits are 32, and 32 + 48 is 'P'.
  const std::string_view status_text = status_line.substr(0, status_line.size() - 1);
  std::string_view failure;
  if (status_line.back() != zeva::checksum_char(status_text)) {
    failure = kStatusChecksumMismatch;
  } else {
    reply.status.assign(status_text);
    const bool info = is_info_echo(reply.echo);
    reply.data.reserve(lines - 2);
    for (std::size_t i = 2; i < lines; ++i) {
      const auto payload = zeva::checked_payload(pending_line_(i), info);
      // One bad data line rejects the whole reply; the lines already copied are not delivered.
      if (!payload) {
        failure = kDataChecksumMismatch;
        break;
      }
      reply.data.emplace_back(*payload);
    }
  }
  clear();
  if (!handler_) return;
  if (failure.empty()) {
    handler_->on_reply(reply);
  } else {
    handler_->on_malformed(reply.echo, failure);
  }
}

namespace zeva {
namespace {

// Decimal digits only, fitting a signed 32-bit value; anything else is 0.
std::int32_t parse_unsigned_field(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value stays far from overflow however long the text
    // is.
    if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return static_cast<std::int32_t>(value);
}

const std::string* find_field(const std::unordered_map<std::string, std::string>& fields,
                              const char* key) {
  auto it = fields.find(key);
  return it == fields.end() ? nullptr : &it->second;
}

}  // namespace

// In an information reply the closing ';' is left out of the sum but kept in the payload: "A;1"
// passes because 'A' alone sums to '1', and "A;" is returned. The result is a view into `line`, so
// it must not outlive it.
std::optional<std::string_view> checked_payload(std::string_view line, bool info_reply) noexcept {
  if (line.empty()) return std::nullopt;
  const std::string_view payload = line.substr(0, line.size() - 1);
  std::string_view summed = payload;
  if (info_reply && !summed.empty() && summed.back() == ';') summed.remove_suffix(1);
  if (line.back() != checksum_char(summed)) return std::nullopt;
  return payload;
}

std::optional<std::string> check_data_line(std::string_view line, bool info_reply) {
  const auto payload = checked_payload(line, info_reply);
  if (!payload) return std::nullopt;
  return std::string(*payload);
}

std::unordered_map<std::string, std::string> parse_info_fields(
    const std::vector<std::string>& data_lines) {
  std::unordered_map<std::string, std::string> fields;
  for (std::string_view line : data_lines) {
    if (!line.empty() && line.back() == ';') line.remove_suffix(1);
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    // The split is at the first colon, so a value may hold more of them. When a name repeats,
    // try_emplace keeps the first value.
    fields.try_emplace(std::string(line.substr(0, colon)), line.substr(colon + 1));
  }
  return fields;
}

std::optional<StatusInfo> parse_status_info(const ZevaReply& reply) {
  if (reply.data.empty()) return std::nullopt;
  const auto fields = parse_info_fields(reply.data);
  // Absent fields keep the defaults of StatusInfo; only a reply with no data lines gives nullopt.
  StatusInfo info;
  if (auto v = find_field(fields, "MODL")) info.model = *v;
  if (auto v = find_field(fields, "LASR")) info.laser_on = *v == "ON";
  if (auto v = find_field(fields, "SCSP")) info.motor_speed = parse_unsigned_field(*v);
  if (auto v = find_field(fields, "MESM")) info.measurement_mode = parse_unsigned_field(*v);
  if (auto v = find_field(fields, "SBPS")) info.bus_speed = parse_unsigned_field(*v);
  if (auto v = find_field(fields, "TIME"); v && v->size() >= 4) {
    info.time = decode_chars(std::string_view(*v).substr(0, 4));
  }
  if (auto v = find_field(fields, "STAT")) info.status = *v;
  return info;
}

}  // namespace zeva
}  // namespace kv::devices
