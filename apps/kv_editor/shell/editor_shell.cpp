#include "shell/editor_shell.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/entity_visibility.h"

namespace kv::editor {

EditorShell::EditorShell(EditorConfig config) : config_(std::move(config)) {
  // The 1 ms scheduler request is a no-op here: timers are already that fine on this system,
  // so the flag stays false and nothing is logged about it.
  kv::core::set_app_data_folder(std::string(config_.identity.app_data_folder));
  if (config_.prefs_path.empty()) {
    config_.prefs_path = kv::core::app_data_path("shell_prefs.json");
  }
  kv::scene::register_builtin_properties(properties_);
}

EditorShell::~EditorShell() { shutdown_(); }

void EditorShell::boot(int count) {
  count = std::clamp(count, 0, 3);
  while (stages_run_ < count) {
    switch (stages_run_) {
      case 0:
        kv::core::logger()->info("Composing pipeline\xE2\x80\xA6");
        compose_pipeline_();
        break;
      case 1:
        kv::core::logger()->info("Building services\xE2\x80\xA6");
        build_services_();
        install_range_provider_();
        break;
      default:
        kv::core::logger()->info("Starting network\xE2\x80\xA6");
        start_network_();
        break;
    }
    ++stages_run_;
  }
}

void EditorShell::run_posted_tasks() {
  for (auto& task : tasks_.take_all()) {
    try {
      task();
    } catch (const std::exception& e) {
      kv::core::logger()->error("posted task threw: {}", e.what());
    } catch (...) {
      kv::core::logger()->error("posted task threw an unknown exception");
    }
  }
}

bool EditorShell::accepts_pulse_point_(float x, float y) const {
  using kv::scene::AtmosphericKind;
  using kv::scene::AtmosphericRegion;
  using kv::scene::RectangleShape;
  using kv::scene::ShapeGeometry;
  using kv::scene::ShapeKind;
  using kv::scene::Transform2D;
  const auto* transforms = registry_.find_pool<Transform2D>();
  if (transforms == nullptr) return true;
  for (const auto entity : transforms->entities()) {
    if (!registry_.has<ShapeGeometry>(entity) || !registry_.has<AtmosphericRegion>(entity)) {
      continue;
    }
    const auto& region = registry_.get<AtmosphericRegion>(entity);
    const auto& shape = registry_.get<ShapeGeometry>(entity);
    if (region.kind != AtmosphericKind::rain || shape.kind != ShapeKind::rectangle) continue;
    if (kv::scene::is_drawn(registry_, entity)) continue;
    const auto& t = transforms->get(entity);
    const auto& rect = std::get<RectangleShape>(shape.geometry);
    const float dx = x - t.x;
    const float dy = y - t.y;
    const float c = std::cos(t.rotation);
    const float n = std::sin(t.rotation);
    if (std::fabs(c * dx + n * dy) <= std::fabs(t.scale_x) * rect.width / 2.0F &&
        std::fabs(c * dy - n * dx) <= std::fabs(t.scale_y) * rect.height / 2.0F) {
      return false;
    }
  }
  return true;
}

SensorSnapshot EditorShell::sensor_snapshot() const {
  return make_sensor_snapshot(pipeline_ ? pipeline_->profile() : config_.profile);
}

}  // namespace kv::editor
