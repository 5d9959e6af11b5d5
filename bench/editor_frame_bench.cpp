// One editor canvas frame at 1280 × 720 on Mesa's software GL under a private
// Xvfb, timed to glFinish over 600 frames: grid, tone map and an empty GUI;
// then with a 1081-step three-echo scan through the ray pass, and as dots. Our
// target is a p99 under 16.7 ms (60 fps). The same frame on the null back end
// gives the CPU time of our own side. Allocations are counted per frame once
// the first frames have warmed every pool.
//
// The recording inspector's frame on the null back end, in a pane of the
// replay tab's size, over an hour recorded at 25 ms (144,000 frames): with a
// warning in every frame against the same hour without one, frame about, in
// this thread's CPU time; as opened, and scrolled down to where the health
// list fills the pane (there the hour without warnings shows the current
// frame's histograms instead of rows). Our target: at most 1.2 times the
// frame without warnings.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../apps/kv_editor/window_tests/xvfb_display.h"
#include "allocation_counter.h"
#include "canvas/canvas_palette.h"
#include "canvas/canvas_renderers.h"
#include "kv/replay/lwr_recording.h"
#include "kv/replay/recording_analysis.h"
#include "panels/recording_inspector_panel.h"
#include "platform/gfx_null_backend.h"
#include "platform/imgui_backend.h"
#include "services/tests/fake_services.h"
#include "shell/editor_graphics.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "ui/ui_fonts.h"
#include "view_models/replay_inspector_view_model.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ed = kv::editor;

enum class ScanView { none, rays, dots };

constexpr int kFrames = 600;
constexpr int kWarmFrames = 10;
constexpr std::uint32_t kSteps = 1081;

struct Echo {
  float x, y, intensity, distance;
  std::uint32_t color, zero[3];
};

std::vector<Echo> make_scan() {
  std::vector<Echo> echoes(std::size_t{kSteps} * 3);
  for (std::uint32_t i = 0; i < kSteps; ++i) {
    const float a = (static_cast<float>(i) / static_cast<float>(kSteps - 1) * 270.0F - 135.0F) *
                    3.14159265F / 180.0F;
    for (std::uint32_t k = 0; k < 3; ++k) {
      const float d = 2.0F + static_cast<float>(k) + 0.5F * std::sin(static_cast<float>(i) * 0.05F);
      echoes[i * 3 + k] =
          Echo{std::cos(a) * d, std::sin(a) * d, 1000.0F + 100.0F * k, d * 1000.0F, 0, {0, 0, 0}};
    }
  }
  return echoes;
}

std::vector<ed::ScanDotInstance> make_dots(const std::vector<Echo>& echoes) {
  std::vector<ed::ScanDotInstance> dots;
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    const auto& e = echoes[i];
    dots.push_back({e.x, e.y, e.intensity, e.distance, static_cast<float>(i % 3), 0, {0, 0}});
  }
  return dots;
}

struct Scene {
  std::vector<Echo> scan = make_scan();
  std::vector<ed::ScanDotInstance> dots = make_dots(scan);
};

// One frame of the canvas and the GUI, up to the renderer's frame call.
void draw_frame(ed::gfx::Renderer& r, ed::ImguiBackend& gui, ed::CanvasRenderers& c,
                const ed::CanvasCamera& camera, float w, float h, ScanView view,
                const Scene& scene) {
  ed::begin_canvas_view(r, c.post, camera, 0.0F, 0.0F, w, h, ed::ui::active_palette->background);
  c.grid.draw(camera, w, h, ed::canvas_palette());
  const auto& palette = ed::canvas_palette();
  if (view == ScanView::rays) {
    ed::RayGeometryParams p;
    p.ray_count = kSteps;
    p.rays = scene.scan.data();
    p.base_color = palette.echo_1;
    p.intensity_max = 62500.0F;
    p.range_max = 1.0F;
    c.ray.dispatch(p);
    c.ray.draw_output(c.line);
  } else if (view == ScanView::dots) {
    ed::ScanDotParams p;
    p.echo_colors = {palette.echo_1, palette.echo_2, palette.echo_3};
    p.viewport_width = w;
    p.viewport_height = h;
    c.dots.submit(scene.dots, p);
  }
  c.post.submit_tonemap();
  ImGui::NewFrame();
  ed::imgui_backend_render_frame(gui);
  r.frame();
}

void report(benchmark::State& state, std::vector<double>& ms, std::uint64_t allocations) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  const auto pick = [&ms](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  state.counters["p50_ms"] = pick(0.50);
  state.counters["p99_ms"] = pick(0.99);
  state.counters["target_p99_ms"] = 16.7;
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(ms.size());
}

// Mesa's libraries, held loaded past the window layer's quit so that a leak checker at exit can
// still name (and its suppressions match) what they keep for the process's life.
[[maybe_unused]] const bool g_gl_driver_held = [] {
  for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "libglapi.so.0",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    (void)::dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
  return true;
}();

// Warms the pools with a few frames, then times one frame an iteration and counts what it
// allocates.
template <class Frame>
void time_frames(benchmark::State& state, Frame&& frame) {
  for (int i = 0; i < kWarmFrames; ++i) frame();
  std::vector<double> ms;
  ms.reserve(kFrames);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const auto before = kv::bench::allocation_count();
    const auto t0 = Clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    allocations += kv::bench::allocation_count() - before;
  }
  report(state, ms, allocations);
}

class XServer {
 public:
  static XServer& instance() {
    static XServer x;
    return x;
  }
  bool ok() const { return ok_; }

 private:
  XServer() {
    std::string error;
    ok_ = xvfb_.start(&error);
    if (ok_) {
      ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
      ::setenv("SDL_VIDEODRIVER", "x11", 1);
    }
  }
  kv::test::XvfbDisplay xvfb_;
  bool ok_ = false;
};

void BM_WindowFrame(benchmark::State& state) {
  const auto view = static_cast<ScanView>(state.range(0));
  if (!XServer::instance().ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  ed::EditorConfig config;
  ed::EditorPrefs prefs;
  ed::ui::Theme theme;
  theme.choice = ed::ui::ThemeChoice::dark;
  ed::EditorGraphics g;
  if (!ed::set_up_editor_graphics(g, prefs, config, theme)) {
    state.SkipWithError("window or renderer set-up failed");
    return;
  }
  SDL_ShowWindow(g.window.window());
  // Frames are timed to glFinish; presenting would add the vertical sync's
  // wait.
  SDL_GL_SetSwapInterval(0);
  const float w = static_cast<float>(g.window.pixel_width());
  const float h = static_cast<float>(g.window.pixel_height());
  ed::CanvasCamera camera;
  camera.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, w, h);
  const Scene scene;
  ed::imgui_sdl_new_frame(g.window.window(), 1.0F / 60.0F);
  time_frames(state, [&] {
    draw_frame(*g.renderer, g.gui_backend, g.canvas, camera, w, h, view, scene);
    g.renderer->finish();
  });
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.counters["llvmpipe_threads"] =
      threads != nullptr ? std::atof(threads) : std::thread::hardware_concurrency();
  state.SetLabel(g.renderer->caps().renderer_name);
  g.shutdown();
}
BENCHMARK(BM_WindowFrame)
    ->ArgName("scan")
    ->Arg(static_cast<int>(ScanView::none))
    ->Arg(static_cast<int>(ScanView::rays))
    ->Arg(static_cast<int>(ScanView::dots))
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

// Our own side of the same frames: encoding, pools, the GUI's lists, on the
// null back end.
void BM_NullBackendFrame(benchmark::State& state) {
  const auto view = static_cast<ScanView>(state.range(0));
  auto backend = std::make_unique<ed::gfx::NullBackend>();
  backend->set_recording(false);
  ed::gfx::Renderer renderer(std::move(backend), 1280, 720);
  ed::CanvasRenderers canvas;
  const auto shaders = ed::editor_shader_folder();
  (void)canvas.init(renderer, shaders, 1280, 720);
  ed::ImguiBackend gui;
  (void)ed::imgui_backend_init(gui, renderer, shaders, nullptr);
  ed::imgui_apply_frame_metrics(ImGui::GetIO(), 1280, 720, 1280, 720, 1.0F / 60.0F);
  ed::CanvasCamera camera;
  camera.fit_bounds(-6.0F, -6.0F, 6.0F, 6.0F, 1280.0F, 720.0F);
  const Scene scene;
  time_frames(state,
              [&] { draw_frame(renderer, gui, canvas, camera, 1280.0F, 720.0F, view, scene); });
  ed::imgui_backend_shutdown(gui);
  canvas.shutdown();
}
BENCHMARK(BM_NullBackendFrame)
    ->ArgName("scan")
    ->Arg(static_cast<int>(ScanView::none))
    ->Arg(static_cast<int>(ScanView::rays))
    ->Arg(static_cast<int>(ScanView::dots))
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond);

// An hour at 25 ms: 144,000 frames of 16 steps, one echo each; with `warned`, nine steps of
// every frame see nothing (a warning a frame, the open sky of a 10 m scanner in a hall).
constexpr std::size_t kHourFrames = 144000;
constexpr std::size_t kHourSteps = 16;

std::shared_ptr<const kv::replay::LwrRecording> hour_recording(bool warned) {
  auto r = std::make_shared<kv::replay::LwrRecording>();
  r->model = "MSR-1A";
  r->start_step = 0;
  r->end_step = static_cast<std::int32_t>(kHourSteps) - 1;
  r->front_step = 8;
  r->total_steps = 64;
  r->min_distance = 20;
  r->max_distance = 10000;
  r->scan_msec = 25;
  r->capture_mode = kv::replay::CaptureMode::DistanceIntensity;
  r->frames.set_max_distance(10000);
  kv::replay::LwrFrame f;  // no wall-clock time: no drift to report
  f.steps.resize(kHourSteps);
  for (std::size_t i = 0; i < kHourFrames; ++i) {
    f.timestamp_ms = static_cast<std::uint32_t>(i * 25);
    for (std::size_t s = 0; s < kHourSteps; ++s) {
      const bool empty = warned && s < 9;
      const std::uint32_t d = 1500 + static_cast<std::uint32_t>((i + s) % 500);
      f.steps[s] = kv::replay::make_step(
          empty ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{}
                : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{d, 400}},
          10000);
    }
    r->frames.push_back(f);
  }
  return r;
}

// A replay service with the hour open, standing on its first frame.
class HourReplay final : public ed::testing::StubReplayService {
 public:
  explicit HourReplay(bool warned)
      : recording_(hour_recording(warned)),
        analysis_(std::make_shared<const kv::replay::RecordingAnalysis>(
            kv::replay::analyze_recording(*recording_))) {}
  Status status() const override {
    Status s;
    s.loaded = true;
    s.frame_count = recording_->frames.size();
    s.path = "hour.lwr";
    return s;
  }
  std::shared_ptr<const kv::replay::LwrRecording> recording() const override { return recording_; }
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis() const override {
    return analysis_;
  }

 private:
  std::shared_ptr<const kv::replay::LwrRecording> recording_;
  std::shared_ptr<const kv::replay::RecordingAnalysis> analysis_;
};

// CPU time of this thread: a frame of tens of microseconds on a machine shared with other work
// is measured by what it costs, not by when it was let run.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The inspector in a pane of the replay tab's size (360 × 800), on the editor's fonts and the
// dark theme, over the hour with a warning in every frame and over the hour without, frame
// about: both see the same machine. Scrolled 600 px down, the health list fills most of the
// pane.
void BM_InspectorFrame(benchmark::State& state) {
  const auto scrolled = state.range(0) != 0;
  auto backend = std::make_unique<ed::gfx::NullBackend>();
  backend->set_recording(false);
  ed::gfx::Renderer renderer(std::move(backend), 1280, 900);
  ed::ImguiBackend gui;
  (void)ed::imgui_backend_init(gui, renderer, ed::editor_shader_folder(), [](ImGuiIO& io) {
    (void)ed::load_ui_fonts(io, ed::editor_fonts_folder());
  });
  ed::imgui_apply_frame_metrics(ImGui::GetIO(), 1280, 900, 1280, 900, 1.0F / 60.0F);
  ed::ui::active_palette = &ed::ui::dark_palette();
  HourReplay clean_replay(false);
  HourReplay warned_replay(true);
  ed::ReplayInspectorViewModel clean(clean_replay);
  ed::ReplayInspectorViewModel warned(warned_replay);
  clean.refresh();
  warned.refresh();
  // One pane a frame; the other, not drawn, waits hidden.
  const auto frame = [&](const char* pane, ed::ReplayInspectorViewModel& vm) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(900.0F, 60.0F));
    ImGui::SetNextWindowSize(ImVec2(360.0F, 800.0F));
    ImGui::Begin(pane, nullptr, ImGuiWindowFlags_NoDecoration);
    if (scrolled) ImGui::SetScrollY(600.0F);
    ed::draw_recording_inspector(vm);
    ImGui::End();
    ed::imgui_backend_render_frame(gui);
    renderer.frame();
  };
  for (int i = 0; i < kWarmFrames; ++i) {
    frame("##clean", clean);
    frame("##warned", warned);
  }
  std::vector<double> clean_ms;
  std::vector<double> warned_ms;
  for (auto _ : state) {
    double t0 = thread_cpu_ms();
    frame("##clean", clean);
    clean_ms.push_back(thread_cpu_ms() - t0);
    t0 = thread_cpu_ms();
    frame("##warned", warned);
    warned_ms.push_back(thread_cpu_ms() - t0);
  }
  std::sort(clean_ms.begin(), clean_ms.end());
  std::sort(warned_ms.begin(), warned_ms.end());
  const auto median = [](const std::vector<double>& ms) { return ms[ms.size() / 2]; };
  const auto p99 = [](const std::vector<double>& ms) { return ms[ms.size() * 99 / 100]; };
  state.counters["no_warnings_p50_ms"] = median(clean_ms);
  state.counters["no_warnings_p99_ms"] = p99(clean_ms);
  state.counters["warnings_p50_ms"] = median(warned_ms);
  state.counters["warnings_p99_ms"] = p99(warned_ms);
  state.counters["ratio"] = median(warned_ms) / median(clean_ms);
  state.counters["target_ratio"] = 1.2;
  state.counters["issues"] = static_cast<double>(warned_replay.analysis()->issues.size());
  ed::imgui_backend_shutdown(gui);
}
BENCHMARK(BM_InspectorFrame)
    ->ArgName("scrolled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
