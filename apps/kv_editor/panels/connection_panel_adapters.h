#pragma once
// The connection and server panels' names for the editor's shared panel helpers, and adapters
// where the panels hold a value in another form (the transport as its byte, the ports through
// the view model, a read-out value as text).

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "kv/devices/gateway_listener.h"

namespace kv::editor {
class ConnectionViewModel;
}

namespace kv::editor::panel_adapters {

void section_title(const char* text);
float label_column_width(std::initializer_list<const char*> labels, float available, float minimum,
                         float fraction);
void labelled_row(const char* label, float column_width, const std::function<void()>& control);
// Label left, value text right-aligned; the value in `color` when given.
void label_value_text(const char* label, const std::string& value, const ImVec4* color = nullptr);
void state_label(const ImVec4& color, const char* text);

const char* connection_phase_name(kv::devices::GatewayPhase phase);
ImVec4 connection_phase_color(kv::devices::GatewayPhase phase);
ImVec4 link_health_color(int health);
std::string connection_endpoint_summary(const ConnectionViewModel& vm);

bool outlined_checkbox(const char* label, bool* value);
// True once the last item has been hovered for the short delay (also while disabled).
bool hovered_for_tooltip();

bool draw_transport_selector(std::uint8_t& transport);
bool draw_serial_port_picker(std::string& port, const ConnectionViewModel& vm,
                             const std::function<void()>& refresh);
bool draw_baud_picker(std::uint32_t& rate, bool* auto_baud);

}  // namespace kv::editor::panel_adapters
