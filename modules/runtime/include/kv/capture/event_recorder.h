#pragma once

// Records what a live scanner did around an event. While armed, the recorder keeps the recent
// scans in its capture ring; a trigger opens a session that starts with the ring's frames from
// the pre-event window before it to its deadline (a scan may be buffered before the time it is
// stamped with), takes every further scan and stays open until the post-event window after the
// latest trigger has passed. The session is then written as one recording file with
// the event sections (session facts, markers, diagnostics) between its header and its records.
// Later triggers extend the open session and add markers; they never start a second file.
//
// A session's memory is bounded: one that keeps being extended past its byte budget is written
// and continued at once in a new session under the next free name, so no frame is lost and no
// session grows without end. An existing recording is never overwritten.
//
// The recorder has no thread of its own: files are written by the caller of tick, finish (and
// of on_frame or trigger when a session rolls over), with the recorder's mutex held.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/capture/circular_buffer_engine.h"
#include "kv/core/result.h"
#include "kv/core/time_source.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/gateway_records.h"
#include "kv/devices/scan_frame.h"
#include "kv/devices/scan_mode.h"
#include "kv/replay/lwr_format.h"
#include "kv/replay/lwr_recording.h"

namespace kv::capture {

// One trigger request. Empty texts and a zero time take the recorder's defaults.
struct EventMarker {
  std::string id;             // empty: "<kind>-<n>", n counting the session's markers from 1
  std::string kind;           // empty: "manual"
  std::string label;          // empty: the kind
  std::string severity;       // empty: "info"
  std::uint64_t time_ns = 0;  // steady clock; 0: now
  std::string wall_time;      // empty: the local time now, "%Y-%m-%dT%H:%M:%S"
};

// Lower-case ASCII letters and digits, every other byte "-", runs of "-" collapsed, none at
// either end; "trigger" when nothing is left.
std::string slugify(std::string_view text);

// The compact JSON of a configuration snapshot: "{}" for an empty text, the document itself
// when the text is one complete JSON document, else a JSON string holding the text. Bytes
// that are not valid UTF-8 are written as replacement characters.
std::string normalize_json_text(std::string_view text);

class EventRecorder {
 public:
  static constexpr std::uint64_t kDefaultSessionMaxBytes = 268'435'456;

  struct Settings {
    bool armed = false;
    std::filesystem::path output_dir;
    kv::devices::DeviceProfile profile;
    std::optional<kv::devices::GatewayIdentity> identity;
    kv::devices::ScanMode scan_mode{1, 0, 0, 0};  // MD
    std::int64_t retention_ns = CircularBufferEngine::kDefaultRetentionNs;
    std::uint64_t max_bytes = CircularBufferEngine::kDefaultMaxBytes;
    std::int64_t pre_event_ns = 10'000'000'000;
    std::int64_t post_event_ns = 20'000'000'000;
    std::string source_mode = "Unknown";
    bool include_config = true;
    bool include_logs = true;
    bool include_wire = true;
    std::vector<std::string> log_lines;
    std::vector<std::string> wire_lines;
    std::string config_json;
    // Accounted bytes (frames and markers) one session may hold before it is written and
    // continued in a new file; 0 means the default of 256 MiB.
    std::uint64_t session_max_bytes = kDefaultSessionMaxBytes;
  };

  struct Session {
    std::filesystem::path path;  // fixed when the session opened
    std::vector<CapturedFrame> frames;
    std::vector<kv::replay::LwrRecording::EventMarker> markers;
    std::int64_t start_ns = 0;  // time origin of the recording
    std::int64_t end_ns = 0;    // post-event deadline; only ever moves later
    std::string first_trigger_kind;
  };

  struct Status {
    bool armed = false;
    bool session_open = false;
    std::uint64_t buffered_frames = 0;
    std::uint64_t buffered_bytes = 0;
    std::uint64_t files_written = 0;
    std::uint64_t frames_written = 0;
    std::uint64_t frames_skipped = 0;
    std::filesystem::path session_file;  // the open session's, empty when none
    std::filesystem::path last_file;
    std::string last_trigger_kind;
    std::string last_error;
  };

  // The steady clock of triggers without a time (null: the process's steady clock) and the
  // wall clock of file names, marker times and each record's [logtime].
  struct Clocks {
    std::shared_ptr<const kv::core::TimeSource> steady;
    kv::replay::WallClock wall = kv::replay::system_wall_clock();
  };

  EventRecorder();
  explicit EventRecorder(Clocks clocks);
  // Drops an open session without writing it.
  ~EventRecorder();

  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  // Replaces the settings whole and passes the ring its limits. An open session stays as it
  // is and is written with the settings current when it closes. Always succeeds.
  kv::core::Result<void> configure(Settings settings);
  // Disarming drops an open session without writing it; the ring keeps its frames.
  void set_armed(bool armed);
  // Empties the ring: a recorder switched off and on again records nothing from before. An
  // open session keeps its frames.
  void clear_buffer();
  // While armed: buffers the scan and adds it to the open session.
  void on_frame(const kv::devices::ScanResult& scan, std::uint64_t io_bits);
  // Opens a session with the buffered frames from the pre-event window before the trigger to its
  // deadline, or extends the open one, and adds a marker. Code 1 when not armed or
  // without an output folder; code 3 when no free file name can be chosen.
  kv::core::Result<void> trigger(EventMarker marker);
  // Writes the open session now; success without one.
  kv::core::Result<void> finish();
  // Writes the open session once now_ns reaches its deadline; the outcome shows in status.
  void tick(std::int64_t now_ns);
  Status status() const;

 private:
  struct Impl;

  // Full path of a file that does not exist yet for a session opened by this kind.
  kv::core::Result<std::filesystem::path> make_event_path_(const std::string& kind);
  // Writes a closed session under its path; the session is gone afterwards either way.
  kv::core::Result<void> finalize_(const Session& session);
  // The four event sections that stand between the header and the first record.
  std::string trailer_text_(const Session& session) const;
  std::string session_json_(const Session& session) const;
  std::string diagnostics_json_() const;
  // Writes the open session and continues it in a new one that starts at next_start_ns.
  void roll_over_(std::int64_t next_start_ns);

  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::capture
