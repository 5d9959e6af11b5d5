/*
 * Checks how IoStateServiceImpl combines console, manual, mask and live words into one pair of
 * effective input and output words, and when it announces a change. In those words a cleared bit
 * is an active channel, while scripts reading through LuaIoBridgeAdapter see a set bit for it.
 * Setters recompute the effective words and emit only if these differ, either directly or through
 * the dispatcher given to the constructor. The tests replace the dispatcher with a plain list or
 * an EditorTaskQueue, so they decide when and on which thread an emission runs.
 */
#include "services/io_state_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "services/lua_io_bridge_adapter.h"
#include "services/editor_task_queue.h"

namespace kv::editor {
namespace {

// Member order matters: the service posts into the list, so the list is built first, and the
// connection needs a finished service. Destruction runs in reverse, dropping the connection before
// the service.
struct IoStateRig {
  std::vector<std::function<void()>> posted;
  IoStateServiceImpl service{[this](std::function<void()> f) { posted.push_back(std::move(f)); }};
  int emitted = 0;
  Connection connection = service.changed().connect([this] { ++emitted; });

  int deliver() {
    // Taking the list out first keeps the loop valid if a task posts again; such a task waits for
    // the next deliver(). The result counts tasks run, which the tests compare with the changes
    // they expect.
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
    return static_cast<int>(tasks.size());
  }
};

TEST(IoStateService, StartsAllInactiveAndEmitsOnlyOnEffectiveChange) {
  IoStateRig rig;
  // All 18 channels inactive means all 18 low bits set, 0x3FFFF.
  EXPECT_EQ(rig.service.effective_bits(), (IoBits{0x3FFFF, 0x3FFFF}));
  rig.service.reset_to(IoSource::none);
  EXPECT_EQ(rig.deliver(), 0);

  rig.service.reset_to(IoSource::console);
  EXPECT_EQ(rig.deliver(), 0);  // console with nothing set is all inactive too
  // Bits above the 18 channels are dropped on storing, leaving 0x1. Channel 0 is then active, so
  // its bit is cleared in the effective word: 0x3FFFF becomes 0x3FFFE.
  rig.service.set_console_inputs(0x1 | 0xFFF00000U);
  EXPECT_EQ(rig.service.console_inputs(), 0x1U);
  EXPECT_EQ(rig.service.effective_bits().inputs, 0x3FFFEU);
  EXPECT_EQ(rig.emitted, 0);  // only through the dispatcher
  EXPECT_EQ(rig.deliver(), 1);
  EXPECT_EQ(rig.emitted, 1);
  rig.service.set_console_inputs(0x1);
  EXPECT_EQ(rig.deliver(), 0);

  rig.service.set_output_mask(1U << 3);
  EXPECT_EQ(rig.service.effective_bits().outputs, 0x3FFFFU & ~(1U << 3));
  rig.service.reset_to(IoSource::live);
  // Flushes whatever the mask and source changes posted, so that the next count covers the console
  // write alone. That write is stored but has no effect while the source is live.
  rig.deliver();
  rig.service.set_console_inputs(0x5);
  EXPECT_EQ(rig.deliver(), 0);
  // The upper 32 bits carry outputs, the lower 32 inputs. Live inputs pass through uncut, even
  // beyond the 18 channels.
  rig.service.update_live_bits((std::uint64_t{0x3FFF0} << 32) | 0xFFFFFFFFU);
  EXPECT_EQ(rig.service.effective_bits(), (IoBits{0xFFFFFFFFU, 0x3FFF0}));
  // Bit 0 is already cleared in the live outputs 0x3FFF0, so masking it changes nothing.
  rig.service.set_output_mask(0x1);
  EXPECT_EQ(rig.service.effective_bits().outputs, 0x3FFF0U);
}

TEST(IoStateService, WithoutDispatcherEmitsOnTheCallingThread) {
  IoStateServiceImpl service;
  int emitted = 0;
  auto c = service.changed().connect([&] { ++emitted; });
  service.set_source(IoSource::console);
  // Only this call emits: switching to console with nothing set leaves both words all inactive,
  // whereas manual output 0x2 turns the outputs into 0x3FFFD.
  service.set_manual_outputs(0x2);
  EXPECT_EQ(emitted, 1);
}

struct WordsCase {
  const char* name;
  IoSource source;
  std::uint32_t console_inputs, manual_outputs, output_mask;
  std::uint64_t live;  // inputs low, outputs high
  // Here a cleared bit means active, the opposite of the script words below.
  IoBits effective;
  kv::lua::IoBits script;  // what the Lua bridge reads: 1 for an active channel
};

TEST(IoStateService, EffectiveWordsBySourceAndWhatScriptsRead) {
  constexpr std::uint64_t kLiveIn = 0x3FF0F;   // inputs 4..7 active
  constexpr std::uint64_t kLiveOut = 0x3FFF0;  // outputs 0..3 active
  constexpr std::uint64_t kLive = (kLiveOut << 32) | kLiveIn;
  // In the row with manual outputs 0x5 and mask 0x8, the two are joined to 0xD, so the effective
  // outputs are 0x3FFFF without those bits, 0x3FFF2, and the script reads 0xD. An unknown source
  // behaves like none. In the last row the outputs are cut to 18 bits while the inputs stay whole,
  // yet the script still sees no active channel.
  const WordsCase cases[] = {
      {"none", IoSource::none, 0x3, 0x5, 0x8, kLive, {0x3FFFF, 0x3FFFF}, {0, 0}},
      {"unknown source",
       static_cast<IoSource>(7),
       0x3,
       0x5,
       0x8,
       kLive,
       {0x3FFFF, 0x3FFFF},
       {0, 0}},
      {"console, nothing set", IoSource::console, 0, 0, 0, kLive, {0x3FFFF, 0x3FFFF}, {0, 0}},
      {"console inputs", IoSource::console, 0x1, 0, 0, kLive, {0x3FFFE, 0x3FFFF}, {0x1, 0}},
      {"console outputs or mask",
       IoSource::console,
       0,
       0x5,
       0x8,
       kLive,
       {0x3FFFF, 0x3FFF2},
       {0, 0xD}},
      {"console mask bit 3", IoSource::console, 0, 0, 0x8, kLive, {0x3FFFF, 0x3FFF7}, {0, 0x8}},
      {"console high bits dropped",
       IoSource::console,
       0xFFFC0000,
       0xFFFC0000,
       0xFFFC0000,
       kLive,
       {0x3FFFF, 0x3FFFF},
       {0, 0}},
      {"live as received", IoSource::live, 0x3, 0x5, 0, kLive, {0x3FF0F, 0x3FFF0}, {0xF0, 0xF}},
      {"live mask bit 3",
       IoSource::live,
       0,
       0,
       0x8,
       (std::uint64_t{0x3FFFF} << 32) | 0x3FFFF,
       {0x3FFFF, 0x3FFF7},
       {0, 0x8}},
      {"live inputs unmasked",
       IoSource::live,
       0,
       0,
       0,
       (std::uint64_t{0xFFFFFFFF} << 32) | 0xFFFFFFFF,
       {0xFFFFFFFF, 0x3FFFF},
       {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service per row keeps stored words from leaking into the next case.
    IoStateServiceImpl service;
    service.reset_to(c.source);
    service.set_console_inputs(c.console_inputs);
    service.set_manual_outputs(c.manual_outputs);
    service.set_output_mask(c.output_mask);
    service.update_live_bits(c.live);
    EXPECT_EQ(service.console_inputs(), c.console_inputs & 0x3FFFF);
    EXPECT_EQ(service.manual_outputs(), c.manual_outputs & 0x3FFFF);
    EXPECT_EQ(service.output_mask(), c.output_mask & 0x3FFFF);
    EXPECT_EQ(service.effective_bits(), c.effective);
    LuaIoBridgeAdapter bridge(&service);
    const auto script = bridge.read_bits();
    EXPECT_EQ(script.inputs, c.script.inputs);
    EXPECT_EQ(script.outputs, c.script.outputs);
  }
}

TEST(IoStateService, ScriptsWriteTheMaskThroughTheBridge) {
  IoStateServiceImpl service;
  service.reset_to(IoSource::console);
  LuaIoBridgeAdapter bridge(&service);
  // The bits above channel 17 are dropped, which leaves 0x8, and the script reads its own write
  // back as an active output.
  bridge.write_output_mask(0xFFFC0008);
  EXPECT_EQ(service.output_mask(), 0x8U);
  EXPECT_EQ(bridge.read_bits().outputs, 0x8U);

  // A subscriber may read back through the bridge while a script's write emits.
  std::uint32_t seen = 0;
  // Without a dispatcher the subscriber runs inside write_output_mask, so a non-recursive lock
  // held across the emission and needed by read_bits would deadlock here. The value seen is 0x1
  // and not 0x9, since a write replaces the mask.
  auto c = service.changed().connect([&] { seen = bridge.read_bits().outputs; });
  bridge.write_output_mask(0x1);
  EXPECT_EQ(seen, 0x1U);

  // After detaching, writes are dropped and reads report no active channel, although the service
  // still holds mask 0x1. A bridge built on a null service behaves the same way.
  bridge.detach();
  bridge.write_output_mask(0x2);
  EXPECT_EQ(service.output_mask(), 0x1U);
  EXPECT_EQ(bridge.read_bits().outputs, 0U);
  LuaIoBridgeAdapter none(nullptr);
  none.write_output_mask(0x4);
  EXPECT_EQ(none.read_bits().inputs, 0U);
}

TEST(IoStateService, SettersOnOtherThreadsEmitOnlyOnTheUiThread) {
  EditorTaskQueue ui_queue;
  IoStateServiceImpl service([&](std::function<void()> task) { ui_queue.post(std::move(task)); });
  const auto ui_thread = std::this_thread::get_id();
  int emitted = 0;
  int off_thread = 0;
  auto c = service.changed().connect([&] {
    ++emitted;
    if (std::this_thread::get_id() != ui_thread) ++off_thread;
  });
  // Takes the queued tasks as one batch and runs them on the calling thread, which is the UI
  // thread in this test.
  auto run_ui = [&] {
    auto tasks = ui_queue.take_all();
    for (auto& task : tasks) task();
    return tasks.size();
  };
  service.reset_to(IoSource::live);

  // The network thread delivers live words, a pipeline worker writes the mask, while the UI
  // thread keeps running its queue.
  constexpr int kRounds = 200;
  std::atomic<int> running{2};
  std::thread network([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Activates one input per round by clearing its bit; round 19, for instance, clears bit 1
      // and gives 0x3FFFD.
      const std::uint64_t in = 0x3FFFF & ~(1U << (i % 18));
      service.update_live_bits((std::uint64_t{0x3FFFF} << 32) | in);
    }
    running.fetch_sub(1);
  });
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) service.set_output_mask(1U << (i % 18));
    running.fetch_sub(1);
  });
  std::size_t delivered = 0;
  while (running.load() > 0) delivered += run_ui();
  network.join();
  worker.join();
  // Tasks may have been queued after the last pass of the loop, so one more pass after both joins
  // is needed for the totals to match.
  delivered += run_ui();
  EXPECT_GT(emitted, 0);
  // Each delivered task must emit exactly once, so none may be empty or merged with another.
  EXPECT_EQ(static_cast<std::size_t>(emitted), delivered);
  EXPECT_EQ(off_thread, 0);

  // Stored words that leave both effective words as they are post nothing at all.
  emitted = 0;
  std::thread quiet([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The source is still live, so console inputs and manual outputs are stored without reaching
      // the effective words.
      service.set_console_inputs(static_cast<std::uint32_t>(i));
      service.set_manual_outputs(static_cast<std::uint32_t>(i));
    }
  });
  quiet.join();
  EXPECT_EQ(run_ui(), 0U);
  EXPECT_EQ(emitted, 0);
}

TEST(IoStateService, AnEmissionPostedBeforeTheServiceWentDoesNothing) {
  // Declared outside the block so that the queue, and the task in it, outlive the service.
  EditorTaskQueue ui_queue;
  int emitted = 0;
  {
    IoStateServiceImpl service([&](std::function<void()> task) { ui_queue.post(std::move(task)); });
    auto c = service.changed().connect([&] { ++emitted; });
    service.reset_to(IoSource::console);
    service.set_console_inputs(0x1);
  }
  auto tasks = ui_queue.take_all();
  // Switching to console with nothing set posts nothing; the single task comes from the console
  // input.
  ASSERT_EQ(tasks.size(), 1U);
  tasks.front()();  // would touch the destroyed signal without the guard
  EXPECT_EQ(emitted, 0);
}

}  // namespace
}  // namespace kv::editor
