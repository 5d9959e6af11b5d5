// The status bar's two halves drawn into the open "##statusbar" window.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "view_models/canvas_camera.h"
#include "panels/status_bar.h"
#include "services/gateway_service.h"
#include "ui/packed_color.h"
#include "ui/theme_palette.h"
#include "view_models/connection_view_model.h"
#include "view_models/viewport_view_model.h"

namespace kv::editor {

namespace {

constexpr const char* kCursorGlyph = "\xee\x95\x9d";  // U+E55D
constexpr const char* kZoomGlyph = "\xee\xa3\xbf";    // U+E8FF
constexpr const char* kSnapGlyph = "\xee\x8f\xac";    // U+E3EC
constexpr const char* kDocGlyph = "\xee\xa1\xb3";     // U+E873
constexpr const char* kSelGlyph = "\xee\x94\xbb";     // U+E53B

// TextColored takes a float colour, so the palette's RGB value is first packed and then unpacked
// into an ImVec4.
ImVec4 opaque(std::uint32_t rgb) { return ImGui::ColorConvertU32ToFloat4(ui::pack_rgb(rgb)); }

// The order is a contract: draw_status_bar_readouts reads the measured widths back by position, 0
// for the cursor, 1 for zoom and 2 for snap.
constexpr std::array<const char*, 3> kReadoutGlyphs{kCursorGlyph, kZoomGlyph, kSnapGlyph};

// The 21 px between two groups: the shell's separator, else the same width of blank space.
void separate(const StatusBarViewModel& model) {
  // Either branch must leave the cursor on the same line and advance it by the 21 px that
  // readout_layout_width counts between shown groups, or the right-aligned block misses the edge.
  // The fallback gets there as 10 + 1 + 10, and its second SameLine lets the next group follow on
  // the line.
  if (model.separator) {
    model.separator(10.0F);
    return;
  }
  ImGui::SameLine(0.0F, 10.0F);
  ImGui::Dummy(ImVec2(1.0F, ImGui::GetFrameHeight()));
  ImGui::SameLine(0.0F, 10.0F);
}

std::string elapsed_text(const StatusBarViewModel& model, std::int64_t ms) {
  if (!model.duration_text) return {};
  // A negative time is raised to 0 before the cast; without that, -1 ms would wrap to a huge
  // unsigned value.
  return model.duration_text(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)));
}

float width_of(const char* text) { return ImGui::CalcTextSize(text).x; }

// Offline shares the default branch, so a value outside the enum also gets the faint colour.
std::uint32_t health_rgb(StreamHealth health) {
  const ui::ThemePalette& theme = *ui::active_palette;
  switch (health) {
    case StreamHealth::live:
      return theme.success;
    case StreamHealth::stalling:
      return theme.warning;
    case StreamHealth::stalled:
      return theme.danger;
    default:
      return theme.text_faint;
  }
}

}  // namespace

// Composes its own snapshot, as the read-outs do, then draws each chip from it. Every chip ends
// with a text item, and the hover test that follows refers to that last item, so nothing may be
// drawn between the two.
void draw_status_bar_context(StatusBarViewModel& model) {
  const ui::ThemePalette& theme = *ui::active_palette;
  const StatusSnapshot snapshot = model.status.compose();

  ImGui::PushID("mode");
  // The badge is held by value for the whole chip because the name and description views below
  // point into its strings.
  const StatusBarViewModel::WorkspaceBadge badge = model.workspace_badge
                                                       ? model.workspace_badge(snapshot.mode)
                                                       : StatusBarViewModel::WorkspaceBadge{};
  const std::string_view name = badge.name;
  const std::string_view description = badge.description;
  ui::status_dot(ImGui::GetColorU32(badge.colour));
  ImGui::SameLine(0.0F, 0.0F);
  ImGui::PushStyleColor(ImGuiCol_Text, badge.colour);
  // The text is passed as a begin and end pointer, so a percent sign in a workspace name is
  // printed rather than read as a format.
  ImGui::TextUnformatted(name.data(), name.data() + name.size());
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Active workspace: %.*s\n%.*s", static_cast<int>(name.size()), name.data(),
                      static_cast<int>(description.size()), description.data());
  }
  ImGui::PopID();

  separate(model);
  ImGui::PushID("doc");
  ImGui::TextUnformatted(kDocGlyph);
  ImGui::SameLine(0.0F, 5.0F);
  if (snapshot.document_file_name.empty()) {
    // An unsaved document has no name to mark as changed.
    ImGui::TextDisabled("%s", "(untitled)");
  } else {
    // The changed mark is appended to the name, so a dirty "plan.kv" reads "plan.kv *".
    ImGui::Text("%s%s", snapshot.document_file_name.c_str(), snapshot.dirty ? " *" : "");
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "%s%s",
        snapshot.document_path.empty() ? "(unsaved project)" : snapshot.document_path.c_str(),
        snapshot.dirty ? "\n* unsaved changes" : "");
  }
  ImGui::PopID();

  separate(model);
  ImGui::PushID("tool");
  // The tool is asked for once, so the glyph, the name and the tooltip agree within the frame.
  const ToolMode tool = model.active_tool ? model.active_tool() : ToolMode::select;
  const auto [tool_name, glyph] = model.tool_name_and_glyph ? model.tool_name_and_glyph(tool)
                                                            : std::pair<std::string, std::string>{};
  ui::icon_text(glyph.c_str(), tool_name, theme.accent);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Active tool: %s\nSwitch from the toolbar or shortcut keys.",
                      tool_name.c_str());
  }
  ImGui::PopID();

  // With nothing selected, the chip and its separator are both left out, so no gap trails the
  // tool.
  if (snapshot.selection_count > 0) {
    separate(model);
    ImGui::PushID("sel");
    ImGui::TextUnformatted(kSelGlyph);
    ImGui::SameLine(0.0F, 5.0F);
    if (snapshot.selection_count == 1) {
      ImGui::Text("1 selected: %s",
                  snapshot.selection_name.empty() ? "(unnamed)" : snapshot.selection_name.c_str());
    } else {
      ImGui::Text("%zu selected", snapshot.selection_count);
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%zu entit%s selected.", snapshot.selection_count,
                        snapshot.selection_count == 1 ? "y" : "ies");
    }
    ImGui::PopID();
  }
}

// Works in two passes: it first formats and measures the texts and picks the detail levels, then
// draws the groups at those levels. What is drawn has to match what was measured, since the
// block's start is computed from its total width.
void draw_status_bar_readouts(StatusBarViewModel& model) {
  // The whole content width of the fresh line below the chips: the chips are not subtracted.
  const float available = ImGui::GetContentRegionAvail().x;
  const ui::ThemePalette& theme = *ui::active_palette;
  const StatusSnapshot snapshot = model.status.compose();
  const ViewportViewModel& viewport = model.viewport;

  StatusReadoutInputs in;
  // Stays 0 without a gateway, so the health tooltip then reads "0 ms ago" beside the offline
  // state.
  std::int64_t last_frame_ms = 0;
  if (model.gateway != nullptr) {
    const auto stats = model.gateway->module().link_stats();
    last_frame_ms = stats.ms_since_last_frame;
    in.frames_last_second = stats.frames_last_second;
    in.ms_since_last_frame = stats.ms_since_last_frame;
    in.health = stream_health(model.gateway->connection_phase(), stats.ms_since_last_frame);
  }
  const CanvasRect& rect = viewport.canvas_rect;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The canvas is half-open: with x = 100 and width = 200, a mouse at 100 is inside and one at 300
  // is outside. An empty rectangle holds no cursor.
  in.cursor_valid = rect.width > 0.0F && rect.height > 0.0F && mouse.x >= rect.x &&
                    mouse.x < rect.x + rect.width && mouse.y >= rect.y &&
                    mouse.y < rect.y + rect.height;
  in.cursor_x_m = viewport.hover_world.x;
  in.cursor_y_m = viewport.hover_world.y;
  in.zoom = viewport.camera.zoom;
  in.snap = model.snap_enabled && model.snap_enabled();
  // The step depends on the camera and the canvas height, so it is computed only with snap on and
  // a canvas that has a height. Otherwise it stays 0, which stands for no grid step.
  if (in.snap && rect.height > 0.0F) {
    in.grid_step_m = compute_grid_spacing(viewport.camera, rect.height).minor;
  }
  in.recording = snapshot.recording.state;
  in.recording_elapsed_ms = snapshot.recording.elapsed_ms;
  const StatusReadoutTexts t = format_status_readouts(in, model.duration_text);

  // The glyphs are constant and their widths come from the cache, while the texts below can change
  // every frame and are measured anew.
  const std::array<float, 3>& glyphs = model.readout_glyphs.of(kReadoutGlyphs);
  ReadoutWidths w;
  // Has to equal the item width of status_dot; a 15 px font gives 0.64 x 15 + 4 = 13.6 px.
  w.dot = 0.64F * ImGui::GetFontSize() + 4.0F;
  w.cursor_glyph = glyphs[0];
  w.zoom_glyph = glyphs[1];
  w.snap_glyph = glyphs[2];
  w.health_full = width_of(t.health_full);
  w.health_compact = width_of(t.health_compact);
  w.cursor_full = width_of(t.cursor_full);
  w.cursor_compact = width_of(t.cursor_compact);
  w.zoom_text = width_of(t.zoom);
  w.snap_full = width_of(t.snap_full);
  w.snap_compact = width_of(t.snap_compact);
  w.rec_full = width_of(t.rec_full);
  w.rec_label = width_of(t.rec_label);
  w.recording = recording_active(in.recording);
  const ReadoutLevels levels = choose_readout_layout(available, w);
  const float width = readout_layout_width(levels, w);

  // SameLine returns to the chips' line and sets the x position itself, so it must come before
  // SetCursorPosX. With a right edge at 1000 and a width of 320, the block starts at 680.
  ImGui::SameLine(0.0F, 0.0F);
  ImGui::SetCursorPosX(ImGui::GetContentRegionMax().x - width);

  ImGui::PushID("health");
  const std::uint32_t health = health_rgb(in.health);
  // Health is the one group drawn without a level check; any level other than 3 shows the compact
  // text.
  ui::dot_text(ui::pack_rgb(health), levels.health == 3 ? t.health_full : t.health_compact, health);
  if (ImGui::IsItemHovered()) {
    const std::string endpoint = model.endpoint_label();
    ImGui::SetTooltip("Stream health: %s\nEndpoint: %s\nLast frame: %llu ms ago",
                      stream_health_name(in.health), endpoint.c_str(),
                      static_cast<unsigned long long>(std::max<std::int64_t>(last_frame_ms, 0)));
  }
  ImGui::PopID();

  // Each optional group draws its separator first, so a hidden group takes its gap with it, as the
  // width calculation assumes.
  if (levels.cursor > 0) {
    separate(model);
    ImGui::PushID("cursor");
    // Outside the canvas the read-out turns faint but keeps its place in the layout.
    const std::uint32_t rgb = in.cursor_valid ? theme.accent_soft : theme.text_faint;
    if (levels.cursor == 1) {
      ImGui::TextColored(opaque(rgb), "%s", kCursorGlyph);
    } else {
      ui::icon_text(kCursorGlyph, levels.cursor == 3 ? t.cursor_full : t.cursor_compact, rgb);
    }
    if (ImGui::IsItemHovered()) {
      // The tooltip uses the full text at every level, so a shrunken read-out still gives its
      // detail on hover. Zoom and snap do the same.
      ImGui::SetTooltip(
          "World cursor position: %s\nOrigin = sensor mount point. Resolution capped at 1 mm to "
          "match scanner accuracy.",
          t.cursor_full);
    }
    ImGui::PopID();
  }

  if (levels.zoom > 0) {
    separate(model);
    ImGui::PushID("zoom");
    if (levels.zoom == 1) {
      ImGui::TextColored(opaque(theme.accent_soft), "%s", kZoomGlyph);
    } else {
      ui::icon_text(kZoomGlyph, t.zoom, theme.accent_soft);
    }
    if (ImGui::IsItemHovered()) {
      // The doubled percent sign prints as one, because the tooltip text is a format string.
      ImGui::SetTooltip("Camera zoom: %s\n100%% = default fit.\nMouse-wheel to zoom; F to refit.",
                        t.zoom);
    }
    ImGui::PopID();
  }

  if (levels.snap > 0) {
    separate(model);
    ImGui::PushID("snap");
    const std::uint32_t rgb = in.snap ? theme.accent_soft : theme.text_faint;
    if (levels.snap == 1) {
      ImGui::TextColored(opaque(rgb), "%s", kSnapGlyph);
    } else {
      ui::icon_text(kSnapGlyph, levels.snap == 3 ? t.snap_full : t.snap_compact, rgb);
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip(
          "%s\n%s\nToggle from the grid menu.", t.snap_full,
          in.snap ? "Snap-to-grid is ON at the active fine step." : "Snap-to-grid is OFF.");
    }
    ImGui::PopID();
  }

  if (levels.recording > 0 && w.recording) {
    separate(model);
    ImGui::PushID("rec");
    // An active recorder in any state other than recording counts as finalizing: warning colour
    // and a steady dot at alpha 255 instead of the pulse.
    const bool recording = in.recording == RecorderState::recording;
    const std::uint32_t rgb = recording ? theme.danger : theme.warning;
    const auto alpha =
        static_cast<std::uint8_t>(recording ? recording_dot_alpha(ImGui::GetTime()) : 255);
    if (levels.recording == 1) {
      // The group turns whatever status_dot submits into one item, so the hover test below covers
      // the whole dot.
      ImGui::BeginGroup();
      ui::status_dot(ui::pack_rgb(rgb, alpha));
      ImGui::EndGroup();
    } else {
      ui::dot_text(ui::pack_rgb(rgb, alpha), levels.recording == 3 ? t.rec_full : t.rec_label, rgb);
    }
    if (ImGui::IsItemHovered()) {
      // Formatted only while hovered; without a duration_text callback the elapsed part stays
      // empty.
      const std::string elapsed = elapsed_text(model, in.recording_elapsed_ms);
      ImGui::SetTooltip("Recording: %s\nElapsed: %s", recording ? "in progress" : "finalizing",
                        elapsed.c_str());
    }
    ImGui::PopID();
  }
}

}  // namespace kv::editor
