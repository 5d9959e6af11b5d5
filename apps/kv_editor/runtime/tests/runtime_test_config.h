#pragma once
// The editor's configuration in tests: the reference profile and an emulated server on an
// ephemeral loopback port; and a fixture whose application data lives in a temporary folder.

#include <gtest/gtest.h>

#include <string>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "runtime/editor_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor::testing {

inline EditorConfig loopback_editor_config() {
  EditorConfig c;
  c.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
  c.server.host = "127.0.0.1";
  c.server.port = 0;
  return c;
}

class TempAppDataTest : public ::testing::Test {
 protected:
  TempAppDataTest() : appdata_("APPDATA", dir_.path().c_str()) {}
  ~TempAppDataTest() override { kv::core::set_app_data_folder({}); }

  static EditorConfig config() { return loopback_editor_config(); }

  // The files the editor reads and writes go to its own folder under the temporary application
  // data, where a test writes them beforehand or reads them back.
  static void use_editor_app_data_folder() {
    kv::core::set_app_data_folder(std::string(EditorConfig{}.identity.app_data_folder));
  }

  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
};

}  // namespace kv::editor::testing
