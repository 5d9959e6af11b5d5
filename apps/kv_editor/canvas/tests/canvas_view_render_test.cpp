// One canvas frame on the null renderer: what each view submits, in which order, and what the
// scan cache keeps between frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas_view_render.h"
#include "ui/tests/headless_gui.h"
#include "platform/gfx_null_backend.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {
namespace {

using kv::scene::DataView;
using kv::scene::ScanColorScheme;
using Submission = gfx::NullBackend::Submission;

const std::filesystem::path kViewRenderShaders = KV_EDITOR_SHADER_DIR;
// Packed as 0xRRGGBB without alpha; the clear colour appends an opaque alpha byte.
constexpr std::uint32_t kBackground = 0x102030;

// Holds what one canvas frame needs: a recording backend, the renderer that owns it, the passes,
// the view under test and its inputs. A test changes `in` or calls scan(), then frame(), and
// inspects the returned submissions or the state of `canvas`. The inputs point at sibling members;
// the unique_ptr and the declared destructor rule out copies and implicit moves, so those pointers
// stay valid.
struct ViewRenderRig {
  // GL 4.5 has compute shaders, which core GL gained in 4.3. Passing 3, 3 gives a rig without
  // them.
  explicit ViewRenderRig(int gl_major = 4, int gl_minor = 5) : model(ViewportViewModel::Sources{}) {
    auto b = std::make_unique<gfx::NullBackend>(gl_major, gl_minor);
    // The raw pointer is taken before ownership moves into the renderer and stays usable only as
    // long as the renderer lives.
    backend = b.get();
    renderer = std::make_unique<gfx::Renderer>(std::move(b), 1280, 720);
    passes.init(*renderer, kViewRenderShaders, 1280, 720);
    // The canvas starts 24 px in from the left and top, which leaves 1280 - 24 by 720 - 24.
    in.viewport = {24.0F, 24.0F, 1256.0F, 696.0F};
    in.camera.zoom = 1.0F;
    in.background_rgb = kBackground;
    // Three different colours, so a test can tell from a dot's colour which echo it came from.
    in.palette.echo_1 = 0xFF0000FFU;
    in.palette.echo_2 = 0xFF00FF00U;
    in.palette.echo_3 = 0xFFFF0000U;
    in.model = &model;
    profile.geometry.first_step = 0;
    profile.geometry.front_step = 0;
    profile.geometry.angular_resolution_deg = 1.0F;
  }
  ~ViewRenderRig() {
    // Members are destroyed after this body, so the passes shut down here while their renderer
    // still exists.
    passes.shutdown();
    renderer->frame();
  }

  // Renders one frame and returns what it submitted.
  std::vector<Submission> frame() {
    // Drops what earlier frames and the setup recorded, so the result covers this frame alone.
    backend->clear_record();
    canvas.render(*renderer, passes, in);
    renderer->frame();
    return backend->submissions();
  }
  // A scan of `steps` steps, each with three echoes at 1, 2 and 3 m along x.
  void scan(std::uint32_t steps, std::uint64_t version, bool with_intensities = true) {
    // Replaces the earlier scan, so repeated calls do not accumulate steps.
    frame_data.result = {};
    for (std::uint32_t i = 0; i < steps; ++i) {
      kv::devices::EchoRecord r;
      r.count = 3;
      for (std::size_t k = 0; k < 3; ++k) {
        // Distances are in millimetres and positions in metres: echo slot 1 has 2000 and x = 2.
        // Steps are 0.1 m apart along y, so each slot forms a straight column.
        r.distance[k] = static_cast<std::uint16_t>(1000 * (k + 1));
        r.intensity[k] = with_intensities ? static_cast<std::uint16_t>(100 + 10 * i) : 0;
        r.position[k] = {static_cast<float>(k + 1), 0.1F * static_cast<float>(i)};
      }
      frame_data.result.distances.push_back(1000);
      frame_data.result.echoes.push_back(r);
      // Without intensities this list stays empty and the per-echo values are 0, the two signs of
      // a scan that carries none.
      if (with_intensities) frame_data.result.intensities.push_back(100);
    }
    // The inputs keep a pointer, so later edits of frame_data reach the canvas directly. The
    // cached scan follows the version, so a test that edits the data also gives a new version.
    in.scan.frame = &frame_data;
    in.scan.version = version;
    in.scan.profile = &profile;
  }

  testing::HeadlessGui gui{{.open_frame = true}};  // measurement and annotation labels
  gfx::NullBackend* backend = nullptr;
  std::unique_ptr<gfx::Renderer> renderer;
  CanvasRenderers passes;
  CanvasViewRenderer canvas;
  ViewportViewModel model;
  CanvasRenderInputs in;
  kv::devices::ScanFrame frame_data;
  kv::devices::DeviceProfile profile;
  kv::ecs::Registry registry;
};

// The draws of one view (compute dispatches left out).
std::vector<Submission> on_view(const std::vector<Submission>& all, std::uint16_t view) {
  // Submission order is kept, so tests can read the draw order from the indices.
  std::vector<Submission> out;
  for (const auto& s : all) {
    if (s.view == view && !s.compute) out.push_back(s);
  }
  return out;
}

bool is_lines(const Submission& s) { return (s.state & gfx::kStatePrimitiveLines) != 0; }

TEST(CanvasViewRender, EmptySceneClearsDrawsTheGridAndTonemaps) {
  ViewRenderRig rig;
  const auto all = rig.frame();
  const auto view0 = on_view(all, kCanvasSceneView);
  // The size is asserted before indexing; the same pattern guards the later tests.
  ASSERT_EQ(view0.size(), 1U);
  EXPECT_EQ(view0[0].program, rig.passes.grid.program().idx);
  EXPECT_EQ(view0[0].state, kGridState);
  const auto view1 = on_view(all, kCanvasPresentView);
  ASSERT_EQ(view1.size(), 1U);
  EXPECT_EQ(view1[0].program, rig.passes.post.program().idx);

  // The loop skips other views, so without this flag the test would pass even if the scene view
  // had never been set up.
  bool found = false;
  for (const auto& run : rig.backend->view_runs()) {
    if (run.view != kCanvasSceneView) continue;
    found = true;
    EXPECT_EQ(run.setup.rect_x, 24);
    EXPECT_EQ(run.setup.rect_y, 24);
    EXPECT_EQ(run.setup.rect_width, 1256);
    EXPECT_EQ(run.setup.rect_height, 696);
    // 0x102030 shifted up by one byte and filled with 0xFF gives 0x102030FF, opaque.
    EXPECT_EQ(run.setup.clear_rgba, (kBackground << 8) | 0xFFU);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(rig.canvas.lines().empty());
  EXPECT_TRUE(rig.canvas.triangles().empty());
}

TEST(CanvasViewRender, TheGridSwitchedOffLeavesOnlyTheClearAndTheTonemap) {
  ViewRenderRig rig;
  rig.in.show_grid = false;
  const auto all = rig.frame();
  // An empty list means no draws; the present view still gets its single draw.
  EXPECT_TRUE(on_view(all, kCanvasSceneView).empty());
  ASSERT_EQ(on_view(all, kCanvasPresentView).size(), 1U);

  // Back on: the next frame draws it again.
  rig.in.show_grid = true;
  const auto view0 = on_view(rig.frame(), kCanvasSceneView);
  ASSERT_EQ(view0.size(), 1U);
  EXPECT_EQ(view0[0].program, rig.passes.grid.program().idx);
}

TEST(CanvasViewRender, WithoutTheLineRendererOnlyTheViewIsSetUp) {
  ViewRenderRig rig;
  // The whole frame depends on this pass: without it neither the grid nor the tonemap is
  // submitted, and the scan is not built even though one is set.
  rig.passes.line.shutdown();
  rig.scan(4, 1);
  const auto all = rig.frame();
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(rig.canvas.rebuilds(), 0U);
}

TEST(CanvasViewRender, SceneEntitiesGoTrianglesFirstThenLines) {
  ViewRenderRig rig;
  const auto e = rig.registry.create();
  rig.registry.emplace_or_replace(e, scene::Transform2D{});
  rig.registry.emplace_or_replace(e, scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  rig.registry.emplace_or_replace(e, scene::Renderable{0xFF112233U, 0});
  rig.in.scene.registry = &rig.registry;
  const auto view0 = on_view(rig.frame(), kCanvasSceneView);
  // Both lists must hold something, otherwise the vertex counts below could match at zero and
  // prove nothing.
  ASSERT_FALSE(rig.canvas.triangles().empty());
  ASSERT_FALSE(rig.canvas.lines().empty());
  // The grid comes first, then the filled triangles, then the lines, so outlines lie over the
  // fills.
  ASSERT_EQ(view0.size(), 3U);
  EXPECT_EQ(view0[0].program, rig.passes.grid.program().idx);
  EXPECT_FALSE(is_lines(view0[1]));
  EXPECT_EQ(view0[1].num_vertices, rig.canvas.triangles().size());
  EXPECT_TRUE(is_lines(view0[2]));
  EXPECT_EQ(view0[2].num_vertices, rig.canvas.lines().size());
}

TEST(CanvasViewRender, AListThatDoesNotFitItsPrimitiveIsNotSubmitted) {
  ViewRenderRig rig;
  rig.in.scene.registry = &rig.registry;
  // The overlay leaves one vertex in the line list and two in the triangle list. Neither is a
  // multiple of its primitive's size, 2 and 3, so both draws are skipped while the lists keep
  // their content.
  rig.in.scene.overlay = [](LineList& lines, LineList& triangles) {
    lines.push({0.0F, 0.0F}, 0xFFFFFFFFU);
    triangles.add_line({0.0F, 0.0F}, {1.0F, 1.0F}, 0xFFFFFFFFU);
  };
  const auto view0 = on_view(rig.frame(), kCanvasSceneView);
  ASSERT_EQ(view0.size(), 1U);  // the grid alone
  EXPECT_EQ(rig.canvas.lines().size(), 1U);
  EXPECT_EQ(rig.canvas.triangles().size(), 2U);
}

TEST(CanvasViewRender, ThreeEchoLinesDispatchOnceAndRedrawFromTheCache) {
  ViewRenderRig rig;
  // The data view is left at its default, which draws the echoes as lines through the compute
  // pass.
  rig.scan(5, 7);
  const auto first = rig.frame();
  std::size_t computes = 0;
  for (const auto& s : first) computes += s.compute ? 1 : 0;
  EXPECT_EQ(computes, 1U);
  const auto view0 = on_view(first, kCanvasSceneView);
  ASSERT_EQ(view0.size(), 2U);
  // The vertices come from the buffer the compute pass fills, not from a list built on the CPU, so
  // their number is taken from the pass.
  EXPECT_EQ(view0[1].stream, gfx::StreamSource::dynamic_buffer);
  EXPECT_TRUE(is_lines(view0[1]));
  EXPECT_EQ(view0[1].num_vertices, rig.passes.ray.vertex_count());
  EXPECT_EQ(rig.canvas.rebuilds(), 1U);

  // With the same version the second frame draws the scan again but dispatches nothing, rebuilds
  // nothing and creates no new buffer.
  const std::size_t buffers = rig.backend->dynamic_buffers_created();
  const auto again = rig.frame();
  for (const auto& s : again) EXPECT_FALSE(s.compute);
  ASSERT_EQ(on_view(again, kCanvasSceneView).size(), 2U);
  EXPECT_EQ(rig.canvas.rebuilds(), 1U);
  EXPECT_EQ(rig.backend->dynamic_buffers_created(), buffers);

  // A changed version alone is enough to rebuild, although the scan data is the same.
  rig.in.scan.version = 8;
  rig.frame();
  EXPECT_EQ(rig.canvas.rebuilds(), 2U);
}

TEST(CanvasViewRender, ThreeEchoDotsBecomeOneInstancePerEcho) {
  ViewRenderRig rig;
  rig.scan(4, 1);
  rig.in.view.data_view = DataView::dots;
  const auto view0 = on_view(rig.frame(), kCanvasSceneView);
  // Four steps with three echoes give 12 instances, ordered by step and then by echo. Instance 7
  // is step 2, echo 1, so x is 2 and the distance 2000.
  ASSERT_EQ(rig.canvas.dot_instances().size(), 12U);
  for (std::size_t i = 0; i < 12; ++i) {
    const ScanDotInstance& dot = rig.canvas.dot_instances()[i];
    EXPECT_FLOAT_EQ(dot.echo, static_cast<float>(i % 3)) << i;
    EXPECT_FLOAT_EQ(dot.x, static_cast<float>(i % 3 + 1)) << i;
    EXPECT_FLOAT_EQ(dot.distance, static_cast<float>(1000 * (i % 3 + 1))) << i;
  }
  EXPECT_EQ(rig.canvas.dot_instances()[0].color, rig.in.palette.echo_1);
  EXPECT_EQ(rig.canvas.dot_instances()[2].color, rig.in.palette.echo_3);
  ASSERT_EQ(view0.size(), 2U);
  EXPECT_EQ(view0[1].program, rig.passes.dots.program().idx);
  // One instanced draw covers the 12 dots.
  EXPECT_EQ(view0[1].num_instances, 12U);

  // A zoom change rebuilds the dots; the same zoom does not.
  rig.frame();
  EXPECT_EQ(rig.canvas.rebuilds(), 1U);
  rig.in.camera.zoom = 2.0F;
  rig.frame();
  EXPECT_EQ(rig.canvas.rebuilds(), 2U);
}

TEST(CanvasViewRender, BelowComputeTheLinesViewDrawsNoScanButDotDiscsStillDraw) {
  ViewRenderRig rig(3, 3);
  rig.passes.dots.shutdown();  // the dot pass missing too: discs on the triangle path
  rig.scan(3, 1);
  // The lines view needs compute, which this rig does not offer, so the scan is left out without
  // affecting the grid.
  EXPECT_EQ(on_view(rig.frame(), kCanvasSceneView).size(), 1U);  // the grid alone

  rig.in.view.data_view = DataView::dots;
  const auto view0 = on_view(rig.frame(), kCanvasSceneView);
  // Switching the view with the version unchanged is enough to bring the scan in.
  ASSERT_EQ(view0.size(), 2U);
  EXPECT_FALSE(is_lines(view0[1]));
  EXPECT_EQ(view0[1].num_vertices, 9U * 8U * 3U);  // nine echoes, 8 triangles each
  EXPECT_EQ(rig.canvas.scan_list().size(), 9U * 8U * 3U);
}

TEST(CanvasViewRender, HiddenClustersAreZeroedAndForgottenUnderAnotherScheme) {
  ViewRenderRig rig;
  // Two clusters of ten steps each along the first echo slot, far apart.
  rig.scan(20, 1);
  // Neighbours within a group are 0.1 m apart and the groups about 4 m, so the clustering has a
  // clear gap to split at. A count of 1 makes each step contribute one dot.
  for (std::uint32_t i = 0; i < 20; ++i) {
    auto& r = rig.frame_data.result.echoes[i];
    r.count = 1;
    r.distance = {static_cast<std::uint16_t>(i < 10 ? 1000 : 5000), 0, 0};
    r.intensity = {100, 0, 0};
    r.position[0].first = i < 10 ? 1.0F : 5.0F;
  }
  rig.in.view.data_view = DataView::dots;
  rig.in.view.scan_color_scheme = ScanColorScheme::cluster;
  rig.frame();
  ASSERT_EQ(rig.model.cluster_count, 2U);
  EXPECT_EQ(rig.canvas.dot_instances().size(), 20U);

  rig.model.hidden_clusters.insert(1);
  // The raised version forces a rebuild, so the check does not rest on the change of the hidden
  // set alone.
  rig.in.scan.version = 2;
  rig.frame();
  ASSERT_EQ(rig.canvas.dot_instances().size(), 10U);
  // Ids start at 1 and cluster 1 is the near group, so only the ten dots at 5000 remain.
  for (const auto& dot : rig.canvas.dot_instances()) EXPECT_FLOAT_EQ(dot.distance, 5000.0F);
  EXPECT_TRUE(rig.model.cluster_legend_visible);

  // Only the scheme changes here, not the version, yet the dots are rebuilt: the hidden set is
  // emptied and the count returns to 20. The cluster legend gives way to the colour scale.
  rig.in.view.scan_color_scheme = ScanColorScheme::distance;
  rig.frame();
  EXPECT_TRUE(rig.model.hidden_clusters.empty());
  EXPECT_EQ(rig.canvas.dot_instances().size(), 20U);
  EXPECT_TRUE(rig.model.legend_visible);
  EXPECT_FALSE(rig.model.cluster_legend_visible);
}

TEST(CanvasViewRender, IntensitySchemeWithoutIntensitiesColoursByEcho) {
  ViewRenderRig rig;
  rig.scan(3, 1, /*with_intensities=*/false);
  rig.in.view.data_view = DataView::dots;
  rig.in.view.scan_color_scheme = ScanColorScheme::intensity;
  rig.frame();
  // The model reports the scheme in effect, not the requested one. Colouring by echo has no value
  // scale, so the legend stays hidden as well.
  EXPECT_EQ(rig.model.scheme, ScanColorScheme::echo_number);
  EXPECT_FALSE(rig.model.legend_visible);
  ASSERT_EQ(rig.canvas.dot_instances().size(), 9U);
  EXPECT_EQ(rig.canvas.dot_instances()[1].color, rig.in.palette.echo_2);
}

TEST(CanvasViewRender, PolylinesNeedTwoSteps) {
  ViewRenderRig rig;
  rig.in.view.data_view = DataView::polylines;
  rig.scan(1, 1);
  // A single step has no neighbour to connect to, so no segment arises and only the grid is drawn.
  EXPECT_EQ(on_view(rig.frame(), kCanvasSceneView).size(), 1U);
  EXPECT_TRUE(rig.canvas.scan_list().empty());

  rig.scan(4, 2);
  const auto view0 = on_view(rig.frame(), kCanvasSceneView);
  ASSERT_EQ(view0.size(), 2U);
  EXPECT_TRUE(is_lines(view0[1]));
  // Four steps have three gaps, so 3 slots * 3 segments * 2 vertices = 18.
  EXPECT_EQ(rig.canvas.scan_list().size(), 3U * 3U * 2U);  // three slots, three segments each
}

TEST(CanvasViewRender, NoScanWithoutAVersionButTheSceneStillDraws) {
  ViewRenderRig rig;
  rig.scan(4, 0);  // a workspace that is not delivering
  const auto e = rig.registry.create();
  rig.registry.emplace_or_replace(e, scene::Transform2D{});
  rig.registry.emplace_or_replace(e, scene::ShapeGeometry::rectangle(2.0F, 1.0F));
  rig.registry.emplace_or_replace(e, scene::Renderable{0xFF112233U, 0});
  rig.in.scene.registry = &rig.registry;
  rig.frame();
  // Version 0 stands for no scan: frame and profile are set, but nothing is built from them.
  EXPECT_EQ(rig.canvas.rebuilds(), 0U);
  EXPECT_FALSE(rig.canvas.triangles().empty());
}

TEST(CanvasViewRender, SessionRangesRestartWhenTheStreamGoesBack) {
  ViewRenderRig rig;
  rig.in.view.scan_color_scheme = ScanColorScheme::distance;
  rig.scan(3, 5);
  rig.frame();
  ASSERT_TRUE(rig.canvas.ranges().session_distance.valid);
  EXPECT_FLOAT_EQ(rig.canvas.ranges().session_distance.max, 3000.0F);
  // Only the distances change and the positions stay, because the ranges are taken from the
  // distances.
  for (auto& r : rig.frame_data.result.echoes) r.distance = {500, 600, 700};
  rig.in.scan.version = 6;
  rig.frame();
  // The session range grows by union: 1000..3000 joined with 500..700 gives 500..3000.
  EXPECT_FLOAT_EQ(rig.canvas.ranges().session_distance.min, 500.0F);
  EXPECT_FLOAT_EQ(rig.canvas.ranges().session_distance.max, 3000.0F);
  // Version 1 after 6 counts as a new stream, so the session range starts over from the current
  // frame and its maximum falls from 3000 to 700.
  rig.in.scan.version = 1;  // restarted
  rig.frame();
  EXPECT_FLOAT_EQ(rig.canvas.ranges().session_distance.max, 700.0F);
}

}  // namespace
}  // namespace kv::editor
