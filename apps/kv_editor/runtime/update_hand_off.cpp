#include "runtime/update_hand_off.h"

#include <string>
#include <utility>
#include <variant>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "platform/editor_app_identity.h"

namespace kv::editor {

UpdateHandOff::UpdateHandOff(EditorTaskQueue& tasks, EditorPrefs& prefs,
                             std::function<void()> save_settings)
    : tasks_(tasks), prefs_(prefs), save_settings_(std::move(save_settings)) {}

UpdateHandOff::~UpdateHandOff() { stop(); }

void UpdateHandOff::stop() { controller_.reset(); }

void UpdateHandOff::start_launch_check() {
  if (!prefs_.update_check_on_launch || controller_) return;
  const std::string version(kEditorVersion);
  Backends backends;
  if (make_backends_) {
    backends = make_backends_();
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
    tasks_.post([this, status] {
      // The controller logs nothing, and the window shows only that a check failed: the log is
      // where the reason shows. A download's failures are logged where the download ends.
      const auto* failed = std::get_if<kv::update::StatusFailed>(&status);
      if (failed != nullptr && kv::update::is_check_failure(*failed)) {
        kv::core::logger()->warn("update check failed: {}",
                                 kv::core::escape_for_log(failed->error));
      }
      status_ = status;
      check_in_flight_ = false;
      rebuild_banner_();
    });
  };
  controller_ = std::make_unique<kv::update::UpdateController>(
      std::move(config), std::move(backends.checker), std::move(on_status),
      std::move(backends.downloader));
  status_ = controller_->status();
  rebuild_banner_();
  check_in_flight_ = true;
  controller_->start_check();
}

void UpdateHandOff::check_now() {
  if (!controller_) return;
  check_in_flight_ = true;
  controller_->start_check();
}

void UpdateHandOff::download_installer_() {
  if (!controller_) return;
  // Immediate failures arrive here before start_download returns; everything goes through the
  // queue, so the controller is never re-entered from its own call.
  controller_->start_download([this](const kv::update::DownloadResult& result) {
    tasks_.post([this, result] {
      if (!result.ok) {
        // Every way a download ends short, a refusal to start one included (which leaves the
        // status as it was): the window shows none of their reasons.
        kv::core::logger()->warn("update download failed: {}",
                                 kv::core::escape_for_log(result.error));
        return;
      }
      downloaded_installer_ = result.path;
      rebuild_banner_();
      if (kv::update::start_installer(result.path)) {
        if (sink_ != nullptr) sink_->installer_started();
      } else {
        kv::core::logger()->info("update installer downloaded and verified: {}",
                                 result.path.string());
      }
    });
  });
}

void UpdateHandOff::rebuild_banner_() {
  const auto on_dismiss = [this](const std::string& version) {
    prefs_.update_dismissed_version = version;
    if (save_settings_) save_settings_();
    // Not from inside this callback: the rebuild replaces it.
    tasks_.post([this] { rebuild_banner_(); });
  };
  const auto on_install = [this] { download_installer_(); };
  banner_.model = kv::update::make_banner_model(status_, prefs_.update_dismissed_version,
                                                on_dismiss, on_install);
  banner_.installer_path.clear();
  const bool downloaded = banner_.model.kind == kv::update::UpdateBannerKind::downloaded;
  if (downloaded && !downloaded_installer_.empty()) {
    // Verified and on disk: the user installs from the path; Dismiss hides it like an offer.
    banner_.installer_path = downloaded_installer_.string();
    banner_.model.on_install = nullptr;
  }
  if (downloaded && banner_.model.version_text == prefs_.update_dismissed_version) {
    banner_.model.visible = false;
  }
  if (sink_ != nullptr) sink_->update_banner_changed();
}

}  // namespace kv::editor
