#pragma once
// The runtime's gateway driven as the connection pane drives it: its view model over the
// runtime's gateway service and scan stream, asked to connect to a scanner on loopback.

#include <cstdint>
#include <memory>

#include "runtime/editor_runtime.h"
#include "view_models/connection_view_model.h"

namespace kv::editor::testing {

// The pane's view model, connecting to the scanner on 127.0.0.1:`port`; the caller ticks it.
inline std::unique_ptr<ConnectionViewModel> connect_as_the_pane(EditorRuntime& runtime,
                                                                std::uint16_t port) {
  auto vm = std::make_unique<ConnectionViewModel>(
      *runtime.gateway_service(), *runtime.scan_stream(), ConnectionViewModel::Platform{});
  vm->host = "127.0.0.1";
  vm->port = port;
  vm->connect();
  return vm;
}

}  // namespace kv::editor::testing
