/*
 * Describes the animatable properties of scene components as descriptors: a key, a label, a group
 * and three callbacks that test, read and write one value on an entity. The builders capture a
 * member pointer or accessor functions in these callbacks, and register_builtin_properties hands
 * the results to the registry. applies_to is to be asked before get or set, since the transform
 * and region callbacks fetch their component without checking for it.
 */
#include "kv/scene/animation_properties.h"

#include <functional>
#include <utility>

namespace kv::scene {
namespace {

// Upper bound first, then lower: a NaN passes both tests and is stored unchanged.
float clamp_range(float v, float lo, float hi) {
  if (v > hi) return hi;
  if (v < lo) return lo;
  return v;
}

bool is_region_of(const ecs::Registry& r, ecs::Entity e, AtmosphericKind kind) {
  return r.has<AtmosphericRegion>(e) && r.get<AtmosphericRegion>(e).kind == kind;
}

// The limits serve twice: min and max describe the range, and the setter enforces it, so a bezier
// curve that overshoots its keys is still pulled back between lo and hi.
animation::PropertyDescriptor region_desc(std::string key, std::string label, AtmosphericKind kind,
                                          float lo, float hi, float AtmosphericRegion::*field) {
  animation::PropertyDescriptor d;
  d.key = std::move(key);
  d.label = std::move(label);
  d.group = "region";
  d.min = lo;
  d.max = hi;
  d.applies_to = [kind](const ecs::Registry& r, ecs::Entity e) { return is_region_of(r, e, kind); };
  d.get = [field](const ecs::Registry& r, ecs::Entity e) {
    return r.get<AtmosphericRegion>(e).*field;
  };
  d.set = [field, lo, hi](ecs::Registry& r, ecs::Entity e, float v) {
    r.get<AtmosphericRegion>(e).*field = clamp_range(v, lo, hi);
  };
  return d;
}

// An on/off state that every entity has; its keys always step.
animation::PropertyDescriptor discrete_desc(
    std::string key, std::function<float(const ecs::Registry&, ecs::Entity)> get,
    std::function<void(ecs::Registry&, ecs::Entity, float)> set) {
  animation::PropertyDescriptor d;
  // Copied before key is moved away on the next line; in the other order the label would be taken
  // from a moved-from string.
  d.label = key;
  d.key = std::move(key);
  d.group = "discrete";
  d.discrete = true;
  // Every live entity has it; a deleted id must not gain the component again.
  d.applies_to = [](const ecs::Registry& r, ecs::Entity e) { return r.alive(e); };
  d.get = std::move(get);
  d.set = std::move(set);
  return d;
}

}  // namespace

// read and write are plain function pointers, so a lambda passed here cannot capture anything. No
// limits are set, and the value reaches write as it was sampled.
animation::PropertyDescriptor make_transform_desc(std::string key, std::string label,
                                                  float (*read)(const Transform2D&),
                                                  void (*write)(Transform2D&, float)) {
  animation::PropertyDescriptor d;
  d.key = std::move(key);
  d.label = std::move(label);
  d.group = "transform";
  d.applies_to = [](const ecs::Registry& r, ecs::Entity e) { return r.has<Transform2D>(e); };
  d.get = [read](const ecs::Registry& r, ecs::Entity e) { return read(r.get<Transform2D>(e)); };
  d.set = [write](ecs::Registry& r, ecs::Entity e, float v) { write(r.get<Transform2D>(e), v); };
  return d;
}

// An entity without Visible counts as visible, so only a component holding false reads as 0.
animation::PropertyDescriptor make_visibility_desc() {
  return discrete_desc(
      "visibility",
      [](const ecs::Registry& r, ecs::Entity e) {
        return r.has<Visible>(e) && !r.get<Visible>(e).visible ? 0.0F : 1.0F;
      },
      [](ecs::Registry& r, ecs::Entity e, float v) { r.emplace<Visible>(e).visible = v > 0.5F; });
}

// The state is stored inverted, as the presence of Disabled: 0 adds the component and 1 removes
// it. A value of exactly 0.5 counts as off.
animation::PropertyDescriptor make_enabled_desc() {
  return discrete_desc(
      "enabled",
      [](const ecs::Registry& r, ecs::Entity e) { return r.has<Disabled>(e) ? 0.0F : 1.0F; },
      [](ecs::Registry& r, ecs::Entity e, float v) {
        if (v > 0.5F) {
          r.remove<Disabled>(e);
        } else {
          r.emplace<Disabled>(e);
        }
      });
}

animation::PropertyDescriptor make_rain_drops_desc() {
  return region_desc("rain_drops_per_m2_per_sec", "rain drops/m\u00b2\u00b7s",
                     AtmosphericKind::rain, 0.0F, 5000.0F,
                     &AtmosphericRegion::drops_per_m2_per_sec);
}

// The lower limit is above zero: a key value of 0 is stored as 0.1.
animation::PropertyDescriptor make_rain_drop_area_desc() {
  return region_desc("rain_drop_area_mm2", "rain drop area", AtmosphericKind::rain, 0.1F, 50.0F,
                     &AtmosphericRegion::drop_section_area_mm2);
}

animation::PropertyDescriptor make_fog_density_desc() {
  return region_desc("fog_density", "fog density", AtmosphericKind::fog, 0.0F, 1.0F,
                     &AtmosphericRegion::fog_density);
}

// PropertyRegistry::add hashes the key string when a descriptor's id is 0, so renaming a key gives
// the property a new id and existing tracks no longer find it. Calling this twice adds nothing,
// since known keys are skipped.
void register_builtin_properties(animation::PropertyRegistry& registry) {
  registry.add(make_transform_desc(
      "position_x", "position x", [](const Transform2D& t) { return t.x; },
      [](Transform2D& t, float v) { t.x = v; }));
  registry.add(make_transform_desc(
      "position_y", "position y", [](const Transform2D& t) { return t.y; },
      [](Transform2D& t, float v) { t.y = v; }));
  registry.add(make_transform_desc(
      "rotation", "rotation", [](const Transform2D& t) { return t.rotation; },
      [](Transform2D& t, float v) { t.rotation = v; }));
  registry.add(make_transform_desc(
      "scale_x", "scale x", [](const Transform2D& t) { return t.scale_x; },
      [](Transform2D& t, float v) { t.scale_x = v; }));
  registry.add(make_transform_desc(
      "scale_y", "scale y", [](const Transform2D& t) { return t.scale_y; },
      [](Transform2D& t, float v) { t.scale_y = v; }));
  registry.add(make_visibility_desc());
  registry.add(make_enabled_desc());
  registry.add(make_rain_drops_desc());
  registry.add(make_rain_drop_area_desc());
  registry.add(make_fog_density_desc());
}

}  // namespace kv::scene
