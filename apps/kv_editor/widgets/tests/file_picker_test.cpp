#include "widgets/file_picker.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <functional>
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

// A message is about the name it names: it goes with a new name or another entry picked, and
// stays while the name does.
TEST(FilePicker, AMessageGoesWhenTheNameChangesOrAnotherEntryIsPicked) {
  Tree tree;
  struct Row {
    const char* what;
    std::function<void(FilePicker&)> step;
    bool message_stays;
  };
  const std::vector<Row> rows = {
      {"a new name", [](FilePicker& p) { p.set_name("fresh"); }, false},
      {"another file picked",
       [](FilePicker& p) {
         p.choose({"a.LMX", false});
       },
       false},
      {"a folder opened",
       [](FilePicker& p) {
         p.choose({"b_scenes", true});
       },
       false},
      {"the same name again", [](FilePicker& p) { p.set_name("no/such/folder/x.lmx"); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FilePicker picker("Save Project As", true, kProjects, tree.root());
    picker.set_name("no/such/folder/x.lmx");
    ASSERT_EQ(picker.accept(), Status::open);
    ASSERT_FALSE(picker.error().empty());
    row.step(picker);
    EXPECT_EQ(!picker.error().empty(), row.message_stays) << picker.error();
  }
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

// The left button pressed and let go at `at`, a frame each, the pointer there a frame before.
void click(testing::WidgetTestDriver& gui, ImVec2 at, const std::function<void()>& draw) {
  gui.move(at.x, at.y);
  gui.frame(draw);
  gui.button(0, true);
  gui.frame(draw);
  gui.button(0, false);
  gui.frame(draw);
}

// A name edited in the field takes the message away as well.
TEST(FilePicker, TypingInTheNameFieldTakesTheMessageAway) {
  Tree tree;
  testing::WidgetTestDriver gui;
  FilePicker picker("Save Project As", true, kProjects, tree.root());
  const auto draw = [&] { (void)picker.draw(); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  picker.set_name("no/such/folder/x.lmx");
  ASSERT_EQ(picker.accept(), Status::open);
  for (int i = 0; i < 2; ++i) gui.frame(draw);
  ASSERT_FALSE(picker.error().empty());
  const auto drawn = DrawnPicker::read("Save Project As##kv_file_picker");
  ASSERT_TRUE(drawn);
  const auto label = drawn->text("File name");
  ASSERT_FALSE(label.empty());
  // The field lies left of its label.
  click(gui, ImVec2(label.front().Min.x - 60.0F, label.front().GetCenter().y), draw);
  EXPECT_FALSE(picker.error().empty()) << "a click alone changes no name";
  gui.type("y");
  gui.frame(draw);
  gui.frame(draw);
  EXPECT_EQ(picker.name(), "no/such/folder/x.lmxy");
  EXPECT_TRUE(picker.error().empty()) << picker.error();
}

// A folder to pick in: a folder of projects first in its listing, then two projects.
struct PickingTree {
  kv::test::TempDir dir;
  PickingTree() {
    std::filesystem::create_directories(dir.path() / "many");
    for (int i = 1; i <= 12; ++i) {
      std::ofstream(dir.path() / "many" /
                    ((i < 10 ? "file_0" : "file_") + std::to_string(i) + ".lmx"))
          << "x";
    }
    for (const char* name : {"a.lmx", "b.lmx"}) std::ofstream(dir.path() / name) << "x";
  }
  const Path& root() const { return dir.path(); }
};

// The middle of the first drawing of an entry's label in the last frame; the listing draws into
// a list of its own.
std::optional<ImVec2> listing_entry_centre(const std::string& label) {
  const std::u32string wanted(label.begin(), label.end());
  for (const auto& run : testing::drawn_glyph_runs(testing::glyphs_by_uv(*ImGui::GetIO().Fonts))) {
    for (std::size_t i = 0; i + wanted.size() <= run.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < wanted.size() && same; ++k) same = run[i + k].cp == wanted[k];
      if (!same) continue;
      ImRect box(run[i].min, run[i].max);
      for (std::size_t k = 1; k < wanted.size(); ++k)
        box.Add(ImRect(run[i + k].min, run[i + k].max));
      return box.GetCenter();
    }
  }
  return std::nullopt;
}

struct PickerDoubleClickCase {
  const char* what;
  bool save;
  std::string name;    // in the name field before the clicks
  const char* first;   // the entry the first click falls on
  const char* second;  // where the second press falls: the entry this listing shows there
  Status status;
  Path folder;  // under the tree
  std::string name_after;
  std::optional<Path> taken;  // under the tree
};

// Two clicks, the second 50 ms after the first by the GUI's clock, each where the listing
// showed an entry when the picker was drawn before it. The GUI counts them as a double click
// within 40 pixels (the window layer's reach, not the GUI's own).
TEST(FilePicker, ADoubleClickTakesOnlyAnEntryBothPressesFellOnInOneListing) {
  const std::vector<PickerDoubleClickCase> cases = {
      {"a project, opening", false, "", "a.lmx", "a.lmx", Status::accepted, "", "a.lmx", "a.lmx"},
      {"a folder, opening: the second press falls on the folder's first project", false, "",
       "many/", "many/", Status::open, "many", "", std::nullopt},
      {"a folder, saving as", true, "keep.lmx", "many/", "many/", Status::open, "many", "keep.lmx",
       std::nullopt},
      {"two projects of the listing, quickly: a click on each", false, "", "a.lmx", "b.lmx",
       Status::open, "", "b.lmx", std::nullopt},
  };
  for (const PickerDoubleClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    PickingTree tree;
    testing::WidgetTestDriver gui;
    gui.io().MouseDoubleClickMaxDist = 40.0F;
    const std::string title = c.save ? "Save Project As" : "Open Project";
    FilePicker picker(title, c.save, kProjects, tree.root());
    picker.set_name(c.name);
    const auto draw = [&] { (void)picker.draw(); };
    for (int i = 0; i < 3; ++i) gui.frame(draw);
    const auto place = [](const char* entry) {
      const auto at = listing_entry_centre(entry);
      EXPECT_TRUE(at) << entry << " is not drawn";
      return at.value_or(ImVec2());
    };
    const ImVec2 first = place(c.first);
    const ImVec2 second = place(c.second);
    click(gui, first, draw);
    gui.move(second.x, second.y);
    gui.button(0, true);
    gui.frame(draw);
    gui.button(0, false);
    for (int i = 0; i < 2; ++i) gui.frame(draw);

    EXPECT_EQ(picker.status(), c.status);
    EXPECT_EQ(picker.folder(), c.folder.empty() ? tree.root() : tree.root() / c.folder);
    EXPECT_EQ(picker.name(), c.name_after);
    EXPECT_EQ(picker.result(),
              c.taken ? std::optional<Path>(tree.root() / *c.taken) : std::optional<Path>());
  }
}

// A path longer than a kilobyte (of folders that are there) in the name field stays whole, and
// typing at its end goes on growing it; Enter then opens the file it names.
TEST(FilePicker, TheNameFieldTakesAPathLongerThanAKilobyteWhole) {
  kv::test::TempDir dir;
  Path deep = dir.path();
  for (int i = 0; i < 12; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  std::ofstream(deep / "inner.lmx") << "x";
  ASSERT_GT(deep.string().size(), 2400U);

  testing::WidgetTestDriver gui;
  FilePicker picker("Open Project", false, kProjects, dir.path());
  const auto draw = [&] { (void)picker.draw(); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  picker.set_name(deep.string());
  for (int i = 0; i < 2; ++i) gui.frame(draw);
  EXPECT_EQ(picker.name(), deep.string()) << "the name was cut to " << picker.name().size();

  const auto drawn = DrawnPicker::read("Open Project##kv_file_picker");
  ASSERT_TRUE(drawn);
  const auto label = drawn->text("File name");
  ASSERT_FALSE(label.empty());
  click(gui, ImVec2(label.front().Min.x - 60.0F, label.front().GetCenter().y), draw);
  gui.tap(GuiKey::End);
  gui.frame(draw);
  gui.type("/inner.lmx");
  gui.frame(draw);
  gui.frame(draw);
  EXPECT_EQ(picker.name(), (deep / "inner.lmx").string());
  gui.tap(GuiKey::Enter);
  gui.frame(draw);
  EXPECT_EQ(picker.status(), Status::accepted) << picker.error();
  EXPECT_EQ(picker.result(), deep / "inner.lmx");
}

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
  ImVec2 display{1280.0F, 800.0F};
  // A picker of the same title shown at this size with the same message and cancelled first,
  // the display then made `display`, as a person makes the window smaller between two pickers.
  std::optional<ImVec2> shown_before{};
  std::size_t fewest_message_rows = 1;
};

// The picker's window as the GUI keeps it.
const ImGuiWindow* picker_window(const std::string& title) {
  return ImGui::FindWindowByName((title + "##kv_file_picker").c_str());
}

// A picker in `folder` shown, `c.name` typed and taken: the picker opened centred, the message
// shows whole inside the window, a long one over several rows, the buttons below it stay whole
// inside the window and the display, and Cancel takes a click in its middle.
void expect_message_and_buttons_inside(const Path& folder, const MessageCase& c) {
  testing::WidgetTestDriver gui(c.shown_before.value_or(c.display));
  const std::string title = c.save ? "Save Project As" : "Open Project";
  // The height a new picker opens with where the display has room for it.
  std::optional<float> fresh_height;
  if (c.shown_before) {
    FilePicker before(title, c.save, kProjects, folder / "z.lmx");
    const auto draw_before = [&] { (void)before.draw(); };
    for (int i = 0; i < 3; ++i) gui.frame(draw_before);
    fresh_height = picker_window(title)->Rect().GetHeight();
    before.set_name(c.name);
    EXPECT_EQ(before.accept(), Status::open);
    for (int i = 0; i < 4; ++i) gui.frame(draw_before);
    // Cancel pressed: the last frame drew the message.
    const auto drawn = DrawnPicker::read(title + "##kv_file_picker");
    ASSERT_TRUE(drawn);
    const auto cancel = drawn->button("Cancel");
    ASSERT_TRUE(cancel);
    click(gui, cancel->GetCenter(), draw_before);
    ASSERT_EQ(before.status(), Status::cancelled);
    gui.io().DisplaySize = c.display;
    gui.frame([] {});
  }
  FilePicker picker(title, c.save, kProjects, folder / "z.lmx");
  const auto draw = [&] { (void)picker.draw(); };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  const ImRect opened = picker_window(title)->Rect();
  EXPECT_NEAR(opened.GetCenter().x, c.display.x / 2.0F, 1.0F) << "not opened centred";
  EXPECT_NEAR(opened.GetCenter().y, c.display.y / 2.0F, 1.0F) << "not opened centred";
  if (fresh_height) {
    const float room = c.display.y - 2.0F * ImGui::GetStyle().DisplaySafeAreaPadding.y;
    EXPECT_FLOAT_EQ(opened.GetHeight(), std::min(*fresh_height, room))
        << "not opened at the size of what it shows";
  }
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
  EXPECT_GE(rows_of(message), c.fewest_message_rows);
  const auto accept = drawn->button(c.save ? "Save" : "Open");
  const auto cancel = drawn->button("Cancel");
  ASSERT_TRUE(accept && cancel);
  EXPECT_TRUE(drawn->visible.Contains(*accept))
      << "bottom " << accept->Max.y << " below " << drawn->visible.Max.y;
  EXPECT_TRUE(drawn->visible.Contains(*cancel))
      << "bottom " << cancel->Max.y << " below " << drawn->visible.Max.y;
  EXPECT_LT(message.back().Max.y, accept->Min.y) << "the message overlaps the buttons";

  click(gui, cancel->GetCenter(), draw);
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

// A folder path of about 200 characters under `root`, none of it made.
Path long_missing_folder(const Path& root) {
  Path missing = root;
  for (const char* part :
       {"projects-kept-for-the-long-winter-survey-of-the-eastern-halls",
        "second-floor-north-wing-after-the-refit", "scans-before-the-walls-were-moved-again",
        "not-made-yet-and-never-to-be"}) {
    missing /= part;
  }
  return missing;
}

// At the editor's smallest window and below it: the picker opens centred, not where a picker
// stood in a larger window before, and a message of three rows or more leaves its buttons whole
// inside the display.
TEST(FilePicker, KeepsItsButtonsInsideASmallDisplay) {
  Tree tree;
  const Path missing = long_missing_folder(tree.root());
  const std::string file = (missing / "plan.lmx").string();
  const std::string message = "No such folder: " + missing.string();
  const std::vector<MessageCase> cases = {
      {"made smaller since the last picker", true, file, message, ImVec2(1024.0F, 600.0F),
       ImVec2(1280.0F, 720.0F), 3},
      {"shorter than the picker", true, file, message, ImVec2(1024.0F, 400.0F), std::nullopt, 3},
      {"shorter than the picker, opening", false, file, "No such file: " + file,
       ImVec2(1024.0F, 400.0F), ImVec2(1280.0F, 720.0F), 3},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_message_and_buttons_inside(tree.root(), c);
  }
}

// In a display too short for the whole listing the listing gives up rows and scrolls to its
// last entry, and takes its rows back when the display grows.
TEST(FilePicker, AShortDisplayLeavesTheListingFewerRowsThatScroll) {
  Tree tree;
  const Path crowded = tree.root() / "crowded";
  std::filesystem::create_directories(crowded);
  for (int i = 10; i < 50; ++i) std::ofstream(crowded / ("scan-" + std::to_string(i) + ".lmx"));
  testing::WidgetTestDriver gui(ImVec2(1280.0F, 800.0F));
  FilePicker picker("Save Project As", true, kProjects, crowded / "x.lmx");
  const auto draw = [&] { (void)picker.draw(); };
  const auto listing = []() -> const ImGuiWindow* {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->ParentWindow == picker_window("Save Project As") && w->Active) return w;
    }
    return nullptr;
  };
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  ASSERT_NE(listing(), nullptr);
  const float full = listing()->Size.y;

  gui.io().DisplaySize = ImVec2(1024.0F, 400.0F);
  picker.set_name((long_missing_folder(tree.root()) / "plan.lmx").string());
  ASSERT_EQ(picker.accept(), Status::open);
  for (int i = 0; i < 4; ++i) gui.frame(draw);
  const auto drawn = DrawnPicker::read("Save Project As##kv_file_picker");
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->display.Contains(drawn->window));
  const auto save = drawn->button("Save");
  ASSERT_TRUE(save);
  EXPECT_TRUE(drawn->visible.Contains(*save))
      << "bottom " << save->Max.y << " below " << drawn->visible.Max.y;
  ASSERT_NE(listing(), nullptr);
  EXPECT_LT(listing()->Size.y, full) << "the listing kept all its rows";
  EXPECT_GT(listing()->ScrollMax.y, 0.0F);

  // The wheel over the listing scrolls it to its last entry.
  const ImRect list = listing()->Rect();
  gui.move(list.GetCenter().x, list.GetCenter().y);
  gui.wheel(-100.0F);
  gui.frame(draw);
  gui.frame(draw);
  ASSERT_NE(listing(), nullptr);
  EXPECT_FLOAT_EQ(listing()->Scroll.y, listing()->ScrollMax.y);

  gui.io().DisplaySize = ImVec2(1280.0F, 800.0F);
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  ASSERT_NE(listing(), nullptr);
  EXPECT_FLOAT_EQ(listing()->Size.y, full) << "the listing did not take its rows back";
}

}  // namespace
}  // namespace kv::editor
