/*
 * Drives ToastBusImpl with a clock that moves only when a test advances it, so expiry is checked
 * to the millisecond without sleeping. Each case builds its own rig, pushes a notice, steps the
 * clock or changes the notice, and asks for the current one; that query also drops an expired
 * notice, so the order of steps matters. The last case also calls saturating_deadline directly at
 * the edge of the clock's range.
 */
#include "services/toast_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace kv::editor {
namespace {

using std::chrono::milliseconds;

class ToastClock final : public kv::core::TimeSource {
 public:
  std::int64_t now() const override { return ns; }
  void advance_ms(std::int64_t ms) { ns += ms * 1'000'000; }
  std::int64_t ns = 1'000'000'000;
};

struct ToastRig {
  // The rig keeps its own handle on the clock it gives the bus, so a test can move the time the
  // bus sees. It is declared before the bus because the bus is initialised from it.
  std::shared_ptr<ToastClock> clock = std::make_shared<ToastClock>();
  ToastBusImpl bus{clock};

  milliseconds left() {
    const auto toast = bus.current();
    EXPECT_TRUE(toast);
    return std::chrono::duration_cast<milliseconds>(
        toast->expires_at - ToastBusImpl::Clock::time_point(std::chrono::nanoseconds(clock->ns)));
  }
};

TEST(ToastBus, ANoticeLastsUntilJustBeforeItsExpiryAndIsThenGone) {
  ToastRig rig;
  rig.bus.push("Saved", ToastLevel::information, 5000);
  rig.clock->advance_ms(4999);
  const auto toast = rig.bus.current();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text, "Saved");
  EXPECT_EQ(toast->level, ToastLevel::information);
  EXPECT_EQ(toast->expires_at - toast->shown_at, milliseconds(5000));

  // Now equals expires_at, 5000 ms after the push, and the bus counts that instant as expired.
  rig.clock->advance_ms(1);
  EXPECT_FALSE(rig.bus.current());
  // Dropped, not merely hidden: an extend now has nothing to lengthen.
  rig.bus.extend(10'000);
  EXPECT_FALSE(rig.bus.current());
}

TEST(ToastBus, ExtendOnlyEverLengthens) {
  ToastRig rig;
  rig.bus.push("Busy", ToastLevel::warning, 5000);
  rig.clock->advance_ms(2000);
  rig.bus.extend(1000);  // 3000 left: nothing changes
  EXPECT_EQ(rig.left(), milliseconds(3000));
  // Now is 2000 ms after the push, so the new end falls at 6000 ms, later than the 5000 ms set
  // first.
  rig.bus.extend(4000);
  EXPECT_EQ(rig.left(), milliseconds(4000));
  rig.clock->advance_ms(3999);
  EXPECT_TRUE(rig.bus.current());
  rig.clock->advance_ms(1);
  EXPECT_FALSE(rig.bus.current());
}

TEST(ToastBus, WithoutANoticeExtendAndDismissDoNothing) {
  ToastRig rig;
  rig.bus.extend(1000);
  rig.bus.dismiss();
  EXPECT_FALSE(rig.bus.current());
  rig.bus.push("x", ToastLevel::information, 1000);
  rig.bus.dismiss();
  EXPECT_FALSE(rig.bus.current());
}

TEST(ToastBus, ASecondPushReplacesTheFirstAtOnce) {
  ToastRig rig;
  rig.bus.push("first", ToastLevel::information, 60'000);
  rig.clock->advance_ms(10);
  rig.bus.push("second", ToastLevel::error, 100);
  const auto toast = rig.bus.current();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text, "second");
  EXPECT_EQ(toast->level, ToastLevel::error);
  rig.clock->advance_ms(100);
  EXPECT_FALSE(rig.bus.current());  // the first one's longer life is gone with it
}

TEST(ToastBus, HugeDurationsHoldAtTheClocksEndInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  ToastRig rig;
  rig.bus.push("forever", ToastLevel::information, kMax);
  auto toast = rig.bus.current();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->expires_at, ToastBusImpl::Clock::time_point::max());
  // 2^40 ms is about 1.1e18 ns, so the clock's own count stays within int64 (about 9.2e18) while a
  // time far ahead is tried.
  rig.clock->advance_ms(std::int64_t{1} << 40);
  EXPECT_TRUE(rig.bus.current());

  rig.bus.push("short", ToastLevel::information, 10);
  rig.bus.extend(kMax);
  EXPECT_EQ(rig.bus.current()->expires_at, ToastBusImpl::Clock::time_point::max());

  // Just past what the clock can hold from now, and just inside it.
  const auto now = ToastBusImpl::Clock::time_point(std::chrono::nanoseconds(rig.clock->ns));
  // The cast rounds down to whole milliseconds, so headroom_ms still fits and one more does not.
  const auto headroom_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(ToastBusImpl::Clock::time_point::max() - now)
          .count());
  EXPECT_EQ(saturating_deadline(now, headroom_ms + 1), ToastBusImpl::Clock::time_point::max());
  EXPECT_EQ(saturating_deadline(now, headroom_ms), now + milliseconds(headroom_ms));
  EXPECT_EQ(saturating_deadline(ToastBusImpl::Clock::time_point::max(), 0),
            ToastBusImpl::Clock::time_point::max());
}

}  // namespace
}  // namespace kv::editor
