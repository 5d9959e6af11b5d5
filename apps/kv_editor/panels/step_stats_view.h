#pragma once
// The step statistics tab: window and pause controls, the step picker and the table of
// per-step figures with histograms and column extremes.

#include <imgui.h>

#include <cstddef>

#include "view_models/step_stats_view_model.h"

namespace kv::editor {

// The least time between two refreshes of the rows, in seconds of the GUI clock.
inline constexpr double kStepStatsRefreshSeconds = 0.2;

// Recomputes the rows when due: not paused and never computed or the interval passed; or at
// once, paused or not, when the rows no longer match the tracked steps. True when it did.
bool refresh_step_stats_rows(StepStatsViewModel& model, double now);

void draw_step_stats(StepStatsViewModel& model);
void draw_step_picker(StepStatsViewModel& model);
void draw_step_stats_table(StepStatsViewModel& model);
void draw_step_stats_summary_row(const StepStatsSummary& summary, bool maxima);
void draw_step_histogram(const StepStatsRow& row);
// Right-aligned text in the cell; the text is cut at 31 bytes.
void text_right_aligned(const char* format, ...) IM_FMTARGS(1);
// The value right-aligned, or a disabled "—" when absent.
void draw_stat_cell(bool present, const char* format, double value);

}  // namespace kv::editor
