/*
 * Draws Dear ImGui's output through the editor's renderer layer and serves the create, update and
 * destroy requests held in GuiTexture records. imgui_backend_init comes first, as it makes the
 * context, the font atlas and the program; imgui_backend_render_frame then serves pending
 * requests, submits the draw lists and counts how long each texture has gone undrawn. A request is
 * just a record's status, and a failed create or update keeps that status, so the next frame tries
 * again. Texture ids are renderer handles plus one, in records and draw commands alike.
 * imgui_backend_shutdown releases what was made and resets the shared ImguiBackend.
 */
#include "platform/imgui_backend.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "kv/core/logging.h"
#include "platform/shader_loader.h"

namespace kv::editor {

namespace {

// Ids 1 to 65535 stand for handle indices 0 to 65534. Check an id here before handing it to
// handle_of, where 0 would wrap round to index 65535.
bool valid_id(std::uintptr_t id) { return id >= 1 && id <= 65535; }

gfx::TextureHandle handle_of(std::uintptr_t id) {
  return gfx::TextureHandle{static_cast<std::uint16_t>(id - 1)};
}

void set_status(GuiTexture& t, GuiTextureStatus status) {
  t.status = status;
  // A destroyed record that still has its pixels and is not going away is made again.
  if (status == GuiTextureStatus::destroyed && !t.want_destroy_next_frame && !t.pixels.empty()) {
    t.status = GuiTextureStatus::want_create;
  }
}

}  // namespace

bool imgui_backend_init(ImguiBackend& s, gfx::Renderer& renderer,
                        const std::filesystem::path& shader_folder,
                        const GuiFontLoader& font_loader) {
  IMGUI_CHECKVERSION();
  if (ImGui::GetCurrentContext() == nullptr) ImGui::CreateContext();
  s.renderer = &renderer;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "imgui_bgfx";
  // This lets ImGui emit commands with a non-zero VtxOffset, so one list can hold more vertices
  // than 16-bit indices reach. The render loop must therefore keep applying cmd.VtxOffset.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // A null name stops ImGui from reading and writing its settings file.
  io.IniFilename = nullptr;
  ImGui::StyleColorsDark();
  s.view = kGuiViewId;
  // Fonts have to be added before GetTexDataAsRGBA32 below, which builds the atlas from those
  // present at that moment.
  if (font_loader) font_loader(io);

  s.sampler = renderer.create_uniform("s_tex", gfx::UniformType::sampler);
  s.layout = gfx::VertexLayout{};
  // The attributes mirror ImDrawVert in order and size: position (8 bytes), texture coordinates
  // (8) and packed colour (4), 20 bytes in all. The render loop copies vertices with a plain
  // memcpy, so a change to either side must be made to both.
  s.layout.add(0, 2, gfx::AttribType::float32)
      .add(1, 2, gfx::AttribType::float32)
      .add(2, 4, gfx::AttribType::uint8, true);

  // The font atlas is the first texture request.
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  auto atlas = std::make_shared<GuiTexture>();
  atlas->width = width;
  atlas->height = height;
  if (pixels != nullptr && width > 0 && height > 0) {
    atlas->pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  }
  // Inserting at the front keeps the atlas first even when records were added before init.
  s.textures.insert(s.textures.begin(), atlas);
  // The create request is served at once instead of in the first frame, because SetTexID needs the
  // finished id on the next line.
  imgui_backend_update_texture(s, *atlas, false);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(atlas->tex_id));

  s.vs = load_shader(renderer, shader_path(shader_folder, "vs_imgui"));
  s.fs = load_shader(renderer, shader_path(shader_folder, "fs_imgui"));
  // On either early return below, whatever was made so far stays in the state, where
  // imgui_backend_shutdown finds it.
  if (!s.vs.valid() || !s.fs.valid()) {
    kv::core::logger()->warn("imgui_backend: shader load failed; ImGui rendering disabled");
    return false;
  }
  s.program = renderer.create_program(s.vs, s.fs);
  if (!s.program.valid()) {
    kv::core::logger()->error("imgui_backend: failed to create program");
    return false;
  }
  s.ready = true;
  kv::core::logger()->info("imgui_backend: initialized (view {})", kGuiViewId);
  return true;
}

bool imgui_backend_ready(const ImguiBackend& backend) { return backend.ready; }

const std::vector<std::shared_ptr<GuiTexture>>& imgui_backend_textures(
    const ImguiBackend& backend) {
  return backend.textures;
}

void imgui_backend_add_texture(ImguiBackend& backend, std::shared_ptr<GuiTexture> texture) {
  if (texture) backend.textures.push_back(std::move(texture));
}

// Copies one rectangle of the record's pixels into the texture. The span handed to the renderer
// starts at the rectangle's first pixel and keeps the record's full row pitch, so no rows are
// repacked. A false return means nothing was sent, and callers use it to leave the request
// pending.
bool upload_texture_region(ImguiBackend& s, gfx::TextureHandle texture, const GuiTexture* record,
                           int x, int y, int width, int height) {
  if (!texture.valid() || record == nullptr || width <= 0 || height <= 0 || s.renderer == nullptr) {
    return false;
  }
  if (record->format != GuiTextureFormat::rgba32 || record->bytes_per_pixel != 4) {
    kv::core::logger()->error("imgui_backend: unsupported texture format {}",
                              static_cast<int>(record->format));
    return false;
  }
  // The pitch is passed on as a 16-bit value, which bounds the record's width: 16383 pixels give
  // 65532 bytes and pass, 16384 give 65536 and are refused.
  const std::int64_t pitch = std::int64_t{record->width} * 4;
  if (pitch < 1 || pitch > 65534) {
    kv::core::logger()->error("imgui_backend: texture pitch out of range ({})", pitch);
    return false;
  }
  // The last row counts only up to the rectangle's right edge, so the span does not run past the
  // pixels when the rectangle ends at the bottom. For a record 100 wide and a 10x3 rectangle at
  // (5,2), the pitch is 400, bytes is 2 * 400 + 40 = 840 and first is (5 + 200) * 4 = 820.
  const std::int64_t bytes = std::int64_t{height - 1} * pitch + std::int64_t{width} * 4;
  if (bytes >= (std::int64_t{1} << 32)) {
    kv::core::logger()->error("imgui_backend: texture upload too large");
    return false;
  }
  // A rectangle outside the record would read past its pixels.
  const std::int64_t first = (std::int64_t{x} + std::int64_t{y} * record->width) * 4;
  if (x < 0 || y < 0 || std::int64_t{x} + width > record->width ||
      std::int64_t{y} + height > record->height ||
      first + bytes > static_cast<std::int64_t>(record->pixels.size())) {
    kv::core::logger()->error(
        "imgui_backend: texture region outside the texture ({},{} {}x{} in {}x{})", x, y, width,
        height, record->width, record->height);
    return false;
  }
  s.renderer->update_texture_2d(
      texture, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
      std::span<const std::uint8_t>(record->pixels.data() + first, static_cast<std::size_t>(bytes)),
      static_cast<std::uint16_t>(pitch));
  return true;
}

// Moves one record through its requests. The status changes only once the work has succeeded, so
// each early return leaves the request in place. With force, a destroy request does not wait for
// the texture to go unused.
void imgui_backend_update_texture(ImguiBackend& s, GuiTexture& t, bool force) {
  switch (t.status) {
    case GuiTextureStatus::want_create: {
      if (t.format != GuiTextureFormat::rgba32) {
        kv::core::logger()->error("imgui_backend: unsupported texture create format {}",
                                  static_cast<int>(t.format));
        return;
      }
      if (t.width < 1 || t.width > 65535 || t.height < 1 || t.height > 65535) {
        kv::core::logger()->error("imgui_backend: texture dimensions out of range ({}x{})", t.width,
                                  t.height);
        return;
      }
      if (s.renderer == nullptr) return;
      const auto h = s.renderer->create_texture_2d(static_cast<std::uint16_t>(t.width),
                                                   static_cast<std::uint16_t>(t.height),
                                                   gfx::TextureFormat::rgba8, gfx::kTextureClamp);
      if (!h.valid()) {
        kv::core::logger()->error("imgui_backend: failed to create ImGui texture");
        return;
      }
      if (!upload_texture_region(s, h, &t, 0, 0, t.width, t.height)) {
        // The id has not been stored yet, so without this the handle would be lost and each retry
        // would make another.
        s.renderer->destroy(h);
        return;
      }
      t.tex_id = std::uintptr_t{h.idx} + 1;
      t.status = GuiTextureStatus::ok;
      return;
    }
    case GuiTextureStatus::want_updates: {
      if (!valid_id(t.tex_id)) {
        kv::core::logger()->error("imgui_backend: update requested for invalid texture");
        return;
      }
      const auto h = handle_of(t.tex_id);
      if (t.updates.empty()) {
        const auto& r = t.update_rect;
        bool ok = true;
        // A rectangle without area means there is nothing to send and counts as done;
        // upload_texture_region would report it as a failure.
        if (r.w != 0 && r.h != 0) ok = upload_texture_region(s, h, &t, r.x, r.y, r.w, r.h);
        if (ok) t.status = GuiTextureStatus::ok;
      } else {
        bool all = true;
        for (const auto& r : t.updates) {
          // The call stands left of the && so that the remaining rectangles are still uploaded
          // after one has failed.
          all = upload_texture_region(s, h, &t, r.x, r.y, r.w, r.h) && all;
        }
        if (all) t.status = GuiTextureStatus::ok;
      }
      return;
    }
    case GuiTextureStatus::want_destroy: {
      // unused_frames is raised at the end of a frame that did not draw the texture. One last
      // drawn in frame 10 has 0 in frame 11 and 1 after it, so the request is carried out in frame
      // 12.
      if (!force && t.unused_frames < 1) return;
      if (valid_id(t.tex_id) && s.renderer != nullptr) s.renderer->destroy(handle_of(t.tex_id));
      t.tex_id = 0;
      // With pixels kept and want_destroy_next_frame unset this becomes want_create, and the next
      // frame makes the texture again, possibly under another id.
      set_status(t, GuiTextureStatus::destroyed);
      return;
    }
    case GuiTextureStatus::ok:
    case GuiTextureStatus::destroyed:
      return;
  }
}

void imgui_backend_render_frame(ImguiBackend& s) {
  ImGui::Render();
  ImDrawData* dd = ImGui::GetDrawData();
  for (const auto& t : s.textures) {
    if (t->status != GuiTextureStatus::ok) imgui_backend_update_texture(s, *t, false);
  }
  // One flag per record, matched by index. The texture list must keep its size from here until
  // age_textures has run, user callbacks included.
  s.referenced.assign(s.textures.size(), 0);
  const auto note_use = [&s](std::uintptr_t id) {
    for (std::size_t i = 0; i < s.textures.size(); ++i) {
      if (s.textures[i]->tex_id == id) s.referenced[i] = 1;
    }
  };
  // Runs on each way out of the frame, so a frame that draws nothing still counts as unused for
  // every record and waiting destroy requests move on.
  const auto age_textures = [&s] {
    for (std::size_t i = 0; i < s.textures.size(); ++i) {
      auto& t = *s.textures[i];
      t.unused_frames = s.referenced[i] != 0 ? 0 : t.unused_frames + 1;
    }
  };
  if (!s.ready || dd == nullptr || dd->CmdListsCount == 0 || s.renderer == nullptr) {
    age_textures();
    return;
  }
  const float fb_w = dd->DisplaySize.x * dd->FramebufferScale.x;
  const float fb_h = dd->DisplaySize.y * dd->FramebufferScale.y;
  if (fb_w <= 0.0F || fb_h <= 0.0F) {
    age_textures();
    return;
  }
  auto& r = *s.renderer;
  const float left = dd->DisplayPos.x;
  const float top = dd->DisplayPos.y;
  // The bottom edge is passed before the top one, which makes y grow downwards as in ImGui's
  // coordinates. Starting at DisplayPos lets vertices be used unshifted.
  const gfx::Mat4 proj = gfx::ortho_matrix(left, left + dd->DisplaySize.x, top + dd->DisplaySize.y,
                                           top, 0.0F, 1000.0F, r.caps().homogeneous_depth);
  r.set_view_transform(s.view, nullptr, &proj);
  r.set_view_rect(s.view, 0, 0, static_cast<std::uint16_t>(fb_w), static_cast<std::uint16_t>(fb_h));
  r.touch(s.view);

  const ImVec2 clip_off = dd->DisplayPos;
  const ImVec2 scale = dd->FramebufferScale;
  const std::uint64_t draw_state =
      gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateMsaa | gfx::kStateBlendAlpha;
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    const auto num_vertices = static_cast<std::uint32_t>(list->VtxBuffer.Size);
    const auto num_indices = static_cast<std::uint32_t>(list->IdxBuffer.Size);
    if (r.avail_transient_vertex_buffer(num_vertices, s.layout) < num_vertices ||
        r.avail_transient_index_buffer(num_indices) < num_indices) {
      // Lists are drawn back to front, so when transient space runs out the frame ends here and
      // the topmost lists are missing.
      break;
    }
    gfx::TransientVertexBuffer tvb;
    gfx::TransientIndexBuffer tib;
    if (num_vertices == 0 || num_indices == 0 ||
        !r.alloc_transient_vertex_buffer(&tvb, num_vertices, s.layout) ||
        !r.alloc_transient_index_buffer(&tib, num_indices)) {
      continue;
    }
    std::memcpy(tvb.data, list->VtxBuffer.Data, num_vertices * sizeof(ImDrawVert));
    std::memcpy(tib.data, list->IdxBuffer.Data, num_indices * sizeof(ImDrawIdx));

    // Each command is drawn from its own offsets, never a running sum: the GUI library may place a
    // command ahead of those whose indices precede it (the modal dim rectangle goes first in the
    // modal's list so it lies behind it, yet its indices are the list's last).
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      if (cmd.UserCallback != nullptr) {
        // The reset marker is a sentinel value, never a function to call.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      // Clip rectangles come in display coordinates and the scissor wants frame-buffer pixels:
      // with DisplayPos.x 10 and a scale of 2, a clip edge at 110 becomes 200.
      const float cx0 = (cmd.ClipRect.x - clip_off.x) * scale.x;
      const float cy0 = (cmd.ClipRect.y - clip_off.y) * scale.y;
      const float cx1 = (cmd.ClipRect.z - clip_off.x) * scale.x;
      const float cy1 = (cmd.ClipRect.w - clip_off.y) * scale.y;
      if (cx0 >= cx1 || cy0 >= cy1) continue;
      // The offset is tested first so that the unsigned subtraction cannot wrap. With 100 indices,
      // an offset of 90 and a count of 20, 20 exceeds the 10 left and the command is skipped.
      if (cmd.IdxOffset > num_indices || cmd.ElemCount > num_indices - cmd.IdxOffset ||
          cmd.VtxOffset >= num_vertices) {
        continue;
      }
      const auto id = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
      if (!valid_id(id)) continue;
      note_use(id);
      const auto sx = static_cast<std::uint16_t>(std::max(cx0, 0.0F));
      const auto sy = static_cast<std::uint16_t>(std::max(cy0, 0.0F));
      // The extent is measured from the clamped origin, so the far edge stays put: a clip from -20
      // to 100 gives origin 0 and width 100.
      r.set_scissor(sx, sy,
                    static_cast<std::uint16_t>(std::max(cx1 - static_cast<float>(sx), 0.0F)),
                    static_cast<std::uint16_t>(std::max(cy1 - static_cast<float>(sy), 0.0F)));
      r.set_texture(0, s.sampler, handle_of(id));
      // Indices count from the command's VtxOffset, so the vertex range starts there and covers
      // the rest of the list.
      r.set_vertex_buffer(tvb, cmd.VtxOffset, num_vertices - cmd.VtxOffset);
      r.set_index_buffer(tib, cmd.IdxOffset, cmd.ElemCount);
      r.set_state(draw_state);
      r.submit(s.view, s.program);
    }
  }
  age_textures();
}

void imgui_backend_shutdown(ImguiBackend& s) {
  if (ImGui::GetCurrentContext() != nullptr) {
    for (const auto& t : s.textures) {
      if (t->ref_count == 1 && t->status != GuiTextureStatus::destroyed) {
        // Set before the update so that set_status leaves the record destroyed instead of asking
        // for a new texture from its pixels.
        t->want_destroy_next_frame = true;
        t->status = GuiTextureStatus::want_destroy;
        imgui_backend_update_texture(s, *t, true);
      }
    }
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  }
  if (s.renderer != nullptr) {
    s.renderer->destroy(s.program);
    s.renderer->destroy(s.vs);
    s.renderer->destroy(s.fs);
    s.renderer->destroy(s.sampler);
  }
  // Drops the records and clears the renderer pointer, so a second call finds nothing to release.
  s = ImguiBackend{};
  if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
}

void imgui_apply_frame_metrics(ImGuiIO& io, int pixel_width, int pixel_height, int logical_width,
                               int logical_height, float delta_time) {
  io.DisplaySize = ImVec2(static_cast<float>(pixel_width), static_cast<float>(pixel_height));
  if (logical_width > 0 && logical_height > 0) {
    io.DisplayFramebufferScale =
        ImVec2(static_cast<float>(pixel_width) / static_cast<float>(logical_width),
               static_cast<float>(pixel_height) / static_cast<float>(logical_height));
  }
  // ImGui requires a positive time step, so a zero or negative one is taken as a sixtieth of a
  // second.
  io.DeltaTime = delta_time > 0.0F ? delta_time : 1.0F / 60.0F;
}

void install_sdl_clipboard(ImGuiIO& io, std::string& pasted) {
  // ImGui takes plain function pointers, so these lambdas capture nothing; the paste side reaches
  // its string through ClipboardUserData.
  io.SetClipboardTextFn = [](void*, const char* text) {
    if (SDL_SetClipboardText(text != nullptr ? text : "") != 0) {
      kv::core::logger()->warn("clipboard: {}", SDL_GetError());
    }
  };
  // The GUI reads the returned text before asking again: one copy kept in `pasted`, SDL's freed.
  io.GetClipboardTextFn = [](void* user_data) -> const char* {
    auto& kept = *static_cast<std::string*>(user_data);
    char* text = SDL_GetClipboardText();
    kept = text != nullptr ? text : "";
    SDL_free(text);
    return kept.c_str();
  };
  io.ClipboardUserData = &pasted;
}

// Only fills in the metrics, so it belongs before ImGui::NewFrame, which reads them and is not
// called here.
void imgui_sdl_new_frame(SDL_Window* window, float delta_time) {
  if (window == nullptr || ImGui::GetCurrentContext() == nullptr) return;
  int pw = 0;
  int ph = 0;
  int lw = 0;
  int lh = 0;
  SDL_GL_GetDrawableSize(window, &pw, &ph);
  SDL_GetWindowSize(window, &lw, &lh);
  imgui_apply_frame_metrics(ImGui::GetIO(), pw, ph, lw, lh, delta_time);
}

}  // namespace kv::editor
