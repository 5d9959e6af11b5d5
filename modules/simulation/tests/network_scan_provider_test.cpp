/*
 * Feeds hand-made decoded scans to NetworkScanProvider and checks what next_scan() writes for a
 * requested number of steps. update() stores the latest scan, set_requested_window() says which
 * scanner steps its values belong to, and next_scan() maps them onto the caller's window as 16-bit
 * values stamped with the clock's time. A stored scan can be read repeatedly until reset() drops
 * it.
 */
#include "kv/devices/network_scan_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "transformer_test_support.h"

namespace kv::devices {
namespace {

using kv::simulation::StepWindow;

zeva::DecodedScan scan_of(std::vector<std::uint32_t> distances) {
  zeva::DecodedScan scan;
  for (const auto d : distances) scan.ranges.push_back(zeva::DecodedRange{std::nullopt, d});
  return scan;
}

class NetworkScanProviderTest : public ::testing::Test {
 protected:
  // The angle count sets the output length. The result starts with stale values so that a field
  // next_scan() fails to overwrite shows up.
  ScanResult ask(std::size_t n, StepWindow window = {0, 0, 1}) {
    const std::vector<float> angles(n, 0.0f);
    ScanResult out;
    out.distances = {9, 9};  // whatever was there before is cleared
    out.sensor_timestamp_ms = 3;
    provider.next_scan(out, window, angles);
    return out;
  }

  std::shared_ptr<kv::test::ManualClock> clock = std::make_shared<kv::test::ManualClock>();
  NetworkScanProvider provider{clock};
};

TEST_F(NetworkScanProviderTest, WithoutAScanTheOutputSaysNoData) {
  ScanResult out = ask(5);
  EXPECT_EQ(out.status, kScanStatusNoData);
  EXPECT_TRUE(out.distances.empty());
  EXPECT_EQ(out.sensor_timestamp_ms, std::nullopt);
  EXPECT_EQ(out.timestamp_ns, clock->now());

  provider.update(scan_of({1, 2}));
  provider.reset();
  EXPECT_EQ(ask(2).status, kScanStatusNoData);
  // reset() discards the stored scan but leaves the received counter alone.
  EXPECT_EQ(provider.scans_received(), 1u);

  // With a null clock the provider still answers, using 0 as the capture time.
  NetworkScanProvider clockless(nullptr);
  ScanResult none;
  const std::vector<float> angles(1, 0.0f);
  clockless.next_scan(none, StepWindow{}, angles);
  EXPECT_EQ(none.timestamp_ns, 0);
}

TEST_F(NetworkScanProviderTest, ValuesAreConvertedPaddedAndCutToTheStepCount) {
  zeva::DecodedScan scan = scan_of({100, 70000, 300});
  scan.ranges[2].error = 0xFFFC;  // an error reads 0, whatever its value
  provider.update(scan);
  EXPECT_EQ(provider.scans_received(), 1u);

  ScanResult five = ask(5);
  EXPECT_EQ(five.status, kScanStatusOk);
  // 70000 does not fit in 16 bits and saturates at 65535, the third value reads 0 because of its
  // error, and the last two steps are padding.
  EXPECT_EQ(five.distances, (std::vector<std::uint16_t>{100, 65535, 0, 0, 0}));
  EXPECT_TRUE(five.intensities.empty());
  EXPECT_TRUE(five.echoes.empty());
  EXPECT_EQ(ask(2).distances, (std::vector<std::uint16_t>{100, 65535}));

  ScanResult nothing = ask(0);
  EXPECT_EQ(nothing.status, kScanStatusOk);
  EXPECT_TRUE(nothing.distances.empty());

  // The scan is not consumed: the same values again, with a new capture time.
  const auto first_time = five.timestamp_ns;
  clock->advance(25'000'000);
  ScanResult again = ask(5);
  EXPECT_EQ(again.distances, five.distances);
  EXPECT_EQ(again.timestamp_ns, first_time + 25'000'000);
}

TEST_F(NetworkScanProviderTest, IntensitiesAndEchoRecordsFollowTheScan) {
  zeva::DecodedScan scan = scan_of({10, 20});
  scan.intensities = {7, 8};
  zeva::DecodedEchoStep step;
  step.echo = {zeva::DecodedRange{std::nullopt, 10}, zeva::DecodedRange{std::nullopt, 90000},
               zeva::DecodedRange{1, 5}};
  step.intensity = {1, 2, 3};
  step.count = 2;
  scan.echoes = {step, step};
  provider.update(scan);
  ScanResult out = ask(3);
  EXPECT_EQ(out.intensities, (std::vector<std::uint16_t>{7, 8, 0}));
  ASSERT_EQ(out.echoes.size(), 3u);
  // 90000 saturates, and the third echo reads 0 because it carries error 1, although its value is
  // 5. Intensities and count are copied unchanged, so a count of 2 does not clear the third
  // intensity.
  EXPECT_EQ(out.echoes[1].distance, (std::array<std::uint16_t, 3>{10, 65535, 0}));
  EXPECT_EQ(out.echoes[1].intensity, (std::array<std::uint16_t, 3>{1, 2, 3}));
  EXPECT_EQ(out.echoes[1].count, 2);
  EXPECT_EQ(out.echoes[2], EchoRecord{});
}

TEST_F(NetworkScanProviderTest, ValuesLandOnTheStepsTheScannerWasAskedFor) {
  // Asked for steps 44..48; a single-scan request for 40..49 sees them at 44..48 only.
  provider.set_requested_window(RequestedWindow{44, 48, 1});
  provider.update(scan_of({1, 2, 3, 4, 5}));
  EXPECT_EQ(ask(10, {40, 49, 1}).distances,
            (std::vector<std::uint16_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 0}));
  // A request starting at the scan's own first step reads it as it is.
  EXPECT_EQ(ask(3, {44, 46, 1}).distances, (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(ask(2, {46, 47, 1}).distances, (std::vector<std::uint16_t>{3, 4}));
  // Merged steps: each value of a scan asked with cluster 2 covers two steps.
  provider.set_requested_window(RequestedWindow{44, 53, 2});
  EXPECT_EQ(ask(4, {44, 51, 2}).distances, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(ask(4, {44, 47, 1}).distances, (std::vector<std::uint16_t>{1, 1, 2, 2}));
}

}  // namespace
}  // namespace kv::devices
