#pragma once
// The five GPU passes of the canvas on the editor's renderer layer: lines, the screen-space
// grid, scan dots (instanced), scan rays (compute, GL 4.3 and later) and the post-process pass
// that renders the scene into a half-float target and tone-maps it to the back buffer.
//
//   canvas views and states      view ids, the three render states, the canvas vertex layout
//   LineRenderer .. ScanDotRenderer   one pass each
//   CanvasRenderers              the five, initialised and shut down in order
//   begin_canvas_view            view 0's rectangle, clear and camera for one frame
//
// Every pass is ready only when all its handles are valid; a pass that failed stays not ready
// for the run and its callers skip it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "view_models/canvas_camera.h"
#include "canvas/canvas_palette.h"
#include "kv/scene/project_document.h"
#include "platform/gfx.h"

namespace kv::editor {

inline constexpr std::uint16_t kCanvasSceneView = 0;
inline constexpr std::uint16_t kCanvasPresentView = 1;

inline constexpr std::uint64_t kCanvasState =
    gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateDepthTestAlways | gfx::kStateBlendAlpha;
inline constexpr std::uint64_t kGridState = gfx::kStateWriteRgb | gfx::kStateWriteA |
                                            gfx::kStateDepthTestAlways |
                                            gfx::kStateBlendPremultiplied;
inline constexpr std::uint64_t kCopyState = gfx::kStateWriteRgb | gfx::kStateWriteA;

// Position as three floats and a packed colour (the canvas vertex of the drawing lists), 16
// bytes.
const gfx::VertexLayout& canvas_vertex_layout();

// One dot of the dot pass, 32 bytes.
struct ScanDotInstance {
  float x = 0.0F;
  float y = 0.0F;
  float intensity = 0.0F;
  float distance = 0.0F;  // mm
  float echo = 0.0F;      // 0, 1 or 2
  std::uint32_t color = 0;
  std::uint32_t reserved[2] = {0, 0};
};
static_assert(sizeof(ScanDotInstance) == 32, "the dot pass reads 32-byte instances");

struct RayGeometryParams {
  std::uint32_t ray_count = 0;
  // Three 32-byte scan echoes per ray (x, y, intensity, distance, packed colour, zero).
  const void* rays = nullptr;
  float origin_x = 0.0F;
  float origin_y = 0.0F;
  PackedColor base_color = 0;
  float intensity_max = 0.0F;
  float intensity_min = 0.0F;
  float range_max = 1.0F;
  float range_min = 0.0F;
  std::int32_t scheme = 0;
  std::int32_t theme = 0;
  float filter_min_t = 0.0F;
  float filter_max_t = 1.0F;
};

struct ScanDotParams {
  kv::scene::ScanColorScheme scheme = kv::scene::ScanColorScheme::echo_number;
  kv::scene::ScanColorTheme theme = kv::scene::ScanColorTheme::red_lava;
  std::array<PackedColor, 3> echo_colors{};
  float distance_min = 0.0F;
  float distance_max = 1.0F;
  float intensity_min = 0.0F;
  float intensity_max = 1.0F;
  float filter_min_t = 0.0F;
  float filter_max_t = 1.0F;
  float viewport_width = 0.0F;
  float viewport_height = 0.0F;
  float dot_radius_px = 3.0F;
};

class LineRenderer {
 public:
  bool init(gfx::Renderer& renderer, const std::filesystem::path& shader_folder);
  // Draws `count` 16-byte canvas vertices on the canvas view; `extra_state` adds the line
  // primitive for line lists.
  void submit(const void* vertices, std::uint32_t count, std::uint64_t extra_state = 0);
  // A drawing list (anything holding `vertices` of canvas vertices).
  template <class List>
  void submit(const List& list, std::uint64_t extra_state = 0) {
    submit(list.vertices.data(), static_cast<std::uint32_t>(list.vertices.size()), extra_state);
  }
  void shutdown();
  gfx::ProgramHandle program() const { return program_; }

 private:
  gfx::Renderer* renderer_ = nullptr;
  // An exhausted vertex buffer recurs every frame: one warning says it.
  bool drop_logged_ = false;
  gfx::ShaderHandle vs_;
  gfx::ShaderHandle fs_;
  gfx::ProgramHandle program_;
};

class GridRenderer {
 public:
  bool init(gfx::Renderer& renderer, const std::filesystem::path& shader_folder);
  // The grid of the camera over a viewport of `width` × `height` pixels, on the canvas view.
  void draw(const CanvasCamera& camera, float width, float height, const CanvasPalette& palette);
  void shutdown();
  gfx::ProgramHandle program() const { return program_; }
  float last_minor() const { return last_minor_; }
  float last_factor() const { return last_factor_; }

 private:
  gfx::Renderer* renderer_ = nullptr;
  gfx::ShaderHandle vs_;
  gfx::ShaderHandle fs_;
  gfx::ProgramHandle program_;
  gfx::VertexBufferHandle quad_;
  gfx::UniformHandle u_world_;
  gfx::UniformHandle u_params_;
  gfx::UniformHandle u_dot_;
  gfx::UniformHandle u_minor_;
  gfx::UniformHandle u_major_;
  gfx::UniformHandle u_axis_;
  float last_minor_ = -1.0F;
  float last_factor_ = -1.0F;
};

class PostProcess {
 public:
  bool init(gfx::Renderer& renderer, const std::filesystem::path& shader_folder, std::int32_t width,
            std::int32_t height);
  void resize(std::int32_t width, std::int32_t height);
  void destroy_targets();
  void submit_tonemap();
  void shutdown();
  bool has_target() const { return frame_buffer_.valid(); }
  gfx::ProgramHandle program() const { return program_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  float exposure = 1.0F;

 private:
  gfx::Renderer* renderer_ = nullptr;
  std::uint16_t scene_view_ = kCanvasSceneView;
  std::uint16_t present_view_ = kCanvasPresentView;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  gfx::FrameBufferHandle frame_buffer_;
  gfx::TextureHandle color_;
  gfx::TextureHandle depth_;
  gfx::ShaderHandle vs_;
  gfx::ShaderHandle fs_;
  gfx::ProgramHandle program_;
  gfx::VertexBufferHandle quad_;
  gfx::UniformHandle s_hdr_;
  gfx::UniformHandle u_params_;
};

class RayGeometryCompute {
 public:
  bool init(gfx::Renderer& renderer, const std::filesystem::path& shader_folder);
  void ensure_capacity(std::uint32_t rays);
  void dispatch(const RayGeometryParams& params);
  // Draws the last output as a line list with the line program on the canvas view.
  void draw_output(const LineRenderer& lines);
  void shutdown();
  gfx::ProgramHandle program() const { return program_; }
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t vertex_count() const { return vertex_count_; }
  gfx::DynamicVertexBufferHandle output() const { return output_; }

 private:
  gfx::Renderer* renderer_ = nullptr;
  gfx::ShaderHandle cs_;
  gfx::ProgramHandle program_;
  std::array<gfx::UniformHandle, 6> uniforms_{};
  gfx::VertexLayout ray_layout_;
  gfx::DynamicVertexBufferHandle input_;
  gfx::DynamicVertexBufferHandle output_;
  std::uint32_t capacity_ = 0;
  std::uint32_t vertex_count_ = 0;
};

class ScanDotRenderer {
 public:
  bool init(gfx::Renderer& renderer, const std::filesystem::path& shader_folder);
  void submit(const std::vector<ScanDotInstance>& dots, const ScanDotParams& params);
  void shutdown();
  gfx::ProgramHandle program() const { return program_; }

 private:
  gfx::Renderer* renderer_ = nullptr;
  gfx::ShaderHandle vs_;
  gfx::ShaderHandle fs_;
  gfx::ProgramHandle program_;
  gfx::VertexBufferHandle quad_;
  gfx::UniformHandle u_view_;
  gfx::UniformHandle u_map_;
  gfx::UniformHandle u_map2_;
  gfx::UniformHandle u_echo_;
};

struct CanvasRenderers {
  LineRenderer line;
  GridRenderer grid;
  PostProcess post;
  RayGeometryCompute ray;
  ScanDotRenderer dots;

  // Every pass is tried; each that fails logs its warning and makes the answer false.
  bool init(gfx::Renderer& renderer, const std::filesystem::path& shader_folder, std::int32_t width,
            std::int32_t height);
  // Dots, ray compute, post-process, grid, line. Safe to call twice.
  void shutdown();
};

// View 0 for one canvas frame: rectangle (x, y, w, h) in whole pixels, cleared to `background`
// (0xRRGGBB, opaque) when the post-process target exists, the camera's orthographic projection,
// and touched so that it runs even when empty.
void begin_canvas_view(gfx::Renderer& renderer, const PostProcess& post, const CanvasCamera& camera,
                       float x, float y, float w, float h, std::uint32_t background_rgb);

}  // namespace kv::editor
