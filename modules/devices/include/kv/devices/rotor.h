#pragma once

namespace kv::devices {

// One consistent reading of the scanner's rotor. Speed and angle are taken together so that a
// prediction never mixes the speed of one step with the angle of another.
struct RotorSample {
  bool external = false;  // speed and angle are measured from a real source, not simulated
  float rpm = 0.0f;
  float angle_rad = 0.0f;  // 0 is step 0
};

// The read side of the rotor, as the scan clock and the scan commands see it. The rotor itself
// lives with the simulation; this keeps the device layer free of it.
class IRotor {
 public:
  virtual ~IRotor() = default;
  virtual RotorSample sample() const = 0;
};

}  // namespace kv::devices
