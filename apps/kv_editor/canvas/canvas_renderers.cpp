/*
 * Draws the canvas scene through five GPU passes: lines, grid, scan rays expanded by a compute
 * shader, scan dots, and a tonemap that copies the HDR scene to the present view. The first four
 * submit to the scene view, whose rectangle, clear and projection come from begin_canvas_view. A
 * pass stores the renderer in init, and its draw calls return early while its program is missing,
 * so one failed pass leaves the others working. Shutdown releases only valid handles and resets
 * them, which lets a half-finished init use it for cleanup. The ray pass borrows the line pass's
 * program to draw its output.
 */
#include "canvas/canvas_renderers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kv/core/logging.h"
#include "platform/shader_loader.h"
#include "ui/packed_color.h"

namespace kv::editor {

namespace {

// Two triangles over the whole clip-space square; the grid and tonemap draws pass 6 vertices to
// match.
constexpr std::array<float, 12> kFullScreenQuad = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
// Three 32-byte echoes.
constexpr std::size_t kRayBytes = 96;
// Corners in strip order, so 4 vertices make the two triangles; the draw must set the
// triangle-strip state.
constexpr std::array<float, 8> kDotQuad = {-1, -1, 1, -1, -1, 1, 1, 1};

gfx::VertexLayout position2_layout() {
  gfx::VertexLayout l;
  l.add(0, 2, gfx::AttribType::float32);
  return l;
}

// Must describe ScanDotInstance byte for byte, because submit copies the instances raw. The
// attributes cover 24 bytes and the skip steps over the tail; the integer attribute reaches the
// shader unconverted.
gfx::VertexLayout dot_instance_layout() {
  gfx::VertexLayout l;
  l.add(4, 4, gfx::AttribType::float32)
      .add(5, 1, gfx::AttribType::float32)
      .add(6, 1, gfx::AttribType::uint32_integer)
      .skip(8);
  return l;
}

std::span<const std::uint8_t> bytes_of(const void* data, std::size_t n) {
  return {static_cast<const std::uint8_t*>(data), n};
}

// Resetting the handle makes a second release harmless. With no renderer the handle is simply
// forgotten.
template <class H>
void release(gfx::Renderer* r, H& h) {
  if (r != nullptr && h.valid()) r->destroy(h);
  h = H{};
}

// Lets a shader map a value to 0..1 with a multiplication: 2 to 10 gives 0.125. An empty, inverted
// or NaN span gives 0, so every finite value then maps to 0 instead of dividing by zero.
float reciprocal_span(float lo, float hi) {
  const float span = hi - lo;
  return span > 1e-6F ? 1.0F / span : 0.0F;
}

std::array<float, 4> rgba_floats(PackedColor c) { return color_from_abgr(c); }

// Smoothstep, valid for f in 0..1 only, so callers clamp first; 0.25 gives 2.5 * 0.0625 = 0.156.
float smooth(float f) { return (3.0F - 2.0F * f) * f * f; }

}  // namespace

// Three position floats and four colour bytes normalized to 0..1, 16 bytes per vertex. The line
// vertices and the compute pass's output both use this layout, so a change here must also be made
// in the shader that writes that output.
const gfx::VertexLayout& canvas_vertex_layout() {
  static const gfx::VertexLayout layout = [] {
    gfx::VertexLayout l;
    l.add(0, 3, gfx::AttribType::float32).add(1, 4, gfx::AttribType::uint8, true);
    return l;
  }();
  return layout;
}

// ---- line pass ----

bool LineRenderer::init(gfx::Renderer& renderer, const std::filesystem::path& folder) {
  renderer_ = &renderer;
  (void)canvas_vertex_layout();
  vs_ = load_shader(renderer, shader_path(folder, "vs_line"));
  fs_ = load_shader(renderer, shader_path(folder, "fs_line"));
  // A failed load skips program creation and falls through to the check below, where shutdown
  // frees whichever shader did load.
  if (vs_.valid() && fs_.valid()) {
    program_ = renderer.create_program(vs_, fs_);
    if (!program_.valid()) {
      kv::core::logger()->warn("failed to create bgfx program for line renderer");
    }
  }
  if (!program_.valid()) {
    shutdown();
    return false;
  }
  kv::core::logger()->info("line renderer ready");
  return true;
}

// Copies the vertices into this frame's transient buffer, so the caller may reuse its memory on
// return. The count is in vertices, and extra_state is added to the shared canvas state, for
// instance to choose the primitive type.
void LineRenderer::submit(const void* vertices, std::uint32_t count, std::uint64_t extra_state) {
  if (renderer_ == nullptr || !program_.valid() || vertices == nullptr || count == 0) return;
  const auto& layout = canvas_vertex_layout();
  const auto avail = renderer_->avail_transient_vertex_buffer(count, layout);
  gfx::TransientVertexBuffer tvb;
  // A batch that does not fit is dropped whole, never cut short. The flag limits the warning to
  // one per renderer object, since this could otherwise repeat every frame.
  if (avail < count || !renderer_->alloc_transient_vertex_buffer(&tvb, count, layout)) {
    if (!drop_logged_) {
      drop_logged_ = true;
      kv::core::logger()->warn("submit dropped {} vertices: transient VB exhausted (avail={})",
                               count, avail);
    }
    return;
  }
  // The source must hold count vertices in the canvas layout: 1000 vertices read 16,000 bytes.
  std::memcpy(tvb.data, vertices, std::size_t{count} * layout.stride);
  renderer_->set_vertex_buffer(tvb, 0, count);
  renderer_->set_state(kCanvasState | extra_state);
  renderer_->submit(kCanvasSceneView, program_);
}

void LineRenderer::shutdown() {
  release(renderer_, program_);
  release(renderer_, vs_);
  release(renderer_, fs_);
}

// ---- grid pass ----

bool GridRenderer::init(gfx::Renderer& renderer, const std::filesystem::path& folder) {
  renderer_ = &renderer;
  vs_ = load_shader(renderer, shader_path(folder, "vs_grid_screenspace"));
  fs_ = load_shader(renderer, shader_path(folder, "fs_grid_screenspace"));
  if (!vs_.valid() || !fs_.valid()) {
    shutdown();
    return false;
  }
  program_ = renderer.create_program(vs_, fs_);
  if (!program_.valid()) {
    kv::core::logger()->warn("failed to create bgfx program for grid renderer");
    shutdown();
    return false;
  }
  quad_ = renderer.create_vertex_buffer(bytes_of(kFullScreenQuad.data(), sizeof(kFullScreenQuad)),
                                        position2_layout());
  if (!quad_.valid()) {
    kv::core::logger()->warn("failed to create grid fullscreen quad vertex buffer");
    shutdown();
    return false;
  }
  u_world_ = renderer.create_uniform("u_grid_world", gfx::UniformType::vec4);
  u_params_ = renderer.create_uniform("u_grid_params", gfx::UniformType::vec4);
  u_dot_ = renderer.create_uniform("u_grid_color_dot", gfx::UniformType::vec4);
  u_minor_ = renderer.create_uniform("u_grid_color_minor", gfx::UniformType::vec4);
  u_major_ = renderer.create_uniform("u_grid_color_major", gfx::UniformType::vec4);
  u_axis_ = renderer.create_uniform("u_grid_color_axis", gfx::UniformType::vec4);
  kv::core::logger()->info("grid renderer ready");
  return true;
}

// Covers the view with one quad and leaves the line pattern to the shader; the CPU only works out
// the visible extent, the spacing and how far each level has faded in.
void GridRenderer::draw(const CanvasCamera& camera, float width, float height,
                        const CanvasPalette& palette) {
  if (renderer_ == nullptr || !program_.valid()) return;
  const GridSpacing spacing = compute_grid_spacing(camera, height);
  // Half the visible height in world units, so 12 / zoom units span the viewport. This must stay
  // equal to the extent in begin_canvas_view, or the grid drifts against the scene.
  const float r = 6.0F / camera.zoom;
  const float aspect = height > 0.0F ? width / height : 1.0F;
  const float half_w = r * aspect;
  // The negated comparisons also reject NaN, which a plain "<= 0" test would let through.
  if (!(spacing.minor > 0.0F) || !(half_w > 0.0F) || !(r > 0.0F)) return;
  // Minor spacing in pixels: zoom 1, height 1200 and spacing 0.1 give 100 * 0.1 = 10 px.
  const float p = camera.zoom * height / 12.0F * spacing.minor;
  // Dots and minor lines fade in between 4 and 24 px of spacing; 10 px gives 0.3, smoothed to
  // 0.216.
  const float s1 = smooth(std::clamp((p - 4.0F) / 20.0F, 0.0F, 1.0F));
  // Major lines lie ten minor steps apart, so they fade in between 20 and 40 px of their own
  // spacing. At a minor spacing of 10 px they are 100 px apart and fully visible.
  const float s2 = smooth(std::clamp((10.0F * p - 20.0F) / 20.0F, 0.0F, 1.0F));

  const std::array<float, 4> world{camera.pan_x, camera.pan_y, half_w, r};
  renderer_->set_uniform(u_world_, world.data());
  constexpr float kFactor = 10.0F;
  // Sent only on change, relying on the uniform keeping its value between draws. The spacing is
  // positive here, so the -1 set by shutdown forces a fresh upload after a new init.
  if (spacing.minor != last_minor_ || kFactor != last_factor_) {
    const std::array<float, 4> params{spacing.minor, kFactor, 1.0F, 1.0F};
    renderer_->set_uniform(u_params_, params.data());
    last_minor_ = spacing.minor;
    last_factor_ = kFactor;
  }
  auto dot = rgba_floats(palette.grid_dot);
  auto minor = rgba_floats(palette.grid_minor);
  auto major = rgba_floats(palette.grid_major);
  const auto axis = rgba_floats(palette.grid_axis);
  // Only alpha fades. The axis colour is left alone, so the axes stay visible at every zoom.
  dot[3] *= s1;
  minor[3] *= s1;
  major[3] *= s2;
  renderer_->set_uniform(u_dot_, dot.data());
  renderer_->set_uniform(u_minor_, minor.data());
  renderer_->set_uniform(u_major_, major.data());
  renderer_->set_uniform(u_axis_, axis.data());
  renderer_->set_vertex_buffer(quad_, 0, 6);
  renderer_->set_state(kGridState);
  renderer_->submit(kCanvasSceneView, program_);
}

void GridRenderer::shutdown() {
  release(renderer_, quad_);
  release(renderer_, program_);
  release(renderer_, vs_);
  release(renderer_, fs_);
  release(renderer_, u_world_);
  release(renderer_, u_params_);
  release(renderer_, u_dot_);
  release(renderer_, u_minor_);
  release(renderer_, u_major_);
  release(renderer_, u_axis_);
  // The uniform handles are gone, so the cached values must not suppress the first upload to their
  // replacements.
  last_minor_ = -1.0F;
  last_factor_ = -1.0F;
}

// ---- post-process pass ----

bool PostProcess::init(gfx::Renderer& renderer, const std::filesystem::path& folder,
                       std::int32_t width, std::int32_t height) {
  renderer_ = &renderer;
  scene_view_ = kCanvasSceneView;
  present_view_ = kCanvasPresentView;
  vs_ = load_shader(renderer, shader_path(folder, "vs_post_process"));
  fs_ = load_shader(renderer, shader_path(folder, "fs_tonemap"));
  if (!vs_.valid() || !fs_.valid()) {
    shutdown();
    return false;
  }
  program_ = renderer.create_program(vs_, fs_);
  if (!program_.valid()) {
    kv::core::logger()->warn("post-process: failed to create tonemap program");
    shutdown();
    return false;
  }
  quad_ = renderer.create_vertex_buffer(bytes_of(kFullScreenQuad.data(), sizeof(kFullScreenQuad)),
                                        position2_layout());
  s_hdr_ = renderer.create_uniform("s_hdr", gfx::UniformType::sampler);
  u_params_ = renderer.create_uniform("u_tonemap_params", gfx::UniformType::vec4);
  // An empty handle leaves the present view without an offscreen target, and null matrices suit a
  // quad already given in clip space.
  renderer.set_view_frame_buffer(present_view_, gfx::FrameBufferHandle{});
  renderer.set_view_transform(present_view_, nullptr, nullptr);
  // Needs both view ids set above, because it binds the target and the rectangles to them.
  resize(width, height);
  kv::core::logger()->info("post-process: initialized ({}x{} HDR target)", width, height);
  // A zero size returns false yet keeps the program and quad, so a later resize can still create
  // the target.
  return program_.valid() && frame_buffer_.valid();
}

void PostProcess::resize(std::int32_t width, std::int32_t height) {
  if (renderer_ == nullptr) return;
  width_ = width;
  height_ = height;
  // Texture sizes are 16-bit, so anything outside 1..65535 stops here, with the requested size
  // recorded but the targets and views untouched.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return;
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  // Half-float colour keeps values above 1 until the tonemap reads them. Point sampling suits a
  // copy in which target and output have the same size.
  color_ = renderer_->create_texture_2d(
      w, h, gfx::TextureFormat::rgba16f,
      gfx::kTextureRenderTarget | gfx::kTextureClamp | gfx::kTexturePoint);
  // Write-only because depth is used for testing within the scene and never sampled afterwards.
  depth_ = renderer_->create_texture_2d(w, h, gfx::TextureFormat::d24s8,
                                        gfx::kTextureRenderTarget | gfx::kTextureWriteOnly);
  if (color_.valid() && depth_.valid()) {
    const std::array<gfx::TextureHandle, 2> attachments{color_, depth_};
    frame_buffer_ = renderer_->create_frame_buffer(attachments);
  }
  // The scene view draws into the target while the present view keeps its own output; both get the
  // same rectangle so the copy is one to one.
  renderer_->set_view_frame_buffer(scene_view_, frame_buffer_);
  renderer_->set_view_rect(scene_view_, 0, 0, w, h);
  renderer_->set_view_rect(present_view_, 0, 0, w, h);
}

void PostProcess::destroy_targets() {
  // The frame buffer goes before the textures attached to it.
  release(renderer_, frame_buffer_);
  release(renderer_, color_);
  release(renderer_, depth_);
  // Unbinds the scene view so that it no longer refers to the frame buffer just destroyed.
  if (renderer_ != nullptr) renderer_->set_view_frame_buffer(scene_view_, gfx::FrameBufferHandle{});
  width_ = 0;
  height_ = 0;
}

// Reads the colour texture the scene view rendered into and draws it to the present view. Without
// a complete target there is nothing to copy and the call does nothing.
void PostProcess::submit_tonemap() {
  if (renderer_ == nullptr || !program_.valid() || !frame_buffer_.valid()) return;
  // Exposure is read at every call, so a change shows on the next submit; the other three values
  // are unused padding for the vec4.
  const std::array<float, 4> params{exposure, 0.0F, 0.0F, 0.0F};
  renderer_->set_uniform(u_params_, params.data());
  renderer_->set_texture(0, s_hdr_, color_);
  renderer_->set_vertex_buffer(quad_, 0, 6);
  renderer_->set_state(kCopyState);
  renderer_->submit(present_view_, program_);
}

void PostProcess::shutdown() {
  destroy_targets();
  release(renderer_, quad_);
  release(renderer_, program_);
  release(renderer_, vs_);
  release(renderer_, fs_);
  release(renderer_, s_hdr_);
  release(renderer_, u_params_);
}

// ---- ray compute pass ----

bool RayGeometryCompute::init(gfx::Renderer& renderer, const std::filesystem::path& folder) {
  renderer_ = &renderer;
  // Below GL 4.3 there are no compute shaders: the pass stays not ready.
  if (!renderer.caps().compute) return false;
  cs_ = load_shader(renderer, shader_path(folder, "cs_ray_geometry"));
  if (!cs_.valid()) {
    shutdown();
    return false;
  }
  program_ = renderer.create_compute_program(cs_);
  if (!program_.valid()) {
    kv::core::logger()->warn("ray-geometry compute: failed to create program");
    shutdown();
    return false;
  }
  // The order here must match the values array in dispatch, which pairs names and values by index
  // alone.
  const char* names[] = {"u_scan_origin", "u_base_color", "u_echo_tint",
                         "u_intensity",   "u_color_map",  "u_color_map2"};
  for (std::size_t i = 0; i < uniforms_.size(); ++i) {
    uniforms_[i] = renderer.create_uniform(names[i], gfx::UniformType::vec4);
  }
  // Starting from an empty layout keeps a repeated init from appending a second attribute.
  ray_layout_ = gfx::VertexLayout{};
  ray_layout_.add(0, 4, gfx::AttribType::float32);
  (void)canvas_vertex_layout();
  // Allocates room for 2048 rays up front, 12,288 elements in each buffer, which also proves that
  // both buffers can be created before the pass reports ready.
  ensure_capacity(2048);
  if (!input_.valid() || !output_.valid()) {
    shutdown();
    return false;
  }
  kv::core::logger()->info("ray-geometry compute ready (multi-echo + intensity alpha)");
  return true;
}

// Grows to exactly the requested count and never shrinks. Old contents are lost, so it must run
// before the upload in dispatch.
void RayGeometryCompute::ensure_capacity(std::uint32_t rays) {
  if (renderer_ == nullptr) return;
  // The handle checks make a failed allocation retry on the next call even though the capacity was
  // already recorded.
  if (capacity_ >= rays && input_.valid() && output_.valid()) return;
  release(renderer_, input_);
  release(renderer_, output_);
  // An element is one vec4 of 16 bytes, so six per ray hold the 96 bytes of its three echoes.
  input_ = renderer_->create_dynamic_vertex_buffer(6 * rays, ray_layout_,
                                                   gfx::kBufferComputeRead | gfx::kBufferResizable);
  // Three echoes with one line of two vertices each make six output vertices per ray.
  output_ = renderer_->create_dynamic_vertex_buffer(
      6 * rays, canvas_vertex_layout(), gfx::kBufferComputeWrite | gfx::kBufferResizable);
  capacity_ = rays;
}

// Uploads the rays and runs the shader that turns them into coloured line vertices on the GPU. It
// must precede draw_output, which draws as many vertices as the last dispatch recorded.
void RayGeometryCompute::dispatch(const RayGeometryParams& p) {
  if (renderer_ == nullptr || !program_.valid() || p.ray_count == 0 || p.rays == nullptr) {
    // Clearing the count stops draw_output from repeating the previous scan's rays.
    vertex_count_ = 0;
    return;
  }
  ensure_capacity(p.ray_count);
  renderer_->update_dynamic_vertex_buffer(input_, 0,
                                          bytes_of(p.rays, std::size_t{p.ray_count} * kRayBytes));
  const auto base = rgba_floats(p.base_color);
  // Log scale for the intensity alpha: a maximum of 900 gives ln 10 = 2.303, and the shader
  // receives its reciprocal, 0.434. A maximum near zero sends 0 instead of dividing by it, and
  // 0.08 goes along in the same vec4.
  const float log_max = std::log(1.0F + p.intensity_max / 100.0F);
  const std::array<std::array<float, 4>, 6> values = {{
      {p.origin_x, p.origin_y, 0.0F, 0.0F},
      base,
      {0.083F, 0.167F, 0.85F, 0.7F},
      {100.0F, log_max > 1e-6F ? 1.0F / log_max : 0.0F, 0.08F, static_cast<float>(p.ray_count)},
      {static_cast<float>(p.scheme), p.range_min, reciprocal_span(p.range_min, p.range_max),
       static_cast<float>(p.theme)},
      {p.intensity_min, reciprocal_span(p.intensity_min, p.intensity_max),
       std::clamp(p.filter_min_t, 0.0F, 1.0F), std::clamp(p.filter_max_t, 0.0F, 1.0F)},
  }};
  for (std::size_t i = 0; i < uniforms_.size(); ++i) {
    renderer_->set_uniform(uniforms_[i], values[i].data());
  }
  // Slots 0 and 1 have to agree with the buffer bindings declared in the compute shader.
  renderer_->set_buffer(0, input_, gfx::Access::read);
  renderer_->set_buffer(1, output_, gfx::Access::write);
  // One group per 64 rays, rounded up: 100 rays need 2 groups, which cover 128 slots. The true ray
  // count travels in the fourth value of u_intensity.
  renderer_->dispatch(kCanvasSceneView, program_, (p.ray_count + 63) / 64, 1, 1);
  vertex_count_ = 6 * p.ray_count;
}

// Draws the compute output directly, with no copy back to the CPU. The line pass must be
// initialized, since its program reads these vertices, and the same output can be drawn again
// without another dispatch.
void RayGeometryCompute::draw_output(const LineRenderer& lines) {
  if (renderer_ == nullptr || vertex_count_ == 0 || !output_.valid() || !lines.program().valid()) {
    return;
  }
  renderer_->set_vertex_buffer(output_, 0, vertex_count_);
  renderer_->set_state(kCanvasState | gfx::kStatePrimitiveLines);
  renderer_->submit(kCanvasSceneView, lines.program());
}

void RayGeometryCompute::shutdown() {
  release(renderer_, input_);
  release(renderer_, output_);
  release(renderer_, program_);
  release(renderer_, cs_);
  for (auto& u : uniforms_) release(renderer_, u);
  capacity_ = 0;
  vertex_count_ = 0;
}

// ---- dot pass ----

bool ScanDotRenderer::init(gfx::Renderer& renderer, const std::filesystem::path& folder) {
  renderer_ = &renderer;
  vs_ = load_shader(renderer, shader_path(folder, "vs_scan_dot_quad"));
  fs_ = load_shader(renderer, shader_path(folder, "fs_scan_dot_quad"));
  if (!vs_.valid() || !fs_.valid()) {
    shutdown();
    return false;
  }
  program_ = renderer.create_program(vs_, fs_);
  if (!program_.valid()) {
    kv::core::logger()->warn("failed to create bgfx program for scan dot quad renderer");
    shutdown();
    return false;
  }
  quad_ = renderer.create_vertex_buffer(bytes_of(kDotQuad.data(), sizeof(kDotQuad)),
                                        position2_layout());
  u_view_ = renderer.create_uniform("u_dot_view", gfx::UniformType::vec4);
  u_map_ = renderer.create_uniform("u_color_map", gfx::UniformType::vec4);
  u_map2_ = renderer.create_uniform("u_color_map2", gfx::UniformType::vec4);
  u_echo_ = renderer.create_uniform("u_echo_colors", gfx::UniformType::vec4, 3);
  // The uniforms already exist at this point, so a missing quad goes through shutdown to free them
  // too.
  if (!quad_.valid()) {
    shutdown();
    return false;
  }
  kv::core::logger()->info("scan dot quad renderer ready");
  return true;
}

// Draws all dots as instances of one quad in a single call. Empty input, or a viewport size or
// radius that is zero, negative or NaN, draws nothing.
void ScanDotRenderer::submit(const std::vector<ScanDotInstance>& dots, const ScanDotParams& p) {
  if (renderer_ == nullptr || !program_.valid() || dots.empty() || !(p.viewport_width > 0.0F) ||
      !(p.viewport_height > 0.0F) || !(p.dot_radius_px > 0.0F)) {
    return;
  }
  const auto wanted = static_cast<std::uint32_t>(dots.size());
  const auto avail = renderer_->avail_instance_data_buffer(wanted, sizeof(ScanDotInstance));
  gfx::InstanceDataBuffer idb;
  // All or nothing, as in the line pass, but this warning is logged at every drop.
  if (avail < wanted ||
      !renderer_->alloc_instance_data_buffer(&idb, wanted, sizeof(ScanDotInstance))) {
    kv::core::logger()->warn("scan dots dropped: instance buffer exhausted ({} < {})", avail,
                             wanted);
    return;
  }
  std::memcpy(idb.data, dots.data(), dots.size() * sizeof(ScanDotInstance));
  // The reciprocals let the shader turn a pixel radius into clip units: a width of 800 gives
  // 0.00125. Sizes below one pixel count as one, which bounds the factor at 1.
  const std::array<float, 4> view{p.dot_radius_px, 1.0F / std::max(1.0F, p.viewport_width),
                                  1.0F / std::max(1.0F, p.viewport_height), 0.0F};
  const std::array<float, 4> map{static_cast<float>(p.scheme), p.distance_min,
                                 reciprocal_span(p.distance_min, p.distance_max),
                                 static_cast<float>(p.theme)};
  const std::array<float, 4> map2{
      p.intensity_min, reciprocal_span(p.intensity_min, p.intensity_max),
      std::clamp(p.filter_min_t, 0.0F, 1.0F), std::clamp(p.filter_max_t, 0.0F, 1.0F)};
  // Three colours flattened into one uniform array: echo i starts at float i * 4, so the third
  // occupies floats 8 to 11.
  std::array<float, 12> echo{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto c = rgba_floats(p.echo_colors[i]);
    std::copy(c.begin(), c.end(), echo.begin() + static_cast<long>(i * 4));
  }
  renderer_->set_uniform(u_view_, view.data());
  renderer_->set_uniform(u_map_, map.data());
  renderer_->set_uniform(u_map2_, map2.data());
  renderer_->set_uniform(u_echo_, echo.data(), 3);
  renderer_->set_vertex_buffer(quad_, 0, 4);
  static const gfx::VertexLayout instance_layout = dot_instance_layout();
  renderer_->set_instance_data_buffer(idb, instance_layout);
  renderer_->set_state(kCanvasState | gfx::kStatePrimitiveTriStrip);
  renderer_->submit(kCanvasSceneView, program_);
}

void ScanDotRenderer::shutdown() {
  release(renderer_, u_view_);
  release(renderer_, u_map_);
  release(renderer_, u_map2_);
  release(renderer_, u_echo_);
  release(renderer_, quad_);
  release(renderer_, program_);
  release(renderer_, vs_);
  release(renderer_, fs_);
}

// ---- the five ----

bool CanvasRenderers::init(gfx::Renderer& renderer, const std::filesystem::path& folder,
                           std::int32_t width, std::int32_t height) {
  // Every pass is tried even after a failure. False therefore means that at least one is missing,
  // not that the canvas cannot draw; a machine without compute shaders also ends up here.
  bool ok = true;
  const auto warn = [&ok](const char* text) {
    kv::core::logger()->warn("{}", text);
    ok = false;
  };
  if (!line.init(renderer, folder)) warn("line renderer not ready; scene lines will not be drawn.");
  if (!grid.init(renderer, folder)) warn("grid renderer not ready; grid will not be drawn.");
  if (!post.init(renderer, folder, width, height)) {
    warn("post-process not ready; scene will render directly to backbuffer.");
  }
  if (!ray.init(renderer, folder)) {
    warn("ray-geometry compute not ready; scan rays fall back to CPU tessellation.");
  }
  if (!dots.init(renderer, folder)) {
    warn("scan dot quad renderer not ready; dot view will be unavailable.");
  }
  return ok;
}

// Reverse order of init, so the ray pass goes before the line pass whose program it draws with.
void CanvasRenderers::shutdown() {
  dots.shutdown();
  ray.shutdown();
  post.shutdown();
  grid.shutdown();
  line.shutdown();
}

// Sets up the scene view for a frame: rectangle, optional clear and an orthographic projection
// centred on the camera's pan.
void begin_canvas_view(gfx::Renderer& renderer, const PostProcess& post, const CanvasCamera& camera,
                       float x, float y, float w, float h, std::uint32_t background_rgb) {
  // Converting a negative float to an unsigned integer is undefined, so negatives become 0;
  // fractions are cut off, 10.9 giving 10.
  const auto px = [](float v) { return static_cast<std::uint16_t>(std::max(v, 0.0F)); };
  renderer.set_view_rect(kCanvasSceneView, px(x), px(y), px(w), px(h));
  // Clears only when the scene has its own target; otherwise this call leaves the view's clear
  // setting as it was.
  if (post.has_target()) {
    renderer.set_view_clear(kCanvasSceneView, gfx::kClearColor | gfx::kClearDepth,
                            ui::clear_rgba(background_rgb), 1.0F, 0);
  }
  // Zoom 2 in a 1600 x 800 view gives r = 3 and aspect 2, so with no pan the view spans -6..6 by
  // -3..3. A zero height falls back to a square aspect.
  const float r = 6.0F / camera.zoom;
  const float aspect = h > 0.0F ? w / h : 1.0F;
  const auto view = gfx::identity_matrix();
  const auto proj =
      gfx::ortho_matrix(camera.pan_x - r * aspect, camera.pan_x + r * aspect, camera.pan_y - r,
                        camera.pan_y + r, -10.0F, 10.0F, renderer.caps().homogeneous_depth);
  renderer.set_view_transform(kCanvasSceneView, &view, &proj);
  // Makes the view run, and so clear, even in a frame where nothing is drawn into it.
  renderer.touch(kCanvasSceneView);
}

}  // namespace kv::editor
