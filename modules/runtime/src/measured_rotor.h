#pragma once
// Shared by the data sources whose rotor speed is measured rather than simulated (replay,
// gateway).

#include <cstdint>

#include "kv/simulation/motor_model.h"

namespace kv::runtime::detail {

// Switches the pipeline's rotor to measured speeds and sets its set point. A rotor that was
// simulated until now starts a fresh series: what the simulation left in the plots is not this
// rotor's. Nothing happens without a rotor.
inline void follow_measured_speed(kv::simulation::MotorModel* motor, std::uint16_t scan_rpm) {
  if (motor == nullptr) return;
  if (motor->mode() != kv::simulation::MotorMode::external) {
    kv::simulation::MotorState state = motor->snapshot();
    state.history_head = 0;
    state.history_count = 0;
    state.elapsed_s = 0.0f;
    motor->restore(state);
    motor->set_mode(kv::simulation::MotorMode::external);
  }
  motor->set_setpoint_rpm(static_cast<float>(scan_rpm));
}

}  // namespace kv::runtime::detail
