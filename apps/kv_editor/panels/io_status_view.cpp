/*
 * Shows the effective input and output words as two read-only grids, with a line below telling
 * where they come from. Both words come from a single effective_bits call, and the source number
 * is read once to choose the colour as well as the text.
 */
#include "panels/io_status_view.h"

#include <imgui.h>

#include "panels/io_bit_grid.h"
#include "panels/scan_views_widgets.h"
#include "services/io_state_service.h"
#include "ui/theme_palette.h"

namespace kv::editor {

using kv::runtime::ModeId;

const char* io_status_source_text(std::uint8_t source, ModeId workspace) {
  switch (source) {
    case 0:
      return "Source: simulation manual + auto";
    case 1:
      // The workspace refines the text for this source alone. A workspace value without a case
      // leaves the inner switch and gets the general text after it.
      switch (workspace) {
        case ModeId::Simulation:
          return "Source: simulation (received override)";
        case ModeId::Replay:
          return "Source: recording";
        case ModeId::Gateway:
          return "Source: upstream sensor";
        case ModeId::Proxy:
          return "Source: proxied frame";
      }
      return "Source: received";
    case 2:
      return "Source: none \xE2\x80\x94 switch to I/O acquisition mode";
    default:
      return "Source: unknown";
  }
}

void draw_io_status(IIoStateService& io_state, ModeId workspace) {
  constexpr std::uint32_t kMask = 0x3FFFF;
  const IoBits bits = io_state.effective_bits();
  // The stored words are active-low; the grids show a lit cell for an active channel.
  ImGui::Spacing();
  ImGui::TextDisabled("Inputs");
  // The complement turns low bits into lit cells, and the mask drops the ones it creates above bit
  // 17: a stored 0x3FFFE becomes 1, which lights cell 0 alone. The returned mask is ignored
  // because a read-only grid cannot change it.
  draw_io_bit_grid("io_status_inputs", ~bits.inputs & kMask, {}, true);
  ImGui::Spacing();
  ImGui::TextDisabled("Outputs");
  draw_io_bit_grid("io_status_outputs", ~bits.outputs & kMask, {}, true);
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  const auto source = static_cast<std::uint8_t>(io_state.source());
  const auto& palette = *ui::active_palette;
  // Sources other than 0 and 1 share the faint colour, unknown values included.
  const std::uint32_t colour = source == 0   ? palette.mode_simulation
                               : source == 1 ? palette.mode_gateway
                                             : palette.text_faint;
  ImGui::TextColored(scan_views::theme_color(colour), "\xEE\xA2\x90");  // U+E890
  ImGui::SameLine(0.0F, 6.0F);
  ImGui::TextWrapped("%s", io_status_source_text(source, workspace));
}

}  // namespace kv::editor
