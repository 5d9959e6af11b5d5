#pragma once

// Client half of the Zeva codec: assembling a peer's replies line by line and reading info
// fields. Nothing here logs or throws for bad input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/devices/zeva/zeva_reply.h"

namespace kv::devices {

// Receives what a ZevaClient assembles, synchronously from feed_line.
class IZevaClientHandler {
 public:
  virtual ~IZevaClientHandler() = default;
  virtual void on_reply(const ZevaReply& reply) = 0;
  virtual void on_malformed(std::string_view echo, std::string_view detail) = 0;
};

// The details on_malformed reports.
inline constexpr std::string_view kStatusChecksumMismatch = "status checksum mismatch";
inline constexpr std::string_view kDataChecksumMismatch = "data checksum mismatch";
inline constexpr std::string_view kReplyTooLong = "reply too long";

// What one reply may hold before it is reported as too long. A peer that never sends the empty
// line would otherwise grow the pending lines without end.
struct ZevaClientLimits {
  std::size_t max_lines = 8192;      // pending lines of one reply
  std::size_t max_bytes = 1u << 20;  // bytes of one reply, line ends not counted
};

// Assembles replies from received lines. Belongs to one connection.
class ZevaClient {
 public:
  explicit ZevaClient(std::shared_ptr<IZevaClientHandler> handler, ZevaClientLimits limits = {});

  // One received line, with or without its LF (a CR stays part of the line). An empty line
  // ends the reply: it is checked and delivered, or reported as malformed. A reply that
  // outgrows the limits is reported once as "reply too long" and its remaining lines are
  // skipped up to its empty line.
  void feed_line(std::string_view line);

  // Drops the lines of an incomplete reply.
  void clear();

  std::size_t pending_lines() const noexcept { return pending_ends_.size(); }

 private:
  void finish_reply_();
  std::string_view pending_line_(std::size_t index) const noexcept;

  std::shared_ptr<IZevaClientHandler> handler_;
  ZevaClientLimits limits_;
  // The pending lines back to back, with the end offset of each; kept as two growing
  // buffers so a steady stream of replies allocates nothing here once warm.
  std::string pending_text_;
  std::vector<std::size_t> pending_ends_;
  bool overflowed_ = false;
};

namespace zeva {

// The payload of a checked data line, or nothing when empty or the checksum is wrong. For an
// info reply a ";" ending the payload is kept but left out of the sum.
std::optional<std::string> check_data_line(std::string_view line, bool info_reply);
// The same check without a copy: a view into `line`.
std::optional<std::string_view> checked_payload(std::string_view line, bool info_reply) noexcept;

// key -> value of "key:value;" lines: one trailing ";" dropped, split at the first ":", lines
// without ":" skipped, the first occurrence of a key wins.
std::unordered_map<std::string, std::string> parse_info_fields(
    const std::vector<std::string>& data_lines);

// The state fields of an II reply.
struct StatusInfo {
  std::string model;                  // MODL
  bool laser_on = false;              // LASR is exactly "ON"
  std::int32_t motor_speed = 0;       // SCSP  (each of these three: decimal digits that fit,
  std::int32_t measurement_mode = 0;  // MESM   else 0)
  std::int32_t bus_speed = 0;         // SBPS
  std::uint32_t time = 0;             // TIME, 24-bit milliseconds
  std::string status;                 // STAT

  friend bool operator==(const StatusInfo&, const StatusInfo&) = default;
};

// Nothing when the reply has no data lines.
std::optional<StatusInfo> parse_status_info(const ZevaReply& reply);

}  // namespace zeva
}  // namespace kv::devices
