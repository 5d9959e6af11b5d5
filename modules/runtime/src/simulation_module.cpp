/*
 * Turns a scene and a device profile into a running simulated scanner: a raycaster makes the
 * scans, a runner drives it on a clock tied to the motor, and publishers, listeners and a stream
 * hub receive the results. on_attach builds this chain and hands out bare pointers into it, which
 * hold only until on_detach takes it down again. raycaster_ doubles as the mark of being attached,
 * and the setters reach the live objects only while it is set. The motor's state outlives a detach
 * as a snapshot, and a profile applied while detached waits for the next attach.
 */
#include "kv/runtime/simulation_module.h"

#include "kv/core/error.h"

namespace kv::runtime::modules {

// Goes through on_detach so that the parts are released in its order rather than in reverse order
// of declaration. It has no effect on a module that is already detached.
SimulationModule::~SimulationModule() { on_detach(); }

// Lays the module's own state over the values taken from the profile, so the members must be up to
// date before the call. on_attach therefore fills them in first.
kv::simulation::RaycastScanProvider::Params SimulationModule::build_params_(
    const kv::devices::DeviceProfile& profile) const {
  auto params = kv::simulation::make_raycast_params(profile);
  params.position = sensor_position_;
  params.heading = sensor_heading_;
  params.sensor_registry = sensor_registry_;
  params.self_entity =
      primary_sensor_ == kNoEntity ? -1 : static_cast<std::int64_t>(primary_sensor_);
  params.seed = seed_;
  params.collect_ground_truth = ground_truth_;
  // The optionals are tested, not their values: a tilt of 0 replaces the profile's tilt, while an
  // unset one leaves it.
  if (scan_plane_tilt_deg_) params.beam.wobble_alpha_deg = *scan_plane_tilt_deg_;
  if (scan_plane_phase_deg_) params.beam.wobble_phase_deg = *scan_plane_phase_deg_;
  return params;
}

kv::core::Result<ModuleAttachment> SimulationModule::on_attach(
    const ModuleContext& context, const kv::devices::DeviceProfile& given) {
  // Checked before the detach below, so an attach refused here leaves an earlier attachment
  // running.
  if (context.scene == nullptr) {
    return kv::core::make_invalid_argument_error("SimulationModule::on_attach: no scene");
  }
  on_detach();  // a second attach without a detach starts from a clean module
  sensor_position_ = context.sensor_position;
  sensor_heading_ = context.sensor_heading;
  scan_plane_tilt_deg_ = context.scan_plane_tilt_deg;
  scan_plane_phase_deg_ = context.scan_plane_phase_deg;
  // A profile applied while detached wins over the one passed in, but for one attach only: it is
  // dropped further down once it has been used.
  const kv::devices::DeviceProfile profile = pending_profile_ ? *pending_profile_ : given;

  // These must be set after the detach above, which clears motor_, control_, time_source_ and
  // sensor_registry_.
  motor_ = context.motor;
  // The fallback keeps control_ non-null, as the window provider below is given the address of its
  // laser_on.
  control_ = context.control != nullptr ? context.control : &own_control_;
  time_source_ =
      context.time_source ? context.time_source : std::make_shared<kv::core::SteadyTimeSource>();
  sensor_registry_ = context.sensor_registry;
  primary_sensor_ = context.primary_sensor;
  seed_ = context.seed;
  // Listeners switch the collection on even when the flag is off, because the listener added below
  // reads the raycaster's latest ground truth.
  ground_truth_ = context.ground_truth || (context.ground_truth_listeners != nullptr &&
                                           !context.ground_truth_listeners->empty());

  params_ = build_params_(profile);
  params_profile_ = profile;
  raycaster_ =
      std::make_shared<kv::simulation::RaycastScanProvider>(*context.scene, time_source_, params_);
  raycaster_->set_motor_model(motor_);
  raycaster_->set_pose(sensor_position_, sensor_heading_);

  if (motor_ != nullptr) {
    motor_->set_mode(kv::simulation::MotorMode::internal);
    // A snapshot from the last detach is used once and applied to whichever motor this context
    // brings, so detaching and attaching again resumes its state.
    if (parked_motor_) {
      motor_->restore(*parked_motor_);
      parked_motor_.reset();
    } else {
      // Start at the nominal speed rather than spinning up from rest.
      motor_->start_at(static_cast<float>(profile.timing.scan_rpm));
    }
  }
  pending_profile_.reset();

  // The runner's drive and the attachment take the address of the clock inside the optional. It
  // may not be replaced while the runner lives, and on_detach drops the runner first.
  clock_.emplace(time_source_.get(), motor_, profile, time_source_->now());
  kv::simulation::MotorClock drive;
  drive.time_source = time_source_.get();
  drive.motor = motor_;
  drive.scan_clock = &*clock_;
  runner_ = std::make_shared<kv::simulation::ContinuousScanRunner>(
      context.io, time_source_, raycaster_, drive, profile.step_angles_rad());
  if (context.scan_publisher != nullptr) runner_->set_publisher(context.scan_publisher, 0);
  if (context.ground_truth_hub != nullptr) runner_->set_ground_truth_hub(context.ground_truth_hub);
  if (context.on_scan_period) runner_->set_tick_callback(context.on_scan_period);
  if (context.scan_listeners != nullptr) {
    for (const auto& listener : *context.scan_listeners) runner_->add_listener(listener);
  }
  if (context.ground_truth_listeners != nullptr && !context.ground_truth_listeners->empty()) {
    // The scan itself is ignored and only signals that a new truth may be there; when there is
    // none, the listeners are skipped. The raycaster is captured without ownership, which holds
    // because on_detach drops the runner before its own reference. The list is copied, so later
    // changes to the context's list do not show here.
    runner_->add_listener(
        [raycaster = raycaster_.get(),
         listeners = *context.ground_truth_listeners](const kv::devices::ScanResult&) {
          auto truth = raycaster->latest_ground_truth();
          if (!truth) return;
          for (const auto& listener : listeners) listener(truth);
        });
  }

  // Kept as a member because the window provider is given its address; the local profile ends with
  // this call.
  attached_profile_ = profile;
  window_provider_ = std::make_unique<kv::simulation::MotorAwareScanProvider>(
      runner_.get(), &control_->laser_on, &attached_profile_);
  stream_hub_ = std::make_unique<kv::devices::StreamHub>(profile, time_source_);
  // Many streaming clients get one boundary's frames from several threads at once, so the
  // last client's frame is not held up by a walk over all the others.
  notifications_ = std::make_unique<kv::devices::NotificationQueue>(
      time_source_, kv::devices::NotificationQueue::parallel_delivery_threads());
  stream_hub_->set_notification_queue(notifications_.get());
  runner_->set_delivery_queue(notifications_.get());
  if (context.output_hub != nullptr) stream_hub_->set_source(context.output_hub);

  ModuleAttachment attachment;
  attachment.provider = window_provider_.get();
  attachment.runner = runner_.get();
  attachment.clock = &*clock_;
  attachment.stream_hub = stream_hub_.get();
  attachment.profile = profile;
  return attachment;
}

// Can be called repeatedly, which the destructor and on_attach rely on. The pose, the tilt and
// phase, the seed and any pending profile are left as they are.
void SimulationModule::on_detach() {
  if (!raycaster_) return;
  if (motor_ != nullptr) parked_motor_ = motor_->snapshot();
  if (runner_) runner_->stop();
  runner_.reset();
  window_provider_.reset();
  // The hub's fan-out posts to the queue and the queue's threads call the hub: the fan-out
  // stops first, then the queue, and only then does the hub go.
  if (stream_hub_) stream_hub_->set_source(nullptr);
  notifications_.reset();
  stream_hub_.reset();
  clock_.reset();
  raycaster_.reset();
  motor_ = nullptr;
  control_ = nullptr;
  // The clock and the runner's drive were given this as a bare pointer, so it goes after both.
  time_source_.reset();
  sensor_registry_ = nullptr;
}

void SimulationModule::start() {
  if (runner_) runner_->start();
}

// Nothing is torn down here, so the pointers in the attachment stay valid.
void SimulationModule::stop() {
  if (runner_) runner_->stop();
}

// While detached, the profile is only stored, and a later call replaces an earlier one. While
// attached, it reaches the raycaster's parameters and the motor's setpoint; the clock, the stream
// hub and attached_profile_ keep the profile of the attach.
kv::core::Result<void> SimulationModule::apply_profile(const kv::devices::DeviceProfile& profile) {
  if (!raycaster_) {
    pending_profile_ = profile;
    return {};
  }
  params_ = build_params_(profile);
  params_profile_ = profile;
  raycaster_->set_params(params_);
  if (motor_ != nullptr) motor_->set_setpoint_rpm(static_cast<float>(profile.timing.scan_rpm));
  return {};
}

// The pose is written to the members for the next rebuild, to params_ for raycast_params, and to
// the raycaster itself. A pose set while detached lasts until on_attach takes over the context's.
void SimulationModule::set_sensor_pose(kv::core::Vec2 position, float heading) {
  sensor_position_ = position;
  sensor_heading_ = heading;
  if (!raycaster_) return;
  params_.position = position;
  params_.heading = heading;
  raycaster_->set_pose(position, heading);
}

void SimulationModule::set_primary_sensor(kv::ecs::Entity entity, std::optional<float> tilt_deg,
                                          std::optional<float> phase_deg) {
  primary_sensor_ = entity;
  scan_plane_tilt_deg_ = tilt_deg;
  scan_plane_phase_deg_ = phase_deg;
  if (!raycaster_) return;
  // Rebuilt from the profile rather than patched: a sensor without its own tilt or phase takes
  // the profile's, not what the previous sensor had set.
  params_ = build_params_(params_profile_);
  raycaster_->set_params(params_);
}

std::optional<kv::simulation::TimingStats> SimulationModule::timing_stats() const {
  if (!runner_) return std::nullopt;
  return runner_->timing_stats();
}

// Returns a copy of the parameters as the module holds them, without asking the raycaster.
std::optional<kv::simulation::RaycastScanProvider::Params> SimulationModule::raycast_params()
    const {
  if (!raycaster_) return std::nullopt;
  return params_;
}

}  // namespace kv::runtime::modules
