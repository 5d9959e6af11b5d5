// Click counts made from the display server's times of the presses, as the window layer hands
// them on: the server's event for a press first, then the window layer's press event with its
// own count (which a slow loop makes from the time it took the press, not when it was made).

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/click_count.h"
#include "platform/tests/server_events.h"

namespace kv::editor {
namespace {

using testing::ServerEvent;
using testing::ServerEventKind;

// What the window layer hands on, one event at a time, to a counter.
class ClicksHandedOn {
 public:
  explicit ClicksHandedOn(DoubleClickLimits limits = {}) : counter_(limits) {}

  // The server's event of `kind` for its button `x11_button` at its time `time_ms`; whether the
  // counter took it.
  bool server(ServerEventKind kind, unsigned int x11_button, std::uint32_t time_ms) {
    const ServerEvent server(kind, x11_button, time_ms);
    SDL_Event e = server.event();
    return counter_.take(e);
  }
  // The window layer's press of `button` at (x, y), counted `own` by it: the count it leaves.
  int press(std::uint8_t button, std::int32_t x, std::int32_t y, std::uint8_t own) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    e.button.clicks = own;
    EXPECT_FALSE(counter_.take(e)) << "a press is the caller's";
    return e.button.clicks;
  }

 private:
  ClickCounter counter_;
};

constexpr auto kServerPress = ServerEventKind::button_press;
constexpr auto kServerRelease = ServerEventKind::button_release;

// One press of a story: the server's time of it (none: the server said nothing), its buttons,
// where it was, the window layer's count and the count it ends with.
struct CountedPress {
  std::optional<std::uint32_t> time_ms;
  unsigned int x11_button;
  std::uint8_t button;
  std::int32_t x;
  std::int32_t y;
  std::uint8_t own;
  int clicks;
};

struct PressStory {
  const char* what;
  std::vector<CountedPress> presses;
};

constexpr std::uint8_t kClickLeft = SDL_BUTTON_LEFT;
constexpr std::uint8_t kClickRight = SDL_BUTTON_RIGHT;

TEST(ClickCount, CountsEachRunOfPressesByTheServersTimes) {
  const std::vector<PressStory> stories = {
      {"200 ms apart by the server, taken a second apart",
       {{1000, 1, kClickLeft, 10, 10, 1, 1}, {1200, 1, kClickLeft, 10, 10, 1, 2}}},
      {"a slow third press ends the run, the next starts one",
       {{0, 1, kClickLeft, 10, 10, 1, 1},
        {200, 1, kClickLeft, 10, 10, 1, 2},
        {400, 1, kClickLeft, 10, 10, 1, 3},
        {1000, 1, kClickLeft, 10, 10, 2, 1},
        {1100, 1, kClickLeft, 10, 10, 3, 2}}},
      {"499 ms goes on, 500 ms does not",
       {{0, 1, kClickLeft, 10, 10, 1, 1},
        {499, 1, kClickLeft, 10, 10, 1, 2},
        {999, 1, kClickLeft, 10, 10, 2, 1}}},
      {"taken together, counted apart by the server's times",
       {{0, 1, kClickLeft, 10, 10, 1, 1}, {700, 1, kClickLeft, 10, 10, 2, 1}}},
      {"32 pixels each way goes on",
       {{0, 1, kClickLeft, 100, 100, 1, 1}, {100, 1, kClickLeft, 132, 68, 1, 2}}},
      {"33 pixels across does not",
       {{0, 1, kClickLeft, 100, 100, 1, 1}, {100, 1, kClickLeft, 133, 100, 1, 1}}},
      {"33 pixels down does not",
       {{0, 1, kClickLeft, 100, 100, 1, 1}, {100, 1, kClickLeft, 100, 133, 1, 1}}},
      {"across the wrap of the server's clock",
       {{0xFFFFFF9CU, 1, kClickLeft, 10, 10, 1, 1}, {0x64U, 1, kClickLeft, 10, 10, 1, 2}}},
      {"an earlier time than the last press's",
       {{5000, 1, kClickLeft, 10, 10, 1, 1}, {4900, 1, kClickLeft, 10, 10, 2, 1}}},
      {"each button its own run",
       {{0, 1, kClickLeft, 10, 10, 1, 1},
        {100, 3, kClickRight, 10, 10, 1, 1},
        {200, 1, kClickLeft, 10, 10, 1, 2}}},
      {"the side buttons from the server's 8 on",
       {{0, 8, SDL_BUTTON_X1, 10, 10, 1, 1},
        {100, 8, SDL_BUTTON_X1, 10, 10, 1, 2},
        {200, 9, SDL_BUTTON_X2, 10, 10, 1, 1}}},
      {"a press without a server time keeps the window layer's count and ends the run",
       {{0, 1, kClickLeft, 10, 10, 1, 1},
        {std::nullopt, 1, kClickLeft, 10, 10, 2, 2},
        {100, 1, kClickLeft, 10, 10, 3, 1}}},
      {"a server time for another button is not this press's", {{0, 3, kClickLeft, 10, 10, 2, 2}}},
  };
  for (const PressStory& story : stories) {
    SCOPED_TRACE(story.what);
    ClicksHandedOn handed;
    for (std::size_t i = 0; i < story.presses.size(); ++i) {
      const CountedPress& p = story.presses[i];
      SCOPED_TRACE("press " + std::to_string(i + 1));
      if (p.time_ms) {
        EXPECT_TRUE(handed.server(kServerPress, p.x11_button, *p.time_ms));
      }
      EXPECT_EQ(handed.press(p.button, p.x, p.y, p.own), p.clicks);
      EXPECT_TRUE(handed.server(kServerRelease, p.x11_button, p.time_ms.value_or(0) + 40));
    }
  }
}

// A server press is only the press event's that comes right after it: any other event of the
// server in between (its release, when the window layer passed no press on) or a wheel notch
// leaves the next press to the window layer's count.
TEST(ClickCount, AServerTimeReachesOnlyThePressRightAfterIt) {
  ClicksHandedOn handed;
  EXPECT_TRUE(handed.server(kServerPress, 1, 0));
  EXPECT_EQ(handed.press(kClickLeft, 10, 10, 1), 1);
  EXPECT_TRUE(handed.server(kServerPress, 1, 100));  // a click that only focused the window
  EXPECT_TRUE(handed.server(kServerRelease, 1, 140));
  EXPECT_EQ(handed.press(kClickLeft, 10, 10, 1), 1) << "the dropped press's time was used";
  EXPECT_TRUE(handed.server(kServerPress, 4, 200));  // a wheel notch
  EXPECT_EQ(handed.press(kClickLeft, 10, 10, 3), 3);
  EXPECT_TRUE(handed.server(ServerEventKind::pointer_motion, 0, 210));
  EXPECT_EQ(handed.press(kClickLeft, 10, 10, 2), 2);
}

TEST(ClickCount, TakesEveryServerEventAndNoOtherEvent) {
  ClickCounter counter;
  const ServerEvent other_system(ServerEventKind::other_system, 0, 0);
  SDL_Event other = other_system.event();
  EXPECT_TRUE(counter.take(other));
  other.syswm.msg = nullptr;
  EXPECT_TRUE(counter.take(other));
  for (const std::uint32_t type : {SDL_MOUSEBUTTONUP, SDL_MOUSEMOTION, SDL_KEYDOWN, SDL_QUIT}) {
    SDL_Event e{};
    e.type = type;
    EXPECT_FALSE(counter.take(e)) << type;
  }
}

TEST(ClickCount, TheLimitsAreTheWindowLayersHintsWhenSet) {
  const DoubleClickLimits defaults = window_layer_double_click_limits();
  EXPECT_EQ(defaults.time_ms, 500U);
  EXPECT_EQ(defaults.radius_px, 32);
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, "250");
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "4");
  const DoubleClickLimits hinted = window_layer_double_click_limits();
  SDL_ResetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);
  SDL_ResetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS);
  EXPECT_EQ(hinted.time_ms, 250U);
  EXPECT_EQ(hinted.radius_px, 4);

  ClicksHandedOn handed(hinted);
  EXPECT_TRUE(handed.server(kServerPress, 1, 0));
  EXPECT_EQ(handed.press(kClickLeft, 10, 10, 1), 1);
  EXPECT_TRUE(handed.server(kServerPress, 1, 260));
  EXPECT_EQ(handed.press(kClickLeft, 10, 10, 1), 1);
  EXPECT_TRUE(handed.server(kServerPress, 1, 400));
  EXPECT_EQ(handed.press(kClickLeft, 15, 10, 1), 1);
}

// One press for a taker of presses: the window layer's count, what the press fell on (or the
// taker's reset before it) and the count it ends with.
struct TargetedPress {
  std::uint8_t clicks;
  std::uint64_t target;
  int counted;
  bool reset_before = false;
};

TEST(ClickCount, ARunGoesOnOnlyWhileThePressesFallOnOneThing) {
  constexpr std::uint64_t kWall = 7;
  constexpr std::uint64_t kPath = 9;
  const std::vector<std::pair<const char*, std::vector<TargetedPress>>> stories = {
      {"two presses on one thing", {{1, kWall, 1}, {2, kWall, 2}}},
      {"the second on another thing", {{1, kWall, 1}, {2, kPath, 1}}},
      {"which starts a run of its own", {{1, kWall, 1}, {2, kPath, 1}, {3, kPath, 2}}},
      {"three on one thing", {{1, kWall, 1}, {2, kWall, 2}, {3, kWall, 3}}},
      {"back on the first thing", {{1, kWall, 1}, {2, kPath, 1}, {3, kWall, 1}}},
      {"the window layer's new run", {{1, kWall, 1}, {2, kWall, 2}, {1, kWall, 1}}},
      {"never past the window layer's count", {{1, kWall, 1}, {2, kWall, 2}, {2, kWall, 2}}},
      {"a press taken elsewhere between", {{1, kWall, 1}, {2, kWall, 1, true}, {3, kWall, 2}}},
      {"a press the window layer did not count",
       {{1, kWall, 1}, {0, kWall, 0}, {2, kWall, 1}, {3, kWall, 2}}},
      {"the first press the taker sees, counted two by the window layer", {{2, kWall, 1}}},
  };
  for (const auto& [what, presses] : stories) {
    SCOPED_TRACE(what);
    SameTargetClicks run;
    for (std::size_t i = 0; i < presses.size(); ++i) {
      SCOPED_TRACE("press " + std::to_string(i + 1));
      if (presses[i].reset_before) run.reset();
      EXPECT_EQ(run.count(presses[i].clicks, presses[i].target), presses[i].counted);
    }
  }
}

TEST(ClickCount, ALongRunOnOneThingStopsWhereTheWindowLayersDoes) {
  SameTargetClicks run;
  for (int clicks = 1; clicks <= 255; ++clicks) {
    ASSERT_EQ(run.count(static_cast<std::uint8_t>(clicks), 3), clicks);
  }
  EXPECT_EQ(run.count(255, 3), 255);
}

TEST(ClickCount, TheGuisDistanceIsItsOwnUnlessTheWindowLayerIsHinted) {
  EXPECT_FLOAT_EQ(gui_double_click_distance(6.0F), 6.0F);
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "12");
  const float hinted = gui_double_click_distance(6.0F);
  SDL_ResetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS);
  EXPECT_FLOAT_EQ(hinted, 12.0F);
}

}  // namespace
}  // namespace kv::editor
