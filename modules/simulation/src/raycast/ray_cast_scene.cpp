#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "kv/core/logging.h"
#include "kv/simulation/scene.h"

namespace kv::simulation {

namespace {

void on_device_error(void* /*user*/, RTCError code, const char* message) {
  kv::core::logger()->error("Embree error {}: {}", static_cast<int>(code),
                            message != nullptr ? message : "(null)");
}

bool finite_within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

bool usable_segment(const Scene::Segment& s) {
  const float m = Scene::kMaxCoordinateM;
  return finite_within(s.a.x, m) && finite_within(s.a.y, m) && finite_within(s.b.x, m) &&
         finite_within(s.b.y, m);
}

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

Scene::Scene() : impl_(std::make_unique<Impl>()) {
  impl_->device = rtcNewDevice(nullptr);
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

void Scene::update_geometry(std::vector<Segment> segments, std::vector<std::uint64_t> owners) {
  if (!owners.empty() && owners.size() != segments.size()) owners.clear();

  std::size_t skipped = 0;
  std::size_t first_skipped = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!usable_segment(segments[i])) {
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

Scene::View::View(const Impl& impl)
    : lock_(impl.mutex), impl_(&impl), segments_(impl.segments), normals_(impl.normals) {}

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
