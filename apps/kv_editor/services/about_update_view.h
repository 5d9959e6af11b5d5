#pragma once
// The About dialog's update section, which the frame refreshes from the update controller's
// status every frame. UI thread only.

#include <functional>
#include <string>

#include "kv/update/update_status.h"
#include "shell/editor_panel_state.h"

namespace kv::editor {

// Fills the update section from the status. A status holding no alternative throws
// std::bad_variant_access.
void to_about_update_view(const kv::update::UpdateStatus& status, AboutDialogState& state);

}  // namespace kv::editor
