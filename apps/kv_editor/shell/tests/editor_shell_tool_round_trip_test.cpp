// A scene drawn with every placing tool through the shell, saved and opened the way the editor
// opens a file (its document service, with the profile library): it comes back as it was, every
// entity a tool made selectable is selectable again by the one rule, and a second round trip
// changes nothing.

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/scene/components.h"
#include "kv/scene/selectable_kinds.h"
#include "shell/tests/editor_shell_tools_fixture.h"
#include "test_support_temp_dir.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;
namespace fs = std::filesystem;

// The file's entities, each as its text, in sorted order: what a save wrote, whatever order the
// store listed them in.
std::vector<std::string> saved_entities(const fs::path& file) {
  const auto root = nlohmann::json::parse(kv::test::read_file(file));
  std::vector<std::string> out;
  // The library's default JSON object keeps its keys sorted, so two equal entities dump to the
  // same text. Repeats stay in the vector, so a doubled or a lost entity shows as a difference. A
  // file without "entities" makes at() throw.
  for (const auto& entity : root.at("entities")) out.push_back(entity.dump());
  std::sort(out.begin(), out.end());
  return out;
}

// Gestures are given in world metres and pass through the fixture's press, move and release, so
// each one reaches the tool as window events handled by the shell.
class EditorShellToolRoundTripTest : public EditorShellToolsTest {
 protected:
  kv::ecs::Registry& registry() { return shell_access(*shell_).runtime().registry(); }

  void click(float x, float y) {
    press(x, y);
    release(x, y);
  }
  // The midpoint gives the tool a motion with the button held before the final corner. For
  // drag(-2, 4, -1, 3) the pointer goes from pixel (340, 140) through (365, 165) to (390, 190).
  void drag(float x0, float y0, float x1, float y1) {
    press(x0, y0);
    move((x0 + x1) / 2.0F, (y0 + y1) / 2.0F);
    move(x1, y1);
    release(x1, y1);
  }
  // The names of the live entities that carry the Selectable tag.
  std::set<std::string> selectable_names() {
    // Names are collected because they can be compared across an open, which builds the entities
    // anew. Entities sharing a name count once here, so this set alone does not prove the number
    // of entities.
    std::set<std::string> out;
    for (const auto e : registry().entities()) {
      if (registry().has<sc::Selectable>(e)) out.insert(registry().get<sc::EntityName>(e).name);
    }
    return out;
  }
};

TEST_F(EditorShellToolRoundTripTest, EveryEntityAToolMakesComesBackSelectableFromASaveAndAnOpen) {
  // The scene may start with entities of its own, so the totals below are relative to this count.
  const std::size_t defaults = registry().entities().size();
  // Each gesture must finish its entity by itself, because the loop counts right after it. The
  // line tools take Return after their last vertex; the measurement gets three clicks and no key.
  const struct {
    ToolMode mode;
    std::function<void()> gesture;
  } placements[] = {
      {ToolMode::obstacle_line,
       [this] {
         click(-4.0F, 4.0F);
         click(-3.0F, 4.0F);
         key(SDLK_RETURN);
       }},
      {ToolMode::obstacle_line,
       [this] {
         click(-4.0F, 3.0F);
         click(-3.0F, 3.0F);
         click(-3.0F, 2.5F);
         key(SDLK_RETURN);
       }},
      {ToolMode::obstacle_rect, [this] { drag(-2.0F, 4.0F, -1.0F, 3.0F); }},
      {ToolMode::obstacle_ellipse, [this] { drag(0.0F, 4.0F, 1.0F, 3.0F); }},
      {ToolMode::detection_line,
       [this] {
         click(2.0F, 4.0F);
         click(3.0F, 4.0F);
         key(SDLK_RETURN);
       }},
      {ToolMode::detection_rect, [this] { drag(-4.0F, -1.0F, -3.0F, -2.0F); }},
      {ToolMode::detection_ellipse, [this] { drag(-2.0F, -1.0F, -1.0F, -2.0F); }},
      {ToolMode::measurement,
       [this] {
         click(1.0F, -1.0F);
         click(2.0F, -1.0F);
         click(2.0F, -2.0F);
       }},
      {ToolMode::rain_region, [this] { drag(-4.0F, -3.0F, -3.0F, -4.0F); }},
      {ToolMode::fog_region, [this] { drag(-2.0F, -3.0F, -1.0F, -4.0F); }},
      {ToolMode::annotation_rect, [this] { drag(1.0F, -3.0F, 2.0F, -4.0F); }},
      {ToolMode::annotation_arrow, [this] { drag(3.0F, -3.0F, 4.0F, -4.0F); }},
      {ToolMode::annotation_ellipse, [this] { drag(3.0F, 1.0F, 4.0F, 2.0F); }},
      {ToolMode::annotation_text,
       [this] {
         click(3.0F, 3.5F);
         ImGuiIO& io = ImGui::GetIO();
         // The GUI's own button state is let go and one more frame drawn so that the opened editor
         // has the keyboard before the characters arrive. The text has to be committed by the
         // outside click: a note left empty would add no entity.
         text_frame([&] { io.MouseDown[0] = false; });
         text_frame();
         text_frame([&] { io.AddInputCharactersUTF8("Look here"); });
         click_outside_text();
       }},
  };
  for (const auto& placement : placements) {
    SCOPED_TRACE(std::string(tool_mode_id(placement.mode)));
    const std::size_t before = registry().entities().size();
    tools().set_mode(placement.mode);
    placement.gesture();
    // Stopping at the first wrong count keeps the trace on the tool at fault.
    ASSERT_EQ(registry().entities().size(), before + 1);
  }
  ASSERT_EQ(registry().entities().size(), defaults + std::size(placements));
  for (const auto e : registry().entities()) {
    SCOPED_TRACE(registry().get<sc::EntityName>(e).name);
    EXPECT_TRUE(sc::is_selectable_kind(registry(), e));
    EXPECT_TRUE(registry().has<sc::Selectable>(e));
  }
  // Taken before the first open, which replaces the live entities.
  const std::set<std::string> selectable = selectable_names();

  IDocumentService& documents = *shell_access(*shell_).runtime().document_service();
  const fs::path first = dir_.path() / "first.lmx";
  const fs::path second = dir_.path() / "second.lmx";
  const fs::path third = dir_.path() / "third.lmx";
  ASSERT_TRUE(documents.save_as(first).ok);
  ASSERT_TRUE(documents.open(first).ok);
  EXPECT_EQ(selectable_names(), selectable);
  for (const auto e : registry().entities()) {
    // Equality checks both directions: a selectable kind that lost its tag fails, and so does a
    // tag on an entity the rule excludes.
    EXPECT_EQ(registry().has<sc::Selectable>(e), sc::is_selectable_kind(registry(), e));
  }
  ASSERT_TRUE(documents.save_as(second).ok);
  // Only the entities are compared here, without regard to their order.
  EXPECT_EQ(saved_entities(second), saved_entities(first));

  ASSERT_TRUE(documents.open(second).ok);
  EXPECT_EQ(selectable_names(), selectable);
  ASSERT_TRUE(documents.save_as(third).ok);
  // The second trip is held to more: the whole files must match byte for byte, entity order and
  // everything outside the entities included.
  EXPECT_EQ(kv::test::read_file(third), kv::test::read_file(second));
}

}  // namespace
}  // namespace kv::editor
