#pragma once
// The About dialog's update section, which the frame refreshes from the update controller's
// status every frame. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kv/update/update_status.h"

namespace kv::editor {

// Where the update checks stand, as the About dialog's update section shows it.
enum class AboutUpdateKind : std::uint8_t {
  disabled = 0,  // no update controller
  checking = 1,  // not checked yet, or a check runs
  up_to_date = 2,
  available = 3,  // an update is offered or being downloaded
  failed = 4,
};

// The About dialog's update section and its open request.
struct AboutUpdateInfo {
  AboutUpdateKind kind = AboutUpdateKind::disabled;
  std::string latest_version;
  std::string release_notes_summary;
  std::string release_notes_url;
  std::function<void()> check_now;
  // Opens the release notes and the contact address (the runtime's URL launcher).
  std::function<void(std::string_view)> open_url;
  bool open_request = false;
};
using AboutDialogState = AboutUpdateInfo;

// Fills the update section from the status. A status holding no alternative throws
// std::bad_variant_access.
void to_about_update_view(const kv::update::UpdateStatus& status, AboutDialogState& state);

}  // namespace kv::editor
