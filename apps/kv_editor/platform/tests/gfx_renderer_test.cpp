// The renderer layer through its null back end: view order, handles, pools, uniforms.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/gfx.h"
#include "platform/gfx_null_backend.h"

namespace kv::editor::gfx {
namespace {

// A renderer on a null back end, with a plain pointer kept so that tests can read what the back
// end recorded. The renderer owns the back end, so the pointer is good only while the renderer
// lives.
struct Rig {
  explicit Rig(Renderer::Limits limits = {}, int gl_major = 4, int gl_minor = 5) {
    auto b = std::make_unique<NullBackend>(gl_major, gl_minor);
    // Taken before the move below, which leaves `b` empty.
    backend = b.get();
    renderer = std::make_unique<Renderer>(std::move(b), 640, 480, limits);
  }
  ProgramHandle program() {
    const std::array<std::uint8_t, 1> src{'x'};
    const auto vs = renderer->create_shader(ShaderStage::vertex, src, "vs_t");
    const auto fs = renderer->create_shader(ShaderStage::fragment, src, "fs_t");
    return renderer->create_program(vs, fs);
  }
  NullBackend* backend = nullptr;
  std::unique_ptr<Renderer> renderer;
};

// One vertex takes 3 × 4 + 4 × 1 = 16 bytes; the pool limits further down count on that size.
VertexLayout canvas_layout() {
  VertexLayout l;
  l.add(0, 3, AttribType::float32).add(1, 4, AttribType::uint8, true);
  return l;
}

// Covers the three ways a view gets to run: a clear set on it, a draw submitted to it, or a touch.
TEST(GfxRenderer, ViewsRunInIdOrderAndAClearedViewRunsWithoutDraws) {
  Rig rig;
  auto& r = *rig.renderer;
  const auto prog = rig.program();
  r.set_view_clear(3, kClearColor | kClearDepth, 0x0D1117FF, 1.0F, 0);
  TransientVertexBuffer tvb;
  const auto layout = canvas_layout();
  ASSERT_TRUE(r.alloc_transient_vertex_buffer(&tvb, 6, layout));
  // Submitted out of view order: 255 first, then 0 twice.
  r.set_vertex_buffer(tvb, 0, 3);
  r.submit(255, prog);
  r.set_vertex_buffer(tvb, 0, 3);
  r.set_state(kStateWriteRgb);
  r.submit(0, prog);
  r.set_vertex_buffer(tvb, 3, 3);
  r.set_state(kStateWriteA);
  r.submit(0, prog);
  // View 7 has neither a clear nor a draw, so only this call makes it run.
  r.touch(7);
  r.frame();

  const auto& runs = rig.backend->view_runs();
  ASSERT_EQ(runs.size(), 4U);
  EXPECT_EQ(runs[0].view, 0);
  EXPECT_EQ(runs[1].view, 3);
  EXPECT_EQ(runs[1].setup.clear_rgba, 0x0D1117FFU);
  EXPECT_EQ(runs[2].view, 7);
  EXPECT_EQ(runs[3].view, 255);
  // Draws are ordered by view, and within view 0 they keep the order of their submits, which the
  // two write states tell apart.
  const auto& subs = rig.backend->submissions();
  ASSERT_EQ(subs.size(), 3U);
  EXPECT_EQ(subs[0].view, 0);
  EXPECT_EQ(subs[0].state, kStateWriteRgb);
  EXPECT_EQ(subs[1].state, kStateWriteA);
  EXPECT_EQ(subs[1].start_vertex, 3U);
  EXPECT_EQ(subs[2].view, 255);

  // The next frame runs only the cleared view: touches and draws do not carry over.
  rig.backend->clear_record();
  // The clear belongs to the view and stays set from frame to frame, which is why view 3 runs
  // again with nothing submitted.
  r.frame();
  ASSERT_EQ(rig.backend->view_runs().size(), 1U);
  EXPECT_EQ(rig.backend->view_runs()[0].view, 3);
  EXPECT_TRUE(rig.backend->submissions().empty());
}

TEST(GfxRenderer, HandlesAreSixteenBitAndReleasedAfterTheFrame) {
  Rig rig;
  auto& r = *rig.renderer;
  EXPECT_FALSE(ProgramHandle{}.valid());
  EXPECT_EQ(ProgramHandle{}.idx, 0xFFFF);
  const auto tex = r.create_texture_2d(4, 4, TextureFormat::rgba8, 0);
  ASSERT_TRUE(tex.valid());
  // A side of 0 is refused with an invalid handle, and the live count below shows that it takes no
  // slot.
  EXPECT_FALSE(r.create_texture_2d(0, 4, TextureFormat::rgba8, 0).valid());
  const std::array<TextureHandle, 1> targets{tex};
  const auto fb = r.create_frame_buffer(targets);
  ASSERT_TRUE(fb.valid());
  // The texture and the frame buffer. This count drops as soon as destroy is called, while the
  // back end keeps its objects until frame has run.
  EXPECT_EQ(r.live_resources(), 2U);
  r.destroy(fb);
  r.destroy(tex);
  r.destroy(tex);  // twice is harmless
  EXPECT_EQ(r.live_resources(), 0U);
  // Still alive in the back end until the frame that might use it has run.
  EXPECT_EQ(rig.backend->textures().size(), 1U);
  r.frame();
  EXPECT_TRUE(rig.backend->textures().empty());
  EXPECT_EQ(rig.backend->frame_buffers(), 0U);
  // A submit with an invalid program draws nothing.
  r.submit(0, ProgramHandle{});
  r.frame();
  EXPECT_TRUE(rig.backend->submissions().empty());
}

TEST(GfxRenderer, TransientPoolsAreExhaustedWithinAFrameAndRefilledByTheNext) {
  Renderer::Limits limits;
  // Room for exactly 100 vertices of 16 bytes, 10 indices of 2 bytes and 4 instances of 32 bytes.
  limits.transient_vertex_bytes = 16 * 100;
  limits.transient_index_bytes = 2 * 10;
  limits.instance_bytes = 32 * 4;
  Rig rig(limits);
  auto& r = *rig.renderer;
  const auto layout = canvas_layout();
  // The avail calls return the smaller of the count asked for and the room left, so asking for
  // 1000 reads out the whole pool.
  EXPECT_EQ(r.avail_transient_vertex_buffer(1000, layout), 100U);
  TransientVertexBuffer tvb;
  // A request that does not fit is refused whole and uses nothing up: the next one still starts at
  // vertex 0.
  EXPECT_FALSE(r.alloc_transient_vertex_buffer(&tvb, 101, layout));
  ASSERT_TRUE(r.alloc_transient_vertex_buffer(&tvb, 60, layout));
  EXPECT_EQ(tvb.start_vertex, 0U);
  EXPECT_EQ(r.avail_transient_vertex_buffer(1000, layout), 40U);
  ASSERT_TRUE(r.alloc_transient_vertex_buffer(&tvb, 40, layout));
  // Allocations follow one another in a shared buffer, so the second starts where the first 60
  // vertices end.
  EXPECT_EQ(tvb.start_vertex, 60U);
  EXPECT_EQ(r.avail_transient_vertex_buffer(1, layout), 0U);

  TransientIndexBuffer tib;
  EXPECT_EQ(r.avail_transient_index_buffer(20), 10U);
  ASSERT_TRUE(r.alloc_transient_index_buffer(&tib, 10));
  EXPECT_FALSE(r.alloc_transient_index_buffer(&tib, 1));

  InstanceDataBuffer idb;
  EXPECT_EQ(r.avail_instance_data_buffer(5, 32), 4U);
  ASSERT_TRUE(r.alloc_instance_data_buffer(&idb, 4, 32));
  EXPECT_EQ(r.avail_instance_data_buffer(1, 32), 0U);

  r.frame();
  EXPECT_EQ(r.avail_transient_vertex_buffer(1000, layout), 100U);
  EXPECT_EQ(r.avail_transient_index_buffer(20), 10U);
  EXPECT_EQ(r.avail_instance_data_buffer(5, 32), 4U);
}

TEST(GfxRenderer, TheDefaultVertexPoolHoldsThirtyTwoMebibytes) {
  Rig rig;
  VertexLayout bytes;
  bytes.add(0, 1, AttribType::uint8);
  // With one byte per vertex the count equals the bytes: 32 × 1024 × 1024 = 33554432. The request
  // must exceed the pool, or it would come back unchanged.
  EXPECT_EQ(rig.renderer->avail_transient_vertex_buffer(40000000, bytes), 33554432U);
}

// A submit carries only the uniforms written since the submit before it, so an empty set means
// that the earlier values still hold.
TEST(GfxRenderer, UniformWritesTravelWithTheirSubmitAndValuesPersist) {
  Rig rig;
  auto& r = *rig.renderer;
  const auto prog = rig.program();
  const auto u = r.create_uniform("u_params", UniformType::vec4);
  const auto colors = r.create_uniform("u_colors", UniformType::vec4, 3);
  const std::array<float, 4> a{1, 2, 3, 4};
  const std::array<float, 12> c{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  r.set_uniform(u, a.data());
  r.set_uniform(colors, c.data(), 3);
  r.submit(0, prog);
  r.submit(0, prog);
  const std::array<float, 4> b{5, 6, 7, 8};
  r.set_uniform(u, b.data());  // after the last submit: goes with the next frame's first draw
  r.frame();
  r.submit(1, prog);
  r.frame();
  // The record is not cleared between the two frames, so it holds two draws of the first and one
  // of the second.
  const auto& subs = rig.backend->submissions();
  ASSERT_EQ(subs.size(), 3U);
  EXPECT_EQ(subs[0].uniforms.at("u_params"), std::vector<float>(a.begin(), a.end()));
  EXPECT_EQ(subs[0].uniforms.at("u_colors"), std::vector<float>(c.begin(), c.end()));
  // Nothing was written between the two submits, so the second carries no values.
  EXPECT_TRUE(subs[1].uniforms.empty());
  EXPECT_EQ(subs[2].uniforms.at("u_params"), std::vector<float>(b.begin(), b.end()));
}

// The limit is tested from both sides, 4.2 and 4.3. Below it, creating a compute program or a
// buffer for compute to read gives an invalid handle, so callers can test the handle.
TEST(GfxRenderer, ComputeNeedsGlFourThree) {
  const std::array<std::uint8_t, 1> src{'x'};
  for (const auto& [major, minor, expect] : std::vector<std::tuple<int, int, bool>>{
           {3, 3, false}, {4, 2, false}, {4, 3, true}, {4, 5, true}}) {
    Rig rig({}, major, minor);
    auto& r = *rig.renderer;
    EXPECT_EQ(r.caps().compute, expect) << major << "." << minor;
    const auto cs = r.create_shader(ShaderStage::compute, src, "cs_t");
    EXPECT_EQ(r.create_compute_program(cs).valid(), expect);
    VertexLayout l;
    l.add(0, 4, AttribType::float32);
    EXPECT_EQ(r.create_dynamic_vertex_buffer(8, l, kBufferComputeRead).valid(), expect);
  }
}

TEST(GfxRenderer, OrthoMapsTheBoxOntoClipSpace) {
  const auto m = ortho_matrix(-2.0F, 2.0F, -1.0F, 1.0F, -10.0F, 10.0F, true);
  const auto apply = [&m](float x, float y) {
    // The matrix is stored by columns: the offsets sit at 12 and 13, and z is left out because
    // only x and y are checked.
    return std::array<float, 2>{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
  };
  EXPECT_FLOAT_EQ(apply(-2.0F, -1.0F)[0], -1.0F);
  EXPECT_FLOAT_EQ(apply(-2.0F, -1.0F)[1], -1.0F);
  EXPECT_FLOAT_EQ(apply(2.0F, 1.0F)[0], 1.0F);
  EXPECT_FLOAT_EQ(apply(2.0F, 1.0F)[1], 1.0F);
  // Bottom 50 and top 0 turn y around: the scale is 2 / (0 - 50) = -0.04 and the offset 1, so y =
  // 50 lands at -1.
  const auto flipped = ortho_matrix(0.0F, 100.0F, 50.0F, 0.0F, 0.0F, 1000.0F, true);
  EXPECT_FLOAT_EQ(flipped[5] * 0.0F + flipped[13], 1.0F);  // top edge (y = 0) at clip +1
}

}  // namespace
}  // namespace kv::editor::gfx
