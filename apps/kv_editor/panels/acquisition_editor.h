#pragma once
// The Acquisition section of the connection pane: which scan command the gateway streams
// (trigger, echo, data, I/O variants) and which part of the scan (window, grouping, skip).
// Before connecting the choices only change the view model; while streaming each mode change
// and each applied window restarts the link through the gateway service. UI thread.

#include <cstdint>

#include "kv/devices/gateway_config.h"

namespace kv::editor {

class ConnectionViewModel;

// The choices a supported-command mask rules out; with mask 0 (nothing known) none.
struct UnsupportedAcquisition {
  bool single_echo = false;
  bool multi_echo = false;
  bool distance_only = false;
  bool with_intensity = false;
};
UnsupportedAcquisition unsupported_acquisition(std::uint16_t supported_mask);

// `streaming`: changes go to the gateway service at once; otherwise they wait for connect.
void draw_acquisition_mode_inputs(kv::devices::GatewayScanMode mode, std::uint16_t supported_mask,
                                  ConnectionViewModel& vm, bool streaming);
void draw_acquisition_window_inputs(ConnectionViewModel& vm, bool with_apply_button);

}  // namespace kv::editor
