#pragma once

// What the pipeline hands a data-source module when it attaches it, and what the module hands
// back. Pointers are borrowed: the context's stay valid while the module is attached, the
// attachment's until the module's on_detach.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// Standard headers first: asio decides on its aligned allocation from what they define, and
// every translation unit must decide the same way.
#include <asio/io_context.hpp>

#include "kv/core/time_source.h"
#include "kv/core/vec2.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/device_state.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/scan_clock.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/stream_hub.h"
#include "kv/devices/zeva/zeva_codec.h"
#include "kv/devices/zeva/zeva_reply.h"
#include "kv/ecs/entity.h"
#include "kv/simulation/ground_truth.h"
#include "kv/simulation/scan_hub.h"
#include "kv/simulation/scan_provider.h"
#include "kv/simulation/scan_runner.h"
#include "kv/simulation/scene_provider.h"
#include "kv/simulation/sensor_registry.h"

namespace kv::simulation {
class MotorModel;
}

namespace kv::runtime {

using GroundTruthListener =
    std::function<void(std::shared_ptr<const kv::simulation::GroundTruthScan>)>;
using IoFrameObserver = std::function<void(const kv::devices::zeva::IoFrame*)>;

inline constexpr kv::ecs::Entity kNoEntity = std::numeric_limits<kv::ecs::Entity>::max();

struct ModuleContext {
  explicit ModuleContext(asio::io_context& io_context) : io(io_context) {}

  asio::io_context& io;
  std::shared_ptr<kv::core::TimeSource> time_source;
  kv::simulation::ISceneProvider* scene = nullptr;
  kv::simulation::ISensorRegistry* sensor_registry = nullptr;
  kv::ecs::Entity primary_sensor = kNoEntity;
  kv::simulation::MotorModel* motor = nullptr;
  kv::devices::DeviceControlFlags* control = nullptr;
  kv::core::Vec2 sensor_position;
  float sensor_heading = 0.0f;
  std::optional<std::uint64_t> seed;
  std::optional<float> scan_plane_tilt_deg;
  std::optional<float> scan_plane_phase_deg;
  bool ground_truth = false;
  bool gateway_streaming = false;
  const std::vector<kv::simulation::ScanListener>* scan_listeners = nullptr;
  const std::vector<GroundTruthListener>* ground_truth_listeners = nullptr;
  std::function<void(float)> on_scan_period;
  // Null tells the pipeline that the real sensor's value is no longer known. Callable from
  // any of the module's threads.
  std::function<void(const kv::devices::ZevaReply*)> reply_listener;
  std::function<void(const kv::devices::GatewayGeometry*)> geometry_listener;
  std::function<void(const kv::devices::GatewayIdentity*)> identity_listener;
  IoFrameObserver io_frame_observer;
  kv::simulation::ScanHub* scan_publisher = nullptr;  // the transform stage's input
  kv::simulation::ScanHub* output_hub = nullptr;      // transformed scans
  kv::simulation::GroundTruthHub* ground_truth_hub = nullptr;
};

struct ModuleAttachment {
  kv::simulation::IScanProvider* provider = nullptr;  // read by single-scan commands
  kv::simulation::IScanRunner* runner = nullptr;
  kv::devices::ScanClock* clock = nullptr;
  kv::devices::StreamHub* stream_hub = nullptr;
  kv::devices::DeviceProfile profile;  // the pipeline adopts it
};

}  // namespace kv::runtime
