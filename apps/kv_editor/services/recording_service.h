#pragma once
// Recording the live scan stream to a recording file on demand. The shell's scan worker hands
// every scan to the recording writer itself; this service adds the start checks, the path the
// user prepared for the next recording, an elapsed-time clock and change notification. UI
// thread only; the writer's own thread writes the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/replay/lwr_recorder.h"
#include "services/signal.h"
#include "services/toast_bus.h"

namespace kv::editor {

class IGatewayService;

// The recording writer's state.
enum class RecorderState : std::uint8_t { idle = 0, recording = 1, finalizing = 2, error = 3 };

// What `IRecordingService::start` did; the numbers are the service's own.
enum class RecordingStartCode : std::int32_t {
  started = 0,  // or already recording
  empty_path = 1,
  writer_refused = 2,
  no_profile = 4,  // no usable device profile
};

class IRecordingService {
 public:
  struct Status {
    RecorderState state = RecorderState::idle;
    std::filesystem::path current_path;  // the final name of the file being written
    std::filesystem::path next_path;
    std::uint64_t frames_written = 0;
    std::uint64_t frames_dropped = 0;  // the writer's queue was full
    std::uint64_t bytes_written = 0;   // refreshed every 64 frames and at close
    std::int64_t elapsed_ms = 0;
    std::uint64_t peak_queue = 0;
    std::string last_error;  // in the error state only

    friend bool operator==(const Status&, const Status&) = default;
  };
  // `started` is true only when this call started the writer.
  struct StartResult {
    RecordingStartCode code = RecordingStartCode::started;
    bool started = false;
  };

  virtual ~IRecordingService() = default;
  virtual Status status() const = 0;
  virtual StartResult start(const std::filesystem::path& path) = 0;
  // Blocks until the writer has drained its queue and renamed the file into place. A recording
  // that was published moves the next path on to the next free name of its series.
  virtual void stop() = 0;
  // `replace_confirmed`: the user chose the path in the save dialog and so agreed to replace a
  // file of that name. A path the editor proposed itself never replaces a file: a recording
  // whose name is taken by the time it stops gets the next free name of its series.
  virtual void set_next_path(const std::filesystem::path& path, bool replace_confirmed) = 0;
  virtual Signal<>& changed() = 0;
};

class RecordingServiceImpl final : public IRecordingService {
 public:
  using ProfileSource = std::function<const kv::devices::DeviceProfile&()>;

  // The elapsed time reads `clock` (the steady clock when null).
  RecordingServiceImpl(kv::replay::LwrRecorder& writer, IGatewayService& gateway,
                       ProfileSource profile_source, IToastBus& toasts,
                       std::shared_ptr<const kv::core::TimeSource> clock = nullptr);

  Status status() const override;
  StartResult start(const std::filesystem::path& path) override;
  void stop() override;
  void set_next_path(const std::filesystem::path& path, bool replace_confirmed) override;
  Signal<>& changed() override { return changed_; }

 private:
  std::int64_t now_ns_() const;

  kv::replay::LwrRecorder& writer_;
  IGatewayService& gateway_;
  ProfileSource profile_source_;
  IToastBus& toasts_;
  std::shared_ptr<const kv::core::TimeSource> clock_;
  std::filesystem::path next_path_;
  bool next_path_replace_confirmed_ = false;
  std::int64_t clock_start_ = 0;
  bool clock_running_ = false;
  std::int64_t frozen_elapsed_ms_ = 0;
  Signal<> changed_;
};

// A profile a recording header can describe: a positive angular step and a step range.
bool profile_can_record(const kv::devices::DeviceProfile& profile);

}  // namespace kv::editor
