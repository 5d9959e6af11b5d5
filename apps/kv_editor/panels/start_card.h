#pragma once
// The centred call-to-action card an empty workspace shows: icon, title, body, item boxes,
// options, a primary button, a link and a footer. UI thread; no state of its own.

#include <cstdint>

namespace kv::editor::ui {

struct StartCardItem {
  const char* label = nullptr;
  const char* value = nullptr;
  const char* tag = nullptr;
};

struct StartCardOption {
  const char* label = nullptr;
  const char* hint = nullptr;
};

// Every text may be null except the title and the primary label.
struct StartCard {
  const char* icon = nullptr;
  const char* title = "";
  const char* body = nullptr;
  const StartCardItem* items = nullptr;
  int item_count = 0;
  const StartCardOption* options = nullptr;
  int option_count = 0;
  const char* primary_label = "";
  bool primary_disabled = false;
  const char* link_label = nullptr;
  const char* footer = nullptr;
  const char* footer_hint = nullptr;
};

struct StartCardResult {
  bool primary_pressed = false;
  bool link_clicked = false;
  std::int32_t clicked_option = -1;
};

inline constexpr float kStartCardMaxWidth = 320.0F;

// The card's width and its inset from the left for a pane of `available_width`.
struct StartCardPlacement {
  float width = 0.0F;
  float inset = 0.0F;
};
StartCardPlacement start_card_placement(float available_width);

StartCardResult draw_start_card(const StartCard& card);

}  // namespace kv::editor::ui
