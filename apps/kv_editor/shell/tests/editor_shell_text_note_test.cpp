// A new note typed in place through the shell: the note and its first text are one undo step,
// an empty one leaves nothing, and whatever ends the edit (a click, Escape, a tool switch, a
// save, the window's close) neither loses the text nor leaves a note without one.

#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "shell/tests/editor_shell_tools_fixture.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;
namespace fs = std::filesystem;

class EditorShellTextNoteTest : public EditorShellToolsTest {
 protected:
  EditorShellTextNoteTest() {
    // An empty, clean scene: only what the test places is in it.
    EXPECT_TRUE(documents().new_document().ok);
  }

  IDocumentService& documents() { return *shell_access(*shell_).runtime().document_service(); }
  kv::scene::CommandHistory& history() { return shell_access(*shell_).runtime().history(); }
  kv::ecs::Registry& registry() { return shell_access(*shell_).runtime().registry(); }

  // The live notes' texts, by name.
  std::map<std::string, std::string> notes() {
    std::map<std::string, std::string> out;
    if (const auto* labels = registry().find_pool<sc::TextLabel>()) {
      for (const auto e : labels->entities()) {
        out[registry().get<sc::EntityName>(e).name] = registry().get<sc::TextLabel>(e).content;
      }
    }
    return out;
  }
  // The text tool's click at (x, y), and the frames that give the opened editor the keyboard.
  void open_new_note(float x, float y) {
    tools().set_mode(ToolMode::annotation_text);
    press(x, y);
    release(x, y);
    ASSERT_EQ(tools().inline_edit().kind, TextEditKind::placing);
    ImGuiIO& io = ImGui::GetIO();
    text_frame([&] { io.MouseDown[0] = false; });
    text_frame();
  }
  void type(const std::string& text) {
    text_frame([&] { ImGui::GetIO().AddInputCharactersUTF8(text.c_str()); });
  }
  void press_escape_in_editor() {
    ImGuiIO& io = ImGui::GetIO();
    text_frame([&] { io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true; });
    text_frame([&] { io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false; });
  }
  void place_note(float x, float y, const std::string& text) {
    open_new_note(x, y);
    type(text);
    click_outside_text();
  }
  static std::map<std::string, std::string> saved_notes(const fs::path& file) {
    const auto root = nlohmann::json::parse(kv::test::read_file(file));
    std::map<std::string, std::string> out;
    for (const auto& entity : root.at("entities")) {
      const auto& components = entity.value("components", nlohmann::json::object());
      if (components.contains("text_label")) {
        out[entity.value("name", "")] = components["text_label"].value("content", "");
      }
    }
    return out;
  }
};

using Notes = std::map<std::string, std::string>;

// Place a note, draw a rectangle outside it, and walk the history back and forth: each undo
// takes back one placement whole, the note never shows without its text.
TEST_F(EditorShellTextNoteTest, ANoteAndItsFirstTextAreOneStepAmongTheOthers) {
  EXPECT_FALSE(documents().is_dirty());
  open_new_note(1.0F, -2.0F);
  type("Hello");
  // Nothing is recorded while the first text is typed.
  EXPECT_EQ(history().undo_depth(), 0U);
  EXPECT_FALSE(documents().is_dirty());
  click_outside_text();
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello"}}));
  EXPECT_EQ(history().undo_depth(), 1U);
  EXPECT_EQ(history().undo_label(), "Place annotation text");
  EXPECT_TRUE(documents().is_dirty());

  tools().set_mode(ToolMode::obstacle_rect);
  press(3.0F, 3.0F);
  move(4.0F, 4.0F);
  release(4.0F, 4.0F);
  ASSERT_EQ(history().undo_label(), "Place rectangle");
  const auto rectangles = [this] {
    const auto* shapes = registry().find_pool<sc::ShapeGeometry>();
    return shapes != nullptr ? shapes->size() : 0U;
  };

  const struct {
    void (IDocumentService::*step)();
    Notes notes;
    std::size_t rectangles;
  } walk[] = {
      {&IDocumentService::undo, {{"Text 1", "Hello"}}, 0U},
      {&IDocumentService::undo, {}, 0U},
      {&IDocumentService::redo, {{"Text 1", "Hello"}}, 0U},
      {&IDocumentService::redo, {{"Text 1", "Hello"}}, 1U},
      {&IDocumentService::undo, {{"Text 1", "Hello"}}, 0U},
      {&IDocumentService::undo, {}, 0U},
  };
  for (std::size_t i = 0; i < std::size(walk); ++i) {
    SCOPED_TRACE(i);
    (documents().*walk[i].step)();
    EXPECT_EQ(notes(), walk[i].notes);
    EXPECT_EQ(rectangles(), walk[i].rectangles);
  }
  EXPECT_FALSE(history().can_undo());
}

// However the edit of a new note ends with no text, no note is left and nothing is recorded:
// the redo waiting from before is still there, and the document is as clean as it was.
TEST_F(EditorShellTextNoteTest, ANoteLeftEmptyLeavesNoNoteNoStepAndTheHistoryAsItWas) {
  tools().set_mode(ToolMode::obstacle_rect);
  press(3.0F, 3.0F);
  move(4.0F, 4.0F);
  release(4.0F, 4.0F);
  documents().undo();
  ASSERT_TRUE(documents().save_as(dir_.path() / "scene.lmx").ok);
  ASSERT_FALSE(documents().is_dirty());

  const struct {
    const char* name;
    std::function<void()> end;
  } endings[] = {
      {"a click outside", [this] { click_outside_text(); }},
      {"Escape after typing",
       [this] {
         type("Hello");
         press_escape_in_editor();
       }},
      {"a tool switch", [this] { tools().set_mode(ToolMode::annotation_arrow); }},
      {"a save", [this] { ASSERT_TRUE(documents().save().ok); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    open_new_note(1.0F, -2.0F);
    ending.end();
    text_frame();  // the loop's next frame: the editor's window is gone from the canvas
    EXPECT_EQ(tools().inline_edit().entity, kToolNoEntity);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(registry().entities().empty());
    EXPECT_EQ(history().undo_depth(), 0U);
    EXPECT_EQ(history().redo_label(), "Place rectangle");
    EXPECT_FALSE(documents().is_dirty());
  }
  EXPECT_TRUE(saved_notes(dir_.path() / "scene.lmx").empty());
}

// A save while the first text is being typed writes the note with that text, as one step; the
// save after its undo writes no note at all.
TEST_F(EditorShellTextNoteTest, ASaveTakesTheTextBeingTypedAndAnUndoneNoteIsNotSaved) {
  const fs::path file = dir_.path() / "notes.lmx";
  open_new_note(1.0F, -2.0F);
  type("Hello");
  ASSERT_TRUE(documents().save_as(file).ok);
  EXPECT_EQ(tools().inline_edit().entity, kToolNoEntity);
  EXPECT_EQ(saved_notes(file), (Notes{{"Text 1", "Hello"}}));
  EXPECT_EQ(history().undo_depth(), 1U);
  EXPECT_FALSE(documents().is_dirty());

  documents().undo();
  EXPECT_TRUE(notes().empty());
  ASSERT_TRUE(documents().save().ok);
  EXPECT_TRUE(saved_notes(file).empty());
  documents().redo();
  ASSERT_TRUE(documents().save().ok);
  EXPECT_EQ(saved_notes(file), (Notes{{"Text 1", "Hello"}}));
}

// An existing note's edit stays a step of its own, undone to the text it had.
TEST_F(EditorShellTextNoteTest, AnExistingNotesEditUndoesToItsOldText) {
  place_note(1.0F, -2.0F, "Hello");
  const kv::ecs::Entity note = registry().find_pool<sc::TextLabel>()->entities().front();
  tools().begin_text_edit(note);
  ImGuiIO& io = ImGui::GetIO();
  text_frame([&] { io.MousePos = ImVec2(-100.0F, -100.0F); });
  text_frame();
  select_all_text_then([&] { io.AddInputCharactersUTF8("Hello there"); });
  click_outside_text();
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello there"}}));
  EXPECT_EQ(history().undo_label(), "Edit annotation text");
  documents().undo();
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello"}}));
  documents().undo();
  EXPECT_TRUE(notes().empty());
  documents().redo();
  documents().redo();
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello there"}}));
}

// The inspector's text field follows the same rule as the in-place editor: the edit that
// empties a note removes it, and neither its undo nor its redo leaves an empty note.
TEST_F(EditorShellTextNoteTest, AnInspectorEditThatEmptiesANoteRemovesIt) {
  place_note(1.0F, -2.0F, "Hello");
  tools().sync_selection_from_scene();
  PropertiesViewModel& inspector = *shell_access(*shell_).properties_model();
  inspector.set_text_label(sc::TextLabel{"Hello again"}, "Edit annotation text");
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello again"}}));
  inspector.set_text_label(sc::TextLabel{""}, "Edit annotation text");
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(history().undo_label(), "Remove obstacle");
  documents().undo();
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello again"}}));
  documents().redo();
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(history().undo_depth(), 3U);
}

// The window's close while the first text is typed: the note is placed with it, so the question
// about unsaved changes is asked instead of the text being lost.
TEST_F(EditorShellTextNoteTest, ClosingTheWindowWhileTypingAsksAboutTheNote) {
  open_new_note(1.0F, -2.0F);
  type("Hello");
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  send(close);
  EXPECT_EQ(notes(), (Notes{{"Text 1", "Hello"}}));
  EXPECT_EQ(history().undo_label(), "Place annotation text");
  ASSERT_NE(shell_access(*shell_).menu_bar(), nullptr);
  EXPECT_TRUE(shell_access(*shell_).menu_bar()->unsaved_changes().asking());
}

// A project opened while a new note waits for its text numbers its entities from 0 again: the
// edit ends there and leaves the opened notes as the file has them.
TEST_F(EditorShellTextNoteTest, AnOpenWhileANewNoteIsTypedLeavesTheOpenedNotesAlone) {
  const fs::path file = dir_.path() / "two.lmx";
  place_note(1.0F, -2.0F, "First");
  place_note(2.0F, -2.0F, "Second");
  ASSERT_TRUE(documents().save_as(file).ok);
  ASSERT_TRUE(documents().new_document().ok);
  open_new_note(1.0F, -2.0F);
  type("Lost with the old scene");
  ASSERT_TRUE(documents().open(file).ok);
  tools().commit_text_edit();
  text_frame();
  EXPECT_EQ(notes(), (Notes{{"Text 1", "First"}, {"Text 2", "Second"}}));
  EXPECT_EQ(history().undo_depth(), 0U);
  EXPECT_FALSE(documents().is_dirty());
}

}  // namespace
}  // namespace kv::editor
