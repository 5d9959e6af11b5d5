#pragma once

// A workspace's data source: produces the scans the emulated scanner serves and tells the
// pipeline which provider, clock, stream hub and profile the device must use.

#include <optional>
#include <string_view>

#include "kv/core/result.h"
#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/runtime/mode_id.h"
#include "kv/runtime/module_context.h"
#include "kv/simulation/scan_runner.h"

namespace kv::runtime {

// The pipeline calls every operation from its controlling thread: on_attach once, start and
// stop any number of times, then on_detach; after that the module may be attached again.
class IDataSourceModule {
 public:
  virtual ~IDataSourceModule() = default;
  virtual ModeId kind() const = 0;
  virtual std::string_view name() const = 0;
  virtual kv::core::Result<ModuleAttachment> on_attach(
      const ModuleContext& context, const kv::devices::DeviceProfile& profile) = 0;
  virtual void on_detach() = 0;
  virtual void start() {}
  virtual void stop() {}
  virtual kv::core::Result<void> apply_profile(const kv::devices::DeviceProfile&) { return {}; }
  virtual void set_sensor_pose(kv::core::Vec2, float) {}
  // Another scene entity is the emulated sensor: it is left out of crosstalk, and its own
  // scan-plane tilt and phase (the profile's where it has none) replace the previous sensor's.
  // The one way the scan plane changes, so it always follows the sensor that is emulated.
  virtual void set_primary_sensor(kv::ecs::Entity, std::optional<float>, std::optional<float>) {}
  virtual std::optional<kv::simulation::TimingStats> timing_stats() const { return std::nullopt; }
};

}  // namespace kv::runtime
