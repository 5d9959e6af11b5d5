#pragma once
// The renderer back end for tests: no GPU, every resource and every submission recorded (view,
// state, counts, uniforms written, scissor, textures, dispatch groups), with the GL version it
// claims chosen by the test.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx_backend.h"

namespace kv::editor::gfx {

class NullBackend final : public IGfxBackend {
 public:
  struct Submission {
    std::uint16_t view = 0;
    bool compute = false;
    std::uint16_t program = kInvalidHandle;
    std::uint64_t state = 0;
    StreamSource stream = StreamSource::none;
    std::uint16_t stride = 0;
    std::uint32_t start_vertex = 0;
    std::uint32_t num_vertices = 0;
    bool indexed = false;
    std::uint32_t first_index = 0;
    std::uint32_t num_indices = 0;
    std::uint32_t num_instances = 0;
    bool has_scissor = false;
    std::uint16_t scissor[4] = {0, 0, 0, 0};
    std::array<std::uint16_t, kTextureStages> textures{};
    std::array<std::uint16_t, kComputeStages> buffers{};
    std::array<std::uint32_t, 3> groups{};
    // The uniforms this submission wrote, by name.
    std::map<std::string, std::vector<float>> uniforms;
    // The transient vertices it drew (a copy), for geometry checks.
    std::vector<std::uint8_t> vertex_bytes;
  };
  struct ViewRun {
    std::uint16_t view = 0;
    ViewSetup setup;
  };
  struct Texture {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    TextureFormat format = TextureFormat::rgba8;
    std::uint32_t flags = 0;
  };
  struct TextureUpdate {
    std::uint16_t texture = kInvalidHandle;
    std::uint16_t x = 0, y = 0, width = 0, height = 0, pitch = 0;
    std::vector<std::uint8_t> bytes;
  };
  struct Shader {
    ShaderStage stage = ShaderStage::vertex;
    std::string name;
    std::string source;
  };

  // GL 4.5 by default, so compute is offered; below 4.3 it is not.
  explicit NullBackend(int gl_major = 4, int gl_minor = 5);

  // Makes every later program link fail (as a driver would on a bad shader).
  void fail_links(bool on) { fail_links_ = on; }

  Caps caps() const override;
  void reset(std::uint32_t width, std::uint32_t height) override;
  bool create_shader(ShaderHandle h, ShaderStage stage, std::span<const std::uint8_t> bytes,
                     const std::string& name) override;
  bool create_program(ProgramHandle h, ShaderHandle vs, ShaderHandle fs) override;
  bool create_compute_program(ProgramHandle h, ShaderHandle cs) override;
  bool create_vertex_buffer(VertexBufferHandle h, std::span<const std::uint8_t> bytes,
                            const VertexLayout& layout) override;
  bool create_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t num,
                                    const VertexLayout& layout, std::uint32_t flags) override;
  void update_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                                    std::span<const std::uint8_t> bytes) override;
  bool create_texture_2d(TextureHandle h, std::uint16_t width, std::uint16_t height,
                         TextureFormat format, std::uint32_t flags) override;
  void update_texture_2d(TextureHandle h, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                         std::uint16_t height, std::span<const std::uint8_t> bytes,
                         std::uint16_t pitch) override;
  bool create_frame_buffer(FrameBufferHandle h, std::span<const TextureHandle> textures) override;
  bool create_uniform(UniformHandle h, const std::string& name, UniformType type,
                      std::uint16_t num) override;
  void destroy_shader(ShaderHandle h) override;
  void destroy_program(ProgramHandle h) override;
  void destroy_vertex_buffer(VertexBufferHandle h) override;
  void destroy_dynamic_vertex_buffer(DynamicVertexBufferHandle h) override;
  void destroy_texture(TextureHandle h) override;
  void destroy_frame_buffer(FrameBufferHandle h) override;
  void destroy_uniform(UniformHandle h) override;
  void execute(const FrameRecord& frame) override;

  // What the frames so far submitted, in execution order (views in id order).
  const std::vector<Submission>& submissions() const { return submissions_; }
  const std::vector<ViewRun>& view_runs() const { return view_runs_; }
  void clear_record() {
    submissions_.clear();
    view_runs_.clear();
    texture_updates_.clear();
  }
  // Whether to record submissions at all; off, only counts are kept (a benchmark's frames then
  // cost what our own side costs).
  void set_recording(bool on) { recording_ = on; }
  int frames() const { return frames_; }
  std::uint64_t submission_count() const { return submission_count_; }

  const std::map<std::uint16_t, Texture>& textures() const { return textures_; }
  const std::vector<TextureUpdate>& texture_updates() const { return texture_updates_; }
  const std::map<std::uint16_t, Shader>& shaders() const { return shaders_; }
  const std::map<std::uint16_t, std::string>& uniforms() const { return uniforms_; }
  // Element count of each live dynamic buffer.
  const std::map<std::uint16_t, std::uint32_t>& dynamic_buffers() const { return dynamic_; }
  std::size_t dynamic_buffers_created() const { return dynamic_created_; }
  std::size_t programs() const { return programs_.size(); }
  std::size_t frame_buffers() const { return frame_buffers_.size(); }
  std::size_t vertex_buffers() const { return vertex_buffers_.size(); }
  // Bytes written into each dynamic buffer by its last update.
  const std::map<std::uint16_t, std::vector<std::uint8_t>>& dynamic_contents() const {
    return dynamic_contents_;
  }

 private:
  Caps caps_;
  bool fail_links_ = false;
  bool recording_ = true;
  int frames_ = 0;
  std::uint64_t submission_count_ = 0;
  std::vector<Submission> submissions_;
  std::vector<ViewRun> view_runs_;
  std::map<std::uint16_t, Texture> textures_;
  std::vector<TextureUpdate> texture_updates_;
  std::map<std::uint16_t, Shader> shaders_;
  std::map<std::uint16_t, std::string> uniforms_;
  std::map<std::uint16_t, std::uint32_t> dynamic_;
  std::map<std::uint16_t, std::vector<std::uint8_t>> dynamic_contents_;
  std::size_t dynamic_created_ = 0;
  std::map<std::uint16_t, bool> programs_;
  std::map<std::uint16_t, bool> frame_buffers_;
  std::map<std::uint16_t, bool> vertex_buffers_;
};

}  // namespace kv::editor::gfx
