#include "services/tests/pipeline_service_fixture.h"

namespace kv::editor {
namespace {

TEST_F(PipelineServiceTest, RequestsAreRefusedDoneOrHeldForConfirmation) {
  make_service({ModeId::Simulation, ModeId::Replay, ModeId::Gateway});
  EXPECT_EQ(service_->available_modes(),
            (std::vector<ModeId>{ModeId::Simulation, ModeId::Replay, ModeId::Gateway}));

  EXPECT_EQ(service_->request_mode(ModeId::Proxy, false),
            (ModeRequestResult{ModeRequestStatus::not_offered, false}));
  EXPECT_EQ(service_->request_mode(ModeId::Simulation, false),
            (ModeRequestResult{ModeRequestStatus::done, false}));
  EXPECT_EQ(service_->mode(), ModeId::Simulation);
  EXPECT_TRUE(take_calls().empty());

  // A recording runs: the request waits, a newer one replaces it, declining drops it.
  guard_ = true;
  EXPECT_EQ(service_->request_mode(ModeId::Replay, false),
            (ModeRequestResult{ModeRequestStatus::pending_confirmation, false}));
  EXPECT_TRUE(service_->switch_pending());
  EXPECT_EQ(service_->request_mode(ModeId::Gateway, true),
            (ModeRequestResult{ModeRequestStatus::pending_confirmation, false}));
  EXPECT_EQ(take_calls(), (Calls{"changed", "changed"}));
  service_->resolve_pending(false);
  EXPECT_FALSE(service_->switch_pending());
  EXPECT_EQ(service_->mode(), ModeId::Simulation);
  EXPECT_EQ(take_calls(), (Calls{"changed"}));
  service_->resolve_pending(true);  // nothing pending any more
  EXPECT_TRUE(take_calls().empty());

  // Accepted: the recording is stopped first, then the latest request is carried out.
  EXPECT_EQ(service_->request_mode(ModeId::Replay, false).status,
            ModeRequestStatus::pending_confirmation);
  EXPECT_EQ(service_->request_mode(ModeId::Gateway, true).status,
            ModeRequestStatus::pending_confirmation);
  take_calls();
  service_->resolve_pending(true);
  EXPECT_EQ(take_calls(), (Calls{"changed", "accept", "reset", "live1", "mode2"}));
  EXPECT_EQ(service_->mode(), ModeId::Gateway);
  EXPECT_EQ(pipeline_->active_module(), &gateway_);
  EXPECT_FALSE(service_->timing_stats().has_value());

  // In gateway mode, the same mode with connect reconnects.
  EXPECT_EQ(service_->request_mode(ModeId::Gateway, true),
            (ModeRequestResult{ModeRequestStatus::done, true}));
  EXPECT_EQ(take_calls(), (Calls{"reset", "live1", "mode2"}));
}

// Every pair of workspaces, with and without connect: which callables run, in which order,
// and which module is active afterwards.
TEST_F(PipelineServiceTest, EverySwitchCallsTheWiringInItsOrder) {
  struct Case {
    ModeId from;
    ModeId to;
    bool connect;
    Calls calls;  // without the mode_changed entry
    bool switched;
  };
  const ModeId S = ModeId::Simulation, R = ModeId::Replay, G = ModeId::Gateway, P = ModeId::Proxy;
  const std::vector<Case> cases = {
      {S, S, false, {}, false},
      {S, S, true, {}, true},
      {S, R, false, {"reset"}, true},
      {S, G, false, {"reset", "live0"}, true},
      {S, G, true, {"reset", "live1"}, true},
      {S, P, false, {"reset"}, true},
      {R, S, false, {}, true},
      {R, R, false, {}, false},
      {R, R, true, {"reset"}, true},
      {R, G, false, {"reset", "live0"}, true},
      {R, G, true, {"reset", "live1"}, true},
      {R, P, false, {"reset"}, true},
      {G, S, false, {"live0"}, true},
      {G, R, false, {"reset", "live0"}, true},
      {G, G, false, {}, false},
      {G, G, true, {"reset", "live1"}, true},
      {G, P, false, {"live0", "reset"}, true},
      {P, S, false, {}, true},
      {P, R, false, {"reset"}, true},
      {P, G, true, {"reset", "live1"}, true},
      {P, P, false, {}, false},
      {P, P, true, {"reset"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " -> " +
                 std::to_string(static_cast<int>(c.to)) + (c.connect ? " connect" : ""));
    ASSERT_EQ(service_->request_mode(S, false).status, ModeRequestStatus::done);
    ASSERT_EQ(service_->request_mode(c.from, false).status, ModeRequestStatus::done);
    take_calls();
    const auto result = service_->request_mode(c.to, c.connect);
    EXPECT_EQ(result, (ModeRequestResult{ModeRequestStatus::done, c.switched}));
    Calls expected = c.calls;
    if (c.switched) expected.push_back("mode" + std::to_string(static_cast<int>(c.to)));
    EXPECT_EQ(take_calls(), expected);
    EXPECT_EQ(service_->mode(), c.to);
    const kv::runtime::IDataSourceModule* active = pipeline_->active_module();
    switch (c.to) {
      case ModeId::Simulation:
        EXPECT_EQ(active, &pipeline_->simulation_module());
        EXPECT_TRUE(service_->timing_stats().has_value());
        break;
      case ModeId::Replay:
        EXPECT_EQ(active, nullptr);
        EXPECT_FALSE(service_->timing_stats().has_value());
        break;
      case ModeId::Gateway:
        EXPECT_EQ(active, &gateway_);
        break;
      case ModeId::Proxy:
        EXPECT_EQ(active, &proxy_);
        break;
    }
  }
}

TEST_F(PipelineServiceTest, OnlyTheLastChainInstalledBeforeAFrameIsApplied) {
  service_->set_transformer_chain(json::array({clamp(500)}));
  service_->set_transformer_chain(json::array({clamp(2000)}));
  EXPECT_EQ(run_frame({1000, 3000}), (std::vector<std::uint16_t>{1000, 0}));

  // Every entry disabled, or no array at all: an empty chain.
  json disabled = clamp(500);
  disabled["enabled"] = false;
  service_->set_transformer_chain(json::array({disabled}));
  EXPECT_EQ(run_frame({1000, 3000}), (std::vector<std::uint16_t>{1000, 3000}));
  service_->set_transformer_chain(json::array({clamp(500)}));
  service_->set_transformer_chain(json::object());
  EXPECT_EQ(run_frame({1000, 3000}), (std::vector<std::uint16_t>{1000, 3000}));
}

TEST_F(PipelineServiceTest, LuaStagesGetSinkBridgeAndRunSandboxedWithoutTheOptIn) {
  auto bridge = std::make_shared<RecordingBridge>();
  service_->set_io_bridge(bridge);
  const json spec = json::array({clamp(60000), lua_entry(true)});
  const json before = spec;

  service_->set_transformer_chain(spec);
  EXPECT_EQ(run_script_frame({1000, 1000}), (std::vector<std::uint16_t>{111, 1000}));
  EXPECT_EQ(bridge->written, (std::vector<std::uint32_t>{0x1}));
  {
    std::lock_guard lock(log_mutex_);
    EXPECT_EQ(script_log_, (Calls{"1:ran"}));  // the sink made for chain index 1
  }
  EXPECT_EQ(spec, before);

  service_->set_unsafe_scripts_allowed(true);
  service_->set_transformer_chain(spec);
  EXPECT_EQ(run_script_frame({1000, 1000}), (std::vector<std::uint16_t>{222, 1000}));
}

TEST_F(PipelineServiceTest, ALuaStagesSinkIsNumberedByItsEntryInTheSpecification) {
  // The Lua rows count every entry, so a disabled or unknown stage before it still counts.
  json disabled = clamp(60000);
  disabled["enabled"] = false;
  const json spec = json::array({disabled, json{{"type", "no_such_stage"}}, lua_entry(false)});
  service_->set_transformer_chain(spec);
  // The service keeps that position for the chain panel's status rows too.
  EXPECT_EQ(service_->transformer_chain_positions(), (std::vector<std::size_t>{2}));
  (void)run_script_frame({1000, 1000});
  std::lock_guard lock(log_mutex_);
  EXPECT_EQ(script_log_, (Calls{"2:ran"}));
}

// The document's side: the shell installs the chain of every replaced document; the view
// model warns about the stages asking for the unsafe library.
}  // namespace
}  // namespace kv::editor
