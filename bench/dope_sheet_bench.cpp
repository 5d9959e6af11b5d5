// The dope sheet draws every key of the active action each frame: the time of one whole frame
// (rows rebuilt, keys drawn with their widgets, the GUI frame rendered) on a headless GUI
// context, at 1,000 and 10,000 keys. Our target: under 2 ms at 1,000 keys.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>

#include "kv/animation/animation_playback_controller.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/command_history.h"
#include "kv/scene/components.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service.h"
#include "timeline/dope_sheet.h"
#include "ui/theme_palette.h"
#include "view_models/animation_panel_view_model.h"

namespace {

// Twenty entities with two channels each, the keys spread evenly over the range.
struct DopeSheetScene {
  explicit DopeSheetScene(int keys) : provider(registry) {
    kv::scene::register_builtin_properties(properties);
    service = std::make_unique<kv::editor::DocumentServiceImpl>(registry, history, document,
                                                                provider, properties, nullptr);
    document.animation.ensure_active_action();
    auto& action = *document.animation.active_action();
    constexpr int kEntities = 20;
    const int per_channel = keys / (kEntities * 2);
    const std::uint32_t channels[2] = {kv::animation::fnv1a_32("position_x"),
                                       kv::animation::fnv1a_32("position_y")};
    for (int i = 0; i < kEntities; ++i) {
      const auto e = registry.create();
      registry.emplace_or_replace(e, kv::scene::EntityName{"Entity " + std::to_string(i)});
      registry.emplace_or_replace(e, kv::scene::Transform2D{});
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
    panel = std::make_unique<kv::editor::AnimationPanelViewModel>(*service, playhead, properties);
  }

  kv::ecs::Registry registry;
  kv::scene::CommandHistory history;
  kv::scene::ProjectDocument document;
  kv::scene::EcsSceneProvider provider;
  kv::animation::PropertyRegistry properties;
  kv::animation::PlaybackController playhead;
  std::unique_ptr<kv::editor::DocumentServiceImpl> service;
  std::unique_ptr<kv::editor::AnimationPanelViewModel> panel;
};

void BM_DopeSheetFrame(benchmark::State& state) {
  DopeSheetScene scene(static_cast<int>(state.range(0)));
  kv::editor::ui::active_palette = &kv::editor::ui::dark_palette();
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1600.0F, 1200.0F);
  io.DeltaTime = 1.0F / 60.0F;
  io.IniFilename = nullptr;
  // As the editor's renderer: draw lists past 65,536 vertices split into offset commands.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.MousePos = ImVec2(800.0F, 600.0F);
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
    kv::editor::draw_dope_sheet(*scene.panel);
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  ImGui::DestroyContext(context);
  state.counters["keys"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DopeSheetFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
