#include "services/pipeline_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/lua/lua_transformer.h"
#include "kv/scene/animation_properties.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "kv/transformers/builtin_transformers.h"
#include "services/document_service.h"
#include "services/tests/msr1a_test_pipeline.h"
#include "test_support_temp_dir.h"
#include "view_models/unsafe_scripts_view_model.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;
using nlohmann::json;
using Calls = std::vector<std::string>;

class EmptyRoom final : public kv::simulation::ISceneProvider {
 public:
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

// A data source that only reports its kind; attaching it binds nothing.
class KindOnlyModule final : public kv::runtime::IDataSourceModule {
 public:
  explicit KindOnlyModule(ModeId kind) : kind_(kind) {}
  ModeId kind() const override { return kind_; }
  std::string_view name() const override { return "test"; }
  kv::core::Result<kv::runtime::ModuleAttachment> on_attach(
      const kv::runtime::ModuleContext&, const kv::devices::DeviceProfile& profile) override {
    kv::runtime::ModuleAttachment attachment;
    attachment.profile = profile;
    return attachment;
  }
  void on_detach() override {}

 private:
  ModeId kind_;
};

class RecordingBridge final : public kv::lua::ILuaIoBridge {
 public:
  kv::lua::IoBits read_bits() override { return {}; }
  void write_output_mask(std::uint32_t outputs) override { written.push_back(outputs); }
  std::vector<std::uint32_t> written;
};

// A real headless pipeline on its own I/O thread, with the simulation attached as the shell
// does, and a service whose callables write what they were asked into `calls`.
class PipelineServiceTest : public ::testing::Test {
 protected:
  PipelineServiceTest() : work_(asio::make_work_guard(io_)) {
    io_thread_ = std::thread([this] { io_.run(); });
    pipeline_ = testing::make_msr1a_test_pipeline(io_, room_);
    (void)pipeline_->attach_module(pipeline_->simulation_module());
    make_service({ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy});
  }
  ~PipelineServiceTest() override {
    service_.reset();
    pipeline_.reset();
    work_.reset();
    io_.stop();
    io_thread_.join();
  }

  void make_service(std::vector<ModeId> modes) {
    service_ = std::make_unique<PipelineServiceImpl>(
        *pipeline_,
        [this](bool live) {
          // As the shell does: in the gateway workspace the gateway module becomes active.
          if (service_->mode() == ModeId::Gateway && pipeline_->active_module() != &gateway_) {
            pipeline_->detach_module();
            (void)pipeline_->attach_module(gateway_);
          }
          calls_.push_back(live ? "live1" : "live0");
        },
        [this] { return guard_; },
        [this] {
          calls_.push_back("accept");
          guard_ = false;
        },
        [this] { calls_.push_back("reset"); }, [this] { return dir_.path(); },
        [] {
          return kv::lua::SensorSnapshot{1081, -2.35F, 2.35F, 0.0043F, 30000};
        },
        [this](std::uint64_t index) {
          return [this, index](const kv::lua::LogEntry& entry) {
            std::lock_guard lock(log_mutex_);
            script_log_.push_back(std::to_string(index) + ":" + entry.text);
          };
        },
        &proxy_, std::move(modes));
    mode_changes_ = service_->mode_changed().connect(
        [this](ModeId mode) { calls_.push_back("mode" + std::to_string(static_cast<int>(mode))); });
    changes_ = service_->changed().connect([this] { calls_.push_back("changed"); });
  }

  Calls take_calls() { return std::exchange(calls_, {}); }

  // Publishes a frame into the stage and returns what reached the output hub.
  std::vector<std::uint16_t> run_frame(std::vector<std::uint16_t> distances) {
    auto output = pipeline_->output_hub().subscribe(4);
    kv::devices::ScanFrame frame;
    frame.result.distances = std::move(distances);
    pipeline_->transform_stage().input_hub().publish(std::move(frame));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    kv::devices::ScanFrame out;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output.try_pop(out)) return out.result.distances;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no frame reached the output hub";
    return {};
  }

  // For chains whose Lua stage always rewrites the first distance. The script's top level runs
  // under a wall-clock budget, so on a loaded machine its first compile may miss it: that frame
  // passes unchanged and the stage compiles again on the next. Frames are sent until one shows
  // that the stage ran.
  std::vector<std::uint16_t> run_script_frame(const std::vector<std::uint16_t>& distances) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::uint16_t> out = run_frame(distances);
    while (out == distances && std::chrono::steady_clock::now() < deadline) {
      out = run_frame(distances);
    }
    return out;
  }

  kv::test::TempDir dir_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
  EmptyRoom room_;
  KindOnlyModule gateway_{ModeId::Gateway};
  KindOnlyModule proxy_{ModeId::Proxy};
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
  std::unique_ptr<PipelineServiceImpl> service_;
  bool guard_ = false;
  Calls calls_;
  std::mutex log_mutex_;
  Calls script_log_;
  Connection mode_changes_;
  Connection changes_;
};

TEST_F(PipelineServiceTest, RequestsAreRefusedDoneOrHeldForConfirmation) {
  make_service({ModeId::Simulation, ModeId::Replay, ModeId::Gateway});
  EXPECT_EQ(service_->available_modes(),
            (std::vector<ModeId>{ModeId::Simulation, ModeId::Replay, ModeId::Gateway}));

  EXPECT_EQ(service_->request_mode(ModeId::Proxy, false), (ModeRequestResult{2, false}));
  EXPECT_EQ(service_->request_mode(ModeId::Simulation, false), (ModeRequestResult{0, false}));
  EXPECT_EQ(service_->mode(), ModeId::Simulation);
  EXPECT_TRUE(take_calls().empty());

  // A recording runs: the request waits, a newer one replaces it, declining drops it.
  guard_ = true;
  EXPECT_EQ(service_->request_mode(ModeId::Replay, false), (ModeRequestResult{1, false}));
  EXPECT_TRUE(service_->switch_pending());
  EXPECT_EQ(service_->request_mode(ModeId::Gateway, true), (ModeRequestResult{1, false}));
  EXPECT_EQ(take_calls(), (Calls{"changed", "changed"}));
  service_->resolve_pending(false);
  EXPECT_FALSE(service_->switch_pending());
  EXPECT_EQ(service_->mode(), ModeId::Simulation);
  EXPECT_EQ(take_calls(), (Calls{"changed"}));
  service_->resolve_pending(true);  // nothing pending any more
  EXPECT_TRUE(take_calls().empty());

  // Accepted: the recording is stopped first, then the latest request is carried out.
  EXPECT_EQ(service_->request_mode(ModeId::Replay, false).status, 1);
  EXPECT_EQ(service_->request_mode(ModeId::Gateway, true).status, 1);
  take_calls();
  service_->resolve_pending(true);
  EXPECT_EQ(take_calls(), (Calls{"changed", "accept", "reset", "live1", "mode2"}));
  EXPECT_EQ(service_->mode(), ModeId::Gateway);
  EXPECT_EQ(pipeline_->active_module(), &gateway_);
  EXPECT_FALSE(service_->timing_stats().has_value());

  // In gateway mode, the same mode with connect reconnects.
  EXPECT_EQ(service_->request_mode(ModeId::Gateway, true), (ModeRequestResult{0, true}));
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
    ASSERT_EQ(service_->request_mode(S, false).status, 0);
    ASSERT_EQ(service_->request_mode(c.from, false).status, 0);
    take_calls();
    const auto result = service_->request_mode(c.to, c.connect);
    EXPECT_EQ(result, (ModeRequestResult{0, c.switched}));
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

json clamp(int max_mm) {
  return json{{"type", "clamp_range"}, {"params", {{"min_mm", 0}, {"max_mm", max_mm}}}};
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

// The script marks in the first distance whether it sees the unsafe library, logs and sets
// output 1 through the bridge.
const char* const kProbeScript = R"(return {apply = function(self, frame)
  frame.distances[1] = os and 222 or 111
  frame.io.outputs[1] = true
  print("ran")
end})";

json lua_entry(bool allow_unsafe) {
  return json{{"type", "lua"},
              {"params",
               {{"script", kProbeScript},
                {"allow_unsafe_stdlib", allow_unsafe},
                {"time_budget_ms", 5000}}}};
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
class UnsafeScriptsTest : public PipelineServiceTest {
 protected:
  UnsafeScriptsTest() : provider_(registry_) {
    kv::scene::register_builtin_properties(properties_);
    document_ = std::make_unique<DocumentServiceImpl>(registry_, history_, record_, provider_,
                                                      properties_, nullptr);
    installs_ = document_->document_replaced().connect(
        [this] { service_->install_document_chain(document_->pipeline_spec()); });
    view_model_ = std::make_unique<UnsafeScriptsViewModel>(*document_, *service_);
    dirty_changes_ = document_->changed().connect([this] { ++changed_; });
  }

  kv::ecs::Registry registry_;
  kv::scene::CommandHistory history_;
  kv::scene::ProjectDocument record_;
  kv::scene::EcsSceneProvider provider_;
  kv::animation::PropertyRegistry properties_;
  std::unique_ptr<DocumentServiceImpl> document_;
  Connection installs_;
  std::unique_ptr<UnsafeScriptsViewModel> view_model_;
  Connection dirty_changes_;
  int changed_ = 0;
};

TEST(UnsafeLuaEntryNames, OnlyEnabledLuaEntriesAskingForTheUnsafeLibrary) {
  json off = lua_entry(true);
  off["enabled"] = false;
  json not_bool = lua_entry(false);
  not_bool["params"]["allow_unsafe_stdlib"] = "yes";
  const json spec = json::array(
      {clamp(10), lua_entry(true), lua_entry(false), off, not_bool, json{{"type", "lua"}},
       json{{"type", "median"}, {"params", {{"allow_unsafe_stdlib", true}}}}, lua_entry(true)});
  EXPECT_EQ(
      unsafe_lua_entry_names(spec),
      (std::vector<std::string>{"Lua stage at chain position 2", "Lua stage at chain position 8"}));
  EXPECT_TRUE(unsafe_lua_entry_names(json::object()).empty());
}

TEST_F(UnsafeScriptsTest, DismissGrantsTheOptInForThisDocumentOnly) {
  document_->set_pipeline_spec(json::array({clamp(60000), lua_entry(true)}));
  ASSERT_TRUE(document_->save_as(dir_.path() / "unsafe").ok);
  ASSERT_TRUE(document_->open(dir_.path() / "unsafe.lmx").ok);
  EXPECT_EQ(view_model_->names(), (std::vector<std::string>{"Lua stage at chain position 2"}));
  EXPECT_FALSE(service_->unsafe_scripts_allowed());
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{111}));

  view_model_->dismiss();
  EXPECT_TRUE(view_model_->names().empty());
  EXPECT_TRUE(service_->unsafe_scripts_allowed());
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{222}));
  EXPECT_FALSE(document_->is_dirty());  // the pipeline specification never changed
  EXPECT_EQ(document_->pipeline_spec()[1]["params"]["allow_unsafe_stdlib"], true);

  // The next document's chain is installed without the previous opt-in.
  ASSERT_TRUE(document_->open(dir_.path() / "unsafe.lmx").ok);
  EXPECT_FALSE(service_->unsafe_scripts_allowed());
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{111}));
  ASSERT_TRUE(document_->new_document().ok);
  EXPECT_TRUE(view_model_->names().empty());
}

TEST_F(UnsafeScriptsTest, DisableAllSwitchesTheEntriesOffAndAlwaysWritesBack) {
  // Without Lua entries: written back all the same, and the document is dirty.
  const json plain = json::array({clamp(500), 7});
  document_->set_pipeline_spec(plain);
  ASSERT_TRUE(document_->save_as(dir_.path() / "plain").ok);
  changed_ = 0;
  view_model_->disable_all();
  EXPECT_EQ(document_->pipeline_spec(), plain);
  EXPECT_TRUE(document_->is_dirty());
  EXPECT_EQ(changed_, 1);

  json no_params = json{{"type", "lua"}};
  json other = clamp(60000);
  other["params"]["allow_unsafe_stdlib"] = true;
  json safe = lua_entry(false);
  safe["params"]["script"] = "return {apply = function(self, frame) frame.distances[1] = 5 end}";
  document_->set_pipeline_spec(json::array({other, safe, lua_entry(true), no_params}));
  view_model_->refresh();
  EXPECT_EQ(view_model_->names().size(), 1U);
  view_model_->disable_all();

  json off = lua_entry(false);
  off["enabled"] = false;
  json no_params_after = json{{"type", "lua"}, {"params", nullptr}};
  EXPECT_EQ(document_->pipeline_spec(), json::array({other, safe, off, no_params_after}));
  EXPECT_TRUE(view_model_->names().empty());
  EXPECT_TRUE(document_->is_dirty());
  // The chain is installed again: the switched-off stage no longer runs after the safe one.
  EXPECT_EQ(run_script_frame({1000}), (std::vector<std::uint16_t>{5}));
}

}  // namespace
}  // namespace kv::editor
