// The shell's wiring of the Lua rows: what "Capture" reads, the dialogs of "Save" and "Load",
// the document's opt-in to the unsafe library, and the live stages' log sinks, which may outlive
// it.

#include <gtest/gtest.h>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/lua/lua_transformer.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"
#include "widgets/lua_row.h"

namespace kv::editor {
namespace {

class EditorShellLua : public testing::ShellTest {};

TEST_F(EditorShellLua, TheLuaRowSlotsPointIntoTheShellAndTheLiveSinksOutliveIt) {
  kv::lua::register_lua_transformer();
  std::function<kv::lua::LogSink(std::uint64_t)> sinks;
  {
    EditorShell shell(config());
    shell_access(shell).boot(2);
    const LuaRowContext& rows = shell_access(shell).frame_state().lua_rows;
    ASSERT_NE(shell_access(shell).runtime().file_dialogs(), nullptr);
    EXPECT_EQ(rows.dialogs, shell_access(shell).runtime().file_dialogs());
    ASSERT_TRUE(rows.frame_source);
    EXPECT_EQ(rows.frame_source(), shell_access(shell).runtime().scan_stream()->current());
    ASSERT_TRUE(rows.unsafe_opt_in);
    EXPECT_FALSE(rows.unsafe_opt_in());
    shell_access(shell).runtime().pipeline_service()->set_unsafe_scripts_allowed(true);
    EXPECT_TRUE(rows.unsafe_opt_in());
    sinks = rows.live_log_sinks();
  }
  // A live stage that logs after the shell is gone posts into queues its sink still holds.
  const kv::lua::LogSink late = sinks(0);
  late({0, "after the shell"});
}

// A back end given after "Building services" (as the tests and the in-app picker do) replaces
// the dialogs: the rows follow, and never keep the destroyed ones.
TEST_F(EditorShellLua, TheRowsFollowADialogBackEndGivenAfterTheServices) {
  struct CancellingBackend final : IFileDialogBackend {
    void open(FileDialogSpec, Completion done) override { done(std::nullopt); }
    void close() override {}
  };
  {
    EditorShell shell(config());
    shell_access(shell).boot(2);
    const IFileDialogs* before = shell_access(shell).runtime().file_dialogs();
    shell_access(shell).use_file_dialog_backend(std::make_unique<CancellingBackend>());
    ASSERT_NE(shell_access(shell).runtime().file_dialogs(), before);
    EXPECT_EQ(shell_access(shell).frame_state().lua_rows.dialogs,
              shell_access(shell).runtime().file_dialogs());
  }
}

}  // namespace
}  // namespace kv::editor
