// The curve editor draws every visible Bezier segment of the active action each frame, 97
// points each, through one reused point buffer: the time of one whole frame (rows collected,
// view fitted, ruler, grid, curves and keys drawn, the GUI frame rendered) on a headless GUI
// context. Our target: under 4 ms at 20 tracks of 20 keys; 100 tracks of 50 keys as
// information.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <memory>
#include <string>

#include "headless_gui_bench.h"
#include "timeline/curve_editor.h"
#include "ui/theme_palette.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/tests/scene_models_fixture.h"

namespace {

// Two Bezier channels per entity, the keys spread evenly over 250 frames on a wave, each with
// tangents, in the real document the view model tests use.
struct CurveScene {
  CurveScene(int tracks, int keys) {
    auto& document = doc.document;
    document.animation.ensure_active_action();
    auto& action = *document.animation.active_action();
    const std::uint32_t channels[2] = {kv::animation::fnv1a_32("position_x"),
                                       kv::animation::fnv1a_32("position_y")};
    for (int t = 0; t < tracks; t += 2) {
      const auto e = doc.add("Entity " + std::to_string(t / 2));
      for (int c = 0; c < 2 && t + c < tracks; ++c) {
        auto& track = action.track(e, channels[c]);
        for (int k = 0; k < keys; ++k) {
          const float time = static_cast<float>(k) * 250.0F / static_cast<float>(keys);
          const float value = std::sin(0.3F * static_cast<float>(k + t + c));
          track.push_back(
              {time, value, kv::animation::Interpolation::bezier, {-2.0F, 0.1F}, {2.0F, -0.1F}});
        }
      }
    }
    panel = std::make_unique<kv::editor::AnimationPanelViewModel>(*doc.service, doc.playhead,
                                                                  doc.properties);
  }

  kv::editor::test::SceneModelsDocument doc;
  std::unique_ptr<kv::editor::AnimationPanelViewModel> panel;
  kv::editor::CurveViewState view;
};

void BM_CurveEditorFrame(benchmark::State& state) {
  CurveScene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  kv::editor::ui::active_palette = &kv::editor::ui::dark_palette();
  kv::bench::HeadlessGuiBench gui(ImVec2(1600.0F, 600.0F));
  ImGui::GetIO().MousePos = ImVec2(900.0F, 300.0F);  // over the curves: the hover tests run too
  // The first frame grows the draw list's buffers from nothing (tens of MB at 100 x 50, most of
  // the time in page faults); the editor pays that once, so it is kept out of the figure.
  gui.frame([&] { kv::editor::draw_animation_curve_editor(*scene.panel, scene.view); });
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gui.frame([&] { kv::editor::draw_animation_curve_editor(*scene.panel, scene.view); }));
  }
  state.counters["tracks"] = static_cast<double>(state.range(0));
  state.counters["keys"] = static_cast<double>(state.range(0) * state.range(1));
}
BENCHMARK(BM_CurveEditorFrame)->Args({20, 20})->Args({100, 50})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
