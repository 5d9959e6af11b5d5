/*
 * Draws a vertical strip of icon buttons in its own window and, for the left strip, decides which
 * entries it holds. left_icon_strip_items builds the list for a workspace, asking
 * icon_strip_item_available about each entry; render_icon_strip lays the list out in two groups
 * and hands back the clicked id; draw_left_icon_strip joins the two and writes a click into the
 * caller's active id. Nothing is kept between frames here: the caller holds the active id and
 * passes in the flags.
 */
#include "panels/left_icon_strip.h"

#include <imgui.h>

#include "panels/chrome_tooltip.h"
#include "ui/accent_button_style.h"
#include "ui/packed_color.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

// Returns the id that the click should make active, or nothing when the entry is unavailable,
// disabled or not clicked. The unavailable case leaves before the first push, so the ImGui stacks
// stay balanced.
std::optional<int> draw_icon_strip_button(const IconStripItem& item, int active_id,
                                          int active_click_id) {
  if (!item.available) return std::nullopt;
  ImGui::PushID(item.id);
  ImGui::BeginDisabled(item.disabled);
  const bool active = item.id == active_id;
  if (active) ui::push_accent_button_style();
  const bool clicked = ImGui::Button(item.icon, ImVec2(kIconStripButton, kIconStripButton));
  if (active) {
    ImGui::PopStyleColor(ui::kAccentButtonColors);
    ImGui::PopStyleVar(ui::kAccentButtonVars);
  }
  // A greyed entry still says why it is greyed.
  chrome_item_tooltip(item.tooltip, ImGuiHoveredFlags_AllowWhenDisabled);
  // The rectangle belongs to the last item, so it is read before another one is submitted. The
  // badge is placed from it: for a 38 px button at (5, 10) the dot's centre is (43 - 7.5, 10 +
  // 7.5) = (35.5, 17.5).
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImVec2 min = ImGui::GetItemRectMin();
  ImGui::EndDisabled();
  ImGui::PopID();
  if (item.badge) {
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(max.x - 7.5F, min.y + 7.5F), 3.5F,
                                                ui::pack_rgb(ui::active_palette->success));
  }
  if (!clicked || item.disabled) return std::nullopt;
  // A click on the active entry reports active_click_id instead of its own id. The left strip
  // passes none there, so a second click leaves no entry active.
  return active ? active_click_id : item.id;
}

}  // namespace

std::optional<int> render_icon_strip(const char* window_id, float x, float y, float height,
                                     std::span<const IconStripItem> items, int active_id,
                                     int active_click_id) {
  ImGui::SetNextWindowPos(ImVec2(x, y));
  ImGui::SetNextWindowSize(ImVec2(kIconStripWidth, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(5.0F, 10.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0F, 4.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0F);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse;
  std::optional<int> result;
  // A click earlier in the frame moves the highlight at once.
  int active = active_id;
  // The new highlight reaches the buttons drawn after the click: with a bottom entry active, a
  // click on a top entry already takes the accent off the bottom one in this frame. Buttons drawn
  // before the click keep their look until the next frame.
  const auto draw = [&](const IconStripItem& item) {
    if (const auto clicked = draw_icon_strip_button(item, active, active_click_id)) {
      result = clicked;
      active = *clicked;
    }
  };
  if (ImGui::Begin(window_id, nullptr, kFlags)) {
    for (const IconStripItem& item : items) {
      if (item.section == IconStripSection::top) draw(item);
    }
    // Counts the bottom entries that will really be drawn; an unavailable one takes no room and
    // would push the group too high.
    int n = 0;
    for (const IconStripItem& item : items) {
      if (item.section == IconStripSection::bottom && item.available) ++n;
    }
    if (n >= 1) {
      // Height kept free for the bottom group: 38 px a button, 4 px between two, and 8 px of slack
      // that also takes in the spacing ImGui adds after the spacer. Four entries need 152 + 12 + 8
      // = 172 px, so with 500 px left the spacer is 328 px high. The 38 and 4 repeat
      // kIconStripButton and the pushed item spacing and must change with them.
      const float bottom = 38.0F * static_cast<float>(n) + 4.0F * static_cast<float>(n - 1) + 8.0F;
      const float room = ImGui::GetContentRegionAvail().y - bottom;
      // In a window too short for both groups there is no spacer, and the bottom group follows
      // straight after the top one.
      if (room > 0.0F) ImGui::Dummy(ImVec2(0.0F, room));
    }
    for (const IconStripItem& item : items) {
      if (item.section == IconStripSection::bottom) draw(item);
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
  return result;
}

bool icon_strip_item_available(IconStripId id, ModeId mode, ui::DisplayDensity density) {
  const bool advanced = density == ui::DisplayDensity::advanced;
  switch (id) {
    case IconStripId::settings:
    case IconStripId::data_recorder:
    case IconStripId::scene:
      return true;
    case IconStripId::simulation:
      return mode == ModeId::Simulation;
    case IconStripId::player:
      return mode == ModeId::Replay;
    case IconStripId::connection:
      return mode == ModeId::Gateway;
    case IconStripId::proxy_connection:
      return mode == ModeId::Proxy;
    case IconStripId::io_console:
      return advanced && mode == ModeId::Simulation;
    case IconStripId::raw_recorder:
      return advanced && mode == ModeId::Proxy;
    case IconStripId::transformers:
    case IconStripId::server:
      return advanced;
    case IconStripId::none:
      return true;
  }
  return false;
}

std::vector<IconStripItem> left_icon_strip_items(ModeId mode, ui::DisplayDensity density,
                                                 const LeftIconStripFlags& flags) {
  std::vector<IconStripItem> items;
  const auto add = [&](IconStripId id, const char* icon, const char* tooltip,
                       IconStripSection section, bool disabled, bool badge) {
    // Unavailable entries go into the list too, with available false: in Simulation at a density
    // other than advanced the list has seven items, of which four are drawn.
    items.push_back({static_cast<int>(id), icon, tooltip, section,
                     icon_strip_item_available(id, mode, density), disabled, badge});
  };
  constexpr const char* kScene = "\xEE\xA5\xBA";
  constexpr IconStripSection kTop = IconStripSection::top;
  constexpr IconStripSection kBottom = IconStripSection::bottom;
  switch (mode) {
    case ModeId::Simulation:
      add(IconStripId::simulation, "\xEF\x81\x8E", "Simulation  (motor, sensor, physics)", kTop,
          false, false);
      add(IconStripId::scene, kScene, "Scene  (entity tree)", kTop, false, false);
      add(IconStripId::io_console, "\xEE\xA2\x90",
          flags.io_supported ? "IO Console  (manual IO masks)"
                             : "IO Console  (active profile lacks IO support)",
          kTop, !flags.io_supported, false);
      break;
    case ModeId::Replay:
      add(IconStripId::player, "\xEE\x80\xB7", "Player  (LWR transport)", kTop, false,
          flags.player);
      add(IconStripId::scene, kScene, "Scene  (detection zones)", kTop, false, false);
      break;
    case ModeId::Gateway:
      add(IconStripId::connection, "\xEE\x94\x9E", "Connection  (host, port)", kTop, false, false);
      add(IconStripId::scene, kScene, "Scene  (detection zones)", kTop, false, false);
      break;
    case ModeId::Proxy:
      add(IconStripId::proxy_connection, "\xEE\xA4\x95", "Connection  (upstream sensor)", kTop,
          false, flags.proxy_connection);
      add(IconStripId::scene, kScene, "Scene  (detection zones)", kTop, false, false);
      add(IconStripId::raw_recorder, "\xEE\xA1\xB3", "Raw recorder  (verbatim TX/RX bytes)", kTop,
          false, flags.raw_recorder);
      break;
    // Any other mode gets the bottom group alone.
    default:
      break;
  }
  add(IconStripId::transformers, "\xEE\x94\xBB", "Transformers", kBottom, false,
      flags.transformers);
  add(IconStripId::server, "\xEE\xA1\xB5", "ZEVA Server", kBottom, false, flags.server);
  add(IconStripId::data_recorder, "\xEE\x81\xA1", "Data recorder", kBottom, false,
      flags.data_recorder);
  add(IconStripId::settings, "\xEE\xA2\xB8", "Settings", kBottom, false, false);
  return items;
}

void draw_left_icon_strip(IconStripId& active, float x, float y, float height, ModeId mode,
                          ui::DisplayDensity density, const LeftIconStripFlags& flags) {
  const std::vector<IconStripItem> items = left_icon_strip_items(mode, density, flags);
  if (const auto clicked =
          render_icon_strip("##IconStrip", x, y, height, items, static_cast<int>(active),
                            static_cast<int>(IconStripId::none))) {
    active = static_cast<IconStripId>(*clicked);
  }
}

}  // namespace kv::editor
