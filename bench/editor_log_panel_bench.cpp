// The server pane's log panel: one frame over a full log buffer (1000 lines, copied under the
// buffer's lock every frame) with every line shown and with a substring filter, and the
// latency of one logger call into the buffer. Our target: under 1 ms a frame.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include <memory>
#include <string>

#include "kv/core/logging.h"
#include "panels/server_log_panels.h"
#include "services/server_service.h"
#include "view_models/server_view_model.h"
#include "ui/tests/headless_gui.h"

namespace {

namespace ed = kv::editor;

class IdleServer final : public ed::IServerService {
 public:
  Status status() const override { return {}; }
  kv::runtime::ZevaServerSettings settings() const override { return {}; }
  kv::core::Result<void> apply(kv::runtime::ZevaServerSettings) override { return {}; }
  kv::editor::Signal<>& changed() override { return changed_; }

 private:
  kv::editor::Signal<> changed_;
};

void fill_buffer() {
  auto buffer = kv::core::LogBuffer::instance();
  buffer->clear();
  for (int i = 0; i < 1000; ++i) {
    buffer->push({"[12:00:00.000] [info] [kv] wire " + std::string(i % 3 == 0 ? "RX" : "TX") +
                      " session 3 frame " + std::to_string(i) + " bytes 128 MDxxxxxxxx",
                  i % 6});
  }
}

void log_panel_frame(benchmark::State& state, const char* filter) {
  ed::testing::HeadlessGui gui;
  fill_buffer();
  IdleServer service;
  ed::ServerViewModel vm(service);
  std::snprintf(vm.log_filter.data(), vm.log_filter.size(), "%s", filter);
  for (auto _ : state) {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(480, 900));
      ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
      ed::draw_log_panel(vm);
      ImGui::End();
    });
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  state.SetLabel(filter[0] == '\0' ? "full buffer, no filter" : "full buffer, filter");
}

void BM_LogPanelFrameAllLines(benchmark::State& state) { log_panel_frame(state, ""); }
void BM_LogPanelFrameFiltered(benchmark::State& state) { log_panel_frame(state, "wire RX"); }

void BM_LoggerPushIntoBuffer(benchmark::State& state) {
  // Only the buffer's sink is timed: the console sink would dominate.
  auto sink = std::make_shared<kv::core::LogBufferSink>();
  auto buffer_only = std::make_shared<spdlog::logger>("bench", sink);
  int i = 0;
  for (auto _ : state) buffer_only->info("wire RX session {} frame {}", 3, ++i);
}

}  // namespace

BENCHMARK(BM_LogPanelFrameAllLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogPanelFrameFiltered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoggerPushIntoBuffer)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
