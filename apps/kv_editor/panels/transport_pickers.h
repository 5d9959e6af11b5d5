#pragma once
// The widgets with which the gateway and proxy panels say how to reach a scanner: the
// Network / USB Serial selector, the serial port picker with its refresh button and the baud
// picker. They edit the values they are given and keep no state. UI thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kv/network/transport_kind.h"
#include "view_models/proxy_view_model.h"

namespace kv::editor::ui {

// Offered in this order, after "Auto" when the caller has an automatic-baud flag.
inline constexpr std::uint32_t kPickerBaudRates[] = {19200, 57600, 115200, 250000, 500000, 750000};

// Segment width: half the row less the spacing, never under 80 px.
float transport_segment_width(float available_width, float item_spacing);

// True when the user switched to the other transport.
bool draw_transport_selector(kv::network::TransportKind& transport);

// True when the user picked a port. A port no longer listed stays selected and shows as not
// attached; an empty `refresh` makes the refresh button do nothing.
bool draw_serial_port_picker(std::string& port, const std::vector<SerialPortEntry>& ports,
                             const std::function<void()>& refresh);

// "Auto" while the flag exists and is set, else the rate.
std::string baud_picker_preview(std::uint32_t baud_rate, const bool* auto_baud);

// True when the user changed the rate or switched Auto on or off. `auto_baud` may be null.
bool draw_baud_picker(std::uint32_t& baud_rate, bool* auto_baud);

}  // namespace kv::editor::ui
