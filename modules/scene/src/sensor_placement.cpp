#include "kv/scene/sensor_placement.h"

#include <cmath>
#include <optional>
#include <vector>

#include "kv/scene/components.h"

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

struct Circle {
  Vec2 c;
  float r = 0.0F;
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

// A line counts as 1 mm thick, so a housing that straddles it is still caught.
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

Vec2 to_world(const Transform2D& t, Vec2 q) {
  const float c = std::cos(t.rotation);
  const float s = std::sin(t.rotation);
  const float x = t.scale_x * q.x;
  const float y = t.scale_y * q.y;
  return {c * x - s * y + t.x, s * x + c * y + t.y};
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

std::optional<Hit> box_circle(const Box& body, const Circle& circle) {
  const Vec2 rel = sub(circle.c, body.c);
  const float la = dot(rel, body.a);
  const float lb = dot(rel, body.b);
  const float ca = std::fmax(-body.ha, std::fmin(body.ha, la));
  const float cb = std::fmax(-body.hb, std::fmin(body.hb, lb));
  const Vec2 k = add(body.c, add(mul(body.a, ca), mul(body.b, cb)));
  const Vec2 g = sub(circle.c, k);
  const float g2 = dot(g, g);
  if (g2 > circle.r * circle.r) return std::nullopt;
  const float glen = std::sqrt(g2);
  if (glen > 1e-6F) return Hit{mul(g, -1.0F / glen), circle.r - glen};
  const float ea = body.ha - std::fabs(la);
  const float eb = body.hb - std::fabs(lb);
  if (eb > ea) return Hit{la >= 0.0F ? mul(body.a, -1.0F) : body.a, circle.r + ea};
  return Hit{lb >= 0.0F ? mul(body.b, -1.0F) : body.b, circle.r + eb};
}

void collect_obstacles(const ecs::Registry& registry, ecs::Entity sensor, std::vector<Box>& boxes,
                       std::vector<Circle>& circles) {
  const auto* transforms = registry.find_pool<Transform2D>();
  if (transforms == nullptr) return;
  for (const ecs::Entity e : transforms->entities()) {
    if (e == sensor || !registry.has<ShapeGeometry>(e) || !registry.has<Obstacle>(e)) continue;
    const Transform2D& t = transforms->get(e);
    const ShapeGeometry& shape = registry.get<ShapeGeometry>(e);
    switch (shape.kind) {
      case ShapeKind::line: {
        const auto& line = std::get<LineShape>(shape.geometry);
        boxes.push_back(segment_box(to_world(t, line.a), to_world(t, line.b)));
        break;
      }
      case ShapeKind::rectangle: {
        const auto& rect = std::get<RectangleShape>(shape.geometry);
        boxes.push_back(box_at({t.x, t.y}, t.rotation, std::fabs(t.scale_x) * rect.width / 2.0F,
                               std::fabs(t.scale_y) * rect.height / 2.0F));
        break;
      }
      case ShapeKind::ellipse: {
        const auto& ellipse = std::get<EllipseShape>(shape.geometry);
        circles.push_back({{t.x, t.y},
                           std::fmax(std::fabs(t.scale_x), std::fabs(t.scale_y)) *
                               std::fmax(ellipse.semi_major, ellipse.semi_minor)});
        break;
      }
      case ShapeKind::polyline: {
        const auto& vertices = std::get<PolylineShape>(shape.geometry).vertices;
        for (std::size_t i = 1; i < vertices.size(); ++i) {
          boxes.push_back(segment_box(to_world(t, vertices[i - 1]), to_world(t, vertices[i])));
        }
        break;
      }
    }
  }
}

}  // namespace

Vec2 resolve_sensor_overlap(const ecs::Registry& registry, ecs::Entity sensor, Vec2 position,
                            float rotation, float body_width_mm, float body_depth_mm) {
  std::vector<Box> boxes;
  std::vector<Circle> circles;
  collect_obstacles(registry, sensor, boxes, circles);

  Vec2 p = position;
  for (int push = 0; push < kMaxSensorPushes; ++push) {
    const Box body = box_at(p, rotation, body_depth_mm * 0.0005F, body_width_mm * 0.0005F);
    std::optional<Hit> deepest;
    const auto keep = [&deepest](const std::optional<Hit>& hit) {
      if (hit && (!deepest || hit->depth > deepest->depth)) deepest = hit;
    };
    for (const Box& box : boxes) keep(box_box(body, box));
    for (const Circle& circle : circles) keep(box_circle(body, circle));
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
