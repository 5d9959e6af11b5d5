// Scenario text into the scenario loader. Whatever the text, loading returns a scenario or one
// error value (nothing is thrown), messages stay bounded, and an accepted scenario carries a
// valid profile, no number that is not finite (an infinite reflectivity makes a wall vanish from
// the scans without a word) and no wall end beyond the scene's bounds (the scan leaves such a
// wall out, as silently).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "kv/core/logging.h"
#include "kv/headless/scenario.h"
#include "kv/simulation/scene.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_finite(std::initializer_list<float> values) {
  for (const float v : values) check(std::isfinite(v));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = kv::headless::parse_scenario_text(text, {});
  if (!result.ok()) {
    check(result.error().code == 1);
    check(result.error().message.size() <= 1024);
    return 0;
  }
  check(result->profile.validate().ok());
  const auto& registry = result->registry;
  check(registry.entities().size() >= 1);  // the sensor at least
  for (const auto entity : registry.entities()) {
    if (registry.has<kv::scene::Transform2D>(entity)) {
      const auto& pose = registry.get<kv::scene::Transform2D>(entity);
      check_finite({pose.x, pose.y, pose.rotation});
    }
    if (registry.has<kv::scene::SurfaceMaterial>(entity)) {
      const auto& m = registry.get<kv::scene::SurfaceMaterial>(entity);
      check_finite({m.reflectivity, m.roughness, m.absorption, m.transmittance, m.retro_gain,
                    m.retro_cutoff_deg});
    }
    if (registry.has<kv::scene::ShapeGeometry>(entity)) {
      const auto& shape = registry.get<kv::scene::ShapeGeometry>(entity);
      if (const auto* line = std::get_if<kv::scene::LineShape>(&shape.geometry)) {
        for (const float v : {line->a.x, line->a.y, line->b.x, line->b.y}) {
          check(std::fabs(v) <= kv::simulation::Scene::kMaxCoordinateM);  // NaN fails too
        }
      }
    }
  }
  return 0;
}
