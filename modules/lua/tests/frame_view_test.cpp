/*
 * Runs short scripts against the frame object and its echo and IO views, then checks what they
 * read, what ends up in the C++ frame and which misuse raises an error. module_with turns a script
 * into apply, Harness runs it on a frame from make_frame, and results come back through the log,
 * the error string or the frame itself. Buffers and sub-views belong to the run that made them;
 * the frame object alone may be kept for later runs.
 */
#include "kv/lua/frame_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_test_support.h"

namespace kv::lua {
namespace {

using testing::Harness;
using testing::make_frame;
using testing::message_of;
using testing::module_with;

// Hands out preset IO words and collects writes, so that a test can check that none were made.
class FakeBridge final : public ILuaIoBridge {
 public:
  IoBits bits;
  std::vector<std::uint32_t> written;
  IoBits read_bits() override { return bits; }
  void write_output_mask(std::uint32_t outputs) override { written.push_back(outputs); }
};

TEST(FrameView, PropertiesAndInPlaceWrites) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    print(frame.step_count, #frame.distances, #frame.intensities, frame.captured_at_us,
          frame.source_id, frame.nothing)
    frame.distances[1081] = 500
    frame.intensities[1] = 7
  )")));
  auto frame = make_frame(1081);
  ASSERT_EQ(h.run(frame), "");
  EXPECT_EQ(h.log.texts().at(0), "1081\t1081\t1081\t1234\t7\tnil");
  EXPECT_EQ(frame.result.distances[1080], 500);
  EXPECT_EQ(frame.result.intensities[0], 7);
}

TEST(FrameView, PropertiesAreReadOnly) {
  // Even a name the frame does not have raises on assignment, although reading one, as the test
  // above does with frame.nothing, gives nil.
  const char* bodies[] = {"frame.distances = 1",  "frame.step_count = 2",
                          "frame.new_field = 1",  "frame.echoes.active = false",
                          "frame.io.inputs = {}", "frame.io.input_mask = 1",
                          "frame.io.outputs = {}"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Harness h;
    ASSERT_TRUE(h.init(module_with(body)));
    auto frame = make_frame(4, true);
    EXPECT_NE(h.run(frame).find("is read-only"), std::string::npos);
  }
}

TEST(EchoesView, WithoutRecordsEverythingIsNil) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    local e = frame.echoes
    print(e.active, e.max_slots, e:count(), e:distance(1), e:intensity(1), e:position_x(1),
          e:position_y(1))
  )")));
  auto frame = make_frame(4);
  ASSERT_EQ(h.run(frame), "");
  // max_slots stays 3 without records while the accessors give nil, so a script has to test for
  // nil before it indexes.
  EXPECT_EQ(h.log.texts().at(0), "false\t3\tnil\tnil\tnil\tnil\tnil");
}

TEST(EchoesView, SlotsUnpackAndWriteBack) {
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    local e = frame.echoes
    print(e.active, #e:count(), e:distance(0), e:distance(4), e:distance(3)[2],
          e:position_x(2)[1], e:position_y(3)[1])
    e:count()[5] = 1
    e:count()[6] = 7
    e:count()[7] = 0
    e:distance(1)[5] = 4242
    e:distance(2)[7] = 99
    e:position_x(1)[5] = 9.5
  )")));
  auto frame = make_frame(8, true);
  const auto before = frame;
  ASSERT_EQ(h.run(frame), "");
  EXPECT_EQ(h.log.texts().at(0), "true\t8\tnil\tnil\t1021\t1.5\t-2");

  // Step 5 had its count set to 1, so after the run slot 1 is repeated in the other two slots:
  // 4242 and 9.5 were written once but are expected three times. Count 7 on step 6 is limited to
  // 3. Count 0 on step 7 repeats nothing, and the 99 written to slot 2 stays there.
  const auto& r5 = frame.result.echoes[4];
  EXPECT_EQ(r5.count, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r5.distance[k], 4242) << k;
    EXPECT_EQ(r5.intensity[k], 200) << k;
    EXPECT_EQ(r5.position[k].first, 9.5f) << k;
    EXPECT_EQ(r5.position[k].second, 0.0f) << k;
  }
  EXPECT_EQ(frame.result.echoes[5].count, 3);
  EXPECT_EQ(frame.result.echoes[5].distance, before.result.echoes[5].distance);
  const auto& r7 = frame.result.echoes[6];
  EXPECT_EQ(r7.count, 0);
  EXPECT_EQ(r7.distance[1], 99);
  EXPECT_EQ(r7.distance[2], before.result.echoes[6].distance[2]);
  EXPECT_EQ(frame.result.echoes[0], before.result.echoes[0]);
}

TEST(IoView, ReadsTheBridgeOnceAndKeepsChangesForTheOwner) {
  FakeBridge bridge;
  bridge.bits = {0xFFFFFFFF, 0x1};
  Harness h;
  ASSERT_TRUE(h.init(module_with(R"(
    local io = frame.io
    print(io.input_mask, io.output_mask, #io.inputs, #io.outputs, io.inputs[18], io.outputs[1],
          io.outputs[2])
    io.outputs[3] = true
    io.outputs[1] = false
    print(io.output_mask)
    io.output_mask = 0x7FFFF
    print(io.output_mask)
  )")));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame, &bridge), "");
  // Words are cut to 18 bits, so 0xFFFFFFFF reads as 262143 and the assigned 0x7FFFF becomes
  // 0x3FFFF. Index n is bit n - 1: setting output 3 turns 1 into 5, and clearing output 1 leaves
  // 4.
  EXPECT_EQ(h.log.texts(),
            (std::vector<std::string>{"262143\t1\t18\t18\ttrue\ttrue\tfalse", "4", "262143"}));
  EXPECT_TRUE(h.last_io.outputs_changed);
  EXPECT_EQ(h.last_io.outputs, 0x3FFFFU);
  EXPECT_TRUE(bridge.written.empty());  // the views never write; the transformer does
}

TEST(IoView, IndexAndValueErrors) {
  struct Case {
    const char* body;
    const char* error;
  };
  // For outputs the value is checked before the index: [99] = 1 complains about the number, and a
  // bad index is reported once the value is a boolean.
  const Case cases[] = {
      {"local _ = frame.io.inputs[0]", "frame.io.inputs: index 0 out of range [1..18]"},
      {"local _ = frame.io.inputs[19]", "frame.io.inputs: index 19 out of range [1..18]"},
      {"frame.io.inputs[1] = true", "frame.io.inputs is read-only"},
      {"frame.io.outputs[1] = 1", "frame.io.outputs: value must be a boolean"},
      {"frame.io.outputs[99] = 1", "frame.io.outputs: value must be a boolean"},
      {"frame.io.outputs[19] = true", "frame.io.outputs: index 19 out of range [1..18]"},
      {"local _ = frame.io.outputs[-1]", "frame.io.outputs: index -1 out of range [1..18]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Harness h;
    ASSERT_TRUE(h.init(module_with(c.body)));
    auto frame = make_frame(2);
    EXPECT_EQ(message_of(h.run(frame)), c.error);
  }
}

TEST(IoView, WithoutBridgeTheWordsAreZero) {
  Harness h;
  ASSERT_TRUE(
      h.init(module_with("print(frame.io.input_mask, frame.io.output_mask) "
                         "frame.io.outputs[2] = true")));
  auto frame = make_frame(2);
  ASSERT_EQ(h.run(frame), "");
  EXPECT_EQ(h.log.texts().at(0), "0\t0");
}

TEST(StaleViews, RaiseInsteadOfTouchingAnEarlierFrame) {
  const char* uses[] = {
      "local _ = self.kept[1]",
      "local _ = #self.kept",
      "self.kept[1] = 5",
      "local _ = self.echo[1]",
      "local _ = self.io.input_mask",
      "local _ = self.inputs[1]",
      "kv.buffer.fill(self.kept, 1)",
      "kv.buffer.clone(self.kept)",
      "self.echoes:count()",
      "kv.buffer.copy(self.copy, self.kept)",
  };
  for (const char* use : uses) {
    SCOPED_TRACE(use);
    Harness h;
    // The first run stores the views and returns; the second reaches the appended use. self.copy
    // is a clone with its own data, so the assert holds in the second run and the last case fails
    // because of self.kept.
    const std::string body = std::string(R"(
      if self.kept == nil then
        self.kept = frame.distances
        self.echoes = frame.echoes
        self.echo = frame.echoes:distance(1)
        self.io = frame.io
        self.inputs = frame.io.inputs
        self.copy = kv.buffer.clone(frame.distances)
        return
      end
      assert(self.copy[1] == 1000)
      )") + use;
    ASSERT_TRUE(h.init(module_with(body))) << h.init_error;
    {
      // The enclosing block destroys this frame before the second run, so a view that still
      // pointed into it would touch freed memory.
      auto first = make_frame(4, true);
      ASSERT_EQ(h.run(first), "");
    }
    auto second = make_frame(4, true);
    const std::string error = h.run(second);
    EXPECT_NE(error.find("stale"), std::string::npos) << error;
  }
}

TEST(StaleViews, TheFrameArgumentItselfFollowsTheCurrentRun) {
  Harness h;
  ASSERT_TRUE(h.init(module_with("self.f = self.f or frame print(self.f.distances[1])")));
  auto a = make_frame(2);
  auto b = make_frame(2);
  // The 5 tells the frames apart: a is still alive and holds 1000, so printing 5 shows that the
  // stored object reads the current frame.
  b.result.distances[0] = 5;
  ASSERT_EQ(h.run(a), "");
  ASSERT_EQ(h.run(b), "");
  EXPECT_EQ(h.log.texts(), (std::vector<std::string>{"1000", "5"}));
}

}  // namespace
}  // namespace kv::lua
