// Per pointer motion of the canvas tools: gizmo hit test, entity pick (with 100 text labels)
// and the drag snap over 100, 1,000 and 10,000 shapes; the scan-step pick at 4320 steps with
// three echoes. Target: well under 1 ms a motion at 1,000 shapes.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>

#include "kv/scene/components.h"
#include "tools/canvas_hit_testing.h"

namespace {

using kv::editor::ToolContext;
namespace sc = kv::scene;

// Times the queries that canvas tools make for a pointer position, with the fixtures built outside
// the timed loops. Scene fills a registry with a chosen number of shapes plus a fixed set of
// labels, and lends its own members to the tool context that the handle test and the entity pick
// take. The snap benchmark reads the registry directly, while the scan-step pick uses no scene and
// builds its own geometry and echoes. GuiContext keeps an ImGui frame open for as long as the
// entity pick runs.
struct Scene {
  kv::ecs::Registry registry;
  kv::scene::CommandHistory history;
  kv::editor::CanvasCamera camera;
  kv::editor::GuideLists guides;
  bool flag = false;

  explicit Scene(int shapes) {
    for (int i = 0; i < shapes; ++i) {
      const auto e = registry.create();
      // Shapes fill rows of 100, spaced 0.7 apart. Shape 250 is column 50 of row 2, at x = 0 and y
      // = -33.6; the integer division by 100 gives the row.
      const float x = static_cast<float>(i % 100) * 0.7F - 35.0F;
      const float y = static_cast<float>(i / 100) * 0.7F - 35.0F;
      registry.emplace_or_replace(e, sc::Transform2D{x, y, 0.3F, 1.0F, 1.0F});
      registry.emplace_or_replace(e, i % 2 == 0 ? sc::ShapeGeometry::rectangle(0.4F, 0.3F)
                                                : sc::ShapeGeometry::ellipse(0.2F, 0.1F));
      registry.emplace<sc::Selectable>(e);
      registry.emplace<sc::Obstacle>(e);
      // Exactly one shape is selected, the one at (-35, -35), whatever the scene's size.
      if (i == 0) registry.emplace<sc::Selected>(e);
    }
    for (int i = 0; i < 100; ++i) {
      const auto e = registry.create();
      registry.emplace_or_replace(e, sc::Transform2D{static_cast<float>(i) * 0.5F, 20.0F});
      registry.emplace_or_replace(e, sc::TextLabel{"Label " + std::to_string(i)});
      registry.emplace<sc::Annotation>(e);
      registry.emplace<sc::Selectable>(e);
    }
  }

  ToolContext context() {
    ToolContext ctx{registry, history};
    // The context points at members of this Scene, so the Scene must outlive it and stay where it
    // is.
    ctx.camera = &camera;
    ctx.viewport_width = 1280.0F;
    ctx.viewport_height = 720.0F;
    ctx.guide_snap = &flag;
    ctx.guides = &guides;
    return ctx;
  }
};

class GuiContext {
 public:
  GuiContext() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0F, 720.0F);
    // A null name stops ImGui from loading or saving a settings file, which could carry state
    // between runs.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Called for its side effect of building the font atlas, which has to exist before NewFrame;
    // the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The frame stays open until the destructor ends it, so ImGui has a current font in between.
    ImGui::NewFrame();
  }
  ~GuiContext() {
    ImGui::EndFrame();
    ImGui::DestroyContext(context_);
  }

 private:
  ImGuiContext* context_;
};

void BM_HitTestHandle(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  const auto ctx = scene.context();
  for (auto _ : state) {
    // The point is 0.1 on each axis from the selected shape's position.
    benchmark::DoNotOptimize(kv::editor::hit_test_handle({-34.9F, -34.9F}, ctx));
  }
}
BENCHMARK(BM_HitTestHandle)->Arg(100)->Arg(1000)->Arg(10000);

void BM_PickEntity(benchmark::State& state) {
  GuiContext gui;
  Scene scene(static_cast<int>(state.range(0)));
  const auto ctx = scene.context();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kv::editor::pick_entity({100.0F, 100.0F}, ctx));
  }
}
BENCHMARK(BM_PickEntity)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SmartSnap(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  const std::vector<kv::ecs::Entity> excluded{0};
  const std::vector<float> guides{1.0F, 2.0F, 3.0F};
  kv::editor::SmartSnapInput in;
  in.point = {3.33F, 4.44F};
  // The input holds pointers to these vectors, so they must live until the loop ends.
  in.excluded = &excluded;
  in.vertical_guides = &guides;
  in.horizontal_guides = &guides;
  in.pixel_size = 0.02F;
  in.options = {1.0F, true, true, true, 8.0F};
  for (auto _ : state) benchmark::DoNotOptimize(kv::editor::smart_snap(scene.registry, in));
}
BENCHMARK(BM_SmartSnap)->Arg(100)->Arg(1000)->Arg(10000);

void BM_PickScanStep(benchmark::State& state) {
  kv::devices::DeviceProfile::Geometry g;
  g.first_step = 0;
  g.last_step = 4319;
  g.front_step = 2160;
  g.angular_resolution_deg = 360.0F / 4320.0F;
  kv::devices::ScanResult scan;
  scan.distances.assign(4320, 5000);
  scan.echoes.resize(4320);
  for (std::size_t i = 0; i < 4320; ++i) {
    // The front step lies at angle 0 and a step is 1/12 of a degree: step 3240 is 1080 steps on,
    // at 90 degrees, so its first echo sits at about (0, 5). Positions have to follow the same
    // geometry that the query is given.
    const double a = (static_cast<double>(i) - 2160.0) * g.angular_resolution_deg * M_PI / 180.0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Echoes lie at 5, 6 and 7, stored as distances 5000, 6000 and 7000; the first matches the
      // flat distances array.
      const float r = 5.0F + static_cast<float>(k);
      scan.echoes[i].distance[k] = static_cast<std::uint16_t>(r * 1000.0F);
      scan.echoes[i].position[k] = {r * static_cast<float>(std::cos(a)),
                                    r * static_cast<float>(std::sin(a))};
    }
    scan.echoes[i].count = 3;
  }
  kv::editor::StepPickQuery q;
  q.geometry = &g;
  q.scan = &scan;
  q.viewport_width = 1280.0F;
  q.viewport_height = 720.0F;
  q.pointer_x = 1000.0F;
  q.pointer_y = 100.0F;
  for (auto _ : state) benchmark::DoNotOptimize(kv::editor::pick_scan_step(q));
}
BENCHMARK(BM_PickScanStep);

}  // namespace

BENCHMARK_MAIN();
