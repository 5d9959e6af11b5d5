// Peer bytes into the client half: the reply assembler, then every decoder and info parser on
// what it accepts; and the decoders straight on raw lines, which need no valid checksums.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_decoders.h"

namespace {

using namespace kv::devices;
using namespace kv::devices::zeva;

void check(bool condition) {
  if (!condition) std::abort();
}

// Runs each decoder on the same reply, whatever kind it is. An empty result is an accepted
// refusal; the checks bind only what a decoder lets through.
void decode_all(const ZevaReply& reply) {
  const auto distance = decode_distance_reply(reply);
  const auto pairs = decode_distance_intensity_reply(reply);
  const auto echoes = decode_multiecho_reply(reply);
  const auto echo_pairs = decode_multiecho_intensity_reply(reply);
  const auto io = decode_io_distance_reply(reply);
  const auto io_pairs = decode_io_distance_intensity_reply(reply);
  if (pairs) check(pairs->ranges.size() == pairs->intensities.size());
  // Pointers spare copying the two optionals: *scan is the optional itself, (*scan)-> its value.
  for (const auto* scan : {&echoes, &echo_pairs}) {
    if (!*scan) continue;
    check((*scan)->ranges.size() == (*scan)->echoes.size());
    for (const auto& step : (*scan)->echoes) check(step.count >= 1 && step.count <= 3);
  }
  // 0x3FFFF is 18 set bits, so a higher bit in either word fails.
  if (io) check(io->has_io && io->io.inputs <= 0x3FFFF && io->io.outputs <= 0x3FFFF);
  if (io_pairs) check(io_pairs->has_io);
  if (distance) check(distance->timestamp <= 0xFFFFFF);
  (void)parse_info_fields(reply.data);
  (void)parse_status_info(reply);
}

class Handler final : public IZevaClientHandler {
 public:
  void on_reply(const ZevaReply& reply) override { decode_all(reply); }
  void on_malformed(std::string_view, std::string_view detail) override {
    check(detail == kStatusChecksumMismatch || detail == kDataChecksumMismatch ||
          detail == kReplyTooLong);
  }
};

// Cuts after each LF and keeps it: "a\n\nb" gives "a\n", "\n" and "b". The views point into the
// input, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto lf = bytes.find('\n', start);
    // Without the npos case, npos + 1 would wrap to 0 and the loop would start over for ever.
    lf = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(start, lf - start));
    start = lf;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto lines = lines_of(bytes);

  // Small limits so that the too-long path is reached as well.
  ZevaClient client(std::make_shared<Handler>(), ZevaClientLimits{64, 4096});
  for (auto line : lines) client.feed_line(line);
  // An empty line ends a reply, so whatever the input left unfinished, nothing may stay pending
  // after it.
  client.feed_line("\n");
  check(client.pending_lines() == 0);

  // Only the data lines are filled in; the other members keep their defaults.
  ZevaReply raw;
  for (auto line : lines) {
    // One LF at most is cut, so a lone "\n" stays as an empty data line.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    raw.data.emplace_back(line);
  }
  decode_all(raw);
  return 0;
}
