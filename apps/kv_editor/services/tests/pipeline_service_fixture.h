// The pipeline service test's fixture: a real pipeline service over the built-in scanner's
// pipeline, with stand-in modules and a log of every wiring call. Shared with the tests of the
// view models built on the service.

#pragma once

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

inline json clamp(int max_mm) {
  return json{{"type", "clamp_range"}, {"params", {{"min_mm", 0}, {"max_mm", max_mm}}}};
}

// The script marks in the first distance whether it sees the unsafe library, logs and sets
// output 1 through the bridge.
const char* const kProbeScript = R"(return {apply = function(self, frame)
  frame.distances[1] = os and 222 or 111
  frame.io.outputs[1] = true
  print("ran")
end})";

inline json lua_entry(bool allow_unsafe) {
  return json{{"type", "lua"},
              {"params",
               {{"script", kProbeScript},
                {"allow_unsafe_stdlib", allow_unsafe},
                {"time_budget_ms", 5000}}}};
}

}  // namespace
}  // namespace kv::editor
