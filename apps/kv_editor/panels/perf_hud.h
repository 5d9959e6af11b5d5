#pragma once
// The performance HUD in the work area's top-right corner, left of the right-hand icon strip and
// above the panes: frame-time statistics of the last 240 frames, a plot of them and the
// renderer's counters of the last frame. UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view_models/frame_time_ring.h"

namespace kv::editor {

// What the renderer counted in its last frame. The GPU times are in ticks of the timer
// frequency; a frequency of 0 means there was no timing, a memory maximum of 0 no figure.
struct RendererFrameStats {
  int draws = 0;
  int blits = 0;
  int views = 0;
  std::int64_t gpu_memory_used = 0;  // bytes
  std::int64_t gpu_memory_max = 0;
  std::int64_t gpu_time_begin = 0;
  std::int64_t gpu_time_end = 0;
  std::int64_t gpu_timer_frequency = 0;
};

struct PerfHudStats {
  std::size_t count = 0;
  double mean = 0.0;
  float min = 0.0F;
  float max = 0.0F;
  float p99 = 0.0F;
};

// The ring's samples, oldest first.
std::vector<float> perf_hud_samples(const FrameTimeRing& ring);
// Statistics of the samples; all 0 without one. p99 is the sorted value at (count - 1) x 0.99.
PerfHudStats perf_hud_stats(const std::vector<float>& samples);
// "frame %llu", "avg %6.2f ms  (%5.1f FPS)" (0 FPS for a mean of 0) and
// "min %6.2f  max %6.2f  p99 %6.2f".
std::vector<std::string> perf_hud_frame_lines(std::uint64_t frames, const PerfHudStats& stats);
// "draws %4d  blits %3d  views %3d", then "gpu mem %.1f / %.1f MB" with a memory maximum and
// "gpu %5.2f ms" with a timer frequency.
std::vector<std::string> perf_hud_renderer_lines(const RendererFrameStats& renderer);
// The plot's upper bound: twice the mean, at least 33 ms.
float perf_hud_plot_max(double mean);

// The HUD window "##perf_hud", only while `visible`; the renderer lines only with `renderer`.
void draw_perf_hud(const FrameTimeRing& ring, bool visible,
                   const std::optional<RendererFrameStats>& renderer);

}  // namespace kv::editor
