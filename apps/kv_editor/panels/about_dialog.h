#pragma once
// The About dialog (version and build, tagline, publisher and contact, the update check's state
// with the release notes) and the update banner under the window's top (an available update,
// the installer's download and verification, and the verified installer). UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kv/update/update_status.h"
#include "services/about_update_view.h"
#include "platform/editor_app_identity.h"

namespace kv::editor {

struct UpdateBannerState {
  // verifying: the whole file is received and being checked; ready: downloaded and verified
  enum class Kind : std::int32_t { available = 0, downloading = 1, verifying = 2, ready = 3 };

  bool visible = false;
  Kind kind = Kind::available;
  std::string version;
  std::string release_notes_summary;  // carried, not shown
  std::string release_notes_url;
  float progress = 0.0F;
  std::function<void(std::string)> on_dismiss;  // remembers the version as dismissed
  std::function<void()> on_download;
  std::function<void(std::string_view)> open_url;  // the release notes
  std::string installer_path;                      // the verified installer (ready)
};

// The build's version lines: "Version 1.0.1 (BETA)", "Stable release coming soon.",
// "Build <commit>[-dirty] (<time stamp>)".
std::string about_version_line();
std::string about_build_line();
void draw_about_version_block();

// The update check's state line for a kind; "" for a kind without one.
std::string about_update_state_line(const AboutUpdateInfo& info);
void draw_about_update_section(const AboutUpdateInfo& info);

// Nothing while `open` is false; Close, Escape and the close button clear it. Once it is
// false, the info's open request is cleared.
void draw_about_dialog(bool& open, const EditorAppIdentity& identity, AboutUpdateInfo& info);

// The banner for the update module's record (available, downloading, whole file received and
// being checked), with its callbacks; `verified_installer` set turns it into the ready row.
UpdateBannerState update_banner_state_from(const kv::update::UpdateBannerModel& model,
                                           const std::string& verified_installer = {});

// The banner's first line of text for the state's kind; "" for an unknown kind.
std::string update_banner_text(const UpdateBannerState& state);
void draw_update_banner(const UpdateBannerState& state, float visibility);

}  // namespace kv::editor
