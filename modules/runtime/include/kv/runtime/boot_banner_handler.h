#pragma once
// What the emulated scanner answers while it boots: every request is echoed and followed by
// the banner status "0L" and a blank line. Clients that see it know to wait and retry.

#include "kv/network/request_handler.h"

namespace kv::runtime {

class BootBannerHandler final : public kv::network::IRequestHandler {
 public:
  // The frame (with an LF added when it has none), then '0', 'L', LF, LF.
  std::vector<char> on_frame(std::uint64_t session_id, std::string_view frame) override;
  void on_session_opened(std::uint64_t session_id,
                         std::shared_ptr<kv::network::ISessionSink> sink) override;
  void on_session_closed(std::uint64_t session_id) override;
};

}  // namespace kv::runtime
