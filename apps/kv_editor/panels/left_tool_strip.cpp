/*
 * Holds the label and glyph of the canvas tools, the rules for which categories a workspace shows
 * and enables, and the floating strip that picks a tool. A frame of draw_left_tool_strip runs in
 * three steps: it draws the category buttons and notes their hover, click and rectangle, then
 * draws at most one fly-out beside its button, then moves each drawn category's phase on from what
 * was noted. The fly-out therefore follows the phases left by the previous frame. The phases live
 * in the caller's ToolStripState, and the picked tool is returned for the caller to apply.
 */
#include "panels/left_tool_strip.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "panels/chrome_tooltip.h"
#include "ui/accent_button_style.h"
#include "ui/section_header.h"
#include "ui/theme_palette.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

struct CatalogEntry {
  const char* label;
  const char* icon;
};

// Indexed by the tool's value.
constexpr std::array<CatalogEntry, 14> kCatalog{{
    {"Select", "\xEE\x95\xA9"},
    {"Obstacle Line", "\xEE\xA4\xA2"},
    {"Obstacle Rectangle", "\xEE\x8F\x86"},
    {"Obstacle Ellipse", "\xEE\xA0\xB6"},
    {"Detection Line", "\xEE\xA4\xA2"},
    {"Detection Rectangle", "\xEE\x8F\x86"},
    {"Detection Ellipse", "\xEE\xA0\xB6"},
    {"Measure", "\xEE\xA9\x89"},
    {"Rain Region", "\xEE\x86\xB8"},
    {"Fog Region", "\xEE\x8A\xBD"},
    {"Annotation Rectangle", "\xEE\x8F\x86"},
    {"Annotation Arrow", "\xEF\xA3\x8E"},
    {"Annotation Text", "\xEE\x89\xA2"},
    {"Annotation Ellipse", "\xEE\xA0\xB6"},
}};

// A value past the table's end falls back to entry 0, the select tool, so the lookup cannot read
// outside the array.
const CatalogEntry& catalog_entry(ToolMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kCatalog.size() ? kCatalog[i] : kCatalog[0];
}

// "Annotations" names N although no shortcut is bound to it: the hint stays as users know it.
constexpr std::array<const char*, kToolCategoryCount> kCategoryTooltips{
    "Selection  (S)",    "Obstacles  (O)",  "Detections  (T)",
    "Measurements  (M)", "Atmosphere  (A)", "Annotations  (N)"};

// Both the drawing and left_tool_strip_rect depend on these sizes; the rectangle writes some of
// them out as sums, so a change here has to be carried over there.
constexpr float kButtonSide = 32.0F;
constexpr float kCategoryGap = 5.0F;
constexpr float kStripPadding = 6.0F;
constexpr float kStripSpacing = 3.0F;
constexpr float kFlyoutOffset = 4.0F;

// The GUI's clock, advanced by each frame's time step.
std::uint64_t gui_clock_ms() {
  return static_cast<std::uint64_t>(std::llround(ImGui::GetTime() * 1000.0));
}

struct DrawnCategory {
  bool drawn = false;
  bool hovered = false;
  bool clicked = false;
  ImVec2 min;
  ImVec2 max;
};

ToolCategory category_at(std::size_t i) { return static_cast<ToolCategory>(i); }

std::size_t tool_count(ToolCategory category) { return tools_in_category(category).size(); }

// The corner mark of a button whose category holds several tools.
void draw_more_tools_mark(ImVec2 max, bool enabled) {
  const ImVec2 corner{max.x - 2.0F, max.y - 2.0F};
  // GetStyleColorVec4 gives the raw style colour, without the fade that BeginDisabled applies to
  // items, so the disabled look is chosen by hand. An enabled mark is drawn at 65 % of the text's
  // alpha.
  ImVec4 colour = ImGui::GetStyleColorVec4(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
  if (enabled) colour.w *= 0.65F;
  ImGui::GetWindowDrawList()->AddTriangleFilled(corner, ImVec2(corner.x - 5.0F, corner.y),
                                                ImVec2(corner.x, corner.y - 5.0F),
                                                ImGui::ColorConvertFloat4ToU32(colour));
}

bool accent_button(const char* label, bool accent) {
  if (accent) ui::push_accent_button_style();
  const bool clicked = ImGui::Button(label, ImVec2(kButtonSide, kButtonSide));
  if (accent) {
    ImGui::PopStyleColor(ui::kAccentButtonColors);
    ImGui::PopStyleVar(ui::kAccentButtonVars);
  }
  return clicked;
}

}  // namespace

const char* tool_label(ToolMode mode) { return catalog_entry(mode).label; }

const char* tool_icon(ToolMode mode) { return catalog_entry(mode).icon; }

bool tool_category_shown(ToolCategory category, ModeId mode) {
  switch (category) {
    case ToolCategory::selection:
      return true;
    case ToolCategory::atmosphere:
      return mode == ModeId::Simulation;
    case ToolCategory::obstacles:
    case ToolCategory::detections:
    case ToolCategory::measurements:
    case ToolCategory::annotations:
      return mode != ModeId::Proxy;
  }
  return false;
}

// Narrower than tool_category_shown for obstacles: outside Simulation and Proxy they are shown but
// greyed. For the other categories the two answers agree.
bool tool_category_enabled(ToolCategory category, ModeId mode) {
  switch (category) {
    case ToolCategory::selection:
      return true;
    case ToolCategory::obstacles:
    case ToolCategory::atmosphere:
      return mode == ModeId::Simulation;
    case ToolCategory::detections:
    case ToolCategory::measurements:
    case ToolCategory::annotations:
      return mode != ModeId::Proxy;
  }
  return false;
}

std::optional<ToolStripRect> left_tool_strip_rect(const ToolStripContext& context) {
  int shown = 0;
  for (std::size_t i = 0; i < kToolCategoryCount; ++i) {
    if (tool_category_shown(category_at(i), context.mode)) ++shown;
  }
  if (shown == 0) return std::nullopt;
  const auto n = static_cast<float>(shown);
  // Computes the size instead of asking ImGui, so it is known without drawing. The width is 32 + 2
  // * 6 = 44. Between two buttons lie 3 + 5 + 3 = 11 px, since the gap item has the strip's
  // spacing on both sides, and the last 12 is the padding. Six categories give 192 + 55 + 12 = 259
  // px, a single one 44 px.
  return ToolStripRect{context.origin_x + 8.0F, context.origin_y + 8.0F, 44.0F,
                       kButtonSide * n + 11.0F * (n - 1.0F) + 12.0F};
}

std::optional<ToolCategory> shown_tool_flyout(const ToolStripState& state, ModeId mode) {
  for (std::size_t i = 0; i < kToolCategoryCount; ++i) {
    if (!tool_category_shown(category_at(i), mode)) continue;
    // A closing fly-out still counts, as it stays on screen until its delay has run out. The test
    // and the index order match those in draw_left_tool_strip and must stay so, or the two would
    // name different fly-outs.
    if (state.phase[i] == ToolFlyoutPhase::open || state.phase[i] == ToolFlyoutPhase::closing) {
      return category_at(i);
    }
  }
  return std::nullopt;
}

std::optional<ToolMode> draw_left_tool_strip(ToolStripState& state,
                                             const ToolStripContext& context) {
  const auto rect = left_tool_strip_rect(context);
  if (!rect) return std::nullopt;

  ImGui::SetNextWindowPos(ImVec2(rect->x, rect->y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kStripPadding, kStripPadding));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0F, kStripSpacing));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0F);
  const ui::ThemePalette& palette = *ui::active_palette;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::color_from_rgb(palette.surface_raised, 1.0F));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::color_from_rgb(palette.border_subtle, 1.0F));
  // One time for the whole frame, compared with the since_ms stored by earlier frames. A caller
  // that sets now_ms must keep to one clock that does not run back: the differences below are
  // unsigned, and a negative one would wrap and end the delay at once.
  const std::uint64_t now = context.now_ms.value_or(gui_clock_ms());
  constexpr ImGuiWindowFlags kFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

  std::optional<ToolMode> picked;
  std::array<DrawnCategory, kToolCategoryCount> drawn{};
  const ToolCategory current = tool_category(context.current_tool);
  if (ImGui::Begin("##LeftToolStrip", nullptr, kFlags)) {
    bool first = true;
    for (std::size_t i = 0; i < kToolCategoryCount; ++i) {
      const ToolCategory category = category_at(i);
      if (!tool_category_shown(category, context.mode)) continue;
      if (!first) ImGui::Dummy(ImVec2(0.0F, kCategoryGap));
      first = false;
      const bool enabled = tool_category_enabled(category, context.mode);
      ImGui::PushID(static_cast<int>(i));
      ImGui::BeginDisabled(!enabled);
      // The button wears the glyph of the category's last used tool, which is also what a click
      // picks. Glyphs repeat between categories, as for the obstacle and detection lines, so
      // without the pushed index two buttons would have the same ImGui id.
      const bool clicked =
          accent_button(tool_icon(context.last_tool[i]), enabled && current == category);
      DrawnCategory& d = drawn[i];
      d.drawn = true;
      // A greyed category reports neither hover nor click, so it cannot start opening its fly-out.
      d.hovered = enabled && ImGui::IsItemHovered();
      d.clicked = enabled && clicked;
      d.min = ImGui::GetItemRectMin();
      d.max = ImGui::GetItemRectMax();
      // The fly-out opens beside the button, where this tooltip would lie over it.
      const bool flyout_shown =
          state.phase[i] == ToolFlyoutPhase::open || state.phase[i] == ToolFlyoutPhase::closing;
      if (!flyout_shown) {
        chrome_item_tooltip(kCategoryTooltips[i], ImGuiHoveredFlags_AllowWhenDisabled);
      }
      if (tool_count(category) > 1) draw_more_tools_mark(d.max, enabled);
      ImGui::EndDisabled();
      ImGui::PopID();
    }
  }
  ImGui::End();

  // The category whose fly-out shows; kToolCategoryCount for none (a plain index: the
  // optimiser's uninitialised-use check misreads an optional here).
  std::size_t flyout = kToolCategoryCount;
  bool flyout_hovered = false;
  for (std::size_t i = 0; i < kToolCategoryCount; ++i) {
    // The fly-out is placed from the button's rectangle, so a category not drawn in this frame is
    // passed over even if its phase says open.
    if (drawn[i].drawn &&
        (state.phase[i] == ToolFlyoutPhase::open || state.phase[i] == ToolFlyoutPhase::closing)) {
      flyout = i;
      break;
    }
  }
  if (flyout < kToolCategoryCount) {
    const std::size_t i = flyout;
    char name[32];
    std::snprintf(name, sizeof(name), "##sib_menu_%zu", i);
    ImGui::SetNextWindowPos(ImVec2(drawn[i].max.x + kFlyoutOffset, drawn[i].min.y));
    constexpr ImGuiWindowFlags kFlyoutFlags =
        kFlags | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus;
    bool close = false;
    if (ImGui::Begin(name, nullptr, kFlyoutFlags)) {
      const auto tools = tools_in_category(category_at(i));
      for (std::size_t t = 0; t < tools.size(); ++t) {
        if (t > 0) ImGui::SameLine(0.0F, kStripSpacing);
        ImGui::PushID(static_cast<int>(t));
        const bool clicked = accent_button(tool_icon(tools[t]), tools[t] == context.current_tool);
        chrome_item_tooltip(tool_label(tools[t]));
        ImGui::PopID();
        if (clicked) {
          picked = tools[t];
          close = true;
          break;
        }
      }
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) close = true;
      flyout_hovered = ImGui::IsWindowHovered();
    }
    ImGui::End();
    // Closing after a pick or Escape skips the closing delay. Resetting flyout also keeps the
    // pointer, still over the row, from counting as a reason to keep it open in the loop below.
    if (close) {
      state.phase[i] = ToolFlyoutPhase::closed;
      state.since_ms[i] = now;
      flyout = kToolCategoryCount;
    }
  }

  for (std::size_t i = 0; i < kToolCategoryCount; ++i) {
    const DrawnCategory& d = drawn[i];
    if (!d.drawn) continue;
    ToolFlyoutPhase& phase = state.phase[i];
    std::uint64_t& since = state.since_ms[i];
    const bool kept = d.hovered || (flyout == i && flyout_hovered);
    // With the pointer on a button from 1000 ms, the phase is opening until 1150 and then open. If
    // the pointer leaves both button and fly-out at 1400 it turns to closing; coming back before
    // 1600 opens it again without a delay, otherwise it is closed at 1600.
    switch (phase) {
      case ToolFlyoutPhase::closed:
        if (d.hovered && tool_count(category_at(i)) > 1) {
          phase = ToolFlyoutPhase::opening;
          since = now;
        }
        break;
      case ToolFlyoutPhase::opening:
        if (!d.hovered) {
          phase = ToolFlyoutPhase::closed;
        } else if (now - since >= kToolFlyoutOpenDelayMs) {
          phase = ToolFlyoutPhase::open;
          since = now;
          // At most one fly-out shows at a time, so opening this one shuts the others at once
          // instead of letting their closing delay run.
          for (std::size_t other = 0; other < kToolCategoryCount; ++other) {
            if (other == i) continue;
            state.phase[other] = ToolFlyoutPhase::closed;
            state.since_ms[other] = now;
          }
        }
        break;
      case ToolFlyoutPhase::open:
        if (!kept) {
          phase = ToolFlyoutPhase::closing;
          since = now;
        }
        break;
      case ToolFlyoutPhase::closing:
        if (kept) {
          phase = ToolFlyoutPhase::open;
        } else if (now - since >= kToolFlyoutCloseDelayMs) {
          phase = ToolFlyoutPhase::closed;
          since = now;
        }
        break;
    }
    // Comes after the phase step so that the click wins over the hover that goes with it. A
    // pointer resting on the button starts a new opening delay in the next frame.
    if (d.clicked) {
      phase = ToolFlyoutPhase::closed;
      since = now;
      picked = context.last_tool[i];
    }
  }

  // Popped this late so that the fly-out window gets the same padding, rounding and colours as the
  // strip.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  return picked;
}

}  // namespace kv::editor
