#include "services/zenity_file_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "kv/core/logging.h"
#include "kv/core/worker_guard.h"

extern char** environ;

namespace kv::editor {
namespace {

// A path is a few kilobytes at most; a child that prints more is not telling us one.
constexpr std::size_t kMaxOutputBytes = 64 * 1024;
// How long a terminated child may take before it is killed outright.
constexpr auto kTerminateGrace = std::chrono::seconds(2);

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry means the working directory, which is no place to take a program from.
    if (!folder.empty()) {
      auto candidate = std::filesystem::path(std::string(folder)) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> zenity_arguments(const FileDialogSpec& spec) {
  std::vector<std::string> args{"--file-selection"};
  if (spec.save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
  }
  if (!spec.title.empty()) args.push_back("--title=" + spec.title);
  if (!spec.default_path.empty()) {
    std::string start = spec.default_path.string();
    std::error_code ec;
    if (std::filesystem::is_directory(spec.default_path, ec) && start.back() != '/') start += '/';
    args.push_back("--filename=" + start);
  }
  for (const auto& filter : spec.filters) {
    const std::string glob = filter.pattern == "*" ? "*" : "*." + filter.pattern;
    args.push_back("--file-filter=" + filter.name + " | " + glob);
  }
  return args;
}

std::optional<std::filesystem::path> zenity_result(int exit_status, const std::string& output) {
  if (exit_status != 0) return std::nullopt;
  const std::string line = output.substr(0, output.find('\n'));
  if (line.empty()) return std::nullopt;
  return std::filesystem::path(line);
}

void ZenityFileDialogBackend::open(FileDialogSpec spec, Completion done) {
  // The previous dialog has completed by now (one at a time); its worker may still be on its
  // way out.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard lock(mutex_);
    closing_ = false;
  }
  worker_ = std::thread([this, spec = std::move(spec), done = std::move(done)] {
    kv::core::WorkerGuard guard("file dialog");
    bool completed = false;
    const bool ran = guard.run([&] {
      run_(spec, [&](std::optional<std::filesystem::path> result) {
        completed = true;
        done(std::move(result));
      });
    });
    // Whatever failed, the caller must hear that the dialog is over, or it stays busy.
    if (!ran && !completed) {
      bool closing = false;
      {
        std::lock_guard lock(mutex_);
        closing = closing_;
      }
      if (!closing) done(std::nullopt);
    }
  });
}

void ZenityFileDialogBackend::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // The child is not reaped before child_ is cleared, so this pid is still ours.
    if (child_ > 0) ::kill(child_, SIGTERM);
  }
  if (worker_.joinable()) worker_.join();
}

bool ZenityFileDialogBackend::spawn_(const FileDialogSpec& spec, pid_t& pid, int& output_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;

  std::vector<std::string> args = zenity_arguments(spec);
  args.insert(args.begin(), program_.string());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // The toolkit's chatter on stderr is not ours to show.
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal blocked and the termination signals at their defaults,
  // whatever this thread inherited, so that close() can always end it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, number);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    kv::core::logger()->warn("could not start the file dialog: {}", std::strerror(rc));
    return false;
  }
  output_fd = fds[0];
  return true;
}

std::string ZenityFileDialogBackend::read_output_(int fd, pid_t pid) {
  std::string output;
  char buffer[4096];
  std::optional<std::chrono::steady_clock::time_point> terminated_at;
  bool killed = false;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (closing_ && !terminated_at) terminated_at = std::chrono::steady_clock::now();
    }
    if (terminated_at && !killed &&
        std::chrono::steady_clock::now() - *terminated_at > kTerminateGrace) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the child has finished or closed it
    const auto room = kMaxOutputBytes - output.size();
    output.append(buffer, std::min(static_cast<std::size_t>(n), room));
  }
  return output;
}

void ZenityFileDialogBackend::run_(const FileDialogSpec& spec, const Completion& done) {
  pid_t pid = -1;
  int fd = -1;
  if (!spawn_(spec, pid, fd)) {
    done(std::nullopt);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    child_ = pid;
    if (closing_) ::kill(pid, SIGTERM);
  }
  const std::string output = read_output_(fd, pid);
  ::close(fd);

  // Waits for the exit without reaping, so close() may still signal this pid meanwhile.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  bool closing = false;
  {
    std::lock_guard lock(mutex_);
    child_ = -1;  // from here close() leaves the pid alone: it is about to be reaped
    closing = closing_;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (closing) return;
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  done(zenity_result(exit_status, output));
}

}  // namespace kv::editor
