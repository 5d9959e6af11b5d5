#pragma once
// The About dialog's update section, which the frame refreshes from the update controller's
// status every frame. UI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "kv/update/update_status.h"

namespace kv::editor {

// The About dialog's update section and its open request.
struct AboutUpdateInfo {
  std::uint8_t kind = 0;  // 0 disabled, 1 checking, 2 up to date, 3 available, 4 failed
  std::string latest_version;
  std::string release_notes_summary;
  std::string release_notes_url;
  std::function<void()> check_now;
  bool open_request = false;
};
using AboutDialogState = AboutUpdateInfo;

// Fills the update section from the status. A status holding no alternative throws
// std::bad_variant_access.
void to_about_update_view(const kv::update::UpdateStatus& status, AboutDialogState& state);

}  // namespace kv::editor
