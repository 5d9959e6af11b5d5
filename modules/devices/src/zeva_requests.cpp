/*
 * Turns request parameters into the byte strings a client sends to a ZEVA scanner. Scan and
 * address requests are built in one pass from zero-padded decimal fields without separators, so
 * the field widths alone tell where one value ends. Time synchronisation is the stateful part: the
 * sequence's state picks the next request, and an empty buffer means there is nothing to send.
 */
#include "kv/devices/zeva/zeva_requests.h"

#include <chrono>
#include <string_view>

namespace kv::devices::zeva {
namespace {

void append(std::vector<char>& buffer, std::string_view text) {
  buffer.insert(buffer.end(), text.begin(), text.end());
}

}  // namespace

// The width is a minimum, not a limit: 42 in width 4 gives 0042, but 12345 is written whole and
// shifts the fields after it.
void append_zero_padded(Buffer& buffer, std::int32_t value, std::int32_t width) {
  // Digits of the magnitude, least significant first; 64-bit so that INT32_MIN negates.
  char digits[10];
  int count = 0;
  std::int64_t magnitude = value;
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  // Runs at least once so that 0 yields one digit; ten places suffice, as the largest magnitude is
  // 2147483648.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  if (negative) buffer.push_back('-');
  // The sign counts toward the width, as with "%0*d".
  const std::int64_t padding = static_cast<std::int64_t>(width) - count - (negative ? 1 : 0);
  for (std::int64_t i = 0; i < padding; ++i) buffer.push_back('0');
  while (count > 0) buffer.push_back(digits[--count]);
}

std::array<char, 2> scan_request_command(const ScanRequestParams& params) noexcept {
  // The io commands have no multiecho form, so that flag is ignored here.
  if (params.io) {
    if (params.streaming) return params.intensity ? std::array{'M', 'G'} : std::array{'M', 'F'};
    return params.intensity ? std::array{'G', 'G'} : std::array{'G', 'F'};
  }
  static constexpr std::array<std::array<char, 2>, 8> kCommands = {{
      {'G', 'D'},
      {'G', 'E'},
      {'H', 'D'},
      {'H', 'E'},
      {'M', 'D'},
      {'M', 'E'},
      {'N', 'D'},
      {'N', 'E'},
  }};
  // Each flag is one bit, so the index stays within 0 to 7: streaming with intensity gives 4 + 1 =
  // 5, which is ME.
  const unsigned index =
      (params.streaming ? 4u : 0u) + (params.multiecho ? 2u : 0u) + (params.intensity ? 1u : 0u);
  return kCommands[index];
}

std::vector<char> build_scan_request(const ScanRequestParams& params) {
  std::vector<char> request;
  // Two letters, 13 digits and the line feed, as in MD0000108001000 for steps 0 to 1080 with
  // cluster 1.
  request.reserve(16);
  const auto command = scan_request_command(params);
  request.insert(request.end(), command.begin(), command.end());
  append_zero_padded(request, params.start_step, 4);
  append_zero_padded(request, params.end_step, 4);
  append_zero_padded(request, params.cluster, 2);
  append_zero_padded(request, params.interval, 1);
  append_zero_padded(request, params.count, 2);
  request.push_back('\n');
  return request;
}

std::vector<char> build_ip_change_request(const IpChangeAddresses& addresses) {
  std::vector<char> request;
  request.reserve(40);
  append(request, "$IP");
  // Twelve octets of three digits, 10 becoming 010, make 40 bytes with $IP and the line feed.
  for (const auto* octets : {&addresses.address, &addresses.netmask, &addresses.gateway}) {
    for (std::uint8_t octet : *octets) append_zero_padded(request, octet, 3);
  }
  request.push_back('\n');
  return request;
}

std::vector<char> TimeSyncSequence::next_request() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return next_request(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

std::vector<char> TimeSyncSequence::next_request(std::int64_t now_ns) {
  std::vector<char> request;
  switch (state) {
    case kStart:
      append(request, "TM0\n");
      state = kTm0Sent;
      break;
    // The state stays as it is, so a further call sends TM1 again and overwrites tm1_sent.
    case kReadyForTm1:
      append(request, "TM1\n");
      tm1_sent = now_ns;
      break;
    case kTm1Answered:
      append(request, "TM2\n");
      break;
    default:
      break;
  }
  return request;
}

}  // namespace kv::devices::zeva
