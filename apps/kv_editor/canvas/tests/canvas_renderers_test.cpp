// The five canvas passes on the null renderer: readiness and its messages, limits, uniforms.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"
#include "canvas/canvas_renderers.h"
#include "platform/gfx_null_backend.h"

namespace kv::editor {
namespace {

// The directory comes from a build definition. Tests that need missing shaders pass an empty
// temporary directory instead.
const std::filesystem::path kRendererShaders = KV_EDITOR_SHADER_DIR;

// Bundles a renderer on the null backend with the canvas passes. passes is declared last and so
// destroyed first, while the renderer it was initialised with still exists.
struct RendererRig {
  explicit RendererRig(gfx::Renderer::Limits limits = {}, int gl_major = 4, int gl_minor = 5) {
    auto b = std::make_unique<gfx::NullBackend>(gl_major, gl_minor);
    // The raw pointer is taken before the move; the renderer owns the backend from then on, and
    // the pointer serves only to inspect it.
    backend = b.get();
    renderer = std::make_unique<gfx::Renderer>(std::move(b), 1280, 720, limits);
  }
  gfx::NullBackend* backend = nullptr;
  std::unique_ptr<gfx::Renderer> renderer;
  CanvasRenderers passes;
};

// Three 32-byte echoes per ray, the first one present.
struct Echo {
  float x = 0.0F;
  float y = 0.0F;
  float intensity = 0.0F;
  float distance = 0.0F;
  std::uint32_t color = 0;
  std::uint32_t zero[3] = {0, 0, 0};
};
// The rays are handed over through an untyped pointer, so nothing else would catch a wrong size:
// five 4-byte fields and 12 bytes of padding make 32.
static_assert(sizeof(Echo) == 32);

// Sixteen bytes per vertex, which the shortage test uses to size its transient buffer.
struct Vertex {
  float x, y, z;
  std::uint32_t color;
};
struct Vertices {
  std::vector<Vertex> vertices;
};

std::vector<Echo> rays(std::uint32_t n) {
  // The count is widened before it is multiplied, so three echoes per ray cannot wrap in 32 bits.
  // The second and third echo of each ray stay all zero.
  std::vector<Echo> echoes(std::size_t{n} * 3);
  for (std::uint32_t i = 0; i < n; ++i) {
    echoes[i * 3].x = 1.0F;
    echoes[i * 3].intensity = 500.0F;
    echoes[i * 3].distance = 1000.0F;
  }
  return echoes;
}

TEST(CanvasRenderers, AllPassesReadyWithTheirShaders) {
  RendererRig rig;
  kv::test::LogWatch log;
  EXPECT_TRUE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  // The whole log is compared, so both the order in which the passes start and the absence of any
  // further message are checked.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"line renderer ready", "grid renderer ready",
                                      "post-process: initialized (1280x720 HDR target)",
                                      "ray-geometry compute ready (multi-echo + intensity alpha)",
                                      "scan dot quad renderer ready"}));
  EXPECT_TRUE(rig.passes.line.program().valid());
  EXPECT_TRUE(rig.passes.grid.program().valid());
  EXPECT_TRUE(rig.passes.post.has_target());
  EXPECT_TRUE(rig.passes.ray.program().valid());
  EXPECT_EQ(rig.passes.ray.capacity(), 2048U);
  EXPECT_TRUE(rig.passes.dots.program().valid());
  rig.passes.shutdown();
  rig.passes.shutdown();  // twice is harmless
  // A frame follows the shutdown before the resources are counted; by then nothing the passes
  // created may be left.
  rig.renderer->frame();
  EXPECT_EQ(rig.renderer->live_resources(), 0U);
}

TEST(CanvasRenderers, MissingShaderFilesLogTheirPathThenThePassWarning) {
  RendererRig rig;
  const kv::test::TempDir dir;
  const auto missing = [&dir](const char* stem) {
    return "shader not found: " + (dir.path() / (std::string(stem) + ".glsl")).string();
  };
  kv::test::LogWatch log;
  // init returns false but does not stop at the first failure: each of the five passes is tried
  // and logs its own warning, so one missing shader does not keep the others from starting.
  EXPECT_FALSE(rig.passes.init(*rig.renderer, dir.path(), 1280, 720));
  EXPECT_EQ(
      log.messages(),
      (std::vector<std::string>{
          missing("vs_line"), missing("fs_line"),
          "line renderer not ready; scene lines will not be drawn.", missing("vs_grid_screenspace"),
          missing("fs_grid_screenspace"), "grid renderer not ready; grid will not be drawn.",
          missing("vs_post_process"), missing("fs_tonemap"),
          "post-process not ready; scene will render directly to backbuffer.",
          missing("cs_ray_geometry"),
          "ray-geometry compute not ready; scan rays fall back to CPU tessellation.",
          missing("vs_scan_dot_quad"), missing("fs_scan_dot_quad"),
          "scan dot quad renderer not ready; dot view will be unavailable."}));
  EXPECT_FALSE(rig.passes.line.program().valid());
  EXPECT_FALSE(rig.passes.post.has_target());
  // A failed start must not leave anything behind in the renderer.
  EXPECT_EQ(rig.renderer->live_resources(), 0U);
}

TEST(CanvasRenderers, BelowGlFourThreeOnlyTheRayPassIsNotReady) {
  // OpenGL has compute shaders in core from 4.3 on, so a 3.3 context rules out the ray pass while
  // the passes that draw with vertex and fragment shaders still start.
  RendererRig rig({}, 3, 3);
  kv::test::LogWatch log;
  EXPECT_FALSE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"line renderer ready", "grid renderer ready",
                                      "post-process: initialized (1280x720 HDR target)",
                                      "ray-geometry compute not ready; scan rays fall back to CPU "
                                      "tessellation.",
                                      "scan dot quad renderer ready"}));
  EXPECT_FALSE(rig.passes.ray.program().valid());
  // Dispatching on a pass that is not ready does nothing and leaves the vertex count at 0, so a
  // later draw has nothing to submit.
  rig.passes.ray.dispatch({});
  EXPECT_EQ(rig.passes.ray.vertex_count(), 0U);
}

TEST(CanvasRenderers, FailedLinksAreReportedPerPass) {
  RendererRig rig;
  // Has to be set before init, because that is where the programs are linked.
  rig.backend->fail_links(true);
  kv::test::LogWatch log;
  EXPECT_FALSE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  std::vector<std::string> ours;
  for (const auto& m : log.messages()) {
    // The general link failure lines are filtered out, leaving what the passes themselves report:
    // one line for the program and one for its consequence.
    if (!m.starts_with("program link failed")) ours.push_back(m);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "failed to create bgfx program for line renderer",
                      "line renderer not ready; scene lines will not be drawn.",
                      "failed to create bgfx program for grid renderer",
                      "grid renderer not ready; grid will not be drawn.",
                      "post-process: failed to create tonemap program",
                      "post-process not ready; scene will render directly to backbuffer.",
                      "ray-geometry compute: failed to create program",
                      "ray-geometry compute not ready; scan rays fall back to CPU tessellation.",
                      "failed to create bgfx program for scan dot quad renderer",
                      "scan dot quad renderer not ready; dot view will be unavailable."}));
}

TEST(CanvasRenderers, RayBuffersGrowToTheLargestScanAndAreReused) {
  RendererRig rig;
  ASSERT_TRUE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  auto& ray = rig.passes.ray;
  // Counted after init, so the differences below cover only buffers made by growing.
  const auto created = rig.backend->dynamic_buffers_created();
  // One ray more than the initial capacity of 2048, the smallest scan that forces new buffers.
  const auto big = rays(2049);
  RayGeometryParams p;
  p.ray_count = 2049;
  p.rays = big.data();
  p.origin_x = 0.5F;
  p.base_color = 0xFF0000FFU;
  p.intensity_max = 62500.0F;
  p.range_min = 0.0F;
  p.range_max = 1.0F;
  p.scheme = 1;
  p.theme = 3;
  p.filter_min_t = -1.0F;
  p.filter_max_t = 2.0F;
  ray.dispatch(p);
  // The capacity grows to exactly what the scan needs, not to a rounded or doubled size, and two
  // buffers are made for it.
  EXPECT_EQ(ray.capacity(), 2049U);
  EXPECT_EQ(rig.backend->dynamic_buffers_created(), created + 2);
  // Six vertices per ray, drawn as lines, are three segments, one for each echo slot.
  EXPECT_EQ(ray.vertex_count(), 6U * 2049U);
  ray.draw_output(rig.passes.line);

  const auto small = rays(100);
  p.ray_count = 100;
  p.rays = small.data();
  ray.dispatch(p);
  // A smaller scan keeps the larger buffers; only the vertex count follows it, down to 6 * 100 =
  // 600.
  EXPECT_EQ(ray.capacity(), 2049U);
  EXPECT_EQ(rig.backend->dynamic_buffers_created(), created + 2);
  EXPECT_EQ(ray.vertex_count(), 600U);

  // An empty scan must reset the vertex count. Otherwise the next draw would show the previous
  // scan's rays again.
  p.ray_count = 0;
  ray.dispatch(p);
  EXPECT_EQ(ray.vertex_count(), 0U);
  ray.draw_output(rig.passes.line);  // draws nothing
  rig.renderer->frame();

  const auto& subs = rig.backend->submissions();
  ASSERT_EQ(subs.size(), 3U);  // dispatch, its lines, the second dispatch
  EXPECT_TRUE(subs[0].compute);
  // The group count is the ray count over 64, rounded up: 2049 rays need 33 groups, and the 100
  // rays below need 2.
  EXPECT_EQ(subs[0].groups, (std::array<std::uint32_t, 3>{33, 1, 1}));
  EXPECT_EQ(subs[0].uniforms.at("u_scan_origin"), (std::vector<float>{0.5F, 0, 0, 0}));
  // The packed colour has red in its lowest byte, so 0xFF0000FF is opaque red.
  EXPECT_EQ(subs[0].uniforms.at("u_base_color"), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(subs[0].uniforms.at("u_echo_tint"), (std::vector<float>{0.083F, 0.167F, 0.85F, 0.7F}));
  const auto& intensity = subs[0].uniforms.at("u_intensity");
  // The intensity scale is logarithmic, and its reciprocal is computed once on the CPU; 625 is the
  // maximum of 62500 divided by 100.
  EXPECT_FLOAT_EQ(intensity[1], 1.0F / std::log(1.0F + 625.0F));
  EXPECT_EQ(intensity[3], 2049.0F);
  // Scheme, range start, reciprocal of the range's span, theme: the range 0 to 1 gives a
  // reciprocal of 1.
  EXPECT_EQ(subs[0].uniforms.at("u_color_map"), (std::vector<float>{1, 0, 1, 3}));
  // The filter bounds -1 and 2 arrive clamped to 0 and 1. Before them come the lowest intensity
  // and the reciprocal of the intensity span.
  EXPECT_EQ(subs[0].uniforms.at("u_color_map2"), (std::vector<float>{0, 1.0F / 62500.0F, 0, 1}));
  EXPECT_FALSE(subs[1].compute);
  EXPECT_EQ(subs[1].num_vertices, 6U * 2049U);
  EXPECT_EQ(subs[1].state, kCanvasState | gfx::kStatePrimitiveLines);
  EXPECT_EQ(subs[2].groups, (std::array<std::uint32_t, 3>{2, 1, 1}));
}

TEST(CanvasRenderers, ALineShortageLogsOnceADotShortageEveryTime) {
  gfx::Renderer::Limits limits;
  // Room for ten 16-byte vertices and for two 32-byte dot instances, so 12 vertices and 3 dots are
  // too many while 6 vertices fit.
  limits.transient_vertex_bytes = 16 * 10;
  limits.instance_bytes = 32 * 2;
  RendererRig rig(limits);
  ASSERT_TRUE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  Vertices big;
  big.vertices.assign(12, Vertex{0, 0, 0, 0xFFFFFFFFU});
  Vertices fits;
  fits.vertices.assign(6, Vertex{0, 0, 0, 0xFFFFFFFFU});
  std::vector<ScanDotInstance> dots(3);
  ScanDotParams dp;
  dp.viewport_width = 1280;
  dp.viewport_height = 720;

  kv::test::LogWatch log;
  rig.passes.line.submit(big);
  rig.passes.line.submit(big);
  // A refused batch takes no room, so the smaller one after it still goes through.
  rig.passes.line.submit(fits);
  rig.passes.dots.submit(dots, dp);
  rig.passes.dots.submit(dots, dp);
  rig.renderer->frame();
  // Even in a new frame the line pass stays silent about a further shortage, while the dot pass
  // has logged each of its two.
  rig.passes.line.submit(big);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "submit dropped 12 vertices: transient VB exhausted (avail=10)",
                                "scan dots dropped: instance buffer exhausted (2 < 3)",
                                "scan dots dropped: instance buffer exhausted (2 < 3)"}));
  // A batch that does not fit is dropped whole and not cut to the ten vertices available, so the
  // six that fit are the only draw.
  ASSERT_EQ(rig.backend->submissions().size(), 1U);
  EXPECT_EQ(rig.backend->submissions()[0].num_vertices, 6U);
  EXPECT_EQ(rig.backend->submissions()[0].state, kCanvasState);
}

TEST(CanvasRenderers, DotsCarryTheirColouringUniforms) {
  RendererRig rig;
  ASSERT_TRUE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  std::vector<ScanDotInstance> dots(5);
  ScanDotParams p;
  p.scheme = kv::scene::ScanColorScheme::distance;
  p.theme = kv::scene::ScanColorTheme::rainbow;
  // Packed with alpha on top and red at the bottom: opaque red, green with alpha 128, and blue
  // with alpha 0.
  p.echo_colors = {0xFF0000FFU, 0x8000FF00U, 0x00FF0000U};
  p.distance_min = 1000.0F;
  p.distance_max = 1000.0F;  // empty span: reciprocal 0
  p.intensity_min = 0.0F;
  p.intensity_max = 4.0F;
  p.filter_min_t = -0.5F;
  p.filter_max_t = 1.5F;
  p.viewport_width = 0.5F;  // below one pixel: counts as one
  p.viewport_height = 720.0F;
  p.dot_radius_px = 3.0F;
  rig.passes.dots.submit(dots, p);
  ScanDotParams zero = p;
  // A radius of 0 draws nothing, which is why a single submission is expected below.
  zero.dot_radius_px = 0.0F;
  rig.passes.dots.submit(dots, zero);
  rig.renderer->frame();
  ASSERT_EQ(rig.backend->submissions().size(), 1U);
  const auto& s = rig.backend->submissions()[0];
  EXPECT_EQ(s.num_instances, 5U);
  EXPECT_EQ(s.num_vertices, 4U);
  EXPECT_EQ(s.state, kCanvasState | gfx::kStatePrimitiveTriStrip);
  // The radius is followed by the reciprocal viewport size; the width of 0.5 counts as 1 and keeps
  // the second value at 1 instead of 2.
  EXPECT_EQ(s.uniforms.at("u_dot_view"), (std::vector<float>{3.0F, 1.0F, 1.0F / 720.0F, 0.0F}));
  EXPECT_EQ(s.uniforms.at("u_color_map"), (std::vector<float>{1, 1000, 0, 3}));
  // An intensity span of 4 gives 0.25, and the filter bounds -0.5 and 1.5 are clamped to 0 and 1.
  EXPECT_EQ(s.uniforms.at("u_color_map2"), (std::vector<float>{0, 0.25F, 0, 1}));
  const auto& echo = s.uniforms.at("u_echo_colors");
  // Three colours of four floats each: index 7 is the second echo's alpha and index 10 the third
  // echo's blue.
  ASSERT_EQ(echo.size(), 12U);
  EXPECT_EQ(echo[0], 1.0F);
  EXPECT_FLOAT_EQ(echo[7], 128.0F / 255.0F);
  EXPECT_EQ(echo[10], 1.0F);
}

TEST(CanvasRenderers, GridSendsItsStepOnlyWhenItChangesAndFadesItsAlphas) {
  RendererRig rig;
  ASSERT_TRUE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  CanvasPalette palette;
  palette.grid_dot = pack_rgb(0x9faab8, 20);
  palette.grid_minor = pack_rgb(0x9faab8, 9);
  palette.grid_major = pack_rgb(0x9faab8, 22);
  palette.grid_axis = pack_rgb(0x3d8bec, 48);
  CanvasCamera camera;
  camera.zoom = 1.0F;
  rig.passes.grid.draw(camera, 1280.0F, 720.0F, palette);
  rig.passes.grid.draw(camera, 1280.0F, 720.0F, palette);
  // Zooming far out changes the grid step, so the parameters have to be sent again; the repeated
  // draw before it leaves them out.
  camera.zoom = 0.05F;
  rig.passes.grid.draw(camera, 1280.0F, 720.0F, palette);
  rig.renderer->frame();
  const auto& subs = rig.backend->submissions();
  ASSERT_EQ(subs.size(), 3U);
  const float minor = compute_grid_spacing(CanvasCamera{0, 0, 1.0F}, 720.0F).minor;
  EXPECT_EQ(subs[0].uniforms.at("u_grid_params"), (std::vector<float>{minor, 10, 1, 1}));
  EXPECT_FALSE(subs[1].uniforms.contains("u_grid_params"));
  EXPECT_TRUE(subs[2].uniforms.contains("u_grid_params"));
  // At zoom 1 the view reaches 6 m above and below its centre, and the width follows from the
  // aspect ratio.
  EXPECT_EQ(subs[0].uniforms.at("u_grid_world"),
            (std::vector<float>{0, 0, 6.0F * 1280.0F / 720.0F, 6.0F}));
  EXPECT_EQ(subs[0].state, kGridState);
  EXPECT_EQ(subs[0].num_vertices, 6U);
  // The axis keeps its alpha; the others fade with the step's size on screen.
  const float m = minor * 1.0F * 720.0F / 12.0F;
  // The smoothstep curve, flat at both ends: 0.5 maps to (3 - 1) * 0.25 = 0.5.
  const auto s = [](float f) { return (3.0F - 2.0F * f) * f * f; };
  // Dots and minor lines fade in as the step grows from 4 to 24 px; major lines, ten steps apart,
  // do so from 20 to 40 px.
  const float s1 = s(std::clamp((m - 4.0F) / 20.0F, 0.0F, 1.0F));
  const float s2 = s(std::clamp((10.0F * m - 20.0F) / 20.0F, 0.0F, 1.0F));
  EXPECT_FLOAT_EQ(subs[0].uniforms.at("u_grid_color_dot")[3], 20.0F / 255.0F * s1);
  EXPECT_FLOAT_EQ(subs[0].uniforms.at("u_grid_color_minor")[3], 9.0F / 255.0F * s1);
  EXPECT_FLOAT_EQ(subs[0].uniforms.at("u_grid_color_major")[3], 22.0F / 255.0F * s2);
  EXPECT_FLOAT_EQ(subs[0].uniforms.at("u_grid_color_axis")[3], 48.0F / 255.0F);
}

TEST(CanvasRenderers, WithoutThePostProcessTheSceneGoesStraightToTheBackBuffer) {
  RendererRig rig;
  const kv::test::TempDir dir;
  // The empty directory makes init fail, and the tone-map call that follows must then submit
  // nothing.
  ASSERT_FALSE(rig.passes.post.init(*rig.renderer, dir.path(), 1280, 720));
  rig.passes.post.submit_tonemap();
  begin_canvas_view(*rig.renderer, rig.passes.post, CanvasCamera{}, 0, 0, 1280, 720, 0x0D1117);
  rig.renderer->frame();
  EXPECT_TRUE(rig.backend->submissions().empty());
  ASSERT_EQ(rig.backend->view_runs().size(), 1U);  // view 0, touched, not cleared
  EXPECT_EQ(rig.backend->view_runs()[0].setup.clear_flags, 0);
  // An invalid frame buffer handle stands for the back buffer.
  EXPECT_FALSE(rig.backend->view_runs()[0].setup.frame_buffer.valid());
}

TEST(CanvasRenderers, ACanvasFrameClearsTheTargetAndToneMapsIt) {
  RendererRig rig;
  ASSERT_TRUE(rig.passes.init(*rig.renderer, kRendererShaders, 1280, 720));
  CanvasCamera camera;
  camera.pan_x = 1.0F;
  camera.zoom = 2.0F;
  begin_canvas_view(*rig.renderer, rig.passes.post, camera, -5, 10, 1280, 720, 0x0D1117);
  rig.passes.post.submit_tonemap();
  rig.renderer->frame();
  const auto& runs = rig.backend->view_runs();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0].view, kCanvasSceneView);
  // The clear colour is 0xRRGGBB with an opaque alpha byte appended, the reverse byte order of the
  // packed palette colours.
  EXPECT_EQ(runs[0].setup.clear_rgba, 0x0D1117FFU);
  EXPECT_EQ(runs[0].setup.clear_flags, gfx::kClearColor | gfx::kClearDepth);
  // The negative x of -5 is raised to 0, while the valid y of 10 passes through.
  EXPECT_EQ(runs[0].setup.rect_x, 0);
  EXPECT_EQ(runs[0].setup.rect_y, 10);
  EXPECT_TRUE(runs[0].setup.frame_buffer.valid());
  const auto& p = runs[0].setup.projection;
  // Zoom 2 halves the half-height from 6 m to 3 m. The horizontal scale is then 1 / 5.333, and the
  // pan of 1 m appears as the same amount with a minus sign in the translation element.
  const float half_w = 3.0F * 1280.0F / 720.0F;
  EXPECT_FLOAT_EQ(p[0], 1.0F / half_w);
  EXPECT_FLOAT_EQ(p[12], -1.0F / half_w);
  EXPECT_FLOAT_EQ(p[5], 1.0F / 3.0F);
  // The present view has to run after the scene view, because it reads the target that the scene
  // was drawn into.
  EXPECT_EQ(runs[1].view, kCanvasPresentView);
  ASSERT_EQ(rig.backend->submissions().size(), 1U);
  const auto& tone = rig.backend->submissions()[0];
  EXPECT_EQ(tone.state, kCopyState);
  EXPECT_EQ(tone.uniforms.at("u_tonemap_params"), (std::vector<float>{1, 0, 0, 0}));

  // A new window size: the targets are made again at that size.
  rig.passes.post.destroy_targets();
  // Between destroying and resizing there is no target; resize alone brings it back, without
  // another init.
  EXPECT_FALSE(rig.passes.post.has_target());
  rig.passes.post.resize(640, 480);
  EXPECT_TRUE(rig.passes.post.has_target());
  EXPECT_EQ(rig.passes.post.width(), 640);
}

}  // namespace
}  // namespace kv::editor
