#pragma once
// A shell booted as the window would boot it, without the window: its three windowless stages
// and "Registering panels…", over a private settings folder and a headless GUI context, with
// frames drawn on demand (make_shell and frame of ShellTest).

#include <gtest/gtest.h>

#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor::testing {

class ShellPanelsTest : public ShellTest {
 protected:
  ShellPanelsTest() { use_editor_app_data_folder(); }

  kv::test::ScopedEnv update_url_{"KV_UPDATE_URL_OVERRIDE", "https://127.0.0.1:9/manifest.json"};
  HeadlessGui gui_;
};

}  // namespace kv::editor::testing
