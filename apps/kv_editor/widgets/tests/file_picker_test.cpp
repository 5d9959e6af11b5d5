#include "widgets/file_picker.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support_temp_dir.h"
#include "ui/tests/drawn_glyphs.h"
#include "ui/tests/headless_gui.h"
#include "widgets/tests/draw_list_probe.h"
#include "widgets/tests/widget_test_driver.h"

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

// The picker as the last frame drew it, read back from the draw data: what its window shows of
// its contents, and its glyphs.
struct DrawnPicker {
  ImRect display;
  ImRect window;
  ImRect visible;
  std::vector<testing::DrawnGlyph> glyphs;

  static std::optional<DrawnPicker> read(const std::string& popup) {
    const ImGuiWindow* window = ImGui::FindWindowByName(popup.c_str());
    if (window == nullptr || !window->WasActive) return std::nullopt;
    DrawnPicker drawn;
    drawn.display = ImRect(ImVec2(0.0F, 0.0F), ImGui::GetIO().DisplaySize);
    drawn.window = window->Rect();
    drawn.visible = window->InnerClipRect;
    const auto runs = testing::drawn_glyph_runs(testing::glyphs_by_uv(*ImGui::GetIO().Fonts));
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      if (data->CmdLists[l] == window->DrawList) drawn.glyphs = runs[static_cast<std::size_t>(l)];
    }
    return drawn;
  }

  // The boxes of the glyphs of the last drawing of `text` (blanks ignored); empty when the
  // whole text was not drawn.
  std::vector<ImRect> text(const std::string& text) const {
    std::u32string wanted;
    for (const char c : text) {
      if (c != ' ') wanted.push_back(static_cast<unsigned char>(c));
    }
    for (std::size_t i = glyphs.size(); i-- > 0;) {
      if (i + wanted.size() > glyphs.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < wanted.size() && same; ++k) same = glyphs[i + k].cp == wanted[k];
      if (!same) continue;
      std::vector<ImRect> boxes;
      for (std::size_t k = 0; k < wanted.size(); ++k) {
        boxes.emplace_back(glyphs[i + k].min, glyphs[i + k].max);
      }
      return boxes;
    }
    return {};
  }

  // The filled frame of the button labelled `label`.
  std::optional<ImRect> button(const std::string& label) const {
    const auto boxes = text(label);
    if (boxes.empty()) return std::nullopt;
    ImRect glyphs_box = boxes.front();
    for (const ImRect& b : boxes) glyphs_box.Add(b);
    const auto fill = testing::fill_behind(
        *ImGui::GetDrawData(), ImGui::GetColorU32(ImGuiCol_Button), glyphs_box.Min, glyphs_box.Max);
    if (fill.count == 0) return std::nullopt;
    return ImRect(fill.min_x, fill.min_y, fill.max_x, fill.max_y);
  }
};

// The rows a text was laid out on: a glyph left of the one before starts a row.
std::size_t rows_of(const std::vector<ImRect>& boxes) {
  std::size_t rows = boxes.empty() ? 0 : 1;
  for (std::size_t k = 1; k < boxes.size(); ++k) rows += boxes[k].Min.x < boxes[k - 1].Min.x;
  return rows;
}

struct MessageCase {
  const char* what;
  bool save;
  std::string name;     // typed before Save or Open is pressed
  std::string message;  // what the picker then shows
};

// A picker in `folder` shown, `c.name` typed and taken: the message shows whole inside the
// window, a long one over several rows, the buttons below it stay whole inside the window, and
// Cancel takes a click in its middle.
void expect_message_and_buttons_inside(const Path& folder, const MessageCase& c) {
  testing::WidgetTestDriver gui;
  const std::string title = c.save ? "Save Project As" : "Open Project";
  FilePicker picker(title, c.save, kProjects, folder / "z.lmx");
  const auto draw = [&] { (void)picker.draw(); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  picker.set_name(c.name);
  EXPECT_EQ(picker.accept(), Status::open);
  ASSERT_EQ(picker.error(), c.message);
  // The first frame draws the message into the window as it was; the user sees the next ones.
  for (int i = 0; i < 4; ++i) gui.frame(draw);

  const auto drawn = DrawnPicker::read(title + "##kv_file_picker");
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->display.Contains(drawn->window));
  const auto message = drawn->text(c.message);
  ASSERT_FALSE(message.empty()) << "the message is not drawn whole";
  for (const ImRect& glyph : message) {
    EXPECT_TRUE(drawn->visible.Contains(glyph))
        << "a glyph of the message at " << glyph.Min.x << "," << glyph.Min.y << " lies outside "
        << drawn->visible.Max.x << "," << drawn->visible.Max.y;
  }
  if (c.message.size() > 80) {
    EXPECT_GT(rows_of(message), 1U) << "a long message is not wrapped";
  }
  const auto accept = drawn->button(c.save ? "Save" : "Open");
  const auto cancel = drawn->button("Cancel");
  ASSERT_TRUE(accept && cancel);
  EXPECT_TRUE(drawn->visible.Contains(*accept))
      << "bottom " << accept->Max.y << " below " << drawn->visible.Max.y;
  EXPECT_TRUE(drawn->visible.Contains(*cancel))
      << "bottom " << cancel->Max.y << " below " << drawn->visible.Max.y;
  EXPECT_LT(message.back().Max.y, accept->Min.y) << "the message overlaps the buttons";

  gui.move(cancel->GetCenter().x, cancel->GetCenter().y);
  gui.frame(draw);
  gui.button(0, true);
  gui.frame(draw);
  gui.button(0, false);
  gui.frame(draw);
  EXPECT_EQ(picker.status(), Status::cancelled);
}

// The window grows to show each message the picker gives under its name field.
TEST(FilePicker, GrowsToShowItsMessageWithItsButtonsWhole) {
  Tree tree;
  // A path far wider than the picker, in a folder that is not there.
  Path missing = tree.root();
  for (const char* part : {"projects-kept-for-the-long-winter-survey", "second-floor-north-wing",
                           "scans-before-the-walls-were-moved", "not-made-yet"}) {
    missing /= part;
  }
  const std::string file = (missing / "plan.lmx").string();
  const std::vector<MessageCase> cases = {
      {"no name to save", true, "", "Type a file name."},
      {"no file to open", false, "", "Choose a file."},
      {"a missing folder", true, file, "No such folder: " + missing.string()},
      {"a missing file", false, file, "No such file: " + file},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_message_and_buttons_inside(tree.root(), c);
  }
}

}  // namespace
}  // namespace kv::editor
