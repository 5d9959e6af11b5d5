/*
 * Keeps the timeline panel's state in step with the document and turns the active action into a
 * flat list of rows. Settings travel both ways: the document stores muted, locked and similar
 * channels by entity name and property key, while the panel holds them as 64-bit numeric keys, so
 * loading resolves names to ids and committing resolves ids back to names. Row building reads that
 * state along with the search text, the selection filter and the grouping mode, and it must run
 * again after any of them changes for the rows to follow. Two document signals keep the model
 * current: one marks the cached action names stale, the other moves everything held by entity id
 * to a new id.
 */
#include "view_models/animation_panel_view_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>

#include "kv/core/strings.h"
#include "kv/scene/components.h"

namespace kv::editor {
namespace {

using animation::Interpolation;

// Lowers the haystack alone, so the caller must pass a needle that is already lower case; an
// upper-case letter in it would never match. An empty needle matches everything.
bool contains_folded(std::string_view haystack, std::string_view lowered_needle) {
  if (lowered_needle.empty()) return true;
  return kv::core::to_lower_ascii(haystack).find(lowered_needle) != std::string::npos;
}

// Live entities ascending, so rows and name look-ups do not depend on the store's hashing.
std::vector<ecs::Entity> sorted_entities(const ecs::Registry& registry) {
  std::vector<ecs::Entity> entities = registry.entities();
  std::sort(entities.begin(), entities.end());
  return entities;
}

// Returns a pointer borrowed from the registry's component, not a copy, or null when the entity
// has no name. Callers use the null to skip unnamed entities.
const std::string* entity_name(const ecs::Registry& registry, ecs::Entity entity) {
  if (!registry.has<scene::EntityName>(entity)) return nullptr;
  return &registry.get<scene::EntityName>(entity).name;
}

// Turns numeric channel keys into the name and key pairs that the document stores, the reverse of
// the resolve step in reload_from_document. A channel whose entity has no name or whose property
// is not registered has no such pair and is dropped.
std::vector<scene::AnimationRowRef> channel_refs(const std::unordered_set<std::uint64_t>& set,
                                                 const ecs::Registry& registry,
                                                 const animation::PropertyRegistry& properties) {
  std::vector<scene::AnimationRowRef> refs;
  for (const std::uint64_t channel : set) {
    // Key 0x0000000300000007 splits into entity 7 from the low half and property 3 from the high
    // half.
    const auto entity = static_cast<ecs::Entity>(channel & 0xFFFFFFFFULL);
    const auto property_id = static_cast<std::uint32_t>(channel >> 32U);
    const std::string* name = entity_name(registry, entity);
    const animation::PropertyDescriptor* descriptor = properties.find(property_id);
    if (name == nullptr || descriptor == nullptr) continue;
    refs.push_back({*name, descriptor->key});
  }
  // The set iterates in no defined order, so sorting gives the same stored list for the same
  // channels each time.
  std::sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) {
    return a.entity != b.entity ? a.entity < b.entity : a.prop < b.prop;
  });
  return refs;
}

}  // namespace

void AnimationPanelState::toggle_obstacle_collapsed(std::uint32_t entity) {
  // erase returns how many elements it removed, so 0 means the entity was absent and has to be
  // inserted. One call thus does both the look-up and the removal.
  if (collapsed_obstacles.erase(entity) == 0) collapsed_obstacles.insert(entity);
}

void AnimationPanelState::toggle_property_collapsed(std::uint32_t property_id) {
  if (collapsed_properties.erase(property_id) == 0) collapsed_properties.insert(property_id);
}

std::unordered_set<std::uint64_t>& AnimationPanelState::channels(TimelineChannelSet set) {
  switch (set) {
    case TimelineChannelSet::solo:
      return solo;
    case TimelineChannelSet::locked:
      return locked;
    case TimelineChannelSet::hidden:
      return hidden;
    // muted shares the default branch, so a value outside the enum also yields the muted set and
    // the function always has a reference to return.
    case TimelineChannelSet::muted:
    default:
      return muted;
  }
}

void AnimationPanelState::toggle(TimelineChannelSet set, std::uint64_t channel) {
  // The reference matters: with plain auto this would be a copy, and the toggle would not reach
  // the panel state.
  auto& members = channels(set);
  if (members.erase(channel) == 0) members.insert(channel);
}

void AnimationPanelState::set_member(TimelineChannelSet set, std::uint64_t channel, bool member) {
  auto& members = channels(set);
  if (member) {
    members.insert(channel);
  } else {
    members.erase(channel);
  }
}

// Rewrites the entity half of each matching channel key and keeps the property half. If the new id
// already has the same channel in a set, the two merge into one entry. Collapsed properties are
// not keyed by entity and stay as they are.
void AnimationPanelState::rebind_entity(std::uint32_t from, std::uint32_t to) {
  if (from == to) return;
  for (auto* members : {&muted, &solo, &locked, &hidden}) {
    // Matches are gathered first because inserting into an unordered set while iterating over it
    // can rehash and invalidate the iterator.
    std::vector<std::uint64_t> moved;
    for (const std::uint64_t channel : *members) {
      // The narrowing cast drops the high 32 bits, which leaves the entity id.
      if (static_cast<std::uint32_t>(channel) == from) moved.push_back(channel);
    }
    for (const std::uint64_t channel : moved) {
      members->erase(channel);
      // Rebinding entity 7 to 9 turns 0x0000000300000007 into 0x0000000300000009.
      members->insert(timeline_channel_key(to, static_cast<std::uint32_t>(channel >> 32U)));
    }
  }
  if (collapsed_obstacles.erase(from) != 0) collapsed_obstacles.insert(to);
}

void AnimationPanelState::clear() {
  muted.clear();
  solo.clear();
  locked.clear();
  hidden.clear();
  collapsed_obstacles.clear();
  collapsed_properties.clear();
}

AnimationPanelViewModel::AnimationPanelViewModel(IDocumentService& document,
                                                 animation::PlaybackController& playhead,
                                                 const animation::PropertyRegistry& properties)
    : document_(document), playhead_(playhead), properties_(properties) {
  // Loading here gives the playhead the document's frame rate, range, loop and mode as soon as the
  // model exists.
  reload_from_document();
  // The handler just sets a flag, so a burst of changes costs one rebuild, at the next
  // action_names call. Both handlers capture this, which ties them to this object's address.
  changed_connection_ = document_.changed().connect([this] { action_names_dirty = true; });
  rebound_connection_ = document_.entity_rebound().connect(
      [this](ecs::Entity from, ecs::Entity to) { follow_rebound_entity_(from, to); });
}

void AnimationPanelViewModel::follow_rebound_entity_(ecs::Entity from, ecs::Entity to) {
  state.rebind_entity(from, to);
  // Elements of an unordered set are const and hashed by entity, so they can't be edited in place.
  // A new set is filled with corrected copies and then replaces the old one.
  KeyframeSelection selection;
  for (KeyframeRef ref : selected_keys) {
    if (ref.entity == from) ref.entity = to;
    selection.insert(ref);
  }
  selected_keys = std::move(selection);
  for (ClipboardKey& copied : clipboard) {
    if (copied.entity == from) copied.entity = to;
  }
  animation::rebind_tracks(drag_snapshot, from, to);
}

// Overwrites the playhead settings, filters and row state with the document's values; panel
// changes not yet committed are lost. Rows, key selection and clipboard are left alone, so
// rebuild_rows has to follow for the new state to show.
void AnimationPanelViewModel::reload_from_document() {
  const scene::AnimationSettings& settings = document_.document().animation_settings;
  playhead_.set_fps(settings.fps);
  playhead_.set_range(settings.start_frame, settings.end_frame);
  playhead_.set_loop(settings.loop);
  playhead_.set_mode(settings.mode);

  only_selected = settings.only_selected_filter;
  search = settings.search_query;
  group_mode = settings.group_mode == scene::AnimationGroupMode::by_property
                   ? TimelineGroupMode::by_property
                   : TimelineGroupMode::by_obstacle;

  // The steps below only insert, so without this clear the previous state would mix with the
  // loaded one.
  state.clear();
  const ecs::Registry& registry = document_.registry();
  std::unordered_map<std::string, ecs::Entity> by_name;
  for (const ecs::Entity entity : sorted_entities(registry)) {
    // emplace keeps the first entry for a name, and entities come in ascending order, so the
    // lowest id wins. If entities 4 and 9 share a name, the stored rows resolve to 4.
    if (const std::string* name = entity_name(registry, entity)) by_name.emplace(*name, entity);
  }
  const auto resolve = [&](const std::vector<scene::AnimationRowRef>& refs,
                           std::unordered_set<std::uint64_t>& into) {
    for (const scene::AnimationRowRef& ref : refs) {
      const auto entity = by_name.find(ref.entity);
      const animation::PropertyDescriptor* descriptor = properties_.find(ref.prop);
      // A reference to a missing entity or property is skipped without an error. It is then absent
      // from the state too, so the next commit_to_document drops it from the settings.
      if (entity == by_name.end() || descriptor == nullptr) continue;
      into.insert(timeline_channel_key(entity->second, descriptor->id));
    }
  };
  resolve(settings.muted, state.muted);
  resolve(settings.solo, state.solo);
  resolve(settings.locked, state.locked);
  resolve(settings.hidden, state.hidden);
  for (const std::string& name : settings.collapsed_obstacles) {
    const auto entity = by_name.find(name);
    if (entity != by_name.end()) state.collapsed_obstacles.insert(entity->second);
  }
  for (const std::string& key : settings.collapsed_properties) {
    if (const auto* descriptor = properties_.find(key)) {
      state.collapsed_properties.insert(descriptor->id);
    }
  }
}

// Mirrors reload_from_document field by field: a setting added to one needs its counterpart in the
// other, or it won't survive a round trip. The stored lists are replaced, not merged.
void AnimationPanelViewModel::commit_to_document() {
  scene::AnimationSettings& settings = document_.document().animation_settings;
  settings.fps = playhead_.fps();
  settings.start_frame = playhead_.start_frame();
  settings.end_frame = playhead_.end_frame();
  settings.loop = playhead_.loop();
  settings.mode = playhead_.mode();
  settings.only_selected_filter = only_selected;
  settings.search_query = search;
  settings.group_mode = group_mode == TimelineGroupMode::by_property
                            ? scene::AnimationGroupMode::by_property
                            : scene::AnimationGroupMode::by_obstacle;

  const ecs::Registry& registry = document_.registry();
  settings.muted = channel_refs(state.muted, registry, properties_);
  settings.solo = channel_refs(state.solo, registry, properties_);
  settings.locked = channel_refs(state.locked, registry, properties_);
  settings.hidden = channel_refs(state.hidden, registry, properties_);

  settings.collapsed_obstacles.clear();
  for (const std::uint32_t entity : state.collapsed_obstacles) {
    if (const std::string* name = entity_name(registry, entity)) {
      settings.collapsed_obstacles.push_back(*name);
    }
  }
  std::sort(settings.collapsed_obstacles.begin(), settings.collapsed_obstacles.end());
  settings.collapsed_properties.clear();
  for (const std::uint32_t property_id : state.collapsed_properties) {
    if (const auto* descriptor = properties_.find(property_id)) {
      settings.collapsed_properties.push_back(descriptor->key);
    }
  }
  std::sort(settings.collapsed_properties.begin(), settings.collapsed_properties.end());
}

void AnimationPanelViewModel::set_collapsed(bool collapsed_now) {
  // Returning early on an unchanged value keeps the callback for real changes. The field is set
  // before the callback runs, so a listener that reads it sees the new value.
  if (collapsed_now == collapsed) return;
  collapsed = collapsed_now;
  if (on_collapsed_changed) on_collapsed_changed(collapsed_now);
}

// Emits a summary row, then each group row followed directly by its channel rows. Without an
// active action the list stays empty, with no summary either.
void AnimationPanelViewModel::rebuild_rows() {
  rows.clear();
  const animation::Action* action = document_.document().animation.active_action();
  if (action == nullptr) return;
  rows.push_back(
      TimelineRow{TimelineRowKind::summary, -1, 0, "Summary", 0, false, Interpolation::bezier, {}});

  const ecs::Registry& registry = document_.registry();
  // Lowered once here because contains_folded expects a needle in lower case.
  const std::string needle = kv::core::to_lower_ascii(search);
  // An unregistered property gets an empty label, which no non-empty search can match.
  const auto label_of = [&](std::uint32_t property_id) -> std::string {
    const auto* descriptor = properties_.find(property_id);
    return descriptor == nullptr ? std::string() : descriptor->label;
  };
  const auto channels_of = [&](ecs::Entity entity) -> const std::vector<animation::Track>* {
    const auto it = action->tracks.find(entity);
    return it == action->tracks.end() ? nullptr : &it->second;
  };
  // Decides whether an entity can appear at all: it must pass the selection filter, then match the
  // search by its own name or by the label of at least one of its channels.
  const auto entity_accepted = [&](ecs::Entity entity, const std::string& name) {
    if (only_selected && !registry.has<scene::Selected>(entity)) return false;
    if (needle.empty() || contains_folded(name, needle)) return true;
    if (const auto* tracks = channels_of(entity)) {
      for (const animation::Track& track : *tracks) {
        if (contains_folded(label_of(track.property_id), needle)) return true;
      }
    }
    return false;
  };
  // A match on the entity's name admits all its channels, while a match on a label admits that
  // channel alone. Searching "gate" lists every channel of an entity named Gate; searching "scale"
  // lists just its channels with that text in the label.
  const auto channel_accepted = [&](const std::string& name, std::uint32_t property_id) {
    return needle.empty() || contains_folded(name, needle) ||
           contains_folded(label_of(property_id), needle);
  };
  // The channel row takes its colour from the interpolation of its first key, with bezier standing
  // in when there are no keys.
  const auto first_key_color = [&](ecs::Entity entity, std::uint32_t property_id) {
    const auto* keys = action->find_track(entity, property_id);
    return keys == nullptr || keys->empty() ? Interpolation::bezier : keys->front().interp;
  };
  const std::vector<ecs::Entity> entities = sorted_entities(registry);

  if (group_mode == TimelineGroupMode::by_obstacle) {
    for (const ecs::Entity entity : entities) {
      const auto* tracks = channels_of(entity);
      const std::string* name = entity_name(registry, entity);
      if (tracks == nullptr || name == nullptr || !entity_accepted(entity, *name)) continue;
      TimelineRow group{TimelineRowKind::obstacle,
                        static_cast<std::int32_t>(entity),
                        0,
                        *name,
                        0,
                        registry.has<scene::Selected>(entity),
                        Interpolation::bezier,
                        {}};
      for (const animation::Track& track : *tracks) {
        if (channel_accepted(*name, track.property_id)) {
          group.children.push_back(timeline_channel_key(entity, track.property_id));
        }
      }
      // An accepted entity can still end up here if its track list is empty; a group with nothing
      // under it gets no row.
      if (group.children.empty()) continue;
      // Copied before the group is moved into rows, since the moved-from vector can't be relied
      // on. A reference into rows would not do either, because the pushes below may reallocate it.
      const std::vector<std::uint64_t> children = group.children;
      const bool selected = group.selected;
      rows.push_back(std::move(group));
      if (state.is_obstacle_collapsed(entity)) continue;
      for (const std::uint64_t channel : children) {
        // Hidden channels lose their own row but remain in the group's children, as do those of a
        // collapsed group.
        if (state.is_hidden(channel)) continue;
        const auto property_id = static_cast<std::uint32_t>(channel >> 32U);
        rows.push_back(TimelineRow{TimelineRowKind::channel,
                                   static_cast<std::int32_t>(entity),
                                   property_id,
                                   label_of(property_id),
                                   1,
                                   selected,
                                   first_key_color(entity, property_id),
                                   {}});
      }
    }
    return;
  }

  // Groups follow the registry's descriptor order, and entities ascend within each group.
  for (const animation::PropertyDescriptor& descriptor : properties_.descriptors()) {
    TimelineRow group{TimelineRowKind::property, -1, descriptor.id, descriptor.label, 0, false,
                      Interpolation::bezier,     {}};
    for (const ecs::Entity entity : entities) {
      const std::string* name = entity_name(registry, entity);
      if (name == nullptr || action->find_track(entity, descriptor.id) == nullptr) continue;
      // The channel test already covers the search text here, so what the entity test adds is the
      // selection filter.
      if (!entity_accepted(entity, *name) || !channel_accepted(*name, descriptor.id)) continue;
      group.children.push_back(timeline_channel_key(entity, descriptor.id));
    }
    if (group.children.empty()) continue;
    const std::vector<std::uint64_t> children = group.children;
    rows.push_back(std::move(group));
    if (state.is_property_collapsed(descriptor.id)) continue;
    for (const std::uint64_t channel : children) {
      if (state.is_hidden(channel)) continue;
      const auto entity = static_cast<ecs::Entity>(channel & 0xFFFFFFFFULL);
      // The name can be dereferenced without a check: children holds just entities that passed the
      // null test above, and nothing in between changes the registry.
      rows.push_back(TimelineRow{TimelineRowKind::channel,
                                 static_cast<std::int32_t>(entity),
                                 descriptor.id,
                                 *entity_name(registry, entity),
                                 1,
                                 registry.has<scene::Selected>(entity),
                                 first_key_color(entity, descriptor.id),
                                 {}});
    }
  }
}

void AnimationPanelViewModel::toggle_key_selection(const KeyframeRef& ref) {
  if (selected_keys.erase(ref) == 0) selected_keys.insert(ref);
}

// Changes the Selected component in the registry directly. A dead entity is ignored before the
// mode is looked at, so even a plain click on one leaves the current selection in place.
void AnimationPanelViewModel::select_obstacle(std::uint32_t entity, std::int32_t mode) {
  ecs::Registry& registry = document_.registry();
  if (!registry.alive(entity)) return;
  if (mode == 1) {
    if (registry.has<scene::Selected>(entity)) {
      registry.remove<scene::Selected>(entity);
    } else {
      registry.emplace<scene::Selected>(entity);
    }
    return;
  }
  // Mode 0 empties the selection and then falls through to the add below. Any mode other than 0 or
  // 1 just adds.
  if (mode == 0) {
    if (auto* pool = registry.find_pool<scene::Selected>()) pool->clear();
  }
  if (!registry.has<scene::Selected>(entity)) registry.emplace<scene::Selected>(entity);
}

// Builds the copy in a local list and replaces the clipboard at the end, so a failed copy returns
// false with the earlier clipboard intact.
bool AnimationPanelViewModel::copy_selected_keys() {
  const animation::Action* action = document_.document().animation.active_action();
  if (selected_keys.empty() || action == nullptr) return false;
  std::vector<ClipboardKey> taken;
  // Starting at infinity lets the first key found become the minimum.
  float earliest = std::numeric_limits<float>::infinity();
  for (const KeyframeRef& ref : selected_keys) {
    const auto* keys = action->find_track(ref.entity, ref.property_id);
    // A selected index is a position that may have outlived a change to the key list, so it is
    // checked against the current size before use.
    if (keys == nullptr || ref.index >= keys->size()) continue;
    const animation::Keyframe& key = (*keys)[ref.index];
    earliest = std::min(earliest, key.t);
    // relative_time holds the absolute time for now; it can't be computed until the earliest key
    // is known.
    taken.push_back({ref.entity, ref.property_id, key.t, key});
  }
  if (taken.empty()) return false;
  // A stable order keeps a paste's overlapping keys deciding the same way every time.
  std::sort(taken.begin(), taken.end(), [](const ClipboardKey& a, const ClipboardKey& b) {
    if (a.entity != b.entity) return a.entity < b.entity;
    if (a.property_id != b.property_id) return a.property_id < b.property_id;
    return a.key.t < b.key.t;
  });
  // Keys at times 12 and 20 get relative times 0 and 8, which keeps their spacing independent of
  // where they were copied.
  for (ClipboardKey& entry : taken) entry.relative_time = entry.key.t - earliest;
  clipboard = std::move(taken);
  return true;
}

// Returns copies of the matching keys in unlocked channels, ordered by entity, then by track and
// key position. The indices hold just until a key list changes.
std::vector<KeyAtFrame> AnimationPanelViewModel::keys_at_frame(float frame) const {
  std::vector<KeyAtFrame> found;
  const animation::Action* action = document_.document().animation.active_action();
  if (action == nullptr) return found;
  std::vector<ecs::Entity> entities;
  entities.reserve(action->tracks.size());
  for (const auto& [entity, tracks] : action->tracks) entities.push_back(entity);
  // Sorting makes the result independent of the order in which the track map iterates.
  std::sort(entities.begin(), entities.end());
  for (const ecs::Entity entity : entities) {
    for (const animation::Track& track : action->tracks.at(entity)) {
      if (locked_(entity, track.property_id)) continue;
      for (std::size_t i = 0; i < track.keys.size(); ++i) {
        // Times are floats, so a tolerance is used instead of equality. The comparison is strict:
        // a key exactly kKeyTimeEpsilon away does not count.
        if (std::fabs(track.keys[i].t - frame) < animation::kKeyTimeEpsilon) {
          found.push_back({entity, track.property_id, i, track.keys[i]});
        }
      }
    }
  }
  return found;
}

std::size_t AnimationPanelViewModel::count_keys_at_frame(float frame) const {
  return keys_at_frame(frame).size();
}

// Returns a reference to the cache, whose contents change at the next rebuild; a caller that needs
// the names for longer should copy them.
const std::vector<std::string>& AnimationPanelViewModel::action_names() {
  if (!action_names_dirty) return cached_action_names;
  const animation::AnimationData& data = document_.document().animation;
  cached_action_names.clear();
  for (const auto& [name, action] : data.actions) cached_action_names.push_back(name);
  std::sort(cached_action_names.begin(), cached_action_names.end());
  const auto active =
      std::find(cached_action_names.begin(), cached_action_names.end(), data.active);
  if (active != cached_action_names.end()) {
    // Rotating moves the active name to the front and keeps the others sorted, which a swap would
    // not. With c active, a, b, c, d becomes c, a, b, d. If the active name isn't in the list, the
    // plain sorted order stands.
    std::rotate(cached_action_names.begin(), active, active + 1);
  }
  action_names_dirty = false;
  return cached_action_names;
}

bool AnimationPanelViewModel::locked_(std::uint32_t entity, std::uint32_t property_id) const {
  return state.is_locked(timeline_channel_key(entity, property_id));
}

bool remove_timeline_channel(animation::Action& action, std::uint32_t entity,
                             std::uint32_t property_id) {
  const auto it = action.tracks.find(entity);
  if (it == action.tracks.end()) return false;
  auto& tracks = it->second;
  const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const animation::Track& t) {
    return t.property_id == property_id;
  });
  if (track == tracks.end()) return false;
  tracks.erase(track);
  // tracks refers into the map entry, so it is tested before that entry is erased and must not be
  // used afterwards.
  if (tracks.empty()) action.tracks.erase(it);
  return true;
}

}  // namespace kv::editor
