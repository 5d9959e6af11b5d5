#include "kv/scene/sensor_placement.h"

#include <cmath>
#include <optional>
#include <vector>

#include "kv/scene/components.h"
#include "kv/scene/scene_provider.h"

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
// inside a rectangle or an ellipse stands in a room, not in a solid block.
std::vector<Box> collect_obstacles(const ecs::Registry& registry, ecs::Entity sensor) {
  std::vector<Box> boxes;
  const auto* transforms = registry.find_pool<Transform2D>();
  if (transforms == nullptr) return boxes;
  for (const ecs::Entity e : transforms->entities()) {
    if (e == sensor || !registry.has<ShapeGeometry>(e) || !registry.has<Obstacle>(e)) continue;
    for (const auto& segment :
         shape_world_segments(transforms->get(e), registry.get<ShapeGeometry>(e), nullptr)) {
      boxes.push_back(segment_box(segment.a, segment.b));
    }
  }
  return boxes;
}

}  // namespace

Vec2 resolve_sensor_overlap(const ecs::Registry& registry, ecs::Entity sensor, Vec2 position,
                            float rotation, float body_width_mm, float body_depth_mm) {
  const std::vector<Box> boxes = collect_obstacles(registry, sensor);

  Vec2 p = position;
  for (int push = 0; push < kMaxSensorPushes; ++push) {
    const Box body = box_at(p, rotation, body_depth_mm * 0.0005F, body_width_mm * 0.0005F);
    std::optional<Hit> deepest;
    const auto keep = [&deepest](const std::optional<Hit>& hit) {
      if (hit && (!deepest || hit->depth > deepest->depth)) deepest = hit;
    };
    for (const Box& box : boxes) keep(box_box(body, box));
    if (!deepest) break;
    // An obstacle whose extent overflows single precision offers a push of no finite length;
    // the sensor stays where it is rather than move to a position no file can hold.
    const Vec2 next = add(p, mul(deepest->normal, deepest->depth + 0.0001F));
    if (!std::isfinite(next.x) || !std::isfinite(next.y)) break;
    p = next;
  }
  return p;
}

}  // namespace kv::scene
