#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kv/devices/rotor.h"

namespace kv::simulation {

enum class MotorMode : std::uint8_t { internal = 0, external = 1 };

inline constexpr std::size_t kMotorHistorySize = 1024;

// Everything of a motor but its mode and observation times: what the editor plots and what the
// simulation keeps across a detach.
struct MotorState {
  float kp = 0.35f;
  float ki = 0.4f;
  float kd = 0.015f;
  float setpoint_rpm = 600.0f;
  float inertia = 0.12f;
  float damping = 0.003f;
  float integral = 0.0f;
  float prev_rpm = 0.0f;
  float derivative = 0.0f;
  float rpm = 0.0f;
  float output = 0.0f;
  float angle_rad = 0.0f;
  // Rings of per-step samples: elapsed time (s), set point, speed, output.
  std::array<std::array<float, kMotorHistorySize>, 4> history{};
  std::uint64_t history_head = 0;
  std::uint64_t history_count = 0;
  float elapsed_s = 0.0f;
};

// The scanner's rotor: a PID-driven first-order model in internal mode, a measured speed in
// external mode. The runner steps it on its own thread while commands, the scan clock and the
// ray caster read it from theirs, so all state sits behind one mutex and is read as a whole.
class MotorModel final : public kv::devices::IRotor {
 public:
  // Measured speeds above what a parameter reply can carry are taken as garbage.
  static constexpr double kMaxObservedRpm = 65535.0;
  static constexpr float kOutputLimit = 120.0f;

  MotorModel() = default;
  explicit MotorModel(const MotorState& state) : state_(state) {}

  // Advances the internal model by the elapsed time (capped at 50 ms). No effect in external
  // mode or for a time that is not positive.
  void step(float elapsed_s);
  // The same, for whoever keeps the rotor turning in time (the scan runner): the stepped state
  // describes the instant `reading_ns` (time-source nanoseconds), which the samples carry so
  // that readers on other threads can tell how far the rotor has turned since.
  void step(float elapsed_s, std::int64_t reading_ns);
  // The state as it stands describes the instant `reading_ns`: the rotor is being kept turning
  // from here on (the runner starts).
  void set_reading_ns(std::int64_t reading_ns);

  // Records a measured speed at a time (ns). No effect in internal mode; a speed that is not a
  // finite number within 0..kMaxObservedRpm is ignored.
  void observe_rpm(std::int64_t time_ns, double rpm);

  MotorState snapshot() const;
  // The restored state describes no known instant until the rotor is stepped again.
  void restore(const MotorState& state);

  // Puts the rotor at a steady speed: set point, speed and previous speed = rpm, output held by
  // the feed-forward term, derivative cleared.
  void start_at(float rpm);
  void set_setpoint_rpm(float rpm);

  // The editor's controls. Each is one locked change of the live state: copying a snapshot,
  // changing it and restoring it would undo whatever the runner stepped in between.
  void set_gains(float kp, float ki, float kd);
  // Lowers the speed by `drop_rpm` whatever it is, so a slow rotor can read negative.
  void kick(float drop_rpm);
  // Clears the controller and the rotor (integral, previous speed, derivative, speed, output,
  // angle); the gains, the set point and the history stay.
  void reset_controller();
  // Following a replay's recorded speeds rather than simulating.
  bool observed() const { return mode() == MotorMode::external; }

  // Called after every change that puts the rotor off the course it was on (a new set point,
  // a kick, a reset, a restore, a start at a speed), on the thread that made it, with no lock of
  // the model held. Whoever steps the rotor listens, so that it looks at it again at once rather
  // than at a boundary foreseen from the old course. A listener must not add or remove
  // listeners; removing one waits for a call of it in progress on another thread.
  using ChangeListener = std::function<void()>;
  std::uint64_t add_change_listener(ChangeListener listener);
  void remove_change_listener(std::uint64_t id);

  void set_mode(MotorMode mode) { mode_.store(static_cast<std::uint8_t>(mode)); }
  MotorMode mode() const { return static_cast<MotorMode>(mode_.load()); }

  float rpm() const;
  float angle_rad() const;
  kv::devices::RotorSample sample() const override;

 private:
  void push_history(float rpm, float output);
  void advance_(float elapsed_s);
  void changed_();

  mutable std::mutex mutex_;
  MotorState state_;
  std::optional<std::int64_t> reading_ns_;  // under mutex_

  std::mutex listeners_mutex_;  // held while listeners are called
  std::vector<std::pair<std::uint64_t, ChangeListener>> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::atomic<std::uint8_t> mode_{static_cast<std::uint8_t>(MotorMode::internal)};
  std::int64_t first_observed_ns_ = 0;
  bool has_first_observed_ = false;
  std::int64_t last_observed_ns_ = 0;
  bool has_last_observed_ = false;
};

// Wraps an angle into [0, 2*pi), negative angles upward.
float wrap_angle_rad(float angle);

}  // namespace kv::simulation
