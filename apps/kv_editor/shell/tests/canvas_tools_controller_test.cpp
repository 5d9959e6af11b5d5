// The canvas tools' controller on a runtime alone, without a window or view models: the scene's
// selection marks handed to the selection service.

#include "shell/canvas_tools_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "kv/scene/components.h"
#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "shell/interaction_router.h"

namespace kv::editor {
namespace {

// The controller over a runtime booted through "Building services…"; what the window and the
// view models would give it answers as before they exist.
class CanvasToolsControllerTest : public testing::TempAppDataTest {
 protected:
  CanvasToolsControllerTest() { runtime_.boot(2); }

  EditorRuntime runtime_{config()};
  InteractionRouter router_;
  InputArbiter arbiter_;
  CanvasToolsController tools_{CanvasToolsController::Links{
      runtime_, router_, arbiter_, [] { return nullptr; }, [] { return nullptr; },
      [] {
        return std::array<float, 2>{0.0F, 0.0F};
      },
      [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; },
      [] { return nullptr; }, [](const SDL_Event&) { return false; }}};
};

TEST_F(CanvasToolsControllerTest, SelectionSyncIgnoresOrder) {
  int emitted = 0;
  auto connection = runtime_.selection()->changed().connect([&emitted] { ++emitted; });
  auto& registry = runtime_.registry();
  const auto a = registry.create();
  const auto b = registry.create();
  registry.emplace<kv::scene::Selected>(b);
  registry.emplace<kv::scene::Selected>(a);
  tools_.sync_selection_from_scene();
  EXPECT_EQ(emitted, 1);
  const std::vector<std::uint64_t> sorted = {std::min<std::uint64_t>(a, b),
                                             std::max<std::uint64_t>(a, b)};
  EXPECT_EQ(runtime_.selection()->selection(), sorted);

  registry.clear<kv::scene::Selected>();
  registry.emplace<kv::scene::Selected>(a);
  registry.emplace<kv::scene::Selected>(b);
  tools_.sync_selection_from_scene();
  EXPECT_EQ(emitted, 1);
}

}  // namespace
}  // namespace kv::editor
