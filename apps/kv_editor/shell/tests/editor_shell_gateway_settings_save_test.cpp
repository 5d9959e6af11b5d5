// The gateway workspace's endpoint at exit: what the connection pane holds when the shell saves
// its settings is written to gateway.json, and the next start offers it again.

#include <gtest/gtest.h>

#include <filesystem>

#include "kv/core/app_data.h"
#include "settings/gateway_settings_file.h"
#include "settings/settings_json.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"
#include "shell/tests/shell_test_config.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace fs = std::filesystem;

class EditorShellGatewaySettingsSave : public testing::ShellTest {
 protected:
  EditorShellGatewaySettingsSave() { use_editor_app_data_folder(); }

  static fs::path gateway_path() { return kv::core::app_data_path("gateway.json"); }

  static std::unique_ptr<EditorShell> registered_shell() { return make_shell(); }
};

TEST_F(EditorShellGatewaySettingsSave, TheEditedEndpointIsWrittenAtExitAndOfferedAtTheNextStart) {
  settings_json::RefusedFiles refused;
  GatewaySettings edited;
  edited.host = "127.0.0.1";
  edited.port = 40123;
  edited.mode = {1, 1, 1, 0};
  edited.scan_start_step = 44;
  edited.scan_end_step = 725;
  edited.scan_cluster = 2;
  edited.scan_skip = 1;
  edited.prelude_qt = false;
  edited.prelude_probe = false;
  edited.last_serial_baud = 57600;
  {
    auto shell = registered_shell();
    ConnectionViewModel* vm = shell_access(*shell).connection_view_model();
    ASSERT_NE(vm, nullptr);
    // Nothing saved before: the pane starts from the defaults, and the file does not exist.
    EXPECT_EQ(vm->to_settings(), GatewaySettings{});
    EXPECT_FALSE(fs::exists(gateway_path()));
    vm->load_settings(edited);
    shell_access(*shell).save_settings();
  }
  ASSERT_TRUE(fs::exists(gateway_path()));
  EXPECT_EQ(load_gateway_settings(refused), edited);

  auto shell = registered_shell();
  ASSERT_NE(shell_access(*shell).connection_view_model(), nullptr);
  EXPECT_EQ(shell_access(*shell).connection_view_model()->to_settings(), edited);
  // The saved window counts as applied: the acquisition editor has no change pending.
  EXPECT_EQ(shell_access(*shell).connection_view_model()->applied_window,
            (kv::devices::GatewayScanWindow{44, 725, 2, 1}));
  // Before the first connect, a restart of the link goes to the saved endpoint too.
  EXPECT_EQ(shell_access(*shell).runtime().gateway_service()->status().host, "127.0.0.1");
  EXPECT_EQ(shell_access(*shell).runtime().gateway_service()->status().port, 40123);
}

// Without the "Registering panels…" stage there is no connection pane: a saved file is kept
// as it is rather than overwritten with defaults.
TEST_F(EditorShellGatewaySettingsSave, WithoutTheConnectionPaneTheSavedFileIsLeftAlone) {
  settings_json::RefusedFiles refused;
  GatewaySettings saved;
  saved.host = "10.1.2.3";
  saved.port = 2111;
  fs::create_directories(gateway_path().parent_path());
  save_gateway_settings(refused, saved);
  auto shell = make_shell({.register_panels = false});
  ASSERT_EQ(shell_access(*shell).connection_view_model(), nullptr);
  shell_access(*shell).save_settings();
  EXPECT_EQ(load_gateway_settings(refused), saved);
}

}  // namespace
}  // namespace kv::editor
