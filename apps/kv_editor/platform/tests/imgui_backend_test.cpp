// The GUI back end on the null renderer: set-up, texture requests, frame submission, teardown.

#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/settings_test_support.h"
#include "platform/gfx.h"
#include "platform/gfx_null_backend.h"
#include "platform/imgui_backend.h"

namespace kv::editor {
namespace {

// The path is a macro supplied by the build, so tests that pass it to init read real shader files
// from disk even though the renderer draws nothing.
const std::filesystem::path kShaders = KV_EDITOR_SHADER_DIR;

// Holds a renderer on a null backend and the GUI back end under test. SetUp stops short of
// imgui_backend_init because some tests first change the shader directory, make links fail or swap
// the renderer.
class ImguiBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { make_renderer(); }
  void TearDown() override {
    // The GUI is shut down while the renderer it was initialised with still exists. This also runs
    // after a failed init and after a test's own shutdown, so imgui_backend_shutdown has to cope
    // with both.
    imgui_backend_shutdown(gui_);
    renderer_.reset();
  }
  void make_renderer() {
    auto b = std::make_unique<gfx::NullBackend>();
    // Moving the unique_ptr hands over the object without relocating it, so this raw pointer stays
    // valid for as long as renderer_ lives. Whoever replaces renderer_ must set backend_ again
    // too.
    backend_ = b.get();
    renderer_ = std::make_unique<gfx::Renderer>(std::move(b), 800, 600);
  }
  void new_frame() {
    // Equal pixel and logical sizes give a scale of 1. The time step of 0 is replaced by 1/60 s,
    // which tests with several frames need, since ImGui asserts a positive step after its first
    // frame.
    imgui_apply_frame_metrics(ImGui::GetIO(), 800, 600, 800, 600, 0.0F);
    ImGui::NewFrame();
  }
  gfx::NullBackend* backend_ = nullptr;
  std::unique_ptr<gfx::Renderer> renderer_;
  ImguiBackend gui_;
};

TEST_F(ImguiBackendTest, InitCreatesTheContextStyleAndFontAtlasAndLogsItsView) {
  kv::test::LogWatch log;
  bool loader_called = false;
  // The callback runs inside init, when the context already exists and is current, so it can work
  // on the same ImGuiIO that ImGui::GetIO returns.
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, [&](ImGuiIO& io) {
    loader_called = true;
    EXPECT_EQ(&io, &ImGui::GetIO());
  }));
  EXPECT_TRUE(loader_called);
  EXPECT_TRUE(imgui_backend_ready(gui_));
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT_STREQ(io.BackendRendererName, "imgui_bgfx");
  EXPECT_NE(io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset, 0);
  EXPECT_EQ(io.IniFilename, nullptr);
  // A separate style filled by StyleColorsDark is the reference. Comparing one channel of the
  // window background is enough to tell the dark preset from another one with a different value
  // there.
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, dark.Colors[ImGuiCol_WindowBg].x);

  // The font atlas is one create request, served at once.
  ASSERT_EQ(imgui_backend_textures(gui_).size(), 1U);
  const auto& atlas = *imgui_backend_textures(gui_)[0];
  EXPECT_EQ(atlas.status, GuiTextureStatus::ok);
  // ImGui puts this ID into its draw commands, so it has to equal the one in the texture record;
  // otherwise text would be drawn from the wrong texture.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(io.Fonts->TexID), atlas.tex_id);
  ASSERT_EQ(backend_->textures().size(), 1U);
  EXPECT_EQ(backend_->textures().begin()->second.width, atlas.width);
  ASSERT_EQ(backend_->texture_updates().size(), 1U);
  // Four bytes a pixel with no padding between rows.
  EXPECT_EQ(backend_->texture_updates()[0].pitch, atlas.width * 4);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"imgui_backend: initialized (view 255)"}));
}

TEST_F(ImguiBackendTest, MissingShadersLeaveTheBackEndNotReadyButServingTextures) {
  // The directory holds no shader files. The expected log names both of them, so a missing vertex
  // shader must not stop the fragment shader from being looked up.
  const kv::test::TempDir dir;
  kv::test::LogWatch log;
  EXPECT_FALSE(imgui_backend_init(gui_, *renderer_, dir.path(), nullptr));
  EXPECT_FALSE(imgui_backend_ready(gui_));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "shader not found: " + (dir.path() / "vs_imgui.glsl").string(),
                                "shader not found: " + (dir.path() / "fs_imgui.glsl").string(),
                                "imgui_backend: shader load failed; ImGui rendering disabled"}));
  // The font atlas is uploaded without a program, so texture requests do not depend on
  // imgui_backend_ready.
  EXPECT_EQ(imgui_backend_textures(gui_)[0]->status, GuiTextureStatus::ok);
  // Frames still end; nothing is drawn.
  new_frame();
  ImGui::Begin("w");
  ImGui::TextUnformatted("text");
  ImGui::End();
  imgui_backend_render_frame(gui_);
  renderer_->frame();
  EXPECT_TRUE(backend_->submissions().empty());
}

TEST_F(ImguiBackendTest, AFailedLinkIsReported) {
  // Set before init, so the shader files are found and the failure comes from linking them. Only
  // the last message is compared, which leaves room for lines logged earlier by other layers.
  backend_->fail_links(true);
  kv::test::LogWatch log;
  EXPECT_FALSE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  const auto m = log.messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "imgui_backend: failed to create program");
}

TEST_F(ImguiBackendTest, CreateRequestsCheckFormatAndSize) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  struct Case {
    GuiTextureFormat format;
    int width;
    int height;
    std::string message;
  };
  // Each case trips one check and expects exactly one message. A refused request must keep
  // want_create and a tex_id of 0, so that it can be tried again.
  const std::vector<Case> cases = {
      {GuiTextureFormat::alpha8, 4, 4, "imgui_backend: unsupported texture create format 1"},
      {GuiTextureFormat::rgba32, 65536, 4,
       "imgui_backend: texture dimensions out of range (65536x4)"},
      {GuiTextureFormat::rgba32, 4, 0, "imgui_backend: texture dimensions out of range (4x0)"},
      // 16384 pixels make a pitch of 65536 bytes: created, but the upload is refused, so the
      // texture goes again and the request stays for the next frame.
      {GuiTextureFormat::rgba32, 16384, 1, "imgui_backend: texture pitch out of range (65536)"},
  };
  for (const auto& c : cases) {
    GuiTexture t;
    t.format = c.format;
    t.width = c.width;
    t.height = c.height;
    // The buffer matches the claimed size, so a refusal can only come from the format, dimension
    // or pitch check. For 65536x4 that is 1,048,576 bytes; for 4x0 it is empty. The std::max calls
    // stop a negative size from becoming a huge unsigned one.
    t.pixels.assign(static_cast<std::size_t>(std::max(c.width, 0)) * std::max(c.height, 0) * 4, 0);
    kv::test::LogWatch log;
    imgui_backend_update_texture(gui_, t, false);
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(t.status, GuiTextureStatus::want_create) << c.message;
    EXPECT_EQ(t.tex_id, 0U);
  }
  // The frame is ended before counting, so that the texture created and dropped again by the
  // 16384-pixel case is gone from the null backend.
  renderer_->frame();
  EXPECT_EQ(backend_->textures().size(), 1U);  // only the font atlas is left
}

TEST_F(ImguiBackendTest, UploadRefusesRegionsOutsideTheRecord) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  GuiTexture t;
  t.width = 8;
  t.height = 4;
  t.pixels.assign(8 * 4 * 4, 7);
  imgui_backend_update_texture(gui_, t, false);
  ASSERT_EQ(t.status, GuiTextureStatus::ok);
  // A tex_id is the renderer's handle index plus one, which leaves 0 free to mean that there is no
  // texture. Subtracting one gives the handle back.
  const gfx::TextureHandle h{static_cast<std::uint16_t>(t.tex_id - 1)};
  // Drops the upload made at creation, so that the update counts below start from zero.
  backend_->clear_record();

  // A null record, an empty region and an invalid handle are refused first. These calls sit before
  // the LogWatch, so their messages, if they log, are not part of the comparison below.
  EXPECT_FALSE(upload_texture_region(gui_, h, nullptr, 0, 0, 1, 1));
  EXPECT_FALSE(upload_texture_region(gui_, h, &t, 0, 0, 0, 1));
  EXPECT_FALSE(upload_texture_region(gui_, gfx::TextureHandle{}, &t, 0, 0, 1, 1));
  kv::test::LogWatch log;
  // Each region breaks one bound of the 8x4 texture: 6 + 4 = 10 columns, then 3 + 2 = 5 rows, then
  // a negative x.
  EXPECT_FALSE(upload_texture_region(gui_, h, &t, 6, 2, 4, 2));
  EXPECT_FALSE(upload_texture_region(gui_, h, &t, 0, 3, 8, 2));
  EXPECT_FALSE(upload_texture_region(gui_, h, &t, -1, 0, 2, 2));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "imgui_backend: texture region outside the texture (6,2 4x2 in 8x4)",
                "imgui_backend: texture region outside the texture (0,3 8x2 in 8x4)",
                "imgui_backend: texture region outside the texture (-1,0 2x2 in 8x4)"}));
  EXPECT_TRUE(backend_->texture_updates().empty());

  ASSERT_TRUE(upload_texture_region(gui_, h, &t, 2, 1, 3, 2));
  ASSERT_EQ(backend_->texture_updates().size(), 1U);
  const auto& u = backend_->texture_updates()[0];
  EXPECT_EQ(u.x, 2);
  EXPECT_EQ(u.y, 1);
  EXPECT_EQ(u.pitch, 32);
  // The source pitch is the full row, 8 x 4 = 32 bytes, but the last row ends with the region: 32
  // for the first row plus 3 x 4 for the second makes 44. Copying two whole pitches from an offset
  // start could run past the pixel buffer when a region touches the last row.
  EXPECT_EQ(u.bytes.size(), 1U * 32 + 3 * 4);
}

TEST_F(ImguiBackendTest, UpdateAndDestroyRequestsFollowTheStatusRules) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  GuiTexture t;
  t.width = 4;
  t.height = 4;
  t.pixels.assign(64, 1);
  imgui_backend_update_texture(gui_, t, false);
  ASSERT_EQ(t.status, GuiTextureStatus::ok);
  // Kept now because destroying the texture resets tex_id to 0, and the final check needs the old
  // handle.
  const auto id = t.tex_id;

  // A list of rectangles: all are tried, OK only when all succeeded.
  backend_->clear_record();
  t.status = GuiTextureStatus::want_updates;
  // The middle rectangle reaches 3 + 2 = 5 in a 4x4 texture and fails, while the first and third
  // are uploaded. That gives two recorded updates, and the status stays at want_updates so the
  // request is not lost.
  t.updates = {{0, 0, 2, 2}, {3, 3, 2, 2}, {2, 2, 2, 2}};
  imgui_backend_update_texture(gui_, t, false);
  EXPECT_EQ(t.status, GuiTextureStatus::want_updates);
  EXPECT_EQ(backend_->texture_updates().size(), 2U);
  // With the list empty, the single update_rect decides, and it is empty too.
  t.updates.clear();
  t.update_rect = {};
  imgui_backend_update_texture(gui_, t, false);  // an empty rectangle is done at once
  EXPECT_EQ(t.status, GuiTextureStatus::ok);

  // Destruction waits one unused frame unless forced.
  t.status = GuiTextureStatus::want_destroy;
  t.unused_frames = 0;
  imgui_backend_update_texture(gui_, t, false);
  EXPECT_EQ(t.status, GuiTextureStatus::want_destroy);
  // One unused frame is enough for the unforced call to release the texture.
  t.unused_frames = 1;
  imgui_backend_update_texture(gui_, t, false);
  // Still has pixels and is not going away: created again next time.
  EXPECT_EQ(t.status, GuiTextureStatus::want_create);
  EXPECT_EQ(t.tex_id, 0U);
  t.status = GuiTextureStatus::want_destroy;
  // This flag makes the difference from the step above: the record now ends as destroyed instead
  // of returning to want_create, although it still has pixels. Its tex_id is already 0 here, so
  // only the status changes.
  t.want_destroy_next_frame = true;
  imgui_backend_update_texture(gui_, t, true);
  EXPECT_EQ(t.status, GuiTextureStatus::destroyed);
  renderer_->frame();
  EXPECT_FALSE(backend_->textures().contains(static_cast<std::uint16_t>(id - 1)));

  // A default record has no texture behind it, so an update request has nothing to write to and
  // must be reported.
  GuiTexture invalid;
  invalid.status = GuiTextureStatus::want_updates;
  kv::test::LogWatch log;
  imgui_backend_update_texture(gui_, invalid, false);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"imgui_backend: update requested for invalid texture"});
}

TEST_F(ImguiBackendTest, AFrameSubmitsEveryListOnTheGuiViewWithScissorsAndOffsets) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  new_frame();
  ImGui::SetNextWindowPos(ImVec2(10, 20));
  ImGui::SetNextWindowSize(ImVec2(200, 100));
  ImGui::Begin("first");
  ImGui::TextUnformatted("hello");
  ImGui::End();
  ImGui::SetNextWindowPos(ImVec2(300, 200));
  ImGui::SetNextWindowSize(ImVec2(150, 80));
  ImGui::Begin("second");
  ImGui::TextUnformatted("world");
  ImGui::End();
  imgui_backend_render_frame(gui_);
  // imgui_backend_render_frame ends the ImGui frame itself, so the draw data can be read here
  // without a call to ImGui::Render.
  const ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_EQ(dd->CmdListsCount, 2);
  std::size_t commands = 0;
  // The expected number of submissions is the sum over both window lists, since each draw command
  // becomes one submission.
  for (int n = 0; n < dd->CmdListsCount; ++n) commands += dd->CmdLists[n]->CmdBuffer.Size;
  renderer_->frame();

  const auto& subs = backend_->submissions();
  ASSERT_EQ(subs.size(), commands);
  const auto font = static_cast<std::uint16_t>(imgui_backend_textures(gui_)[0]->tex_id - 1);
  for (const auto& s : subs) {
    EXPECT_EQ(s.view, kGuiViewId);
    EXPECT_TRUE(s.has_scissor);
    EXPECT_TRUE(s.indexed);
    EXPECT_EQ(s.textures[0], font);
    EXPECT_EQ(s.state,
              gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateMsaa | gfx::kStateBlendAlpha);
  }
  // The second window's clip rectangle lies inside it.
  EXPECT_GE(subs.back().scissor[0], 300);
  // The scissor is held as x, y, width and height, so the right edge is the sum of two entries.
  // The limits come from the second window: 300 + 150 = 450 across and 200 + 80 = 280 down.
  EXPECT_LE(subs.back().scissor[0] + subs.back().scissor[2], 450);
  EXPECT_GE(subs.back().scissor[1], 200);
  EXPECT_LE(subs.back().scissor[1] + subs.back().scissor[3], 280);
  // The GUI view has to be the last one run in the frame, with a viewport covering the whole
  // 800x600 display.
  const auto& run = backend_->view_runs().back();
  EXPECT_EQ(run.view, kGuiViewId);
  EXPECT_EQ(run.setup.rect_width, 800);
  EXPECT_EQ(run.setup.rect_height, 600);
}

TEST_F(ImguiBackendTest, ACommandPastSixteenBitIndicesDrawsFromItsVertexOffset) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  new_frame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // 17,000 rectangles of four vertices each overflow 16-bit indices once.
  for (int i = 0; i < 17000; ++i) {
    // Laid out 400 to a row, the last rectangle lands at row 16999 / 400 = 42, so all of them stay
    // inside the display.
    const float x = static_cast<float>(i % 400);
    const float y = static_cast<float>(i / 400);
    list->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), 0xFFFFFFFF);
  }
  imgui_backend_render_frame(gui_);
  const ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_EQ(dd->CmdListsCount, 1);
  const auto& cmds = dd->CmdLists[0]->CmdBuffer;
  // The 68,000 vertices pass 65,536 once, so ImGui opens a second command with its own VtxOffset.
  // It does so only because init set ImGuiBackendFlags_RendererHasVtxOffset.
  ASSERT_EQ(cmds.Size, 2);
  ASSERT_GT(cmds[1].VtxOffset, 0U);
  renderer_->frame();
  const auto& subs = backend_->submissions();
  ASSERT_EQ(subs.size(), 2U);
  // Differences are compared because the list may start anywhere in the renderer's vertex buffer.
  // The second draw has to begin VtxOffset vertices after the first, or its restarted 16-bit
  // indices would pick up the first command's vertices.
  EXPECT_EQ(subs[1].start_vertex - subs[0].start_vertex, cmds[1].VtxOffset);
  // The second draw's vertex range runs from its offset to the end of the list.
  EXPECT_EQ(subs[1].num_vertices,
            static_cast<std::uint32_t>(dd->CmdLists[0]->VtxBuffer.Size) - cmds[1].VtxOffset);
  EXPECT_EQ(subs[1].first_index, subs[0].first_index + cmds[0].ElemCount);
}

TEST_F(ImguiBackendTest, CommandsOutOfIndexOrderAreEachDrawnFromTheirOwnOffset) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  new_frame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // Two rectangles in two commands, then the second command moved to the front: the order the GUI
  // library gives the modal dim rectangle.
  list->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), 0xFF0000FF);
  list->PushClipRect(ImVec2(0, 0), ImVec2(400, 400));
  list->AddRectFilled(ImVec2(20, 20), ImVec2(30, 30), 0xFF00FF00);
  list->PopClipRect();
  ASSERT_EQ(list->CmdBuffer.Size, 3);  // the third is the empty one after the pop
  // Copied by value before the erase, because erase and push_front both shift the elements of the
  // vector.
  const ImDrawCmd moved = list->CmdBuffer[1];
  list->CmdBuffer.erase(list->CmdBuffer.begin() + 1);
  list->CmdBuffer.push_front(moved);
  imgui_backend_render_frame(gui_);
  const ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_EQ(dd->CmdListsCount, 1);
  const auto& cmds = dd->CmdLists[0]->CmdBuffer;
  ASSERT_EQ(cmds.Size, 2);
  // Confirms the set-up: the command drawn first now has the higher index offset, 6 against 0.
  ASSERT_GT(cmds[0].IdxOffset, cmds[1].IdxOffset);
  renderer_->frame();
  const auto& subs = backend_->submissions();
  ASSERT_EQ(subs.size(), 2U);
  // A back end that added up ElemCount while walking the commands would give the first one index 0
  // and draw the wrong rectangle. The difference has to follow IdxOffset, here 6 - 0.
  EXPECT_EQ(subs[0].first_index - subs[1].first_index, cmds[0].IdxOffset - cmds[1].IdxOffset);
  for (int c = 0; c < cmds.Size; ++c) EXPECT_EQ(subs[c].num_indices, cmds[c].ElemCount);
}

TEST_F(ImguiBackendTest, AModalsDimRectangleIsSubmittedBeforeTheModalItself) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  // The dim rectangle appears once the modal has been open a frame.
  for (int frame = 0; frame < 3; ++frame) {
    // Ends the previous pass and clears its record, so that after the loop only the last pass's
    // submissions remain to be checked.
    renderer_->frame();
    backend_->clear_record();
    new_frame();
    // Opened once; the popup then stays open across the later frames.
    if (frame == 0) ImGui::OpenPopup("Confirm");
    if (ImGui::BeginPopupModal("Confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted("Reboot the scanner?");
      ImGui::EndPopup();
    }
    imgui_backend_render_frame(gui_);
  }
  const ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_GE(dd->CmdListsCount, 1);
  // ImGui puts the topmost window last in the draw data, and here that is the modal.
  const ImDrawList* modal = dd->CmdLists[dd->CmdListsCount - 1];
  const auto& cmds = modal->CmdBuffer;
  ASSERT_GE(cmds.Size, 2);
  // The dim rectangle is the modal list's first command, drawn from the list's last indices.
  ASSERT_EQ(cmds[0].ElemCount, 6U);
  ASSERT_EQ(cmds[0].IdxOffset + cmds[0].ElemCount, static_cast<unsigned>(modal->IdxBuffer.Size));
  // Its alpha ramps in over a few frames; its colour is the dim colour.
  const ImU32 rgb = IM_COL32(255, 255, 255, 0);
  // Follows the command's first index to its vertex and masks out the alpha on both sides, so only
  // red, green and blue are compared.
  EXPECT_EQ(modal->VtxBuffer[modal->IdxBuffer[static_cast<int>(cmds[0].IdxOffset)]].col & rgb,
            ImGui::GetColorU32(ImGuiCol_ModalWindowDimBg) & rgb);

  renderer_->frame();
  const auto& subs = backend_->submissions();
  std::size_t earlier = 0;
  // Commands of the lists below the modal are submitted before it, so their count is the position
  // of the modal's first submission.
  for (int n = 0; n + 1 < dd->CmdListsCount; ++n) earlier += dd->CmdLists[n]->CmdBuffer.Size;
  ASSERT_EQ(subs.size(), earlier + static_cast<std::size_t>(cmds.Size));
  // Submitted first, from its own indices; the modal's background and text follow from theirs.
  const auto base = subs[earlier + 1].first_index - cmds[1].IdxOffset;
  for (int c = 0; c < cmds.Size; ++c) {
    EXPECT_EQ(subs[earlier + c].first_index, base + cmds[c].IdxOffset) << "command " << c;
  }
}

TEST_F(ImguiBackendTest, EmptyClipRectanglesSubmitNothingButSetTheView) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  new_frame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  // The rectangle drawn next does cover this strip, so it produces a command, and the empty clip
  // area alone is what must suppress the submission.
  list->PushClipRect(ImVec2(50, 50), ImVec2(50, 80));  // zero width
  list->AddRectFilled(ImVec2(0, 0), ImVec2(100, 100), 0xFFFFFFFF);
  list->PopClipRect();
  imgui_backend_render_frame(gui_);
  renderer_->frame();
  EXPECT_TRUE(backend_->submissions().empty());
  // The view still runs without any draw, so its size and projection must be set independently of
  // the submissions.
  ASSERT_FALSE(backend_->view_runs().empty());
  EXPECT_EQ(backend_->view_runs().back().view, kGuiViewId);
  EXPECT_EQ(backend_->view_runs().back().setup.rect_width, 800);
  const auto& p = backend_->view_runs().back().setup.projection;
  // The orthographic projection stretches 800 pixels over the two units of clip space, hence 2 /
  // 800. The vertical scale is negative because GUI coordinates grow downwards.
  EXPECT_FLOAT_EQ(p[0], 2.0F / 800.0F);
  EXPECT_FLOAT_EQ(p[5], -2.0F / 600.0F);
}

TEST_F(ImguiBackendTest, AListThatDoesNotFitEndsTheFrame) {
  gfx::Renderer::Limits small;
  // A GUI vertex takes 20 bytes: two floats of position, two of texture coordinates and a
  // four-byte colour.
  small.transient_vertex_bytes = 20 * 8;  // eight GUI vertices
  auto b = std::make_unique<gfx::NullBackend>();
  // The fixture's renderer is replaced before init, so gui_ has never seen the old one, and
  // backend_ is pointed at the new null backend.
  backend_ = b.get();
  renderer_ = std::make_unique<gfx::Renderer>(std::move(b), 800, 600, small);
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  new_frame();
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), 0xFFFFFFFF);
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), 0xFFFFFFFF);
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(20, 0), ImVec2(30, 10), 0xFFFFFFFF);
  imgui_backend_render_frame(gui_);
  renderer_->frame();
  // The background list (4 vertices) fits; the foreground list (8 more) does not.
  ASSERT_EQ(backend_->submissions().size(), 1U);
  // One rectangle of six indices, the one from the background list. The foreground list is left
  // out whole and not drawn in part, as 4 + 8 = 12 vertices exceed the limit of eight.
  EXPECT_EQ(backend_->submissions()[0].num_indices, 6U);
}

TEST_F(ImguiBackendTest, ShutdownReleasesTexturesNamesAndProgram) {
  ASSERT_TRUE(imgui_backend_init(gui_, *renderer_, kShaders, nullptr));
  auto held = std::make_shared<GuiTexture>();
  held->width = 2;
  held->height = 2;
  held->pixels.assign(16, 0);
  // The reference count decides what shutdown may destroy: the atlas is released, while a texture
  // with another holder keeps its status and its renderer resource.
  held->ref_count = 2;  // someone else still holds it
  imgui_backend_add_texture(gui_, held);
  new_frame();
  imgui_backend_render_frame(gui_);
  ASSERT_EQ(held->status, GuiTextureStatus::ok);
  // Fetched before the shutdown, which empties the texture list.
  const auto atlas = imgui_backend_textures(gui_)[0];
  imgui_backend_shutdown(gui_);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_EQ(atlas->status, GuiTextureStatus::destroyed);
  EXPECT_EQ(held->status, GuiTextureStatus::ok);
  EXPECT_FALSE(imgui_backend_ready(gui_));
  EXPECT_TRUE(imgui_backend_textures(gui_).empty());
  // Ends a frame so that the releases made by shutdown show in the resource count.
  renderer_->frame();
  // Only the held texture is left.
  EXPECT_EQ(renderer_->live_resources(), 1U);
  imgui_backend_shutdown(gui_);  // twice is harmless
}

TEST(ImguiFrameMetrics, DisplaySizeScaleAndTimeStep) {
  IMGUI_CHECKVERSION();
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  struct Case {
    // Window size in pixels, then the logical size, which divides it to give the scale.
    int pw, ph, lw, lh;
    float dt;
    float scale_x, scale_y, expect_dt;
  };
  // The cases share one ImGuiIO and their order matters. The second sets a scale of 2560 / 1280 =
  // 2, and the third has a logical width of 0, so it must keep that 2 on both axes, though its
  // height alone would give 600 / 600 = 1. Time steps of 0 and below become 1/60 s.
  for (const auto& c : std::vector<Case>{{1280, 720, 1280, 720, 0.02F, 1.0F, 1.0F, 0.02F},
                                         {2560, 1440, 1280, 720, 0.0F, 2.0F, 2.0F, 1.0F / 60.0F},
                                         {800, 600, 0, 600, -1.0F, 2.0F, 2.0F, 1.0F / 60.0F}}) {
    imgui_apply_frame_metrics(io, c.pw, c.ph, c.lw, c.lh, c.dt);
    EXPECT_EQ(io.DisplaySize.x, static_cast<float>(c.pw));
    EXPECT_EQ(io.DisplaySize.y, static_cast<float>(c.ph));
    // A logical size that is not positive keeps the previous scale.
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, c.scale_x);
    EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.y, c.scale_y);
    EXPECT_FLOAT_EQ(io.DeltaTime, c.expect_dt);
  }
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace kv::editor
