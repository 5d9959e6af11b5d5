/*
 * Draws a splitter bar and lets the pointer drag it to resize a neighbouring area. A press hands
 * the router a request whose callbacks write straight into the caller's size, so the value changes
 * between frames, while events are handled. The bar must be drawn every frame of the drag, since
 * drawing it is what renews the request. A finished drag is passed back through the flags in
 * SplitterDrags and reported as changed the next time the bar is drawn.
 */
#include "shell/layout_splitter.h"

#include <string>

namespace kv::editor {

namespace {

// The state at the press. Updates compute from it and the drag's totals, so clamping one step does
// not distort the next.
struct DragStart {
  float size = 0.0F;
  float centre = 0.0F;
};

ImU32 style_colour(std::uint32_t colour, ImGuiCol fallback) {
  // Zero stands for "use the theme's colour", so a style cannot ask for fully transparent black.
  return colour != 0 ? colour : ImGui::GetColorU32(fallback);
}

float clamp_size(float wanted, float min_size, float max_size) {
  if (wanted > max_size) return max_size;
  if (wanted < min_size) return min_size;
  return wanted;
}

}  // namespace

SplitterResult render_splitter(InteractionRouter& router, SplitterDrags& drags,
                               ImDrawList* draw_list, const char* id, SplitterAxis axis,
                               ImVec2 corner, float length, float& size, float min_size,
                               float max_size, float reset_size, bool inverted,
                               const SplitterStyle& style) {
  SplitterResult result;
  if (draw_list == nullptr || id == nullptr) return result;
  const bool horizontal = axis == SplitterAxis::horizontal;
  const ImVec2 bar_max = horizontal ? ImVec2(corner.x + style.thickness, corner.y + length)
                                    : ImVec2(corner.x + length, corner.y + style.thickness);
  const auto& primary = router.slot(0);
  const bool active = primary && same_interaction_id(primary->request.id, id);
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 mouse = io.MousePos;
  // The far edges are excluded: a bar 6 wide at x = 300 takes 300 up to but not including 306.
  const bool inside =
      mouse.x >= corner.x && mouse.x < bar_max.x && mouse.y >= corner.y && mouse.y < bar_max.y;
  // False during any drag, this bar's own included, so a dragged bar is active but not hot.
  const bool hot = inside && !router.any_active() && !io.WantCaptureMouse;

  const ImU32 fill = active ? style_colour(style.fill_active_color, ImGuiCol_SeparatorActive)
                     : hot  ? style_colour(style.fill_hovered_color, ImGuiCol_SeparatorHovered)
                            : style_colour(style.fill_color, ImGuiCol_WindowBg);
  draw_list->AddRectFilled(corner, bar_max, fill);
  const ImU32 line = active ? style_colour(style.line_active_color, ImGuiCol_SeparatorActive)
                            : style_colour(style.line_color, ImGuiCol_Separator);
  if (horizontal) {
    const float x = corner.x + style.thickness / 2.0F;
    draw_list->AddLine({x, corner.y}, {x, corner.y + length}, line, style.line_thickness);
  } else {
    const float y = corner.y + style.thickness / 2.0F;
    draw_list->AddLine({corner.x, y}, {corner.x + length, y}, line, style.line_thickness);
  }
  const ImGuiMouseCursor resize_cursor =
      horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS;
  if (hot && !active) ImGui::SetMouseCursor(resize_cursor);
  // Without this renewal end_frame would cancel the drag and on_cancel would put the old size
  // back. Id and slot are enough, as the router keeps the first request's callbacks.
  if (active) {
    InteractionRequest keep_alive;
    keep_alive.id = id;
    keep_alive.slot = 0;
    router.begin(std::move(keep_alive));
  }
  // Searched without building a key: a bar at rest allocates nothing.
  for (auto& [name, finished] : drags.finished) {
    // Lowered as it is read, so one drag reports one change. A cancelled drag never raises it.
    if (finished && name == id) {
      finished = false;
      result.changed = true;
      break;
    }
  }
  if (hot) {
    // Tested first and returned from, because ImGui reports the second press as a click too, which
    // would begin a drag.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      size = clamp_size(reset_size, min_size, max_size);
      result.hovered = hot;
      result.active = active;
      result.changed = true;
      return result;
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      const std::string key(id);
      const float centre = (horizontal ? corner.x : corner.y) + style.thickness / 2.0F;
      const DragStart start{size, centre};
      // The callbacks keep this address and a reference to drags, so both objects must stay in
      // place until the drag ends.
      float* target = &size;
      InteractionRequest request;
      request.id = id;
      request.slot = 0;
      request.start_x = mouse.x;
      request.start_y = mouse.y;
      request.cursor = resize_cursor;
      request.on_update = [target, min_size, max_size, horizontal, inverted,
                           start](InteractionUpdate& u) {
        float d = horizontal ? u.total_dx : u.total_dy;
        // For an area on the far side of the bar: a start of 240 and a total of +30 give 210
        // instead of 270.
        if (inverted) d = -d;
        const float wanted = start.size + d;
        *target = clamp_size(wanted, min_size, max_size);
        if (*target != wanted) {
          // Finds where the bar's centre lies at the clamped size. With start size 240, centre 303
          // and maximum 300, a total of +100 wants 340, is held at 300, and gives 303 + 60 = 363;
          // inverted, a total of -100 gives 303 - 60 = 243. Only the coordinate along the drag is
          // replaced.
          const float along = start.centre + (*target - start.size) * (inverted ? -1.0F : 1.0F);
          u.warp = true;
          u.warp_x = horizontal ? along : u.x;
          u.warp_y = horizontal ? u.y : along;
        }
      };
      request.on_end = [&drags, key](const InteractionEnd&) { drags.finished[key] = true; };
      request.on_cancel = [target, start] { *target = start.size; };
      router.begin(std::move(request));
    }
  }
  result.hovered = hot;
  result.active = active;
  return result;
}

}  // namespace kv::editor
