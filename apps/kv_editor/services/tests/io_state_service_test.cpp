#include "services/io_state_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kv::editor {
namespace {

struct Rig {
  std::vector<std::function<void()>> posted;
  IoStateServiceImpl service{[this](std::function<void()> f) { posted.push_back(std::move(f)); }};
  int emitted = 0;
  Connection connection = service.changed().connect([this] { ++emitted; });

  int deliver() {
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
    return static_cast<int>(tasks.size());
  }
};

TEST(IoStateService, StartsAllInactiveAndEmitsOnlyOnEffectiveChange) {
  Rig rig;
  EXPECT_EQ(rig.service.effective_bits(), (IoBits{0x3FFFF, 0x3FFFF}));
  rig.service.reset_to(IoSource::none);
  EXPECT_EQ(rig.deliver(), 0);

  rig.service.reset_to(IoSource::console);
  EXPECT_EQ(rig.deliver(), 0);  // console with nothing set is all inactive too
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
  rig.deliver();
  rig.service.set_console_inputs(0x5);
  EXPECT_EQ(rig.deliver(), 0);
  rig.service.update_live_bits((std::uint64_t{0x3FFF0} << 32) | 0xFFFFFFFFU);
  EXPECT_EQ(rig.service.effective_bits(), (IoBits{0xFFFFFFFFU, 0x3FFF0}));
  rig.service.set_output_mask(0x1);
  EXPECT_EQ(rig.service.effective_bits().outputs, 0x3FFF0U);
}

TEST(IoStateService, WithoutDispatcherEmitsOnTheCallingThread) {
  IoStateServiceImpl service;
  int emitted = 0;
  auto c = service.changed().connect([&] { ++emitted; });
  service.set_source(IoSource::console);
  service.set_manual_outputs(0x2);
  EXPECT_EQ(emitted, 1);
}

}  // namespace
}  // namespace kv::editor
