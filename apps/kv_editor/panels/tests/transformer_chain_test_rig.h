#pragma once
// The transformer chain panel's surroundings for tests: the real transformer registry, a real
// headless pipeline on its own I/O thread, the real pipeline service behind a recorder that
// counts the chains it is asked to install, and the real document service and history.

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <memory>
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
#include "kv/runtime/pipeline.h"
#include "kv/scene/animation_properties.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"
#include "kv/transformers/builtin_transformers.h"
#include "panels/tests/panel_gui_driver.h"
#include "services/document_service.h"
#include "services/pipeline_service.h"
#include "services/tests/msr1a_test_pipeline.h"
#include "view_models/transformer_chain_state.h"

namespace kv::editor::testing {

class ChainRigRoom final : public kv::simulation::ISceneProvider {
 public:
  kv::simulation::Scene& scene() override { return scene_; }

 private:
  kv::simulation::Scene scene_;
};

// Forwards to the real service and keeps every chain it was asked to install.
class RecordingPipelineService final : public IPipelineService {
 public:
  explicit RecordingPipelineService(PipelineServiceImpl& inner) : inner_(inner) {}

  kv::runtime::ModeId mode() const override { return inner_.mode(); }
  const std::vector<kv::runtime::ModeId>& available_modes() const override {
    return inner_.available_modes();
  }
  ModeRequestResult request_mode(kv::runtime::ModeId mode, bool connect) override {
    return inner_.request_mode(mode, connect);
  }
  void resolve_pending(bool accept) override { inner_.resolve_pending(accept); }
  bool switch_pending() const override { return inner_.switch_pending(); }
  kv::runtime::Pipeline& pipeline() override { return inner_.pipeline(); }
  const kv::runtime::Pipeline& pipeline() const override { return inner_.pipeline(); }
  std::optional<kv::simulation::TimingStats> timing_stats() const override {
    return inner_.timing_stats();
  }
  Signal<kv::runtime::ModeId>& mode_changed() override { return inner_.mode_changed(); }
  Signal<>& changed() override { return inner_.changed(); }
  void set_transformer_chain(const nlohmann::json& spec) override {
    installs.push_back(spec);
    inner_.set_transformer_chain(spec);
  }
  void set_unsafe_scripts_allowed(bool allowed) override {
    inner_.set_unsafe_scripts_allowed(allowed);
  }
  bool unsafe_scripts_allowed() const override { return inner_.unsafe_scripts_allowed(); }
  void install_document_chain(const nlohmann::json& spec) override {
    installs.push_back(spec);
    inner_.install_document_chain(spec);
  }
  std::vector<std::size_t> transformer_chain_positions() const override {
    return inner_.transformer_chain_positions();
  }

  std::vector<nlohmann::json> installs;

 private:
  PipelineServiceImpl& inner_;
};

// A scripted stage whose status the test sets; it leaves frames alone.
class StatusStage final : public kv::simulation::ITransformer,
                          public kv::simulation::ILuaStatusProbe {
 public:
  StatusStage(std::uint32_t code, std::string error, std::string name, double apply_us)
      : code_(code), error_(std::move(error)), name_(std::move(name)), apply_us_(apply_us) {}
  std::string_view type_name() const override { return "lua"; }
  void apply(kv::devices::ScanFrame&) override {}
  std::uint32_t failure_count() const override { return code_; }
  std::string last_error() const override { return error_; }
  std::string info() const override { return name_; }
  double last_apply_us() const override { return apply_us_; }

 private:
  std::uint32_t code_;
  std::string error_;
  std::string name_;
  double apply_us_;
};

class PassStage final : public kv::simulation::ITransformer {
 public:
  std::string_view type_name() const override { return "average"; }
  void apply(kv::devices::ScanFrame&) override {}
};

class TransformerChainRig {
 public:
  TransformerChainRig() : work_(asio::make_work_guard(io_)), provider_(registry_) {
    io_thread_ = std::thread([this] { io_.run(); });
    pipeline_ = make_msr1a_test_pipeline(io_, room_);
    inner_ = std::make_unique<PipelineServiceImpl>(
        *pipeline_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        std::vector<kv::runtime::ModeId>{kv::runtime::ModeId::Simulation});
    service = std::make_unique<RecordingPipelineService>(*inner_);
    kv::scene::register_builtin_properties(properties_);
    document = std::make_unique<DocumentServiceImpl>(registry_, history_, record_, provider_,
                                                     properties_, nullptr);
    // As the shell does: a replaced document's chain is installed at once.
    installs_ = document->document_replaced().connect(
        [this] { service->install_document_chain(document->pipeline_spec()); });
  }
  ~TransformerChainRig() {
    installs_.disconnect();
    document.reset();
    service.reset();
    inner_.reset();
    pipeline_.reset();
    work_.reset();
    io_.stop();
    io_thread_.join();
  }
  TransformerChainRig(const TransformerChainRig&) = delete;
  TransformerChainRig& operator=(const TransformerChainRig&) = delete;

  // Replaces what the transform stage will run by `stages`, leaving the service's record of
  // the chain it built (and so the stages' positions) as it is.
  void run_stages(std::vector<std::unique_ptr<kv::simulation::ITransformer>> stages) {
    pipeline_->transform_stage().install_chain(std::move(stages));
  }

  // The name of the step the next undo takes back; empty when there is none.
  std::string history_undo_label() const { return history_.undo_label(); }

  std::unique_ptr<RecordingPipelineService> service;
  std::unique_ptr<DocumentServiceImpl> document;

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
  ChainRigRoom room_;
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
  std::unique_ptr<PipelineServiceImpl> inner_;
  kv::ecs::Registry registry_;
  kv::scene::CommandHistory history_;
  kv::scene::ProjectDocument record_;
  kv::scene::EcsSceneProvider provider_;
  kv::animation::PropertyRegistry properties_;
  Connection installs_;
};

// GUI ids as the panel makes them: row `row`'s scope, and within it the tree node, whose
// scope holds the row's buttons and fields while the node is open.
inline ImGuiID chain_row_scope(int row) {
  return ImHashData(&row, sizeof(row), PanelGuiDriver::panel()->ID);
}
inline ImGuiID chain_node_id(int row) {
  return ImHashStr("##transformer", 0, chain_row_scope(row));
}
inline ImGuiID chain_button_id(int row, const char* label, bool open = true) {
  return ImHashStr(label, 0, open ? chain_node_id(row) : chain_row_scope(row));
}

// A stage of `type` with its default parameters, on or off.
inline nlohmann::json stage(const char* type, bool enabled = true) {
  nlohmann::json spec = make_default_transformer_spec(type);
  spec["enabled"] = enabled;
  return spec;
}

}  // namespace kv::editor::testing
