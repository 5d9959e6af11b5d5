/*
 * Chooses the IO source for a workspace with one switch; a mode it does not list gets none.
 */
#include "runtime/workspace_io.h"

namespace kv::editor {

using kv::runtime::ModeId;

IoSource io_source_for_workspace(ModeId workspace) {
  switch (workspace) {
    case ModeId::Simulation:
      return IoSource::console;
    case ModeId::Replay:
    case ModeId::Gateway:
    case ModeId::Proxy:
      return IoSource::live;
    default:
      return IoSource::none;
  }
}

}  // namespace kv::editor
