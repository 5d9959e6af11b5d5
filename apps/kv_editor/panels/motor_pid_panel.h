#pragma once
// The simulated rotor's speed controller as the editor shows it: the "Motor control" block of
// the simulation panel (read-outs, gains, set point, kick, reset) and the body of the
// "PID Graph" window (set point, speed and output over time). The scan runner steps the same
// motor model on its own thread; every read goes through its snapshot and every change is one
// of its locked operations. UI thread only, inside an open GUI window.

#include <functional>
#include <vector>

#include "kv/devices/device_profile.h"
#include "kv/simulation/motor_model.h"
#include "services/pipeline_service.h"
#include "widgets/value_drag.h"

namespace kv::editor {

// The motor's sample history, oldest first; the four vectors have one length.
struct MotorHistorySnapshot {
  std::vector<float> time;  // s
  std::vector<float> setpoint;
  std::vector<float> measured;
  std::vector<float> output;  // %
};

// Whether the shell shows the "PID Graph" window, and the pipeline whose motor it plots.
struct MotorPlotWindowState {
  explicit MotorPlotWindowState(IPipelineService& service) : pipeline(service) {}

  IPipelineService& pipeline;
  // Whether the PID graph window shows. Written only by the "panel.motor_pid" action, which the
  // shortcut, the View menu, the inspector's button and the window's close box all run.
  bool open = false;
  // Runs that action; empty: the button does nothing.
  std::function<void()> toggle;
};

// The rings from the oldest sample: from the write position once they are full, else from 0.
MotorHistorySnapshot snapshot_motor_history(const kv::simulation::MotorModel& motor);

// The block. Unless the motor follows a replay, the profile's scan_rpm is its set point every
// frame; "Setpoint (RPM)" edits scan_rpm in `profile` (the caller's copy), which the caller
// hands on when it changed. Gains act while dragged.
void draw_motor_control(ValueDragContext& drags, kv::simulation::MotorModel& motor,
                        kv::devices::DeviceProfile& profile);

// The plot "##motor_plot": set point and speed against "RPM", output against "output %".
void draw_motor_plot(const kv::simulation::MotorModel& motor);

}  // namespace kv::editor
