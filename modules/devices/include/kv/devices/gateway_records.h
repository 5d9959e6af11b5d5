#pragma once

// What a real scanner reports about itself: identity (VV reply) and geometry (PP reply).

#include <cstdint>
#include <string>

namespace kv::devices {

// Identity fields VEND, PROD, FIRM, PROT and SERI; empty when the scanner did not send them.
struct GatewayIdentity {
  std::string vendor;
  std::string product;
  std::string firmware;
  std::string protocol;
  std::string serial;

  friend bool operator==(const GatewayIdentity&, const GatewayIdentity&) = default;
};

// Geometry fields of a PP reply; zero when absent.
struct GatewayGeometry {
  std::int32_t start_step = 0;     // AMIN: first valid step
  std::int32_t end_step = 0;       // AMAX: last valid step; bounds a requested step window
  std::int32_t front_step = 0;     // AFRT: step that points forward
  std::int32_t total_steps = 0;    // ARES: steps per revolution
  std::int32_t motor_speed = 0;    // SCAN: rotor speed, rpm
  std::uint16_t min_distance = 0;  // DMIN, mm
  std::uint16_t max_distance = 0;  // DMAX, mm

  friend bool operator==(const GatewayGeometry&, const GatewayGeometry&) = default;
};

}  // namespace kv::devices
