#pragma once
// Owns the manifest check and the installer download, keeps the update status and reports each
// change of it to one callback.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kv/core/worker_guard.h"
#include "kv/update/installer_downloader.h"
#include "kv/update/semver.h"
#include "kv/update/update_checker.h"
#include "kv/update/update_status.h"

namespace kv::update {

class UpdateController {
 public:
  struct Config {
    SemVer current_version;
    std::string manifest_url;
    bool enabled = true;
  };

  using StatusCallback = std::function<void(const UpdateStatus&)>;
  using DoneCallback = std::function<void(const DownloadResult&)>;

  // The status starts as StatusNotChecked when enabled, else StatusDisabled (and stays so); the
  // callback is not called for it. The callback runs on whichever thread changed the status:
  // the check thread, the caller of start_download, the download's thread (progress) or the
  // download thread.
  UpdateController(Config config, std::unique_ptr<IUpdateChecker> checker, StatusCallback on_status,
                   std::unique_ptr<IInstallerDownloader> downloader);

  // Cancels a running check or download, then joins both threads. No callback is called once
  // the destructor has started.
  ~UpdateController();

  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  // Starts a check unless one is running, disabled or no checker exists.
  void start_check();

  // Downloads the available update's installer and checks its SHA-256; only a matching file
  // gets the installer's name, and `done` receives its path. "no_downloader", "wrong_state" and
  // "manifest_missing_installer" reach `done` on the caller's thread before this returns (so
  // `done` must not call back into the controller); a second call while a download runs does
  // nothing and never calls `done`.
  void start_download(DoneCallback done);

  UpdateStatus status() const;

 private:
  class Worker;

  void finish_check_(UpdateCheckResult result);
  void finish_download_(DownloadResult result, const std::string& expected_sha256,
                        std::uint64_t size, const SemVer& version,
                        const std::string& release_notes_url, const DoneCallback& done);
  void set_status_(UpdateStatus status);
  void report_(const UpdateStatus& status);

  Config config_;
  std::unique_ptr<IUpdateChecker> checker_;
  std::unique_ptr<IInstallerDownloader> downloader_;
  StatusCallback on_status_;
  // A status callback that throws is logged; the controller's own state goes on.
  kv::core::WorkerGuard callback_guard_{"update status callback"};

  mutable std::mutex mutex_;
  UpdateStatus status_;
  bool check_in_flight_ = false;
  std::atomic<bool> download_in_flight_{false};
  std::atomic<bool> closing_{false};

  // Last, so they stop (and join) before anything they use is gone.
  std::unique_ptr<Worker> check_thread_;
  std::unique_ptr<Worker> download_thread_;
};

}  // namespace kv::update
