#pragma once
// The headless pipeline the editor's service and panel tests run against: the built-in
// transformers and the Lua stage registered, the first built-in profile over `scene`, on the
// steady clock, driven by `io` (whose thread the caller runs).

#include <asio/io_context.hpp>

#include <memory>
#include <utility>

#include "kv/core/time_source.h"
#include "kv/devices/builtin_profiles.h"
#include "kv/lua/lua_transformer.h"
#include "kv/runtime/pipeline.h"
#include "kv/transformers/builtin_transformers.h"

namespace kv::editor::testing {

template <class Scene>
std::unique_ptr<kv::runtime::Pipeline> make_msr1a_test_pipeline(asio::io_context& io,
                                                                Scene& scene) {
  kv::transformers::register_builtin_transformers();
  kv::lua::register_lua_transformer();
  kv::runtime::Pipeline::Config config(io);
  config.scene = &scene;
  config.profile = kv::devices::profile::builtin_msr1a();
  config.time_source = std::make_shared<kv::core::SteadyTimeSource>();
  return std::make_unique<kv::runtime::Pipeline>(std::move(config));
}

}  // namespace kv::editor::testing
