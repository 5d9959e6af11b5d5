#include "kv/scene/sensor_placement.h"

#include <cmath>
#include <optional>
#include <vector>

#include "kv/core/logging.h"
#include "kv/scene/components.h"
#include "kv/scene/scene_provider.h"
#include "kv/simulation/scene.h"

namespace kv::scene {
namespace {

using core::Vec2;

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 mul(Vec2 a, float s) { return {a.x * s, a.y * s}; }
float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

struct Box {
  Vec2 c;
  Vec2 a{1.0F, 0.0F};
  Vec2 b{0.0F, 1.0F};
  float ha = 0.0F;
  float hb = 0.0F;
};

struct Hit {
  Vec2 normal;
  float depth = 0.0F;
};

Vec2 perp(Vec2 a) { return {-a.y, a.x}; }

Box box_at(Vec2 c, float angle, float ha, float hb) {
  const Vec2 a{std::cos(angle), std::sin(angle)};
  return {c, a, perp(a), ha, hb};
}

// A segment of an outline counts as 1 mm thick, so a housing that straddles it is still caught.
Box segment_box(Vec2 p, Vec2 q) {
  const Vec2 d = sub(q, p);
  const float len = std::sqrt(dot(d, d));
  Box box;
  box.c = mul(add(p, q), 0.5F);
  if (len < 1e-6F) return box;
  box.a = mul(d, 1.0F / len);
  box.b = perp(box.a);
  box.ha = len * 0.5F;
  box.hb = 0.0005F;
  return box;
}

std::optional<Hit> box_box(const Box& body, const Box& obstacle) {
  const Vec2 axes[4] = {body.a, body.b, obstacle.a, obstacle.b};
  std::optional<Hit> best;
  for (Vec2 n : axes) {
    const float len2 = dot(n, n);
    if (len2 < 1e-12F) continue;
    n = mul(n, 1.0F / std::sqrt(len2));
    const float cb = dot(body.c, n);
    const float rb = body.ha * std::fabs(dot(body.a, n)) + body.hb * std::fabs(dot(body.b, n));
    const float co = dot(obstacle.c, n);
    const float ro =
        obstacle.ha * std::fabs(dot(obstacle.a, n)) + obstacle.hb * std::fabs(dot(obstacle.b, n));
    if (co - ro >= cb + rb || cb - rb >= co + ro) return std::nullopt;
    const float o1 = (co + ro) - (cb - rb);
    const float o2 = (cb + rb) - (co - ro);
    const Hit offer = o2 > o1 ? Hit{n, o1} : Hit{mul(n, -1.0F), o2};
    if (!best || offer.depth < best->depth) best = offer;
  }
  return best;
}

// Every shape as the ray cast sees it: its outline, each segment a 1 mm thick wall. A sensor
// inside a rectangle or an ellipse stands in a room, not in a solid block. A shape the scan does
// not see (switched off, or beyond the scene's bounds) is no obstacle either: a sensor pushed
// off it would move for nothing it could ever hit.
std::vector<Box> collect_obstacles(const ecs::Registry& registry, ecs::Entity sensor) {
  std::vector<Box> boxes;
  const auto* transforms = registry.find_pool<Transform2D>();
  if (transforms == nullptr) return boxes;
  for (const ecs::Entity e : transforms->entities()) {
    if (e == sensor || !registry.has<ShapeGeometry>(e) || !registry.has<Obstacle>(e) ||
        !is_active(registry, e)) {
      continue;
    }
    for (const auto& segment :
         shape_world_segments(transforms->get(e), registry.get<ShapeGeometry>(e), nullptr)) {
      if (simulation::Scene::within_bounds(segment))
        boxes.push_back(segment_box(segment.a, segment.b));
    }
  }
  return boxes;
}

// The deepest overlap of the housing with any obstacle; a later one wins only when it is strictly
// deeper.
std::optional<Hit> deepest_overlap(const std::vector<Box>& boxes, const Box& body) {
  std::optional<Hit> deepest;
  for (const Box& box : boxes) {
    const auto hit = box_box(body, box);
    if (hit && (!deepest || hit->depth > deepest->depth)) deepest = hit;
  }
  return deepest;
}

}  // namespace

Vec2 resolve_sensor_overlap(const ecs::Registry& registry, ecs::Entity sensor, Vec2 position,
                            float rotation, float body_width_mm, float body_depth_mm) {
  const std::vector<Box> boxes = collect_obstacles(registry, sensor);
  const float half_depth = body_depth_mm * 0.0005F;
  const float half_width = body_width_mm * 0.0005F;

  // A position is returned only once the very test that would start the next correction finds
  // it free, so a second correction (the next Open of the saved file) leaves it where it is.
  Vec2 p = position;
  for (int push = 0;; ++push) {
    const std::optional<Hit> deepest =
        deepest_overlap(boxes, box_at(p, rotation, half_depth, half_width));
    if (!deepest) return p;
    if (push == kMaxSensorPushes) break;
    // An obstacle whose extent overflows single precision offers a push of no finite length.
    const Vec2 next = add(p, mul(deepest->normal, deepest->depth + 0.0001F));
    if (!std::isfinite(next.x) || !std::isfinite(next.y)) break;
    p = next;
  }
  // Wedged: every way out runs into another outline. Wherever the pushes ended, the next Open
  // would push on from there, so the sensor keeps the place the file gave it.
  core::logger()->warn(
      "scene: sensor {} overlaps shapes that {} pushes do not clear; it stays at ({}, {})",
      entity_for_log(registry, sensor), kMaxSensorPushes, position.x, position.y);
  return position;
}

}  // namespace kv::scene
