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

namespace kv::editor {

// The packed fill of a keyed property's diamond (red in the low byte).
inline constexpr std::uint32_t kKeyedDiamondFill = 0xFF66B2E4U;

void draw_properties_inspector(PropertiesViewModel& properties, AnimationPanelViewModel* animation);

// Whether the property has a key within 1e-4 frames of the playhead in the active action.
bool property_keyed_at_playhead(AnimationPanelViewModel* animation, std::uint32_t entity,
                                std::uint32_t property_id);

// The keyframe button that precedes an animatable field; disabled without a view model.
void draw_property_key_button(AnimationPanelViewModel* animation, std::uint32_t entity,
                              std::uint32_t property_id, const char* label);

// What the inspector's Transform commit hands to the view model: the committed fields' values,
// each clamped into ±1000 m or ±360°, and the pose's own values for the fields not committed,
// so that an untouched coordinate or angle is passed on bit for bit.
struct TransformCommit {
  float x = 0.0F;
  float y = 0.0F;
  float rotation = 0.0F;  // radians
};
TransformCommit transform_commit(const SelectionPose& pose, float x, float y, float degrees,
                                 bool x_committed, bool y_committed, bool rotation_committed);

// The share of light that survives a round trip of 10 m through rain: exp(-2 * 10 * k), with
// k = 2 * drops * sqrt(area_mm2 * 1e-6 / pi) and 0 when either input is not positive.
float rain_round_trip_at_10m(float drops_per_m2_per_sec, float drop_area_mm2);

// Keeps reflectivity + absorption + transmittance within 1 after one of them was edited
// (0 reflectivity, 1 transmittance, 2 absorption): the edited value is clamped into [0, 1] and
// the other two are scaled down together when they no longer fit.
void rebalance_material_energy(scene::SurfaceMaterial& material, int edited);

}  // namespace kv::editor
