#include "services/detection_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "services/detection_telemetry.h"

namespace kv::editor {
namespace {

using namespace std::chrono_literals;

// A clock moved by hand; armed, its next read waits until released, which holds the detection
// worker in the middle of an evaluation.
class HeldClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override {
    std::unique_lock lock(mutex_);
    if (hold_) {
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_; });
    }
    return now_;
  }
  void set_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ = ms * 1'000'000;
  }
  void arm() {
    std::lock_guard lock(mutex_);
    hold_ = true;
    entered_ = false;
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::int64_t now_ = 0;
  bool hold_ = false;
  mutable bool entered_ = false;
};

constexpr std::size_t kSteps = 10;

kv::scene::DetectionZone box_zone(std::uint64_t id, float x, std::uint8_t bit,
                                  std::uint16_t min_steps, std::uint16_t on_ms,
                                  std::uint16_t off_ms) {
  kv::scene::DetectionZone zone;
  zone.id = id;
  zone.output_bit = bit;
  zone.kind = static_cast<std::uint8_t>(kv::scene::DetectionZoneKind::rectangle);
  zone.min_step_count = min_steps;
  zone.on_delay_ms = on_ms;
  zone.off_delay_ms = off_ms;
  zone.transform = kv::scene::Transform2D{x, 0.0F, 0.0F, 1.0F, 1.0F};
  zone.width = 1.0F;
  zone.height = 1.0F;
  return zone;
}

DetectionServiceImpl::Config config_of(std::vector<kv::scene::DetectionZone> zones) {
  DetectionServiceImpl::Config config;
  config.zones = std::move(zones);
  config.step_angles.assign(kSteps, 0.0F);  // every step looks straight ahead
  config.enabled = true;
  return config;
}

// A scan whose first `hits` steps return at 2 m (inside a box at x 2) and the rest nothing.
kv::devices::ScanFrame scan_with(std::size_t hits, std::uint16_t far_mm = 0,
                                 std::size_t far_count = 0) {
  kv::devices::ScanFrame frame;
  frame.result.distances.assign(kSteps, 0);
  for (std::size_t i = 0; i < hits; ++i) frame.result.distances[i] = 2000;
  for (std::size_t i = hits; i < hits + far_count && i < kSteps; ++i) {
    frame.result.distances[i] = far_mm;
  }
  return frame;
}

struct Rig {
  kv::simulation::ScanHub hub;
  IoStateServiceImpl io;
  std::shared_ptr<HeldClock> clock = std::make_shared<HeldClock>();
  DetectionServiceImpl detection{hub, &io, clock};
  std::int64_t now_ms = 0;

  // Publishes one scan 25 ms after the previous one and waits until the worker has done it.
  std::optional<std::uint32_t> step(kv::devices::ScanFrame frame, std::int64_t dt_ms = 25) {
    now_ms += dt_ms;
    clock->set_ms(now_ms);
    const auto before = detection.frames_processed();
    hub.publish(std::move(frame));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (detection.frames_processed() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return detection.take_pending_output_mask();
  }
};

TEST(DetectionService, StartsWithZeroPendingAndPublishesZeroForIneffectiveConfig) {
  Rig rig;
  EXPECT_EQ(rig.detection.take_pending_output_mask(), std::optional<std::uint32_t>(0U));
  EXPECT_EQ(rig.detection.take_pending_output_mask(), std::nullopt);

  rig.detection.set_config(config_of({box_zone(1U << 16, 2.0F, 3, 1, 0, 0)}));
  EXPECT_EQ(rig.detection.take_pending_output_mask(), std::nullopt);  // effective: nothing yet
  EXPECT_EQ(rig.step(scan_with(1)), std::optional<std::uint32_t>(1U << 3));

  auto disabled = config_of({box_zone(1U << 16, 2.0F, 3, 1, 0, 0)});
  disabled.enabled = false;
  rig.detection.set_config(disabled);
  EXPECT_EQ(rig.detection.take_pending_output_mask(), std::optional<std::uint32_t>(0U));
  rig.io.set_output_mask(1U << 3);
  // Removing the sensor clears the mask at the next frame's hand-off.
  rig.detection.clear_config();
  EXPECT_TRUE(rig.detection.apply_pending_output());
  EXPECT_EQ(rig.io.output_mask(), 0U);
  EXPECT_FALSE(rig.detection.apply_pending_output());
}

// Each scan is a character: a digit is that many steps inside the zone, 'E' an empty scan.
// The expected text holds the zone's output bit after each scan; scans are 25 ms apart.
struct DelayCase {
  const char* name;
  std::uint16_t min_steps;
  std::uint16_t on_ms;
  std::uint16_t off_ms;
  std::string scans;
  std::string expected;
};

TEST(DetectionService, DelaysAndMinimumStepsFollowScanToScanTime) {
  const DelayCase cases[] = {
      {"minimum 0 counts as 1", 0, 0, 0, "0100", "0100"},
      {"minimum 3 needs three steps", 3, 0, 0, "2343", "0111"},
      // The first scan after a reset counts 0 ms; the 200 ms are reached at the ninth
      // detecting scan after the miss, which restarted the count-up.
      {"on-delay 200 ms, a miss restarts", 1, 200, 0, "111110111111111", "000000000000011"},
      {"off-delay 500 ms, a hit restarts", 1, 0, 500,
       "1"
       "0000000000"
       "1"
       "00000000000000000000",
       "1"
       "1111111111"
       "1"
       "11111111111111111110"},
      {"an empty scan resets the zone", 1, 0, 500, "1E01", "1001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    (void)rig.detection.take_pending_output_mask();
    rig.detection.set_config(
        config_of({box_zone(4U << 16, 2.0F, 5, c.min_steps, c.on_ms, c.off_ms)}));
    std::string got;
    for (const char s : c.scans) {
      auto frame =
          s == 'E' ? kv::devices::ScanFrame{} : scan_with(static_cast<std::size_t>(s - '0'));
      if (s == 'E') frame.result.status = kv::devices::kScanStatusNoData;
      const auto word = rig.step(std::move(frame));
      ASSERT_TRUE(word.has_value());
      got += (*word & (1U << 5)) != 0 ? '1' : '0';
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DetectionService, AreaStatsMergeTheZonesOfOneEntity) {
  Rig rig;
  const std::uint64_t entity = 7;
  rig.detection.set_config(config_of({box_zone(entity << 16, 2.0F, 1, 1, 0, 0),
                                      box_zone((entity << 16) | 1U, 4.0F, 2, 5, 1000, 0),
                                      box_zone(9U << 16, 6.0F, 3, 1, 0, 0)}));
  // Three steps in the near zone, five in the far one, twice.
  (void)rig.step(scan_with(3, 4000, 5));
  const auto word = rig.step(scan_with(3, 4000, 5));
  EXPECT_EQ(word, std::optional<std::uint32_t>(1U << 1));

  const auto near = rig.detection.stats_for(entity << 16);
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(*near, (DetectionZoneStats{true, 0.0, 0, 0, 3, 1, 1}));
  const auto far = rig.detection.stats_for((entity << 16) | 1U);
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(*far, (DetectionZoneStats{false, 25.0, 1000, 0, 5, 5, 2}));

  const auto merged = rig.detection.area_stats(static_cast<std::uint32_t>(entity));
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(merged->active);
  EXPECT_EQ(merged->timer_ms, 25.0);
  EXPECT_EQ(merged->hit_count, 8);
  EXPECT_EQ(rig.detection.area_stats(8), std::nullopt);

  // A zone that leaves the Config loses its figures at the next scan.
  rig.detection.set_config(config_of({box_zone(entity << 16, 2.0F, 1, 1, 0, 0)}));
  (void)rig.step(scan_with(3));
  EXPECT_EQ(rig.detection.stats_for((entity << 16) | 1U), std::nullopt);
  EXPECT_EQ(rig.detection.stats_for(9U << 16), std::nullopt);
}

TEST(DetectionService, WordOfAReplacedConfigIsDropped) {
  Rig rig;
  rig.detection.set_config(config_of({box_zone(1U << 16, 2.0F, 4, 1, 0, 0)}));
  (void)rig.detection.take_pending_output_mask();
  rig.clock->arm();
  rig.hub.publish(scan_with(2));
  ASSERT_TRUE(rig.clock->wait_entered());  // the worker is evaluating the old Config
  rig.detection.clear_config();
  const auto before = rig.detection.frames_processed();
  rig.clock->release();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (rig.detection.frames_processed() == before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(rig.detection.frames_processed(), before);
  rig.io.set_output_mask(1U << 4);
  EXPECT_TRUE(rig.detection.apply_pending_output());
  EXPECT_EQ(rig.io.output_mask(), 0U);
}

TEST(DetectionTelemetry, KeepsTheNewest128SamplesAndRisingEdges) {
  std::vector<std::function<void()>> posted;
  IoStateServiceImpl io([&](std::function<void()> f) { posted.push_back(std::move(f)); });
  io.reset_to(IoSource::console);
  io.set_output_mask(1U << 2);  // output 2 active before the telemetry starts
  for (auto& f : std::exchange(posted, {})) f();
  auto clock = std::make_shared<HeldClock>();
  clock->set_ms(5);
  DetectionTelemetryServiceImpl telemetry(io, clock);
  EXPECT_EQ(telemetry.last_change(2), std::nullopt);  // active at start is no rise
  ASSERT_EQ(telemetry.history(2).size(), 1U);
  EXPECT_EQ(telemetry.history(2)[0], 1);

  // 130 notifications: output 0 toggles, so sample k (k = 1..130) is k % 2.
  for (int k = 1; k <= 130; ++k) {
    clock->set_ms(1000 + k);
    io.set_output_mask((k % 2 == 1 ? 1U : 0U) | (1U << 2));
    for (auto& f : std::exchange(posted, {})) f();
  }
  const auto samples = telemetry.history(0);
  ASSERT_EQ(samples.size(), 128U);
  // The oldest kept sample is notification 3 (the start sample and the first two are gone).
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i], (i + 3) % 2) << i;
  }
  EXPECT_EQ(telemetry.last_change(0), std::optional<std::int64_t>((1000 + 129) * 1'000'000LL));
  EXPECT_EQ(telemetry.last_change(1), std::nullopt);
  EXPECT_EQ(telemetry.last_change(18), std::nullopt);
  EXPECT_TRUE(telemetry.history(18).empty());
}

}  // namespace
}  // namespace kv::editor
