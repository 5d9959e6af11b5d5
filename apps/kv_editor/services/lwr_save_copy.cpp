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

using Failed = RecordingCopyResult::Failed;

RecordingCopyResult failure(Failed file, int err) { return {file, std::strerror(err)}; }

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

RecordingCopyResult copy_recording_file(const std::filesystem::path& source,
                                        const std::optional<FileIdentity>& opened_as,
                                        const std::filesystem::path& target) {
  const SourceFile in(source);
  if (in.fd() < 0) return failure(Failed::source, errno);
  // Whether the open descriptor is still the file that was read: a file renamed over the path
  // is another inode, one written over in place has another size or modification time.
  const auto still_as_opened = [&]() -> std::optional<RecordingCopyResult> {
    struct stat now {};
    if (::fstat(in.fd(), &now) != 0) return failure(Failed::source, errno);
    if (!S_ISREG(now.st_mode)) return failure(Failed::source, EINVAL);
    if (!opened_as || file_identity_of(now) != *opened_as) {
      return RecordingCopyResult{Failed::source, kRecordingChangedOnDisk};
    }
    return std::nullopt;
  };
  if (auto changed = still_as_opened()) return *changed;

  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return failure(Failed::target, errno);
  TempFile temp(fd, std::move(name));
  // mkstemp makes 0600; the copy keeps a replaced file's mode, else an ordinary 0644.
  struct stat old {};
  ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

  std::vector<char> block(1U << 20U);
  for (;;) {
    const ssize_t n = ::read(in.fd(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(Failed::source, errno);
    }
    if (n == 0) break;
    if (!write_all(temp.fd(), block.data(), static_cast<std::size_t>(n))) {
      return failure(Failed::target, errno);
    }
  }
  // Written over while it was read: the bytes may be part one recording, part another.
  if (auto changed = still_as_opened()) return *changed;
  if (::fsync(temp.fd()) != 0) return failure(Failed::target, errno);
  if (!temp.close()) return failure(Failed::target, errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return failure(Failed::target, errno);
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

void RecordingCopyWorkers::start(std::filesystem::path source,
                                 std::optional<FileIdentity> opened_as,
                                 std::filesystem::path target, Done done) {
  reap_();
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  workers_.push_back(std::move(worker));
  w->thread = std::thread([w, source = std::move(source), opened_as, target = std::move(target),
                           done = std::move(done)] {
    kv::core::WorkerGuard guard("recording copy");
    RecordingCopyResult result;
    if (!guard.run([&] { result = copy_recording_file(source, opened_as, target); })) {
      result = {Failed::target, "copy failed"};
    }
    guard.run([&] {
      if (done) done(result);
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
