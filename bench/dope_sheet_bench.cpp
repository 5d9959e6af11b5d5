// The dope sheet draws every key of the active action each frame: the time of one whole frame
// (rows rebuilt, keys drawn with their widgets, the GUI frame rendered) on a headless GUI
// context, at 1,000 and 10,000 keys. Our target: under 2 ms at 1,000 keys.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>

#include "headless_gui_bench.h"
#include "timeline/dope_sheet.h"
#include "ui/theme_palette.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/tests/scene_models_fixture.h"

namespace {

// Twenty entities with two channels each, the keys spread evenly over the range, in the
// real document the view model tests use.
struct DopeSheetScene {
  explicit DopeSheetScene(int keys) {
    auto& document = doc.document;
    document.animation.ensure_active_action();
    auto& action = *document.animation.active_action();
    constexpr int kEntities = 20;
    const int per_channel = keys / (kEntities * 2);
    const std::uint32_t channels[2] = {kv::animation::fnv1a_32("position_x"),
                                       kv::animation::fnv1a_32("position_y")};
    for (int i = 0; i < kEntities; ++i) {
      const auto e = doc.add("Entity " + std::to_string(i));
      for (const std::uint32_t id : channels) {
        auto& track = action.track(e, id);
        for (int k = 0; k < per_channel; ++k) {
          track.push_back({static_cast<float>(k) * 250.0F / static_cast<float>(per_channel),
                           0.0F,
                           static_cast<kv::animation::Interpolation>(k % 3),
                           {},
                           {}});
        }
      }
    }
    panel = std::make_unique<kv::editor::AnimationPanelViewModel>(*doc.service, doc.playhead,
                                                                  doc.properties);
  }

  kv::editor::test::SceneModelsDocument doc;
  std::unique_ptr<kv::editor::AnimationPanelViewModel> panel;
};

void BM_DopeSheetFrame(benchmark::State& state) {
  DopeSheetScene scene(static_cast<int>(state.range(0)));
  kv::editor::ui::active_palette = &kv::editor::ui::dark_palette();
  kv::bench::HeadlessGuiBench gui(ImVec2(1600.0F, 1200.0F));
  ImGui::GetIO().MousePos = ImVec2(800.0F, 600.0F);
  kv::editor::DopeSheetState sheet;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gui.frame([&] { kv::editor::draw_dope_sheet(sheet, *scene.panel); }));
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DopeSheetFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
