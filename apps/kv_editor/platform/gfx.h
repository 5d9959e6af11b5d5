#pragma once
// The editor's renderer layer: numbered views that run in id order at the frame call, 16-bit
// resource handles, per-frame transient vertex, index and instance pools, and a back end that
// carries the frame out (OpenGL 3.3 core, or the null back end that records for tests).
//
//   handles and flags    Handle<>, state, clear and texture flags, VertexLayout
//   IGfxBackend          what a back end implements (gfx_backend.h holds the frame record)
//   Renderer             resource creation, view set-up, the draw encoder, frame()
//
// Resources are created and updated at once on the calling thread; draws are collected per
// view and carried out at frame(); destruction waits until the frame that may still use the
// resource has run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::editor::gfx {

inline constexpr std::uint16_t kInvalidHandle = 0xFFFF;
// The most handles of one kind that can live at once.
inline constexpr std::uint16_t kMaxHandles = 4096;
inline constexpr int kViewCount = 256;
inline constexpr int kTextureStages = 4;
inline constexpr int kComputeStages = 4;

template <class Tag>
struct Handle {
  std::uint16_t idx = kInvalidHandle;
  bool valid() const { return idx != kInvalidHandle; }
  friend bool operator==(Handle a, Handle b) { return a.idx == b.idx; }
};
using ShaderHandle = Handle<struct ShaderTag>;
using ProgramHandle = Handle<struct ProgramTag>;
using VertexBufferHandle = Handle<struct VertexBufferTag>;
using DynamicVertexBufferHandle = Handle<struct DynamicVertexBufferTag>;
using TextureHandle = Handle<struct TextureTag>;
using FrameBufferHandle = Handle<struct FrameBufferTag>;
using UniformHandle = Handle<struct UniformTag>;

template <class H>
bool is_valid(H h) {
  return h.valid();
}

enum class ShaderStage : std::uint8_t { vertex, fragment, compute };

// Render state bits.
inline constexpr std::uint64_t kStateWriteR = 0x1;
inline constexpr std::uint64_t kStateWriteG = 0x2;
inline constexpr std::uint64_t kStateWriteB = 0x4;
inline constexpr std::uint64_t kStateWriteRgb = kStateWriteR | kStateWriteG | kStateWriteB;
inline constexpr std::uint64_t kStateWriteA = 0x8;
inline constexpr std::uint64_t kStateWriteZ = 0x10;
inline constexpr std::uint64_t kStateDepthTestAlways = 0x20;
inline constexpr std::uint64_t kStateDepthTestLess = 0x40;
// Source alpha, one minus source alpha.
inline constexpr std::uint64_t kStateBlendAlpha = 0x100;
// One, one minus source alpha.
inline constexpr std::uint64_t kStateBlendPremultiplied = 0x200;
inline constexpr std::uint64_t kStatePrimitiveLines = 0x1000;
inline constexpr std::uint64_t kStatePrimitiveTriStrip = 0x2000;
inline constexpr std::uint64_t kStateMsaa = 0x10000;

inline constexpr std::uint16_t kClearColor = 0x1;
inline constexpr std::uint16_t kClearDepth = 0x2;
inline constexpr std::uint16_t kClearStencil = 0x4;

enum class TextureFormat : std::uint8_t { rgba8, rgba16f, d24s8 };
inline constexpr std::uint32_t kTextureRenderTarget = 0x1;
// A render target the shaders never sample (depth).
inline constexpr std::uint32_t kTextureWriteOnly = 0x2;
inline constexpr std::uint32_t kTextureClamp = 0x4;
inline constexpr std::uint32_t kTexturePoint = 0x8;

enum class UniformType : std::uint8_t { sampler, vec4, mat4 };
enum class Access : std::uint8_t { read, write, read_write };

// Flags of a dynamic vertex buffer.
inline constexpr std::uint32_t kBufferComputeRead = 0x1;
inline constexpr std::uint32_t kBufferComputeWrite = 0x2;
inline constexpr std::uint32_t kBufferResizable = 0x4;

enum class AttribType : std::uint8_t {
  float32,
  uint8,
  // A 32-bit unsigned integer read by the shader as an integer, not converted.
  uint32_integer
};

// How the elements of one vertex or instance stream are laid out; the shader reads element i
// at its `location`.
struct VertexLayout {
  struct Element {
    std::uint8_t location = 0;
    std::uint8_t count = 0;
    AttribType type = AttribType::float32;
    bool normalized = false;
    std::uint16_t offset = 0;
  };
  std::array<Element, 8> elements{};
  std::uint8_t count = 0;
  std::uint16_t stride = 0;

  VertexLayout& add(std::uint8_t location, std::uint8_t n, AttribType type,
                    bool normalized = false);
  // Leaves `bytes` unused after the last element.
  VertexLayout& skip(std::uint16_t bytes);
};

struct TransientVertexBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t start_vertex = 0;
  std::uint16_t stride = 0;
  VertexLayout layout;
};

struct TransientIndexBuffer {
  std::uint16_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t start_index = 0;
};

struct InstanceDataBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint32_t num = 0;
  std::uint16_t stride = 0;
};

struct Caps {
  int gl_major = 0;
  int gl_minor = 0;
  // Compute shaders and storage buffers (GL 4.3 and later).
  bool compute = false;
  // Clip-space depth runs from -1 to 1.
  bool homogeneous_depth = true;
  // Window y runs up from the bottom edge.
  bool origin_bottom_left = true;
  std::string renderer_name;
};

// A column-major 4 × 4 matrix.
using Mat4 = std::array<float, 16>;
Mat4 identity_matrix();
// Orthographic projection; with homogeneous depth the near and far planes map to -1 and 1,
// else to 0 and 1.
Mat4 ortho_matrix(float left, float right, float bottom, float top, float near_plane,
                  float far_plane, bool homogeneous_depth);
Mat4 multiply(const Mat4& a, const Mat4& b);

class IGfxBackend;

class Renderer {
 public:
  struct Limits {
    std::size_t transient_vertex_bytes = 33554432;
    std::size_t transient_index_bytes = 4U * 1024U * 1024U;
    std::size_t instance_bytes = 8U * 1024U * 1024U;
  };

  Renderer(std::unique_ptr<IGfxBackend> backend, std::uint32_t width, std::uint32_t height);
  Renderer(std::unique_ptr<IGfxBackend> backend, std::uint32_t width, std::uint32_t height,
           Limits limits);
  // Destroys every resource still alive.
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  const Caps& caps() const { return caps_; }
  IGfxBackend& backend() { return *backend_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // A new back-buffer size.
  void reset(std::uint32_t width, std::uint32_t height);
  // Whether the performance overlay shows the renderer's statistics.
  void set_debug_stats(bool on) { debug_stats_ = on; }
  bool debug_stats() const { return debug_stats_; }
  // What the last frame carried out: its draws and dispatches and the views that ran. This
  // layer copies nothing between frame buffers, so there are no blits to count.
  struct FrameStats {
    int draws = 0;
    int views = 0;
    // GPU time stamps in ns of the newest timed frame, when the back end times its work.
    std::optional<std::pair<std::int64_t, std::int64_t>> gpu_time_ns;
  };
  const FrameStats& frame_stats() const { return frame_stats_; }

  // Resources. Creation answers the invalid handle when the back end refuses.
  ShaderHandle create_shader(ShaderStage stage, std::span<const std::uint8_t> bytes,
                             std::string name);
  ProgramHandle create_program(ShaderHandle vs, ShaderHandle fs);
  ProgramHandle create_compute_program(ShaderHandle cs);
  VertexBufferHandle create_vertex_buffer(std::span<const std::uint8_t> bytes,
                                          const VertexLayout& layout);
  DynamicVertexBufferHandle create_dynamic_vertex_buffer(std::uint32_t num,
                                                         const VertexLayout& layout,
                                                         std::uint32_t flags);
  void update_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                                    std::span<const std::uint8_t> bytes);
  TextureHandle create_texture_2d(std::uint16_t width, std::uint16_t height, TextureFormat format,
                                  std::uint32_t flags);
  // Copies `height` rows of `pitch` bytes into the rectangle.
  void update_texture_2d(TextureHandle h, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                         std::uint16_t height, std::span<const std::uint8_t> bytes,
                         std::uint16_t pitch);
  FrameBufferHandle create_frame_buffer(std::span<const TextureHandle> textures);
  UniformHandle create_uniform(const std::string& name, UniformType type, std::uint16_t num = 1);

  void destroy(ShaderHandle h);
  void destroy(ProgramHandle h);
  void destroy(VertexBufferHandle h);
  void destroy(DynamicVertexBufferHandle h);
  void destroy(TextureHandle h);
  void destroy(FrameBufferHandle h);
  void destroy(UniformHandle h);

  // Live handles of each kind (tests check that teardown released everything).
  std::size_t live_resources() const;

  // Views.
  void set_view_rect(std::uint16_t view, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                     std::uint16_t height);
  void set_view_clear(std::uint16_t view, std::uint16_t flags, std::uint32_t rgba, float depth,
                      std::uint8_t stencil);
  void set_view_transform(std::uint16_t view, const Mat4* view_matrix, const Mat4* projection);
  // An invalid handle draws into the back buffer.
  void set_view_frame_buffer(std::uint16_t view, FrameBufferHandle fb);
  // Runs the view this frame even without draws.
  void touch(std::uint16_t view);

  // Per-frame pools.
  std::uint32_t avail_transient_vertex_buffer(std::uint32_t num, const VertexLayout& layout) const;
  bool alloc_transient_vertex_buffer(TransientVertexBuffer* out, std::uint32_t num,
                                     const VertexLayout& layout);
  std::uint32_t avail_transient_index_buffer(std::uint32_t num) const;
  bool alloc_transient_index_buffer(TransientIndexBuffer* out, std::uint32_t num);
  std::uint32_t avail_instance_data_buffer(std::uint32_t num, std::uint16_t stride) const;
  bool alloc_instance_data_buffer(InstanceDataBuffer* out, std::uint32_t num, std::uint16_t stride);

  // The draw encoder: everything set applies to the next submit or dispatch, then is cleared.
  void set_state(std::uint64_t state);
  void set_scissor(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
  void set_vertex_buffer(const TransientVertexBuffer& tvb, std::uint32_t start_vertex,
                         std::uint32_t num);
  void set_vertex_buffer(VertexBufferHandle h, std::uint32_t start_vertex, std::uint32_t num);
  void set_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                         std::uint32_t num);
  void set_index_buffer(const TransientIndexBuffer& tib, std::uint32_t first_index,
                        std::uint32_t num);
  void set_instance_data_buffer(const InstanceDataBuffer& idb, const VertexLayout& layout);
  void set_texture(std::uint8_t stage, UniformHandle sampler, TextureHandle texture);
  // Uniform values persist until set again.
  void set_uniform(UniformHandle h, const void* value, std::uint16_t num = 1);
  void set_buffer(std::uint8_t stage, DynamicVertexBufferHandle h, Access access);
  void submit(std::uint16_t view, ProgramHandle program);
  void dispatch(std::uint16_t view, ProgramHandle program, std::uint32_t x, std::uint32_t y,
                std::uint32_t z);
  // Drops what the encoder holds.
  void discard();

  // Carries out every view in id order, then empties the pools.
  void frame();
  std::uint64_t frame_number() const { return frame_number_; }
  // Waits until the GPU has finished all work so far.
  void finish();
  // The back buffer as top-down RGBA8 rows; false when the back end cannot read back.
  bool read_back(std::vector<std::uint8_t>* rgba);

  struct Impl;

 private:
  std::unique_ptr<IGfxBackend> backend_;
  std::unique_ptr<Impl> impl_;
  Caps caps_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool debug_stats_ = false;
  FrameStats frame_stats_;
  std::uint64_t frame_number_ = 0;
};

}  // namespace kv::editor::gfx
