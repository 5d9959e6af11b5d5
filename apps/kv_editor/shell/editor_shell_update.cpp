// The update check's hand-off to the UI thread: the controller reports on its own threads, the
// shell takes each status through its task queue, and the frame reads only that copy for the
// About dialog and the update banner.

#include <string>
#include <utility>
#include <variant>

#include "kv/core/logging.h"
#include "kv/update/installer_downloader.h"
#include "kv/update/update_checker.h"
#include "services/about_update_view.h"
#include "settings/editor_prefs.h"
#include "panels/about_dialog.h"
#include "shell/editor_shell.h"

namespace kv::editor {

void EditorShell::set_update_backends(std::function<UpdateBackends()> make) {
  make_update_backends_ = std::move(make);
}

void EditorShell::start_launch_update_check() {
  if (!prefs_.update_check_on_launch || update_.controller) return;
  const std::string version(kEditorVersion);
  UpdateBackends backends;
  if (make_update_backends_) {
    backends = make_update_backends_();
  } else {
    backends.checker = std::make_unique<kv::update::HttpsUpdateChecker>(version, 0);
    backends.downloader = std::make_unique<kv::update::HttpsInstallerDownloader>(
        kv::update::installer_user_agent(version));
  }
  kv::update::UpdateController::Config config;
  config.current_version = kv::update::parse_semver(version).value_or(kv::update::SemVer{});
  config.manifest_url = kv::update::update_manifest_url();
  config.manifest_url += config.manifest_url.find('?') == std::string::npos ? "?" : "&";
  config.manifest_url += "source=editor&v=" + version;
  config.enabled = true;
  // Runs on the controller's threads: only a copy crosses to the UI thread.
  auto on_status = [this](const kv::update::UpdateStatus& status) {
    runtime_.tasks().post([this, status] {
      update_.status = status;
      frame_.update_check_in_flight = false;
      rebuild_update_banner_();
    });
  };
  update_.controller = std::make_unique<kv::update::UpdateController>(
      std::move(config), std::move(backends.checker), std::move(on_status),
      std::move(backends.downloader));
  update_.status = update_.controller->status();
  rebuild_update_banner_();
  frame_.update_check_in_flight = true;
  update_.controller->start_check();
}

void EditorShell::trigger_installer_download_() {
  if (!update_.controller) return;
  // Immediate failures arrive here before start_download returns; everything goes through the
  // queue, so the controller is never re-entered from its own call.
  update_.controller->start_download([this](const kv::update::DownloadResult& result) {
    runtime_.tasks().post([this, result] {
      if (!result.ok) return;  // the failure is in the status already
      update_.downloaded_installer = result.path;
      rebuild_update_banner_();
      if (kv::update::start_installer(result.path)) {
        running_ = false;
      } else {
        kv::core::logger()->info("update installer downloaded and verified: {}",
                                 result.path.string());
      }
    });
  });
}

void EditorShell::rebuild_update_banner_() {
  const auto on_dismiss = [this](const std::string& version) {
    prefs_.update_dismissed_version = version;
    save_settings();
    // Not from inside this callback: the rebuild replaces it.
    runtime_.tasks().post([this] { rebuild_update_banner_(); });
  };
  const auto on_install = [this] { trigger_installer_download_(); };
  EditorUpdateBanner& banner = update_.banner;
  banner.model = kv::update::make_banner_model(update_.status, prefs_.update_dismissed_version,
                                               on_dismiss, on_install);
  banner.installer_path.clear();
  const bool downloaded = banner.model.kind == kv::update::UpdateBannerKind::downloaded;
  if (downloaded && !update_.downloaded_installer.empty()) {
    // Verified and on disk: the user installs from the path; Dismiss hides it like an offer.
    banner.installer_path = update_.downloaded_installer.string();
    banner.model.on_install = nullptr;
  }
  if (downloaded && banner.model.version_text == prefs_.update_dismissed_version) {
    banner.model.visible = false;
  }
  update_.banner_state = update_banner_state_from(
      banner.model, banner.model.visible ? banner.installer_path : std::string());
}

void EditorShell::refresh_about_update_() {
  if (!about_) return;
  AboutDialogState& about = *about_;
  if (about.open_request && !frame_.about_request_seen) frame_.about_open = true;
  frame_.about_request_seen = about.open_request;
  if (!update_.controller || frame_.update_check_in_flight) {
    about.kind = update_.controller ? AboutUpdateKind::checking : AboutUpdateKind::disabled;
    about.latest_version.clear();
    about.release_notes_summary.clear();
    about.release_notes_url.clear();
  } else {
    to_about_update_view(update_.status, about);
  }
  // Set once while a controller exists, not every frame.
  if (update_.controller && !about.check_now) {
    about.check_now = [this] {
      if (!update_.controller) return;
      frame_.update_check_in_flight = true;
      update_.controller->start_check();
    };
  } else if (!update_.controller && about.check_now) {
    about.check_now = nullptr;
  }
}

}  // namespace kv::editor
