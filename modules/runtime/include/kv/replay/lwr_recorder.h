#pragma once

// Records the scans the editor receives into a recording file while the user records. The
// scan worker only copies each scan into a bounded queue (full: the scan is dropped and
// counted); a writer thread of the recorder's own formats and writes the records. The file is
// written as "<path>.part" and renamed to its final name in the same folder when recording
// stops, and only when every byte of it was written: a failed or killed recording leaves the
// ".part" file, never a short file under the final name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kv/core/result.h"
#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/scan_mode.h"
#include "kv/replay/lwr_format.h"

namespace kv::replay {

class LwrRecorder {
 public:
  struct Options {
    std::filesystem::path path;  // the final recording file
    kv::devices::DeviceProfile profile;
    std::optional<kv::devices::GatewayIdentity> identity;  // a real scanner's, when known
    kv::devices::ScanMode scan_mode;
    std::uint64_t queue_capacity = 0;  // 0 means 256
    // Whether an existing file of that name may be replaced: only when the user confirmed it.
    // Otherwise a name taken by the time the recording stops is left alone and the recording
    // gets the next free name of its series (take_002.lwr, then take_003.lwr, ...).
    bool replace_existing = false;
  };

  enum class State : std::uint8_t { Idle = 0, Recording = 1, Stopping = 2, Failed = 3 };

  struct Status {
    State state = State::Idle;
    std::filesystem::path path;          // empty while Idle
    std::filesystem::path last_file;     // where the last finished recording was published
    std::uint64_t frames_written = 0;    // records written since start
    std::uint64_t bytes_written = 0;     // file size at the last flush (every 64 records)
    std::uint64_t frames_dropped = 0;    // scans refused because the queue was full
    std::uint32_t queue_high_water = 0;  // longest queue since start
    std::int64_t elapsed_ns = 0;         // since start while Recording or Stopping
    std::string last_error;              // only while Failed
  };

  // One queue element: the scan and its I/O word (inputs low, outputs high).
  struct QueuedFrame {
    kv::devices::ScanResult scan;
    std::uint64_t io = kNoIoWord64;
  };

  // The clocks a recording reads: the steady clock of start and of the scans' capture times
  // (null: the process's steady clock), and the wall clock of each record's [logtime].
  struct Clocks {
    std::shared_ptr<const kv::core::TimeSource> steady;
    WallClock wall = system_wall_clock();
  };

  LwrRecorder();
  explicit LwrRecorder(Clocks clocks);
  // Stops a recording under way first.
  ~LwrRecorder();

  LwrRecorder(const LwrRecorder&) = delete;
  LwrRecorder& operator=(const LwrRecorder&) = delete;

  // Opens "<path>.part", writes the header and starts the writer. Code 1 "LwrRecorder:
  // already recording" unless Idle (a failed recorder stays failed); code 3 when the file
  // cannot be opened or the header not written.
  kv::core::Result<void> start(Options options);
  // Waits until every queued scan is written, then renames the file into place; does nothing
  // while Idle. A recording whose file could not be written whole stays Failed under its
  // ".part" name.
  void stop();
  // Queues a copy of a valid scan (status 0) while recording; never waits for the disk.
  void on_frame(const kv::devices::ScanResult& scan, std::optional<std::uint64_t> io);
  Status status() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::replay
