/*
 * Simulates a motor's speed and angle in one of two modes. In internal mode `step` runs a
 * feed-forward PID loop and a first-order motor; in external mode `observe_rpm` takes measured
 * speeds and integrates the angle between them. Both write `state_` under `mutex_` and append to
 * one ring history. Restoring, starting, kicking, resetting and a new set point notify the
 * listeners after `mutex_` is released, so a listener may read the model back.
 */
#include "kv/simulation/motor_model.h"

#include <algorithm>
#include <cmath>

namespace kv::simulation {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kRpmToRadPerS = 0.10471976f;  // 2*pi / 60
// A longer step is cut, not subdivided: after 0.2 s the angle and `elapsed_s` advance by 0.05 s
// only.
constexpr float kMaxStepS = 0.05f;
constexpr float kDerivativeFilterS = 0.02f;
constexpr float kMinInertia = 0.001f;

}  // namespace

// Gives an angle in [0, 2*pi): -1 becomes about 5.283. A non-finite angle becomes 0, so it cannot
// stick in the accumulated angle.
float wrap_angle_rad(float angle) {
  if (!std::isfinite(angle)) return 0.0f;
  float wrapped = std::fmod(angle, kTwoPi);
  if (wrapped < 0.0f) wrapped += kTwoPi;
  // fmod of a tiny negative value plus 2*pi can round up to 2*pi itself.
  if (wrapped >= kTwoPi) wrapped = 0.0f;
  return wrapped;
}

// The caller holds `mutex_`. The four rows share one column index; once the ring is full, the
// oldest column is overwritten and the count stays at its limit.
void MotorModel::push_history(float rpm, float output) {
  auto& s = state_;
  const auto head = static_cast<std::size_t>(s.history_head % kMotorHistorySize);
  s.history[0][head] = s.elapsed_s;
  s.history[1][head] = s.setpoint_rpm;
  s.history[2][head] = rpm;
  s.history[3][head] = output;
  s.history_head = (head + 1) % kMotorHistorySize;
  s.history_count = std::min<std::uint64_t>(s.history_count + 1, kMotorHistorySize);
}

void MotorModel::step(float elapsed_s) {
  if (mode() != MotorMode::internal) return;
  if (!(elapsed_s > 0.0f)) return;  // also rejects NaN
  std::lock_guard lock(mutex_);
  advance_(elapsed_s);
}

void MotorModel::step(float elapsed_s, std::int64_t reading_ns) {
  if (mode() != MotorMode::internal) return;
  if (!(elapsed_s > 0.0f)) return;
  // One lock for the step and its instant: a reader never sees the new angle with the old time.
  std::lock_guard lock(mutex_);
  advance_(elapsed_s);
  reading_ns_ = reading_ns;
}

void MotorModel::set_reading_ns(std::int64_t reading_ns) {
  std::lock_guard lock(mutex_);
  reading_ns_ = reading_ns;
}

void MotorModel::advance_(float elapsed_s) {
  const float dt = std::min(elapsed_s, kMaxStepS);
  auto& s = state_;
  // Taken from the speed rather than the error, so a jump of the set point causes no derivative
  // spike.
  const float d = -(s.rpm - s.prev_rpm) / dt;
  // Low-pass filter whose weight follows the step: 0.5 for a step of 0.02 s, about 0.71 for 0.05
  // s.
  s.derivative += dt / (dt + kDerivativeFilterS) * (d - s.derivative);
  s.prev_rpm = s.rpm;

  const float e = s.setpoint_rpm - s.rpm;
  const float feed_forward = s.damping * s.setpoint_rpm;
  const float u = feed_forward + s.kp * e + s.kd * s.derivative + s.ki * s.integral;
  // The integral freezes while the output is past its limit and the error pushes it further out;
  // an error of the other sign may still unwind it.
  const bool wound_up = (u > kOutputLimit && e > 0.0f) || (u < -kOutputLimit && e < 0.0f);
  if (!wound_up) s.integral += e * dt;
  s.output = std::clamp(feed_forward + s.kp * e + s.kd * s.derivative + s.ki * s.integral,
                        -kOutputLimit, kOutputLimit);

  const float m = std::max(s.inertia, kMinInertia);
  // Exact solution for a constant output over the step, so the speed approaches `steady` without
  // overshooting however large damping / m is. Without damping there is no steady speed to divide
  // out.
  if (s.damping > 0.0f) {
    const float steady = s.output / s.damping;
    s.rpm = std::exp(-(s.damping / m) * dt) * (s.rpm - steady) + steady;
  } else {
    s.rpm += s.output / m * dt;
  }
  s.angle_rad = wrap_angle_rad(s.angle_rad + s.rpm * kRpmToRadPerS * dt);
  s.elapsed_s += dt;
  push_history(s.rpm, s.output);
}

// The first accepted observation sets the zero of `elapsed_s`; rejected speeds leave the state
// untouched.
void MotorModel::observe_rpm(std::int64_t time_ns, double rpm) {
  if (mode() != MotorMode::external) return;
  if (!std::isfinite(rpm) || rpm < 0.0 || rpm > kMaxObservedRpm) return;

  std::lock_guard lock(mutex_);
  auto& s = state_;
  if (!has_first_observed_) {
    has_first_observed_ = true;
    first_observed_ns_ = time_ns;
  }
  s.elapsed_s = static_cast<float>(static_cast<double>(time_ns - first_observed_ns_) / 1e9);
  s.rpm = static_cast<float>(rpm);
  s.output = 0.0f;
  if (has_last_observed_) {
    const double gap_s = static_cast<double>(time_ns - last_observed_ns_) / 1e9;
    // The new speed is applied to the whole gap: 600 rpm over 0.01 s turns 0.628 rad. Across a
    // pause of a second or more, or a time that does not advance, the angle stays put.
    if (gap_s > 0.0 && gap_s < 1.0) {
      s.angle_rad = wrap_angle_rad(s.angle_rad + s.rpm * kRpmToRadPerS * static_cast<float>(gap_s));
    }
  }
  last_observed_ns_ = time_ns;
  has_last_observed_ = true;
  push_history(s.rpm, 0.0f);
}

MotorState MotorModel::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void MotorModel::restore(const MotorState& state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    // The reading time belonged to the angle just replaced.
    reading_ns_.reset();
  }
  changed_();
}

void MotorModel::start_at(float rpm) {
  {
    std::lock_guard lock(mutex_);
    state_.setpoint_rpm = rpm;
    state_.rpm = rpm;
    // Equal to the speed, so the next step sees no change and no derivative. The integral, angle
    // and history are kept.
    state_.prev_rpm = rpm;
    state_.output = state_.damping * rpm;
    state_.derivative = 0.0f;
  }
  changed_();
}

void MotorModel::set_setpoint_rpm(float rpm) {
  {
    std::lock_guard lock(mutex_);
    // The editor writes the set point every frame: only a new one is news.
    if (state_.setpoint_rpm == rpm) return;
    state_.setpoint_rpm = rpm;
  }
  changed_();
}

void MotorModel::set_gains(float kp, float ki, float kd) {
  std::lock_guard lock(mutex_);
  state_.kp = kp;
  state_.ki = ki;
  state_.kd = kd;
}

void MotorModel::kick(float drop_rpm) {
  {
    std::lock_guard lock(mutex_);
    state_.rpm -= drop_rpm;
  }
  changed_();
}

// Puts the motor at standstill at angle 0; the set point, gains, elapsed time and history remain.
void MotorModel::reset_controller() {
  {
    std::lock_guard lock(mutex_);
    state_.integral = 0.0f;
    state_.prev_rpm = 0.0f;
    state_.derivative = 0.0f;
    state_.rpm = 0.0f;
    state_.output = 0.0f;
    state_.angle_rad = 0.0f;
  }
  changed_();
}

std::uint64_t MotorModel::add_change_listener(ChangeListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const std::uint64_t id = next_listener_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void MotorModel::remove_change_listener(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// A listener must not add or remove listeners: that would take this mutex again in the middle of
// the loop.
void MotorModel::changed_() {
  // Called under their mutex, so that a listener removed by its owner is never called after.
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, listener] : listeners_) {
    if (listener) listener();
  }
}

float MotorModel::rpm() const {
  std::lock_guard lock(mutex_);
  return state_.rpm;
}

float MotorModel::angle_rad() const {
  std::lock_guard lock(mutex_);
  return state_.angle_rad;
}

kv::devices::RotorSample MotorModel::sample() const {
  kv::devices::RotorSample out;
  out.external = mode() == MotorMode::external;
  // One lock for speed, angle and reading time, so they belong to the same step.
  std::lock_guard lock(mutex_);
  out.rpm = state_.rpm;
  out.angle_rad = state_.angle_rad;
  if (!out.external) out.read_at_ns = reading_ns_;
  return out;
}

}  // namespace kv::simulation
