#pragma once

#include <string>
#include <vector>

namespace kv::devices {

// One reply as the client half assembled it.
struct ZevaReply {
  std::string echo;               // first line, without LF
  std::string status;             // second line, without checksum and LF
  std::vector<std::string> data;  // further lines without checksum and LF; info-reply lines
                                  // keep the ";" before their checksum

  friend bool operator==(const ZevaReply&, const ZevaReply&) = default;
};

}  // namespace kv::devices
