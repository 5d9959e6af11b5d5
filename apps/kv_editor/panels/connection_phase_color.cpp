/*
 * Maps a link phase to a colour of the active palette, read anew on each call, so a palette swap
 * shows at the next draw; the palette pointer must be set before the first call.
 */
#include "panels/connection_phase_color.h"

#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {

ImVec4 connection_phase_color(kv::devices::GatewayPhase phase) {
  using kv::devices::GatewayPhase;
  const ui::ThemePalette& palette = *ui::active_palette;
  switch (phase) {
    case GatewayPhase::Connecting:
    case GatewayPhase::Interrupted:
      return ui::color_from_rgb(palette.warning, 1.0F);
    case GatewayPhase::InHandshake: {
      // Handshaking reads as "almost streaming": the success hue, a little darker.
      ImVec4 c = ui::color_from_rgb(palette.success, 1.0F);
      // Scales red, green and blue but not alpha: a channel of 0.50 becomes 0.41.
      c.x *= 0.82F;
      c.y *= 0.82F;
      c.z *= 0.82F;
      return c;
    }
    case GatewayPhase::Complete:
      return ui::color_from_rgb(palette.success, 1.0F);
    case GatewayPhase::Failed:
      return ui::color_from_rgb(palette.danger, 1.0F);
    default:
      return ui::color_from_rgb(palette.text_faint, 1.0F);
  }
}

}  // namespace kv::editor
