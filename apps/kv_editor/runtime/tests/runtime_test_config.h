#pragma once
// The editor's configuration in tests: the reference profile and an emulated server on an
// ephemeral loopback port; a fixture whose application data lives in a temporary folder; and a
// project file written as the editor writes one, for a runtime to open.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kv/animation/animation_model.h"
#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/project_file.h"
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

// `registry` saved as a project at `path`, with an empty document.
inline std::filesystem::path write_project(const std::filesystem::path& path,
                                           const kv::ecs::Registry& registry) {
  kv::scene::ProjectDocument document;
  kv::animation::PropertyRegistry properties;
  kv::scene::register_builtin_properties(properties);
  const auto saved = kv::scene::save_project_file(path, registry, document, properties);
  EXPECT_TRUE(saved.ok()) << saved.error().message;
  return path;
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
