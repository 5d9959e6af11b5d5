#pragma once
// Timing statistics of the last 256 frames the editor displayed, whatever feeds them: host
// intervals, the scanner's own stamp intervals, the share of steps without a return, the
// scanner clock's drift against ours and the frames that went missing. Also the status line of
// the source that feeds the pipeline. UI thread only: driven by the scan stream's frame_arrived.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kv/network/transport.h"
#include "kv/runtime/mode_id.h"
#include "services/gateway_service.h"
#include "services/pipeline_service.h"
#include "services/proxy_service.h"
#include "services/replay_service.h"
#include "services/scan_stream.h"
#include "services/signal.h"

namespace kv::editor {

struct TimelineSample {
  std::int64_t host_ns = 0;
  std::optional<std::uint32_t> sensor_ms;
  // The scanner's clock unwrapped: the first stamp plus every later interval taken modulo
  // 2^24, so that differences stay right across the counter's wrap (every 4.7 h).
  std::int64_t sensor_running_ms = 0;
  std::uint64_t sequence = 0;
  std::uint32_t no_return = 0;
  std::uint32_t steps = 0;
};

struct TimelineGap {
  std::int64_t host_ns = 0;  // of the frame after the gap
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  double dt_ms = 0.0;
  bool sensor = false;  // false: a hole in the sequence numbers
};

struct NormalizedSeries {
  std::vector<float> values;  // each in [0, 1], at most 256
  double min = 0.0;
  double max = 0.0;
  bool flat = false;  // the range was empty: every value is 0.5
};

// At most 256 bucket means of v mapped from min..max onto 0..1 and clamped.
NormalizedSeries make_normalized_series(const std::vector<double>& v, double min, double max);
// Linear interpolation between the neighbouring ranks of an ascending list; q in percent.
double percentile_interpolated(const std::vector<double>& sorted, double q);

// Differences of scanner stamps: the counter has 24 significant bits.
inline constexpr std::uint32_t kSensorStampModulus = 1U << 24;
inline std::uint32_t sensor_stamp_delta(std::uint32_t later, std::uint32_t earlier) {
  return (later - earlier) & (kSensorStampModulus - 1U);
}

class LiveTimelineViewModel {
 public:
  static constexpr std::size_t kRingSize = 256;
  static constexpr std::size_t kMaxGaps = 8;

  struct SourceStatus {
    kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
    std::string source;
    kv::network::TransportState link_state = kv::network::TransportState::Disconnected;
    std::string detail;
    std::int64_t uptime_ms = 0;
    std::uint64_t reconnects = 0;
    double live_rate_hz = 0.0;
  };

  // Four texts per series: bottom caption, top caption, statistics line, warning.
  struct SeriesTexts {
    std::string bottom;
    std::string top;
    std::string stats;
    std::string warning;
  };

  LiveTimelineViewModel(IScanStream& stream, IPipelineService& pipeline, IGatewayService& gateway,
                        IProxyService& proxy, IReplayService& replay);
  LiveTimelineViewModel(const LiveTimelineViewModel&) = delete;
  LiveTimelineViewModel& operator=(const LiveTimelineViewModel&) = delete;

  void on_frame();
  void reset(std::int32_t source_id);
  void push_gap(const TimelineGap& gap);
  void recompute();
  // The next stamped frame becomes the drift's new anchor.
  void reanchor();
  SourceStatus source_status() const;

  // Samples, oldest first.
  std::vector<TimelineSample> samples() const;
  std::size_t sample_count() const { return count_; }

  // Steady-clock nanoseconds for the uptimes; tests replace it.
  std::function<std::int64_t()> now_ns;

  std::vector<TimelineGap> gaps;  // the newest, oldest first
  std::uint64_t gaps_detected = 0;
  std::uint64_t frames_received = 0;
  bool frozen = false;
  bool anchored = false;
  std::int64_t anchor_host_ns = 0;
  std::optional<std::uint32_t> anchor_sensor_ms;
  std::int64_t anchor_sensor_running_ms = 0;

  NormalizedSeries host_series;
  NormalizedSeries sensor_series;
  NormalizedSeries no_return_series;
  NormalizedSeries drift_series;
  SeriesTexts host_texts;
  SeriesTexts sensor_texts;
  SeriesTexts no_return_texts;
  std::array<std::uint32_t, 16> dt_histogram{};
  double histogram_low = 0.0;
  double histogram_high = 0.0;
  double drift_now = 0.0;
  double drift_rate = 0.0;

 private:
  IScanStream& stream_;
  IPipelineService& pipeline_;
  IGatewayService& gateway_;
  IProxyService& proxy_;
  IReplayService& replay_;
  Connection subscription_;
  std::int32_t source_id_ = 0;
  std::array<TimelineSample, kRingSize> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // The newest stamp seen and its unwrapped time, carried across unstamped frames.
  std::optional<std::uint32_t> last_stamp_;
  std::int64_t last_running_ms_ = 0;
};

}  // namespace kv::editor
