/*
 * Stands in for a graphics driver by keeping every resource in maps keyed by handle index and
 * copying what each frame draws. The create calls fill those maps and the destroy calls erase from
 * them. Programs look up their shaders there, and execute() looks up uniform names there, so
 * shaders must exist before a link and uniforms before the frame that writes them. Submissions,
 * view runs and texture updates pile up across frames until clear_record(), which leaves resources
 * and counters alone.
 */
#include "platform/gfx_null_backend.h"

#include <algorithm>

#include "kv/core/logging.h"

namespace kv::editor::gfx {

NullBackend::NullBackend(int gl_major, int gl_minor) {
  caps_.gl_major = gl_major;
  caps_.gl_minor = gl_minor;
  // Compute starts at 4.3: 4.2 gives false, while 4.3 and 5.0 give true.
  caps_.compute = gl_major > 4 || (gl_major == 4 && gl_minor >= 3);
  caps_.renderer_name = "null";
}

Caps NullBackend::caps() const { return caps_; }

void NullBackend::reset(std::uint32_t /*width*/, std::uint32_t /*height*/) {}

bool NullBackend::create_shader(ShaderHandle h, ShaderStage stage,
                                std::span<const std::uint8_t> bytes, const std::string& name) {
  // Empty source is the one failure here, and it leaves no entry, so a later link naming this
  // handle fails too.
  if (bytes.empty()) return false;
  shaders_[h.idx] = Shader{stage, name, std::string(bytes.begin(), bytes.end())};
  return true;
}

bool NullBackend::create_program(ProgramHandle h, ShaderHandle vs, ShaderHandle fs) {
  // Shaders are looked up only at link time; destroying one afterwards leaves the program in
  // place.
  if (fail_links_ || !shaders_.contains(vs.idx) || !shaders_.contains(fs.idx)) {
    kv::core::logger()->warn("program link failed: null back end refused the link");
    return false;
  }
  // The stored flag tells the kinds apart: false for a vertex and fragment pair, true for compute.
  programs_[h.idx] = false;
  return true;
}

bool NullBackend::create_compute_program(ProgramHandle h, ShaderHandle cs) {
  if (fail_links_ || !caps_.compute || !shaders_.contains(cs.idx)) return false;
  programs_[h.idx] = true;
  return true;
}

bool NullBackend::create_vertex_buffer(VertexBufferHandle h, std::span<const std::uint8_t>,
                                       const VertexLayout&) {
  vertex_buffers_[h.idx] = true;
  return true;
}

bool NullBackend::create_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t num,
                                               const VertexLayout&, std::uint32_t) {
  dynamic_[h.idx] = num;
  // Destroying a buffer never lowers this count, so comparing it with the live map shows whether
  // buffers were reused or recreated.
  ++dynamic_created_;
  return true;
}

void NullBackend::update_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t,
                                               std::span<const std::uint8_t> bytes) {
  // Replaces the earlier contents whole, whatever the start vertex, so only the latest update can
  // be inspected.
  dynamic_contents_[h.idx].assign(bytes.begin(), bytes.end());
}

bool NullBackend::create_texture_2d(TextureHandle h, std::uint16_t width, std::uint16_t height,
                                    TextureFormat format, std::uint32_t flags) {
  textures_[h.idx] = Texture{width, height, format, flags};
  return true;
}

void NullBackend::update_texture_2d(TextureHandle h, std::uint16_t x, std::uint16_t y,
                                    std::uint16_t width, std::uint16_t height,
                                    std::span<const std::uint8_t> bytes, std::uint16_t pitch) {
  // Updates are logged in call order with their own copy of the bytes, as the caller's span need
  // not outlive the call.
  texture_updates_.push_back(
      TextureUpdate{h.idx, x, y, width, height, pitch, {bytes.begin(), bytes.end()}});
}

bool NullBackend::create_frame_buffer(FrameBufferHandle h, std::span<const TextureHandle>) {
  frame_buffers_[h.idx] = true;
  return true;
}

bool NullBackend::create_uniform(UniformHandle h, const std::string& name, UniformType,
                                 std::uint16_t) {
  uniforms_[h.idx] = name;
  return true;
}

void NullBackend::destroy_shader(ShaderHandle h) { shaders_.erase(h.idx); }
void NullBackend::destroy_program(ProgramHandle h) { programs_.erase(h.idx); }
void NullBackend::destroy_vertex_buffer(VertexBufferHandle h) { vertex_buffers_.erase(h.idx); }
void NullBackend::destroy_dynamic_vertex_buffer(DynamicVertexBufferHandle h) {
  dynamic_.erase(h.idx);
  dynamic_contents_.erase(h.idx);
}
void NullBackend::destroy_texture(TextureHandle h) { textures_.erase(h.idx); }
void NullBackend::destroy_frame_buffer(FrameBufferHandle h) { frame_buffers_.erase(h.idx); }
void NullBackend::destroy_uniform(UniformHandle h) { uniforms_.erase(h.idx); }

void NullBackend::execute(const FrameRecord& frame) {
  // Both counters advance before the recording check, so they stay right with recording off.
  ++frames_;
  submission_count_ += frame.draws.size();
  if (!recording_) return;
  // One cursor walks the draws across all views and never goes back. Draws must therefore be
  // sorted by view, and each view that has draws must be marked used, or the cursor stops there.
  // With draws in views 0, 0, 2, view 0 takes indices 0 and 1 and view 2 takes index 2.
  std::size_t next = 0;
  for (int v = 0; v < kViewCount; ++v) {
    const auto& setup = (*frame.views)[v];
    if (!setup.used) continue;
    // A used view is logged even when it has no draws, so a pass that only clears still shows up.
    view_runs_.push_back(ViewRun{static_cast<std::uint16_t>(v), setup});
    for (; next < frame.draws.size() && frame.draws[next].view == v; ++next) {
      const auto& d = frame.draws[next];
      Submission s;
      s.view = d.view;
      s.compute = d.compute;
      s.program = d.program.idx;
      s.state = d.state;
      s.stream = d.stream;
      s.stride = d.layout.stride;
      s.start_vertex = d.start_vertex;
      s.num_vertices = d.num_vertices;
      s.indexed = d.indexed;
      s.first_index = d.first_index;
      s.num_indices = d.num_indices;
      // Zero marks a draw that is not instanced.
      s.num_instances = d.instanced ? d.num_instances : 0;
      s.has_scissor = d.has_scissor;
      s.scissor[0] = d.scissor_x;
      s.scissor[1] = d.scissor_y;
      s.scissor[2] = d.scissor_width;
      s.scissor[3] = d.scissor_height;
      for (int t = 0; t < kTextureStages; ++t) s.textures[t] = d.textures[t].texture.idx;
      for (int b = 0; b < kComputeStages; ++b) s.buffers[b] = d.buffers[b].buffer.idx;
      s.groups = d.groups;
      for (std::uint32_t w = d.uniform_first; w < d.uniform_first + d.uniform_count; ++w) {
        const auto& write = frame.uniform_writes[w];
        const auto it = uniforms_.find(write.handle.idx);
        // Writes to a handle with no live uniform share the key "?", where the last one wins.
        const std::string name = it != uniforms_.end() ? it->second : std::string("?");
        const auto* src = frame.uniform_data.data() + write.offset;
        s.uniforms[name].assign(src, src + write.floats);
      }
      if (d.stream == StreamSource::transient) {
        // Offsets count vertices of this draw's stride: start 4, stride 20 and 3 vertices give
        // bytes 80 to 140, cut to 100 if the frame holds only 100. Widening to size_t first keeps
        // the product from wrapping at 32 bits.
        const std::size_t begin = std::size_t{d.start_vertex} * d.layout.stride;
        const std::size_t end = std::min(frame.transient_vertices.size(),
                                         begin + std::size_t{d.num_vertices} * d.layout.stride);
        // A start at or past the end of the data leaves vertex_bytes empty instead of forming a
        // reversed range.
        if (begin < end) {
          s.vertex_bytes.assign(frame.transient_vertices.begin() + static_cast<long>(begin),
                                frame.transient_vertices.begin() + static_cast<long>(end));
        }
      }
      submissions_.push_back(std::move(s));
    }
  }
}

}  // namespace kv::editor::gfx
