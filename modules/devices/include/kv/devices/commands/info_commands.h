#pragma once

#include <vector>

#include "kv/devices/zeva/zeva_reply.h"

namespace kv::devices::zeva {

// The bytes of a VV, PP or II reply rebuilt from one a real scanner sent: echo, status with
// its checksum, each data line as an info field (its stored ";" not summed), empty line.
std::vector<char> make_info_reply(const ZevaReply& reply);

}  // namespace kv::devices::zeva
