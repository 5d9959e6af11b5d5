#pragma once
// What a renderer back end implements, and the record of one frame that Renderer::frame hands
// it: the views in use with their set-up, the draws in submission order, the pools' bytes and
// the uniform values each draw set.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "platform/gfx.h"

namespace kv::editor::gfx {

struct ViewSetup {
  bool used = false;
  std::uint16_t rect_x = 0;
  std::uint16_t rect_y = 0;
  std::uint16_t rect_width = 0;
  std::uint16_t rect_height = 0;
  std::uint16_t clear_flags = 0;
  std::uint32_t clear_rgba = 0;
  float clear_depth = 1.0F;
  std::uint8_t clear_stencil = 0;
  Mat4 view = identity_matrix();
  Mat4 projection = identity_matrix();
  FrameBufferHandle frame_buffer;
};

enum class StreamSource : std::uint8_t { none, transient, vertex_buffer, dynamic_buffer };

struct UniformWrite {
  UniformHandle handle;
  std::uint32_t offset = 0;  // into FrameRecord::uniform_data
  std::uint32_t floats = 0;
};

struct TextureBinding {
  UniformHandle sampler;
  TextureHandle texture;
};

struct BufferBinding {
  DynamicVertexBufferHandle buffer;
  Access access = Access::read;
};

struct DrawRecord {
  std::uint16_t view = 0;
  bool compute = false;
  ProgramHandle program;
  std::uint64_t state = 0;
  bool has_scissor = false;
  std::uint16_t scissor_x = 0;
  std::uint16_t scissor_y = 0;
  std::uint16_t scissor_width = 0;
  std::uint16_t scissor_height = 0;
  StreamSource stream = StreamSource::none;
  VertexBufferHandle vertex_buffer;
  DynamicVertexBufferHandle dynamic_buffer;
  VertexLayout layout;
  // Byte offset of the first vertex in the transient pool (transient streams).
  std::uint32_t stream_offset = 0;
  std::uint32_t start_vertex = 0;
  std::uint32_t num_vertices = 0;
  bool indexed = false;
  std::uint32_t first_index = 0;  // in 16-bit indices from the index pool's start
  std::uint32_t num_indices = 0;
  bool instanced = false;
  VertexLayout instance_layout;
  std::uint32_t instance_offset = 0;  // bytes into the instance pool
  std::uint32_t num_instances = 0;
  std::array<TextureBinding, kTextureStages> textures{};
  std::array<BufferBinding, kComputeStages> buffers{};
  std::uint32_t uniform_first = 0;  // range of FrameRecord::uniform_writes
  std::uint32_t uniform_count = 0;
  std::array<std::uint32_t, 3> groups{};
};

struct FrameRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::array<ViewSetup, kViewCount>* views = nullptr;
  std::span<const DrawRecord> draws;  // sorted by view, submission order within a view
  std::span<const UniformWrite> uniform_writes;
  std::span<const float> uniform_data;
  std::span<const std::uint8_t> transient_vertices;
  std::span<const std::uint16_t> transient_indices;
  std::span<const std::uint8_t> instances;
};

class IGfxBackend {
 public:
  virtual ~IGfxBackend() = default;
  virtual Caps caps() const = 0;
  virtual void reset(std::uint32_t width, std::uint32_t height) = 0;

  // Each answers false when the resource could not be made; the front end then hands out the
  // invalid handle. A program that fails to compile or link logs the driver's text.
  virtual bool create_shader(ShaderHandle h, ShaderStage stage, std::span<const std::uint8_t> bytes,
                             const std::string& name) = 0;
  virtual bool create_program(ProgramHandle h, ShaderHandle vs, ShaderHandle fs) = 0;
  virtual bool create_compute_program(ProgramHandle h, ShaderHandle cs) = 0;
  virtual bool create_vertex_buffer(VertexBufferHandle h, std::span<const std::uint8_t> bytes,
                                    const VertexLayout& layout) = 0;
  virtual bool create_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t num,
                                            const VertexLayout& layout, std::uint32_t flags) = 0;
  virtual void update_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                                            std::span<const std::uint8_t> bytes) = 0;
  virtual bool create_texture_2d(TextureHandle h, std::uint16_t width, std::uint16_t height,
                                 TextureFormat format, std::uint32_t flags) = 0;
  virtual void update_texture_2d(TextureHandle h, std::uint16_t x, std::uint16_t y,
                                 std::uint16_t width, std::uint16_t height,
                                 std::span<const std::uint8_t> bytes, std::uint16_t pitch) = 0;
  virtual bool create_frame_buffer(FrameBufferHandle h,
                                   std::span<const TextureHandle> textures) = 0;
  virtual bool create_uniform(UniformHandle h, const std::string& name, UniformType type,
                              std::uint16_t num) = 0;

  virtual void destroy_shader(ShaderHandle h) = 0;
  virtual void destroy_program(ProgramHandle h) = 0;
  virtual void destroy_vertex_buffer(VertexBufferHandle h) = 0;
  virtual void destroy_dynamic_vertex_buffer(DynamicVertexBufferHandle h) = 0;
  virtual void destroy_texture(TextureHandle h) = 0;
  virtual void destroy_frame_buffer(FrameBufferHandle h) = 0;
  virtual void destroy_uniform(UniformHandle h) = 0;

  virtual void execute(const FrameRecord& frame) = 0;
  // The GPU's begin and end time stamps (ns) of an earlier frame's work, once the driver has
  // them; never waited for. None from a back end that does not time.
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> gpu_time_ns() const {
    return std::nullopt;
  }
  virtual void finish() {}
  virtual bool read_back(std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t>* rgba) {
    (void)width;
    (void)height;
    (void)rgba;
    return false;
  }
};

}  // namespace kv::editor::gfx
