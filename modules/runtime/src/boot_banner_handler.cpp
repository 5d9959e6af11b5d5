/*
 * Answers an incoming frame with an echo of it, adds a newline if the echo lacks one, then appends
 * "0L" and two newlines; an empty frame gives "\n0L\n\n".
 */
#include "kv/runtime/boot_banner_handler.h"

namespace kv::runtime {

std::vector<char> BootBannerHandler::on_frame(std::uint64_t, std::string_view frame) {
  std::vector<char> reply(frame.begin(), frame.end());
  if (reply.empty() || reply.back() != '\n') reply.push_back('\n');
  reply.insert(reply.end(), {'0', 'L', '\n', '\n'});
  return reply;
}

void BootBannerHandler::on_session_opened(std::uint64_t,
                                          std::shared_ptr<kv::network::ISessionSink>) {}

void BootBannerHandler::on_session_closed(std::uint64_t) {}

}  // namespace kv::runtime
