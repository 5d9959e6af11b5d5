#pragma once
// The scan's polyline view and the cluster colouring of its echoes.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "canvas/line_list.h"
#include "canvas/scan_colouring.h"
#include "canvas/scan_points.h"

namespace kv::editor {

struct ScanClusterSummary {
  std::uint16_t max_id = 0;       // the highest cluster id among the present echoes
  std::uint32_t unclustered = 0;  // present echoes with id 0
};

// Writes each echo's cluster colour and counts the clusters. An echo of a hidden cluster is
// zeroed entirely, so nothing that tests for an echo draws it.
ScanClusterSummary colour_scan_clusters(std::vector<ScanEcho>& echoes,
                                        const std::vector<std::uint16_t>& ids, bool show_noise,
                                        const std::unordered_set<std::uint16_t>& hidden);

// For each echo slot separately, joins every valid echo to the previous valid echo of the same
// slot. Under the cluster scheme only echoes with a cluster id are valid and a change of id
// starts a new run; under the distance and intensity schemes an echo must pass the filter.
void append_scan_polylines(const std::vector<ScanEcho>& echoes, std::uint32_t step_count,
                           const ScanColorSettings& settings,
                           const std::vector<std::uint16_t>& cluster_ids, LineList& lines);

}  // namespace kv::editor
