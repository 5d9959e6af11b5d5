#pragma once
// The update check's hand-off to the UI thread: the controller reports on its own threads, each
// status reaches the UI thread as a copy through the task queue, and the banner's record is
// rebuilt there from it. The window hears of each rebuild through its sink and draws from the
// record; nothing here draws. The reason of every failed check or download is logged there.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kv/update/installer_downloader.h"
#include "kv/update/update_checker.h"
#include "kv/update/update_controller.h"
#include "kv/update/update_status.h"
#include "runtime/editor_update_banner.h"
#include "services/editor_task_queue.h"
#include "settings/editor_prefs.h"

namespace kv::editor {

// What the window does with the hand-off. UI thread only.
class IUpdateSink {
 public:
  virtual ~IUpdateSink() = default;
  // The banner's record was rebuilt (a new status, a verified installer, a dismissal).
  virtual void update_banner_changed() = 0;
  // The verified installer was started: the editor quits so that it can run.
  virtual void installer_started() = 0;
};

class UpdateHandOff {
 public:
  // What the launch check and the About dialog's check use; the HTTPS ones by default.
  struct Backends {
    std::unique_ptr<kv::update::IUpdateChecker> checker;
    std::unique_ptr<kv::update::IInstallerDownloader> downloader;
  };

  // `prefs` holds "update.check_on_launch" and the dismissed version; `save_settings` writes
  // the settings files at once when an offer is dismissed.
  UpdateHandOff(EditorTaskQueue& tasks, EditorPrefs& prefs, std::function<void()> save_settings);
  // Stops the controller's threads (stop()).
  ~UpdateHandOff();

  UpdateHandOff(const UpdateHandOff&) = delete;
  UpdateHandOff& operator=(const UpdateHandOff&) = delete;

  void set_backends(std::function<Backends()> make) { make_backends_ = std::move(make); }
  void set_sink(IUpdateSink* sink) { sink_ = sink; }

  // With "update.check_on_launch": the controller, and its first check started. Once.
  void start_launch_check();
  // The About dialog's "check now"; nothing without a controller.
  void check_now();
  // Stops the controller's threads, and with them its callbacks; later calls do nothing.
  void stop();

  kv::update::UpdateController* controller() const { return controller_.get(); }
  // The last status that reached the UI thread.
  const kv::update::UpdateStatus& status() const { return status_; }
  // From a check's start until its status reached the UI thread.
  bool check_in_flight() const { return check_in_flight_; }
  const EditorUpdateBanner& banner() const { return banner_; }

 private:
  // The banner's install action: downloads the available update's installer.
  void download_installer_();
  void rebuild_banner_();

  EditorTaskQueue& tasks_;
  EditorPrefs& prefs_;
  std::function<void()> save_settings_;
  std::function<Backends()> make_backends_;
  IUpdateSink* sink_ = nullptr;
  kv::update::UpdateStatus status_;
  bool check_in_flight_ = false;
  EditorUpdateBanner banner_;
  std::filesystem::path downloaded_installer_;
  // Last: it stops its threads, and with them its callbacks, before anything they reach goes.
  std::unique_ptr<kv::update::UpdateController> controller_;
};

}  // namespace kv::editor
