#pragma once
// Runs the built kv_headless (or another program) as a child process with its standard output
// and error captured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kv::headless::testing {

// The whole standard output of a shell command (a test's own diagnostics, never its input).
inline std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    ::pclose(f);
  }
  return text;
}

class ProgramRun {
 public:
#ifdef KV_HEADLESS_PATH
  explicit ProgramRun(const std::vector<std::string>& args) : ProgramRun(KV_HEADLESS_PATH, args) {}
#endif

  ProgramRun(const std::string& program, const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> argv_storage;
    argv_storage.push_back(program);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Reads output until standard output holds `needle`; false when the time runs out or the
  // program closed its output first.
  bool wait_for_output(const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(needle) == std::string::npos) {
      if (!pump(deadline)) {
        return out_.find(needle) != std::string::npos;
      }
    }
    return true;
  }

  // Closes the reading end of the program's standard output, as a reader that has seen enough
  // does (`| head`): the program's next write there fails. Its standard error is still read.
  void close_output() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }

  void send_signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }

  // Whether the program has ended, without reaping it: its exit code stays for wait_exit.
  bool has_ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  // Reads all output and returns the exit code; -1 when the program did not exit in time (it
  // is killed then) or ended by a signal. The default deadline is generous: a sanitised program
  // on a loaded machine can take many seconds to write its settings and check for leaks.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pump(deadline)) {
    }
    if (out_fd_ >= 0 || err_fd_ >= 0) {
      err_ += where_it_waits();
      return -1;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What a program that did not end in time is doing, for the failure's report: its threads'
  // stacks and the processes it started (one of them may hold its output open). Read by the
  // debugger, bounded in time; empty-handed where there is none.
  std::string where_it_waits() const {
    const std::string pid = std::to_string(pid_);
    std::string report = "\n--- processes started by " + pid + ":\n";
    report += command_output("ps -o pid,stat,etime,args --ppid " + pid + " 2>&1");
    report += "--- threads of " + pid + ":\n";
    report +=
        command_output("timeout 60 gdb -p " + pid +
                       " -batch -nx -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)'");
    return report;
  }

  // Reads what the program has written so far without waiting: a program that logs every
  // frame (--log) would otherwise stall once the pipe is full.
  void read_available() {
    for (;;) {
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      if (::poll(fds, 2, 0) <= 0) return;
      read_ready(fds[0], out_fd_, out_);
      read_ready(fds[1], err_fd_, err_);
    }
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // The logged lines of standard output without their time stamps: "[level] [kv] message".
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out_.size()) {
      auto end = out_.find('\n', start);
      if (end == std::string::npos) end = out_.size();
      const std::string line = out_.substr(start, end - start);
      const auto after_time = line.find("] ");
      if (!line.empty() && line[0] == '[' && after_time != std::string::npos) {
        lines.push_back(line.substr(after_time + 2));
      }
      start = end + 1;
    }
    return lines;
  }

 private:
  // One round of reading; false once both outputs are closed or the deadline has passed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    if (out_fd_ < 0 && err_fd_ < 0) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      return std::chrono::steady_clock::now() < deadline;
    }
    read_ready(fds[0], out_fd_, out_);
    read_ready(fds[1], err_fd_, err_);
    return true;
  }

  static void read_ready(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      return;
    }
    char buffer[4096];
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace kv::headless::testing
