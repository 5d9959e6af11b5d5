// The shell's recordings: the scan worker feeds the recording writer, in the simulation and
// in the gateway workspace over a real emulated scanner, whose identity the file then carries.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "kv/replay/lwr_reader.h"
#include "services/connection_view_model.h"
#include "services/tests/live_link_test_support.h"
#include "shell/editor_shell.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using testing::HeadlessScanner;
using testing::wait_until;
using namespace std::chrono_literals;

// Each test gets its own temporary directory and points APPDATA at it, so a shell started here
// sees no settings from an earlier run.
class EditorShellRecording : public ::testing::Test {
 protected:
  EditorShellRecording() : appdata_("APPDATA", dir_.path().c_str()) {}
  // This body runs before the members are destroyed, so the app data folder is reset while the
  // temporary directory still exists.
  ~EditorShellRecording() override { kv::core::set_app_data_folder({}); }

  // Port 0 leaves the choice of a free port to the system, so shells started at the same time do
  // not compete for one number.
  EditorConfig config() const {
    EditorConfig c;
    c.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
    c.server.host = "127.0.0.1";
    c.server.port = 0;
    return c;
  }

  // Records until the writer has written `frames`, stops, and reads the file back.
  static kv::replay::LwrRecording record(EditorShell& shell, const std::filesystem::path& path,
                                         std::uint64_t frames) {
    auto& service = *shell.recording_service();
    EXPECT_TRUE(service.start(path).started);
    // The writer may pass the requested count between two polls, hence >= rather than an exact
    // match.
    EXPECT_TRUE(wait_until([&] { return service.status().frames_written >= frames; }, 60s))
        << service.status().frames_written;
    // Stopping comes before reading: only then is frames_written final and comparable with the
    // number of frames in the file.
    service.stop();
    EXPECT_EQ(service.status().state, RecorderState::idle) << service.status().last_error;
    auto read = kv::replay::read_lwr_file(path);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    // EXPECT_TRUE does not leave the function, so a failed read has to return an empty recording
    // here, before value() is used.
    if (!read) return {};
    EXPECT_EQ(read.value().frames.size(), service.status().frames_written);
    return std::move(read).value();
  }

  // Declared before appdata_, because members are initialised in this order and appdata_ is built
  // from dir_.path().
  kv::test::TempDir dir_;
  kv::test::ScopedEnv appdata_;
};

TEST_F(EditorShellRecording, TheScanWorkerFeedsTheRecordingInTheSimulation) {
  EditorShell shell(config());
  shell.boot(3);
  ASSERT_NE(shell.recording_service(), nullptr);
  ASSERT_NE(shell.replay_service(), nullptr);
  ASSERT_NE(shell.event_recorder_service(), nullptr);
  const auto recording = record(shell, dir_.path() / "sim_001.lwr", 5);
  EXPECT_EQ(recording.model, config().profile.identity.model);
  EXPECT_EQ(recording.serial_number, config().profile.identity.serial);

  // The recording opens in the replay workspace it was made for.
  const auto opened = shell.replay_service()->open(dir_.path() / "sim_001.lwr");
  EXPECT_TRUE(opened.opened);
  EXPECT_EQ(shell.replay_service()->status().frame_count, recording.frames.size());
}

TEST_F(EditorShellRecording, AGatewayRecordingCarriesTheScannersIdentity) {
  HeadlessScanner scanner;
  ASSERT_TRUE(scanner.ready()) << scanner.run.out() << scanner.run.err();
  EditorShell shell(config());
  shell.boot(3);
  ASSERT_NE(shell.gateway_service(), nullptr);
  // The workspace source is fixed to Gateway, so the pipeline's mode needs no switch for this
  // test.
  shell.set_gateway_workspace_source([] { return kv::runtime::ModeId::Gateway; });
  shell.set_gateway_link_(false);
  ConnectionViewModel vm(*shell.gateway_service(), *shell.scan_stream(), {});
  vm.host = "127.0.0.1";
  vm.port = scanner.port;
  vm.connect();
  // The view model is ticked on each poll while the link comes up. Both conditions are needed: the
  // identity is dereferenced right after the wait.
  ASSERT_TRUE(wait_until([&] {
    vm.tick();
    return shell.gateway_service()->connection_phase() == 3 &&
           shell.gateway_service()->identity().has_value();
  }));
  const auto identity = *shell.gateway_service()->identity();
  // With an empty serial, the comparison below could pass without any identity having reached the
  // file.
  ASSERT_FALSE(identity.serial.empty());

  const auto recording = record(shell, dir_.path() / "live_001.lwr", 5);
  EXPECT_EQ(recording.serial_number, identity.serial);
  EXPECT_EQ(recording.firmware_version, identity.firmware);
  EXPECT_EQ(recording.model, identity.product);

  // Ending the emulated scanner must move the link out of phase 3, which shows that the phase
  // follows the live connection.
  scanner.run.send_signal(SIGTERM);
  ASSERT_TRUE(wait_until([&] { return shell.gateway_service()->connection_phase() != 3; }, 30s));
}

}  // namespace
}  // namespace kv::editor
