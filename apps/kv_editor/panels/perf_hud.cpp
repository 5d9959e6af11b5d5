/*
 * Draws a small overlay of frame times and renderer counters. The ring is unrolled into time
 * order, statistics are computed from that list, and the text lines are built by functions that
 * make no GUI calls; draw_perf_hud puts the results on screen. The unrolled samples serve both the
 * statistics and the plot, so the two describe the same frames.
 */
#include "panels/perf_hud.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <numeric>

#include "panels/left_icon_strip.h"

namespace kv::editor {

std::vector<float> perf_hud_samples(const FrameTimeRing& ring) {
  std::vector<float> out;
  out.reserve(ring.count);
  // In a full ring `next` is the oldest sample as well as the next slot to be written. With next
  // at 10 the order is 10 to the end, then 0 to 9. Before that the samples simply start at 0.
  if (ring.count == FrameTimeRing::kCapacity) {
    out.insert(out.end(), ring.values.begin() + static_cast<std::ptrdiff_t>(ring.next),
               ring.values.end());
    out.insert(out.end(), ring.values.begin(),
               ring.values.begin() + static_cast<std::ptrdiff_t>(ring.next));
  } else {
    out.insert(out.end(), ring.values.begin(),
               ring.values.begin() + static_cast<std::ptrdiff_t>(ring.count));
  }
  return out;
}

PerfHudStats perf_hud_stats(const std::vector<float>& samples) {
  PerfHudStats stats;
  // Without this guard the mean would divide by zero, and front and back would read an empty
  // vector.
  if (samples.empty()) return stats;
  // Sorts a copy, because the caller goes on to plot the samples in time order.
  std::vector<float> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  stats.count = sorted.size();
  const double sum = std::accumulate(sorted.begin(), sorted.end(), 0.0, [](double acc, float v) {
    return acc + static_cast<double>(v);
  });
  stats.mean = sum / static_cast<double>(stats.count);
  stats.min = sorted.front();
  stats.max = sorted.back();
  stats.p99 =
      sorted[static_cast<std::size_t>(std::floor(static_cast<double>(stats.count - 1) * 0.99))];
  return stats;
}

namespace {

// Between the HUD and what it keeps clear of.
constexpr float kPerfHudMargin = 10.0F;

// Text beyond 95 characters is cut. The arguments pass through a template, so each must already
// have the exact type its format asks for; hence the casts at the calls.
template <typename... Args>
std::string printed(const char* format, Args... args) {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

}  // namespace

std::vector<std::string> perf_hud_frame_lines(std::uint64_t frames, const PerfHudStats& stats) {
  return {printed("frame %llu", static_cast<unsigned long long>(frames)),
          printed("avg %6.2f ms  (%5.1f FPS)", stats.mean,
                  stats.mean > 0.0 ? 1000.0 / stats.mean : 0.0),
          printed("min %6.2f  max %6.2f  p99 %6.2f", static_cast<double>(stats.min),
                  static_cast<double>(stats.max), static_cast<double>(stats.p99))};
}

std::vector<std::string> perf_hud_renderer_lines(const RendererFrameStats& renderer) {
  std::vector<std::string> lines;
  lines.push_back(
      printed("draws %4d  blits %3d  views %3d", renderer.draws, renderer.blits, renderer.views));
  if (renderer.gpu_memory_max > 0) {
    constexpr double kMiB = 1024.0 * 1024.0;
    lines.push_back(printed("gpu mem %.1f / %.1f MB",
                            static_cast<double>(renderer.gpu_memory_used) / kMiB,
                            static_cast<double>(renderer.gpu_memory_max) / kMiB));
  }
  if (renderer.gpu_timer_frequency > 0) {
    // Ticks become milliseconds: 20000 ticks at a frequency of 10000000 give 2.00 ms. The caller's
    // check on the frequency also prevents a division by zero.
    lines.push_back(printed("gpu %5.2f ms",
                            static_cast<double>(renderer.gpu_time_end - renderer.gpu_time_begin) *
                                1000.0 / static_cast<double>(renderer.gpu_timer_frequency)));
  }
  return lines;
}

// A mean of 10 ms keeps the bound at 33, and a mean of 25 raises it to 50. It follows the mean and
// not the maximum, so one long frame does not flatten the rest of the curve.
float perf_hud_plot_max(double mean) { return std::max(static_cast<float>(2.0 * mean), 33.0F); }

void draw_perf_hud(const FrameTimeRing& ring, bool visible,
                   const std::optional<RendererFrameStats>& renderer) {
  if (!visible) return;
  // Clear of the window's right-hand column: the icon strip stands there (the maximize exit pill
  // in the maximized layout), and a click on it would draw it over the HUD's numbers.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot (1, 0) pins the window's top-right corner, so the automatic resize grows it to the
  // left and downwards.
  ImGui::SetNextWindowPos(
      ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - kIconStripWidth - kPerfHudMargin,
             viewport->WorkPos.y + kPerfHudMargin),
      ImGuiCond_Always, ImVec2(1.0F, 0.0F));
  ImGui::SetNextWindowBgAlpha(0.75F);
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("##perf_hud", nullptr, kFlags)) {
    // An overlay: above the panes and strips whichever of them was clicked last, or they would
    // cover it. A window that comes up later in the frame (a dialog, a tooltip) still goes on top.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const std::vector<float> samples = perf_hud_samples(ring);
    const PerfHudStats stats = perf_hud_stats(samples);
    for (const std::string& line : perf_hud_frame_lines(ring.frames, stats)) {
      ImGui::TextUnformatted(line.c_str());
    }
    ImGui::PlotLines("##frame_ms", samples.data(), static_cast<int>(samples.size()), 0, nullptr,
                     0.0F, perf_hud_plot_max(stats.mean), ImVec2(220.0F, 50.0F));
    if (renderer) {
      ImGui::Separator();
      for (const std::string& line : perf_hud_renderer_lines(*renderer)) {
        ImGui::TextUnformatted(line.c_str());
      }
    }
  }
  // End is owed even when Begin returns false, unlike the menu and combo calls of ImGui.
  ImGui::End();
}

}  // namespace kv::editor
