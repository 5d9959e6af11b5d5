/*
 * Turns arriving scan frames into a ring of timing samples and derives the timeline's series,
 * histogram, texts and gap list from it. Each frame signal runs on_frame, which starts afresh on a
 * new source or a backward host time, compares the frame with the newest stored one, stores it and
 * sets the drift anchor if there is none. Unless frozen, it then rebuilds the derived values from
 * the whole ring. source_status takes the rate from the same ring and the link details from the
 * service of the current mode.
 */
#include "view_models/live_timeline_view_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "view_models/replay_project_coordinator.h"

namespace kv::editor {
namespace {

constexpr double kNsPerMs = 1e6;
// A stamped interval this many times the median counts as a gap.
constexpr double kSensorGapFactor = 1.8;
// With fewer intervals than this the median rests on too little, so no stamp gap is reported.
constexpr std::size_t kMinIntervalsForGaps = 8;

// The gateway's condensed state as the status line names it: an interrupted link is being
// made again, one that gave up failed; a value outside the states reads as disconnected.
kv::network::TransportState gateway_link_state(GatewayState state) {
  using kv::network::TransportState;
  switch (state) {
    case GatewayState::idle:
      return TransportState::Disconnected;
    case GatewayState::connecting:
      return TransportState::Connecting;
    case GatewayState::streaming:
      return TransportState::Connected;
    case GatewayState::error:
      return TransportState::Reconnecting;
    case GatewayState::gave_up:
      return TransportState::Failed;
  }
  return TransportState::Disconnected;
}

template <class... Args>
std::string format_text(const char* format, Args... args) {
  // Longer text is cut to 159 characters. The arguments go through C varargs, so they must match
  // the format exactly and strings must be passed as c_str().
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

double mean_of(const std::vector<double>& v) {
  return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The normalised interval series: its top is 1.5 x p99, at least 1 ms.
NormalizedSeries interval_series(const std::vector<double>& intervals,
                                 const std::vector<double>& sorted) {
  // A percentile instead of the maximum keeps one long stall from flattening the plot; the stall
  // is clamped to the top. A p99 of 20 ms gives a top of 30 ms, one of 0.5 ms gives 1 ms.
  const double top =
      sorted.empty() ? 1.0 : std::max(1.0, 1.5 * percentile_interpolated(sorted, 99));
  return make_normalized_series(intervals, 0.0, top);
}

}  // namespace

// Averages v into at most kRingSize buckets and maps each mean to 0..1 between min and max,
// clamping what lies outside. Empty input returns the limits without values.
NormalizedSeries make_normalized_series(const std::vector<double>& v, double min, double max) {
  NormalizedSeries s;
  s.min = min;
  s.max = max;
  const std::size_t n = v.size();
  if (n == 0) return s;
  const std::size_t k = std::min<std::size_t>(n, LiveTimelineViewModel::kRingSize);
  s.values.reserve(k);
  // Written as a negation so that a NaN range counts as flat too. A flat series sits at 0.5 and
  // skips the division by the range.
  s.flat = !(max - min > 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    // Neighbouring buckets share a bound, so each element is used exactly once: 5 values in 2
    // buckets split into 0..1 and 2..4. When n fits the ring, each bucket holds one value.
    const std::size_t lo = n * i / k;
    const std::size_t hi = std::max(lo + 1, n * (i + 1) / k);
    double sum = 0.0;
    for (std::size_t j = lo; j < hi; ++j) sum += v[j];
    const double mean = sum / static_cast<double>(hi - lo);
    const double unit = s.flat ? 0.5 : std::clamp((mean - min) / (max - min), 0.0, 1.0);
    s.values.push_back(static_cast<float>(unit));
  }
  return s;
}

// Needs ascending input, with q in percent. The rank falls between two neighbours and is
// interpolated: for 10, 20, 30, 40 and q = 50 the rank is 1.5 and the result 25.
double percentile_interpolated(const std::vector<double>& sorted, double q) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0.0;
  if (n == 1 || q <= 0.0) return sorted.front();
  if (q >= 100.0) return sorted.back();
  const double r = q / 100.0 * static_cast<double>(n - 1);
  const auto i = static_cast<std::size_t>(std::floor(r));
  const double f = r - static_cast<double>(i);
  return (1.0 - f) * sorted[i] + f * sorted[std::min(i + 1, n - 1)];
}

LiveTimelineViewModel::LiveTimelineViewModel(IScanStream& stream, IPipelineService& pipeline,
                                             IGatewayService& gateway, IProxyService& proxy,
                                             IReplayService& replay)
    : now_ns([] {
        // source_status subtracts the services' connection times from this value, so both must be
        // on the same clock.
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }),
      stream_(stream),
      pipeline_(pipeline),
      gateway_(gateway),
      proxy_(proxy),
      replay_(replay) {
  subscription_ = stream_.frame_arrived().connect([this](std::uint64_t) { on_frame(); });
}

// Copies the ring out oldest first, the order that recompute needs for its intervals.
std::vector<TimelineSample> LiveTimelineViewModel::samples() const {
  std::vector<TimelineSample> out;
  out.reserve(count_);
  // Adding kRingSize first keeps the unsigned subtraction from wrapping. With a capacity of 8,
  // head_ 2 and count_ 5, the oldest sample is at slot 5.
  const std::size_t start = (head_ + kRingSize - count_) % kRingSize;
  for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(start + i) % kRingSize]);
  return out;
}

void LiveTimelineViewModel::on_frame() {
  const kv::devices::ScanFrame* f = stream_.current();
  if (f == nullptr) return;
  // A host time that goes back comes from no live source (ours is the steady clock): it is a
  // replay's rewind, backward seek or loop, whose host time is the recorded time since its first
  // frame. Measured against the frames before it, it would read as an interval of minus the
  // recording and its stamp as the scanner's counter wrapping; it starts afresh as a new source.
  if (f->source_id != source_id_ ||
      (count_ > 0 && f->result.timestamp_ns < ring_[(head_ + kRingSize - 1) % kRingSize].host_ns)) {
    // After this the frame has no predecessor, so no gap or interval is measured across the break.
    // An equal host time does not count as going back.
    reset(f->source_id);
  }

  TimelineSample sample;
  sample.host_ns = f->result.timestamp_ns;
  sample.sensor_ms = f->result.sensor_timestamp_ms;
  sample.sequence = f->frame_sequence;
  sample.steps = static_cast<std::uint32_t>(f->result.distances.size());
  // A distance of 0 counts as a step without a return.
  sample.no_return = static_cast<std::uint32_t>(
      std::count(f->result.distances.begin(), f->result.distances.end(), std::uint16_t{0}));
  // Sums the stamp differences into a 64-bit running time, starting at the first stamp's own
  // value. A frame without a stamp leaves last_stamp_ alone, so the next stamped frame bridges the
  // hole.
  if (sample.sensor_ms) {
    sample.sensor_running_ms =
        last_stamp_ ? last_running_ms_ + sensor_stamp_delta(*sample.sensor_ms, *last_stamp_)
                    : static_cast<std::int64_t>(*sample.sensor_ms);
    last_stamp_ = sample.sensor_ms;
    last_running_ms_ = sample.sensor_running_ms;
  }

  if (count_ > 0) {
    // head_ is the next slot to write, so the newest stored sample lies just before it. The
    // current sample is not in the ring yet.
    const TimelineSample& p = ring_[(head_ + kRingSize - 1) % kRingSize];
    // Skipped sequence numbers: if 14 follows 10, the gap runs from 11 up to 14 and lasts the host
    // time between the two frames. A repeated or lower number is no gap.
    if (p.sequence + 1 < sample.sequence) {
      push_gap({sample.host_ns, p.sequence + 1, sample.sequence,
                static_cast<double>(sample.host_ns - p.host_ns) / kNsPerMs, false});
    }
    if (sample.sensor_ms && p.sensor_ms && count_ >= 2) {
      std::vector<std::uint32_t> intervals;
      intervals.reserve(count_);
      const std::size_t start = (head_ + kRingSize - count_) % kRingSize;
      // The current interval is left out, so a long one cannot raise the median it is judged by.
      // Only neighbours that both carry a stamp count.
      for (std::size_t i = 1; i < count_; ++i) {
        const TimelineSample& a = ring_[(start + i - 1) % kRingSize];
        const TimelineSample& b = ring_[(start + i) % kRingSize];
        if (a.sensor_ms && b.sensor_ms) {
          intervals.push_back(sensor_stamp_delta(*b.sensor_ms, *a.sensor_ms));
        }
      }
      if (intervals.size() >= kMinIntervalsForGaps) {
        const auto mid = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
        // Only the middle element is needed, so a partial sort will do; for an even count this is
        // the upper of the two middle values.
        std::nth_element(intervals.begin(), mid, intervals.end());
        const std::uint32_t median = *mid;
        const std::uint32_t now = sensor_stamp_delta(*sample.sensor_ms, *p.sensor_ms);
        // With a median of 25 ms the limit is 45 ms, so 50 is a gap and 40 is not. A zero median
        // is excluded because any positive interval would exceed it. A frame that also skipped
        // sequence numbers adds both kinds of gap.
        if (median > 0 && static_cast<double>(now) > kSensorGapFactor * median) {
          push_gap({sample.host_ns, p.sequence, sample.sequence, static_cast<double>(now), true});
        }
      }
    }
  }

  ring_[head_] = sample;
  head_ = (head_ + 1) % kRingSize;
  count_ = std::min(count_ + 1, kRingSize);
  ++frames_received;

  // The first stamped sample becomes the zero point of the drift. It is kept apart from the ring,
  // so it still holds after that sample is overwritten.
  if (!anchored && sample.sensor_ms) {
    anchor_host_ns = sample.host_ns;
    anchor_sensor_ms = sample.sensor_ms;
    anchor_sensor_running_ms = sample.sensor_running_ms;
    anchored = true;
  }
  // Freezing stops only the derived values; the ring, the gaps and the counters go on.
  if (!frozen) recompute();
}

// The list keeps the newest kMaxGaps entries, while gaps_detected goes on counting those dropped.
void LiveTimelineViewModel::push_gap(const TimelineGap& gap) {
  ++gaps_detected;
  if (gaps.size() >= kMaxGaps) gaps.erase(gaps.begin());
  gaps.push_back(gap);
}

// The next stamped frame becomes the zero point; until then recompute yields no drift. Samples
// still in the ring are then measured against the new anchor as well.
void LiveTimelineViewModel::reanchor() {
  anchored = false;
  anchor_sensor_ms.reset();
  anchor_sensor_running_ms = 0;
}

// Forgetting the last stamp matters as much as emptying the ring: otherwise the new source's first
// stamp would be added to the old running time as a difference. frozen keeps its value.
void LiveTimelineViewModel::reset(std::int32_t source_id) {
  source_id_ = source_id;
  head_ = 0;
  count_ = 0;
  gaps.clear();
  gaps_detected = 0;
  frames_received = 0;
  anchor_host_ns = 0;
  reanchor();
  last_stamp_.reset();
  last_running_ms_ = 0;
  host_series = {};
  sensor_series = {};
  no_return_series = {};
  drift_series = {};
  host_texts = {};
  sensor_texts = {};
  no_return_texts = {};
  dt_histogram = {};
  histogram_low = 0.0;
  histogram_high = 0.0;
  drift_now = 0.0;
  drift_rate = 0.0;
}

void LiveTimelineViewModel::recompute() {
  const std::vector<TimelineSample> s = samples();
  std::vector<double> shares;
  std::vector<double> drift;
  std::vector<std::int64_t> drift_host;
  std::vector<double> host;
  std::vector<double> sensor;
  shares.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A frame without steps counts as 0 % instead of dividing by zero.
    shares.push_back(s[i].steps == 0 ? 0.0 : 100.0 * s[i].no_return / s[i].steps);
    if (anchored && anchor_sensor_ms && s[i].sensor_ms) {
      // Sensor time minus host time since the anchor, in ms: 10005 ms on the sensor against 10000
      // ms on the host gives +5, a sensor clock running ahead.
      drift.push_back(static_cast<double>(s[i].sensor_running_ms - anchor_sensor_running_ms) -
                      static_cast<double>(s[i].host_ns - anchor_host_ns) / kNsPerMs);
      drift_host.push_back(s[i].host_ns);
    }
    // The first sample has no predecessor, so there is one host interval fewer than there are
    // samples.
    if (i == 0) continue;
    host.push_back(static_cast<double>(s[i].host_ns - s[i - 1].host_ns) / kNsPerMs);
    if (s[i].sensor_ms && s[i - 1].sensor_ms) {
      sensor.push_back(sensor_stamp_delta(*s[i].sensor_ms, *s[i - 1].sensor_ms));
    }
  }
  // The percentiles need sorted values and the series need time order, so both versions are kept.
  std::vector<double> host_sorted = host;
  std::sort(host_sorted.begin(), host_sorted.end());
  std::vector<double> sensor_sorted = sensor;
  std::sort(sensor_sorted.begin(), sensor_sorted.end());

  host_series = interval_series(host, host_sorted);
  sensor_series = sensor.empty() ? NormalizedSeries{} : interval_series(sensor, sensor_sorted);
  no_return_series = make_normalized_series(shares, 0.0, 100.0);

  drift_series = {};
  drift_now = 0.0;
  drift_rate = 0.0;
  if (!drift.empty()) {
    const auto [lo_it, hi_it] = std::minmax_element(drift.begin(), drift.end());
    double lo = *lo_it;
    double hi = *hi_it;
    // Widens the range to at least 2 ms around its middle, so tiny variations do not fill the
    // plot: 0.2 to 0.6 becomes -0.6 to 1.4.
    if (hi - lo < 2.0) {
      const double mid = (lo + hi) / 2.0;
      lo = mid - 1.0;
      hi = mid + 1.0;
    }
    drift_series = make_normalized_series(drift, lo, hi);
    drift_now = drift.back();
    const std::int64_t t1 = drift_host.front();
    const std::int64_t t2 = drift_host.back();
    // The rate is in ms per minute, taken from the first and last drift values in the ring: 6 ms
    // gained over 30 s gives 12. Without elapsed time it stays 0.
    const double span_min = static_cast<double>(t2 - t1) / kNsPerMs / 60000.0;
    if (t2 != t1 && span_min > 0.0) drift_rate = (drift.back() - drift.front()) / span_min;
  }

  dt_histogram = {};
  histogram_low = 0.0;
  histogram_high = 0.0;
  if (!host_sorted.empty()) {
    // The range runs from p1 to the larger of three medians and p99. With p1 20, p50 25 and p99 40
    // it is 20 to 75, so 25 ms falls in bin 1 and 100 ms in the last bin.
    const double low = std::max(0.0, percentile_interpolated(host_sorted, 1));
    double high = std::max(3.0 * percentile_interpolated(host_sorted, 50),
                           percentile_interpolated(host_sorted, 99));
    // Intervals that are all zero would leave an empty range and a division by zero below.
    if (low >= high) high = low + 1.0;
    histogram_low = low;
    histogram_high = high;
    for (const double x : host) {
      const double bin = std::floor(std::max(0.0, (x - low) * 16.0 / (high - low)));
      // Values beyond the range land in the end bins. The limit is checked on the double, before
      // the conversion to an index.
      dt_histogram[bin >= 15.0 ? 15 : static_cast<std::size_t>(bin)] += 1;
    }
  }

  host_texts = {};
  if (!host.empty()) {
    const double avg = mean_of(host);
    double squares = 0.0;
    for (const double x : host) squares += (x - avg) * (x - avg);
    // Jitter is the standard deviation over the intervals in the ring, dividing by n.
    const double jitter = std::sqrt(squares / static_cast<double>(host.size()));
    host_texts = {"0 ms", format_text("%.1f ms", host_series.max),
                  format_text("avg %.1f ms | p50 %.1f | p99 %.1f | max %.0f | jitter %.1f", avg,
                              percentile_interpolated(host_sorted, 50),
                              percentile_interpolated(host_sorted, 99), host_sorted.back(), jitter),
                  ""};
  }
  sensor_texts = {};
  if (!sensor.empty()) {
    sensor_texts = {"0 ms", format_text("%.1f ms", sensor_series.max),
                    format_text("avg %.1f ms | p50 %.1f | p99 %.1f | max %.0f", mean_of(sensor),
                                percentile_interpolated(sensor_sorted, 50),
                                percentile_interpolated(sensor_sorted, 99), sensor_sorted.back()),
                    ""};
  }
  no_return_texts = {};
  if (!shares.empty()) {
    no_return_texts = {"0 %", "100 %", format_text("avg %.2f %%", mean_of(shares)), ""};
  }
}

LiveTimelineViewModel::SourceStatus LiveTimelineViewModel::source_status() const {
  SourceStatus st;
  st.mode = pipeline_.mode();
  if (count_ > 0) {
    const std::int64_t newest = ring_[(head_ + kRingSize - 1) % kRingSize].host_ns;
    std::size_t recent = 0;
    // Counts the samples within 1000 ms of the newest one, both ends included, so a steady 25 ms
    // interval gives 41. The window ends at the newest sample, not at the present, so the rate
    // holds its last value when frames stop. Slot order does not matter for the count.
    for (std::size_t i = 0; i < count_; ++i) {
      if (newest - ring_[i].host_ns <= static_cast<std::int64_t>(1000 * kNsPerMs)) ++recent;
    }
    st.live_rate_hz = static_cast<double>(recent);
  }
  const auto since_ms = [this](const std::optional<std::int64_t>& since) -> std::int64_t {
    // A link without a connection time has an uptime of 0.
    return since ? (now_ns() - *since) / static_cast<std::int64_t>(kNsPerMs) : 0;
  };
  switch (st.mode) {
    case kv::runtime::ModeId::Replay: {
      const IReplayService::Status r = replay_.status();
      const std::string name = final_path_component(r.path).string();
      st.source = name.empty() ? "Replay" : "Replay: " + name;
      st.link_state = kv::network::TransportState::Connected;
      if (r.frame_count != 0) {
        st.detail = format_text(
            "frame %llu / %llu, speed %.2fx", static_cast<unsigned long long>(r.frame_index),
            static_cast<unsigned long long>(r.frame_count), static_cast<double>(r.speed));
      }
      // For a replay the uptime is the playback position.
      st.uptime_ms = r.position_ns / static_cast<std::int64_t>(kNsPerMs);
      break;
    }
    case kv::runtime::ModeId::Gateway: {
      const GatewayStatus g = gateway_.status();
      st.source = "Gateway";
      st.link_state = gateway_link_state(g.state);
      st.uptime_ms = since_ms(g.connected_since_ns);
      st.reconnects = g.reconnect_count;
      // The detail is filled in only when the active transport has its port name or host.
      if (g.transport == kv::network::TransportKind::Serial && !g.serial_port.empty()) {
        st.detail = format_text("%s @ %u", g.serial_port.c_str(), g.baud_rate);
      } else if (g.transport == kv::network::TransportKind::Tcp && !g.host.empty()) {
        st.detail = format_text("%s:%u", g.host.c_str(), static_cast<unsigned>(g.port));
      }
      break;
    }
    case kv::runtime::ModeId::Proxy: {
      const kv::proxy::ProxyStatus p = proxy_.status();
      st.source = "Proxy";
      // State, uptime and reconnects describe the upstream link, while the detail names the
      // client's end.
      st.link_state = p.upstream_state;
      st.uptime_ms = since_ms(p.upstream_connected_since);
      st.reconnects = p.upstream_reconnects;
      st.detail = p.client_peer;
      break;
    }
    default:
      st.source = "Simulation";
      st.link_state = kv::network::TransportState::Connected;
      break;
  }
  return st;
}

}  // namespace kv::editor
