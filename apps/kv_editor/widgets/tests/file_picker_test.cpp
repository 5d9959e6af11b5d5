#include "widgets/file_picker.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support_temp_dir.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

using Path = std::filesystem::path;
using Status = FilePicker::Status;

// A folder with sub-folders, projects, other files and a hidden file.
struct Tree {
  kv::test::TempDir dir;
  Tree() {
    std::filesystem::create_directories(dir.path() / "b_scenes");
    std::filesystem::create_directories(dir.path() / "a_old");
    for (const char* name : {"z.lmx", "a.LMX", "notes.txt", ".hidden.lmx"}) {
      std::ofstream(dir.path() / name) << "x";
    }
    std::ofstream(dir.path() / "b_scenes" / "inner.lmx") << "x";
  }
  const Path& root() const { return dir.path(); }
};

std::vector<std::string> listing(const FilePicker& picker) {
  std::vector<std::string> out;
  for (const auto& e : picker.entries()) out.push_back(e.is_folder ? e.name + "/" : e.name);
  return out;
}

const std::vector<FilePickerFilter> kProjects = {{"Lumaro project (*.lmx)", "lmx"},
                                                 {"All files", "*"}};

TEST(FilePicker, ListsFoldersFirstThenTheFilterFilesAndNavigates) {
  Tree tree;
  FilePicker picker("Open Project", false, kProjects, tree.root());
  EXPECT_EQ(picker.folder(), tree.root());
  EXPECT_EQ(listing(picker), (std::vector<std::string>{"a_old/", "b_scenes/", "a.LMX", "z.lmx"}));
  picker.set_filter(1);
  EXPECT_EQ(listing(picker),
            (std::vector<std::string>{"a_old/", "b_scenes/", "a.LMX", "notes.txt", "z.lmx"}));
  picker.set_filter(7);  // no such filter: unchanged
  EXPECT_EQ(picker.filter(), 1U);

  picker.choose({"b_scenes", true});
  EXPECT_EQ(picker.folder(), tree.root() / "b_scenes");
  EXPECT_EQ(listing(picker), (std::vector<std::string>{"inner.lmx"}));
  picker.up();
  EXPECT_EQ(picker.folder(), tree.root());
  picker.open_folder(tree.root() / "missing");
  EXPECT_EQ(picker.folder(), tree.root());
  EXPECT_FALSE(picker.error().empty());
}

TEST(FilePicker, OpeningTakesOnlyAnExistingFile) {
  Tree tree;
  FilePicker picker("Open Project", false, kProjects, tree.root());
  EXPECT_EQ(picker.accept(), Status::open);  // nothing chosen
  picker.set_name("missing.lmx");
  EXPECT_EQ(picker.accept(), Status::open);
  EXPECT_EQ(picker.error(), "No such file: missing.lmx");
  picker.set_name("b_scenes");  // a folder typed in is opened
  EXPECT_EQ(picker.accept(), Status::open);
  EXPECT_EQ(picker.folder(), tree.root() / "b_scenes");
  picker.choose({"inner.lmx", false});
  EXPECT_EQ(picker.accept(), Status::accepted);
  EXPECT_EQ(picker.result(), tree.root() / "b_scenes" / "inner.lmx");
}

TEST(FilePicker, SavingAddsTheExtensionAndAsksBeforeReplacing) {
  Tree tree;
  // A start path naming a file starts in its folder with its name.
  FilePicker picker("Save Project As", true, kProjects, tree.root() / "z.lmx");
  EXPECT_EQ(picker.folder(), tree.root());
  EXPECT_EQ(picker.name(), "z.lmx");
  EXPECT_EQ(picker.accept(), Status::confirm_overwrite);
  picker.confirm_overwrite(false);
  EXPECT_EQ(picker.status(), Status::open);
  EXPECT_FALSE(picker.result());

  picker.set_name("fresh");
  EXPECT_EQ(picker.accept(), Status::accepted);
  EXPECT_EQ(picker.result(), tree.root() / "fresh.lmx");

  FilePicker again("Save", true, kProjects, tree.root());
  again.set_name("z");  // becomes z.lmx, which exists
  EXPECT_EQ(again.accept(), Status::confirm_overwrite);
  again.confirm_overwrite(true);
  EXPECT_EQ(again.result(), tree.root() / "z.lmx");

  FilePicker nowhere("Save", true, kProjects, tree.root());
  nowhere.set_name("no/such/folder/x.lmx");
  EXPECT_EQ(nowhere.accept(), Status::open);
  nowhere.cancel();
  EXPECT_EQ(nowhere.status(), Status::cancelled);
  EXPECT_FALSE(nowhere.result());
}

TEST(FilePicker, DrawsAsAModalAndEscapeCancels) {
  Tree tree;
  testing::HeadlessGui gui;
  FilePicker picker("Open Project", false, kProjects, tree.root());
  for (int i = 0; i < 3; ++i) gui.frame([&] { EXPECT_EQ(picker.draw(), Status::open); });
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeysDown[27] = true;
  gui.frame([&] { picker.draw(); });
  EXPECT_EQ(picker.status(), Status::cancelled);
}

}  // namespace
}  // namespace kv::editor
