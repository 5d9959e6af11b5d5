// How the shell wires the IO state: where it starts, how scripts reach it, and that a script's
// bridge outliving the shell touches nothing.

#include <gtest/gtest.h>

#include <memory>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

class EditorShellIoWiring : public testing::ShellTest {};

TEST_F(EditorShellIoWiring, ScriptsSeeTheConsoleThroughTheBridgeUntilTheShellGoes) {
  std::shared_ptr<LuaIoBridgeAdapter> kept;
  {
    EditorShell shell(config());
    shell_access(shell).boot(3);
    ASSERT_NE(shell_access(shell).runtime().io_state(), nullptr);
    EXPECT_NE(shell_access(shell).runtime().file_dialogs(), nullptr);
    EXPECT_EQ(shell_access(shell).runtime().io_state()->source(),
              IoSource::console);  // the simulation's console

    kept = shell_access(shell).runtime().lua_io_bridge();
    ASSERT_NE(kept, nullptr);
    int emitted = 0;
    auto connection =
        shell_access(shell).runtime().io_state()->changed().connect([&] { ++emitted; });
    shell_access(shell).runtime().io_state()->set_console_inputs(0x1);
    kept->write_output_mask(0x8);
    EXPECT_EQ(kept->read_bits().inputs, 0x1U);
    EXPECT_EQ(kept->read_bits().outputs, 0x8U);
    EXPECT_EQ(emitted, 0);  // posted to the UI thread's queue
    shell_access(shell).runtime().run_posted_tasks();
    EXPECT_EQ(emitted, 2);
  }
  kv::core::set_app_data_folder({});
  EXPECT_EQ(kept->read_bits().inputs, 0U);
  kept->write_output_mask(0x1);
}

}  // namespace
}  // namespace kv::editor
