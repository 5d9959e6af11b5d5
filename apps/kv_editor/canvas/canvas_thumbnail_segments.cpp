/*
 * Runs the canvas drawing functions into temporary lists and reduces the result to plain segments
 * for entities, pulse marks and sensor bodies. Lines pass through pair by pair; triangles are cut
 * down to the edges used once, found by counting edges under a key that ignores direction. Each
 * group goes through the same two temporary lists in turn.
 */
#include "canvas/canvas_thumbnail_segments.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kv::editor {

namespace {

using Point = std::pair<float, float>;
using Edge = std::pair<Point, Point>;

// Endpoints are put in order so that both directions give one key; coordinates must match exactly
// to count as shared.
Edge undirected(const CanvasVertex& a, const CanvasVertex& b) {
  Point p{a.x, a.y};
  Point q{b.x, b.y};
  if (q < p) std::swap(p, q);
  return {p, q};
}

ThumbnailSegment segment(const CanvasVertex& a, const CanvasVertex& b) {
  return {a.x, a.y, b.x, b.y};
}

}  // namespace

void append_outline_segments(const LineList& lines, const LineList& triangles,
                             std::vector<ThumbnailSegment>& out) {
  const auto& lv = lines.vertices;
  for (std::size_t i = 0; i + 1 < lv.size(); i += 2) out.push_back(segment(lv[i], lv[i + 1]));

  // Edges in first-seen order with their use counts, so the output order follows the list.
  const auto& tv = triangles.vertices;
  std::map<Edge, int> uses;
  std::vector<std::pair<Edge, ThumbnailSegment>> order;
  for (std::size_t i = 0; i + 2 < tv.size(); i += 3) {
    const CanvasVertex* t[3] = {&tv[i], &tv[i + 1], &tv[i + 2]};
    for (int k = 0; k < 3; ++k) {
      const CanvasVertex& a = *t[k];
      const CanvasVertex& b = *t[(k + 1) % 3];
      const Edge e = undirected(a, b);
      if (e.first == e.second) continue;
      if (uses[e]++ == 0) order.emplace_back(e, segment(a, b));
    }
  }
  // Counts are final only now. Triangles ABC and ACD use AC twice, leaving AB, BC, CD and DA.
  for (const auto& [edge, seg] : order) {
    if (uses[edge] == 1) out.push_back(seg);
  }
}

ThumbnailSegmentLists collect_thumbnail_segments(const ThumbnailCollectInput& in) {
  ThumbnailSegmentLists out;
  LineList lines;
  LineList triangles;
  if (in.draw_entities) {
    draw_scene_entities(
        {in.registry, in.time, lines, triangles, in.detection_only, SceneOutputState{}, 0.0F, {}});
    append_outline_segments(lines, triangles, out.entity_outlines);
  }
  if (in.pulses != nullptr) {
    // Emptied first, or the entity outlines would be added again as pulse marks.
    lines.clear();
    triangles.clear();
    draw_pulse_markers(*in.pulses, in.now, triangles);
    append_outline_segments(lines, triangles, out.pulse_marks);
  }
  if (in.profiles != nullptr) {
    lines.clear();
    triangles.clear();
    draw_sensor_bodies(in.registry, *in.profiles, lines);
    append_outline_segments(lines, triangles, out.sensor_bodies);
  }
  out.sensor_pose = find_primary_sensor_pose(in.registry);
  return out;
}

}  // namespace kv::editor
