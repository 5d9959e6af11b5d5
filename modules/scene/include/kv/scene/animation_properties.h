#pragma once
// The built-in animatable properties of scene entities.

#include <cstdint>
#include <string>

#include "kv/animation/animation_model.h"
#include "kv/scene/components.h"

namespace kv::scene {

// The editor compares against these ids, so they are fixed as the key hashes.
inline constexpr std::uint32_t kVisibilityPropertyId = animation::fnv1a_32("visibility");
inline constexpr std::uint32_t kEnabledPropertyId = animation::fnv1a_32("enabled");

// A "transform" property over one float of Transform2D.
animation::PropertyDescriptor make_transform_desc(std::string key, std::string label,
                                                  float (*read)(const Transform2D&),
                                                  void (*write)(Transform2D&, float));
animation::PropertyDescriptor make_visibility_desc();
animation::PropertyDescriptor make_enabled_desc();
animation::PropertyDescriptor make_rain_drops_desc();
animation::PropertyDescriptor make_rain_drop_area_desc();
animation::PropertyDescriptor make_fog_density_desc();

// Adds the ten built-in properties in their fixed order: position_x, position_y, rotation,
// scale_x, scale_y, visibility, enabled, rain_drops_per_m2_per_sec, rain_drop_area_mm2,
// fog_density.
void register_builtin_properties(animation::PropertyRegistry& registry);

}  // namespace kv::scene
