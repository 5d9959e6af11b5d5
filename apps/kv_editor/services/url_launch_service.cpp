/*
 * Hands web and mail addresses to xdg-open and collects the exit status of what it spawned. open()
 * filters by scheme, then uses the injected launcher or, without one, spawn_detached; only the
 * latter passes the pid to the Reaper, whose thread shares the pid list and stop flag with the
 * calling thread under one mutex. Destroying the service destroys the Reaper, which stops and
 * joins that thread.
 */
#include "services/url_launch_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/core/worker_guard.h"

extern char** environ;

namespace kv::editor {

// Collects the handlers' exit statuses so that none stays a zombie. Its thread polls rather
// than blocks, so the editor's exit never waits for a browser that keeps running.
class UrlLaunchService::Reaper {
 public:
  ~Reaper() {
    {
      // The flag changes under the mutex so that loop_ cannot miss it between testing its
      // condition and going to sleep. The lock is released before the join because loop_ needs the
      // mutex to finish.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void watch(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop_(); });
    wake_.notify_all();
  }

 private:
  void loop_() {
    kv::core::run_guarded_loop(
        guard_, [this] { return !stopped_(); },
        [this] {
          std::unique_lock lock(mutex_);
          // With pids on the list this returns at once, and the wait further down sets the pace at
          // about one check per 100 ms.
          wake_.wait_for(lock, std::chrono::milliseconds(200),
                         [this] { return stopping_ || !pids_.empty(); });
          // WNOHANG gives 0 while the child still runs; its pid once reaped, or -1 on an error,
          // takes it off the list.
          std::erase_if(pids_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
          if (!pids_.empty() && !stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
          }
        });
  }
  bool stopped_() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool stopping_ = false;
  kv::core::WorkerGuard guard_{"url launch reaper"};
  std::thread thread_;
};

bool url_scheme_allowed(std::string_view url) {
  static constexpr std::array<std::string_view, 3> kSchemes = {"https:", "http:", "mailto:"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      // Only the address is lowered, so kSchemes must stay in lower case. "HTTP:" passes, while
      // "http" is too short to match.
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  });
}

UrlLaunchService::UrlLaunchService(UrlLauncher launcher)
    : launcher_(std::move(launcher)), reaper_(std::make_unique<Reaper>()) {}

UrlLaunchService::~UrlLaunchService() = default;

bool UrlLaunchService::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // A signal ignored by the parent stays ignored across exec, so SIGPIPE is reset to its default
  // for the child.
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // Looks args[0] up on PATH and returns an error number rather than setting errno.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  reaper_->watch(pid);
  return true;
}

void UrlLaunchService::open(std::string_view url) {
  if (url.empty()) return;
  if (!url_scheme_allowed(url)) {
    refusals_.warn("not opening an address of an unsupported kind: " +
                   kv::core::escape_for_log(url));
    return;
  }
  const std::vector<std::string> argv = {"xdg-open", std::string(url)};
  const bool started = launcher_ ? launcher_(argv) : spawn_detached(argv);
  if (!started) {
    kv::core::logger()->warn("could not start xdg-open for {}", kv::core::escape_for_log(url));
  }
}

}  // namespace kv::editor
