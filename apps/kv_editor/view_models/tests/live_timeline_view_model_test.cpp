/*
 * Feeds hand-made scan frames to a timeline view model and checks what it derives from them: gaps,
 * interval statistics, clock drift, live rate and the status of the current source. Each test
 * builds its own rig, whose feed methods turn a host time and an optional sensor stamp into a
 * frame and push it through the fake stream. The view model's public fields are read straight
 * after a feed, so its work must be done by the time the feed returns. Two closing tests call the
 * plotting and percentile helpers directly, without a rig.
 */
#include "view_models/live_timeline_view_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "services/tests/fake_services.h"
#include "view_models/tests/timeline_test_doubles.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using testing::FakePipeline;
using testing::FedScanStream;
using testing::ScriptedProxyService;
using testing::StatusGateway;
using testing::StubReplayService;

// Nanoseconds in a millisecond. Host times are in nanoseconds while sensor stamps are in
// milliseconds, so only the host side is multiplied by this.
constexpr std::int64_t kMs = 1'000'000;

class ScriptedReplay final : public StubReplayService {
 public:
  // Returns a fresh copy on each call, so a test can change the script between two reads of the
  // same view model.
  Status status() const override { return scripted; }
  Status scripted;
};

// The view model is constructed from the fakes, so it must stay declared after them: members are
// built in this order and destroyed in reverse.
struct TimelineRig {
  FedScanStream stream;
  FakePipeline pipeline;
  StatusGateway gateway;
  ScriptedProxyService proxy;
  ScriptedReplay replay;
  LiveTimelineViewModel vm{stream, pipeline, gateway, proxy, replay};
  std::uint64_t sequence = 0;

  // One frame of `steps` distances, the first `no_return` of them 0.
  void feed(std::int64_t host_ns, std::optional<std::uint32_t> stamp, std::int32_t source = 3,
            std::uint32_t steps = 4, std::uint32_t no_return = 0) {
    // Numbers frames without a hole, the first one being 1, so a test using only this method
    // causes no host gap.
    feed_sequence(++sequence, host_ns, stamp, source, steps, no_return);
  }
  void feed_sequence(std::uint64_t seq, std::int64_t host_ns, std::optional<std::uint32_t> stamp,
                     std::int32_t source = 3, std::uint32_t steps = 4,
                     std::uint32_t no_return = 0) {
    // Remembers the number given, so that a later plain feed continues from it: after 8 comes 9.
    sequence = seq;
    kv::devices::ScanFrame f;
    f.source_id = source;
    f.frame_sequence = seq;
    f.result.timestamp_ns = host_ns;
    f.result.sensor_timestamp_ms = stamp;
    f.result.distances.assign(steps, 1000);
    // The second bound keeps the writes inside the distances when more zeros are asked for than
    // there are steps.
    for (std::uint32_t i = 0; i < no_return && i < steps; ++i) f.result.distances[i] = 0;
    stream.feed(f);
  }
};

TEST(LiveTimelineViewModel, HoleInTheSequenceNumbersIsAHostGap) {
  TimelineRig rig;
  rig.feed_sequence(10, 0, std::nullopt);
  // 11 and 12 are missing, yet this makes one gap, not two: it runs from the number expected next
  // to the one that came.
  rig.feed_sequence(13, 75 * kMs, std::nullopt);
  ASSERT_EQ(rig.vm.gaps.size(), 1U);
  const TimelineGap& g = rig.vm.gaps.front();
  EXPECT_FALSE(g.sensor);
  EXPECT_EQ(g.expected, 11U);
  EXPECT_EQ(g.actual, 13U);
  EXPECT_DOUBLE_EQ(g.dt_ms, 75.0);
  EXPECT_EQ(g.host_ns, 75 * kMs);
}

TEST(LiveTimelineViewModel, SensorGapNeedsMoreThanOnePointEightTimesTheMedian) {
  struct Case {
    std::uint32_t last_interval;
    bool gap;
  };
  // The median is 25 ms, so the limit is 1.8 * 25 = 45 ms. An interval of exactly 45 is still
  // accepted, 50 is not.
  for (const Case c : {Case{50, true}, Case{45, false}, Case{26, false}}) {
    TimelineRig rig;
    for (std::uint32_t i = 0; i < 10; ++i) rig.feed(i * 25 * kMs, 1000 + i * 25);
    // The host time stays on its even 25 ms grid and the sequence has no hole, so only the stamp
    // can give the late frame away.
    rig.feed(10 * 25 * kMs, 1000 + 9 * 25 + c.last_interval);
    ASSERT_EQ(rig.vm.gaps.size(), c.gap ? 1U : 0U) << c.last_interval;
    if (c.gap) {
      EXPECT_TRUE(rig.vm.gaps[0].sensor);
      // In a sensor gap no number is missing: the pair holds the frames on either side of the long
      // interval, 10 and 11. In a host gap the first number is the one that failed to arrive.
      EXPECT_EQ(rig.vm.gaps[0].expected, 10U);
      EXPECT_EQ(rig.vm.gaps[0].actual, 11U);
      EXPECT_DOUBLE_EQ(rig.vm.gaps[0].dt_ms, 50.0);
    }
  }
}

TEST(LiveTimelineViewModel, SensorGapsNeedEightStampedIntervals) {
  TimelineRig rig;
  // Seven intervals of 25 ms, then a 200 ms one: too few to know the usual interval.
  for (std::uint32_t i = 0; i < 8; ++i) rig.feed(i * 25 * kMs, i * 25);
  // The long interval is eight times the usual one, and together with the seven before it makes
  // eight. It still raises no gap, so it does not count towards its own reference.
  rig.feed(8 * 25 * kMs, 7 * 25 + 200);
  EXPECT_TRUE(rig.vm.gaps.empty());
}

TEST(LiveTimelineViewModel, StampIntervalsAreTakenModuloTheCounterWrap) {
  TimelineRig rig;
  const std::uint32_t wrap = kSensorStampModulus;
  // Counts up in steps of 26 to end at wrap - 16. The next stamp, 10, is 16 + 10 = 26 ms later
  // modulo the wrap; a plain subtraction would give a huge interval.
  for (std::uint32_t i = 0; i < 9; ++i) rig.feed(i * 26 * kMs, wrap - 16 - (8 - i) * 26);
  rig.feed(9 * 26 * kMs, 10);
  EXPECT_TRUE(rig.vm.gaps.empty());
  ASSERT_FALSE(rig.vm.sensor_series.values.empty());
  EXPECT_EQ(rig.vm.sensor_texts.stats, "avg 26.0 ms | p50 26.0 | p99 26.0 | max 26");
  // The clocks run alike across the wrap: no drift.
  EXPECT_NEAR(rig.vm.drift_now, 0.0, 1e-9);
}

// A drift taken from wrapped stamps would drop by 2^24 ms once the scanner's counter wraps;
// the unwrapped running time keeps it steady over hours.
TEST(LiveTimelineViewModel, DriftStaysSteadyAcrossTheStampWrap) {
  TimelineRig rig;
  // 5000 ms are 200 frames of 25 ms, so the stamp wraps at frame 200. The last 256 frames, 144 to
  // 399, therefore have the wrap among them.
  const std::int64_t start = static_cast<std::int64_t>(kSensorStampModulus) - 5000;
  for (std::int64_t i = 0; i < 400; ++i) {
    const std::int64_t t = start + i * 25;
    // The scanner's clock runs 1 ms fast every 100 frames.
    rig.feed(t * kMs, static_cast<std::uint32_t>((t + i / 100) % kSensorStampModulus));
  }
  // The anchor is frame 0, where the scanner is 0 ms ahead; at frame 399 it is 399 / 100 = 3 ms
  // ahead. The rate below is per minute: 2 ms over 6375 ms, or 0.10625 minutes, is about 18.8.
  EXPECT_NEAR(rig.vm.drift_now, 3.0, 1e-6);
  // Over the ring's 256 frames the drift rose from 1 ms to 3 ms in 255 intervals of 25 ms.
  EXPECT_NEAR(rig.vm.drift_rate, 2.0 / (255 * 25 / 60000.0), 1e-6);
}

TEST(LiveTimelineViewModel, ReanchorStartsTheDriftAtTheNextStampedFrame) {
  TimelineRig rig;
  rig.feed(0, 1000);
  rig.feed(25 * kMs, 1030);  // 5 ms fast
  EXPECT_DOUBLE_EQ(rig.vm.drift_now, 5.0);
  // Takes effect with the next stamped frame, so the anchor is checked after another feed. Seen
  // from the new anchor, the first frame lies 55 ms back by stamp and 50 ms back by host time, a
  // drift of -5 ms.
  rig.vm.reanchor();
  rig.feed(50 * kMs, 1055);
  EXPECT_TRUE(rig.vm.anchored);
  EXPECT_EQ(rig.vm.anchor_sensor_ms, 1055U);
  EXPECT_DOUBLE_EQ(rig.vm.drift_now, 0.0);
  // The older frames now lie before the anchor, by their unwrapped time: small negative
  // values, not a wrap of 2^24.
  EXPECT_GT(rig.vm.drift_series.min, -10.0);
}

TEST(LiveTimelineViewModel, NinthGapPushesOutTheOldest) {
  TimelineRig rig;
  // Sends 1, 4, 7 and so on up to 28: every frame after the first opens a gap. The list keeps the
  // last eight, so the gap ending at 4 drops out, while the counter still reaches nine.
  for (std::uint64_t i = 0; i < 10; ++i) rig.feed_sequence(1 + i * 3, i * kMs, std::nullopt);
  EXPECT_EQ(rig.vm.gaps_detected, 9U);
  ASSERT_EQ(rig.vm.gaps.size(), 8U);
  EXPECT_EQ(rig.vm.gaps.front().actual, 7U);
  EXPECT_EQ(rig.vm.gaps.back().actual, 28U);
}

TEST(LiveTimelineViewModel, EvenHostIntervalsGiveTheirCaptionsHistogramAndNoJitter) {
  TimelineRig rig;
  // One of the four distances is 0, which gives the 25 % no-return share checked at the end.
  for (int i = 0; i < 20; ++i) rig.feed(i * 25 * kMs, std::nullopt, 0, 4, 1);
  // The plot's top is one and a half times the even 25 ms interval, leaving room above the curve.
  EXPECT_DOUBLE_EQ(rig.vm.host_series.max, 37.5);
  EXPECT_EQ(rig.vm.host_texts.bottom, "0 ms");
  EXPECT_EQ(rig.vm.host_texts.top, "37.5 ms");
  EXPECT_EQ(rig.vm.host_texts.stats, "avg 25.0 ms | p50 25.0 | p99 25.0 | max 25 | jitter 0.0");
  EXPECT_EQ(rig.vm.host_texts.warning, "");
  EXPECT_DOUBLE_EQ(rig.vm.histogram_low, 25.0);
  EXPECT_DOUBLE_EQ(rig.vm.histogram_high, 75.0);
  // Twenty frames make 19 intervals. All equal the histogram's lower bound, which belongs to the
  // first bucket.
  EXPECT_EQ(rig.vm.dt_histogram[0], 19U);
  // Without stamps: no sensor texts, no drift.
  EXPECT_TRUE(rig.vm.sensor_series.values.empty());
  EXPECT_EQ(rig.vm.sensor_texts.stats, "");
  EXPECT_TRUE(rig.vm.drift_series.values.empty());
  EXPECT_EQ(rig.vm.no_return_texts.stats, "avg 25.00 %");
  EXPECT_EQ(rig.vm.no_return_texts.top, "100 %");
}

TEST(LiveTimelineViewModel, TinyHostIntervalsKeepATopOfOneMillisecond) {
  TimelineRig rig;
  // Intervals of 0.25 ms; one and a half times that would be only 0.375 ms, so the lower limit of
  // 1 ms decides.
  for (int i = 0; i < 5; ++i) rig.feed(i * kMs / 4, std::nullopt);
  EXPECT_DOUBLE_EQ(rig.vm.host_series.max, 1.0);
}

TEST(LiveTimelineViewModel, CloseDriftValuesArePlottedOverTwoMilliseconds) {
  TimelineRig rig;
  rig.feed(0, 1000);
  rig.feed(25 * kMs, 1025);
  rig.feed(50 * kMs, 1050);
  rig.feed(75 * kMs, 1075);
  // Every drift is 0: the window is -1..1 around it.
  EXPECT_DOUBLE_EQ(rig.vm.drift_series.min, -1.0);
  EXPECT_DOUBLE_EQ(rig.vm.drift_series.max, 1.0);
  // Equal values alone do not make a series flat; a range of zero width does. Here the window is 2
  // ms wide, and 0 sits in its middle at (0 + 1) / 2 = 0.5.
  EXPECT_FALSE(rig.vm.drift_series.flat);
  EXPECT_FLOAT_EQ(rig.vm.drift_series.values.front(), 0.5F);
}

TEST(LiveTimelineViewModel, FrozenKeepsCountingButNotRecomputing) {
  TimelineRig rig;
  for (int i = 0; i < 5; ++i) rig.feed(i * 25 * kMs, std::nullopt);
  const std::string stats = rig.vm.host_texts.stats;
  rig.vm.frozen = true;
  // After frame 5 this is frame 8, so 6 and 7 are missing. The gap and the frame are counted
  // although the texts stand still.
  rig.feed_sequence(rig.sequence + 3, 5 * 25 * kMs + 200 * kMs, std::nullopt);
  EXPECT_EQ(rig.vm.frames_received, 6U);
  EXPECT_EQ(rig.vm.gaps_detected, 1U);
  EXPECT_EQ(rig.vm.host_texts.stats, stats);
  rig.vm.frozen = false;
  // Clearing the flag is followed by a frame because the texts are recomputed on a feed. The jump
  // of more than 200 ms now behind the four even intervals changes them.
  rig.feed(6 * 25 * kMs + 200 * kMs, std::nullopt);
  EXPECT_NE(rig.vm.host_texts.stats, stats);
}

TEST(LiveTimelineViewModel, ANewSourceResetsAllButFrozen) {
  TimelineRig rig;
  rig.feed_sequence(1, 0, 5, 3);
  // Leaves a gap and an anchor behind, so the checks after the source change have something to
  // find cleared.
  rig.feed_sequence(4, 25 * kMs, 30, 3);
  rig.vm.frozen = true;
  rig.feed_sequence(1, 0, std::nullopt, 1);
  EXPECT_TRUE(rig.vm.frozen);
  EXPECT_EQ(rig.vm.frames_received, 1U);
  EXPECT_EQ(rig.vm.gaps_detected, 0U);
  EXPECT_TRUE(rig.vm.gaps.empty());
  EXPECT_FALSE(rig.vm.anchored);
  EXPECT_EQ(rig.vm.sample_count(), 1U);
  // One sample has no interval yet, so the series must be empty, even though the view is frozen
  // when the reset comes.
  EXPECT_TRUE(rig.vm.host_series.values.empty());
}

// A replay's host time is the recorded time since its first frame and its stamps are the
// recorded ones: both go back when the replay is rewound, seeks backwards or loops. What the view
// shows afterwards is the recording's own timing (40 Hz, 25 ms apart), never an interval that
// spans the jump or a rate counted over frames from before it.
TEST(LiveTimelineViewModel, AReplaysRewindBackwardSeekOrLoopStartsTheViewAfresh) {
  constexpr std::uint32_t kFrames = 200;
  constexpr std::uint32_t kFirstStamp = 4'000'000;
  struct Case {
    const char* what;
    std::uint32_t played_to;  // the last frame before the jump
    std::uint32_t jumped_to;
    std::uint32_t played_after;  // frames from the jump on
  };
  const Case cases[] = {
      {"rewind to the start", 150, 0, 60},
      {"backward seek", 180, 40, 120},
      {"a loop's wrap", kFrames - 1, 0, 30},
      {"the wrap with a full ring after it", kFrames - 1, 0, kFrames},
  };
  for (const Case& c : cases) {
    TimelineRig rig;
    // The sequence number keeps rising over a jump while host time and stamp both go back, so the
    // backward step in time is what tells the view model to start over.
    const auto feed_frame = [&](std::uint32_t k) {
      rig.feed(static_cast<std::int64_t>(k) * 25 * kMs, kFirstStamp + k * 25, 1);
    };
    // Showing frame 0 twice puts an interval of 0 ms before the jump. If it or the jump itself
    // survived, the average and the jitter below would be off.
    feed_frame(0);  // shown when the workspace opened, again when play began
    for (std::uint32_t k = 0; k <= c.played_to; ++k) feed_frame(k);
    for (std::uint32_t n = 0; n < c.played_after; ++n) feed_frame((c.jumped_to + n) % kFrames);

    EXPECT_TRUE(rig.vm.gaps.empty()) << c.what;
    EXPECT_EQ(rig.vm.gaps_detected, 0U) << c.what;
    EXPECT_EQ(rig.vm.host_texts.stats, "avg 25.0 ms | p50 25.0 | p99 25.0 | max 25 | jitter 0.0")
        << c.what;
    EXPECT_EQ(rig.vm.sensor_texts.stats, "avg 25.0 ms | p50 25.0 | p99 25.0 | max 25") << c.what;
    EXPECT_DOUBLE_EQ(rig.vm.histogram_low, 25.0) << c.what;
    EXPECT_DOUBLE_EQ(rig.vm.histogram_high, 75.0) << c.what;
    // At 40 Hz a window of one second holds at most 41 frames, since both its ends count; frames
    // from before the jump would push the rate higher.
    EXPECT_LE(rig.vm.source_status().live_rate_hz, 41.0) << c.what;
    EXPECT_NEAR(rig.vm.drift_now, 0.0, 1e-9) << c.what;
    EXPECT_NEAR(rig.vm.drift_rate, 0.0, 1e-9) << c.what;
  }
}

TEST(LiveTimelineViewModel, ARewindKeepsTheFrozenFlag) {
  TimelineRig rig;
  for (int i = 0; i < 10; ++i) rig.feed(i * 25 * kMs, 1000 + i * 25, 1);
  rig.vm.frozen = true;
  // Only a step back in time restarts the view. Here it goes from 225 ms to 0 and leaves one
  // sample, whereas the equal time fed next is simply added as a second.
  rig.feed(0, 1000, 1);
  EXPECT_TRUE(rig.vm.frozen);
  EXPECT_EQ(rig.vm.sample_count(), 1U);
  EXPECT_EQ(rig.vm.frames_received, 1U);
  // The frame shown again at the same time is no rewind.
  rig.feed(0, 1000, 1);
  EXPECT_EQ(rig.vm.sample_count(), 2U);
}

TEST(LiveTimelineViewModel, LiveRateCountsBothEndsOfTheSecond) {
  TimelineRig rig;
  for (int i = 0; i < 80; ++i) rig.feed(i * 25 * kMs, std::nullopt);
  // The last frame is at 1975 ms, so the window starts at 975 ms: frames 39 to 79, which are 41.
  EXPECT_DOUBLE_EQ(rig.vm.source_status().live_rate_hz, 41.0);
}

TEST(LiveTimelineViewModel, SourceStatusPerWorkspace) {
  TimelineRig rig;
  // A fixed clock makes the uptime exact: the gateway has been connected since 4000 ms, so 10000 -
  // 4000 = 6000 ms.
  rig.vm.now_ns = [] { return 10'000 * kMs; };
  rig.replay.scripted.path = "/data/run/take_003.lwr";
  rig.replay.scripted.frame_count = 200;
  rig.replay.scripted.frame_index = 41;
  rig.replay.scripted.speed = 0.25F;
  // For a replay the uptime is the playback position, 1025 ms, and does not depend on the clock.
  rig.replay.scripted.position_ns = 1025 * kMs;
  rig.gateway.scripted.state = GatewayState::error;
  rig.gateway.scripted.host = "10.0.0.7";
  rig.gateway.scripted.port = 10940;
  rig.gateway.scripted.reconnect_count = 2;
  rig.gateway.scripted.connected_since_ns = 4'000 * kMs;
  rig.proxy.scripted.upstream_state = kv::network::TransportState::Failed;
  rig.proxy.scripted.client_peer = "127.0.0.1:5555";
  rig.proxy.scripted.upstream_reconnects = 7;

  using Link = kv::network::TransportState;
  struct Case {
    ModeId mode;
    std::string source;
    Link link;
    std::string detail;
    std::int64_t uptime;
    std::uint64_t reconnects;
  };
  const Case cases[] = {
      {ModeId::Simulation, "Simulation", Link::Connected, "", 0, 0},
      {ModeId::Replay, "Replay: take_003.lwr", Link::Connected, "frame 41 / 200, speed 0.25x", 1025,
       0},
      {ModeId::Gateway, "Gateway", Link::Reconnecting, "10.0.0.7:10940", 6000, 2},
      {ModeId::Proxy, "Proxy", Link::Failed, "127.0.0.1:5555", 0, 7},
  };
  // All services stay scripted throughout, so a status that read from another mode's service would
  // show the wrong detail or count.
  for (const Case& c : cases) {
    rig.pipeline.switch_to(c.mode);
    const auto st = rig.vm.source_status();
    EXPECT_EQ(st.mode, c.mode);
    EXPECT_EQ(st.source, c.source);
    EXPECT_EQ(st.link_state, c.link);
    EXPECT_EQ(st.detail, c.detail);
    EXPECT_EQ(st.uptime_ms, c.uptime);
    EXPECT_EQ(st.reconnects, c.reconnects);
  }

  rig.gateway.scripted.transport = kv::network::TransportKind::Serial;
  rig.gateway.scripted.serial_port = "/dev/ttyACM0";
  rig.gateway.scripted.baud_rate = 115200;
  // A state given as a bare number instead of a named enumerator is reported as Disconnected.
  rig.gateway.scripted.state = static_cast<GatewayState>(7);
  rig.pipeline.switch_to(ModeId::Gateway);
  EXPECT_EQ(rig.vm.source_status().detail, "/dev/ttyACM0 @ 115200");
  EXPECT_EQ(rig.vm.source_status().link_state, kv::network::TransportState::Disconnected);
  // With an empty path the source is the bare mode name, without a colon or file name, and the
  // frame detail is left out.
  rig.replay.scripted = {};
  rig.pipeline.switch_to(ModeId::Replay);
  EXPECT_EQ(rig.vm.source_status().source, "Replay");
  EXPECT_EQ(rig.vm.source_status().detail, "");
}

TEST(NormalizedSeries, BucketsRangeAndFlatness) {
  const NormalizedSeries empty = make_normalized_series({}, 2.0, 4.0);
  EXPECT_TRUE(empty.values.empty());
  EXPECT_FALSE(empty.flat);
  EXPECT_DOUBLE_EQ(empty.max, 4.0);

  // Values outside the range are clamped to its ends: 150 becomes 1 and -5 becomes 0.
  const NormalizedSeries s = make_normalized_series({0.0, 50.0, 100.0, 150.0, -5.0}, 0, 100);
  EXPECT_EQ(s.values, (std::vector<float>{0.0F, 0.5F, 1.0F, 1.0F, 0.0F}));

  // Scaling over a range of zero width would divide by zero, so each value is put at mid-height
  // instead.
  const NormalizedSeries flat = make_normalized_series({3.0, 9.0}, 5.0, 5.0);
  EXPECT_TRUE(flat.flat);
  EXPECT_EQ(flat.values, (std::vector<float>{0.5F, 0.5F}));

  // 512 values fall into 256 buckets of two.
  std::vector<double> many;
  // Each bucket gets one 0 and one 1, so its mean is 0.5; picking a single value or the peak would
  // give 0 or 1.
  for (int i = 0; i < 512; ++i) many.push_back(i % 2 == 0 ? 0.0 : 1.0);
  const NormalizedSeries bucketed = make_normalized_series(many, 0, 1);
  ASSERT_EQ(bucketed.values.size(), 256U);
  EXPECT_FLOAT_EQ(bucketed.values[100], 0.5F);
}

TEST(PercentileInterpolated, Table) {
  struct Case {
    std::vector<double> v;
    double q;
    double want;
  };
  // The rank is q / 100 * (n - 1), interpolated between neighbours: for four values at 50 it is
  // 1.5, halfway from 2 to 3; for {10, 20} at 99 it is 0.99, giving 19.9. An empty input yields 0.
  // The inputs here are already in ascending order.
  const Case cases[] = {
      {{}, 50, 0.0},         {{7}, 99, 7.0},          {{1, 2, 3}, 0, 1.0},
      {{1, 2, 3}, 100, 3.0}, {{1, 2, 3, 4}, 50, 2.5}, {{10, 20}, 99, 19.9},
  };
  for (const Case& c : cases) EXPECT_NEAR(percentile_interpolated(c.v, c.q), c.want, 1e-9);
}

}  // namespace
}  // namespace kv::editor
