/*
 * Draws the toolbar window once per frame and turns clicks into requests on the view model.
 * draw_top_toolbar opens the window, draws the density buttons, copies the model's state into an
 * IdentityPillContext and passes that to the pill. The pill does not touch the model: it writes to
 * the IdentityPillResult and the IdentityPillHover, and the toolbar acts on the result afterwards.
 * What lasts from one frame to the next, the hover intensities and the nickname field, lives in
 * the model. Colours come from ui::active_palette, which must be set before the first draw.
 */
#include "panels/top_toolbar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "panels/chrome_tooltip.h"
#include "panels/connection_phase_color.h"
#include "platform/gui_keys.h"
#include "platform/editor_app_identity.h"
#include "ui/modal_pass.h"
#include "ui/packed_color.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

// Used when the context's height is zero or negative; draw_top_toolbar passes its window height
// instead.
constexpr float kPillDefaultHeight = 36.0F;
constexpr float kBetaRightGap = 12.0F;

// Replaces the alpha instead of scaling it, so the result does not depend on the alpha the colour
// came with.
ImVec4 with_alpha(ImVec4 c, float alpha) { return ImVec4(c.x, c.y, c.z, alpha); }

ImU32 u32(ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Mixes alpha as well and does not clamp t; the pill passes a hover intensity, which moves between
// 0 and 1.
ImVec4 lerp(ImVec4 a, ImVec4 b, float t) {
  return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                a.w + (b.w - a.w) * t);
}

// The names end up in the buttons' ImGui IDs, so they must differ from each other. A value outside
// the listed ones counts as standard.
const char* density_name(ui::DisplayDensity d) {
  switch (d) {
    case ui::DisplayDensity::essential:
      return "essential";
    case ui::DisplayDensity::advanced:
      return "advanced";
    default:
      return "standard";
  }
}

// Without a density object the bar acts as standard, which keeps all four workspace segments.
ui::DisplayDensity current_density(const ToolbarViewModel& model) {
  return model.density() != nullptr ? model.density()->density() : ui::DisplayDensity::standard;
}

// The proxy's upstream state as its dot shows it.
ImVec4 proxy_state_color(std::uint8_t state) {
  const ui::ThemePalette& p = *ui::active_palette;
  // The numbers are the upstream state that draw_top_toolbar casts to a byte. States 1 and 3 share
  // the warning colour and unlisted ones turn faint. The pill draws no dot for 0, so 0 does not
  // get here.
  switch (state) {
    case 2:
      return ui::color_from_rgb(p.success, 1.0F);
    case 4:
      return ui::color_from_rgb(p.danger, 1.0F);
    case 1:
    case 3:
      return ui::color_from_rgb(p.warning, 1.0F);
    default:
      return ui::color_from_rgb(p.text_faint, 1.0F);
  }
}

}  // namespace

// Reads the palette and builds the strings anew on each call, so a palette change shows in the
// next badge. A known mode picks a single rgb in the switch, and the lines after it derive both
// colours from that.
ModeBadge mode_badge(ModeId mode) {
  const ui::ThemePalette& p = *ui::active_palette;
  std::uint32_t rgb = 0;
  ModeBadge badge;
  switch (mode) {
    case ModeId::Simulation:
      rgb = p.mode_simulation;
      badge.icon = "\xEF\x81\x8E";
      badge.label = "Simulation";
      badge.short_label = "SIMULATION";
      badge.description = "Synthetic scan data from the physics simulator";
      break;
    case ModeId::Replay:
      rgb = p.mode_replay;
      badge.icon = "\xEE\x80\xB7";
      badge.label = "Replay";
      badge.short_label = "REPLAY";
      badge.description = "Play back a recorded LWR file";
      break;
    case ModeId::Gateway:
      rgb = p.mode_gateway;
      badge.icon = "\xEE\x94\x9E";
      badge.label = "Live sensor";
      badge.short_label = "LIVE SENSOR";
      badge.description = "Live Orvane sensor via TCP/ZEVA";
      break;
    case ModeId::Proxy:
      rgb = p.mode_proxy;
      badge.icon = "\xEE\xA4\x95";
      badge.label = "Proxy";
      badge.short_label = "PROXY";
      badge.description = "Transparent proxy between ZEVA client and real sensor";
      break;
    // Returns early because an unknown mode takes two separate palette colours, both opaque, and
    // must not pass through the shared lines below with rgb still 0.
    default:
      badge.color = ui::color_from_rgb(p.text_muted, 1.0F);
      badge.tint = ui::color_from_rgb(p.text_faint, 1.0F);
      badge.label = "Unknown";
      badge.short_label = "?";
      return badge;
  }
  badge.color = ui::color_from_rgb(rgb, 1.0F);
  badge.tint = ui::color_from_rgb(rgb, 0.55F);
  return badge;
}

std::string nickname_edit_text(std::string_view nickname) {
  constexpr std::size_t kMax = 63;
  if (nickname.size() <= kMax) return std::string(nickname);
  // nickname[end] is the first byte left out. If 62 ASCII bytes are followed by a two-byte
  // character, nickname[63] is its second byte, so end drops to 62 and the whole character goes.
  // If nickname[63] starts a character, all 63 bytes stay.
  std::size_t end = kMax;
  // Back off continuation bytes (10xxxxxx) to the start of the character that did not fit.
  while (end > 0 && (static_cast<unsigned char>(nickname[end]) & 0xC0U) == 0x80U) --end;
  return std::string(nickname.substr(0, end));
}

std::string beta_pill_tooltip() {
  constexpr std::string_view kLater = "Stable release coming soon.";
  char text[128];
  // The precision arguments print the string views by length, since a view need not end in a zero
  // byte. A longer version text is cut at 127 bytes and does not overrun the buffer.
  std::snprintf(text, sizeof(text), "Pre-release build \xC2\xB7 v%.*s \xC2\xB7 %.*s",
                static_cast<int>(kEditorVersion.size()), kEditorVersion.data(),
                static_cast<int>(kLater.size()), kLater.data());
  return text;
}

void draw_density_switch(ToolbarViewModel& model) {
  const ui::ThemePalette& p = *ui::active_palette;
  // Read once before the loop, so a click moves the highlight in the next frame and the three
  // buttons of this frame agree with each other.
  const ui::DisplayDensity current = current_density(model);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3.0F, 0.0F));
  struct Choice {
    const char* letter;
    ui::DisplayDensity density;
    const char* tooltip;
  };
  static constexpr Choice kChoices[] = {
      {"E", ui::DisplayDensity::essential, "Essential density"},
      {"S", ui::DisplayDensity::standard, "Standard density"},
      {"A", ui::DisplayDensity::advanced, "Advanced density"},
  };
  bool first = true;
  for (const Choice& choice : kChoices) {
    if (!first) ImGui::SameLine();
    first = false;
    const bool selected = choice.density == current;
    // Both branches push exactly four colours, which the single PopStyleColor(4) below relies on.
    // A colour added to one branch must be added to the other and to that count.
    if (selected) {
      ImGui::PushStyleColor(ImGuiCol_Button, ui::color_from_rgb(p.accent, 1.0F));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::color_from_rgb(p.accent_hover, 1.0F));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::color_from_rgb(p.accent_hover, 1.0F));
      ImGui::PushStyleColor(ImGuiCol_Text, ui::color_from_rgb(p.on_accent, 1.0F));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, ui::color_from_rgb(p.surface_raised, 1.0F));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::color_from_rgb(p.surface_hover, 1.0F));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::color_from_rgb(p.accent_hover, 1.0F));
      ImGui::PushStyleColor(ImGuiCol_Text, ui::color_from_rgb(p.text_muted, 1.0F));
    }
    char label[48];
    // ImGui shows the part before "##" and hashes the whole label, so the button reads "E" while
    // its ID comes from "E##density_essential".
    std::snprintf(label, sizeof(label), "%s##density_%s", choice.letter,
                  density_name(choice.density));
    const bool clicked = ImGui::Button(label, ImVec2(30.0F, 0.0F));
    ImGui::PopStyleColor(4);
    chrome_item_tooltip(choice.tooltip);
    // A click on the density already in use changes nothing and saves nothing. Without a density
    // object the standard button looks selected and clicks have no effect.
    if (clicked && !selected && model.density() != nullptr) {
      model.density()->set_density(choice.density);
      // A density picked here survives a crash of the very next frame.
      if (model.preferences != nullptr) model.preferences->save();
    }
  }
  ImGui::PopStyleVar(2);
}

void draw_rename_instance_popup(ToolbarViewModel& model) {
  if (!ImGui::BeginPopupModal("##rename_instance", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    return;
  }
  std::array<char, 64>& field = model.nickname_field;
  // Fills the field only in the frame the popup appears. Doing so in later frames would overwrite
  // what the user is typing.
  if (ImGui::IsWindowAppearing()) {
    field.fill('\0');
    if (model.identity() != nullptr) {
      const std::string text = nickname_edit_text(model.identity()->identity().nickname);
      // The text is at most 63 bytes and the field was just zeroed, so a terminating zero is left
      // for InputText and set_nickname.
      std::memcpy(field.data(), text.data(), text.size());
    }
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::TextUnformatted("Rename this window");
  const bool entered =
      ImGui::InputText("##nick", field.data(), field.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  // Enter stores the field and closes; with an empty field that equals Clear. The buttons are not
  // submitted in the frame Enter is handled, so one frame leads to at most one outcome. Cancel and
  // Escape leave the nickname as it was.
  if (entered) {
    if (model.identity() != nullptr) model.identity()->set_nickname(field.data());
    ImGui::CloseCurrentPopup();
  } else if (ImGui::Button("Clear")) {
    if (model.identity() != nullptr) model.identity()->set_nickname(std::string());
    ImGui::CloseCurrentPopup();
  } else {
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(gui_key_index(GuiKey::Escape), false)) {
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

IdentityPillLayout draw_workspace_identity_pill(IdentityPillHover& hover,
                                                IdentityPillResult& result,
                                                const IdentityPillContext& context) {
  IdentityPillLayout layout;
  const float h = context.height > 0.0F ? context.height : kPillDefaultHeight;
  const bool essential = context.density == ui::DisplayDensity::essential;

  struct Segment {
    ModeId mode;
    ModeBadge badge;
    float icon_width;
    float width;
  };
  std::array<Segment, 4> segments{};
  std::size_t count = 0;
  float total = 0.0F;
  // Essential density leaves out Simulation and Proxy even if one of them is the current mode;
  // then no segment is highlighted.
  for (const ModeId mode : {ModeId::Simulation, ModeId::Replay, ModeId::Gateway, ModeId::Proxy}) {
    if (essential && (mode == ModeId::Simulation || mode == ModeId::Proxy)) continue;
    Segment s{mode, mode_badge(mode), 0.0F, 0.0F};
    s.icon_width = ImGui::CalcTextSize(s.badge.icon.c_str()).x;
    // 14 px of padding at each end and 8 px between icon and label: a 16 px icon with a 50 px
    // label gives 14 + 16 + 8 + 50 + 14 = 102.
    s.width = 14.0F + s.icon_width + 8.0F + ImGui::CalcTextSize(s.badge.label.c_str()).x + 14.0F;
    total += s.width;
    segments[count++] = std::move(s);
  }

  float x = context.centre_x - total / 2.0F;
  // Equal limits, such as the default zeros, mean no limits at all. Otherwise a pill wider than
  // the span returns with `drawn` false, before anything is drawn or the hover and result are
  // touched.
  if (context.right_limit > context.left_limit) {
    if (total > context.right_limit - context.left_limit) return layout;
    // With centre 200, total 300 and limits 0 to 330, x starts at 50 and is pulled back to 30. The
    // left limit still holds after that, because the total is known to fit between the two.
    x = x > context.right_limit - total ? context.right_limit - total
                                        : std::max(x, context.left_limit);
  }
  layout = IdentityPillLayout{true, x, total};

  const ui::ThemePalette& p = *ui::active_palette;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float top = context.top;
  const float font_size = ImGui::GetFontSize();
  const float text_y = top + (h - font_size) / 2.0F;
  list->AddRectFilled(ImVec2(x, top), ImVec2(x + total, top + h),
                      u32(ui::color_from_rgb(p.surface, 1.0F)), 4.0F);

  // The label box sits left of the segments with a 6 px gap. It is not counted in the layout's x
  // and width.
  if (!context.label.empty()) {
    const float box_width = ImGui::CalcTextSize(context.label.c_str()).x + 28.0F;
    const ImVec2 box_min{x - box_width - 6.0F, top};
    const ImVec2 box_max{x - 6.0F, top + h};
    list->AddRectFilled(box_min, box_max, u32(mode_badge(context.mode).color), 4.0F);
    ImGui::SetCursorScreenPos(box_min);
    ImGui::InvisibleButton("##ws_identity", ImVec2(box_width, h));
    list->AddText(ImVec2(box_min.x + 14.0F, text_y), IM_COL32_WHITE, context.label.c_str());
    // Text added to the draw list is not an ImGui item, so this still asks about the invisible
    // button above. That button reacts to the left mouse button by default, hence the separate
    // test for a right click.
    if (ImGui::IsItemHovered()) {
      list->AddText(ImGui::GetFont(), font_size, ImVec2(box_max.x - 11.9F, text_y),
                    u32(ImVec4(1.0F, 1.0F, 1.0F, 0.8F)), "\xEE\x8F\x89");
      chrome_item_tooltip("Right-click to rename");
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) result.rename_requested = true;
    }
  }

  const float dt = std::min(ImGui::GetIO().DeltaTime, 0.1F);
  const ImVec4 text = ui::color_from_rgb(p.text, 1.0F);
  const ImVec4 tertiary = ui::color_from_rgb(p.text_muted, 1.0F);
  float left = x;
  for (std::size_t i = 0; i < count; ++i) {
    const Segment& s = segments[i];
    const float right = left + s.width;
    const float bottom = top + h;
    char id[32];
    // The ID and the hover intensity go by mode, not by position, so they stay with their
    // workspace when a density change drops segments. The intensity array needs an entry for each
    // mode value used here.
    std::snprintf(id, sizeof(id), "##ws_seg_%u", static_cast<unsigned>(s.mode));
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(s.width, h));
    const bool hovered = ImGui::IsItemHovered();
    float& v = hover.intensity[static_cast<std::size_t>(s.mode)];
    // Moves v a share of the way to its target, scaled by frame time. At 60 frames per second the
    // share is 0.2, so a hover goes 0, 0.2, 0.36; from about 83 ms per frame it is capped at 1 and
    // v lands on the target without overshooting.
    v += ((hovered ? 1.0F : 0.0F) - v) * std::min(12.0F * dt, 1.0F);

    const bool current = s.mode == context.mode;
    const ImVec4 wash = ui::color_from_rgb(p.accent_soft, 1.0F);
    if (current) {
      list->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), u32(with_alpha(wash, 0.92F)),
                          4.0F);
      list->AddRectFilled(ImVec2(left + 10.0F, bottom - 3.0F), ImVec2(right - 10.0F, bottom),
                          u32(ui::color_from_rgb(p.accent, 1.0F)), 1.5F);
    } else if (v > 0.0F) {
      list->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                          u32(with_alpha(wash, 0.85F * v)), 4.0F);
    }
    if (i + 1 < count) {
      list->AddLine(ImVec2(right, top + 4.0F), ImVec2(right, bottom - 4.0F),
                    u32(ui::color_from_rgb(p.border_subtle, 0.8F)), 1.0F);
    }
    // An idle segment is muted ink at alpha 0.75, rising to the full text colour at 0.95 under the
    // mouse.
    const ImVec4 ink = current ? text : with_alpha(lerp(tertiary, text, v), 0.75F + 0.2F * v);
    list->AddText(ImVec2(left + 14.0F, text_y), u32(ink), s.badge.icon.c_str());
    list->AddText(ImVec2(left + 14.0F + s.icon_width + 8.0F, text_y), u32(ink),
                  s.badge.label.c_str());

    // With a radius of 3.5 the dot keeps 4 px from the segment's top and right edges.
    const ImVec2 dot{right - 7.5F, top + 7.5F};
    if (s.mode == ModeId::Gateway &&
        context.gateway_phase != kv::devices::GatewayPhase::NotStarted) {
      list->AddCircleFilled(dot, 3.5F, u32(connection_phase_color(context.gateway_phase)));
    } else if (s.mode == ModeId::Proxy && context.proxy_state != 0) {
      list->AddCircleFilled(dot, 3.5F, u32(proxy_state_color(context.proxy_state)));
    }
    if (hovered && chrome_item_hover_delay_passed()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(s.badge.label.c_str());
      ImGui::Separator();
      ImGui::TextUnformatted(s.badge.description.c_str());
      ImGui::EndTooltip();
    }
    // The current segment reports a click like the others. The result is only ever set here, never
    // reset, so the caller passes a fresh one each frame.
    if (clicked) {
      result.mode = s.mode;
      result.switch_requested = true;
    }
    left = right;
  }
  // Drawn after the segments so that their fills do not cover the outline.
  list->AddRect(ImVec2(x, top), ImVec2(x + total, top + h),
                u32(ui::color_from_rgb(p.border_subtle, 1.0F)), 4.0F, 0, 1.0F);
  return layout;
}

void draw_top_toolbar(ToolbarViewModel& model, float offset) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float frame_height = ImGui::GetFrameHeight();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + frame_height + offset));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, ImGui::GetFrameHeightWithSpacing()));
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
      ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  // One frame height with spacing is below the style's minimum window size.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0F, 1.0F));
  const bool shown = ImGui::Begin("##toolbar", nullptr, kFlags);
  // Begin has already applied the minimum size, so it is popped here and windows opened later keep
  // the normal one. End must follow Begin even when Begin returns false.
  ImGui::PopStyleVar();
  if (!shown) {
    ImGui::End();
    return;
  }
  const std::string label = model.identity() != nullptr ? model.identity_label() : std::string();
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::SetCursorScreenPos(
      ImVec2(pos.x + 10.0F, pos.y + std::max(0.0F, (size.y - frame_height) / 2.0F)));
  draw_density_switch(model);

  if (model.workspace_switch) {
    IdentityPillContext context;
    context.mode = model.pipeline().mode();
    context.density = current_density(model);
    context.gateway_phase = model.gateway().connection_phase();
    // The proxy is asked for its status only in its own workspace; elsewhere 0 keeps the dot off.
    context.proxy_state = context.mode == ModeId::Proxy
                              ? static_cast<std::uint8_t>(model.proxy().status().upstream_state)
                              : 0;
    context.centre_x = pos.x + size.x / 2.0F;
    context.top = pos.y;
    context.left_limit = pos.x;
    // Keeps the segments out of the rightmost 70 px, where the BETA pill goes.
    context.right_limit = pos.x + size.x - 70.0F;
    context.height = size.y;
    context.label = label;
    IdentityPillResult result;
    draw_workspace_identity_pill(model.pill_hover, result, context);
    // Only a request: the pipeline service may ask for confirmation or refuse.
    if (result.switch_requested) (void)model.pipeline().request_mode(result.mode, false);
    if (result.rename_requested) ImGui::OpenPopup("##rename_instance");
  }
  // Called whether or not a rename was asked for in this frame, because an open ImGui popup has to
  // be submitted again each frame to be shown.
  ui::draw_in_modal_pass([&model] { draw_rename_instance_popup(model); });

  const ui::ThemePalette& p = *ui::active_palette;
  const ImVec2 text = ImGui::CalcTextSize("BETA");
  const float width = text.x + 20.0F;
  const float height = text.y + 6.0F;
  const float right = pos.x + size.x - kBetaRightGap;
  const ImVec2 beta_min{right - width, pos.y + (size.y - height) / 2.0F};
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRect(beta_min, ImVec2(right, beta_min.y + height), ui::pack_rgb(p.accent, 140), 4.0F, 0,
                1.0F);
  list->AddText(ImVec2(beta_min.x + 10.0F, beta_min.y + 3.0F), ui::pack_rgb(p.accent, 184), "BETA");
  // The outline and text are only draw list shapes; this button over the same area gives the
  // tooltip an item to belong to.
  ImGui::SetCursorScreenPos(beta_min);
  ImGui::InvisibleButton("##beta_pill", ImVec2(width, height));
  chrome_item_tooltip(beta_pill_tooltip().c_str());
  ImGui::End();
}

}  // namespace kv::editor
