#pragma once
// What the user sees when a link to a real scanner fails or stalls: the last error with its
// diagnosis and suggested actions, and the Diagnostics section (stage states, handshake
// options, local network probes, the wire trace). UI thread.

#include "kv/devices/gateway_listener.h"
#include "kv/editor/connection_diagnosis.h"
#include <string_view>

namespace kv::editor {

class ConnectionViewModel;

// The part of a link error the diagnosis reads: the text after a leading
// "gave up after <n> attempts: " that a transport adds when it stops retrying, else the text.
std::string_view connection_error_cause(std::string_view error);

// Nothing for an empty error. `id_suffix` keeps the Details node apart per caller.
void draw_connection_error(ConnectionViewModel& vm, kv::devices::GatewayPhase phase,
                           std::string_view error, const char* id_suffix);

// A diagnosis button pressed: copy_text puts its payload on the clipboard, the other kinds go
// to the view model.
void run_diagnosis_action(ConnectionViewModel& vm, const DiagnosisAction& action);

void draw_connection_diagnostics(ConnectionViewModel& vm, kv::devices::GatewayPhase phase);

}  // namespace kv::editor
