/*
 * Checks the state machine of ReplayController: play state, position, speed, loop flag and loop
 * range, and which events each change sends. Requests are first brought into the allowed range and
 * then compared with the current state, so a call that changes nothing sends nothing. The loop
 * range is the exception, since setting it is silent. A Recorder attached to the controller
 * collects the events in order for comparison.
 */
#include "kv/replay/replay_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kv::replay {
namespace {

using Event = ReplayController::Event;

struct Recorder {
  explicit Recorder(ReplayController& c) {
    // The listener keeps a pointer to this Recorder and is not removed again, so the object must
    // stay where it is, neither copied nor moved, for as long as the controller may send events.
    c.add_listener([this](Event e) { events.push_back(e); });
  }
  std::vector<Event> events;
};

TEST(ReplayController, StartsPausedAtFrameZeroAtSpeedOneWithoutLoop) {
  ReplayController c(10);
  EXPECT_EQ(c.frame_count(), 10u);
  EXPECT_EQ(c.current(), 0u);
  EXPECT_FALSE(c.playing());
  EXPECT_EQ(c.speed(), 1.0);
  EXPECT_FALSE(c.loop());
}

TEST(ReplayController, SpeedIsClampedAndRepeatsOrNotANumberEmitNothing) {
  struct Case {
    float input;
    double stored;
    bool emitted;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Applied in order to one controller; each row sees the previous row's speed.
  const std::vector<Case> cases = {
      {100.0f, 16.0, true}, {16.0f, 16.0, false}, {0.001f, 0.01, true}, {0.0f, 0.01, false},
      {-5.0f, 0.01, false}, {2.0f, 2.0, true},    {2.0f, 2.0, false},   {nan, 2.0, false},
      {inf, 16.0, true},    {-inf, 0.01, true},   {1.0f, 1.0, true},
  };
  ReplayController c(5);
  Recorder r(c);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    r.events.clear();
    c.set_speed(cases[i].input);
    EXPECT_EQ(c.speed(), cases[i].stored) << "row " << i;
    EXPECT_EQ(r.events.size(), cases[i].emitted ? 1u : 0u) << "row " << i;
    // A failed size check does not end the test, so the first event is read only when there is
    // one.
    if (cases[i].emitted && !r.events.empty()) {
      EXPECT_EQ(r.events[0], Event::SpeedChanged);
    }
  }
}

TEST(ReplayController, SeekClampsToTheLastFrameAndEmitsOnlyOnChange) {
  ReplayController c(10);
  Recorder r(c);
  // The position goes to 9 with an event, the seek to 9 changes nothing, and the seek to 3 sends
  // the second event.
  c.seek(1000);
  EXPECT_EQ(c.current(), 9u);
  c.seek(9);
  c.seek(3);
  EXPECT_EQ(c.current(), 3u);
  EXPECT_EQ(r.events, (std::vector<Event>{Event::PositionChanged, Event::PositionChanged}));
}

TEST(ReplayController, EmptyRecordingIgnoresPlayAndSeek) {
  ReplayController c(0);
  Recorder r(c);
  c.play();
  // Toggling a paused controller would start it, so it has to refuse without frames just as play
  // does.
  c.toggle();
  c.seek(4);
  EXPECT_FALSE(c.playing());
  EXPECT_EQ(c.current(), 0u);
  EXPECT_TRUE(r.events.empty());
}

TEST(ReplayController, PlayPauseToggleAndLoopEmitOncePerChange) {
  ReplayController c(3);
  Recorder r(c);
  c.play();
  c.play();
  c.toggle();  // pause
  c.pause();
  c.toggle();  // play
  c.set_loop(true);
  c.set_loop(true);
  c.set_loop(false);
  EXPECT_TRUE(c.playing());
  EXPECT_EQ(r.events,
            (std::vector<Event>{Event::PlayStateChanged, Event::PlayStateChanged,
                                Event::PlayStateChanged, Event::LoopChanged, Event::LoopChanged}));
}

TEST(ReplayController, LoopRangeIsOrderedAndKeptInsideTheRecordingOrDropped) {
  using Range = ReplayController::LoopRange;
  struct Case {
    std::uint64_t frames;
    std::optional<Range> set;
    std::optional<Range> kept;
  };
  // Both ends belong to the range, so in 100 frames the last usable one is 99 and 90 to 120
  // becomes 90 to 99. The ends are put in order first: 150 to 120 starts at 120, past the end, and
  // is dropped rather than squeezed onto the last frame.
  const Case cases[] = {
      {500, Range{284, 304}, Range{284, 304}},
      {500, Range{304, 284}, Range{284, 304}},
      {100, Range{90, 120}, Range{90, 99}},
      {100, Range{99, 120}, Range{99, 99}},
      {1, Range{0, 0}, Range{0, 0}},
      {0, Range{0, 5}, std::nullopt},
      {10, std::nullopt, std::nullopt},
      // Wholly past the end: nothing of it is in the recording.
      {100, Range{150, 120}, std::nullopt},
      {187, Range{284, 304}, std::nullopt},
      {100, Range{100, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    ReplayController controller(c.frames);
    Recorder r(controller);
    EXPECT_EQ(controller.loop_range(), std::nullopt);
    controller.set_loop_range(c.set);
    EXPECT_EQ(controller.loop_range(), c.kept) << c.frames;
    // The runner reads the range as it advances; nothing is announced.
    EXPECT_TRUE(r.events.empty());
  }
}

TEST(ReplayController, ListenerMayCallBackAndRemovedListenerHearsNothing) {
  ReplayController c(5);
  int heard = 0;
  const auto id = c.add_listener([&](Event e) {
    ++heard;
    // The new state is already in place when the event arrives, so playing() is true here. The
    // seek sends a second event from within the first, which makes two calls for one play().
    if (e == Event::PlayStateChanged && c.playing()) c.seek(2);  // re-enters emit
  });
  c.play();
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(c.current(), 2u);
  c.remove_listener(id);
  c.pause();
  c.seek(4);
  EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace kv::replay
