// The animation timeline's edits on a large action: 100 entities x 10 channels x 100 keys. Every
// key edit copies the whole channel map twice and compares the copies; the time per edit (our
// target: under 5 ms) and the bytes one undo step holds are reported, with the dope sheet's row
// rebuild for 1,000 animated entities.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>

#include "kv/scene/animation_properties.h"
#include "kv/scene/command_history.h"
#include "kv/scene/components.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service.h"
#include "view_models/animation_panel_view_model.h"

namespace {

struct Timeline {
  Timeline(int entities, int keys_per_channel) : provider(registry) {
    kv::scene::register_builtin_properties(properties);
    service = std::make_unique<kv::editor::DocumentServiceImpl>(registry, history, document,
                                                                provider, properties, nullptr);
    document.animation.ensure_active_action();
    auto& action = *document.animation.active_action();
    for (int i = 0; i < entities; ++i) {
      const auto e = registry.create();
      registry.emplace_or_replace(e, kv::scene::EntityName{"Entity " + std::to_string(i)});
      registry.emplace_or_replace(e, kv::scene::Transform2D{});
      for (const auto& descriptor : properties.descriptors()) {
        auto& keys = action.track(e, descriptor.id);
        for (int k = 0; k < keys_per_channel; ++k) {
          keys.push_back({static_cast<float>(k),
                          static_cast<float>(k % 7),
                          kv::animation::Interpolation::bezier,
                          {},
                          {}});
        }
      }
      if (i == 0) first = e;
    }
    panel = std::make_unique<kv::editor::AnimationPanelViewModel>(*service, playhead, properties);
  }

  std::size_t key_count() const {
    std::size_t n = 0;
    for (const auto& [entity, tracks] : document.animation.active_action()->tracks) {
      for (const auto& track : tracks) n += track.keys.size();
    }
    return n;
  }

  kv::ecs::Registry registry;
  kv::scene::CommandHistory history;
  kv::scene::ProjectDocument document;
  kv::scene::EcsSceneProvider provider;
  kv::animation::PropertyRegistry properties;
  kv::animation::PlaybackController playhead;
  std::unique_ptr<kv::editor::DocumentServiceImpl> service;
  std::unique_ptr<kv::editor::AnimationPanelViewModel> panel;
  kv::ecs::Entity first = 0;
};

void BM_TimelineKeyEdit(benchmark::State& state) {
  Timeline timeline(100, 100);
  const std::uint32_t property = timeline.properties.descriptors().front().id;
  float value = 0.0F;
  for (auto _ : state) {
    value += 1.0F;
    // Each edit changes a value, so each one pushes its step.
    benchmark::DoNotOptimize(timeline.panel->move_key(timeline.first, property, 50, 50.0F, value));
    state.PauseTiming();
    timeline.history.clear();  // keeps the held steps from growing without bound
    state.ResumeTiming();
  }
  // One step holds the channel map twice (before and after).
  state.counters["keys"] = static_cast<double>(timeline.key_count());
  state.counters["undo_step_key_bytes"] =
      static_cast<double>(2 * timeline.key_count() * sizeof(kv::animation::Keyframe));
}
BENCHMARK(BM_TimelineKeyEdit)->Unit(benchmark::kMillisecond);

void BM_TimelineRebuildRows(benchmark::State& state) {
  Timeline timeline(1000, 2);
  for (auto _ : state) {
    timeline.panel->rebuild_rows();
    benchmark::DoNotOptimize(timeline.panel->rows.data());
  }
  state.counters["rows"] = static_cast<double>(timeline.panel->rows.size());
}
BENCHMARK(BM_TimelineRebuildRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
