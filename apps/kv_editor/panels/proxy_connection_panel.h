#pragma once
// The proxy workspace's panels: the left pane's upstream connection panel (a start card while
// nothing is connected) and the right pane's body (scan data, sensor information, I/O status
// or the proxy log). UI thread; what they keep between frames is the view model's.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kv/network/transport.h"
#include "view_models/contextual_view_model.h"
#include "view_models/proxy_view_model.h"

namespace kv::editor {

class IToastBus;
class ViewportViewModel;

// `service` is the one the view model was made with. Both panels lower the view model's
// `dirty`: they draw from the service every frame.
void draw_proxy_connection(ProxyViewModel& vm, IProxyService& service);

// Tabs other than scan data, sensor info, I/O status and the log (any value above timing)
// draw nothing. The sensor information is saved through cvm's file dialogs. A log recording
// that fails to start is reported on `toasts` when given.
void draw_proxy_workspace(ProxyViewModel& vm, IProxyService& service, ContextualViewModel& cvm,
                          ViewportViewModel& viewport, ContextualTab tab,
                          IToastBus* toasts = nullptr);

// The start card's endpoint: "<port> @ <baud> baud" ("(no port)" without a name) for serial,
// "<host> : <port>" for TCP; at most 95 characters.
std::string proxy_endpoint_text(const ProxyViewModel& vm);

// "Disconnected", "Connecting", "Connected", "Reconnecting", "Failed", else "?".
const char* proxy_upstream_state_name(kv::network::TransportState state);

// The log file for a start now: proxy-YYYYmmdd-HHMMSS.log in the working folder, or the next
// name of its series that `exists` does not report (the time-stamped name repeats within a
// second, and a start truncates).
std::filesystem::path proxy_log_file_name(
    const std::string& timestamped,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace kv::editor
