// One iteration of the editor's event loop without a window: 100 posted tasks drained and 100
// queued window events through the GUI feed, the router stand-in, the shell's own handling and
// the arbitration. Once warm, the events allocate nothing; the task vector is swapped out whole.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "kv/devices/profile_library.h"
#include "shell/editor_shell.h"
#include "shell/tests/editor_shell_access.h"

namespace {

std::vector<SDL_Event> queued_events() {
  std::vector<SDL_Event> events;
  for (int i = 0; i < 100; ++i) {
    SDL_Event e{};
    switch (i % 4) {
      case 0:
        e.type = SDL_MOUSEMOTION;
        e.motion.x = i * 7;
        e.motion.y = i * 3;
        break;
      case 1:
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        break;
      case 2:
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        break;
      default:
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_a;
        break;
    }
    events.push_back(e);
  }
  return events;
}

kv::editor::EditorConfig bench_config() {
  kv::editor::EditorConfig config;
  config.profile = kv::devices::profile::load_profile_by_name("msr1a").value();
  return config;
}

void BM_LoopIterationEventsAndTasks(benchmark::State& state) {
  ImGuiContext* context = ImGui::CreateContext();
  kv::editor::EditorShell shell(bench_config());
  const auto events = queued_events();
  std::uint64_t ran = 0;
  for (const auto& e : events) shell_access(shell).handle_event(e);
  std::uint64_t event_allocations = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) shell_access(shell).runtime().tasks().post([&ran] { ++ran; });
    shell_access(shell).runtime().run_posted_tasks();
    const auto before = kv::bench::allocation_count();
    for (const auto& e : events) shell_access(shell).handle_event(e);
    event_allocations += kv::bench::allocation_count() - before;
  }
  benchmark::DoNotOptimize(ran);
  state.counters["allocs_per_event"] = benchmark::Counter(
      static_cast<double>(event_allocations) / 100.0, benchmark::Counter::kAvgIterations);
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_LoopIterationEventsAndTasks);

}  // namespace

BENCHMARK_MAIN();
