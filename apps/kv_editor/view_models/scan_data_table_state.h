#pragma once
// The scan data table's freeze state, kept by the contextual view model and shared with the
// proxy workspace. UI thread only.

#include <cstdint>
#include <optional>

#include "kv/simulation/scan_hub.h"

namespace kv::editor {

struct ScanDataTableState {
  bool freeze = false;
  // Taken when Freeze is switched on; kept, not shown, after unfreezing.
  kv::simulation::SnapshotHandle::Latest frozen;
  // The selected step the table last scrolled to.
  std::optional<std::uint64_t> last_scrolled_step;
};

}  // namespace kv::editor
