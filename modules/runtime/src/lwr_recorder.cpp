#include "kv/replay/lwr_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kv/capture/part_path.h"
#include "kv/core/logging.h"
#include "kv/core/worker_guard.h"

namespace kv::replay {
namespace {

constexpr std::size_t kDefaultCapacity = 256;
// Records are written out every 64 records; a buffer of multi-echo records this large is
// written out sooner so the writer's memory stays bounded.
constexpr std::size_t kEarlyWriteBytes = std::size_t{1} << 20;
// Names of a series tried when the recording's own name has been taken meanwhile.
constexpr int kMaxPublishNames = 999;

}  // namespace

struct LwrRecorder::Impl {
  explicit Impl(Clocks c) : clocks(std::move(c)) {
    if (!clocks.steady) clocks.steady = std::make_shared<kv::core::SteadyTimeSource>();
    if (!clocks.wall.now_ticks) clocks.wall.now_ticks = system_wall_clock().now_ticks;
  }

  kv::core::Result<void> start(Options options);
  void stop();
  void on_frame(const kv::devices::ScanResult& scan, std::optional<std::uint64_t> io);
  Status status() const;

  void writer_loop_();
  // Writes the buffered bytes to the file; false with the system's error code in write_errno.
  bool write_buffer_();
  void fail_(std::string message);
  // Moves the finished temporary file to `final_path`, or when that is taken and may not be
  // replaced, to the next free name of its series, which `final_path` then holds. 0 or the
  // system's error code.
  int publish_(std::filesystem::path& final_path);
  void close_file_() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  Clocks clocks;

  std::mutex main_mutex;  // start and stop
  std::atomic<State> state{State::Idle};
  std::atomic<std::uint64_t> frames_written{0};
  std::atomic<std::uint64_t> bytes_written{0};
  std::atomic<std::uint64_t> frames_dropped{0};
  std::atomic<std::uint32_t> queue_high_water{0};

  // What status shows besides the counters. A lock of its own, never held while waiting, so
  // status never waits for a stop that drains the queue.
  mutable std::mutex info_mutex;
  std::filesystem::path path;
  std::filesystem::path last_file;
  std::string last_error;

  kv::devices::DeviceProfile profile;
  std::optional<kv::devices::GatewayIdentity> identity;
  kv::devices::ScanMode scan_mode;
  CaptureMode capture_mode = CaptureMode::Distance;
  std::size_t record_steps = 0;  // steps of every record: the header's range
  std::atomic<std::int64_t> start_ns{0};
  bool replace_existing = false;
  std::filesystem::path part;

  // Writer thread only while recording; start and stop otherwise.
  int fd = -1;
  std::string buffer;
  std::uint64_t file_size = 0;
  int write_errno = 0;
  // Set by the writer before it gives up; stop reads it after the join, so a failure that
  // races with stop can never be renamed into place.
  std::atomic<bool> write_failed{false};

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<QueuedFrame> queue;
  std::size_t capacity = kDefaultCapacity;
  bool stop_flag = false;

  std::thread writer;
  kv::core::WorkerGuard guard{"recording writer"};
};

bool LwrRecorder::Impl::write_buffer_() {
  const char* p = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_errno = errno;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    file_size += static_cast<std::uint64_t>(n);
  }
  buffer.clear();
  return true;
}

void LwrRecorder::Impl::fail_(std::string message) {
  {
    std::lock_guard lock(info_mutex);
    last_error = std::move(message);
  }
  write_failed.store(true);
  state.store(State::Failed, std::memory_order_release);
}

int LwrRecorder::Impl::publish_(std::filesystem::path& final_path) {
  if (replace_existing) return ::rename(part.c_str(), final_path.c_str()) == 0 ? 0 : errno;
  std::filesystem::path candidate = final_path;
  int error = kv::capture::move_no_replace(part, candidate);
  for (int tries = 1; error == EEXIST && tries < kMaxPublishNames; ++tries) {
    candidate = kv::capture::next_sequential_path(candidate);
    error = kv::capture::move_no_replace(part, candidate);
  }
  if (error == 0) final_path = std::move(candidate);
  return error;
}

kv::core::Result<void> LwrRecorder::Impl::start(Options options) {
  std::lock_guard main(main_mutex);
  if (state.load(std::memory_order_acquire) != State::Idle)
    return kv::core::make_invalid_argument_error("LwrRecorder: already recording");

  profile = std::move(options.profile);
  identity = std::move(options.identity);
  scan_mode = options.scan_mode;
  capacity =
      options.queue_capacity == 0
          ? kDefaultCapacity
          : static_cast<std::size_t>(std::min<std::uint64_t>(options.queue_capacity, SIZE_MAX));
  capture_mode = capture_mode_from_scan_mode(scan_mode);
  record_steps = profile.step_count();
  start_ns.store(clocks.steady->now());
  replace_existing = options.replace_existing;

  auto refuse = [this](std::string message) {
    std::lock_guard lock(info_mutex);
    last_error = message;
    return kv::core::make_io_error(std::move(message));
  };

  // Created afresh, never through a link nor over a file already there.
  kv::capture::PartFile created = kv::capture::create_part_file(options.path);
  fd = created.fd;
  part = std::move(created.path);
  if (fd < 0) return refuse("failed to open for writing: " + part.string());
  file_size = 0;
  buffer = format_header(profile, identity, capture_mode);
  if (!write_buffer_()) {
    close_file_();
    ::unlink(part.c_str());
    buffer.clear();
    return refuse("failed to write LWR header");
  }
  bytes_written.store(file_size);
  frames_written.store(0);
  frames_dropped.store(0);
  queue_high_water.store(0);
  write_failed.store(false);
  {
    std::lock_guard lock(queue_mutex);
    queue.clear();
    stop_flag = false;
  }
  {
    std::lock_guard lock(info_mutex);
    path = std::move(options.path);
    last_error.clear();
  }
  state.store(State::Recording, std::memory_order_release);
  try {
    writer = std::thread([this] { writer_loop_(); });
  } catch (const std::system_error&) {
    state.store(State::Idle, std::memory_order_release);
    close_file_();
    ::unlink(part.c_str());
    return refuse("failed to start the recording writer");
  }
  return {};
}

void LwrRecorder::Impl::writer_loop_() {
  bool running = true;
  kv::core::run_guarded_loop(
      guard, [&running] { return running; },
      [this, &running] {
        QueuedFrame item;
        {
          std::unique_lock lock(queue_mutex);
          queue_cv.wait(lock, [this] { return !queue.empty() || stop_flag; });
          if (queue.empty()) {
            running = false;
            return;
          }
          item = std::move(queue.front());
          queue.pop_front();
        }
        const std::size_t mark = buffer.size();
        try {
          const std::string logtime = format_logtime(clocks.wall.now_ticks(), clocks.wall);
          append_record(buffer, item.scan, capture_mode, start_ns.load(), item.io, logtime,
                        record_steps != 0 ? record_steps : item.scan.distances.size());
        } catch (...) {
          buffer.resize(mark);  // never half a record in the file
          throw;
        }
        const std::uint64_t before = frames_written.fetch_add(1);
        const bool checkpoint = before % 64 == 63;
        if (checkpoint || buffer.size() >= kEarlyWriteBytes) {
          if (!write_buffer_()) {
            fail_("write failed mid-recording");
            running = false;
            return;
          }
          if (checkpoint) bytes_written.store(file_size);
        }
      });
}

void LwrRecorder::Impl::stop() {
  std::lock_guard main(main_mutex);
  if (state.load(std::memory_order_acquire) == State::Idle) return;
  State expected = State::Recording;
  state.compare_exchange_strong(expected, State::Stopping, std::memory_order_acq_rel);
  {
    std::lock_guard lock(queue_mutex);
    stop_flag = true;
  }
  queue_cv.notify_all();
  if (writer.joinable()) writer.join();
  {
    std::lock_guard lock(queue_mutex);
    queue.clear();  // what a failed writer left behind
  }

  // The file gets its final name only when every byte reached it: the writer never failed,
  // and the last records, the sync and the close all succeeded.
  bool whole = !write_failed.load();
  int error = 0;
  if (fd >= 0) {
    if (whole && !write_buffer_()) {
      whole = false;
      error = write_errno;
    }
    if (whole && ::fsync(fd) != 0 && errno != EINVAL) {
      whole = false;
      error = errno;
    }
    bytes_written.store(file_size);
    if (::close(fd) != 0 && whole) {
      whole = false;
      error = errno;
    }
    fd = -1;
  }
  buffer.clear();
  buffer.shrink_to_fit();
  if (!whole) {
    if (!write_failed.load())
      fail_("failed to finalize .part → .lwr: " + std::string(std::strerror(error)));
    return;  // Failed, and the ".part" file stays where it is
  }

  std::filesystem::path final_path;
  {
    std::lock_guard lock(info_mutex);
    final_path = path;
  }
  // A rename within the folder, never a copy: either the whole file has the final name or
  // the ".part" file is still there. Over an existing file only when the user said so.
  const int error_code = publish_(final_path);
  if (error_code != 0) {
    fail_("failed to finalize .part → .lwr: " + std::string(std::strerror(error_code)));
    return;
  }
  {
    std::lock_guard lock(info_mutex);
    if (final_path != path)
      kv::core::logger()->warn("recording: {} exists; the recording was saved as {}", path.string(),
                               final_path.string());
    last_file = final_path;
  }
  const auto folder =
      final_path.has_parent_path() ? final_path.parent_path() : std::filesystem::path(".");
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  state.store(State::Idle, std::memory_order_release);
}

void LwrRecorder::Impl::on_frame(const kv::devices::ScanResult& scan,
                                 std::optional<std::uint64_t> io) {
  if (state.load(std::memory_order_acquire) != State::Recording ||
      scan.status != kv::devices::kScanStatusOk)
    return;
  {
    // Counted before the copy, so a full queue costs the scan worker no copy at all.
    std::lock_guard lock(queue_mutex);
    if (stop_flag) return;
    if (queue.size() >= capacity) {
      frames_dropped.fetch_add(1);
      return;
    }
  }
  QueuedFrame item{scan, io.value_or(kNoIoWord64)};
  std::size_t length = 0;
  {
    std::lock_guard lock(queue_mutex);
    if (stop_flag) return;
    if (queue.size() >= capacity) {
      frames_dropped.fetch_add(1);
      return;
    }
    queue.push_back(std::move(item));
    length = queue.size();
    const auto high = static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX));
    if (high > queue_high_water.load()) queue_high_water.store(high);
  }
  queue_cv.notify_one();
}

LwrRecorder::Status LwrRecorder::Impl::status() const {
  Status s;
  s.state = state.load(std::memory_order_acquire);
  s.frames_written = frames_written.load();
  s.bytes_written = bytes_written.load();
  s.frames_dropped = frames_dropped.load();
  s.queue_high_water = queue_high_water.load();
  if (s.state == State::Recording || s.state == State::Stopping)
    s.elapsed_ns = clocks.steady->now() - start_ns.load();
  std::lock_guard lock(info_mutex);
  if (s.state != State::Idle) {
    s.path = path;
    if (s.state == State::Failed) s.last_error = last_error;
  }
  s.last_file = last_file;
  return s;
}

LwrRecorder::LwrRecorder() : LwrRecorder(Clocks{}) {}
LwrRecorder::LwrRecorder(Clocks clocks) : impl_(std::make_unique<Impl>(std::move(clocks))) {}
LwrRecorder::~LwrRecorder() { impl_->stop(); }

kv::core::Result<void> LwrRecorder::start(Options options) {
  return impl_->start(std::move(options));
}
void LwrRecorder::stop() { impl_->stop(); }
void LwrRecorder::on_frame(const kv::devices::ScanResult& scan, std::optional<std::uint64_t> io) {
  impl_->on_frame(scan, io);
}
LwrRecorder::Status LwrRecorder::status() const { return impl_->status(); }

}  // namespace kv::replay
