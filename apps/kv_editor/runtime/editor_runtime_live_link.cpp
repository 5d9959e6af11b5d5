// The live-link part of the runtime: the gateway service and the gateway link, the detection
// services and their refresh, the proxy settings store and service, and the hand-off of the
// detection output to the IO state once per loop iteration.

#include <utility>

#include "kv/core/logging.h"
#include "kv/scene/components.h"
#include "kv/scene/detection_zone.h"
#include "kv/scene/primary_sensor.h"
#include "settings/gateway_settings_file.h"
#include "runtime/editor_runtime.h"

namespace kv::editor {

void EditorRuntime::build_live_link_services_() {
  gateway_service_.reset();
  gateway_service_ = std::make_unique<GatewayServiceImpl>(gateway_module_);
  // Until the first connect, a restart (mode, window, the workspace's link) goes where the
  // user last connected, not to an empty host.
  gateway_service_->seed_from_settings(load_gateway_settings(refused_settings_));
}

void EditorRuntime::start_live_link_services_() {
  if (!io_state_ || scan_hub_ == nullptr) return;
  detection_telemetry_.reset();
  detection_.reset();
  detection_ = std::make_unique<DetectionServiceImpl>(*scan_hub_, io_state_.get(), time_source_);
  detection_telemetry_ = std::make_unique<DetectionTelemetryServiceImpl>(*io_state_, time_source_);
  refresh_detection_config();

  if (proxy_module_) {
    proxy_service_.reset();
    proxy_store_ =
        std::make_unique<ProxySettingsStoreImpl>(refused_settings_, std::filesystem::path{});
    proxy_service_ = std::make_unique<ProxyServiceImpl>(*proxy_module_, *proxy_store_);
  }
}

void EditorRuntime::stop_live_link_services_() {
  // The proxy service's callback leaves the module before the service goes.
  proxy_service_.reset();
  proxy_store_.reset();
  detection_telemetry_.reset();
  detection_.reset();
}

bool EditorRuntime::hand_off_detection_output() {
  return detection_ != nullptr && detection_->apply_pending_output();
}

void EditorRuntime::refresh_detection_config() {
  namespace sc = kv::scene;
  if (!detection_ || !pipeline_) return;
  const auto primary = sc::find_primary_sensor(registry_);
  if (!primary) {
    detection_->clear_config();
    return;
  }
  const auto& t = registry_.get<sc::Transform2D>(*primary);
  const sc::SensorPose pose{t.x, t.y, t.rotation, 0.0F};
  DetectionServiceImpl::Config config;
  config.sensor_x = pose.x;
  config.sensor_y = pose.y;
  config.sensor_heading = pose.angle;
  sc::DetectionZoneContext context{&registry_, pose, &config.zones};
  for (const auto entity : registry_.find_pool<sc::Transform2D>()->entities()) {
    if (!registry_.has<sc::ShapeGeometry>(entity) || !registry_.has<sc::DetectionArea>(entity)) {
      continue;
    }
    sc::collect_detection_zone(context, entity, registry_.get<sc::Transform2D>(entity),
                               registry_.get<sc::ShapeGeometry>(entity),
                               registry_.get<sc::DetectionArea>(entity));
  }
  config.step_angles = pipeline_->profile().step_angles_rad();
  config.enabled = !config.zones.empty() && !config.step_angles.empty();
  detection_->set_config(std::move(config));
}

void EditorRuntime::set_gateway_workspace_source(
    std::function<std::optional<kv::runtime::ModeId>()> source) {
  gateway_workspace_source_ = std::move(source);
}

void EditorRuntime::set_gateway_link(bool connect) {
  if (!pipeline_ || !gateway_service_) return;
  const auto workspace = gateway_workspace_source_ ? gateway_workspace_source_()
                                                   : std::optional<kv::runtime::ModeId>{};
  if (workspace == kv::runtime::ModeId::Gateway) {
    auto* active = pipeline_->active_module();
    if (active != &gateway_module_ &&
        (active == nullptr || active->kind() != kv::runtime::ModeId::Gateway)) {
      pipeline_->detach_module();
      (void)pipeline_->attach_module(gateway_module_);
    }
  }
  if (connect) {
    // The saved endpoint before the first connect, the last connect's afterwards; the window
    // and the preludes start from their defaults.
    const auto status = gateway_service_->status();
    kv::devices::GatewayConfig config;
    config.transport = status.transport;
    config.host = status.host;
    config.port = status.port;
    config.serial_port = status.serial_port;
    config.baud_rate = status.baud_rate;
    config.mode = status.mode;
    gateway_service_->connect(std::move(config));
    return;
  }
  // Stops the link; the state and text are read live from the connection, and `changed` is
  // emitted in any case.
  gateway_service_->disconnect();
}

}  // namespace kv::editor
