// Instance identity over a real instances folder (live children, a dead process) and the
// window title built from it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/instance_identity_service.h"
#include "services/path_text.h"
#include "services/window_title.h"
#include "services/tests/fake_services.h"
#include "settings/settings_json.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

// A child process that lives until the test ends.
class LiveChild {
 public:
  // fork() returns 0 in the child, which must not leave this constructor, or a second copy of the
  // test would run on. It sleeps in pause() and, if that ever returns, leaves through _exit(),
  // which skips exit handlers and the flushing of inherited stdio buffers.
  LiveChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  // SIGKILL cannot be caught or ignored, so the wait is sure to end. waitpid also reaps the child,
  // which would otherwise remain as a zombie with its pid still taken.
  ~LiveChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same pid a second time.
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;
  int pid() const { return pid_; }

 private:
  int pid_;
};

// Returns the pid of a process that has exited. Reaping it before returning matters, because a
// zombie still answers to its pid and could pass for a live editor.
int dead_pid() {
  const int pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void write_claim(const std::filesystem::path& folder, int pid, const char* workspace, int slot) {
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete when the function returns.
  std::ofstream(folder / (std::to_string(pid) + ".json")) << nlohmann::json{
      {"app", "lumaro-studio"},
      {"pid", pid},
      {"slot", slot},
      {"window_title", "editor"},
      {"workspace", workspace}}.dump(2);
}

using testing::FakePipeline;

using testing::FakeDocument;

TEST(InstanceIdentity, SlotsNicknamesAndTheTitleFollowTheWorkspace) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  const auto folder = dir.path() / "instances";
  LiveChild sim_holder;
  LiveChild gateway_holder;
  const int gone = dead_pid();
  // Slots are counted per workspace: slot 1 is held by a live child in both simulation and
  // gateway, while slot 2 of simulation belongs to the dead process.
  write_claim(folder, sim_holder.pid(), "simulation", 1);
  write_claim(folder, gateway_holder.pid(), "gateway", 1);
  write_claim(folder, gone, "simulation", 2);
  const int self = static_cast<int>(::getpid());

  PreferencesStoreImpl prefs(refused, dir.path() / "shell_prefs.json");
  prefs.load();
  prefs.set_string("instance_nickname.gateway.2", "bench B");
  FakePipeline pipeline;
  FakeDocument document;
  std::vector<std::string> titles;
  std::optional<std::uint16_t> port = 10940;
  {
    // The last argument is left empty, so the service itself has to tell the live children from
    // the dead pid. The enclosing block ends its life before the claim files are checked.
    InstanceIdentityServiceImpl identity(pipeline, prefs, folder, self, {});
    EXPECT_EQ(identity.identity().mode, ModeId::Simulation);
    EXPECT_EQ(identity.identity().index, 2);  // the dead process's slot is free again
    EXPECT_FALSE(std::filesystem::exists(folder / (std::to_string(gone) + ".json")));
    EXPECT_EQ(identity.identity().nickname, "");

    WindowTitleCoordinator title([&](const std::string& t) { titles.push_back(t); }, "App",
                                 identity, document, [&] { return port; });
    title.update_title();
    // The prefix joins the mode's letter, the slot and the port: Simulation, slot 2 and 10940 give
    // [S2 :10940].
    EXPECT_EQ(titles, std::vector<std::string>{"[S2 :10940] App \xC2\xB7 Simulation"});
    title.update_title();
    EXPECT_EQ(titles.size(), 1U);  // unchanged: not set again

    int changed = 0;
    auto conn = identity.changed().connect([&] { ++changed; });
    // A mode switch claims a slot anew in the other workspace. Gateway slot 1 is held by a live
    // child, so slot 2 is taken, and the nickname is looked up under instance_nickname.gateway.2.
    // The title follows without a call to update_title().
    pipeline.switch_to(ModeId::Gateway);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(identity.identity().index, 2);
    EXPECT_EQ(identity.identity().nickname, "bench B");
    EXPECT_EQ(titles.back(), "[G2 :10940] App \xC2\xB7 Live sensor");
    const auto own = read_slot_file(folder / (std::to_string(self) + ".json"));
    EXPECT_EQ(own.mode, ModeId::Gateway);
    EXPECT_EQ(own.slot, 2);

    identity.set_nickname("bench C");
    // Repeating the same nickname must not notify, so the count goes from 1 to 2 and not to 3.
    identity.set_nickname("bench C");
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(prefs.get_string("instance_nickname.gateway.2"), "bench C");
    // An empty nickname removes the key instead of storing an empty string, which is why the
    // lookup gives nullopt.
    identity.set_nickname("");
    EXPECT_EQ(prefs.get_string("instance_nickname.gateway.2"), std::nullopt);
    EXPECT_EQ(changed, 3);
  }
  // Its own claim is gone; the live editors' claims are kept.
  EXPECT_FALSE(std::filesystem::exists(folder / (std::to_string(self) + ".json")));
  EXPECT_TRUE(std::filesystem::exists(folder / (std::to_string(sim_holder.pid()) + ".json")));
  EXPECT_TRUE(std::filesystem::exists(folder / (std::to_string(gateway_holder.pid()) + ".json")));
}

TEST(WindowTitle, DocumentStatePortAndModeNames) {
  settings_json::RefusedFiles refused;
  kv::test::TempDir dir;
  FakePipeline pipeline;
  PreferencesStoreImpl prefs(refused, dir.path() / "p.json");
  prefs.load();
  // A made-up pid and a check that reports no process as alive keep this test independent of real
  // processes. The instances folder starts out empty, so the slot is 1.
  InstanceIdentityServiceImpl identity(pipeline, prefs, dir.path() / "instances", 4242,
                                       [](int) { return false; });
  FakeDocument document;
  std::optional<std::uint16_t> port;
  std::vector<std::string> titles;
  WindowTitleCoordinator title([&](const std::string& t) { titles.push_back(t); }, "App", identity,
                               document, [&] { return port; });
  title.update_title();
  EXPECT_EQ(titles.back(), "[S1] App \xC2\xB7 Simulation");

  // A clean document without a path adds nothing to the title; once dirty it appears as Untitled
  // with the dot. The emitted signal alone refreshes the title.
  document.dirty_ = true;
  document.changed_.emit();
  EXPECT_EQ(titles.back(), "[S1] App \xC2\xB7 Simulation \xE2\x80\x94 Untitled \xE2\x97\x8F");

  port = 10940;
  // Changing the port or path here emits no signal, hence the explicit update. The backslashes
  // must be split even on POSIX, where std::filesystem::path does not treat them as separators.
  document.path_ = "C:\\projects\\plan.lmx";
  title.update_title();
  EXPECT_EQ(titles.back(),
            "[S1 :10940] App \xC2\xB7 Simulation \xE2\x80\x94 plan.lmx \xE2\x97\x8F");
  document.dirty_ = false;
  document.saved_.emit();
  EXPECT_EQ(titles.back(), "[S1 :10940] App \xC2\xB7 Simulation \xE2\x80\x94 plan.lmx");
  const auto count = titles.size();
  document.changed_.emit();
  EXPECT_EQ(titles.size(), count);

  // Without a window nothing is set, and nothing fails.
  WindowTitleCoordinator windowless({}, "App", identity, document, {});
  windowless.update_title();
  EXPECT_EQ(windowless.title(), "");

  // 9 lies outside the named modes and checks the fallback name.
  EXPECT_EQ(mode_display_name(static_cast<ModeId>(9)), "Unknown");
  EXPECT_EQ(display_file_name("/home/u/plan.lmx"), "plan.lmx");
  EXPECT_EQ(display_file_name("plan.lmx"), "plan.lmx");
}

}  // namespace
}  // namespace kv::editor
