/*
 * Keeps keyed animation as time-ordered key lists, filed by entity and property id, and plays them
 * back onto components. insert_key reads the live value through the property's descriptor and
 * passes it to upsert_key; apply_action goes the other way, sampling tracks at a frame and handing
 * the result to the descriptor's setter. The binary searches rest on two orders: an entity's
 * tracks ascend by property_id and a track's keys ascend by time, so new entries must go in
 * through Action::track and upsert_key.
 */
#include "kv/animation/animation_model.h"

#include <algorithm>
#include <cmath>

namespace kv::animation {
namespace {

// Gives the first track whose id is not below the wanted one, which is either the match or the
// place to insert it, so callers must still compare the id.
template <typename Tracks>
auto lower_track(Tracks& tracks, std::uint32_t id) {
  return std::lower_bound(tracks.begin(), tracks.end(), id,
                          [](const Track& t, std::uint32_t v) { return t.property_id < v; });
}

// The curve is parametric in s, so the s whose time equals t is searched first and the value is
// then evaluated at that s. Handles are offsets from their key: with keys at 0 and 10, rt.x = 3
// and lt.x = -3, the time control points are 0, 3, 7 and 10, and t = 5 leads to s near 0.5.
float bezier_value(const Keyframe& l, const Keyframe& r, float t) {
  const float p0x = l.t;
  const float p0y = l.v;
  const float p1x = l.t + l.rt.x;
  const float p1y = l.v + l.rt.y;
  const float p2x = r.t + r.lt.x;
  const float p2y = r.v + r.lt.y;
  const float p3x = r.t;
  const float p3y = r.v;
  const auto eval = [](float a, float b, float c, float d, float s) {
    const float u = 1.0F - s;
    return u * u * u * a + 3.0F * u * u * s * b + 3.0F * u * s * s * c + s * s * s * d;
  };
  // A fixed number of bisection steps keeps the cost constant and needs no derivative, which
  // tangents that fold the curve back in time would make unreliable.
  float lo = 0.0F;
  float hi = 1.0F;
  for (int i = 0; i < 24; ++i) {
    const float s = (lo + hi) * 0.5F;
    if (t > eval(p0x, p1x, p2x, p3x, s)) {
      lo = s;
    } else {
      hi = s;
    }
  }
  return eval(p0y, p1y, p2y, p3y, (lo + hi) * 0.5F);
}

}  // namespace

// Finds or creates the key list. Inserting another property for the same entity shifts the list,
// so the returned reference must not be kept across such a call.
std::vector<Keyframe>& Action::track(ecs::Entity entity, std::uint32_t property_id) {
  auto& list = tracks[entity];
  auto it = lower_track(list, property_id);
  if (it == list.end() || it->property_id != property_id) {
    it = list.insert(it, Track{property_id, {}});
  }
  return it->keys;
}

std::vector<Keyframe>* Action::find_track(ecs::Entity entity, std::uint32_t property_id) {
  const auto found = tracks.find(entity);
  if (found == tracks.end()) return nullptr;
  auto it = lower_track(found->second, property_id);
  if (it == found->second.end() || it->property_id != property_id) return nullptr;
  return &it->keys;
}

const std::vector<Keyframe>* Action::find_track(ecs::Entity entity,
                                                std::uint32_t property_id) const {
  const auto found = tracks.find(entity);
  if (found == tracks.end()) return nullptr;
  auto it = lower_track(found->second, property_id);
  if (it == found->second.end() || it->property_id != property_id) return nullptr;
  return &it->keys;
}

Action* AnimationData::active_action() {
  const auto it = actions.find(active);
  return it == actions.end() ? nullptr : &it->second;
}

const Action* AnimationData::active_action() const {
  const auto it = actions.find(active);
  return it == actions.end() ? nullptr : &it->second;
}

void AnimationData::ensure_active_action() {
  if (active.empty()) active = kDefaultActionName;
  // try_emplace leaves an existing action and its keys alone; only a missing or empty name is
  // filled in. After this, active_action() finds an entry.
  auto [it, inserted] = actions.try_emplace(active);
  if (inserted || it->second.name.empty()) it->second.name = active;
}

std::uint32_t PropertyRegistry::add(PropertyDescriptor descriptor) {
  if (descriptor.id == 0) descriptor.id = fnv1a_32(descriptor.key);
  // A key that is already registered wins: the new descriptor is dropped and the caller gets the
  // id of the first.
  if (const auto it = by_key_.find(descriptor.key); it != by_key_.end()) {
    return descriptors_[it->second].id;
  }
  const std::size_t pos = descriptors_.size();
  const std::uint32_t id = descriptor.id;
  by_id_.try_emplace(id, pos);
  by_key_.emplace(descriptor.key, pos);
  descriptors_.push_back(std::move(descriptor));
  return id;
}

const PropertyDescriptor* PropertyRegistry::find(std::uint32_t id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &descriptors_[it->second];
}

const PropertyDescriptor* PropertyRegistry::find(std::string_view key) const {
  const auto it = by_key_.find(std::string(key));
  return it == by_key_.end() ? nullptr : &descriptors_[it->second];
}

std::size_t upsert_key(std::vector<Keyframe>& keys, const Keyframe& key) {
  // Inserting before the first key that is not earlier keeps the list ascending, as sample_keys
  // needs.
  auto it = std::lower_bound(keys.begin(), keys.end(), key.t,
                             [](const Keyframe& k, float t) { return k.t < t; });
  if (it != keys.end() && std::fabs(it->t - key.t) <= kKeyTimeEpsilon) {
    *it = key;
    return static_cast<std::size_t>(it - keys.begin());
  }
  it = keys.insert(it, key);
  return static_cast<std::size_t>(it - keys.begin());
}

float sample_keys(const std::vector<Keyframe>& keys, float t) {
  if (keys.empty()) return 0.0F;
  if (t <= keys.front().t) return keys.front().v;
  if (t >= keys.back().t) return keys.back().v;
  // For a numeric t the two tests above leave only times between the first and last key, so r is
  // not the first key and l exists. Keys (0, 1) and (10, 5) with linear interpolation give 1 +
  // 0.25 * 4 = 2 at t = 2.5.
  const auto r = std::upper_bound(keys.begin(), keys.end(), t,
                                  [](float v, const Keyframe& k) { return v < k.t; });
  const auto l = r - 1;
  const float d = r->t - l->t;
  if (!(d > 0.0F)) return l->v;
  // The left key's interp governs the whole stretch up to the next key.
  switch (l->interp) {
    case Interpolation::constant:
      return l->v;
    case Interpolation::linear:
      return l->v + (t - l->t) / d * (r->v - l->v);
    case Interpolation::bezier:
      return bezier_value(*l, *r, t);
  }
  return l->v;
}

void insert_key(const KeyContext& context, Action& action, ecs::Entity entity,
                std::uint32_t property_id, float frame, Interpolation interp) {
  if (context.properties == nullptr || context.registry == nullptr) return;
  const PropertyDescriptor* desc = context.properties->find(property_id);
  if (desc == nullptr) return;
  if (!desc->applies_to(*context.registry, entity)) return;
  Keyframe key;
  key.t = frame;
  key.v = desc->get(*context.registry, entity);
  // A discrete property has no values in between, so its key steps whatever the caller asked for.
  // insert_component_keys relies on this when it requests bezier for a whole group.
  key.interp = desc->discrete ? Interpolation::constant : interp;
  upsert_key(action.track(entity, desc->id), key);
}

void insert_component_keys(const KeyContext& context, Action& action, ecs::Entity entity,
                           std::string_view group, float frame) {
  if (context.properties == nullptr || context.registry == nullptr) return;
  for (const auto& desc : context.properties->descriptors()) {
    if (desc.group != group || !desc.applies_to(*context.registry, entity)) continue;
    insert_key(context, action, entity, desc.id, frame, Interpolation::bezier);
  }
}

void apply_action(ecs::Registry& registry, const PropertyRegistry& properties, const Action& action,
                  float frame) {
  for (const auto& [entity, tracks] : action.tracks) {
    // A deleted entity's tracks stay in the action until it is cleaned up; its id must not
    // gain components again.
    if (!registry.alive(entity)) continue;
    for (const Track& track : tracks) {
      const PropertyDescriptor* d = properties.find(track.property_id);
      if (d == nullptr || !d->set) continue;
      if (d->applies_to && !d->applies_to(registry, entity)) continue;
      d->set(registry, entity, sample_keys(track.keys, frame));
    }
  }
}

void rename_action(AnimationData& data, const std::string& from, const std::string& to) {
  if (from == to) return;
  const auto it = data.actions.find(from);
  if (it == data.actions.end() || data.actions.count(to) != 0) return;
  // Moved out before the erase, which destroys the element the iterator points at.
  Action moved = std::move(it->second);
  data.actions.erase(it);
  moved.name = to;
  data.actions.emplace(to, std::move(moved));
  if (data.active == from) data.active = to;
}

// Tracks that `to` already had are replaced, not merged.
void rebind_tracks(TrackMap& tracks, ecs::Entity from, ecs::Entity to) {
  if (from == to) return;
  const auto it = tracks.find(from);
  if (it == tracks.end()) return;
  std::vector<Track> moved = std::move(it->second);
  tracks.erase(it);
  tracks[to] = std::move(moved);
}

}  // namespace kv::animation
