#pragma once
// The About dialog's state, whose update section the frame refreshes from the update
// controller's status every frame. UI thread only.

#include <functional>
#include <string>

#include "kv/update/update_status.h"

namespace kv::editor {

struct AboutDialogState {
  // 0 updates disabled, 1 not checked or checking, 2 up to date, 3 update available or being
  // downloaded, 4 check failed.
  int update_kind = 0;
  std::string version_text;
  std::string update_detail;
  std::string release_notes_url;
  std::function<void()> check_now;  // empty without an update controller
  bool open_requested = false;
};

// Fills the update section from the status. A status holding no alternative throws
// std::bad_variant_access.
void to_about_update_view(const kv::update::UpdateStatus& status, AboutDialogState& state);

}  // namespace kv::editor
