#pragma once
// One scan served by the running editor, read on loopback as a client reads it: the laser
// switched on, one GD over every step, the reply assembled and decoded by the real client half.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "loopback_client.h"

namespace kv::test::program {

// The reply the client half assembles from lines, kept.
struct KeptReply final : kv::devices::IZevaClientHandler {
  void on_reply(const kv::devices::ZevaReply& r) override { reply = r; }
  void on_malformed(std::string_view, std::string_view) override {}
  std::optional<kv::devices::ZevaReply> reply;
};

// The scan of one BM and GD0000108001 on `port`; none when the port answered no whole scan
// (before the first scan the editor rightly answers status "20").
inline std::optional<kv::devices::zeva::DecodedScan> served_scan(std::uint16_t port) {
  kv::headless::testing::TcpClient client(port);
  if (!client.connected()) return std::nullopt;
  client.send("BM\n");
  (void)client.read_reply();
  client.send("GD0000108001\n");
  const std::string text = client.read_reply();
  auto kept = std::make_shared<KeptReply>();
  kv::devices::ZevaClient assembler(kept);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) break;
    assembler.feed_line(std::string_view(text).substr(from, end - from + 1));
    from = end + 1;
  }
  if (!kept->reply) return std::nullopt;
  return kv::devices::zeva::decode_distance_reply(*kept->reply);
}

}  // namespace kv::test::program
