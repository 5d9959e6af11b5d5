#pragma once
// The views over the runtime's services without a shell: a runtime whose "Building services…"
// builds the views as the shell's does, whose selection resolves poses by the component kinds,
// and whose editor_prefs.json carries the views' keys over the rest as loaded.

#include <memory>
#include <utility>

#include "runtime/editor_runtime.h"
#include "runtime/tests/runtime_test_config.h"
#include "settings/editor_prefs.h"
#include "shell/service_views.h"
#include "view_models/component_kind_hooks.h"

namespace kv::editor::testing {

class RuntimeWithViews {
 public:
  explicit RuntimeWithViews(EditorConfig config) : runtime_(std::move(config)), views_(runtime_) {
    RuntimeHooks hooks;
    hooks.pose_resolver = [](kv::ecs::Registry& registry) { return make_pose_resolver(registry); };
    hooks.fill_editor_prefs = [this](EditorPrefs& p) {
      p = runtime_.editor_prefs();
      views_.fill_prefs(p);
    };
    hooks.release_views = [this] { views_.release(); };
    runtime_.set_hooks(std::move(hooks));
  }
  // The runtime's teardown lets go of the views before they go.
  ~RuntimeWithViews() { runtime_.shutdown(); }
  RuntimeWithViews(const RuntimeWithViews&) = delete;
  RuntimeWithViews& operator=(const RuntimeWithViews&) = delete;

  // The windowless stages up to `stages`, the views built with "Building services…".
  void boot(int stages) {
    while (runtime_.stages_run() < stages) {
      const int stage = runtime_.stages_run();
      runtime_.boot(stage + 1);
      if (stage == 1) views_.build();
    }
  }

  EditorRuntime& runtime() { return runtime_; }
  ServiceViews& views() { return views_; }

 private:
  EditorRuntime runtime_;
  ServiceViews views_;
};

}  // namespace kv::editor::testing
