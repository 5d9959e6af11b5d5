#pragma once

#include <optional>

#include "kv/devices/zeva/zeva_reply.h"

namespace kv::devices {

// The last VV, PP and II replies a real scanner sent through the gateway or the proxy; the
// device answers those three commands with them instead of its profile.
struct InfoOverrides {
  std::optional<ZevaReply> vv;
  std::optional<ZevaReply> pp;
  std::optional<ZevaReply> ii;
};

}  // namespace kv::devices
