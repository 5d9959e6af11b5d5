#pragma once
// The vertical strips of square icon buttons at the window's edges: the widget both strips
// use, and the left strip's entries by workspace, density and live activity. UI thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kv/runtime/mode_id.h"
#include "services/left_pane_view.h"
#include "ui/display_density.h"

namespace kv::editor {

// Where a strip's button goes; the numbers are the strip's own.
enum class IconStripSection : int {
  top = 0,     // drawn from the top
  bottom = 1,  // pinned to the bottom
};

struct IconStripItem {
  int id = 0;                     // reported on a click; also the button's id scope
  const char* icon = "";          // one glyph of the icon font
  const char* tooltip = nullptr;  // may be null
  IconStripSection section = IconStripSection::top;
  bool available = true;  // false: not drawn, takes no room
  bool disabled = false;  // greyed, cannot be clicked
  bool badge = false;     // a dot in the top-right corner
};

// The left strip's flags, as the shell reports them each frame.
struct LeftIconStripFlags {
  bool player = false;
  bool proxy_connection = false;
  bool raw_recorder = false;
  bool data_recorder = false;
  bool transformers = false;
  bool server = false;
  bool io_supported = true;
};

inline constexpr float kIconStripWidth = 48.0F;
inline constexpr float kIconStripButton = 38.0F;

// Draws the strip window at (x, y), 48 px wide; returns the clicked id, or `active_click_id`
// for a click on the active item.
std::optional<int> render_icon_strip(const char* window_id, float x, float y, float height,
                                     std::span<const IconStripItem> items, int active_id,
                                     int active_click_id);

// Whether the left strip shows `id` in the workspace at the density.
bool icon_strip_item_available(IconStripId id, kv::runtime::ModeId mode,
                               ui::DisplayDensity density);

// The left strip's items for the workspace, top group first.
std::vector<IconStripItem> left_icon_strip_items(kv::runtime::ModeId mode,
                                                 ui::DisplayDensity density,
                                                 const LeftIconStripFlags& flags);

// Draws the left strip ("##IconStrip"); a click stores the new active id (none when the active
// entry was clicked again).
void draw_left_icon_strip(IconStripId& active, float x, float y, float height,
                          kv::runtime::ModeId mode, ui::DisplayDensity density,
                          const LeftIconStripFlags& flags);

}  // namespace kv::editor
