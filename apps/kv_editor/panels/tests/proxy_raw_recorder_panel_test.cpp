/*
 * Draws the raw recorder panel over a scripted proxy service and checks what its buttons do to the
 * service, the save path and the toasts. Each test sets the fake's fields, draws or presses
 * through `PanelGui`, then reads the results back. `raw_save_path` carries state from one press to
 * the next: a stop can move it on, and the next start records into it.
 */
#include "panels/proxy_raw_recorder_panel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "panels/tests/panel_gui_rig.h"
#include "test_support_temp_dir.h"
#include "services/tests/replay_test_doubles.h"
#include "view_models/tests/timeline_test_doubles.h"

namespace kv::editor {
namespace {

using testing::PanelGui;
using testing::shows;

// `vm` is built from `proxy` and `dialogs`, so both must stay declared before it.
struct RawRig {
  testing::ScriptedProxyService proxy;
  testing::AnsweringDialogs dialogs;
  ToastBusImpl toasts;
  ProxyViewModel vm{proxy, dialogs, [] { return std::vector<kv::network::SerialPortInfo>{}; }};
  void draw() { draw_proxy_raw_recorder(vm, proxy, &toasts); }
};

TEST(ProxyRawRecorder, StopProposesTheNextNameThatIsNotTaken) {
  kv::test::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is on disk before Stop
  // looks for a free name: from cap_001, 002 is taken and 003 is proposed.
  std::ofstream(dir.path() / "cap_002.txt") << "earlier capture";
  PanelGui gui;
  RawRig rig;
  rig.proxy.raw_active = true;
  rig.proxy.raw_path = (dir.path() / "cap_001.txt").string();
  rig.proxy.raw_bytes = 2048;
  rig.proxy.raw_drops = 3;
  const auto body = [&] { rig.draw(); };
  std::string text = gui.draw(body);
  EXPECT_TRUE(shows(text, "cap_001.txt"));
  EXPECT_TRUE(shows(text, "Dropped"));
  gui.press("\xee\x97\x8d  Stop", body);
  EXPECT_FALSE(rig.proxy.raw_active);
  EXPECT_EQ(rig.vm.raw_save_path, dir.path() / "cap_003.txt");

  // A new start records into the proposed file without a dialog.
  gui.press("\xee\xa0\xb6  Start recording", body);
  ASSERT_EQ(rig.proxy.raw_starts.size(), 1U);
  EXPECT_EQ(rig.proxy.raw_starts[0], dir.path() / "cap_003.txt");
}

TEST(ProxyRawRecorder, StopWithoutAPathKeepsTheProposedOne) {
  PanelGui gui;
  RawRig rig;
  rig.vm.raw_save_path = "/keep/me.txt";
  // No `raw_path` is set, so Stop has no name to count up from and must leave the chosen path
  // alone.
  rig.proxy.raw_active = true;
  gui.press("\xee\x97\x8d  Stop", [&] { rig.draw(); });
  EXPECT_EQ(rig.vm.raw_save_path, "/keep/me.txt");
}

TEST(ProxyRawRecorder, FailedStartIsToastedWithTheServiceMessage) {
  PanelGui gui;
  RawRig rig;
  const auto body = [&] { rig.draw(); };
  EXPECT_TRUE(shows(gui.draw(body), "(no path selected)"));
  rig.vm.raw_save_path = "/nowhere/raw.txt";
  rig.proxy.raw_start_error = "cannot open /nowhere/raw.txt";
  gui.press("\xee\xa0\xb6  Start recording", body);
  const auto toast = rig.toasts.current();
  ASSERT_TRUE(toast.has_value());
  EXPECT_EQ(toast->text, "Couldn't start raw recording: cannot open /nowhere/raw.txt");
  EXPECT_EQ(toast->level, ToastLevel::error);
  EXPECT_TRUE(shows(gui.draw(body), "Start recording"));
}

TEST(ProxyRawRecorder, TailShowsEveryLine) {
  PanelGui gui;
  RawRig rig;
  rig.proxy.tail = {">>", "VV", "<<", ">>not a marker"};
  const std::string text = gui.draw([&] { rig.draw(); });
  EXPECT_TRUE(shows(text, ">>not a marker"));
  EXPECT_TRUE(shows(text, "VV"));
  // Both separators are cut on every platform; `std::filesystem::path` on POSIX would keep the
  // backslashes as part of the name.
  EXPECT_EQ(raw_recording_file_label("C:\\caps\\raw.txt"), "raw.txt");
  EXPECT_EQ(raw_recording_file_label("/a/b/raw.txt"), "raw.txt");
}

}  // namespace
}  // namespace kv::editor
