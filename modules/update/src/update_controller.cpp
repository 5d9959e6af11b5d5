#include "kv/update/update_controller.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "kv/core/worker_guard.h"

namespace kv::update {

// One thread that runs the jobs posted to it, one at a time, in the guarded loop. It is
// started by the first job and joined by its destructor; a job may post the next job to the
// same worker (a status callback starting another check), which a thread per job could not
// join from inside itself.
class UpdateController::Worker {
 public:
  explicit Worker(std::string name) : guard_(std::move(name)) {}

  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Jobs never run are dropped here, on the owner's thread.
    jobs_.clear();
  }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        kv::core::run_guarded_loop(
            guard_, [this] { return !stopping_.load(); }, [this] { run_next_(); });
      });
    }
    wake_.notify_one();
  }

 private:
  void run_next_() {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }

  kv::core::WorkerGuard guard_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

UpdateController::UpdateController(Config config, std::unique_ptr<IUpdateChecker> checker,
                                   StatusCallback on_status,
                                   std::unique_ptr<IInstallerDownloader> downloader)
    : config_(std::move(config)),
      checker_(std::move(checker)),
      downloader_(std::move(downloader)),
      on_status_(std::move(on_status)),
      status_(config_.enabled ? UpdateStatus{StatusNotChecked{}} : UpdateStatus{StatusDisabled{}}),
      check_thread_(std::make_unique<Worker>("update check")),
      download_thread_(std::make_unique<Worker>("installer download")) {}

UpdateController::~UpdateController() {
  closing_.store(true);
  // A transfer waits up to 30 s for each read: cancelling it lets the joins return at once.
  if (checker_) checker_->cancel();
  if (downloader_) downloader_->cancel();
  check_thread_.reset();
  download_thread_.reset();
}

UpdateStatus UpdateController::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void UpdateController::start_check() {
  if (!config_.enabled || !checker_) return;
  {
    std::lock_guard lock(mutex_);
    if (check_in_flight_) return;
    check_in_flight_ = true;
  }
  std::shared_ptr<std::future<UpdateCheckResult>> pending;
  try {
    pending =
        std::make_shared<std::future<UpdateCheckResult>>(checker_->check(config_.manifest_url));
  } catch (...) {
    // No thread for the request: the check ends at once instead of staying in flight.
    finish_check_(std::string("open_failed"));
    return;
  }
  check_thread_->post([this, pending] {
    UpdateCheckResult result = std::string("open_failed");
    try {
      result = pending->get();
    } catch (...) {
      // Still finished below, so the check never stays in flight.
    }
    finish_check_(std::move(result));
  });
}

void UpdateController::finish_check_(UpdateCheckResult result) {
  UpdateStatus next;
  if (const auto* error = std::get_if<ManifestError>(&result)) {
    next = StatusFailed{std::string(kParseFailurePrefix) + std::string(to_string(*error))};
  } else if (const auto* net = std::get_if<std::string>(&result)) {
    next = StatusFailed{std::string(kNetFailurePrefix) + *net};
  } else {
    const auto& manifest = std::get<UpdateManifest>(result);
    if (manifest.latest > config_.current_version) {
      next = StatusAvailable{manifest.latest,
                             manifest.release_notes_url,
                             manifest.release_notes_summary,
                             manifest.installer_url,
                             manifest.installer_sha256,
                             static_cast<std::uint64_t>(manifest.installer_size_bytes)};
    } else {
      next = StatusUpToDate{};
    }
  }
  {
    std::lock_guard lock(mutex_);
    status_ = next;
    check_in_flight_ = false;
  }
  report_(next);
}

void UpdateController::start_download(DoneCallback done) {
  auto fail_now = [&done](const char* error) {
    if (done) done(DownloadResult{false, {}, error});
  };
  if (!downloader_) return fail_now("no_downloader");
  // While a download runs the status is no longer "available": a second click must still be
  // the silent no-op it is promised to be, not a "wrong_state" failure.
  if (download_in_flight_.load()) return;

  StatusAvailable update;
  bool available = false;
  {
    std::lock_guard lock(mutex_);
    if (const auto* current = std::get_if<StatusAvailable>(&status_)) {
      update = *current;
      available = true;
    }
  }
  // done runs outside the lock: it may read the status.
  if (!available) return fail_now("wrong_state");
  if (update.installer_url.empty() || update.installer_sha256.empty()) {
    return fail_now("manifest_missing_installer");
  }
  if (download_in_flight_.exchange(true)) return;

  const SemVer version = update.version;
  const std::string notes_url = update.release_notes_url;
  const std::uint64_t size = update.installer_size_bytes;
  set_status_(StatusDownloading{version, notes_url, 0, size, 0.0f});

  auto on_progress = [this, version, notes_url, size](const DownloadProgress& p) {
    const std::uint64_t total = p.total_bytes == 0 ? size : p.total_bytes;
    float fraction = 0.0f;
    if (total > 0) {
      fraction = std::clamp(
          static_cast<float>(static_cast<double>(p.bytes_received) / static_cast<double>(total)),
          0.0f, 1.0f);
    }
    set_status_(StatusDownloading{version, notes_url, p.bytes_received, total, fraction});
  };

  std::shared_ptr<std::future<DownloadResult>> pending;
  try {
    pending = std::make_shared<std::future<DownloadResult>>(
        downloader_->download(update.installer_url, std::move(on_progress), size));
  } catch (...) {
    DownloadResult failed{false, {}, "open_failed"};
    finish_download_(std::move(failed), update.installer_sha256, size, version, notes_url, done);
    return;
  }
  download_thread_->post([this, pending, expected = update.installer_sha256, size, version,
                          notes_url, done = std::move(done)] {
    DownloadResult result{false, {}, "open_failed"};
    try {
      result = pending->get();
    } catch (...) {
      // Still finished below, so the download never stays in flight.
    }
    finish_download_(std::move(result), expected, size, version, notes_url, done);
  });
}

void UpdateController::finish_download_(DownloadResult result, const std::string& expected_sha256,
                                        std::uint64_t size, const SemVer& version,
                                        const std::string& release_notes_url,
                                        const DoneCallback& done) {
  if (result.ok) {
    set_status_(StatusDownloading{version, release_notes_url, size, size, 1.0f});
    const std::string digest = sha256_file_hex(result.path);
    std::error_code ec;
    if (digest != expected_sha256) {
      // An unverified file must not stay where it could be taken for the installer.
      std::filesystem::remove(result.path, ec);
      std::filesystem::remove(result.path.parent_path(), ec);
      result = DownloadResult{false,
                              {},
                              "sha256_mismatch:expected=" + expected_sha256 +
                                  ":got=" + (digest.empty() ? "<hash_failed>" : digest)};
    } else {
      const std::filesystem::path installer = verified_installer_path(result.path);
      std::filesystem::rename(result.path, installer, ec);
      if (ec) {
        std::filesystem::remove(result.path, ec);
        std::filesystem::remove(result.path.parent_path(), ec);
        result = DownloadResult{false, {}, "rename_failed"};
      } else {
        result.path = installer;
      }
    }
  }
  if (!result.ok) set_status_(StatusFailed{result.error});
  download_in_flight_.store(false);
  if (done && !closing_.load()) done(result);
}

void UpdateController::set_status_(UpdateStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  report_(status);
}

void UpdateController::report_(const UpdateStatus& status) {
  if (on_status_ && !closing_.load()) callback_guard_.run([&] { on_status_(status); });
}

}  // namespace kv::update
