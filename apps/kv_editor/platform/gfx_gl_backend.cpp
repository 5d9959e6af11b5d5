/*
 * Turns a recorded frame into OpenGL calls, keeping a table per resource kind in which a handle's
 * idx picks the slot. Shaders are stored as text and compiled when a program is linked; uniform
 * values live in their slots and are sent to GL at each draw. Once per frame execute() brackets
 * the work with time stamps, and execute_views() uploads the transient pools, then sets up each
 * used view and passes its draws to draw(). One vertex array object serves the draws, so each
 * non-compute draw sets its attributes and switches them off again. GL calls are made directly, so
 * a suitable context must be current on the calling thread.
 */
#include "platform/gfx_gl_backend.h"

// Must come before the GL header: the macro makes it declare the functions themselves, not just
// their pointer types.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv/core/logging.h"

namespace kv::editor::gfx {

namespace {

// Creating a shader makes no GL object. The text is kept so that link() can compile it for each
// program that uses it, which also means a shader can be destroyed once its programs exist.
struct GlShader {
  bool alive = false;
  ShaderStage stage = ShaderStage::vertex;
  std::string source;
  std::string name;
};

struct GlProgram {
  GLuint id = 0;
  bool compute = false;
  // (location, uniform index) for every uniform this program uses, resolved against the live
  // uniforms of `generation`.
  std::vector<std::pair<GLint, std::uint16_t>> bound;
  // Location of u_view_proj, or -1 when the linked program does not use it; draw() then skips the
  // upload.
  GLint view_proj = -1;
  // The value of GlBackend::generation_ at which `bound` was filled. It starts at the largest
  // 64-bit value, which differs from the counter's starting value of 0, so a new program is
  // resolved at its first draw.
  std::uint64_t generation = ~std::uint64_t{0};
};

// A buffer a frame's transient data is written into, and the bytes its storage holds.
struct StreamBuffer {
  GLuint id = 0;
  std::size_t capacity = 0;
};

struct GlBuffer {
  GLuint id = 0;
  VertexLayout layout;
  std::uint32_t num = 0;
};

struct GlTexture {
  GLuint id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  TextureFormat format = TextureFormat::rgba8;
};

// The size is kept beside the id because execute_views() needs the target's height to flip
// rectangles, and its full size when a view gives no rectangle.
struct GlFrameBuffer {
  GLuint id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct GlUniform {
  bool alive = false;
  std::string name;
  UniformType type = UniformType::vec4;
  std::uint16_t num = 1;
  // The current contents, as floats. They outlast the draw that wrote them, so a later draw that
  // sets nothing sends the same values again.
  std::vector<float> value;
};

// Returns 0 on failure, with the name and the driver's text in *log; on success *log is left
// untouched. The caller owns the returned shader object.
GLuint compile(GLenum type, const std::string& source, const std::string& name, std::string* log) {
  const GLuint id = glCreateShader(type);
  const char* text = source.c_str();
  const auto length = static_cast<GLint>(source.size());
  glShaderSource(id, 1, &text, &length);
  glCompileShader(id);
  GLint ok = GL_FALSE;
  glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return id;
  GLint len = 0;
  glGetShaderiv(id, GL_INFO_LOG_LENGTH, &len);
  // At least one character, since a driver may report a log length of 0. The string is later read
  // through c_str(), which drops the terminating null that the reported length includes.
  std::string text_log(static_cast<std::size_t>(std::max(len, 1)), '\0');
  glGetShaderInfoLog(id, len, nullptr, text_log.data());
  *log = name + ": " + text_log.c_str();
  glDeleteShader(id);
  return 0;
}

GLenum stage_type(ShaderStage s) {
  switch (s) {
    case ShaderStage::vertex:
      return GL_VERTEX_SHADER;
    case ShaderStage::fragment:
      return GL_FRAGMENT_SHADER;
    case ShaderStage::compute:
      return GL_COMPUTE_SHADER;
  }
  // Reached only by a value outside the enumerators.
  return GL_VERTEX_SHADER;
}

class GlBackend final : public IGfxBackend {
 public:
  GlBackend() {
    glGetIntegerv(GL_MAJOR_VERSION, &caps_.gl_major);
    glGetIntegerv(GL_MINOR_VERSION, &caps_.gl_minor);
    // Compute shaders and storage buffers became core in 4.3: a 4.1 context gives false, 4.3 and
    // 4.6 give true.
    caps_.compute = caps_.gl_major > 4 || (caps_.gl_major == 4 && caps_.gl_minor >= 3);
    if (const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
      caps_.renderer_name = r;
    }
    // The tables get their full size here and are not resized afterwards, so a handle's idx can be
    // used without a bounds check as long as it is below kMaxHandles, and references to slots stay
    // valid.
    shaders_.resize(kMaxHandles);
    programs_.resize(kMaxHandles);
    vertex_buffers_.resize(kMaxHandles);
    dynamic_.resize(kMaxHandles);
    textures_.resize(kMaxHandles);
    frame_buffers_.resize(kMaxHandles);
    uniforms_.resize(kMaxHandles);
    glGenVertexArrays(1, &vao_);
    for (auto& set : streams_) {
      glGenBuffers(1, &set.vertices.id);
      glGenBuffers(1, &set.indices.id);
      glGenBuffers(1, &set.instances.id);
    }
    glGenQueries(static_cast<GLsizei>(timer_queries_.size()), timer_queries_.data());
  }

  ~GlBackend() override {
    for (auto& set : streams_) {
      glDeleteBuffers(1, &set.vertices.id);
      glDeleteBuffers(1, &set.indices.id);
      glDeleteBuffers(1, &set.instances.id);
    }
    glDeleteVertexArrays(1, &vao_);
    glDeleteQueries(static_cast<GLsizei>(timer_queries_.size()), timer_queries_.data());
  }

  Caps caps() const override { return caps_; }
  void reset(std::uint32_t, std::uint32_t) override {}

  // Only copies the bytes, so an error in the text does not show here but when a program is made
  // from it. Empty input is refused.
  bool create_shader(ShaderHandle h, ShaderStage stage, std::span<const std::uint8_t> bytes,
                     const std::string& name) override {
    if (bytes.empty()) return false;
    auto& s = shaders_[h.idx];
    s.alive = true;
    s.stage = stage;
    s.source.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    s.name = name;
    return true;
  }

  bool create_program(ProgramHandle h, ShaderHandle vs, ShaderHandle fs) override {
    std::array<ShaderHandle, 2> stages{vs, fs};
    return link(h, stages, false);
  }

  bool create_compute_program(ProgramHandle h, ShaderHandle cs) override {
    std::array<ShaderHandle, 1> stages{cs};
    return link(h, stages, true);
  }

  bool create_vertex_buffer(VertexBufferHandle h, std::span<const std::uint8_t> bytes,
                            const VertexLayout& layout) override {
    auto& b = vertex_buffers_[h.idx];
    glGenBuffers(1, &b.id);
    glBindBuffer(GL_ARRAY_BUFFER, b.id);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(),
                 GL_STATIC_DRAW);
    b.layout = layout;
    // Whole vertices only: 100 bytes at a stride of 24 count as 4. A zero stride is caught before
    // the division.
    b.num = layout.stride == 0 ? 0 : static_cast<std::uint32_t>(bytes.size() / layout.stride);
    return true;
  }

  bool create_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t num,
                                    const VertexLayout& layout, std::uint32_t) override {
    auto& b = dynamic_[h.idx];
    glGenBuffers(1, &b.id);
    glBindBuffer(GL_ARRAY_BUFFER, b.id);
    // Reserves storage without contents; the data comes from update_dynamic_vertex_buffer() or
    // from a compute program writing to the buffer.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(std::size_t{num} * layout.stride),
                 nullptr, GL_DYNAMIC_DRAW);
    b.layout = layout;
    b.num = num;
    return glGetError() == GL_NO_ERROR;
  }

  void update_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                                    std::span<const std::uint8_t> bytes) override {
    auto& b = dynamic_[h.idx];
    const std::size_t offset = std::size_t{start_vertex} * b.layout.stride;
    const std::size_t cap = std::size_t{b.num} * b.layout.stride;
    // Writes are clipped to the buffer, as glBufferSubData rejects a range that runs past the end
    // and would write nothing. With 100 vertices of 16 bytes, a write of 500 bytes at vertex 90
    // starts at byte 1440 and is cut to 160.
    if (b.id == 0 || offset >= cap) return;
    const std::size_t n = std::min(bytes.size(), cap - offset);
    glBindBuffer(GL_ARRAY_BUFFER, b.id);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(n),
                    bytes.data());
  }

  bool create_texture_2d(TextureHandle h, std::uint16_t width, std::uint16_t height,
                         TextureFormat format, std::uint32_t flags) override {
    auto& t = textures_[h.idx];
    glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    GLint internal = GL_RGBA8;
    GLenum fmt = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    if (format == TextureFormat::rgba16f) {
      internal = GL_RGBA16F;
      type = GL_HALF_FLOAT;
    } else if (format == TextureFormat::d24s8) {
      internal = GL_DEPTH24_STENCIL8;
      fmt = GL_DEPTH_STENCIL;
      type = GL_UNSIGNED_INT_24_8;
    }
    // Allocates level 0 without contents. The format and type must still be a legal pair for the
    // internal format, even with no data, which is why depth-stencil changes all three.
    glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, fmt, type, nullptr);
    const GLint filter = (flags & kTexturePoint) != 0 ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GLint wrap = (flags & kTextureClamp) != 0 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    // Only level 0 has storage; capping the range here keeps the texture complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    t.width = width;
    t.height = height;
    t.format = format;
    // On failure the slot is emptied again, so later updates see id 0 and return.
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &t.id);
      t = GlTexture{};
      return false;
    }
    return true;
  }

  void update_texture_2d(TextureHandle h, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                         std::uint16_t height, std::span<const std::uint8_t> bytes,
                         std::uint16_t pitch) override {
    auto& t = textures_[h.idx];
    // The row length given to GL below counts pixels, so the pitch must be a whole number of
    // 4-byte pixels. Other formats are ignored, because the upload is fixed to four unsigned bytes
    // per pixel.
    if (t.id == 0 || t.format != TextureFormat::rgba8 || pitch % 4 != 0) return;
    // The last row needs only its own pixels, not the full pitch. For 10 by 4 pixels at a pitch of
    // 64, that is 64 * 3 + 40 = 232 bytes.
    if (bytes.size() < std::size_t{pitch} * (height - 1U) + std::size_t{width} * 4U) return;
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // Unpack settings belong to the context, not the texture; a row length left behind would skew
    // later uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  // Attaches depth-stencil textures to the combined depth-stencil point and others to consecutive
  // colour points in the order given. The recorded size is that of the last colour texture. An
  // incomplete result is deleted and its slot emptied.
  bool create_frame_buffer(FrameBufferHandle h, std::span<const TextureHandle> textures) override {
    auto& f = frame_buffers_[h.idx];
    glGenFramebuffers(1, &f.id);
    glBindFramebuffer(GL_FRAMEBUFFER, f.id);
    int colour = 0;
    for (const auto th : textures) {
      const auto& t = textures_[th.idx];
      if (t.format == TextureFormat::d24s8) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, t.id, 0);
      } else {
        glFramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + colour),
                               GL_TEXTURE_2D, t.id, 0);
        ++colour;
        f.width = t.width;
        f.height = t.height;
      }
    }
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
      kv::core::logger()->warn("frame buffer incomplete");
      glDeleteFramebuffers(1, &f.id);
      f = GlFrameBuffer{};
      return false;
    }
    return true;
  }

  bool create_uniform(UniformHandle h, const std::string& name, UniformType type,
                      std::uint16_t num) override {
    auto& u = uniforms_[h.idx];
    u.alive = true;
    u.name = name;
    u.type = type;
    // A count of 0 is taken as 1, so `value` is never empty for a live uniform. The floats
    // reserved are per element times count: a mat4 with a count of 2 gets 32, a sampler with a
    // count of 1 gets one.
    u.num = std::max<std::uint16_t>(num, 1);
    const std::size_t per = type == UniformType::mat4 ? 16 : (type == UniformType::vec4 ? 4 : 1);
    u.value.assign(per * u.num, 0.0F);
    // Makes the lists cached in the programs stale, so each one looks its uniforms up again at its
    // next draw.
    ++generation_;
    return true;
  }

  void destroy_shader(ShaderHandle h) override { shaders_[h.idx] = GlShader{}; }
  void destroy_program(ProgramHandle h) override {
    auto& p = programs_[h.idx];
    if (p.id != 0) glDeleteProgram(p.id);
    // Returns the slot to id 0, which draw() takes as nothing to run, and resets the generation so
    // that a program made later in this slot is resolved afresh.
    p = GlProgram{};
  }
  void destroy_vertex_buffer(VertexBufferHandle h) override {
    auto& b = vertex_buffers_[h.idx];
    if (b.id != 0) glDeleteBuffers(1, &b.id);
    b = GlBuffer{};
  }
  void destroy_dynamic_vertex_buffer(DynamicVertexBufferHandle h) override {
    auto& b = dynamic_[h.idx];
    if (b.id != 0) glDeleteBuffers(1, &b.id);
    b = GlBuffer{};
  }
  void destroy_texture(TextureHandle h) override {
    auto& t = textures_[h.idx];
    if (t.id != 0) glDeleteTextures(1, &t.id);
    t = GlTexture{};
  }
  void destroy_frame_buffer(FrameBufferHandle h) override {
    auto& f = frame_buffers_[h.idx];
    if (f.id != 0) glDeleteFramebuffers(1, &f.id);
    f = GlFrameBuffer{};
  }
  void destroy_uniform(UniformHandle h) override {
    uniforms_[h.idx] = GlUniform{};
    // Cached lists may still name this slot; the new generation has them rebuilt before
    // bind_uniforms() reads an emptied or reused slot.
    ++generation_;
  }

  // Holds the last pair that was read, so the same value comes back until a newer one arrives, and
  // none before the first.
  std::optional<std::pair<std::int64_t, std::int64_t>> gpu_time_ns() const override {
    return gpu_time_;
  }

  // Timing wraps execute_views(). With timer_pair_ at 0, queries 0 and 1 are written and 2 and 3
  // are read; the roles then swap for the next frame.
  void execute(const FrameRecord& frame) override {
    // The previous frame's time stamps, when the driver has them; a late pair is skipped.
    const std::size_t previous = 2U * (1U - timer_pair_);
    // The flag keeps a pair from being read before it was first issued, or a second time after its
    // result was taken.
    if (timer_issued_[1U - timer_pair_]) {
      GLint available = 0;
      // Only the end stamp is tested: it was issued after the begin stamp, so once it is ready the
      // begin stamp can be read without waiting.
      glGetQueryObjectiv(timer_queries_[previous + 1U], GL_QUERY_RESULT_AVAILABLE, &available);
      if (available != 0) {
        GLuint64 begin = 0;
        GLuint64 end = 0;
        glGetQueryObjectui64v(timer_queries_[previous], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(timer_queries_[previous + 1U], GL_QUERY_RESULT, &end);
        gpu_time_ =
            std::make_pair(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end));
        timer_issued_[1U - timer_pair_] = false;
      }
    }
    glQueryCounter(timer_queries_[2U * timer_pair_], GL_TIMESTAMP);
    execute_views(frame);
    glQueryCounter(timer_queries_[2U * timer_pair_ + 1U], GL_TIMESTAMP);
    timer_issued_[timer_pair_] = true;
    timer_pair_ = 1U - timer_pair_;
  }

  void execute_views(const FrameRecord& frame) {
    // Steps to the set used longest ago; from a start of 0 the frames use 1, 2, 0 and so on. This
    // must happen once per frame, before any upload.
    stream_ = (stream_ + 1) % streams_.size();
    auto& set = streams_[stream_];
    upload(GL_ARRAY_BUFFER, set.vertices, frame.transient_vertices.data(),
           frame.transient_vertices.size());
    upload(GL_ELEMENT_ARRAY_BUFFER, set.indices, frame.transient_indices.data(),
           frame.transient_indices.size_bytes());
    upload(GL_ARRAY_BUFFER, set.instances, frame.instances.data(), frame.instances.size());
    transient_vb_ = set.vertices.id;
    transient_ib_ = set.indices.id;
    instance_vb_ = set.instances.id;
    glBindVertexArray(vao_);
    // The index buffer binding is stored in the vertex array object, so it has to follow
    // glBindVertexArray; indexed draws rely on it for the whole frame.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, transient_ib_);

    // One cursor walks the draws alongside the views. This needs the draws sorted by view and each
    // view that has draws marked as used, because the cursor only moves past draws of the view
    // being handled.
    std::size_t next = 0;
    for (int v = 0; v < kViewCount; ++v) {
      const auto& setup = (*frame.views)[v];
      if (!setup.used) continue;
      std::uint32_t target_w = frame.width;
      std::uint32_t target_h = frame.height;
      GLuint fbo = 0;
      // A handle that is invalid, or whose slot has been emptied, falls back to the window's frame
      // buffer at the frame's size.
      if (setup.frame_buffer.valid() && frame_buffers_[setup.frame_buffer.idx].id != 0) {
        const auto& f = frame_buffers_[setup.frame_buffer.idx];
        fbo = f.id;
        target_w = f.width;
        target_h = f.height;
      }
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      std::uint32_t rw = setup.rect_width;
      std::uint32_t rh = setup.rect_height;
      // A rectangle with either side 0 stands for the full size of the target.
      if (rw == 0 || rh == 0) {
        rw = target_w;
        rh = target_h;
      }
      // Our rectangles count y down from the top; GL counts it up from the bottom.
      const GLint vy = static_cast<GLint>(target_h) - static_cast<GLint>(setup.rect_y + rh);
      // With a target 720 high, a rectangle at y 20 and 200 high ends at 220 from the top, so its
      // GL y is 500.
      glViewport(setup.rect_x, vy, static_cast<GLsizei>(rw), static_cast<GLsizei>(rh));
      if (setup.clear_flags != 0) {
        // glClear ignores the viewport but obeys the scissor, so the scissor keeps the clear
        // inside this view's rectangle.
        glEnable(GL_SCISSOR_TEST);
        glScissor(setup.rect_x, vy, static_cast<GLsizei>(rw), static_cast<GLsizei>(rh));
        GLbitfield bits = 0;
        if ((setup.clear_flags & kClearColor) != 0) {
          // Red is in the top byte and alpha in the lowest: 0x336699FF gives 0.2, 0.4, 0.6 and
          // 1.0.
          const auto c = setup.clear_rgba;
          glClearColor(static_cast<float>((c >> 24) & 0xFF) / 255.0F,
                       static_cast<float>((c >> 16) & 0xFF) / 255.0F,
                       static_cast<float>((c >> 8) & 0xFF) / 255.0F,
                       static_cast<float>(c & 0xFF) / 255.0F);
          // Clears also obey the write masks, and the last draw may have left some off. Each mask
          // is therefore opened before its buffer is cleared; the depth and stencil branches do
          // the same.
          glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
          bits |= GL_COLOR_BUFFER_BIT;
        }
        if ((setup.clear_flags & kClearDepth) != 0) {
          glClearDepth(setup.clear_depth);
          glDepthMask(GL_TRUE);
          bits |= GL_DEPTH_BUFFER_BIT;
        }
        if ((setup.clear_flags & kClearStencil) != 0) {
          glClearStencil(setup.clear_stencil);
          glStencilMask(0xFF);
          bits |= GL_STENCIL_BUFFER_BIT;
        }
        glClear(bits);
      }
      const Mat4 view_proj = multiply(setup.projection, setup.view);
      for (; next < frame.draws.size() && frame.draws[next].view == v; ++next) {
        draw(frame, frame.draws[next], view_proj, target_h);
      }
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
  }

  // Blocks until the GPU has completed the commands issued so far.
  void finish() override { glFinish(); }

  // Reads the window's back buffer, so it belongs after execute() and before the buffers are
  // swapped, when their contents become undefined. On failure *rgba is left as it was.
  bool read_back(std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint8_t>* rgba) override {
    if (width == 0 || height == 0) return false;
    std::vector<std::uint8_t> raw(std::size_t{width} * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                 GL_UNSIGNED_BYTE, raw.data());
    if (glGetError() != GL_NO_ERROR) return false;
    // GL's first row is the bottom one.
    rgba->resize(raw.size());
    const std::size_t row = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
      // Copies rows in reverse: at a height of 3, output row 0 comes from raw row 2 and output row
      // 2 from raw row 0.
      std::memcpy(rgba->data() + std::size_t{y} * row,
                  raw.data() + std::size_t{height - 1 - y} * row, row);
    }
    return true;
  }

 private:
  // Compiles the stages, links them and fills the program's slot only on success. A failure at any
  // stage falls through to the common clean-up, where ids that were never compiled are still 0 and
  // are skipped.
  template <std::size_t N>
  bool link(ProgramHandle h, const std::array<ShaderHandle, N>& stages, bool compute) {
    std::array<GLuint, N> ids{};
    std::string log;
    bool ok = true;
    for (std::size_t i = 0; i < N; ++i) {
      const auto& s = shaders_[stages[i].idx];
      if (!s.alive) {
        ok = false;
        break;
      }
      ids[i] = compile(stage_type(s.stage), s.source, s.name, &log);
      if (ids[i] == 0) {
        ok = false;
        break;
      }
    }
    GLuint prog = 0;
    if (ok) {
      prog = glCreateProgram();
      for (const auto id : ids) glAttachShader(prog, id);
      glLinkProgram(prog);
      GLint linked = GL_FALSE;
      glGetProgramiv(prog, GL_LINK_STATUS, &linked);
      if (linked != GL_TRUE) {
        GLint len = 0;
        glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
        std::string text(static_cast<std::size_t>(std::max(len, 1)), '\0');
        glGetProgramInfoLog(prog, len, nullptr, text.data());
        // Reached only when the stages compiled, so no compile message is overwritten.
        log = text.c_str();
        glDeleteProgram(prog);
        prog = 0;
        ok = false;
      }
    }
    for (const auto id : ids) {
      // Needed on success too: GL only marks an attached shader for deletion and frees it along
      // with the program.
      if (id != 0) glDeleteShader(id);
    }
    if (!ok) {
      // The log is empty when a stage's slot held no live shader; that case returns false without
      // a warning.
      if (!log.empty()) kv::core::logger()->warn("shader program failed: {}", log);
      return false;
    }
    auto& p = programs_[h.idx];
    p = GlProgram{};
    p.id = prog;
    p.compute = compute;
    return true;
  }

  // The frame's streams are written into storage that is kept from frame to frame and used in
  // turn: the set written now was last drawn from frames ago, so the driver need not wait for it,
  // and nothing is reallocated (orphaning a buffer every frame made a software driver allocate,
  // clear and map fresh pages for each of them, a good part of a frame's time).
  void upload(GLenum target, StreamBuffer& buffer, const void* data, std::size_t bytes) {
    if (bytes == 0) return;
    glBindBuffer(target, buffer.id);
    if (bytes > buffer.capacity) {
      // At least doubles, so slowly growing frames seldom reallocate: from 1000 bytes, a need of
      // 1500 gives 2000 and a need of 5000 gives 5000. Each of the three sets grows on its own.
      buffer.capacity = std::max(bytes, buffer.capacity * 2);
      glBufferData(target, static_cast<GLsizeiptr>(buffer.capacity), nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
  }

  // Rebuilds the program's list of uniforms by asking GL for each live name, which is too slow to
  // do per draw. The generation check limits it to draws that follow a change in the set of
  // uniforms.
  void resolve(GlProgram& p) {
    if (p.generation == generation_) return;
    p.bound.clear();
    for (std::uint16_t i = 0; i < kMaxHandles; ++i) {
      if (!uniforms_[i].alive) continue;
      const GLint loc = glGetUniformLocation(p.id, uniforms_[i].name.c_str());
      // GL answers -1 for a name the program does not use, and such uniforms are left out.
      if (loc >= 0) p.bound.emplace_back(loc, i);
    }
    p.view_proj = glGetUniformLocation(p.id, "u_view_proj");
    p.generation = generation_;
  }

  // Copies this draw's writes into the uniform slots; bind_uniforms() sends them on. Draws must
  // run in submission order, since a value stays until a later draw replaces it.
  void apply_uniforms(const FrameRecord& frame, const DrawRecord& d) {
    for (std::uint32_t w = d.uniform_first; w < d.uniform_first + d.uniform_count; ++w) {
      const auto& write = frame.uniform_writes[w];
      auto& u = uniforms_[write.handle.idx];
      if (!u.alive) continue;
      // A write longer than the uniform is cut: 20 floats for a single mat4 copy 16. The write's
      // offset counts floats, not bytes.
      const std::size_t n = std::min<std::size_t>(write.floats, u.value.size());
      std::memcpy(u.value.data(), frame.uniform_data.data() + write.offset, n * sizeof(float));
    }
  }

  void bind_uniforms(GlProgram& p, const DrawRecord& d) {
    resolve(p);
    for (const auto& [loc, idx] : p.bound) {
      const auto& u = uniforms_[idx];
      switch (u.type) {
        case UniformType::vec4:
          glUniform4fv(loc, u.num, u.value.data());
          break;
        case UniformType::mat4:
          // GL_FALSE means that the floats are already in GL's column-major order.
          glUniformMatrix4fv(loc, u.num, GL_FALSE, u.value.data());
          break;
        case UniformType::sampler: {
          // A sampler's value is the texture stage where this draw lists it, not its stored
          // floats. One that the draw does not list reads unit 0.
          GLint unit = 0;
          for (int s = 0; s < kTextureStages; ++s) {
            if (d.textures[s].sampler.idx == idx) unit = s;
          }
          glUniform1i(loc, unit);
          break;
        }
      }
    }
  }

  // Describes the attributes of whichever buffer is bound to GL_ARRAY_BUFFER, so that binding must
  // come first. `base` is a byte offset into it: a base of 240 plus an element offset of 12 reads
  // from byte 252. A divisor of 0 advances per vertex, 1 per instance.
  void bind_layout(const VertexLayout& layout, std::size_t base, GLuint divisor) {
    for (std::uint8_t i = 0; i < layout.count; ++i) {
      const auto& e = layout.elements[i];
      const auto* ptr = reinterpret_cast<const void*>(base + e.offset);
      glEnableVertexAttribArray(e.location);
      // Remembered for unbind_layouts(); locations must stay below the 16 entries of enabled_.
      enabled_[e.location] = true;
      if (e.type == AttribType::uint32_integer) {
        glVertexAttribIPointer(e.location, e.count, GL_UNSIGNED_INT, layout.stride, ptr);
      } else {
        const GLenum type = e.type == AttribType::uint8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
        glVertexAttribPointer(e.location, e.count, type, e.normalized ? GL_TRUE : GL_FALSE,
                              layout.stride, ptr);
      }
      glVertexAttribDivisor(e.location, divisor);
    }
  }

  // The vertex array object is shared, so an attribute left enabled would make the next draw fetch
  // from a buffer that its own layout does not mention.
  void unbind_layouts() {
    for (GLuint i = 0; i < enabled_.size(); ++i) {
      if (!enabled_[i]) continue;
      glVertexAttribDivisor(i, 0);
      glDisableVertexAttribArray(i);
      enabled_[i] = false;
    }
  }

  void apply_state(std::uint64_t state) {
    glColorMask((state & kStateWriteR) != 0, (state & kStateWriteG) != 0,
                (state & kStateWriteB) != 0, (state & kStateWriteA) != 0);
    glDepthMask((state & kStateWriteZ) != 0 ? GL_TRUE : GL_FALSE);
    // GL writes no depth while the depth test is off. A draw that asks only for depth writes
    // therefore gets the test switched on with GL_ALWAYS, which passes each fragment.
    if ((state & (kStateDepthTestAlways | kStateDepthTestLess)) != 0 ||
        (state & kStateWriteZ) != 0) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc((state & kStateDepthTestLess) != 0 ? GL_LESS : GL_ALWAYS);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    // Plain alpha blending wins when both blend flags are set.
    if ((state & kStateBlendAlpha) != 0) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else if ((state & kStateBlendPremultiplied) != 0) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    glDisable(GL_CULL_FACE);
  }

  void draw(const FrameRecord& frame, const DrawRecord& d, const Mat4& view_proj,
            std::uint32_t target_h) {
    auto& p = programs_[d.program.idx];
    if (p.id == 0) return;
    // The order matters: the stored values are updated first, and the program is made current
    // before bind_uniforms(), because glUniform calls act on the current program.
    apply_uniforms(frame, d);
    glUseProgram(p.id);
    bind_uniforms(p, d);
    if (d.compute) {
      for (int s = 0; s < kComputeStages; ++s) {
        const auto& b = d.buffers[s];
        if (!b.buffer.valid()) continue;
        // The index in the record is the shader's storage binding point. These are the same GL
        // buffers that later draws read as vertices, so nothing is copied in between.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(s),
                         dynamic_[b.buffer.idx].id);
      }
      glDispatchCompute(d.groups[0], d.groups[1], d.groups[2]);
      // The output is read next as vertices.
      glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
      return;
    }
    // Comes after bind_uniforms(), so the view's own matrix wins over a created uniform that is
    // also called u_view_proj.
    if (p.view_proj >= 0) glUniformMatrix4fv(p.view_proj, 1, GL_FALSE, view_proj.data());
    apply_state(d.state);
    if (d.has_scissor) {
      glEnable(GL_SCISSOR_TEST);
      // The flip uses the target's height, not the view's: on a target 720 high, a scissor at y
      // 100 and 50 high starts at 570 in GL.
      const GLint sy =
          static_cast<GLint>(target_h) - static_cast<GLint>(d.scissor_y + d.scissor_height);
      glScissor(d.scissor_x, sy, d.scissor_width, d.scissor_height);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
    for (int s = 0; s < kTextureStages; ++s) {
      const auto& t = d.textures[s];
      if (!t.texture.valid()) continue;
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + s));
      glBindTexture(GL_TEXTURE_2D, textures_[t.texture.idx].id);
    }
    GLuint vb = 0;
    VertexLayout layout = d.layout;
    switch (d.stream) {
      case StreamSource::transient:
        vb = transient_vb_;
        break;
      case StreamSource::vertex_buffer:
        vb = vertex_buffers_[d.vertex_buffer.idx].id;
        // Buffers bring the layout they were created with; the record's own layout serves
        // transient streams.
        layout = vertex_buffers_[d.vertex_buffer.idx].layout;
        break;
      case StreamSource::dynamic_buffer:
        vb = dynamic_[d.dynamic_buffer.idx].id;
        layout = dynamic_[d.dynamic_buffer.idx].layout;
        break;
      case StreamSource::none:
        break;
    }
    if (vb != 0) {
      glBindBuffer(GL_ARRAY_BUFFER, vb);
      // The start vertex goes into the attribute base, so array draws below begin at 0 and indices
      // count from it. Vertex 10 at a stride of 24 gives byte 240.
      bind_layout(layout, std::size_t{d.start_vertex} * layout.stride, 0);
    }
    if (d.instanced) {
      glBindBuffer(GL_ARRAY_BUFFER, instance_vb_);
      bind_layout(d.instance_layout, d.instance_offset, 1);
    }
    GLenum mode = GL_TRIANGLES;
    if ((d.state & kStatePrimitiveLines) != 0) mode = GL_LINES;
    // Tested last, so strips win over lines when both flags are set.
    if ((d.state & kStatePrimitiveTriStrip) != 0) mode = GL_TRIANGLE_STRIP;
    if (d.indexed) {
      // GL takes a byte offset into the bound index buffer; indices are 16 bits wide, so first
      // index 300 becomes 600.
      const auto* offset = reinterpret_cast<const void*>(std::size_t{d.first_index} * 2);
      if (d.instanced) {
        glDrawElementsInstanced(mode, static_cast<GLsizei>(d.num_indices), GL_UNSIGNED_SHORT,
                                offset, static_cast<GLsizei>(d.num_instances));
      } else {
        glDrawElements(mode, static_cast<GLsizei>(d.num_indices), GL_UNSIGNED_SHORT, offset);
      }
    } else if (d.instanced) {
      glDrawArraysInstanced(mode, 0, static_cast<GLsizei>(d.num_vertices),
                            static_cast<GLsizei>(d.num_instances));
    } else {
      glDrawArrays(mode, 0, static_cast<GLsizei>(d.num_vertices));
    }
    unbind_layouts();
  }

  Caps caps_;
  std::vector<GlShader> shaders_;
  std::vector<GlProgram> programs_;
  std::vector<GlBuffer> vertex_buffers_;
  std::vector<GlBuffer> dynamic_;
  std::vector<GlTexture> textures_;
  std::vector<GlFrameBuffer> frame_buffers_;
  std::vector<GlUniform> uniforms_;
  // Goes up whenever a uniform is created or destroyed; compared with GlProgram::generation in
  // resolve().
  std::uint64_t generation_ = 0;
  std::array<bool, 16> enabled_{};
  GLuint vao_ = 0;
  // Two pairs of time-stamp queries, used in turn: one is read while the other is written.
  std::array<GLuint, 4> timer_queries_{};
  std::array<bool, 2> timer_issued_{};
  // The pair that the next execute() writes; the other one is read.
  std::size_t timer_pair_ = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> gpu_time_;
  struct StreamSet {
    StreamBuffer vertices;
    StreamBuffer indices;
    StreamBuffer instances;
  };
  // Three sets: a frame's own, and the two before it that the driver may still be drawing from.
  std::array<StreamSet, 3> streams_{};
  std::size_t stream_ = 0;
  // The current set's buffers, which the frame's draws bind.
  GLuint transient_vb_ = 0;
  GLuint transient_ib_ = 0;
  GLuint instance_vb_ = 0;
};

}  // namespace

// Returns null unless the current context is a core profile of at least 3.3, the version in which
// timer queries and attribute divisors became core. A 3.2 context is refused; a 4.1 core context
// is accepted, with compute reported as absent.
std::unique_ptr<IGfxBackend> make_gl_backend() {
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  if (major < 3 || (major == 3 && minor < 3) || (profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0) {
    return nullptr;
  }
  return std::make_unique<GlBackend>();
}

}  // namespace kv::editor::gfx
