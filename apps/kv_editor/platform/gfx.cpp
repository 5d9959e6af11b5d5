/*
 * Turns renderer calls into one frame record for the back end. Setters fill a single encoder
 * record, and submit or dispatch closes it into the draw list together with the uniform writes
 * made since the previous draw. The frame call groups the draws by view, hands spans over the
 * pools and lists to the back end, then resets the per-frame state and carries out queued
 * destruction. Resource calls take an index from a per-kind allocator first and ask the back end
 * to build under it, giving the index back on refusal. Small vertex-layout and column-major matrix
 * helpers come first.
 */
#include "platform/gfx.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gfx_backend.h"

namespace kv::editor::gfx {

// Appends an element at the current stride and grows the stride by its size. Two float32 at
// location 0 and then four uint8 at location 1 get offsets 0 and 8 and leave a stride of 12. Call
// order is therefore byte order.
VertexLayout& VertexLayout::add(std::uint8_t location, std::uint8_t n, AttribType type,
                                bool normalized) {
  // With all eight slots taken the call changes nothing, the stride included.
  if (count >= elements.size()) return *this;
  auto& e = elements[count++];
  e.location = location;
  e.count = n;
  e.type = type;
  e.normalized = normalized;
  e.offset = stride;
  // Both float32 and uint32_integer take 4 bytes per component.
  const std::uint16_t size = type == AttribType::uint8 ? 1 : 4;
  stride = static_cast<std::uint16_t>(stride + size * n);
  return *this;
}

// Only the stride moves, so the next add() starts after the gap; called last, it pads the end of
// each vertex.
VertexLayout& VertexLayout::skip(std::uint16_t bytes) {
  stride = static_cast<std::uint16_t>(stride + bytes);
  return *this;
}

Mat4 identity_matrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The extents must not be zero, since each one is a divisor. Swapping bottom and top flips y: with
// left 0, right 800, bottom 600 and top 0, x = 800 maps to 1, y = 0 to 1 and y = 600 to -1.
Mat4 ortho_matrix(float left, float right, float bottom, float top, float near_plane,
                  float far_plane, bool homogeneous_depth) {
  Mat4 m{};
  const float w = right - left;
  const float h = top - bottom;
  const float d = far_plane - near_plane;
  m[0] = 2.0F / w;
  m[5] = 2.0F / h;
  m[12] = -(right + left) / w;
  m[13] = -(top + bottom) / h;
  if (homogeneous_depth) {
    m[10] = -2.0F / d;
    m[14] = -(far_plane + near_plane) / d;
  } else {
    // The eye looks down negative z: z = -near_plane gives 0 and z = -far_plane gives (far_plane -
    // near_plane) / d = 1.
    m[10] = -1.0F / d;
    m[14] = -near_plane / d;
  }
  m[15] = 1.0F;
  return m;
}

// Element (row, col) sits at col * 4 + row, so the product applies b to a column vector first and
// a second. The sum goes into a separate matrix, so the result may be assigned back to a or b.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      float s = 0.0F;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[col * 4 + k];
      r[col * 4 + row] = s;
    }
  }
  return r;
}

namespace {

// Hands out the indices of one resource kind. Released indices are reused last in, first out,
// before next_ grows. An index carries no generation count, so a handle kept after its release
// will match whatever resource takes the index next.
class HandleAlloc {
 public:
  std::uint16_t alloc() {
    if (!free_.empty()) {
      const auto idx = free_.back();
      free_.pop_back();
      alive_[idx] = true;
      ++live_;
      return idx;
    }
    // kMaxHandles lies below kInvalidHandle, so a real index can't be mistaken for the invalid
    // one.
    if (next_ >= kMaxHandles) return kInvalidHandle;
    alive_[next_] = true;
    ++live_;
    return next_++;
  }
  void release(std::uint16_t idx) {
    // The range test comes first because the invalid handle's index lies outside alive_. The alive
    // test keeps an index from entering free_ twice, which would give two resources the same
    // index.
    if (idx >= kMaxHandles || !alive_[idx]) return;
    alive_[idx] = false;
    --live_;
    free_.push_back(idx);
  }
  bool alive(std::uint16_t idx) const { return idx < kMaxHandles && alive_[idx]; }
  std::size_t live() const { return live_; }
  template <class F>
  void for_each_alive(F&& fn) const {
    // Indices from next_ upwards were never handed out, so the scan can stop there.
    for (std::uint16_t i = 0; i < next_; ++i) {
      if (alive_[i]) fn(i);
    }
  }

 private:
  std::vector<bool> alive_ = std::vector<bool>(kMaxHandles, false);
  std::vector<std::uint16_t> free_;
  // One past the highest index handed out so far; it doesn't shrink on release.
  std::uint16_t next_ = 0;
  std::size_t live_ = 0;
};

// The enumerator values index Impl::handles, so they must stay consecutive from 0, and kKinds must
// grow with them.
enum class Kind : std::uint8_t {
  shader,
  program,
  vertex_buffer,
  dynamic_buffer,
  texture,
  frame_buffer,
  uniform
};
constexpr int kKinds = 7;

// Rounds v up to a multiple of a, which need not be a power of two: v = 50 and a = 20 give 69 / 20
// * 20 = 60. An alignment of 0 returns v unchanged instead of dividing by zero.
std::uint32_t align_up(std::uint32_t v, std::uint32_t a) {
  return a == 0 ? v : (v + a - 1) / a * a;
}

// Rebuilds the typed handle from a kind and an index, which is all that the destroy queue and the
// destructor's sweep hold.
void destroy_in_backend(IGfxBackend& backend, Kind kind, std::uint16_t idx) {
  switch (kind) {
    case Kind::shader:
      backend.destroy_shader({idx});
      break;
    case Kind::program:
      backend.destroy_program({idx});
      break;
    case Kind::vertex_buffer:
      backend.destroy_vertex_buffer({idx});
      break;
    case Kind::dynamic_buffer:
      backend.destroy_dynamic_vertex_buffer({idx});
      break;
    case Kind::texture:
      backend.destroy_texture({idx});
      break;
    case Kind::frame_buffer:
      backend.destroy_frame_buffer({idx});
      break;
    case Kind::uniform:
      backend.destroy_uniform({idx});
      break;
  }
}

}  // namespace

// The state behind the renderer: what lives across frames (allocators, view settings, uniform
// sizes, pool storage) and what frame() resets (draws, touched flags, pool marks, encoder).
struct Renderer::Impl {
  std::array<HandleAlloc, kKinds> handles;
  // Entries are distinct and still marked alive; their indices are released only when frame()
  // empties the queue.
  std::vector<std::pair<Kind, std::uint16_t>> pending_destroy;
  std::array<ViewSetup, kViewCount> views{};
  std::array<bool, kViewCount> touched{};
  std::vector<std::uint32_t> uniform_element;  // floats of one element of each live uniform
  std::vector<std::uint32_t> uniform_count;    // elements of each live uniform

  std::vector<std::uint8_t> vertex_pool;
  // Bytes in use, as is instance_used, whereas index_used counts 16-bit indices.
  std::uint32_t vertex_used = 0;
  std::vector<std::uint16_t> index_pool;
  std::uint32_t index_used = 0;
  std::vector<std::uint8_t> instance_pool;
  std::uint32_t instance_used = 0;

  DrawRecord encoder;
  std::vector<DrawRecord> draws;
  // A member rather than a local, so its storage is reused from frame to frame.
  std::vector<DrawRecord> sorted;
  std::vector<UniformWrite> writes;
  // The values of the entries in writes, end to end; each write holds an offset here rather than a
  // pointer, because the vector may move as it grows.
  std::vector<float> uniform_data;
  // The first entry of writes that no recorded draw has claimed yet.
  std::uint32_t pending_writes_first = 0;

  HandleAlloc& of(Kind k) { return handles[static_cast<int>(k)]; }

  void reset_encoder() { encoder = DrawRecord{}; }

  // Closes the encoder into one draw (or dispatch) with the uniforms written since the last.
  void record(std::uint16_t view, ProgramHandle program, bool compute,
              std::array<std::uint32_t, 3> groups) {
    // With a dead or invalid program nothing is recorded, and the uniform writes stay pending for
    // the next draw that is. The encoder is cleared either way.
    if (program.valid() && of(Kind::program).alive(program.idx)) {
      auto& d = encoder;
      d.view = view & 0xFF;
      d.compute = compute;
      d.program = program;
      d.groups = groups;
      // Draws take adjoining ranges of writes: after three writes and a submit, the draw has first
      // 0 and count 3, and the next draw's range starts at 3.
      d.uniform_first = pending_writes_first;
      d.uniform_count = static_cast<std::uint32_t>(writes.size()) - pending_writes_first;
      pending_writes_first = static_cast<std::uint32_t>(writes.size());
      draws.push_back(d);
    }
    reset_encoder();
  }
};

Renderer::Renderer(std::unique_ptr<IGfxBackend> backend, std::uint32_t width, std::uint32_t height)
    : Renderer(std::move(backend), width, height, Limits{}) {}

Renderer::Renderer(std::unique_ptr<IGfxBackend> backend, std::uint32_t width, std::uint32_t height,
                   Limits limits)
    : backend_(std::move(backend)),
      impl_(std::make_unique<Impl>()),
      width_(width),
      height_(height) {
  // Copied once; the compute checks in the create functions read this copy.
  caps_ = backend_->caps();
  backend_->reset(width, height);
  // The pools get their full size here and don't grow later, so the pointers that the alloc
  // functions hand out stay in place while a frame is being built.
  impl_->vertex_pool.resize(limits.transient_vertex_bytes);
  // The limit is in bytes and the pool in 16-bit indices, so the default 4 MiB holds 2,097,152
  // indices.
  impl_->index_pool.resize(limits.transient_index_bytes / sizeof(std::uint16_t));
  impl_->instance_pool.resize(limits.instance_bytes);
  impl_->uniform_element.assign(kMaxHandles, 0);
  impl_->uniform_count.assign(kMaxHandles, 0);
  for (auto& v : impl_->views) v = ViewSetup{};
}

Renderer::~Renderer() {
  auto& im = *impl_;
  // Queued resources are still marked alive, so the sweep below reaches them too, once each.
  im.pending_destroy.clear();
  // Programs before shaders, frame buffers before their textures.
  for (const Kind kind : {Kind::program, Kind::shader, Kind::frame_buffer, Kind::texture,
                          Kind::vertex_buffer, Kind::dynamic_buffer, Kind::uniform}) {
    im.of(kind).for_each_alive([&](std::uint16_t i) { destroy_in_backend(*backend_, kind, i); });
  }
}

void Renderer::reset(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  // The stored size also goes into each frame record and sets the size of read_back(). View
  // rectangles are left as they are.
  height_ = height;
  backend_->reset(width, height);
}

ShaderHandle Renderer::create_shader(ShaderStage stage, std::span<const std::uint8_t> bytes,
                                     std::string name) {
  auto& alloc = impl_->of(Kind::shader);
  // The index is taken before the back end is asked, because the back end builds the resource
  // under that index. The other create functions follow the same steps.
  const ShaderHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (!backend_->create_shader(h, stage, bytes, name)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

ProgramHandle Renderer::create_program(ShaderHandle vs, ShaderHandle fs) {
  if (!vs.valid() || !fs.valid()) return {};
  auto& alloc = impl_->of(Kind::program);
  const ProgramHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (!backend_->create_program(h, vs, fs)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

ProgramHandle Renderer::create_compute_program(ShaderHandle cs) {
  if (!cs.valid() || !caps_.compute) return {};
  auto& alloc = impl_->of(Kind::program);
  const ProgramHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (!backend_->create_compute_program(h, cs)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

VertexBufferHandle Renderer::create_vertex_buffer(std::span<const std::uint8_t> bytes,
                                                  const VertexLayout& layout) {
  auto& alloc = impl_->of(Kind::vertex_buffer);
  const VertexBufferHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  // Empty data counts as a refusal, so the index just taken goes back through the same path.
  if (bytes.empty() || !backend_->create_vertex_buffer(h, bytes, layout)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

DynamicVertexBufferHandle Renderer::create_dynamic_vertex_buffer(std::uint32_t num,
                                                                 const VertexLayout& layout,
                                                                 std::uint32_t flags) {
  // Compute access needs the capability, so this is refused before an index is taken.
  if ((flags & (kBufferComputeRead | kBufferComputeWrite)) != 0 && !caps_.compute) return {};
  auto& alloc = impl_->of(Kind::dynamic_buffer);
  const DynamicVertexBufferHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (num == 0 || !backend_->create_dynamic_vertex_buffer(h, num, layout, flags)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

void Renderer::update_dynamic_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                                            std::span<const std::uint8_t> bytes) {
  if (!impl_->of(Kind::dynamic_buffer).alive(h.idx)) return;
  backend_->update_dynamic_vertex_buffer(h, start_vertex, bytes);
}

TextureHandle Renderer::create_texture_2d(std::uint16_t width, std::uint16_t height,
                                          TextureFormat format, std::uint32_t flags) {
  if (width == 0 || height == 0) return {};
  auto& alloc = impl_->of(Kind::texture);
  const TextureHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (!backend_->create_texture_2d(h, width, height, format, flags)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

void Renderer::update_texture_2d(TextureHandle h, std::uint16_t x, std::uint16_t y,
                                 std::uint16_t width, std::uint16_t height,
                                 std::span<const std::uint8_t> bytes, std::uint16_t pitch) {
  if (!impl_->of(Kind::texture).alive(h.idx)) return;
  backend_->update_texture_2d(h, x, y, width, height, bytes, pitch);
}

FrameBufferHandle Renderer::create_frame_buffer(std::span<const TextureHandle> textures) {
  // One dead texture refuses the whole frame buffer. A texture queued for destruction still
  // passes, as it lives until the end of the frame.
  for (const auto t : textures) {
    if (!impl_->of(Kind::texture).alive(t.idx)) return {};
  }
  auto& alloc = impl_->of(Kind::frame_buffer);
  const FrameBufferHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (textures.empty() || !backend_->create_frame_buffer(h, textures)) {
    alloc.release(h.idx);
    return {};
  }
  return h;
}

UniformHandle Renderer::create_uniform(const std::string& name, UniformType type,
                                       std::uint16_t num) {
  auto& alloc = impl_->of(Kind::uniform);
  const UniformHandle h{alloc.alloc()};
  if (!h.valid()) return h;
  if (!backend_->create_uniform(h, name, type, num)) {
    alloc.release(h.idx);
    return {};
  }
  // Sizes in floats: 16 for a mat4, 4 for a vec4 and 1 for a sampler. set_uniform() uses them to
  // work out how much to copy from an untyped pointer.
  const std::uint32_t per = type == UniformType::mat4 ? 16 : (type == UniformType::vec4 ? 4 : 1);
  impl_->uniform_element[h.idx] = per;
  // At least one element, so set_uniform() has something to copy even when num is 0.
  impl_->uniform_count[h.idx] = std::max<std::uint16_t>(num, 1);
  return h;
}

namespace {
// Marks a live handle for destruction at the end of frame(). Until then its index stays taken, so
// no new resource can receive it while recorded draws still refer to it.
template <class H>
void queue_destroy(std::vector<std::pair<Kind, std::uint16_t>>& q, HandleAlloc& alloc, Kind k,
                   H h) {
  if (!h.valid() || !alloc.alive(h.idx)) return;
  // A queued handle still tests as alive, so repeats have to be found here; a second entry would
  // destroy the resource twice and make live_resources() subtract it twice.
  for (const auto& p : q) {
    if (p.first == k && p.second == h.idx) return;
  }
  q.emplace_back(k, h.idx);
}
}  // namespace

void Renderer::destroy(ShaderHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::shader), Kind::shader, h);
}
void Renderer::destroy(ProgramHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::program), Kind::program, h);
}
void Renderer::destroy(VertexBufferHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::vertex_buffer), Kind::vertex_buffer, h);
}
void Renderer::destroy(DynamicVertexBufferHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::dynamic_buffer), Kind::dynamic_buffer, h);
}
void Renderer::destroy(TextureHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::texture), Kind::texture, h);
}
void Renderer::destroy(FrameBufferHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::frame_buffer), Kind::frame_buffer, h);
}
void Renderer::destroy(UniformHandle h) {
  queue_destroy(impl_->pending_destroy, impl_->of(Kind::uniform), Kind::uniform, h);
}

std::size_t Renderer::live_resources() const {
  std::size_t n = 0;
  for (const auto& a : impl_->handles) n += a.live();
  // Queued handles still count as live in the allocators; since the queue holds each of them once,
  // subtracting its size leaves those not yet given up.
  return n - impl_->pending_destroy.size();
}

void Renderer::set_view_rect(std::uint16_t view, std::uint16_t x, std::uint16_t y,
                             std::uint16_t width, std::uint16_t height) {
  // The mask wraps ids into the 256 views, so 256 means view 0. View settings persist across
  // frames and are read at frame(), so the last values set apply to every draw of the view,
  // earlier ones included.
  auto& v = impl_->views[view & 0xFF];
  v.rect_x = x;
  v.rect_y = y;
  v.rect_width = width;
  v.rect_height = height;
}

void Renderer::set_view_clear(std::uint16_t view, std::uint16_t flags, std::uint32_t rgba,
                              float depth, std::uint8_t stencil) {
  auto& v = impl_->views[view & 0xFF];
  // Non-zero flags make the view run in every frame, with or without draws, until they are set to
  // 0.
  v.clear_flags = flags;
  v.clear_rgba = rgba;
  v.clear_depth = depth;
  v.clear_stencil = stencil;
}

void Renderer::set_view_transform(std::uint16_t view, const Mat4* view_matrix,
                                  const Mat4* projection) {
  auto& v = impl_->views[view & 0xFF];
  // A null matrix resets that transform to identity rather than keeping the previous one.
  v.view = view_matrix != nullptr ? *view_matrix : identity_matrix();
  v.projection = projection != nullptr ? *projection : identity_matrix();
}

void Renderer::set_view_frame_buffer(std::uint16_t view, FrameBufferHandle fb) {
  impl_->views[view & 0xFF].frame_buffer = fb;
}

void Renderer::touch(std::uint16_t view) { impl_->touched[view & 0xFF] = true; }

// Answers how many of the num vertices would fit, which may be fewer than asked for. Nothing is
// reserved.
std::uint32_t Renderer::avail_transient_vertex_buffer(std::uint32_t num,
                                                      const VertexLayout& layout) const {
  if (layout.stride == 0) return 0;
  const auto start = align_up(impl_->vertex_used, layout.stride);
  const auto cap = static_cast<std::uint32_t>(impl_->vertex_pool.size());
  // Rounding up can carry start past the end of the pool, where the unsigned cap - start would
  // wrap.
  if (start >= cap) return 0;
  return std::min(num, (cap - start) / layout.stride);
}

bool Renderer::alloc_transient_vertex_buffer(TransientVertexBuffer* out, std::uint32_t num,
                                             const VertexLayout& layout) {
  if (out == nullptr || num == 0 || avail_transient_vertex_buffer(num, layout) < num) return false;
  // The start is a multiple of the stride so that it can be given as a whole vertex number. With
  // 50 bytes used and a stride of 20, start is 60 and start_vertex is 3; ten vertices then move
  // vertex_used to 260.
  const auto start = align_up(impl_->vertex_used, layout.stride);
  out->data = impl_->vertex_pool.data() + start;
  out->size = num * layout.stride;
  out->start_vertex = start / layout.stride;
  out->stride = layout.stride;
  out->layout = layout;
  impl_->vertex_used = start + out->size;
  return true;
}

std::uint32_t Renderer::avail_transient_index_buffer(std::uint32_t num) const {
  const auto cap = static_cast<std::uint32_t>(impl_->index_pool.size());
  // index_used never passes the pool size, because allocation checks this result first, so the
  // subtraction can't wrap.
  return std::min(num, cap - impl_->index_used);
}

bool Renderer::alloc_transient_index_buffer(TransientIndexBuffer* out, std::uint32_t num) {
  if (out == nullptr || num == 0 || avail_transient_index_buffer(num) < num) return false;
  out->data = impl_->index_pool.data() + impl_->index_used;
  out->size = num * 2;
  out->start_index = impl_->index_used;
  impl_->index_used += num;
  return true;
}

std::uint32_t Renderer::avail_instance_data_buffer(std::uint32_t num, std::uint16_t stride) const {
  if (stride == 0) return 0;
  // Instance data starts on a 16-byte boundary whatever its stride, so 40 bytes in use give a
  // start of 48. The position is passed on as a byte offset, not as an element number.
  const auto start = align_up(impl_->instance_used, 16);
  const auto cap = static_cast<std::uint32_t>(impl_->instance_pool.size());
  if (start >= cap) return 0;
  return std::min(num, (cap - start) / stride);
}

bool Renderer::alloc_instance_data_buffer(InstanceDataBuffer* out, std::uint32_t num,
                                          std::uint16_t stride) {
  if (out == nullptr || num == 0 || avail_instance_data_buffer(num, stride) < num) return false;
  const auto start = align_up(impl_->instance_used, 16);
  out->data = impl_->instance_pool.data() + start;
  out->size = num * stride;
  out->offset = start;
  out->num = num;
  out->stride = stride;
  impl_->instance_used = start + out->size;
  return true;
}

void Renderer::set_state(std::uint64_t state) { impl_->encoder.state = state; }

void Renderer::set_scissor(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                           std::uint16_t height) {
  auto& e = impl_->encoder;
  e.has_scissor = true;
  e.scissor_x = x;
  e.scissor_y = y;
  e.scissor_width = width;
  e.scissor_height = height;
}

void Renderer::set_vertex_buffer(const TransientVertexBuffer& tvb, std::uint32_t start_vertex,
                                 std::uint32_t num) {
  auto& e = impl_->encoder;
  e.stream = StreamSource::transient;
  e.layout = tvb.layout;
  // The caller counts from the start of its own allocation; adding the allocation's place turns
  // that into a position in the whole pool. set_index_buffer() does the same with indices.
  e.start_vertex = tvb.start_vertex + start_vertex;
  e.num_vertices = num;
}

void Renderer::set_vertex_buffer(VertexBufferHandle h, std::uint32_t start_vertex,
                                 std::uint32_t num) {
  auto& e = impl_->encoder;
  // No layout is recorded here, since the back end received it when the buffer was created.
  e.stream = StreamSource::vertex_buffer;
  e.vertex_buffer = h;
  e.start_vertex = start_vertex;
  e.num_vertices = num;
}

void Renderer::set_vertex_buffer(DynamicVertexBufferHandle h, std::uint32_t start_vertex,
                                 std::uint32_t num) {
  auto& e = impl_->encoder;
  e.stream = StreamSource::dynamic_buffer;
  e.dynamic_buffer = h;
  e.start_vertex = start_vertex;
  e.num_vertices = num;
}

void Renderer::set_index_buffer(const TransientIndexBuffer& tib, std::uint32_t first_index,
                                std::uint32_t num) {
  auto& e = impl_->encoder;
  e.indexed = true;
  e.first_index = tib.start_index + first_index;
  e.num_indices = num;
}

void Renderer::set_instance_data_buffer(const InstanceDataBuffer& idb, const VertexLayout& layout) {
  auto& e = impl_->encoder;
  e.instanced = true;
  e.instance_layout = layout;
  e.instance_offset = idb.offset;
  e.num_instances = idb.num;
}

void Renderer::set_texture(std::uint8_t stage, UniformHandle sampler, TextureHandle texture) {
  if (stage >= kTextureStages) return;
  impl_->encoder.textures[stage] = TextureBinding{sampler, texture};
}

// Copies the value at once, so the caller's memory may go away after the call. The write belongs
// to the next recorded draw.
void Renderer::set_uniform(UniformHandle h, const void* value, std::uint16_t num) {
  auto& im = *impl_;
  if (value == nullptr || !im.of(Kind::uniform).alive(h.idx)) return;
  const std::uint32_t element = im.uniform_element[h.idx];
  // A num of 0 means one element, and more than the uniform was created with is cut: three vec4
  // values for a uniform of two copy 8 floats.
  const std::uint32_t count = std::min<std::uint32_t>(num == 0 ? 1 : num, im.uniform_count[h.idx]);
  const std::uint32_t floats = element * count;
  const auto offset = static_cast<std::uint32_t>(im.uniform_data.size());
  const auto* src = static_cast<const float*>(value);
  im.uniform_data.insert(im.uniform_data.end(), src, src + floats);
  im.writes.push_back(UniformWrite{h, offset, floats});
}

void Renderer::set_buffer(std::uint8_t stage, DynamicVertexBufferHandle h, Access access) {
  if (stage >= kComputeStages) return;
  impl_->encoder.buffers[stage] = BufferBinding{h, access};
}

void Renderer::submit(std::uint16_t view, ProgramHandle program) {
  impl_->record(view, program, false, {});
}

void Renderer::dispatch(std::uint16_t view, ProgramHandle program, std::uint32_t x, std::uint32_t y,
                        std::uint32_t z) {
  impl_->record(view, program, true, {x, y, z});
}

// Uniform writes are kept outside the encoder, so they survive this and go to the next recorded
// draw.
void Renderer::discard() { impl_->reset_encoder(); }

void Renderer::frame() {
  auto& im = *impl_;
  // Worked out afresh each frame: a view runs if it was touched, has clear flags or received a
  // draw.
  for (auto& v : im.views) v.used = false;
  for (int i = 0; i < kViewCount; ++i) {
    if (im.touched[i] || im.views[i].clear_flags != 0) im.views[i].used = true;
  }
  // Views run in id order; within a view, draws keep their submission order.
  std::array<std::uint32_t, kViewCount + 1> start{};
  // A counting sort. Each count goes one slot up, so that after the running sum start[v] is the
  // first place of view v. Draws in views 0, 2, 0 give start[0] = 0 and start[2] = 2, and land in
  // places 0, 2 and 1.
  for (const auto& d : im.draws) {
    ++start[d.view + 1];
    im.views[d.view].used = true;
  }
  for (int i = 0; i < kViewCount; ++i) start[i + 1] += start[i];
  im.sorted.resize(im.draws.size());
  for (const auto& d : im.draws) im.sorted[start[d.view]++] = d;

  // The record only points into the renderer's own lists and pools, so they must stay unchanged
  // until execute() returns.
  FrameRecord rec;
  rec.width = width_;
  rec.height = height_;
  rec.views = &im.views;
  rec.draws = im.sorted;
  rec.uniform_writes = im.writes;
  rec.uniform_data = im.uniform_data;
  rec.transient_vertices = std::span<const std::uint8_t>(im.vertex_pool.data(), im.vertex_used);
  rec.transient_indices = std::span<const std::uint16_t>(im.index_pool.data(), im.index_used);
  rec.instances = std::span<const std::uint8_t>(im.instance_pool.data(), im.instance_used);
  backend_->execute(rec);
  frame_stats_.draws = static_cast<int>(im.draws.size());
  frame_stats_.views = static_cast<int>(
      std::count_if(im.views.begin(), im.views.end(), [](const auto& v) { return v.used; }));
  frame_stats_.gpu_time_ns = backend_->gpu_time_ns();

  // Uniform values set after the last submit carry over to the next frame's first draw.
  std::vector<float>& data = im.uniform_data;
  std::uint32_t kept_writes = 0;
  std::uint32_t kept_floats = 0;
  for (std::uint32_t i = im.pending_writes_first; i < im.writes.size(); ++i) {
    auto w = im.writes[i];
    // Writes lie in rising offset order, so kept_floats never passes w.offset and no value still
    // to be moved is overwritten. The two ranges can overlap, hence memmove.
    std::memmove(data.data() + kept_floats, data.data() + w.offset, w.floats * sizeof(float));
    w.offset = kept_floats;
    kept_floats += w.floats;
    im.writes[kept_writes++] = w;
  }
  im.writes.resize(kept_writes);
  data.resize(kept_floats);
  im.pending_writes_first = 0;

  im.draws.clear();
  im.touched.fill(false);
  // Pool space handed out this frame is reused from here on, so transient buffers must be
  // allocated and filled again for each frame.
  im.vertex_used = 0;
  im.index_used = 0;
  im.instance_used = 0;
  // Encoder settings made without a submit end with the frame, unlike uniform writes.
  im.reset_encoder();
  ++frame_number_;

  // Runs after execute(), when the back end has taken in the draws that name these resources. Only
  // release() makes an index available to the create functions again.
  for (const auto& [kind, idx] : im.pending_destroy) {
    destroy_in_backend(*backend_, kind, idx);
    im.of(kind).release(idx);
  }
  im.pending_destroy.clear();
}

void Renderer::finish() { backend_->finish(); }

bool Renderer::read_back(std::vector<std::uint8_t>* rgba) {
  if (rgba == nullptr) return false;
  // Reads the size given at construction or by the latest reset().
  return backend_->read_back(width_, height_, rgba);
}

}  // namespace kv::editor::gfx
