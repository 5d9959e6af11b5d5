#include "services/lwr_save_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kv/core/worker_guard.h"

namespace kv::editor {
namespace {

kv::core::Error io_error(const std::string& what, const std::filesystem::path& path, int err) {
  return kv::core::make_io_error(what + " " + path.string() + ": " + std::strerror(err));
}

// Closes the descriptor and, unless released, removes the temporary file.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; false with errno set when the close failed.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

class SourceFile {
 public:
  explicit SourceFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

kv::core::Result<void> copy_recording_file(const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
  const SourceFile in(source);
  if (in.fd() < 0) return io_error("cannot read", source, errno);
  struct stat source_stat {};
  if (::fstat(in.fd(), &source_stat) != 0) return io_error("cannot read", source, errno);
  if (!S_ISREG(source_stat.st_mode)) return io_error("cannot read", source, EINVAL);

  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return io_error("cannot write", target, errno);
  TempFile temp(fd, std::move(name));
  // mkstemp makes 0600; the copy keeps a replaced file's mode, else an ordinary 0644.
  struct stat old {};
  ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

  std::vector<char> block(1U << 20U);
  for (;;) {
    const ssize_t n = ::read(in.fd(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("cannot read", source, errno);
    }
    if (n == 0) break;
    if (!write_all(temp.fd(), block.data(), static_cast<std::size_t>(n))) {
      return io_error("cannot write", target, errno);
    }
  }
  if (::fsync(temp.fd()) != 0) return io_error("cannot write", target, errno);
  if (!temp.close()) return io_error("cannot write", target, errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return io_error("cannot write", target, errno);
  }
  temp.keep();
  // The rename made durable; the file is complete either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

RecordingCopyWorkers::~RecordingCopyWorkers() {
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void RecordingCopyWorkers::start(std::filesystem::path source, std::filesystem::path target,
                                 Done done) {
  reap_();
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  workers_.push_back(std::move(worker));
  w->thread = std::thread(
      [w, source = std::move(source), target = std::move(target), done = std::move(done)] {
        kv::core::WorkerGuard guard("recording copy");
        std::optional<kv::core::Result<void>> result;
        if (!guard.run([&] { result = copy_recording_file(source, target); })) {
          result = kv::core::Result<void>(
              kv::core::make_io_error("cannot write " + target.string() + ": copy failed"));
        }
        guard.run([&] {
          if (done) done(*result);
        });
        w->finished.store(true, std::memory_order_release);
      });
}

std::size_t RecordingCopyWorkers::running() const {
  std::size_t n = 0;
  for (const auto& worker : workers_) {
    if (!worker->finished.load(std::memory_order_acquire)) ++n;
  }
  return n;
}

void RecordingCopyWorkers::reap_() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->finished.load(std::memory_order_acquire)) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kv::editor
