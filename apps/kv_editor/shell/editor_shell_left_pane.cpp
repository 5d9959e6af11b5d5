// The left pane's body: one view at a time, chosen by the icon strip, drawn through one table.

#include <imgui.h>

#include <array>
#include <cinttypes>
#include <cstddef>

#include "panels/data_recorder_panel.h"
#include "panels/io_bit_grid.h"
#include "panels/panel_readouts.h"
#include "panels/server_log_panels.h"
#include "panels/settings_panel.h"
#include "runtime/editor_runtime.h"
#include "shell/editor_frame.h"
#include "shell/editor_shell.h"
#include "shell/panel_view_models.h"
#include "ui/section_header.h"

namespace kv::editor {

namespace {

// The console's masks on the 18-bit grid, editable, without bit names.
bool draw_io_console_grid(const char* id, std::uint32_t& word) {
  // The grid returns the edited word, and comparing it with the old one yields the changed flag
  // that callers use to decide whether to write back.
  const std::uint32_t edited = draw_io_bit_grid(id, word, {}, false);
  if (edited == word) return false;
  word = edited;
  return true;
}

// On some platforms std::uint64_t is unsigned long, while %llu needs unsigned long long; the cast
// makes the variadic argument match everywhere.
unsigned long long count_of(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void EditorShell::draw_left_pane_view_(LeftPaneView view) {
  // One entry a view, in the views' order; a view's panel lives with its feature's file.
  using ViewDraw = void (EditorShell::*)();
  // The view's numeric value is the index, so the rows must follow the enumeration's order. Two
  // swapped rows would still compile and draw the wrong panel.
  static constexpr std::array<ViewDraw, 12> kViews = {
      nullptr,                                    // none
      &EditorShell::draw_scene_view_,             // scene
      &EditorShell::draw_simulation_view_,        // simulation
      &EditorShell::draw_transformers_view_,      // transformers
      &EditorShell::draw_player_view_,            // player
      &EditorShell::draw_connection_view_,        // connection
      &EditorShell::draw_proxy_connection_view_,  // proxy connection
      &EditorShell::draw_raw_recorder_view_,      // raw recorder
      &EditorShell::draw_server_view_,            // server
      &EditorShell::draw_data_recorder_view_,     // data recorder
      &EditorShell::draw_settings_view_,          // settings
      &EditorShell::draw_io_console_view_,        // IO console
  };
  // Ties the table's length to io_console's value, here 11 + 1 = 12. It checks the size only, not
  // the order, and a row left out would leave a null entry at the end.
  static_assert(kViews.size() == static_cast<std::size_t>(LeftPaneView::io_console) + 1);
  // A negative value would turn into a huge index here, so the single upper bound below covers
  // both ends.
  const auto index = static_cast<std::size_t>(view);
  // A value outside the enumeration (a stored number) draws nothing.
  if (index >= kViews.size() || kViews[index] == nullptr) return;
  (this->*kViews[index])();
}

void EditorShell::draw_data_recorder_view_() {
  if (view_models_->data_recorder) draw_data_recorder_panel(*view_models_->data_recorder);
}

// The drag state is passed from frame_ because this function runs anew each frame and a drag spans
// several of them.
void EditorShell::draw_settings_view_() {
  if (view_models_->settings) draw_settings_panel(frame_->value_drags, *view_models_->settings);
}

// The timing statistics are fetched only while their header is open. An absent pipeline service
// gives an empty optional, so it ends in the same message as a service that has no statistics to
// offer.
void EditorShell::draw_server_diagnostics_() {
  if (ImGui::CollapsingHeader("Sensor Diag")) {
    const auto stats = runtime_->pipeline_service() ? runtime_->pipeline_service()->timing_stats()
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
  // The header call stands first in the condition, so the header shows even without a server view
  // model; swapping the operands would hide it.
  if (ImGui::CollapsingHeader("Logs", ImGuiTreeNodeFlags_DefaultOpen) && view_models_->server) {
    draw_log_panel(*view_models_->server);
  }
}

void EditorShell::draw_io_console_view_() {
  if (!runtime_->io_state()) return;
  // A grid set in io_bit_grid_ replaces the default one. Either must return true only when it
  // changed the word, because that result alone triggers the setters below.
  const IoBitGrid grid = io_bit_grid_ ? io_bit_grid_ : IoBitGrid(draw_io_console_grid);
  ImGui::TextWrapped(
      "Manual IO masks fed to the simulator's GF/GG/MF/MG responder. 18 bits, logical (1 = ON).");
  ImGui::Spacing();
  if (ui::section_header("\xEE\xA2\x90", "Inputs", true)) {
    ImGui::TextUnformatted("Manual");
    // The grid edits a local copy, read anew each frame. It is written back only after an edit, so
    // a mask changed elsewhere shows up here instead of being overwritten by an old copy.
    std::uint32_t word = runtime_->io_state()->console_inputs();
    if (grid("io_console_inputs", word)) runtime_->io_state()->set_console_inputs(word);
  }
  ImGui::Spacing();
  if (ui::section_header("\xEE\xA1\xB1", "Outputs", true)) {
    ImGui::TextUnformatted("Manual");
    std::uint32_t word = runtime_->io_state()->manual_outputs();
    // The id differs from the inputs grid's because ImGui tells widgets apart by id, and both
    // grids can be open in the same pane.
    if (grid("io_console_outputs_manual", word)) runtime_->io_state()->set_manual_outputs(word);
  }
}

}  // namespace kv::editor
