#pragma once

#include <cstdint>
#include <optional>

namespace kv::devices {

// One consistent reading of the scanner's rotor. Speed and angle are taken together so that a
// prediction never mixes the speed of one step with the angle of another.
struct RotorSample {
  bool external = false;  // speed and angle are measured from a real source, not simulated
  float rpm = 0.0f;
  float angle_rad = 0.0f;  // 0 is step 0
  // The instant (time-source nanoseconds) the speed and angle describe: the rotor's last step.
  // The rotor keeps turning after it, so a reader at a later instant finds it further on
  // (angle_at). None when not known; the reading then counts as describing the present.
  std::optional<std::int64_t> read_at_ns;
};

// The rotor's angle at `at_ns`, in [0, 2*pi): the reading advanced at its speed from the instant
// it describes. The reading's own angle when that instant is not known or not before `at_ns`,
// or when the rotor does not turn forwards.
float angle_at(const RotorSample& rotor, std::int64_t at_ns);

// The read side of the rotor, as the scan clock and the scan commands see it. The rotor itself
// lives with the simulation; this keeps the device layer free of it.
class IRotor {
 public:
  virtual ~IRotor() = default;
  virtual RotorSample sample() const = 0;
};

}  // namespace kv::devices
