// The editor's frame composition on a headless GUI context with the null renderer behind it:
// the docked layout with its panels, the rulers and the status bar, with the command palette
// closed and open (27 rows). Our target: under 1 ms per frame. Allocations per frame are
// counted once warm; they include what the simulation's own threads allocate meanwhile, so the
// fewest seen around a single frame is reported too.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "allocation_counter.h"
#include "kv/core/app_data.h"
#include "kv/devices/profile_library.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"

namespace {

namespace ed = kv::editor;

struct Rig {
  Rig() {
    folder = std::filesystem::temp_directory_path() / "kv_composition_bench";
    std::filesystem::create_directories(folder);
    ::setenv("APPDATA", folder.c_str(), 1);
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0F, 800.0F);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ed::EditorConfig config;
    config.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
    config.server.host = "127.0.0.1";
    config.server.port = 0;
    shell = std::make_unique<ed::EditorShell>(std::move(config));
    shell_access(*shell).boot(2);
    // The registered actions fill the palette with its 27 commands.
    shell_access(*shell).register_panels_stage();
  }
  ~Rig() {
    shell.reset();
    ImGui::DestroyContext(context);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void frame() {
    ImGui::GetIO().DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    shell_access(*shell).frame(1.0F / 60.0F);
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::Render();
  }

  std::filesystem::path folder;
  ImGuiContext* context = nullptr;
  std::unique_ptr<ed::EditorShell> shell;
};

void run_frames(benchmark::State& state, bool palette_open) {
  Rig rig;
  shell_access(*rig.shell).frame_state().palette_open = palette_open;
  for (int i = 0; i < 60; ++i) rig.frame();
  const auto before = kv::bench::allocation_count();
  for (auto _ : state) rig.frame();
  const auto allocations = kv::bench::allocation_count() - before;
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  // The fewest seen around one frame: the frame's own, without the other threads' bursts.
  std::uint64_t fewest = ~std::uint64_t{0};
  for (int i = 0; i < 200; ++i) {
    const auto start = kv::bench::allocation_count();
    rig.frame();
    fewest = std::min(fewest, kv::bench::allocation_count() - start);
  }
  state.counters["allocs_fewest_frame"] = static_cast<double>(fewest);
}

void BM_FrameComposition(benchmark::State& state) { run_frames(state, false); }
void BM_FrameCompositionPaletteOpen(benchmark::State& state) { run_frames(state, true); }

BENCHMARK(BM_FrameComposition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameCompositionPaletteOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
