#pragma once
// The proxy workspace's raw recorder: the file, Start and Stop, the counters and a live tail of
// the relayed bytes. UI thread; no state of its own.

#include "services/toast_bus.h"
#include "view_models/proxy_view_model.h"

namespace kv::editor {

// `service` is the one the view model was made with. A start that fails is reported on
// `toasts` (when given) with the service's message.
void draw_proxy_raw_recorder(ProxyViewModel& vm, IProxyService& service,
                             IToastBus* toasts = nullptr);

// The text after the path's last "\" or "/".
std::string raw_recording_file_label(const std::string& path);

}  // namespace kv::editor
