#include "services/lwr_save_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kv/core/worker_guard.h"
#include "kv/platform/file_read.h"

namespace kv::editor {
namespace {

using Failed = RecordingCopyResult::Failed;

RecordingCopyResult failure(Failed file, int err) { return {file, std::strerror(err), {}}; }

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

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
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
                                        const std::optional<kv::platform::FileIdentity>& opened_as,
                                        const std::filesystem::path& target, std::stop_token stop,
                                        const std::function<void(std::uint64_t copied)>& on_block) {
  using kv::platform::FileReadError;
  kv::platform::InputFile in(source);
  if (in.error() == FileReadError::not_regular) {
    return {Failed::source, kv::platform::refusal_reason(FileReadError::not_regular), {}};
  }
  if (in.error() != FileReadError::none) return failure(Failed::source, errno);
  // A file renamed over the path is another inode, one written over in place has another size
  // or other times.
  if (!opened_as || in.identity_at_open() != *opened_as) {
    return {Failed::source, kRecordingChangedOnDisk, {}};
  }

  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return failure(Failed::target, errno);
  TempFile temp(fd, std::move(name));
  // mkstemp makes 0600; the copy keeps a replaced file's mode, else an ordinary 0644.
  struct stat old {};
  ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

  std::vector<char> block(1U << 20U);
  std::uint64_t copied = 0;
  for (;;) {
    if (stop.stop_requested()) return {Failed::target, kRecordingCopyStopped, {}};
    const std::ptrdiff_t n = in.read_some(block.data(), block.size());
    if (n < 0) return failure(Failed::source, errno);
    if (n == 0) break;
    if (!write_all(temp.fd(), block.data(), static_cast<std::size_t>(n))) {
      return failure(Failed::target, errno);
    }
    copied += static_cast<std::uint64_t>(n);
    if (on_block) on_block(copied);
  }
  // Written over while it was read: the bytes may be part one recording, part another.
  if (!in.unchanged_since_open()) return {Failed::source, kRecordingChangedOnDisk, {}};
  if (::fsync(temp.fd()) != 0) return failure(Failed::target, errno);
  // The copy is looked at once in place, through a descriptor of its own: its rename moves its
  // status-change time on, and its path may name another file by the time it is looked up.
  const Descriptor placed(::dup(temp.fd()));
  if (placed.fd() < 0) return failure(Failed::target, errno);
  if (!temp.close()) return failure(Failed::target, errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return failure(Failed::target, errno);
  temp.keep();
  RecordingCopyResult made;
  made.copy = kv::platform::file_identity_of_descriptor(placed.fd());
  // The rename made durable; the file is complete either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return made;
}

RecordingCopyWorkers::~RecordingCopyWorkers() {
  // Every copy is told first, so that they all wind down together.
  for (auto& worker : workers_) worker->thread.request_stop();
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void RecordingCopyWorkers::start(std::filesystem::path source,
                                 std::optional<kv::platform::FileIdentity> opened_as,
                                 std::filesystem::path target, Done done) {
  reap_();
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  workers_.push_back(std::move(worker));
  w->thread = std::jthread([w, source = std::move(source), opened_as, target = std::move(target),
                            done = std::move(done)](const std::stop_token& stop) {
    kv::core::WorkerGuard guard("recording copy");
    RecordingCopyResult result;
    if (!guard.run([&] { result = copy_recording_file(source, opened_as, target, stop); })) {
      result = {Failed::target, "copy failed", {}};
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
