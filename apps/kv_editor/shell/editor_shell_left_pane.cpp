// The left pane's body: one view at a time, chosen by the icon strip.

#include <imgui.h>

#include <cinttypes>

#include "panels/server_log_panels.h"
#include "panels/data_recorder_panel.h"
#include "panels/io_bit_grid.h"
#include "panels/panel_readouts.h"
#include "shell/editor_shell.h"
#include "ui/section_header.h"

namespace kv::editor {

namespace {

// The console's masks on the 18-bit grid, editable, without bit names.
bool draw_io_console_grid(const char* id, std::uint32_t& word) {
  const std::uint32_t edited = draw_io_bit_grid(id, word, {}, false);
  if (edited == word) return false;
  word = edited;
  return true;
}

unsigned long long count_of(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void EditorShell::draw_left_pane_view_(LeftPaneView view) {
  // Proxy, replay and timing panels
  if (draw_replay_timing_left_pane_(view)) return;
  // Simulation panel and PID graph
  if (draw_simulation_left_pane_(view)) return;
  // The other views come with their panels.
  if (draw_connection_panels_view_(view)) return;
  // Transformer chain panel
  if (draw_transformer_chain_view_(view)) return;
  // Scene outliner
  if (draw_scene_editing_left_pane_(view)) return;
  switch (view) {
    case LeftPaneView::server:
      draw_server_diagnostics_();
      break;
    case LeftPaneView::io_console:
      if (runtime_.io_state()) draw_io_console_();
      break;
    case LeftPaneView::data_recorder:
      if (data_recorder_vm_) draw_data_recorder_panel(*data_recorder_vm_);
      break;
    case LeftPaneView::settings:
      if (settings_vm_) draw_settings_panel(frame_.value_drags, *settings_vm_);
      break;
    default:
      break;
  }
}

void EditorShell::draw_server_diagnostics_() {
  if (ImGui::CollapsingHeader("Sensor Diag")) {
    const auto stats = runtime_.pipeline_service() ? runtime_.pipeline_service()->timing_stats()
                                                   : std::optional<kv::simulation::TimingStats>{};
    if (stats) {
      ui::label_value_row("Cycles", "%llu", count_of(stats->cycles));
      ui::label_value_row("Cycle p50", "%.2f ms", stats->cycle_p50_ms);
      ui::label_value_row("Cycle p99", "%.2f ms", stats->cycle_p99_ms);
      ui::label_value_row("Scan p50", "%.2f ms", stats->scan_p50_ms);
      ui::label_value_row("Scan p99", "%.2f ms", stats->scan_p99_ms);
      ui::label_value_row("Scan max", "%.2f ms", stats->scan_max_ms);
      ui::label_value_row("Boundary miss", "%llu", count_of(stats->boundary_misses));
      ui::label_value_row("Overruns", "%llu", count_of(stats->overruns));
    } else {
      ImGui::TextUnformatted("No scan source attached.");
    }
  }
  if (ImGui::CollapsingHeader("Logs", ImGuiTreeNodeFlags_DefaultOpen) && server_vm_) {
    draw_log_panel(*server_vm_);
  }
}

void EditorShell::draw_io_console_() {
  const IoBitGrid grid = io_bit_grid_ ? io_bit_grid_ : IoBitGrid(draw_io_console_grid);
  ImGui::TextWrapped(
      "Manual IO masks fed to the simulator's GF/GG/MF/MG responder. 18 bits, logical (1 = ON).");
  ImGui::Spacing();
  if (ui::section_header("\xEE\xA2\x90", "Inputs", true)) {
    ImGui::TextUnformatted("Manual");
    std::uint32_t word = runtime_.io_state()->console_inputs();
    if (grid("io_console_inputs", word)) runtime_.io_state()->set_console_inputs(word);
  }
  ImGui::Spacing();
  if (ui::section_header("\xEE\xA1\xB1", "Outputs", true)) {
    ImGui::TextUnformatted("Manual");
    std::uint32_t word = runtime_.io_state()->manual_outputs();
    if (grid("io_console_outputs_manual", word)) runtime_.io_state()->set_manual_outputs(word);
  }
}

}  // namespace kv::editor
