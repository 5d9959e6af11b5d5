#pragma once
// What the update banner draws: the banner record of the last status, and once a download has
// been verified, where the installer lies. Nothing downloaded is started on this platform, so a
// verified installer's record offers its path and Dismiss instead of an install action.

#include <string>

#include "kv/update/update_status.h"

namespace kv::editor {

struct EditorUpdateBanner {
  kv::update::UpdateBannerModel model;
  std::string installer_path;  // the verified installer; empty until there is one
};

}  // namespace kv::editor
