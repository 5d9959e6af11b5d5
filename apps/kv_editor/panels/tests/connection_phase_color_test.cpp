/*
 * Checks the colour that connection_phase_color returns for raw phase values against literal byte
 * colours, with the dark palette made active for the test and the earlier palette pointer put back
 * at the end.
 */
#include "panels/connection_phase_color.h"

#include <gtest/gtest.h>

#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

TEST(ConnectionPhaseColor, EachPhaseHasItsThemeColourAtFullAlpha) {
  const ui::ThemePalette* before = ui::active_palette;
  ui::active_palette = &ui::dark_palette();
  struct Case {
    std::uint8_t phase;
    float r, g, b;
  };
  // Scales a byte to the 0..1 range of ImVec4, so 0xD6 (214) becomes about 0.839.
  constexpr float k = 1.0F / 255.0F;
  // Phase 2 is the streaming colour with its three colour channels multiplied by 0.82. The values
  // 9 and 255 have no phase of their own and must give the same colour as phase 0.
  const Case cases[] = {
      {0, 0x68 * k, 0x74 * k, 0x82 * k},                          // disconnected: muted
      {1, 0xD6 * k, 0x9A * k, 0x36 * k},                          // connecting: warning
      {2, 0x36 * k * 0.82F, 0xBE * k * 0.82F, 0x78 * k * 0.82F},  // handshaking
      {3, 0x36 * k, 0xBE * k, 0x78 * k},                          // streaming: success
      {4, 0xD6 * k, 0x9A * k, 0x36 * k},                          // reconnecting: warning
      {5, 0xD8 * k, 0x65 * k, 0x58 * k},                          // failed: danger
      {9, 0x68 * k, 0x74 * k, 0x82 * k},                          // unknown: muted
      {255, 0x68 * k, 0x74 * k, 0x82 * k},
  };
  for (const Case& c : cases) {
    const ImVec4 got = connection_phase_color(static_cast<kv::devices::GatewayPhase>(c.phase));
    EXPECT_FLOAT_EQ(got.x, c.r) << int(c.phase);
    EXPECT_FLOAT_EQ(got.y, c.g) << int(c.phase);
    EXPECT_FLOAT_EQ(got.z, c.b) << int(c.phase);
    // Alpha is compared exactly, since the 0.82 dimming of phase 2 must not reach it.
    EXPECT_EQ(got.w, 1.0F) << int(c.phase);
  }
  ui::active_palette = before;
}

}  // namespace
}  // namespace kv::editor
