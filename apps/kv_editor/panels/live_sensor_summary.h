#pragma once
// The Live sensor tab of the contextual view in the gateway workspace: link health, rates, the
// latest scan's distances and the sensor's identity while streaming; the phase, endpoint,
// attempts and error while a link is being made; else a hint. UI thread.

#include <cstdint>
#include <string>

#include "kv/devices/gateway_listener.h"
#include "ui/display_density.h"

namespace kv::editor {

class ConnectionViewModel;

void draw_live_sensor_summary(ConnectionViewModel& vm, ui::DisplayDensity density);
void draw_connection_progress(ConnectionViewModel& vm, kv::devices::GatewayPhase phase,
                              ui::DisplayDensity density);

// 1 fresh (last frame under 200 ms ago), 2 stale (under 2000 ms), 3 lost; 0 unless streaming.
int link_health(kv::devices::GatewayPhase phase, std::uint64_t ms_since_last_frame);
// The supported scan commands in bit order joined by " · ", "(none)" for an empty mask.
std::string scan_capabilities_text(std::uint16_t mask);

}  // namespace kv::editor
