#pragma once
// The window's working area as a tree of two-way splits, and layout.json, which keeps the
// splits' sizes between runs. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace kv::editor::settings_json {
class RefusedFiles;
}  // namespace kv::editor::settings_json

namespace kv::editor {

enum class SplitterAxis : std::uint8_t {
  horizontal = 0,  // children side by side, an upright bar between them
  vertical = 1,    // children stacked, a flat bar between them
};

inline constexpr float kSplitterThickness = 8.0F;

struct LayoutNode;
using LayoutNodePtr = std::unique_ptr<LayoutNode>;

struct LayoutRect {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;

  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

struct LayoutSplit {
  std::string id;  // the key of its stored size and the splitter's widget identifier
  SplitterAxis axis = SplitterAxis::horizontal;
  bool sizes_second = false;  // `size` is the second child's extent rather than the first's
  float size = 0.0F;          // pixels; 0 or less: not set yet
  float min_size = 0.0F;
  float max_size = 0.0F;
  float default_ratio = 0.5F;
  LayoutNodePtr first;
  LayoutNodePtr second;  // declared last: destroyed first
};

struct PanelLeaf {
  std::string panel_id;
};
struct ViewportSlot {};
struct CustomLeaf {
  std::function<void(float x, float y, float width, float height)> draw;
};

struct LayoutNode {
  std::variant<PanelLeaf, ViewportSlot, CustomLeaf, LayoutSplit> value;
};

LayoutNodePtr make_layout_leaf(std::string panel_id);
LayoutNodePtr make_layout_split(LayoutSplit split);
LayoutNodePtr make_layout_node(std::variant<PanelLeaf, ViewportSlot, CustomLeaf, LayoutSplit> v);

// The first split in pre-order whose id matches exactly; only splits are searched below.
LayoutSplit* find_layout_split(LayoutNode* root, std::string_view id);

using SplitSizes = std::unordered_map<std::string, float>;
// Every split named in the map takes its stored size; the others keep theirs.
void apply_split_sizes(LayoutNode* root, const SplitSizes& sizes);
// Every split's size into the map.
void collect_split_sizes(const LayoutNode* root, SplitSizes& sizes);

// Whether a registered panel is visible; unknown panels answer false.
using PanelVisibility = std::function<bool(std::string_view panel_id)>;
// Empty children are not visible; a panel leaf asks `visible`; anything else is.
bool layout_child_visible(const LayoutNode* child, const PanelVisibility& visible);

// Where a split's children and its splitter go in a rectangle. A child left out is not
// drawn; with one child visible it takes the whole rectangle and there is no splitter.
struct SplitPlacement {
  std::optional<LayoutRect> first;
  std::optional<LayoutRect> second;
  std::optional<LayoutRect> splitter;
  float upper = 0.0F;  // the largest size a drag may give
};
// Derives and clamps `size` (stored back into the split) when both children are visible.
SplitPlacement place_split(LayoutSplit& split, LayoutRect rect, const PanelVisibility& visible);
// A splitter dragged to `size`, or reset (double click) to the default ratio; both within
// [min_size, upper]. True when `size` changed.
bool drag_split(LayoutSplit& split, float extent, float size);
bool reset_split(LayoutSplit& split, float extent);

// "##split_animation" over ("##split_left" over the left panel and ("##split_right" over the
// canvas and the contextual panel)) and the animation panel; every size 0.
LayoutNodePtr make_editor_layout();

// layout.json: never fails. Malformed JSON warns "panel layout file malformed, using
// defaults: {}", a "version" other than 2 (missing included) "layout file version
// unsupported, using defaults".
SplitSizes load_panel_layout(settings_json::RefusedFiles& refused);
// Written whole or not at all with the label "panel layout".
void save_panel_layout(settings_json::RefusedFiles& refused, const SplitSizes& sizes);

}  // namespace kv::editor
