/*
 * Checks how the contents of a Windows jump list and the taskbar properties of a window are worked
 * out, by comparing returned values. build_jump_list turns one input into an outcome, task links
 * and recent-file links. input() supplies a complete input, and the tests change the fields they
 * are about. program_path_if_known serves both halves: it turns an overlong path into an empty
 * one, which aborts the list and removes the relaunch entries from the window properties.
 */
#include "platform/jump_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::editor::shell {
namespace {

using kv::runtime::ModeId;

const std::string kExe = "C:\\Program Files\\Lumaro\\kv_editor.exe";

JumpListInput input() {
  JumpListInput in;
  in.display_name = "Lumaro Studio";
  in.app_user_model_id = "Lumaro.Studio.Editor";
  in.modes = {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy};
  in.program_path = kExe;
  // More slots than any test here has recent files, so the limit takes effect only where a test
  // lowers it.
  in.min_slots = 10;
  return in;
}

std::vector<std::string> titles(const std::vector<JumpListLink>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(l.title);
  return out;
}

TEST(JumpList, TasksFollowTheOfferedWorkspacesInTableOrder) {
  JumpListInput in = input();
  JumpListModel all = build_jump_list(in);
  EXPECT_EQ(all.outcome, JumpListOutcome::committed);
  ASSERT_EQ(all.tasks.size(), 4u);
  EXPECT_EQ(titles(all.tasks), (std::vector<std::string>{"New Simulation", "Open Replay",
                                                         "Connect to Sensor", "Start Proxy"}));
  const JumpListLink expected_first{kExe,
                                    "--workspace simulation",
                                    kExe,
                                    0,
                                    "Open a new editor in the Simulation workspace",
                                    "New Simulation",
                                    "Lumaro.Studio.Editor"};
  EXPECT_EQ(all.tasks[0], expected_first);
  EXPECT_EQ(all.tasks[1].description, "Open a new editor ready to replay a LWR file");
  EXPECT_EQ(all.tasks[2].arguments, "--workspace gateway");
  EXPECT_EQ(all.tasks[3].description, "Open a new editor in the Proxy workspace");

  // Passed in the opposite order, yet Simulation still comes first, so the input selects the tasks
  // but does not sort them.
  in.modes = {ModeId::Replay, ModeId::Simulation};
  EXPECT_EQ(titles(build_jump_list(in).tasks),
            (std::vector<std::string>{"New Simulation", "Open Replay"}));
}

TEST(JumpList, TasksSwitchedOffStillLeaveTheRecentCategory) {
  JumpListInput in = input();
  in.tasks_enabled = false;
  in.recent_paths = {"C:\\data\\run 1.lwr"};
  const JumpListModel model = build_jump_list(in);
  EXPECT_TRUE(model.tasks.empty());
  ASSERT_EQ(model.recent.size(), 1u);
  // The category heading is built from the display name.
  EXPECT_EQ(model.recent_category, "Lumaro Studio Recent");
}

TEST(JumpList, RecentLinksStartTheProgramWithTheQuotedFile) {
  JumpListInput in = input();
  // Five paths give three links: the folder path ending in a separator and the empty string have
  // no file title and are passed over.
  in.recent_paths = {"C:\\data\\run 1.lwr", "C:\\data\\", "", "/home/u/scene.kvp", "plain.lwr"};
  const JumpListModel model = build_jump_list(in);
  ASSERT_EQ(model.recent.size(), 3u);
  // The path is quoted because it contains a space and would otherwise reach the new process as
  // two arguments.
  const JumpListLink expected{kExe,        "\"C:\\data\\run 1.lwr\"", kExe, 0, "",
                              "run 1.lwr", "Lumaro.Studio.Editor"};
  EXPECT_EQ(model.recent[0], expected);
  EXPECT_EQ(titles(model.recent),
            (std::vector<std::string>{"run 1.lwr", "scene.kvp", "plain.lwr"}));
  EXPECT_EQ(recent_file_title("C:/x/"), "");
  // Both kinds of slash separate, and the title is what follows the last one.
  EXPECT_EQ(recent_file_title("a\\b/c"), "c");
}

TEST(JumpList, RecentEntriesStopAtTheReportedSlotCount) {
  JumpListInput in = input();
  // "/a/" yields no link and must not use up a slot, so with two slots the result is files 1 and
  // 2.
  in.recent_paths = {"/a/1.lwr", "/a/", "/a/2.lwr", "/a/3.lwr", "/a/4.lwr"};
  in.min_slots = 2;
  EXPECT_EQ(titles(build_jump_list(in).recent), (std::vector<std::string>{"1.lwr", "2.lwr"}));
  in.min_slots = 0;
  const JumpListModel none = build_jump_list(in);
  EXPECT_TRUE(none.recent.empty());
  EXPECT_FALSE(none.recent_category);  // no link, no category
  // The slot count limits recent files only; the four tasks remain.
  EXPECT_EQ(none.tasks.size(), 4u);
}

TEST(JumpList, NoIdentifierTouchesNothingAndAnUnknownPathAborts) {
  JumpListInput in = input();
  in.recent_paths = {"/a/1.lwr"};
  // Without an application identifier the outcome is skipped, which is kept apart from aborted,
  // the result for an empty program path.
  in.app_user_model_id = "";
  EXPECT_EQ(build_jump_list(in).outcome, JumpListOutcome::skipped);
  in = input();
  in.recent_paths = {"/a/1.lwr"};
  in.program_path = program_path_if_known(std::string(260, 'x'));
  const JumpListModel aborted = build_jump_list(in);
  EXPECT_EQ(aborted.outcome, JumpListOutcome::aborted);
  EXPECT_TRUE(aborted.tasks.empty());
  EXPECT_TRUE(aborted.recent.empty());
}

TEST(ShellIdentity, WindowPropertiesNeedAKnownProgramPath) {
  EXPECT_EQ(program_path_if_known(""), "");
  // 259 characters is the longest path accepted, which fits the Windows MAX_PATH of 260 with its
  // terminating null.
  EXPECT_EQ(program_path_if_known(std::string(259, 'x')), std::string(259, 'x'));
  EXPECT_EQ(program_path_if_known(std::string(260, 'x')), "");

  // The command is quoted because the path contains spaces, while the icon property takes the bare
  // path followed by a comma and the icon index.
  EXPECT_EQ(window_shell_properties(kExe, "Lumaro Studio", "Lumaro.Studio.Editor"),
            (std::vector<ShellProperty>{
                {ShellPropertyKey::relaunch_command, "\"" + kExe + "\""},
                {ShellPropertyKey::relaunch_display_name, "Lumaro Studio"},
                {ShellPropertyKey::relaunch_icon, kExe + ",0"},
                {ShellPropertyKey::app_user_model_id, "Lumaro.Studio.Editor"},
            }));
  // A path too long for the shell: only the name and the identifier.
  EXPECT_EQ(window_shell_properties(program_path_if_known(std::string(300, 'x')), "Lumaro Studio",
                                    "Lumaro.Studio.Editor"),
            (std::vector<ShellProperty>{
                {ShellPropertyKey::relaunch_display_name, "Lumaro Studio"},
                {ShellPropertyKey::app_user_model_id, "Lumaro.Studio.Editor"},
            }));
  // Each property with an empty value is left out, so empty input gives an empty list.
  EXPECT_TRUE(window_shell_properties("", "", "").empty());
}

}  // namespace
}  // namespace kv::editor::shell
