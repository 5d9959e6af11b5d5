#pragma once
// What the live-sensor connection panels, the toolbar and the canvas controls share: form rows
// with a fitted label column, sub-section titles, the link phase and health names and colours,
// and the one-line endpoint summary. UI thread; no state between calls.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/devices/gateway_listener.h"
#include "kv/network/transport_kind.h"
#include "ui/field_layout.h"

namespace kv::editor {

class ConnectionViewModel;

namespace ui {

// The title ASCII upper-cased and cut to 127 bytes on a code-point boundary.
std::string section_title_text(std::string_view text);
// The title in the disabled text colour over a faint line to the right edge.
void section_title(const char* text);

// The widest label (null ones skipped), at most fraction x available, at least the minimum.
float label_column_width(const std::vector<const char*>& labels, float available, float minimum,
                         float fraction);

// The label (cut with "…" and a tooltip of its whole text when too wide), then the control
// that `draw` puts in the rest of the row.
void labelled_row(const char* label, float column_width, const std::function<void()>& draw);

}  // namespace ui

// The link phase's display name; "Unknown" for a byte past Failed.
const char* connection_phase_name(kv::devices::GatewayPhase phase);

// Link health: 1 fresh, 2 stale, 3 lost; anything else muted.
ImVec4 link_health_color(std::uint8_t health);

// "host:port" for TCP; "<port or (unset)> @ <baud or Auto>" for a serial line; at most 159
// bytes, cut on a code-point boundary.
std::string connection_endpoint_summary(const ConnectionViewModel& connection);

struct EndpointFields {
  kv::network::TransportKind transport = kv::network::TransportKind::Tcp;
  std::string_view host;
  std::uint16_t port = 0;
  std::string_view serial_port;
  std::uint32_t baud_rate = 0;
  bool serial_baud_auto = false;
};
std::string endpoint_summary_text(const EndpointFields& endpoint);

}  // namespace kv::editor
