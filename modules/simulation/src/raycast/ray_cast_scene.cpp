#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "kv/core/logging.h"
#include "kv/simulation/scene.h"

namespace kv::simulation {

// Where segments come close to one another, for Scene::View::crowded_near: per segment, the
// stretches of it (fractions from a to b) within `distance` of another segment.
struct SegmentCrowding {
  float distance = 0.0F;
  std::vector<kv::core::Vec2> along;  // per segment: (b - a) / |b - a|^2; (0, 0) when degenerate
  std::vector<std::uint32_t> first;   // per segment, and one past the last: into `stretches`
  std::vector<Scene::Stretch> stretches;
};

namespace {

void on_device_error(void* /*user*/, RTCError code, const char* message) {
  kv::core::logger()->error("Embree error {}: {}", static_cast<int>(code),
                            message != nullptr ? message : "(null)");
}

bool finite_within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// NaN compares false both ways, so a plain clamp would let it through.
float clamp_or_zero(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

kv::core::Vec2 segment_normal(const Scene::Segment& s) {
  const double dx = static_cast<double>(s.b.x) - s.a.x;
  const double dy = static_cast<double>(s.b.y) - s.a.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len <= 1e-8) return {};
  return {static_cast<float>(dy / len), static_cast<float>(-dx / len)};
}

// Vertices are keyed by their micrometre coordinates so that outlines meeting at a corner share
// the corner and the mesh stays watertight there.
struct VertexKey {
  std::int64_t x;
  std::int64_t y;
  std::int64_t z;
  bool operator==(const VertexKey&) const = default;
};

std::uint64_t fnv1a(std::int64_t v) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) {
    h ^= (u >> (8 * i)) & 0xFFU;
    h *= 0x100000001B3ULL;
  }
  return h;
}

struct VertexKeyHash {
  std::size_t operator()(const VertexKey& k) const noexcept {
    return static_cast<std::size_t>(((fnv1a(k.x) * 1000003ULL) ^ fnv1a(k.y)) * 1000003ULL ^
                                    fnv1a(k.z));
  }
};

struct SceneHandle {
  RTCScene scene = nullptr;
  SceneHandle() = default;
  explicit SceneHandle(RTCScene s) : scene(s) {}
  SceneHandle(const SceneHandle&) = delete;
  SceneHandle& operator=(const SceneHandle&) = delete;
  ~SceneHandle() {
    if (scene != nullptr) rtcReleaseScene(scene);
  }
  RTCScene release() { return std::exchange(scene, nullptr); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

struct D2 {
  double x;
  double y;
};
D2 d2(kv::core::Vec2 v) { return {v.x, v.y}; }
D2 sub(D2 a, D2 b) { return {a.x - b.x, a.y - b.y}; }
double dot(D2 a, D2 b) { return a.x * b.x + a.y * b.y; }

// Below this length a segment is a point: every point near it counts as crowded.
constexpr double kDegenerateM = 1e-6;

double point_segment_distance(D2 p, const Scene::Segment& t) {
  const D2 a = d2(t.a);
  const D2 f = sub(d2(t.b), a);
  const double ff = dot(f, f);
  const double s = ff > 0.0 ? std::clamp(dot(sub(p, a), f) / ff, 0.0, 1.0) : 0.0;
  const D2 q{a.x + s * f.x - p.x, a.y + s * f.y - p.y};
  return std::sqrt(dot(q, q));
}

// The fractions of `s` within r of `t`, padded outward: every point of s within r of t lies in
// it. A point x of t within r of s lies within r of s's line, and its projection on that line
// lies within r of the point of s: so the projections of the part of t inside that band,
// padded by r, hold every such point.
std::optional<Scene::Stretch> crowded_stretch(const Scene::Segment& s, const Scene::Segment& t,
                                              double r) {
  const D2 a = d2(s.a);
  const D2 e = sub(d2(s.b), a);
  const double ee = dot(e, e);
  if (ee <= kDegenerateM * kDegenerateM) {
    if (point_segment_distance(a, t) > r + kDegenerateM) return std::nullopt;
    return Scene::Stretch{-std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity()};
  }
  const double len = std::sqrt(ee);
  const D2 n{-e.y / len, e.x / len};
  const D2 ta = d2(t.a);
  const D2 f = sub(d2(t.b), ta);
  // Signed distance from s's line along t: h0 + h1 * k for k in [0, 1].
  const double h0 = dot(n, sub(ta, a));
  const double h1 = dot(n, f);
  double k0 = 0.0;
  double k1 = 1.0;
  if (std::fabs(h1) < 1e-12) {
    if (std::fabs(h0) > r) return std::nullopt;
  } else {
    double lo = (-r - h0) / h1;
    double hi = (r - h0) / h1;
    if (lo > hi) std::swap(lo, hi);
    k0 = std::max(k0, lo);
    k1 = std::min(k1, hi);
    if (k0 > k1) return std::nullopt;
  }
  const double u0 = dot(e, sub(D2{ta.x + k0 * f.x, ta.y + k0 * f.y}, a)) / ee;
  const double u1 = dot(e, sub(D2{ta.x + k1 * f.x, ta.y + k1 * f.y}, a)) / ee;
  const double pad = r / len;
  const double from = std::min(u0, u1) - pad;
  const double to = std::max(u0, u1) + pad;
  if (to < 0.0 || from > 1.0) return std::nullopt;
  return Scene::Stretch{static_cast<float>(from), static_cast<float>(to)};
}

SegmentCrowding find_crowding(const std::vector<Scene::Segment>& segs) {
  SegmentCrowding out;
  const std::size_t n = segs.size();
  out.first.assign(n + 1, 0);
  out.along.resize(n);
  float extent = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    const Scene::Segment& s = segs[i];
    extent =
        std::max({extent, std::fabs(s.a.x), std::fabs(s.a.y), std::fabs(s.b.x), std::fabs(s.b.y)});
    const D2 e = sub(d2(s.b), d2(s.a));
    const double ee = dot(e, e);
    out.along[i] = ee <= kDegenerateM * kDegenerateM
                       ? kv::core::Vec2{}
                       : kv::core::Vec2{static_cast<float>(e.x / ee), static_cast<float>(e.y / ee)};
  }
  // A millimetre, and room beyond it for the rounding of single-precision coordinates of this
  // size (a hit point, the fraction worked out from it, the ray tracer's own).
  const double r = 1e-3 + 32.0 * std::numeric_limits<float>::epsilon() * extent;
  out.distance = static_cast<float>(r);
  if (n < 2) return out;

  // Pairs from a grid of cells, each segment in every cell its box (grown by r) touches; a
  // pair is looked at in the cell of the low corner of where its boxes overlap, so once.
  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes(n);
  Box all{1e300, 1e300, -1e300, -1e300};
  for (std::size_t i = 0; i < n; ++i) {
    const Scene::Segment& s = segs[i];
    boxes[i] = {std::min<double>(s.a.x, s.b.x) - r, std::min<double>(s.a.y, s.b.y) - r,
                std::max<double>(s.a.x, s.b.x) + r, std::max<double>(s.a.y, s.b.y) + r};
    all = {std::min(all.x0, boxes[i].x0), std::min(all.y0, boxes[i].y0),
           std::max(all.x1, boxes[i].x1), std::max(all.y1, boxes[i].y1)};
  }
  const double width = all.x1 - all.x0;
  const double height = all.y1 - all.y0;
  // About one cell per segment to begin with, fewer while the boxes would fill too many cells.
  double cell = std::max(std::sqrt(width * height / static_cast<double>(n)), 4.0 * r);
  std::size_t nx = 0;
  std::size_t ny = 0;
  const auto cells_of = [&](const Box& b, std::size_t& cx0, std::size_t& cy0, std::size_t& cx1,
                            std::size_t& cy1) {
    cx0 = std::min(nx - 1, static_cast<std::size_t>((b.x0 - all.x0) / cell));
    cy0 = std::min(ny - 1, static_cast<std::size_t>((b.y0 - all.y0) / cell));
    cx1 = std::min(nx - 1, static_cast<std::size_t>((b.x1 - all.x0) / cell));
    cy1 = std::min(ny - 1, static_cast<std::size_t>((b.y1 - all.y0) / cell));
  };
  std::size_t entries = 0;
  for (;;) {
    nx = static_cast<std::size_t>(width / cell) + 1;
    ny = static_cast<std::size_t>(height / cell) + 1;
    entries = 0;
    for (const Box& b : boxes) {
      std::size_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
      cells_of(b, cx0, cy0, cx1, cy1);
      entries += (cx1 - cx0 + 1) * (cy1 - cy0 + 1);
    }
    if (nx * ny <= 4 * n + 1024 && entries <= 32 * n + 65536) break;
    cell *= 2.0;
  }
  std::vector<std::uint32_t> cell_first(nx * ny + 1, 0);
  for (const Box& b : boxes) {
    std::size_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cells_of(b, cx0, cy0, cx1, cy1);
    for (std::size_t cy = cy0; cy <= cy1; ++cy) {
      for (std::size_t cx = cx0; cx <= cx1; ++cx) ++cell_first[cy * nx + cx + 1];
    }
  }
  for (std::size_t c = 0; c < nx * ny; ++c) cell_first[c + 1] += cell_first[c];
  std::vector<std::uint32_t> members(entries);
  {
    std::vector<std::uint32_t> fill(cell_first.begin(), cell_first.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
      cells_of(boxes[i], cx0, cy0, cx1, cy1);
      for (std::size_t cy = cy0; cy <= cy1; ++cy) {
        for (std::size_t cx = cx0; cx <= cx1; ++cx) {
          members[fill[cy * nx + cx]++] = static_cast<std::uint32_t>(i);
        }
      }
    }
  }
  // A scene where segments cross one another by the thousand (a dense tangle of long walls)
  // would take seconds and a great deal of memory to map: past these budgets the scene is left
  // unmapped, and every point counts as crowded (bounces are then cast as they come).
  const std::size_t pair_budget = 16 * n + (std::size_t{1} << 16);
  const std::size_t stretch_budget = 4 * n + (std::size_t{1} << 12);
  const auto unmapped = [n] {
    SegmentCrowding none;
    none.first.assign(n + 1, 0);
    none.along.assign(n, kv::core::Vec2{});
    return none;  // distance 0: nothing is ever answered for
  };
  std::size_t examined = 0;
  std::vector<std::pair<std::uint32_t, Scene::Stretch>> found;
  for (std::size_t c = 0; c < nx * ny; ++c) {
    const std::size_t members_here = cell_first[c + 1] - cell_first[c];
    examined += members_here * (members_here - (members_here > 0 ? 1 : 0)) / 2;
    if (examined > pair_budget || found.size() > stretch_budget) return unmapped();
    for (std::uint32_t x = cell_first[c]; x < cell_first[c + 1]; ++x) {
      for (std::uint32_t y = x + 1; y < cell_first[c + 1]; ++y) {
        const std::uint32_t i = members[x];
        const std::uint32_t j = members[y];
        const Box& bi = boxes[i];
        const Box& bj = boxes[j];
        const Box both{std::max(bi.x0, bj.x0), std::max(bi.y0, bj.y0), std::min(bi.x1, bj.x1),
                       std::min(bi.y1, bj.y1)};
        if (both.x0 > both.x1 || both.y0 > both.y1) continue;
        std::size_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
        cells_of(both, cx0, cy0, cx1, cy1);
        if (cy0 * nx + cx0 != c) continue;
        if (const auto on_i = crowded_stretch(segs[i], segs[j], r)) found.push_back({i, *on_i});
        if (const auto on_j = crowded_stretch(segs[j], segs[i], r)) found.push_back({j, *on_j});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second.from < y.second.from;
  });
  // Overlapping stretches of one segment become one.
  for (std::size_t k = 0; k < found.size(); ++k) {
    const auto [segment, stretch] = found[k];
    if (k > 0 && found[k - 1].first == segment && stretch.from <= out.stretches.back().to) {
      out.stretches.back().to = std::max(out.stretches.back().to, stretch.to);
      continue;
    }
    out.stretches.push_back(stretch);
    ++out.first[segment + 1];
  }
  for (std::size_t i = 0; i < n; ++i) out.first[i + 1] += out.first[i];
  return out;
}

}  // namespace

class Scene::Impl {
 public:
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  std::vector<Segment> segments;
  std::vector<Region> regions;
  std::vector<kv::core::Vec2> region_axes;
  std::vector<kv::core::Vec2> normals;
  std::vector<std::uint64_t> owners;
  bool any_transmissive = false;
  std::size_t vertex_count = 0;
  SegmentCrowding crowding;
  mutable std::mutex mutex;  // guards the fields above; a scan holds it throughout
  std::mutex rebuild_mutex;  // one rebuild at a time; never held by scans
  std::atomic<std::int64_t> memory_used{0};
  std::atomic<std::int64_t> memory_limit{0};

  static bool on_memory(void* user, ssize_t bytes, bool post) {
    auto* self = static_cast<Impl*>(user);
    const auto delta = static_cast<std::int64_t>(bytes);
    const std::int64_t used = self->memory_used.fetch_add(delta) + delta;
    const std::int64_t limit = self->memory_limit.load();
    if (delta > 0 && !post && limit > 0 && used > limit) {
      self->memory_used.fetch_sub(delta);
      return false;
    }
    return true;
  }

  RTCScene build(const std::vector<Segment>& segs, std::size_t* vertex_count) const;
};

RTCScene Scene::Impl::build(const std::vector<Segment>& segs, std::size_t* vertex_count) const {
  *vertex_count = 0;
  rtcGetDeviceError(device);  // forget errors that belong to earlier calls
  SceneHandle next(rtcNewScene(device));
  if (next.scene == nullptr) fail("kv::simulation::Scene: failed to create Embree scene");
  rtcSetSceneBuildQuality(next.scene, RTC_BUILD_QUALITY_MEDIUM);
  rtcSetSceneFlags(next.scene, RTC_SCENE_FLAG_ROBUST);

  if (!segs.empty()) {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    vertices.reserve(segs.size() * 12);
    indices.reserve(segs.size() * 6);
    std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash> seen;
    seen.reserve(segs.size() * 4);
    auto vertex = [&](float x, float y, float z) -> std::uint32_t {
      const VertexKey key{std::llround(static_cast<double>(x) * 1e6),
                          std::llround(static_cast<double>(y) * 1e6),
                          std::llround(static_cast<double>(z) * 1e6)};
      auto [it, inserted] = seen.try_emplace(key, static_cast<std::uint32_t>(vertices.size() / 3));
      if (inserted) {
        vertices.push_back(x);
        vertices.push_back(y);
        vertices.push_back(z);
      }
      return it->second;
    };
    for (const auto& s : segs) {
      const std::uint32_t a_lo = vertex(s.a.x, s.a.y, -1.0F);
      const std::uint32_t b_lo = vertex(s.b.x, s.b.y, -1.0F);
      const std::uint32_t b_hi = vertex(s.b.x, s.b.y, 1.0F);
      const std::uint32_t a_hi = vertex(s.a.x, s.a.y, 1.0F);
      indices.insert(indices.end(), {a_lo, b_lo, b_hi, a_lo, b_hi, a_hi});
    }

    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    if (geom == nullptr) fail("kv::simulation::Scene: failed to allocate Embree buffers");
    *vertex_count = vertices.size() / 3;
    void* vbuf = rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                         3 * sizeof(float), *vertex_count);
    void* ibuf = vbuf == nullptr
                     ? nullptr
                     : rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                               3 * sizeof(std::uint32_t), segs.size() * 2);
    if (vbuf == nullptr || ibuf == nullptr) {
      rtcReleaseGeometry(geom);
      fail("kv::simulation::Scene: failed to allocate Embree buffers");
    }
    std::memcpy(vbuf, vertices.data(), vertices.size() * sizeof(float));
    std::memcpy(ibuf, indices.data(), indices.size() * sizeof(std::uint32_t));
    rtcCommitGeometry(geom);
    rtcAttachGeometry(next.scene, geom);
    rtcReleaseGeometry(geom);
  }
  rtcCommitScene(next.scene);
  // A failed build is reported through the device, not through the commit call.
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
    fail("kv::simulation::Scene: failed to build Embree scene");
  }
  return next.release();
}

namespace {

// Set by tests alone (they may set it while other files' statics are still being made, hence
// made on first use); empty in the programs, whose devices take the tracer's own choices.
struct DeviceConfig {
  std::mutex mutex;
  std::string text;
};

DeviceConfig& device_config() {
  static DeviceConfig config;
  return config;
}

std::string test_device_config() {
  DeviceConfig& config = device_config();
  const std::lock_guard<std::mutex> lock(config.mutex);
  return config.text;
}

}  // namespace

void Scene::set_device_config_for_tests(std::string config) {
  DeviceConfig& stored = device_config();
  const std::lock_guard<std::mutex> lock(stored.mutex);
  stored.text = std::move(config);
}

Scene::Scene() : impl_(std::make_unique<Impl>()) {
  const std::string config = test_device_config();
  impl_->device = rtcNewDevice(config.empty() ? nullptr : config.c_str());
  if (impl_->device == nullptr) {
    throw std::runtime_error("kv::simulation::Scene: failed to create Embree device");
  }
  rtcSetDeviceErrorFunction(impl_->device, &on_device_error, nullptr);
  rtcSetDeviceMemoryMonitorFunction(impl_->device, &Impl::on_memory, impl_.get());
}

Scene::~Scene() {
  if (impl_->scene != nullptr) rtcReleaseScene(impl_->scene);
  rtcReleaseDevice(impl_->device);
}

bool Scene::within_bounds(const Segment& s) noexcept {
  const float m = kMaxCoordinateM;
  return finite_within(s.a.x, m) && finite_within(s.a.y, m) && finite_within(s.b.x, m) &&
         finite_within(s.b.y, m);
}

void Scene::update_geometry(std::vector<Segment> segments, std::vector<std::uint64_t> owners) {
  if (!owners.empty() && owners.size() != segments.size()) owners.clear();

  std::size_t skipped = 0;
  std::size_t first_skipped = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!within_bounds(segments[i])) {
      if (skipped++ == 0) first_skipped = i;
      continue;
    }
    if (kept != i) {
      segments[kept] = segments[i];
      if (!owners.empty()) owners[kept] = owners[i];
    }
    ++kept;
  }
  if (skipped > 0) {
    segments.resize(kept);
    if (!owners.empty()) owners.resize(kept);
    kv::core::logger()->warn(
        "Scene: skipped {} segment(s) with non-finite or out-of-range coordinates (first at "
        "index {})",
        skipped, first_skipped);
  }

  std::vector<kv::core::Vec2> normals;
  normals.reserve(segments.size());
  bool any_transmissive = false;
  for (const auto& s : segments) {
    normals.push_back(segment_normal(s));
    any_transmissive = any_transmissive || s.transmittance > 0.0F;
  }

  SegmentCrowding crowding = find_crowding(segments);

  std::lock_guard rebuild(impl_->rebuild_mutex);
  std::size_t vertex_count = 0;
  SceneHandle built(impl_->build(segments, &vertex_count));
  {
    std::lock_guard lock(impl_->mutex);
    std::swap(impl_->scene, built.scene);  // the old structure is released below, unlocked
    impl_->segments = std::move(segments);
    impl_->owners = std::move(owners);
    impl_->normals = std::move(normals);
    impl_->any_transmissive = any_transmissive;
    impl_->vertex_count = vertex_count;
    impl_->crowding = std::move(crowding);
  }
}

void Scene::set_regions(std::vector<Region> regions) {
  std::size_t skipped = 0;
  std::vector<Region> kept;
  kept.reserve(regions.size());
  for (auto r : regions) {
    if (!finite_within(r.center.x, kMaxCoordinateM) ||
        !finite_within(r.center.y, kMaxCoordinateM) ||
        !finite_within(r.half_width, kMaxCoordinateM) ||
        !finite_within(r.half_height, kMaxCoordinateM) || !std::isfinite(r.rotation)) {
      ++skipped;
      continue;
    }
    r.kind = r.kind == kRegionRain ? kRegionRain : kRegionFog;
    r.drops_per_m2_per_sec = clamp_or_zero(r.drops_per_m2_per_sec, 0.0F, kMaxDropsPerM2PerSec);
    r.drop_section_area_mm2 = clamp_or_zero(r.drop_section_area_mm2, 0.0F, kMaxDropSectionAreaMm2);
    r.fog_density = clamp_or_zero(r.fog_density, 0.0F, 1.0F);
    kept.push_back(r);
  }
  if (skipped > 0) {
    kv::core::logger()->warn(
        "Scene: skipped {} weather region(s) with non-finite or out-of-range "
        "placement",
        skipped);
  }
  std::vector<kv::core::Vec2> axes;
  axes.reserve(kept.size());
  for (const auto& r : kept) axes.push_back({std::cos(r.rotation), std::sin(r.rotation)});
  std::lock_guard lock(impl_->mutex);
  impl_->regions = std::move(kept);
  impl_->region_axes = std::move(axes);
}

void Scene::set_memory_limit(std::size_t bytes) {
  impl_->memory_limit.store(static_cast<std::int64_t>(bytes));
}

Scene::View Scene::view() const { return View(*impl_); }

bool Scene::View::crowded_near(std::int64_t index, std::span<const kv::core::Vec2> points,
                               float distance) const noexcept {
  if (points.empty()) return false;
  if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return true;
  if (!(distance <= 0.5F * crowding_distance_)) return true;
  const auto i = static_cast<std::size_t>(index);
  if (crowded_first_[i] == crowded_first_[i + 1]) return false;
  // The points' fractions along the segment span one stretch of it; only when that meets a
  // crowded one does any point need a closer look.
  const kv::core::Vec2 a = segments_[i].a;
  const kv::core::Vec2 along = along_[i];
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  bool nan = false;
  for (const kv::core::Vec2 p : points) {
    const float u = (p.x - a.x) * along.x + (p.y - a.y) * along.y;
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    nan = nan || u != u;
  }
  if (nan) return true;
  for (std::uint32_t k = crowded_first_[i]; k < crowded_first_[i + 1]; ++k) {
    if (crowded_[k].from <= hi && lo <= crowded_[k].to) return true;
  }
  return false;
}

Scene::View::View(const Impl& impl)
    : lock_(impl.mutex),
      impl_(&impl),
      segments_(impl.segments),
      normals_(impl.normals),
      crowded_first_(impl.crowding.first),
      crowded_(impl.crowding.stretches),
      along_(impl.crowding.along),
      crowding_distance_(impl.crowding.distance) {}

RTCScene Scene::View::embree() const noexcept { return impl_->scene; }
std::span<const Scene::Segment> Scene::View::segments() const noexcept { return impl_->segments; }
std::span<const kv::core::Vec2> Scene::View::normals() const noexcept { return impl_->normals; }
std::span<const std::uint64_t> Scene::View::owners() const noexcept { return impl_->owners; }
std::span<const Scene::Region> Scene::View::regions() const noexcept { return impl_->regions; }
std::span<const kv::core::Vec2> Scene::View::region_axes() const noexcept {
  return impl_->region_axes;
}

std::uint64_t Scene::View::owner(std::int64_t index) const noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= impl_->owners.size()) return 0;
  return impl_->owners[static_cast<std::size_t>(index)];
}

bool Scene::View::has_transmissive_segment() const noexcept { return impl_->any_transmissive; }

std::size_t Scene::View::vertex_count() const noexcept { return impl_->vertex_count; }

}  // namespace kv::simulation
