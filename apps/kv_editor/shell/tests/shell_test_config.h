#pragma once
// The shell's configuration in tests: the reference profile and an emulated server on an
// ephemeral loopback port.

#include "kv/devices/profile_library.h"
#include "shell/editor_startup.h"

namespace kv::editor::testing {

inline EditorConfig loopback_editor_config() {
  EditorConfig c;
  c.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
  c.server.host = "127.0.0.1";
  c.server.port = 0;
  return c;
}

}  // namespace kv::editor::testing
