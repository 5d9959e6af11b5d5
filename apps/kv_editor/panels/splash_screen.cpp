/*
 * Loads the splash logo into a texture, computes where the parts of the splash go, and draws one
 * frame of it with ImGui draw-list calls. Drawing measures the texts first, hands their heights to
 * the layout function, and then walks a `y` cursor down from the block's top: logo, name, pill,
 * bar, stage. The layout adds up the same heights and gaps to centre that block, so a spacing
 * changed in one function must change in the other. The tagline hangs from the bottom edge and is
 * not part of the block.
 */
#include "panels/splash_screen.h"

#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "platform/embedded_assets.h"
#include "platform/gfx.h"
#include "ui/packed_color.h"
#include "ui/theme_palette.h"

namespace kv::editor {

namespace {

constexpr const char* kPill = "BETA";

// `cx` is the middle of the text and `y` its top, in screen coordinates. A text 100 px wide at cx
// 640 starts at x 590. Without a font the current ImGui font and size are used.
void centred_text(float cx, float y, std::string_view text, ImU32 colour, ImFont* font = nullptr) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImFont* use = font != nullptr ? font : ImGui::GetFont();
  const float size = font != nullptr ? font->FontSize : ImGui::GetFontSize();
  const ImVec2 extent =
      use->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size());
  list->AddText(use, size, ImVec2(cx - extent.x / 2.0F, y), colour, text.data(),
                text.data() + text.size());
}

}  // namespace

bool load_splash_logo(SplashLogo& logo, const std::filesystem::path& program_dir,
                      const EditorAppIdentity& identity, gfx::Renderer& renderer) {
  const std::string relative(identity.icon_path);
  std::vector<std::uint8_t> bytes;
  // An embedded asset wins over a file of the same relative path; the disk is tried when there is
  // none.
  if (const auto* asset = find_embedded_asset(relative)) {
    bytes = *asset;
  } else {
    const std::filesystem::path path = program_dir / relative;
    const std::string shown = kv::core::escape_for_log(path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      kv::core::logger()->warn("splash logo not found: {}", shown);
      return false;
    }
    // Stream-buffer iterators read raw bytes; formatted input would skip whitespace bytes and
    // corrupt the image.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      kv::core::logger()->warn("splash logo is empty: {}", shown);
      return false;
    }
  }
  int w = 0;
  int h = 0;
  int channels = 0;
  // The last argument asks for four channels, so the pixels come out as RGBA whatever the image
  // holds.
  stbi_uc* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  // The renderer's sizes are 16-bit.
  if (pixels == nullptr || w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) {
    if (pixels != nullptr) stbi_image_free(pixels);
    kv::core::logger()->warn("splash logo decode failed");
    return false;
  }
  // Widening `w` first keeps the product out of int, which a large image would overflow. The copy
  // owns the pixels, so stb's buffer can be freed at once.
  const std::vector<std::uint8_t> copy(pixels, pixels + static_cast<std::size_t>(w) * h * 4U);
  stbi_image_free(pixels);
  const auto width = static_cast<std::uint16_t>(w);
  const auto height = static_cast<std::uint16_t>(h);
  const gfx::TextureHandle texture =
      renderer.create_texture_2d(width, height, gfx::TextureFormat::rgba8, 0);
  if (!texture.valid()) {
    kv::core::logger()->warn("splash logo texture create failed");
    return false;
  }
  renderer.update_texture_2d(texture, 0, 0, width, height, copy,
                             static_cast<std::uint16_t>(std::min(w * 4, 0xFFFF)));
  // `logo` is written only here, after the last failure exit, so a false return leaves it as it
  // was.
  logo.texture = texture.idx;
  logo.width = w;
  logo.height = h;
  return true;
}

SplashLayout layout_splash(const SplashLogo& logo, float progress, float width, float height,
                           float scale, float name_height, float pill_text_height,
                           float stage_height) {
  const float s = std::max(scale, 1.0F);
  SplashLayout out;
  // A fifth of the shorter side, held to 96..240 before scaling: 1080 px gives 216, 400 px gives
  // 96 and 1440 px gives 240.
  out.logo_box = s * std::clamp(0.2F * std::min(width, height), 96.0F, 240.0F);
  if (logo.valid()) {
    // In floating point: an integer quotient would square a 3:2 logo.
    const float aspect = static_cast<float>(logo.width) / static_cast<float>(logo.height);
    // The longer side fills the box and the other follows the aspect. In a box of 216, a 300x200
    // logo becomes 216x144 and a 200x300 one 144x216.
    out.logo_width = aspect >= 1.0F ? out.logo_box : out.logo_box * aspect;
    out.logo_height = aspect >= 1.0F ? out.logo_box / aspect : out.logo_box;
  }
  const float pill_height = pill_text_height + 4.0F * s;
  // Name, gap, pill, gap and bar; the logo and the stage add their own gap when present. At scale
  // 1 with a name of 30, pill text and stage of 13 and no logo, the total is 85 + 25 = 110, so a
  // 720 px display starts the block at 305.
  float total = name_height + 10.0F * s + pill_height + 24.0F * s + 4.0F * s;
  if (logo.valid()) total += out.logo_height + 24.0F * s;
  if (stage_height > 0.0F) total += 12.0F * s + stage_height;
  out.block_top = height / 2.0F - total / 2.0F;
  // 40% of the width up to 320 scaled pixels: at scale 1, 600 px gives 240 and 1280 px gives 320.
  out.bar_width = std::min(320.0F * s, 0.4F * width);
  out.bar_fill = out.bar_width * std::clamp(progress, 0.0F, 1.0F);
  return out;
}

void draw_splash(const SplashLogo& logo, std::string_view stage, float progress, int width,
                 int height, const EditorAppIdentity& identity, gfx::Renderer* renderer,
                 ImFont* title_font) {
  const ui::ThemePalette& theme = *ui::active_palette;
  const auto W = static_cast<float>(width);
  const auto H = static_cast<float>(height);
  if (renderer != nullptr) {
    const std::uint32_t rgba = ui::clear_rgba(theme.background);
    renderer->set_view_clear(0, gfx::kClearColor | gfx::kClearDepth, rgba, 1.0F, 0);
    // The view rectangle takes 16-bit sizes, so a negative or oversized display is clamped rather
    // than wrapped by the cast.
    renderer->set_view_rect(0, 0, 0, static_cast<std::uint16_t>(std::clamp(width, 0, 0xFFFF)),
                            static_cast<std::uint16_t>(std::clamp(height, 0, 0xFFFF)));
    renderer->touch(0);
  }
  const float s = std::max(ImGui::GetIO().FontGlobalScale, 1.0F);
  const float cx = W / 2.0F;

  ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
  ImGui::SetNextWindowSize(ImVec2(W, H));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  // A transparent window lets the cleared view behind it show as the background.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoBringToFrontOnFocus |
      ImGuiWindowFlags_NoNav;
  ImGui::Begin("##splash", nullptr, kFlags);
  ImDrawList* list = ImGui::GetWindowDrawList();

  const std::string name(identity.display_name);
  // Measured with the font and size that centred_text will pick, so the block's height agrees with
  // what is drawn.
  const float name_height =
      title_font != nullptr
          ? title_font->CalcTextSizeA(title_font->FontSize, FLT_MAX, 0.0F, name.c_str()).y
          : ImGui::CalcTextSize(name.c_str()).y;
  const ImVec2 pill_text = ImGui::CalcTextSize(kPill);
  // ImGui measures an empty string as one line high, so without this test the layout would make
  // room for a stage that isn't drawn.
  const float stage_height =
      stage.empty() ? 0.0F : ImGui::CalcTextSize(stage.data(), stage.data() + stage.size()).y;
  const SplashLayout layout =
      layout_splash(logo, progress, W, H, s, name_height, pill_text.y, stage_height);

  float y = layout.block_top;
  if (logo.valid()) {
    // The offset of one keeps handle 0 from becoming a null texture id.
    const auto id = static_cast<std::uintptr_t>(logo.texture) + 1U;
    list->AddImage(reinterpret_cast<ImTextureID>(id), ImVec2(cx - layout.logo_width / 2.0F, y),
                   ImVec2(cx + layout.logo_width / 2.0F, y + layout.logo_height));
    y += layout.logo_height + 24.0F * s;
  }
  centred_text(cx, y, name, ui::pack_rgb(theme.text, 255), title_font);
  y += name_height + 10.0F * s;

  // 6 scaled pixels of padding on the left and right and 2 above and below; the text offset
  // further down uses the same figures.
  const float pill_w = pill_text.x + 12.0F * s;
  const float pill_h = pill_text.y + 4.0F * s;
  const ImVec2 pill_min(cx - pill_w / 2.0F, y);
  const ImVec2 pill_max(pill_min.x + pill_w, y + pill_h);
  list->AddRectFilled(pill_min, pill_max, ui::pack_rgb(theme.accent, 51), 3.0F * s);
  list->AddRect(pill_min, pill_max, ui::pack_rgb(theme.accent, 204), 3.0F * s, 0, 1.0F);
  list->AddText(ImVec2(pill_min.x + 6.0F * s, pill_min.y + 2.0F * s), ui::pack_rgb(theme.text, 255),
                kPill);
  y += pill_h + 24.0F * s;

  const ImVec2 bar_min(cx - layout.bar_width / 2.0F, y);
  const float bar_h = 4.0F * s;
  list->AddRectFilled(bar_min, ImVec2(bar_min.x + layout.bar_width, y + bar_h),
                      ui::pack_rgb(theme.border_subtle, 255), 2.0F * s);
  if (layout.bar_fill > 0.0F) {
    list->AddRectFilled(bar_min, ImVec2(bar_min.x + layout.bar_fill, y + bar_h),
                        ui::pack_rgb(theme.accent, 255), 2.0F * s);
  }
  y += bar_h + 12.0F * s;
  if (!stage.empty()) centred_text(cx, y, stage, ui::pack_rgb(theme.text_secondary, 255));

  if (!identity.tagline.empty()) {
    const float tag_h = ImGui::CalcTextSize(identity.tagline.data(),
                                            identity.tagline.data() + identity.tagline.size())
                            .y;
    centred_text(cx, H - tag_h - 24.0F * s, identity.tagline, ui::pack_rgb(theme.text_faint, 204));
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

}  // namespace kv::editor
