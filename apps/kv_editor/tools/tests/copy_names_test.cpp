// Every way the editor copies an entity names the copy so that no two live entities share a
// name: a project file binds animation tracks to entities by name, and two of one name trade
// their keys on the next Open. Each path over one real store, history and document service.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "canvas/canvas_actions.h"
#include "kv/animation/animation_model.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service.h"
#include "services/selection_service.h"
#include "services/tests/fake_services.h"
#include "tools/select_tool.h"
#include "tools/tests/tool_test_support.h"
#include "view_models/component_kind_hooks.h"
#include "view_models/scene_view_model.h"

namespace kv::editor {
namespace {

namespace sc = kv::scene;
using kv::ecs::Entity;

// The tools' scene with the services the canvas menu and the outliner work through.
struct CopyingEditor {
  testing::ToolScene tools;
  sc::EcsSceneProvider provider{tools.registry};
  DocumentServiceImpl document{tools.registry, tools.history,    tools.document,
                               provider,       tools.properties, nullptr};
  testing::FakePipeline pipeline;
  SelectionServiceImpl selection{make_pose_resolver(tools.registry)};
  SceneViewModel outliner{document, selection, pipeline};
  CanvasActions menu{tools.registry, tools.history,         &pipeline, &selection, nullptr,
                     nullptr,        [] { return nullptr; }};
  SelectTool select_tool;

  CopyingEditor() { sc::register_builtin_properties(tools.properties); }

  Entity crate(float x, const std::string& name = "Crate") {
    const Entity e = tools.add_rect(x, 0.0F, 1.0F, 1.0F);
    tools.registry.emplace_or_replace(e, sc::EntityName{name});
    return e;
  }
  void select_only(const std::vector<Entity>& entities) {
    tools.registry.clear<sc::Selected>();
    for (const Entity e : entities) tools.registry.emplace<sc::Selected>(e);
    selection.set_selection({entities.begin(), entities.end()});
  }
  // The names of the live entities made since `before`, in ascending id order.
  std::vector<std::string> names_since(const std::set<Entity>& before) const {
    std::set<Entity> now;
    for (const Entity e : tools.registry.entities()) now.insert(e);
    std::vector<std::string> out;
    for (const Entity e : now) {
      if (before.count(e) == 0) out.push_back(tools.registry.get<sc::EntityName>(e).name);
    }
    return out;
  }
  std::set<Entity> live() const {
    const auto all = tools.registry.entities();
    return {all.begin(), all.end()};
  }
  std::multiset<std::string> all_names() const {
    std::multiset<std::string> out;
    for (const Entity e : tools.registry.entities()) {
      if (tools.registry.has<sc::EntityName>(e))
        out.insert(tools.registry.get<sc::EntityName>(e).name);
    }
    return out;
  }
};

using CopyPath = std::function<void(CopyingEditor&, const std::vector<Entity>&)>;

void ctrl_d(CopyingEditor& ed, const std::vector<Entity>& sources) {
  ed.select_only(sources);
  testing::press_key(ed.select_tool, ed.tools, SDLK_d, KMOD_LCTRL);
}

void alt_drag(CopyingEditor& ed, const std::vector<Entity>& sources) {
  ed.select_only(sources);
  const float x = ed.tools.registry.get<sc::Transform2D>(sources.front()).x;
  SDL_SetModState(KMOD_LALT);
  testing::drag(ed.select_tool, ed.tools, {{x, 0.0F}, {x + 1.0F, 3.0F}});
  SDL_SetModState(KMOD_NONE);
}

void menu_duplicate(CopyingEditor& ed, const std::vector<Entity>& sources) {
  ed.select_only(sources);
  ed.menu.duplicate();
}

void outliner_duplicate(CopyingEditor& ed, const std::vector<Entity>& sources) {
  for (const Entity e : sources) ed.outliner.duplicate_entity(e);
}

void copy_and_paste(CopyingEditor& ed, const std::vector<Entity>& sources) {
  ed.select_only(sources);
  ed.menu.copy();
  ed.menu.paste({5.0F, 5.0F});
}

TEST(CopyNamesTest, EveryCopyTakesAFreshNameWhenItsOwnIsHeld) {
  struct Case {
    const char* path;
    CopyPath copy;
    // The names the first copy of "Crate" and the second copy of the same "Crate" get.
    std::vector<std::string> first, second;
  };
  const Case cases[] = {
      {"Ctrl+D", ctrl_d, {"Crate (copy)"}, {"Crate (copy) 1"}},
      {"Alt-drag", alt_drag, {"Crate (copy)"}, {"Crate (copy) 1"}},
      {"canvas menu Duplicate", menu_duplicate, {"Crate (copy)"}, {"Crate (copy) 1"}},
      {"outliner Duplicate", outliner_duplicate, {"Crate 1"}, {"Crate 2"}},
      {"Paste", copy_and_paste, {"Crate 1"}, {"Crate 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CopyingEditor ed;
    const Entity crate = ed.crate(0.0F);
    auto before = ed.live();
    c.copy(ed, {crate});
    EXPECT_EQ(ed.names_since(before), c.first);
    before = ed.live();
    c.copy(ed, {crate});
    EXPECT_EQ(ed.names_since(before), c.second);
    const auto names = ed.all_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  }
}

// A stored file may already hold two entities of one name; copied together, the copies still
// come out apart, and a name nobody holds any more is given as it is.
TEST(CopyNamesTest, CopiesMadeTogetherTakeNamesApartAndAFreeNameStays) {
  struct Case {
    const char* path;
    CopyPath copy;
    std::vector<std::string> together;
  };
  const Case cases[] = {
      {"Ctrl+D", ctrl_d, {"Crate (copy)", "Crate (copy) 1"}},
      {"Alt-drag", alt_drag, {"Crate (copy)", "Crate (copy) 1"}},
      {"canvas menu Duplicate", menu_duplicate, {"Crate (copy)", "Crate (copy) 1"}},
      {"Paste", copy_and_paste, {"Crate 1", "Crate 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CopyingEditor ed;
    const Entity a = ed.crate(0.0F);
    const Entity b = ed.crate(3.0F);
    const auto before = ed.live();
    c.copy(ed, {a, b});
    EXPECT_EQ(ed.names_since(before), c.together);
  }

  // Copied, then the original deleted: the paste keeps its name, which is free again.
  CopyingEditor ed;
  const Entity crate = ed.crate(0.0F);
  ed.select_only({crate});
  ed.menu.copy();
  ed.menu.delete_selected();
  const auto before = ed.live();
  ed.menu.paste({1.0F, 1.0F});
  EXPECT_EQ(ed.names_since(before), std::vector<std::string>{"Crate"});
}

TEST(CopyNamesTest, FreshNamesSkipWhatTheBatchAndTheStoreHold) {
  kv::ecs::Registry registry;
  for (const char* name : {"Crate", "Crate 1", "Crate 3", "Wall"}) {
    registry.emplace_or_replace(registry.create(), sc::EntityName{name});
  }
  const Entity gone = registry.create();
  registry.emplace_or_replace(gone, sc::EntityName{"Gone"});
  registry.destroy(gone);
  sc::FreshEntityNames names(registry);
  EXPECT_EQ(names.take("Crate"), "Crate 2");
  EXPECT_EQ(names.take("Crate"), "Crate 4");
  EXPECT_EQ(names.take("Lamp"), "Lamp");
  EXPECT_EQ(names.take("Lamp"), "Lamp 1");
  EXPECT_EQ(names.take("Gone"), "Gone");
  EXPECT_EQ(names.take(""), "");
  EXPECT_EQ(sc::entity_named(registry, "Wall"), std::optional<Entity>(3));
  EXPECT_EQ(sc::entity_named(registry, "Wall", Entity{3}), std::nullopt);
  EXPECT_EQ(sc::entity_named(registry, "Gone"), std::nullopt);
}

// Two copies made from one entity, only the later keyed: after a save and an Open the keys move
// the later one, not the earlier.
TEST(CopyNamesTest, KeysOfTheLaterOfTwoCopiesStayOnItThroughSaveAndOpen) {
  const std::uint32_t position_x = kv::animation::fnv1a_32("position_x");
  for (const auto& [path, copy] : {std::pair<const char*, CopyPath>{"Ctrl+D", ctrl_d},
                                   {"Alt-drag", alt_drag},
                                   {"canvas menu Duplicate", menu_duplicate},
                                   {"Paste", copy_and_paste}}) {
    SCOPED_TRACE(path);
    CopyingEditor ed;
    const Entity crate = ed.crate(0.0F);
    auto before = ed.live();
    copy(ed, {crate});
    ASSERT_EQ(ed.names_since(before).size(), 1U);
    before = ed.live();
    copy(ed, {crate});
    const auto made = ed.names_since(before);
    ASSERT_EQ(made.size(), 1U);
    Entity later = crate;
    for (const Entity e : ed.tools.registry.entities()) later = std::max(later, e);
    ed.tools.registry.get<sc::Transform2D>(later).x = 7.0F;
    ed.tools.document.animation.ensure_active_action();
    auto& keys = ed.tools.document.animation.active_action()->track(later, position_x);
    for (const auto& [t, v] : {std::pair{1.0F, 3.0F}, std::pair{100.0F, -3.0F}}) {
      kv::animation::Keyframe key;
      key.t = t;
      key.v = v;
      keys.push_back(key);
    }

    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("kv_copy_names_" + std::to_string(::getpid()) + ".lmx");
    ASSERT_TRUE(ed.document.save_as(file).ok);
    ASSERT_TRUE(ed.document.open(file).ok);
    std::filesystem::remove(file);

    std::vector<Entity> keyed;
    for (const Entity e : ed.tools.registry.entities()) {
      if (ed.tools.document.animation.active_action()->find_track(e, position_x) != nullptr)
        keyed.push_back(e);
    }
    ASSERT_EQ(keyed.size(), 1U);
    EXPECT_EQ(ed.tools.registry.get<sc::EntityName>(keyed[0]).name, made[0]);
    EXPECT_EQ(ed.tools.registry.get<sc::Transform2D>(keyed[0]).x, 7.0F);
  }
}

}  // namespace
}  // namespace kv::editor
