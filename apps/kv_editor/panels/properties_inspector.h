#pragma once
// The right pane's inspector of the primary selected entity: name, visibility, transform,
// geometry, region, annotation, detection area with its live state, measurement, material,
// appearance and metadata. It keeps nothing between frames: each frame copies what it shows
// out of the view model, and every committed edit is one undoable step through the view model.
//
// UI thread only, inside an open GUI window.

#include <cstdint>

#include "view_models/animation_panel_view_model.h"
#include "view_models/properties_view_model.h"
#include "widgets/value_drag.h"

namespace kv::editor {

// The packed fill of a keyed property's diamond (red in the low byte).
inline constexpr std::uint32_t kKeyedDiamondFill = 0xFF66B2E4U;

void draw_properties_inspector(ValueDragContext& drags, PropertiesViewModel& properties,
                               AnimationPanelViewModel* animation);

// Whether the property has a key within 1e-4 frames of the playhead in the active action.
bool property_keyed_at_playhead(AnimationPanelViewModel* animation, std::uint32_t entity,
                                std::uint32_t property_id);

// The keyframe button that precedes an animatable field; disabled without a view model.
void draw_property_key_button(AnimationPanelViewModel* animation, std::uint32_t entity,
                              std::uint32_t property_id, const char* label);

}  // namespace kv::editor
