// The shell in this process: its construction over the runtime (the windowless boot itself:
// runtime/tests/editor_runtime_boot_test.cpp; the views it builds over the runtime's services:
// shell/tests/service_views_test.cpp).

#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

class EditorShellTest : public testing::ShellTest {
 protected:
  fs::path app_dir() const { return dir_.path() / "Orvane" / "LumaroStudio"; }
};

TEST_F(EditorShellTest, ConstructionBuildsOnlyWhatNeedsNoPipeline) {
  {
    EditorShell shell(config());
    EXPECT_EQ(shell_access(shell).runtime().config().prefs_path, app_dir() / "shell_prefs.json");
    EXPECT_TRUE(shell_access(shell).runtime().registry().entities().empty());
    EXPECT_EQ(shell_access(shell).runtime().document().name, "Untitled");
    EXPECT_EQ(shell_access(shell).runtime().pipeline(), nullptr);
    EXPECT_EQ(shell_access(shell).runtime().server(), nullptr);
    EXPECT_FALSE(shell_access(shell).runtime().network_running());
  }
  auto c = config();
  c.prefs_path = dir_.path() / "mine.json";
  EditorShell shell(std::move(c));
  EXPECT_EQ(shell_access(shell).runtime().config().prefs_path, dir_.path() / "mine.json");
}

}  // namespace
}  // namespace kv::editor
