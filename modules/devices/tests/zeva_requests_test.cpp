/*
 * Pins the exact text of outgoing requests: padded numbers, scan commands, an address change and a
 * time exchange. Each buffer goes through str so it can be compared with a plain string. The time
 * tests assign sync.state by hand in place of replies, then check what next_request sends and
 * records.
 */
#include "kv/devices/zeva/zeva_requests.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "zeva_test_support.h"

namespace kv::devices::zeva {
namespace {

using testing::str;

// Width is a minimum that includes the minus sign, so -5 at width 4 gives "-005". Longer numbers
// stay whole, and a zero or negative width adds no padding. The smallest int32 matters because its
// magnitude does not fit in an int32.
TEST(ZevaRequests, ZeroPadding) {
  const struct {
    std::int32_t value;
    std::int32_t width;
    const char* text;
  } cases[] = {
      {0, 4, "0000"},
      {1080, 4, "1080"},
      {7, 2, "07"},
      {12345, 2, "12345"},
      {-5, 4, "-005"},
      {-5, 1, "-5"},
      {0, 0, "0"},
      {3, -2, "3"},
      {std::numeric_limits<std::int32_t>::min(), 1, "-2147483648"},
      {std::numeric_limits<std::int32_t>::max(), 12, "002147483647"},
  };
  for (const auto& c : cases) {
    // The leading '>' proves that the call appends and keeps what the buffer already holds.
    Buffer buffer = {'>'};
    append_zero_padded(buffer, c.value, c.width);
    EXPECT_EQ(str(buffer), std::string(">") + c.text) << c.value << " width " << c.width;
  }
}

// Without io, the first letter is G, H for multiecho, M for streaming or N for both. With io,
// multiecho no longer changes it: multiecho, intensity and io give "GG". The second letter is D, E
// for intensity, F for io or G for both.
TEST(ZevaRequests, CommandLettersByFlags) {
  const struct {
    bool streaming, multiecho, intensity, io;
    const char* command;
  } cases[] = {
      {false, false, false, false, "GD"}, {false, false, true, false, "GE"},
      {false, true, false, false, "HD"},  {false, true, true, false, "HE"},
      {true, false, false, false, "MD"},  {true, false, true, false, "ME"},
      {true, true, false, false, "ND"},   {true, true, true, false, "NE"},
      {false, false, false, true, "GF"},  {false, true, true, true, "GG"},
      {true, true, false, true, "MF"},    {true, false, true, true, "MG"},
  };
  for (const auto& c : cases) {
    ScanRequestParams params;
    params.streaming = c.streaming;
    params.multiecho = c.multiecho;
    params.intensity = c.intensity;
    params.io = c.io;
    params.end_step = 1080;
    params.cluster = 1;
    EXPECT_EQ(str(build_scan_request(params)), std::string(c.command) + "0000108001000\n");
  }
}

TEST(ZevaRequests, ScanRequestFields) {
  ScanRequestParams params;
  params.start_step = 0;
  params.end_step = 1080;
  params.cluster = 1;
  params.interval = 0;
  params.count = 0;
  params.streaming = true;
  params.intensity = true;
  EXPECT_EQ(str(build_scan_request(params)), "ME0000108001000\n");

  params.start_step = 44;
  params.end_step = 725;
  params.cluster = 12;
  params.interval = 9;
  params.count = 99;
  // Splits as 0044, 0725, 12, 9 and 99: start, end, cluster, interval, count.
  EXPECT_EQ(str(build_scan_request(params)), "ME0044072512999\n");

  params.count = 100;  // wider values are written whole, never cut
  EXPECT_EQ(str(build_scan_request(params)), "ME00440725129100\n");
}

TEST(ZevaRequests, IpChange) {
  IpChangeAddresses addresses;
  addresses.address = {192, 168, 0, 10};
  addresses.netmask = {255, 255, 255, 0};
  addresses.gateway = {192, 168, 0, 1};
  const auto request = build_ip_change_request(addresses);
  EXPECT_EQ(str(request), "$IP192168000010255255255000192168000001\n");
  // 3 prefix characters, 12 octets of 3 digits and the newline make 40.
  EXPECT_EQ(request.size(), 40u);
  EXPECT_EQ(str(build_ip_change_request({})), "$IP000000000000000000000000000000000000\n");
}

TEST(ZevaRequests, TimeSyncExchange) {
  TimeSyncSequence sync;
  EXPECT_EQ(str(sync.next_request(5)), "TM0\n");
  EXPECT_EQ(sync.state, TimeSyncSequence::kTm0Sent);
  EXPECT_TRUE(sync.next_request(6).empty());  // waiting for the TM0 reply

  sync.state = TimeSyncSequence::kReadyForTm1;
  EXPECT_EQ(str(sync.next_request(1234)), "TM1\n");
  EXPECT_EQ(sync.tm1_sent, 1234);
  // Sending TM1 leaves the state unchanged.
  EXPECT_EQ(sync.state, TimeSyncSequence::kReadyForTm1);

  sync.state = TimeSyncSequence::kTm1Answered;
  EXPECT_EQ(str(sync.next_request(9999)), "TM2\n");
  // TM2 must not overwrite the TM1 send time, hence the different argument 9999.
  EXPECT_EQ(sync.tm1_sent, 1234);

  sync.state = TimeSyncSequence::kDone;
  EXPECT_TRUE(sync.next_request(10).empty());
}

TEST(ZevaRequests, TimeSyncReadsTheSteadyClock) {
  TimeSyncSequence sync;
  sync.state = TimeSyncSequence::kReadyForTm1;
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(str(sync.next_request()), "TM1\n");
  // ASSERT ends the test here if the optional is empty, before the dereference below.
  ASSERT_TRUE(sync.tm1_sent.has_value());
  // The steady clock never runs backwards, but two readings may be equal.
  EXPECT_GE(*sync.tm1_sent, before);
}

}  // namespace
}  // namespace kv::devices::zeva
