#include "panels/viewport_controls_pill.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "panels/chrome_tooltip.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

const ImVec2 kButton{30.0F, 26.0F};
constexpr ImWchar kUndoGlyph = 0xE166;

// The undo arrow turned to point the other way: the font has no redo glyph of the same
// drawing, so its quad is drawn with the texture's u coordinates swapped.
void draw_mirrored_glyph(ImWchar code_point, ImVec2 min, ImVec2 max) {
  ImFont* font = ImGui::GetFont();
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(code_point);
  if (glyph == nullptr || glyph->Visible == 0) return;
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const float width = (glyph->X1 - glyph->X0) * scale;
  const float height = (glyph->Y1 - glyph->Y0) * scale;
  const ImVec2 centre{(min.x + max.x) * 0.5F, (min.y + max.y) * 0.5F};
  const ImVec2 a{centre.x - width * 0.5F, centre.y - height * 0.5F};
  const ImVec2 b{a.x + width, a.y + height};
  ImGui::GetWindowDrawList()->AddImage(font->ContainerAtlas->TexID, a, b,
                                       ImVec2(glyph->U1, glyph->V0), ImVec2(glyph->U0, glyph->V1),
                                       ImGui::GetColorU32(ImGuiCol_Text));
}

}  // namespace

ViewportPillResult draw_viewport_controls_pill(const ViewportPillContext& context) {
  ViewportPillResult result;
  ImGui::SetNextWindowPos(ImVec2(context.right - kViewportPillWidth - 8.0F, context.top + 8.0F));
  ImGui::SetNextWindowSize(ImVec2(kViewportPillWidth, kViewportPillHeight));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0F, 6.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0F, 0.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0F);
  const ui::ThemePalette& palette = *ui::active_palette;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::color_from_rgb(palette.surface_raised, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::color_from_rgb(palette.border_subtle, 1.0F));
  // It comes and goes with the pointer on the canvas: coming, it must not take the focus from
  // the field being typed in elsewhere (a rename in the Scene view would end).
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoFocusOnAppearing;
  if (ImGui::Begin("##ViewportViewControlsPill", nullptr, kFlags)) {
    // A greyed button can be neither clicked nor hovered for its tooltip.
    ImGui::BeginDisabled(!context.can_undo);
    result.undo = ImGui::Button("\xEE\x85\xA6", kButton) && context.can_undo;
    if (context.can_undo) chrome_item_tooltip("Undo (Ctrl+Z)");
    ImGui::EndDisabled();
    ImGui::SameLine();

    ImGui::BeginDisabled(!context.can_redo);
    ImGui::PushID("redo");
    result.redo = ImGui::Button("##b", kButton) && context.can_redo;
    draw_mirrored_glyph(kUndoGlyph, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (context.can_redo) chrome_item_tooltip("Redo (Ctrl+Y)");
    ImGui::PopID();
    ImGui::EndDisabled();

    ui::vertical_separator(6.0F);
    result.zoom_out = ImGui::Button("\xEE\xA4\x80", kButton);
    chrome_item_tooltip("Zoom Out");
    ImGui::SameLine();
    result.zoom_in = ImGui::Button("\xEE\xA3\xBF", kButton);
    chrome_item_tooltip("Zoom In");
    ImGui::SameLine();
    result.fit = ImGui::Button("\xEE\x8F\x82", kButton);
    chrome_item_tooltip("Fit View  (F)");
    ImGui::SameLine();
    result.maximize = ImGui::Button("\xEE\x97\x90", kButton);
    chrome_item_tooltip("Maximize Viewport  (F11)");
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  return result;
}

}  // namespace kv::editor
