/*
 * Keeps up to one pointer drag per mouse button and feeds it from SDL events. A widget opens a
 * drag with begin and calls begin again with the same id each frame to keep it alive; handle_event
 * turns motion into update callbacks and a release into the end callback. end_frame must run once
 * a frame after the widgets: it cancels drags that were not renewed and carries out the pointer
 * warps that callbacks asked for.
 */
#include "shell/interaction_router.h"

#include <SDL.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace kv::editor {

namespace {
bool gui_item_active() { return ImGui::GetCurrentContext() != nullptr && ImGui::IsAnyItemActive(); }
}  // namespace

bool same_interaction_id(const char* a, const char* b) {
  if (a == b) return true;
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Starts a drag or renews the one in its slot. A renewal changes nothing but the flag: the first
// request's callbacks stay and the new ones are dropped. The id is kept as a pointer, so its text
// must live as long as the drag.
bool InteractionRouter::begin(InteractionRequest request) {
  if (request.slot < 0 || request.slot >= kSlotCount) return false;
  // Applies to renewals too: while a GUI item is active a drag cannot be renewed, and end_frame
  // cancels it if it asks for renewal.
  if (gui_item_active()) return false;
  auto& slot = slots_[static_cast<std::size_t>(request.slot)];
  if (slot) {
    if (!same_interaction_id(slot->request.id, request.id)) return false;
    slot->renewed = true;
    return true;
  }
  ActiveInteraction active;
  active.last_x = request.start_x;
  active.last_y = request.start_y;
  active.renewed = true;
  const bool capture = request.capture_mouse;
  active.request = std::move(request);
  slot = std::move(active);
  if (capture && window_ != nullptr) SDL_CaptureMouse(SDL_TRUE);
  return true;
}

bool InteractionRouter::handle_event(const SDL_Event& event) {
  if (event.type == SDL_MOUSEMOTION) {
    if (!any_active()) return false;
    const float x = static_cast<float>(event.motion.x);
    const float y = static_cast<float>(event.motion.y);
    for (int i = 0; i < kSlotCount; ++i) {
      auto& slot = slots_[static_cast<std::size_t>(i)];
      if (!slot) continue;
      // The motion a warp causes is not the user's: it moves the last position but adds nothing to
      // the totals.
      if (slot->skip_motion > 0) {
        --slot->skip_motion;
        slot->last_x = x;
        slot->last_y = y;
        continue;
      }
      InteractionUpdate update;
      update.x = x;
      update.y = y;
      // Deltas run from the last position: a start at 100 and motions to 104 and 110 give 4, then
      // 6, with a total of 10.
      update.dx = x - slot->last_x;
      update.dy = y - slot->last_y;
      slot->last_x = x;
      slot->last_y = y;
      slot->total_dx += update.dx;
      slot->total_dy += update.dy;
      update.total_dx = slot->total_dx;
      update.total_dy = slot->total_dy;
      const std::int32_t cursor = slot->request.cursor;
      // Copied: the callback may end or replace the drag in this slot.
      const auto on_update = slot->request.on_update;
      if (on_update) on_update(update);
      // Looked up again because the callback may have emptied the slot. The warp is only noted
      // here; a later request in the same frame replaces it.
      auto& after = slots_[static_cast<std::size_t>(i)];
      if (update.warp && after) {
        after->warp_x = update.warp_x;
        after->warp_y = update.warp_y;
        after->warp_pending = true;
      }
      if (ImGui::GetCurrentContext() != nullptr) ImGui::SetMouseCursor(cursor);
    }
    return true;
  }
  if (event.type == SDL_MOUSEBUTTONUP) {
    const int button = event.button.button;
    // SDL numbers buttons from 1, slots count from 0. A release without a drag is left to other
    // input handling.
    if (button < 1 || button > kSlotCount) return false;
    if (!slots_[static_cast<std::size_t>(button - 1)]) return false;
    finish_(button - 1, false, static_cast<float>(event.button.x),
            static_cast<float>(event.button.y));
    return true;
  }
  return false;
}

bool InteractionRouter::any_active() const {
  for (const auto& slot : slots_) {
    if (slot) return true;
  }
  return false;
}

void InteractionRouter::finish_(int index, bool cancelled, float x, float y) {
  auto& slot = slots_[static_cast<std::size_t>(index)];
  if (!slot) return;
  // Moved out and the slot cleared before any callback runs, so a callback finds the slot free and
  // may begin a new drag in it.
  ActiveInteraction drag = std::move(*slot);
  slot.reset();
  InteractionEnd end;
  end.cancelled = cancelled ? 1 : 0;
  end.x = x;
  end.y = y;
  end.total_dx = drag.total_dx;
  end.total_dy = drag.total_dy;
  // Measures net displacement, not path length: totals of 3 and 4 give 5, which reaches the
  // default threshold of 4, while a drag that returns to its start does not count as moved.
  end.moved = std::sqrt(drag.total_dx * drag.total_dx + drag.total_dy * drag.total_dy) >=
              drag.request.drag_threshold;
  if (cancelled) {
    if (drag.request.on_cancel) drag.request.on_cancel();
  } else if (drag.request.on_end) {
    drag.request.on_end(end);
  }
  // Asked after the callbacks, so the capture stays while another drag runs, including one just
  // begun by a callback.
  if (!any_active() && window_ != nullptr) SDL_CaptureMouse(SDL_FALSE);
}

void InteractionRouter::cancel_all() {
  for (int i = 0; i < kSlotCount; ++i) {
    const auto& slot = slots_[static_cast<std::size_t>(i)];
    if (slot) finish_(i, true, slot->last_x, slot->last_y);
  }
}

void InteractionRouter::end_frame() {
  for (int i = 0; i < kSlotCount; ++i) {
    const auto& slot = slots_[static_cast<std::size_t>(i)];
    // begin sets the flag as well, so a new drag survives the frame it starts in.
    if (slot && slot->request.renew_each_frame && !slot->renewed) {
      finish_(i, true, slot->last_x, slot->last_y);
    }
  }
  for (auto& slot : slots_) {
    if (!slot || !slot->warp_pending) continue;
    if (window_ != nullptr) {
      SDL_WarpMouseInWindow(window_, static_cast<int>(slot->warp_x),
                            static_cast<int>(slot->warp_y));
    }
    ++slot->skip_motion;
    slot->last_x = slot->warp_x;
    slot->last_y = slot->warp_y;
    slot->warp_pending = false;
  }
  for (auto& slot : slots_) {
    if (slot) slot->renewed = false;
  }
}

}  // namespace kv::editor
