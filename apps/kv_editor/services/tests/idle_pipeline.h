#pragma once
// A pipeline over an empty room that is never started, for the tests of what drives its replay:
// the replay runner does not advance, so positions and speeds change only through the caller.

#include <memory>
#include <utility>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/network/testing/loopback.h"
#include "kv/runtime/pipeline.h"
#include "kv/simulation/scene.h"
#include "kv/simulation/scene_provider.h"

namespace kv::editor::testing {

class IdlePipeline {
 public:
  IdlePipeline() {
    kv::runtime::Pipeline::Config config(io_thread_.io());
    config.scene = &room_;
    config.profile = kv::devices::profile::builtin_msr1a();
    config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
    pipeline_ = std::make_unique<kv::runtime::Pipeline>(std::move(config));
  }
  ~IdlePipeline() {
    pipeline_->detach_module();
    pipeline_.reset();
    io_thread_.stop();
  }
  IdlePipeline(const IdlePipeline&) = delete;
  IdlePipeline& operator=(const IdlePipeline&) = delete;

  kv::runtime::Pipeline& operator*() const { return *pipeline_; }
  kv::runtime::Pipeline* operator->() const { return pipeline_.get(); }

 private:
  class EmptyRoom final : public kv::simulation::ISceneProvider {
   public:
    kv::simulation::Scene& scene() override { return scene_; }

   private:
    kv::simulation::Scene scene_;
  };

  kv::network::testing::IoThread io_thread_;
  EmptyRoom room_;
  std::unique_ptr<kv::runtime::Pipeline> pipeline_;
};

}  // namespace kv::editor::testing
