/*
 * Keeps the window's working area as a tree of splits, turns a rectangle into places for each
 * split's two children, and moves split sizes to and from disk. make_editor_layout builds the tree
 * with unset sizes, apply_split_sizes lays the map from load_panel_layout over it, and
 * collect_split_sizes fills the map that save_panel_layout writes. The split id is the only link
 * between tree and file. Sizes from the file enter the tree unchecked; place_split later replaces
 * or clamps them.
 */
#include "settings/panel_layout.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kv/core/app_data.h"
#include "kv/core/logging.h"
#include "settings/settings_json.h"

namespace kv::editor {
namespace {

// A null node and a node holding a leaf both give null, which is what ends the loops and
// recursions below.
LayoutSplit* as_split(LayoutNode* node) {
  return node ? std::get_if<LayoutSplit>(&node->value) : nullptr;
}
const LayoutSplit* as_split(const LayoutNode* node) {
  return node ? std::get_if<LayoutSplit>(&node->value) : nullptr;
}

// The same min_size is also reserved for the other child. With min_size 260 and max_size 4096, an
// extent of 1000 gives 1000 - 260 - 8 = 732. An extent of 400 gives 132, which is raised to 260,
// so the result is never below min_size and the other child gets less.
float upper_limit(const LayoutSplit& split, float extent) {
  // Limited from above by max_size, then from below by min_size.
  return std::max(std::min(extent - split.min_size - kSplitterThickness, split.max_size),
                  split.min_size);
}

// The other child is not considered here; place_split applies the upper limit afterwards. A ratio
// of 0.19 over 1000 gives 190, which a min_size of 260 raises to 260.
float default_size(const LayoutSplit& split, float extent) {
  return std::max(std::min(extent * split.default_ratio, split.max_size), split.min_size);
}

}  // namespace

LayoutNodePtr make_layout_leaf(std::string panel_id) {
  return make_layout_node(PanelLeaf{std::move(panel_id)});
}

LayoutNodePtr make_layout_split(LayoutSplit split) { return make_layout_node(std::move(split)); }

LayoutNodePtr make_layout_node(std::variant<PanelLeaf, ViewportSlot, CustomLeaf, LayoutSplit> v) {
  auto node = std::make_unique<LayoutNode>();
  // LayoutSplit owns its children through unique pointers, so the variant can only be moved, never
  // copied.
  node->value = std::move(v);
  return node;
}

LayoutSplit* find_layout_split(LayoutNode* root, std::string_view id) {
  auto* split = as_split(root);
  if (split == nullptr) return nullptr;
  if (split->id == id) return split;
  if (auto* found = find_layout_split(split->first.get(), id)) return found;
  return find_layout_split(split->second.get(), id);
}

void apply_split_sizes(LayoutNode* root, const SplitSizes& sizes) {
  // Along the second children iteratively, into the first subtrees recursively.
  for (auto* split = as_split(root); split != nullptr; split = as_split(split->second.get())) {
    // A split absent from the map keeps its size, so a file with fewer ids still applies.
    if (const auto it = sizes.find(split->id); it != sizes.end()) split->size = it->second;
    apply_split_sizes(split->first.get(), sizes);
  }
}

void collect_split_sizes(const LayoutNode* root, SplitSizes& sizes) {
  for (const auto* split = as_split(root); split != nullptr;
       split = as_split(split->second.get())) {
    // Splits sharing an id share one entry, and the one visited last wins.
    sizes[split->id] = split->size;
    collect_split_sizes(split->first.get(), sizes);
  }
}

bool layout_child_visible(const LayoutNode* child, const PanelVisibility& visible) {
  if (child == nullptr) return false;
  if (const auto* leaf = std::get_if<PanelLeaf>(&child->value)) {
    return visible && visible(leaf->panel_id);
  }
  return true;
}

SplitPlacement place_split(LayoutSplit& split, LayoutRect rect, const PanelVisibility& visible) {
  SplitPlacement out;
  const bool show_first = layout_child_visible(split.first.get(), visible);
  const bool show_second = layout_child_visible(split.second.get(), visible);
  if (!show_first && !show_second) return out;
  // The stored size is left alone while one child is hidden, so the splitter returns to its old
  // position when both show again.
  if (!show_first || !show_second) {
    (show_first ? out.first : out.second) = rect;
    return out;
  }
  const bool horizontal = split.axis == SplitterAxis::horizontal;
  const float extent = horizontal ? rect.width : rect.height;
  // Written as a negated comparison so that a NaN also counts as unset, as do zero and negative
  // sizes from the file.
  if (!(split.size > 0.0F)) split.size = default_size(split, extent);
  out.upper = upper_limit(split, extent);
  // The clamped value stays in the split: a size of 600 cut to 400 in a small window remains 400
  // when the window grows.
  if (split.size > out.upper) split.size = out.upper;
  if (split.size < split.min_size) split.size = split.min_size;
  // Held at 0 because min_size can exceed the room there is: an extent of 200 with size 260 would
  // give -68.
  const float other = std::max(extent - split.size - kSplitterThickness, 0.0F);
  const float first_extent = split.sizes_second ? other : split.size;
  const float second_extent = split.sizes_second ? split.size : other;
  if (horizontal) {
    out.first = LayoutRect{rect.x, rect.y, first_extent, rect.height};
    out.splitter = LayoutRect{rect.x + first_extent, rect.y, kSplitterThickness, rect.height};
    out.second =
        LayoutRect{rect.x + first_extent + kSplitterThickness, rect.y, second_extent, rect.height};
  } else {
    out.first = LayoutRect{rect.x, rect.y, rect.width, first_extent};
    out.splitter = LayoutRect{rect.x, rect.y + first_extent, rect.width, kSplitterThickness};
    out.second =
        LayoutRect{rect.x, rect.y + first_extent + kSplitterThickness, rect.width, second_extent};
  }
  return out;
}

bool drag_split(LayoutSplit& split, float extent, float size) {
  // Uses the same limits as place_split, so the next placement at this extent leaves the dragged
  // size as it is.
  const float next = std::max(std::min(size, upper_limit(split, extent)), split.min_size);
  if (next == split.size) return false;
  split.size = next;
  return true;
}

bool reset_split(LayoutSplit& split, float extent) {
  return drag_split(split, extent, extent * split.default_ratio);
}

// Built from the innermost split outwards, since each split takes ownership of finished children.
// A size of 0.0F makes the first place_split with both children visible derive it from the ratio.
// At a width of 1000, "left_panel" gets 180 and the split inside gets 1000 - 180 - 8 = 812.
LayoutNodePtr make_editor_layout() {
  LayoutSplit right{"##split_right",
                    SplitterAxis::horizontal,
                    true,
                    0.0F,
                    260.0F,
                    4096.0F,
                    0.19F,
                    make_layout_node(ViewportSlot{}),
                    make_layout_leaf("contextual")};
  LayoutSplit left{"##split_left",
                   SplitterAxis::horizontal,
                   false,
                   0.0F,
                   80.0F,
                   4096.0F,
                   0.18F,
                   make_layout_leaf("left_panel"),
                   make_layout_split(std::move(right))};
  LayoutSplit root{"##split_animation",
                   SplitterAxis::vertical,
                   true,
                   0.0F,
                   48.0F,
                   4096.0F,
                   0.22F,
                   make_layout_split(std::move(left)),
                   make_layout_leaf("animation")};
  return make_layout_split(std::move(root));
}

SplitSizes load_panel_layout(settings_json::RefusedFiles& refused) {
  SplitSizes sizes;
  const auto path = kv::core::app_data_path("layout.json");
  const auto read =
      settings_json::read_file(refused, path, "panel layout file malformed, using defaults: ");
  if (read.state != settings_json::ReadState::parsed) return sizes;
  const auto* version = settings_json::member(read.root, "version");
  // Fractions are cut off, so 2.5 passes as 2. A root that is no object has no members and is
  // refused here too.
  if (version == nullptr || !version->is_number() || settings_json::as_version(*version) != 2) {
    kv::core::logger()->warn("layout file version unsupported, using defaults");
    // read_file marks only malformed files; this one parsed, so it is marked here for the next
    // save to keep a copy.
    refused.mark(path);
    return sizes;
  }
  const auto* splits = settings_json::member(read.root, "splits");
  if (splits == nullptr || !splits->is_object()) return sizes;
  for (const auto& [name, value] : splits->items()) {
    // An entry that is no number or does not fit a float is skipped, and the remaining entries
    // still count.
    if (const auto size = settings_json::as_float(value)) sizes[name] = *size;
  }
  return sizes;
}

void save_panel_layout(settings_json::RefusedFiles& refused, const SplitSizes& sizes) {
  nlohmann::json splits = nlohmann::json::object();
  for (const auto& [name, size] : sizes) splits[name] = static_cast<double>(size);
  nlohmann::json root = nlohmann::json::object();
  root["version"] = 2;
  root["splits"] = std::move(splits);
  settings_json::write_file(refused, kv::core::app_data_path("layout.json"), root, "panel layout");
}

}  // namespace kv::editor
