#pragma once
// The editor's control of the scan pipeline: the active workspace, the switch between
// workspaces (held for confirmation while work would be interrupted), and the transformer
// chain every scan passes through. UI thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/lua/frame_view.h"
#include "kv/lua/log_entry.h"
#include "kv/lua/script_runtime.h"
#include "kv/runtime/data_source_module.h"
#include "kv/runtime/mode_id.h"
#include "kv/runtime/pipeline.h"
#include "kv/simulation/scan_runner.h"
#include "services/signal.h"

namespace kv::editor {

enum class ModeRequestStatus : std::int32_t {
  done = 0,                  // `switched` false when nothing had to change
  pending_confirmation = 1,  // the confirm guard holds it until resolve_pending
  not_offered = 2,           // this editor does not offer the mode
};

struct ModeRequestResult {
  ModeRequestStatus status = ModeRequestStatus::done;
  bool switched = false;

  friend bool operator==(const ModeRequestResult&, const ModeRequestResult&) = default;
};

class IPipelineService {
 public:
  virtual ~IPipelineService() = default;
  virtual kv::runtime::ModeId mode() const = 0;
  virtual const std::vector<kv::runtime::ModeId>& available_modes() const = 0;
  virtual ModeRequestResult request_mode(kv::runtime::ModeId mode, bool connect) = 0;
  // Accepted: the pending switch is carried out; declined: it is dropped.
  virtual void resolve_pending(bool accept) = 0;
  virtual bool switch_pending() const = 0;
  virtual kv::runtime::Pipeline& pipeline() = 0;
  virtual const kv::runtime::Pipeline& pipeline() const = 0;
  // The active module's timing; none without one.
  virtual std::optional<kv::simulation::TimingStats> timing_stats() const = 0;
  virtual Signal<kv::runtime::ModeId>& mode_changed() = 0;
  // A switch became pending or was resolved.
  virtual Signal<>& changed() = 0;
  // Builds the chain of the pipeline specification and makes it the transform stage's pending
  // chain. Lua stages that ask for the unsafe standard library run sandboxed unless the current
  // document's opt-in was given; the pipeline specification itself is left as it is.
  virtual void set_transformer_chain(const nlohmann::json& spec) = 0;
  // The current document's opt-in to the unsafe Lua standard library; takes effect at the
  // next set_transformer_chain. Withdrawn whenever a document is replaced.
  virtual void set_unsafe_scripts_allowed(bool allowed) = 0;
  virtual bool unsafe_scripts_allowed() const = 0;
  // The chain of a document that has just replaced the previous one: that document's opt-in
  // ends first, so it never reaches the new document's stages.
  virtual void install_document_chain(const nlohmann::json& spec) = 0;
  // For each stage of the chain built last, its position in the chain description it was built
  // from (disabled and unknown entries are skipped by the build but still counted here).
  // Empty when unknown: a stage's index then stands for its position.
  virtual std::vector<std::size_t> transformer_chain_positions() const { return {}; }
};

class PipelineServiceImpl final : public IPipelineService {
 public:
  using SetGatewayLive = std::function<void(bool)>;
  using ConfirmGuard = std::function<bool()>;
  using Hook = std::function<void()>;
  using ScriptDirSource = std::function<std::filesystem::path()>;
  using SensorSnapshotSource = std::function<kv::lua::SensorSnapshot()>;
  using LuaLogSinkFactory = std::function<kv::lua::LogSink(std::uint64_t)>;

  // Any callable may be empty. The proxy module is borrowed and may be null.
  PipelineServiceImpl(kv::runtime::Pipeline& pipeline, SetGatewayLive set_gateway_live,
                      ConfirmGuard confirm_guard, Hook accept_hook, Hook reset_live,
                      ScriptDirSource script_dir_source,
                      SensorSnapshotSource sensor_snapshot_source,
                      LuaLogSinkFactory lua_log_sink_factory,
                      kv::runtime::IDataSourceModule* proxy_module,
                      std::vector<kv::runtime::ModeId> available_modes);

  kv::runtime::ModeId mode() const override { return mode_; }
  const std::vector<kv::runtime::ModeId>& available_modes() const override {
    return available_modes_;
  }
  ModeRequestResult request_mode(kv::runtime::ModeId mode, bool connect) override;
  void resolve_pending(bool accept) override;
  bool switch_pending() const override { return pending_; }
  kv::runtime::Pipeline& pipeline() override { return pipeline_; }
  const kv::runtime::Pipeline& pipeline() const override { return pipeline_; }
  std::optional<kv::simulation::TimingStats> timing_stats() const override;
  Signal<kv::runtime::ModeId>& mode_changed() override { return mode_changed_; }
  Signal<>& changed() override { return changed_; }
  void set_transformer_chain(const nlohmann::json& spec) override;
  void set_unsafe_scripts_allowed(bool allowed) override { unsafe_allowed_ = allowed; }
  bool unsafe_scripts_allowed() const override { return unsafe_allowed_; }
  void install_document_chain(const nlohmann::json& spec) override {
    unsafe_allowed_ = false;
    set_transformer_chain(spec);
  }
  std::vector<std::size_t> transformer_chain_positions() const override { return chain_positions_; }

  // Handed to every Lua stage of the chains installed from now on.
  void set_io_bridge(std::shared_ptr<kv::lua::ILuaIoBridge> bridge) {
    io_bridge_ = std::move(bridge);
  }

 private:
  void switch_to_(kv::runtime::ModeId target, bool connect);
  void attach_(kv::runtime::IDataSourceModule& module);
  void gateway_live_(bool live);
  void reset_live_();

  kv::runtime::Pipeline& pipeline_;
  kv::runtime::IDataSourceModule* proxy_module_;
  SetGatewayLive set_gateway_live_;
  ConfirmGuard confirm_guard_;
  Hook accept_hook_;
  Hook reset_live_hook_;
  ScriptDirSource script_dir_source_;
  SensorSnapshotSource sensor_snapshot_source_;
  LuaLogSinkFactory lua_log_sink_factory_;
  std::vector<kv::runtime::ModeId> available_modes_;
  std::shared_ptr<kv::lua::ILuaIoBridge> io_bridge_;
  kv::runtime::ModeId pending_mode_ = kv::runtime::ModeId::Simulation;
  bool pending_connect_ = false;
  bool pending_ = false;
  kv::runtime::ModeId mode_ = kv::runtime::ModeId::Simulation;
  bool unsafe_allowed_ = false;
  std::vector<std::size_t> chain_positions_;
  Signal<kv::runtime::ModeId> mode_changed_;
  Signal<> changed_;
};

}  // namespace kv::editor
