#pragma once
// The current toast as a small card centred over the status bar strip: it fades and slides in
// over its first 220 ms and out over its last, and stays while the mouse rests on it. UI thread
// only.

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "services/toast_bus.h"
#include "ui/measured_widths.h"

namespace kv::editor {

class StatusBarViewModel;

struct ToastCardRequest {
  std::optional<Toast> toast;
  ImVec2 viewport_pos;
  ImVec2 viewport_size;
  float bottom_offset = 0.0F;  // the strip the card is centred in (the status bar's height)
  std::function<void(std::uint64_t ms)> extend;
  // The level glyphs' widths as the caller keeps them between frames; null measures anew.
  ui::MeasuredWidths<3>* glyph_widths = nullptr;
};

// How the card looks in one frame; nothing is drawn when `visible` is false.
struct ToastCardLayout {
  bool visible = false;
  float fade_in = 0.0F;   // g
  float fade_out = 0.0F;  // S
  float opacity = 0.0F;   // V = S x g
  bool hovered = false;
  ImVec2 min;  // the card as drawn
  ImVec2 max;
  float rest_y = 0.0F;         // the card's top without the slide
  std::size_t text_bytes = 0;  // the prefix of the text that is drawn
};

// The card of `request` at `now`, without drawing; calls the extend callback while hovered.
ToastCardLayout layout_toast_card(const ToastCardRequest& request,
                                  std::chrono::steady_clock::time_point now);

// Lays the card out at `now` and draws it on the foreground draw list.
void draw_toast_card(const ToastCardRequest& request, std::chrono::steady_clock::time_point now);
void draw_toast_card(const ToastCardRequest& request);

// The toast of the status snapshot over the main viewport, `bottom_offset` above its bottom.
void draw_toast_overlay(StatusBarViewModel& model, float bottom_offset);

// The byte length of the longest prefix of `text` at most `max_width` wide by `width`, never
// ending inside a UTF-8 sequence.
std::size_t toast_text_cut(std::string_view text, float max_width,
                           const std::function<float(std::string_view)>& width);

}  // namespace kv::editor
