/*
 * Colours the echoes by cluster in place and joins them into lines, one chain per echo slot. Under
 * the cluster scheme the lines take the colour stored in the echo, so colour_scan_clusters must
 * run before append_scan_polylines. Hidden clusters need no test in the second function, since
 * their echoes no longer count as present.
 */
#include "canvas/scan_polylines.h"

#include <algorithm>

#include "kv/scene/project_document.h"

namespace kv::editor {

ScanClusterSummary colour_scan_clusters(std::vector<ScanEcho>& echoes,
                                        const std::vector<std::uint16_t>& ids, bool show_noise,
                                        const std::unordered_set<std::uint16_t>& hidden) {
  ScanClusterSummary summary;
  const std::size_t count = std::min(echoes.size(), ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    ScanEcho& echo = echoes[i];
    const std::uint16_t id = ids[i];
    echo.color = cluster_color(id, show_noise);
    if (!echo.present()) continue;
    // Taken before the zeroing below, so hiding cluster 3 of 3 still reports a max_id of 3.
    summary.max_id = std::max(summary.max_id, id);
    if (id == 0) ++summary.unclustered;
    // The position is lost too, so showing the cluster again takes a freshly built echo array. Id
    // 0 is exempt from the hidden set.
    if (id != 0 && hidden.contains(id)) echo = ScanEcho{};
  }
  return summary;
}

void append_scan_polylines(const std::vector<ScanEcho>& echoes, std::uint32_t step_count,
                           const ScanColorSettings& settings,
                           const std::vector<std::uint16_t>& cluster_ids, LineList& lines) {
  if (step_count < 2 || echoes.size() < static_cast<std::size_t>(step_count) * 3U) return;
  const bool cluster = settings.scheme == kv::scene::ScanColorScheme::cluster;
  for (int k = 0; k < 3; ++k) {
    const ScanEcho* previous = nullptr;
    std::uint16_t previous_id = 0;
    for (std::size_t step = 0; step < step_count; ++step) {
      const std::size_t i = step * 3U + static_cast<std::size_t>(k);
      const ScanEcho& echo = echoes[i];
      // A skipped echo leaves `previous` alone, so the next line bridges the gap.
      if (!echo.present() || !settings.passes_filter(echo)) continue;
      const std::uint16_t id = i < cluster_ids.size() ? cluster_ids[i] : 0;
      if (cluster && id == 0) continue;
      // Ids 1, 1, 0, 1, 2, 2 give three lines: two within cluster 1, across the noise echo, and
      // one within cluster 2.
      if (previous != nullptr && (!cluster || id == previous_id)) {
        const std::uint32_t color = cluster ? echo.color : settings.color_for_echo(echo, k);
        lines.add_line({previous->x, previous->y}, {echo.x, echo.y}, color);
      }
      previous = &echo;
      previous_id = id;
    }
  }
}

}  // namespace kv::editor
