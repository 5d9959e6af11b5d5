#pragma once
// A Zeva client for the editor's emulated port, for the tests that drive the runtime or the
// real program.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/devices/zeva/zeva_client.h"
#include "kv/devices/zeva/zeva_decoders.h"
#include "loopback_client.h"

namespace kv::editor::testing {

// A driver on the editor's emulated port: every reply read from the socket is assembled and
// checked (checksums included) by the client half of the codec.
class PortClient {
 public:
  explicit PortClient(std::uint16_t port)
      : tcp_(port), handler_(std::make_shared<Replies>()), client_(handler_) {}

  bool connected() const { return tcp_.connected(); }

  std::optional<kv::devices::ZevaReply> ask(const std::string& request) {
    tcp_.send(request);
    return next();
  }
  std::optional<kv::devices::ZevaReply> next() {
    const std::string text = tcp_.read_reply(std::chrono::seconds(30));
    const std::string_view view(text);
    for (std::size_t start = 0, end = view.find('\n'); end != std::string_view::npos;
         start = end + 1, end = view.find('\n', start)) {
      client_.feed_line(view.substr(start, end - start));
    }
    if (handler_->replies.empty()) return std::nullopt;
    auto reply = handler_->replies.front();
    handler_->replies.erase(handler_->replies.begin());
    return reply;
  }
  std::unordered_map<std::string, std::string> identity() {
    const auto reply = ask("VV\n");
    if (!reply) return {};
    return kv::devices::zeva::parse_info_fields(reply->data);
  }
  // One scan of steps 0 to 2: the acknowledgement, then the frame with its data, decoded.
  std::optional<kv::devices::zeva::DecodedScan> one_scan() {
    const auto ack = ask("MD0000000201001\n");
    if (!ack || ack->status != "00" || !ack->data.empty()) return std::nullopt;
    // The last frame of a counted request carries status "00", the others "99".
    const auto frame = next();
    if (!frame || frame->echo != "MD0000000201000" || frame->data.empty()) return std::nullopt;
    return kv::devices::zeva::decode_distance_reply(*frame);
  }

 private:
  struct Replies : kv::devices::IZevaClientHandler {
    void on_reply(const kv::devices::ZevaReply& reply) override { replies.push_back(reply); }
    void on_malformed(std::string_view, std::string_view) override {}
    std::vector<kv::devices::ZevaReply> replies;
  };
  kv::headless::testing::TcpClient tcp_;
  std::shared_ptr<Replies> handler_;
  kv::devices::ZevaClient client_;
};

// The frames of an MD stream the client has asked for, as frame indices of a recording whose
// steps lie at `base_mm` plus the frame's index, read until the index has gone down `wraps`
// times, `most` frames came or the stream stopped.
inline std::vector<std::uint64_t> streamed_frame_indices(PortClient& client, std::uint32_t base_mm,
                                                         int wraps, std::size_t most) {
  std::vector<std::uint64_t> served;
  int seen = 0;
  while (seen < wraps && served.size() < most) {
    const auto frame = client.next();
    if (!frame) break;
    const auto scan = kv::devices::zeva::decode_distance_reply(*frame);
    if (!scan || scan->ranges.empty()) break;
    served.push_back(scan->ranges.front().distance_mm - base_mm);
    if (served.size() >= 2 && served.back() < served[served.size() - 2]) ++seen;
  }
  return served;
}

// Every index in start..end, and each step back one from end to start.
inline void expect_only_the_loop(const std::vector<std::uint64_t>& served, std::uint64_t start,
                                 std::uint64_t end) {
  const std::string all = ::testing::PrintToString(served);
  for (std::size_t i = 0; i < served.size(); ++i) {
    EXPECT_GE(served[i], start) << i << ": " << all;
    EXPECT_LE(served[i], end) << i << ": " << all;
    if (i > 0 && served[i] < served[i - 1]) {
      EXPECT_EQ(served[i - 1], end) << i << ": " << all;
      EXPECT_EQ(served[i], start) << i << ": " << all;
    }
  }
}

}  // namespace kv::editor::testing
