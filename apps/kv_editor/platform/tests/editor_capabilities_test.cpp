// The capability bytes keep their fixed order; each named reading takes its own byte and no
// other, so a byte read at the wrong place shows here.

#include "platform/editor_app_identity.h"

#include <gtest/gtest.h>

namespace kv::editor {
namespace {

TEST(EditorCapabilities, EachNamedReadingTakesItsOwnByte) {
  const EditorCapabilities defaults;
  EXPECT_EQ(defaults.default_workspace(), kv::runtime::ModeId::Gateway);
  EXPECT_TRUE(defaults.restores_last_workspace());
  EXPECT_TRUE(defaults.offers_workspace_switch());
  EXPECT_TRUE(defaults.allows_animation_panel());

  for (std::size_t cleared = 1; cleared <= 3; ++cleared) {
    EditorCapabilities caps;
    caps.flags[cleared] = 0;
    EXPECT_EQ(caps.restores_last_workspace(), cleared != 1) << cleared;
    EXPECT_EQ(caps.offers_workspace_switch(), cleared != 2) << cleared;
    EXPECT_EQ(caps.allows_animation_panel(), cleared != 3) << cleared;
    EXPECT_EQ(caps.default_workspace(), kv::runtime::ModeId::Gateway) << cleared;
  }
  EditorCapabilities carried;
  for (std::size_t i = 4; i < carried.flags.size(); ++i) carried.flags[i] = 0;
  EXPECT_TRUE(carried.restores_last_workspace() && carried.offers_workspace_switch() &&
              carried.allows_animation_panel());
  carried.flags[0] = 0;
  EXPECT_EQ(carried.default_workspace(), kv::runtime::ModeId::Simulation);
}

}  // namespace
}  // namespace kv::editor
