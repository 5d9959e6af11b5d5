/*
 * Connects one data source module at a time to an emulated ZevaDevice and to the hubs that carry
 * its scans. Scans published to the transform stage's input hub come out in output_hub, where the
 * device reads them. Attaching a module settles the profile in force; geometry and identity
 * reported later are laid over it. The profiles and overrides are guarded by profile_mutex, but
 * the active module and the running flag have no lock, so calls that attach, detach, start, stop
 * or reconfigure must not overlap.
 */
#include "kv/runtime/pipeline.h"

#include <asio/executor_work_guard.hpp>

#include <cmath>
#include <mutex>

#include "kv/core/error.h"
#include "kv/core/logging.h"
#include "kv/core/rate_limited_log.h"
#include "kv/devices/gateway_parse.h"
#include "kv/devices/command_registry.h"
#include "kv/simulation/motor_model.h"

namespace kv::runtime {
namespace {

// NaN counts as different even from NaN, so a compared field that holds one reads as changed.
bool float_same(float a, float b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

}  // namespace

// True makes set_device_profile detach and reattach the module instead of applying the edit in
// place.
bool geometry_keys_differ(const kv::devices::DeviceProfile& a,
                          const kv::devices::DeviceProfile& b) {
  const auto& ga = a.geometry;
  const auto& gb = b.geometry;
  if (ga.first_step != gb.first_step || ga.last_step != gb.last_step ||
      ga.front_step != gb.front_step ||
      !float_same(ga.angular_resolution_deg, gb.angular_resolution_deg)) {
    return true;
  }
  // Timing belongs to this group, so a changed scan speed also goes through a reattach.
  if (a.timing != b.timing) return true;
  return !(a.capabilities == b.capabilities);
}

// False after geometry_keys_differ was also false makes set_device_profile drop the edit. A new
// profile field therefore has to be compared in one of the two functions, or a change to it alone
// has no effect.
bool parameter_keys_differ(const kv::devices::DeviceProfile& a,
                           const kv::devices::DeviceProfile& b) {
  if (!(a.identity == b.identity) || !(a.range == b.range) || a.timing != b.timing ||
      a.measurement.principle != b.measurement.principle) {
    return true;
  }
  // Each row holds the same field of both profiles, so the loop below can compare them all by
  // float_same's NaN rule.
  const float pairs[][2] = {
      {a.beam.wavelength_nm, b.beam.wavelength_nm},
      {a.beam.fast_divergence_mrad, b.beam.fast_divergence_mrad},
      {a.beam.slow_divergence_mrad, b.beam.slow_divergence_mrad},
      {a.beam.gaussian_waist_factor, b.beam.gaussian_waist_factor},
      {a.beam.wobble_alpha_deg, b.beam.wobble_alpha_deg},
      {a.beam.wobble_phase_deg, b.beam.wobble_phase_deg},
      {a.beam.wobble_alpha_tolerance_deg, b.beam.wobble_alpha_tolerance_deg},
      {a.angular_error.fov_error_deg, b.angular_error.fov_error_deg},
      {a.angular_error.step_error_amplitude_deg, b.angular_error.step_error_amplitude_deg},
      {a.angular_error.step_error_phase_deg, b.angular_error.step_error_phase_deg},
      {a.noise.accuracy_max_mm, b.noise.accuracy_max_mm},
      {a.noise.repeatability_max_mm, b.noise.repeatability_max_mm},
      {a.noise.intensity_repeatability_counts, b.noise.intensity_repeatability_counts},
      {a.noise.grazing_cos_threshold, b.noise.grazing_cos_threshold},
      {a.noise.grazing_softness, b.noise.grazing_softness},
      {a.amcw.modulation_freq_mhz, b.amcw.modulation_freq_mhz},
      {a.amcw.min_return_intensity, b.amcw.min_return_intensity},
      {a.amcw.echo_pulse_width_mm, b.amcw.echo_pulse_width_mm},
      {a.multipath.reflectivity_threshold, b.multipath.reflectivity_threshold},
      {a.crosstalk.angular_tolerance_deg, b.crosstalk.angular_tolerance_deg},
      {a.intensity.overlap_k, b.intensity.overlap_k},
      {a.intensity.overlap_r_mid_m, b.intensity.overlap_r_mid_m},
      {a.intensity.atm_alpha, b.intensity.atm_alpha},
      {a.intensity.gamma, b.intensity.gamma},
      {a.intensity.scale, b.intensity.scale},
  };
  for (const auto& pair : pairs) {
    if (!float_same(pair[0], pair[1])) return true;
  }
  return a.beam.sub_ray_count != b.beam.sub_ray_count ||
         a.multipath.enabled != b.multipath.enabled ||
         a.multipath.max_bounces != b.multipath.max_bounces ||
         a.crosstalk.enabled != b.crosstalk.enabled;
}

// Works on a copy, so the base stays as it was and can be used again when an override changes or
// goes away.
kv::devices::DeviceProfile apply_overrides(
    const kv::devices::DeviceProfile& base,
    const std::optional<kv::devices::GatewayGeometry>& geometry,
    const std::optional<kv::devices::GatewayIdentity>& identity) {
  kv::devices::DeviceProfile p = base;
  // A geometry that does not fit is skipped as a whole, so the profile never mixes its steps with
  // the base's. The check comes before the casts to 16 bits below.
  if (geometry && kv::devices::geometry_fits_profile(*geometry)) {
    p.geometry.first_step = static_cast<std::uint16_t>(geometry->start_step);
    p.geometry.last_step = static_cast<std::uint16_t>(geometry->end_step);
    p.geometry.front_step = static_cast<std::uint16_t>(geometry->front_step);
    // A total of 0 would divide by zero, so the base resolution stays. A total of 1440 steps gives
    // 360 / 1440 = 0.25 degrees a step.
    if (geometry->total_steps > 0) {
      p.geometry.angular_resolution_deg = 360.0f / static_cast<float>(geometry->total_steps);
    }
  }
  if (identity) {
    // An empty value leaves the base's text in place: an identity that carries only a serial
    // number changes only the serial number.
    auto take = [](std::string& field, const std::string& value) {
      if (!value.empty()) field = value;
    };
    take(p.identity.vendor, identity->vendor);
    take(p.identity.product, identity->product);
    take(p.identity.firmware, identity->firmware);
    take(p.identity.protocol, identity->protocol);
    take(p.identity.serial, identity->serial);
  }
  return p;
}

// Holds the state behind Pipeline. Modules and the device are given pointers into it, so its
// address must not change while they are in use.
struct Pipeline::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        registry(kv::devices::zeva::make_default_command_registry()),
        stage(config.time_source) {
    if (!config.time_source) config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    effective_profile = config.profile;
    base_profile = effective_profile;
    combined_listeners = config.scan_listeners;
    // The output is connected before the stage starts, so the first scan already has somewhere to
    // go.
    stage.set_output(&output_hub);
    stage.start();
  }

  ~Impl() { stage.stop(); }

  // Built anew for each attachment. The pose, seed and scan plane are copied as they are now, and
  // later changes reach an attached module through its setters; the motor, control flags, listener
  // lists and hubs are pointers to this Impl's own members.
  ModuleContext make_context(Pipeline* owner) {
    ModuleContext context(config.io);
    context.time_source = config.time_source;
    context.scene = config.scene;
    context.sensor_registry = config.sensor_registry;
    context.primary_sensor = config.primary_sensor;
    context.motor = &motor;
    context.control = &control;
    context.sensor_position = sensor_position;
    context.sensor_heading = sensor_heading;
    context.seed = config.seed;
    context.scan_plane_tilt_deg = config.scan_plane_tilt_deg;
    context.scan_plane_phase_deg = config.scan_plane_phase_deg;
    context.ground_truth = config.ground_truth;
    context.gateway_streaming = config.gateway_streaming;
    context.scan_listeners = &combined_listeners;
    context.ground_truth_listeners = &config.ground_truth_listeners;
    context.on_scan_period = config.on_scan_period;
    // The listeners capture the bare Pipeline pointer, so a module must not call them once the
    // pipeline is gone; the destructor detaches the module first.
    context.reply_listener = [owner](const kv::devices::ZevaReply* r) { owner->on_reply(r); };
    context.geometry_listener = [owner](const kv::devices::GatewayGeometry* g) {
      owner->on_geometry(g);
    };
    context.identity_listener = [owner](const kv::devices::GatewayIdentity* i) {
      owner->on_identity(i);
    };
    context.io_frame_observer = io_frame_observer;
    // Modules publish to the stage's input, so their scans pass through the transform before they
    // reach output_hub.
    context.scan_publisher = &stage.input_hub();
    context.output_hub = &output_hub;
    context.ground_truth_hub = &ground_truth_hub;
    return context;
  }

  // The caller holds profile_mutex. Starting from base_profile each time keeps overrides from
  // piling up and brings the base values back once an override is reset.
  void recompute_locked() {
    effective_profile = apply_overrides(base_profile, geometry_override, identity_override);
  }

  // Members are initialised in the order they are declared, so config has to stay above stage,
  // whose initialiser reads it.
  Config config;
  kv::simulation::MotorModel motor;
  kv::devices::DeviceControlFlags control;
  std::shared_ptr<kv::devices::zeva::CommandRegistry> registry;
  std::shared_ptr<kv::devices::ZevaDevice> device;
  // Keeps the io_context's run from returning for lack of work while the pipeline runs.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // The hubs stand before the stage and the modules that point to them, so they are destroyed
  // after them.
  kv::simulation::ScanHub output_hub;
  kv::simulation::GroundTruthHub ground_truth_hub;
  kv::simulation::TransformStage stage;
  modules::SimulationModule simulation;
  modules::ReplayModule replay;
  // Not owned: null when nothing is attached, otherwise one of the two modules above or one of the
  // caller's, which must then outlive its attachment.
  IDataSourceModule* active = nullptr;
  // The profile in force. On a geometry or identity message it is worked out again from
  // base_profile and the two overrides.
  kv::devices::DeviceProfile effective_profile;
  kv::devices::DeviceProfile base_profile;
  std::optional<kv::devices::GatewayGeometry> geometry_override;
  std::optional<kv::devices::GatewayIdentity> identity_override;
  // Guards both profiles and both overrides.
  mutable std::mutex profile_mutex;
  IoFrameObserver io_frame_observer;
  kv::core::Vec2 sensor_position;
  float sensor_heading = 0.0f;
  std::vector<kv::simulation::ScanListener> combined_listeners;
  bool running = false;
};

Pipeline::Pipeline(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Pipeline::~Pipeline() {
  // With the pipeline stopped first, detach_module finds running false and does not stop the
  // module a second time.
  stop();
  detach_module();
  // The server may keep the device after the pipeline is gone; it must not read a freed hub.
  if (impl_->device) impl_->device->set_scans(kv::simulation::SnapshotHandle{});
}

// The old module is detached before the new one is asked, so when on_attach fails no module is
// attached and the old one does not come back.
kv::core::Result<void> Pipeline::attach_module(IDataSourceModule& module) {
  Impl& d = *impl_;
  if (d.active != nullptr) detach_module();
  kv::devices::DeviceProfile current;
  {
    // Only the copy is made under the lock. The geometry and identity listeners take the same
    // mutex, so holding it across on_attach would deadlock if the module called one from there.
    std::lock_guard lock(d.profile_mutex);
    current = d.effective_profile;
  }
  auto attached = module.on_attach(d.make_context(this), current);
  if (!attached.ok()) return attached.error();
  ModuleAttachment attachment = std::move(*attached);
  {
    std::lock_guard lock(d.profile_mutex);
    // The module has the last word on the profile: what it returns becomes both the profile in
    // force and the base for later overrides.
    d.effective_profile = attachment.profile;
    d.base_profile = d.effective_profile;
  }
  d.active = &module;
  // The device is created on the first attach and kept from then on, so holders of the shared
  // pointer keep the same device when the source changes. Its scans come from output_hub whatever
  // the module, so they are set only once.
  if (!d.device) {
    d.device = std::make_shared<kv::devices::ZevaDevice>(
        attachment.profile, attachment.provider, d.registry, d.config.time_source, &d.control,
        attachment.clock, nullptr, attachment.stream_hub);
    d.device->set_scans(kv::simulation::SnapshotHandle(&d.output_hub));
  } else {
    d.device->set_profile(attachment.profile);
    d.device->attach_stream_hub(attachment.provider, attachment.clock, attachment.stream_hub);
  }
  // Cleared before the module starts, so what the new source reports from then on does not mix
  // with older state.
  d.device->clear_info_overrides();
  d.device->clear_stream_state();
  const ModeId kind = module.kind();
  d.device->set_external_source(kind == ModeId::Replay || kind == ModeId::Gateway ? 1 : 0);
  // A running pipeline starts its new module at once; otherwise start does it later.
  if (d.running) module.start();
  return {};
}

void Pipeline::detach_module() {
  Impl& d = *impl_;
  if (d.active == nullptr) return;
  if (d.device) {
    // The device lets go of the module's stream hub before the module stops, so it does not stream
    // from a source that is being taken down.
    d.device->detach_stream_hub();
    d.device->clear_info_overrides();
    d.device->clear_stream_state();
  }
  // The running flag is left alone, so a module attached next starts by itself.
  if (d.running) d.active->stop();
  d.active->on_detach();
  {
    // Reset after the module has stopped, so a geometry or identity it reports while stopping does
    // not carry over to the next source.
    std::lock_guard lock(d.profile_mutex);
    d.geometry_override.reset();
    d.identity_override.reset();
  }
  d.active = nullptr;
}

void Pipeline::start() {
  Impl& d = *impl_;
  if (d.running) return;
  // Taken before the module starts, so the io_context already has work when the module begins to
  // use it.
  d.work.emplace(d.config.io.get_executor());
  if (d.active != nullptr) d.active->start();
  d.running = true;
}

// The module stays attached, so start can set it going again. The work guard goes last, which
// keeps the io_context busy while the module stops.
void Pipeline::stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  if (d.active != nullptr) d.active->stop();
  d.work.reset();
  d.running = false;
}

bool Pipeline::running() const { return impl_->running; }

kv::core::Result<void> Pipeline::set_recording(
    std::shared_ptr<const kv::replay::LwrRecording> recording) {
  Impl& d = *impl_;
  // Refused before anything is detached, so a bad recording leaves the current source running.
  if (!recording || recording->frames.empty()) {
    return kv::core::make_invalid_argument_error("empty or null LWR recording");
  }
  // The replay module is detached before its recording is swapped, so the data does not change
  // under an active replay. If another module is active, it keeps running until the detach below.
  if (d.active == &d.replay) detach_module();
  d.replay.set_recording(std::move(recording));
  detach_module();
  return attach_module(d.replay);
}

// An invalid profile changes nothing. Otherwise the edit takes one of three ways: a new front_step
// or scan speed reattaches the module, a new intensity.gamma is applied in place, and a profile
// with no compared difference returns without disturbing anything.
kv::core::Result<void> Pipeline::set_device_profile(const kv::devices::DeviceProfile& profile) {
  Impl& d = *impl_;
  if (auto valid = profile.validate(); !valid.ok()) return valid.error();
  kv::devices::DeviceProfile current;
  {
    std::lock_guard lock(d.profile_mutex);
    current = d.effective_profile;
  }
  auto store = [&d, &profile] {
    std::lock_guard lock(d.profile_mutex);
    d.effective_profile = profile;
    d.base_profile = profile;
  };
  if (geometry_keys_differ(profile, current)) {
    if (d.active != nullptr) {
      // Remembered here because detach_module sets active to null.
      IDataSourceModule* module = d.active;
      detach_module();
      // Must come before the attach, which hands the stored profile to the module.
      store();
      auto attached = attach_module(*module);
      // The simulation comes back with its rotor as it was, but a new scan speed is the
      // rotor's new set point: kept at the old one, the simulation would not take the edit.
      if (attached.ok() && module == &d.simulation &&
          profile.timing.scan_rpm != current.timing.scan_rpm) {
        d.motor.set_setpoint_rpm(static_cast<float>(profile.timing.scan_rpm));
      }
      return attached;
    }
    // With no module attached, the profile waits here until attach_module passes it on.
    store();
    return {};
  }
  if (!parameter_keys_differ(profile, current)) return {};
  store();
  if (d.active != nullptr) {
    if (auto applied = d.active->apply_profile(profile); !applied.ok()) return applied.error();
  }
  if (d.device) d.device->set_profile(profile);
  return {};
}

void Pipeline::set_sensor_pose(kv::core::Vec2 position, float heading) {
  Impl& d = *impl_;
  // Kept even without a module, because make_context gives the pose to the next one attached.
  d.sensor_position = position;
  d.sensor_heading = heading;
  if (d.active != nullptr) d.active->set_sensor_pose(position, heading);
}

void Pipeline::set_primary_sensor(kv::ecs::Entity entity, std::optional<float> tilt_deg,
                                  std::optional<float> phase_deg) {
  Config& c = impl_->config;
  const auto same = [](const std::optional<float>& a, const std::optional<float>& b) {
    // Two empty values are equal, but an empty one differs from 0.0. Once has_value agrees,
    // checking a alone is enough before both are dereferenced.
    return a.has_value() == b.has_value() && (!a || *a == *b);
  };
  if (c.primary_sensor == entity && same(c.scan_plane_tilt_deg, tilt_deg) &&
      same(c.scan_plane_phase_deg, phase_deg)) {
    return;
  }
  // Stored in the config as well, so a module attached later starts with the same sensor and scan
  // plane.
  c.primary_sensor = entity;
  c.scan_plane_tilt_deg = tilt_deg;
  c.scan_plane_phase_deg = phase_deg;
  if (impl_->active != nullptr) impl_->active->set_primary_sensor(entity, tilt_deg, phase_deg);
}

void Pipeline::set_io_frame_observer(IoFrameObserver observer) {
  // Handed over by make_context, so an observer set while a module is attached is passed on at the
  // next attach.
  impl_->io_frame_observer = std::move(observer);
}

IDataSourceModule* Pipeline::active_module() const { return impl_->active; }
modules::SimulationModule& Pipeline::simulation_module() { return impl_->simulation; }
modules::ReplayModule& Pipeline::replay_module() { return impl_->replay; }

// Returns a copy, because a geometry or identity message can replace the profile as soon as the
// lock is released.
kv::devices::DeviceProfile Pipeline::profile() const {
  std::lock_guard lock(impl_->profile_mutex);
  return impl_->effective_profile;
}

kv::simulation::ScanHub& Pipeline::output_hub() { return impl_->output_hub; }
kv::simulation::GroundTruthHub& Pipeline::ground_truth_hub() { return impl_->ground_truth_hub; }
kv::simulation::TransformStage& Pipeline::transform_stage() { return impl_->stage; }
// Null until a module has been attached for the first time.
std::shared_ptr<kv::devices::ZevaDevice> Pipeline::device() const { return impl_->device; }
kv::devices::DeviceControlFlags& Pipeline::control_flags() { return impl_->control; }
kv::simulation::MotorModel& Pipeline::motor() { return impl_->motor; }

kv::replay::ReplayController* Pipeline::replay_controller() const {
  // Null while another source is active, even if the replay module still has a recording from
  // before.
  return impl_->active == &impl_->replay ? impl_->replay.controller() : nullptr;
}

void Pipeline::on_reply(const kv::devices::ZevaReply* reply) {
  // Replies that arrive before the device exists are dropped.
  if (const auto device = impl_->device) device->set_info_override(reply);
}

// A null geometry withdraws the override: the device's stream state is cleared and the profile
// returns to its base geometry. One that does not fit leaves an earlier override in force.
void Pipeline::on_geometry(const kv::devices::GatewayGeometry* geometry) {
  Impl& d = *impl_;
  if (geometry != nullptr && !kv::devices::geometry_fits_profile(*geometry)) {
    // Values cut to the profile's 16-bit fields would make the emulated scanner lie about
    // its range; the profile's own geometry stays in force.
    static kv::core::RateLimitedLog log("suppressed {} similar geometry messages", 5);
    // The limiter is static, so all pipelines in the process share its count.
    if (log.admit()) {
      kv::core::logger()->warn(
          "pipeline: real sensor geometry ignored (steps {}..{}, front {}, {} a revolution)",
          geometry->start_step, geometry->end_step, geometry->front_step, geometry->total_steps);
    }
    return;
  }
  // The device's own lock is released before the profile lock is taken.
  if (const auto device = d.device) {
    if (geometry != nullptr) {
      device->set_geometry_override(geometry);
    } else {
      device->clear_stream_state();
    }
  }
  std::lock_guard lock(d.profile_mutex);
  if (geometry != nullptr) {
    d.geometry_override = *geometry;
  } else {
    d.geometry_override.reset();
  }
  d.recompute_locked();
}

// Changes the profile only; unlike on_geometry, it passes nothing to the device. A null identity
// brings the base identity back.
void Pipeline::on_identity(const kv::devices::GatewayIdentity* identity) {
  Impl& d = *impl_;
  std::lock_guard lock(d.profile_mutex);
  if (identity != nullptr) {
    d.identity_override = *identity;
  } else {
    d.identity_override.reset();
  }
  d.recompute_locked();
}

}  // namespace kv::runtime
