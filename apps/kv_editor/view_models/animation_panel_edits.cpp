// The key and action edits of the animation panel view model. Every key edit runs its body on
// the live action between two copies of the channel map and becomes one whole-map command, so
// undo and redo bring back deleted channels and entity entries too.

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/scene/animation_commands.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "view_models/animation_panel_view_model.h"

namespace kv::editor {
namespace {

using animation::Interpolation;
using animation::Keyframe;

using ChannelId = std::pair<std::uint32_t, std::uint32_t>;  // entity, property

// Must match the unpacking in select_first_keys_near_: entity in the low 32 bits, property in the
// high 32. Entity 5 with property 2 is 2 * 2^32 + 5 = 8589934597.
std::uint64_t key_of(const ChannelId& channel) {
  return timeline_channel_key(channel.first, channel.second);
}

// The first key of the list within the key epsilon of `time`.
std::optional<std::uint64_t> first_key_near(const std::vector<Keyframe>& keys, float time) {
  // The comparison is strict, so a key exactly one epsilon away does not match. When several keys
  // match, the lowest index wins.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (std::fabs(keys[i].t - time) < animation::kKeyTimeEpsilon) return i;
  }
  return std::nullopt;
}

}  // namespace

// Returns true only when a command was pushed. A missing active action, an exception and a body
// that changed nothing all give false, so a body can give up with a plain return, and callers
// adjust the selection only after true.
template <typename Body>
bool AnimationPanelViewModel::run_edit_(const std::string& label, Body&& body) {
  animation::Action* action = document_.document().animation.active_action();
  if (action == nullptr) return false;
  animation::TrackMap before = action->tracks;
  try {
    body(*action);
  } catch (const std::exception& error) {
    // A half-run body must not leave the action changed without an undo step.
    action->tracks = std::move(before);
    kv::core::logger()->warn("animation edit \"{}\" failed: {}", kv::core::escape_for_log(label),
                             kv::core::escape_for_log(error.what()));
    return false;
  }
  animation::TrackMap after = action->tracks;
  // Whole maps are compared, so an edit that ends where it began, such as writing a key's existing
  // value again, adds no empty undo step.
  if (before == after) return false;
  push_mutation_(std::move(before), std::move(after), label);
  return true;
}

// On entry the live action already holds `after`: run_edit_ and commit_action_drag both change it
// first and record the change here. The command also gets the active action's name, which ties it
// to that action.
void AnimationPanelViewModel::push_mutation_(animation::TrackMap before, animation::TrackMap after,
                                             const std::string& label) {
  animation::AnimationData& data = document_.document().animation;
  document_.execute(std::make_unique<scene::MutateActionCommand>(
      &data, data.active, std::move(before), std::move(after), label));
  // Runs after the command has executed, so the listener sees the final tracks. The callback is
  // optional.
  if (on_edited) on_edited();
}

// Finds edited keys again by channel and time, because inserting and erasing shift the indices a
// selection is made of. It only adds to the selection, so callers drop outdated references first,
// and it must run after the edit has reached the live action.
void AnimationPanelViewModel::select_first_keys_near_(
    const std::vector<std::pair<std::uint64_t, float>>& noted) {
  const animation::Action* action = document_.document().animation.active_action();
  if (action == nullptr) return;
  for (const auto& [channel, time] : noted) {
    const auto entity = static_cast<std::uint32_t>(channel & 0xFFFFFFFFULL);
    const auto property_id = static_cast<std::uint32_t>(channel >> 32U);
    const auto* keys = action->find_track(entity, property_id);
    if (keys == nullptr) continue;
    if (const auto index = first_key_near(*keys, time)) {
      selected_keys.insert({entity, property_id, *index});
    }
  }
}

// Values come from the registry passed in, whereas insert_keyframe reads the document's own.
bool AnimationPanelViewModel::auto_key_transform(const std::string& label, ecs::Registry& registry,
                                                 std::uint32_t entity, float frame) {
  const animation::KeyContext context{&registry, &properties_};
  return run_edit_(label, [&](animation::Action& action) {
    animation::insert_component_keys(context, action, entity, "transform", frame);
  });
}

// All selected entities are keyed within one body, so a single undo step covers them. The enabled
// key is added just for entities with shape geometry, and the visibility key just when
// `with_state` is set.
bool AnimationPanelViewModel::insert_keys_for_selection(const std::string& label,
                                                        ecs::Registry& registry, float frame,
                                                        bool with_state) {
  const animation::KeyContext context{&registry, &properties_};
  return run_edit_(label, [&](animation::Action& action) {
    // Without a pool there is no selection; returning leaves the tracks equal, and run_edit_
    // reports false.
    const auto* pool = registry.find_pool<scene::Selected>();
    if (pool == nullptr) return;
    // A copy of the list, so the loop does not depend on the pool's storage while keys are being
    // inserted.
    const std::vector<ecs::Entity> selected = pool->entities();
    for (const ecs::Entity entity : selected) {
      animation::insert_component_keys(context, action, entity, "transform", frame);
      if (registry.has<scene::ShapeGeometry>(entity)) {
        // Constant interpolation holds the value until the next key; a curve between 0 and 1 would
        // pass through fractions that mean nothing for an on/off state.
        animation::insert_key(context, action, entity, scene::kEnabledPropertyId, frame,
                              Interpolation::constant);
      }
      if (with_state) {
        animation::insert_key(context, action, entity, scene::kVisibilityPropertyId, frame,
                              Interpolation::constant);
      }
    }
  });
}

bool AnimationPanelViewModel::insert_keyframe(std::uint32_t entity, std::uint32_t property_id) {
  // A discrete property gets a constant key. One without a descriptor is treated as continuous and
  // gets a Bezier key.
  const animation::PropertyDescriptor* descriptor = properties_.find(property_id);
  const Interpolation interp = descriptor != nullptr && descriptor->discrete
                                   ? Interpolation::constant
                                   : Interpolation::bezier;
  const float frame = playhead_.current_frame();
  const animation::KeyContext context{&document_.registry(), &properties_};
  return run_edit_("Insert keyframe", [&](animation::Action& action) {
    animation::insert_key(context, action, entity, property_id, frame, interp);
  });
}

// Time and value come from the caller, not from the playhead or the registry, and the key starts
// with default tangents.
bool AnimationPanelViewModel::insert_key_on_curve(const std::string& label, std::uint32_t entity,
                                                  std::uint32_t property_id, float time,
                                                  float value, Interpolation interp) {
  return run_edit_(label, [&](animation::Action& action) {
    animation::upsert_key(action.track(entity, property_id), Keyframe{time, value, interp, {}, {}});
  });
}

// Steps each key through Bezier, linear, constant and back to Bezier. Three calls restore a Bezier
// key's mode but not its tangents, which the step to linear resets. Keys stay in place, so the
// selected indices remain valid.
bool AnimationPanelViewModel::cycle_selected_interpolation(const std::string& label) {
  return run_edit_(label, [&](animation::Action& action) {
    for (const KeyframeRef& ref : selected_keys) {
      if (locked_(ref.entity, ref.property_id)) continue;
      const auto* descriptor = properties_.find(ref.property_id);
      // Discrete properties must stay constant, so they never enter the cycle.
      if (descriptor == nullptr || descriptor->discrete) continue;
      auto* keys = action.find_track(ref.entity, ref.property_id);
      if (keys == nullptr || ref.index >= keys->size()) continue;
      Keyframe& key = (*keys)[ref.index];
      switch (key.interp) {
        case Interpolation::linear:
          key.interp = Interpolation::constant;
          break;
        case Interpolation::bezier:
          key.interp = Interpolation::linear;
          // A project keeps tangents on Bezier keys alone: kept here, the incoming one would
          // still bend the curve from the key before, and the curve would change once saved.
          key.lt = {};
          key.rt = {};
          break;
        case Interpolation::constant:
        default:
          key.interp = Interpolation::bezier;
          break;
      }
    }
  });
}

// Groups the selected indices by channel so that each key list is edited in one pass. Keys on
// locked channels are left out, and if nothing else was selected no edit is started.
bool AnimationPanelViewModel::delete_selected_keys() {
  if (selected_keys.empty()) return false;
  std::map<ChannelId, std::vector<std::uint64_t>> groups;
  for (const KeyframeRef& ref : selected_keys) {
    if (locked_(ref.entity, ref.property_id)) continue;
    groups[{ref.entity, ref.property_id}].push_back(ref.index);
  }
  if (groups.empty()) return false;
  const bool pushed = run_edit_("Delete keyframes", [&](animation::Action& action) {
    for (auto& [channel, indices] : groups) {
      auto* keys = action.find_track(channel.first, channel.second);
      if (keys == nullptr) continue;
      // Highest index first, so an erase never shifts a key still to be erased. With indices 1 and
      // 3, erasing 1 first would move the key at 4 into position 3 and delete that one instead.
      std::sort(indices.begin(), indices.end(), std::greater<>());
      // A repeated index would erase the neighbour that slid into the freed position. unique only
      // drops adjacent duplicates, so it relies on the sort.
      indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
      for (const std::uint64_t index : indices) {
        if (index < keys->size()) keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(index));
      }
      if (keys->empty()) remove_timeline_channel(action, channel.first, channel.second);
    }
  });
  // Clears references on locked channels too, although their keys remain. Without a push the keys
  // are unchanged, so the selection is kept.
  if (pushed) selected_keys.clear();
  return pushed;
}

bool AnimationPanelViewModel::move_key(std::uint32_t entity, std::uint32_t property_id,
                                       std::uint64_t index, float time, float value) {
  if (locked_(entity, property_id)) return false;
  return run_edit_("Move keyframe", [&](animation::Action& action) {
    auto* keys = action.find_track(entity, property_id);
    if (keys == nullptr || index >= keys->size()) return;
    // The copy carries interpolation and tangents along. The original is erased before the upsert,
    // so the moved key is placed among the other keys and cannot meet itself.
    Keyframe moved = (*keys)[index];
    keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(index));
    moved.t = time;
    moved.v = value;
    animation::upsert_key(*keys, moved);
  });
}

// Lifts all moving keys out of a channel before putting any back. With keys at 10 and 20 both
// moved by 10, placing the first at 20 straight away would meet the second key still there; lifted
// together, they land at 20 and 30.
bool AnimationPanelViewModel::move_keys(const std::vector<std::pair<KeyframeRef, float>>& moves) {
  if (moves.empty()) return false;
  std::map<ChannelId, std::vector<std::pair<std::uint64_t, float>>> groups;
  for (const auto& [ref, time] : moves) {
    if (locked_(ref.entity, ref.property_id)) continue;
    groups[{ref.entity, ref.property_id}].emplace_back(ref.index, time);
  }
  if (groups.empty()) return false;
  std::vector<std::pair<std::uint64_t, float>> noted;
  const bool pushed = run_edit_("Move keyframes", [&](animation::Action& action) {
    noted.clear();
    for (auto& [channel, entries] : groups) {
      auto* keys = action.find_track(channel.first, channel.second);
      if (keys == nullptr) continue;
      // Descending indices keep the pending erases valid. The sort is stable, so for an index
      // listed twice the caller's first time wins: (3, 12) followed by (3, 15) moves key 3 to 12.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      std::vector<Keyframe> copies;
      // A starting value no real index can equal, since the bounds test rejects it first.
      std::uint64_t previous = std::numeric_limits<std::uint64_t>::max();
      for (const auto& [index, time] : entries) {
        // A reference listed twice moves its key once.
        if (index >= keys->size() || index == previous) continue;
        previous = index;
        Keyframe copy = (*keys)[index];
        copy.t = time;
        keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(index));
        copies.push_back(copy);
      }
      // Keys return in descending order of their old index, so if two land on the same time, the
      // one that came earlier in the list is written last.
      for (const Keyframe& copy : copies) {
        animation::upsert_key(*keys, copy);
        noted.emplace_back(key_of(channel), copy.t);
      }
    }
  });
  if (!pushed) return false;
  // The old indices may now name different keys, so they go before the moved keys are selected at
  // their new times. References on locked channels are deselected as well.
  for (const auto& [ref, time] : moves) selected_keys.erase(ref);
  select_first_keys_near_(noted);
  return true;
}

// Unknown, continuous and locked properties are refused before the tracks are copied. The key is
// also forced to constant interpolation, so a call can count as an edit even when the on/off value
// stays the same.
bool AnimationPanelViewModel::set_key_state(std::uint32_t entity, std::uint32_t property_id,
                                            std::uint64_t index, bool on) {
  const auto* descriptor = properties_.find(property_id);
  if (descriptor == nullptr || !descriptor->discrete || locked_(entity, property_id)) return false;
  return run_edit_("Set key state", [&](animation::Action& action) {
    auto* keys = action.find_track(entity, property_id);
    if (keys == nullptr || index >= keys->size()) return;
    (*keys)[index].v = on ? 1.0F : 0.0F;
    (*keys)[index].interp = Interpolation::constant;
  });
}

bool AnimationPanelViewModel::delete_channel(const std::string& label, std::uint32_t entity,
                                             std::uint32_t property_id) {
  return run_edit_(label, [&](animation::Action& action) {
    remove_timeline_channel(action, entity, property_id);
  });
}

// The track map is keyed by entity, so one erase drops all of the entity's channels. An entity
// without tracks leaves the map equal, and the result is false.
bool AnimationPanelViewModel::delete_entity_keys(const std::string& label, std::uint32_t entity) {
  return run_edit_(label, [&](animation::Action& action) { action.tracks.erase(entity); });
}

// Fills the clipboard, erases the keys, then renumbers the surviving selection. The clipboard is
// replaced before the edit runs, so it holds the found keys even if the edit then fails.
bool AnimationPanelViewModel::cut_keys_at_frame() {
  if (document_.document().animation.active_action() == nullptr) return false;
  const std::vector<KeyAtFrame> found = keys_at_frame(playhead_.current_frame());
  if (found.empty()) return false;
  clipboard.clear();
  std::map<ChannelId, std::vector<std::uint64_t>> groups;
  for (const KeyAtFrame& key : found) {
    // The relative time is 0 because all these keys share one frame; paste_keys puts them exactly
    // at the playhead.
    clipboard.push_back({key.entity, key.property_id, 0.0F, key.key});
    groups[{key.entity, key.property_id}].push_back(key.index);
  }
  for (auto& [channel, indices] : groups) {
    std::sort(indices.begin(), indices.end(), std::greater<>());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  }
  // Keeps the old indices, which the renumbering below must compare with the cut indices of the
  // same, unedited lists.
  const KeyframeSelection remembered = selected_keys;
  const bool pushed = run_edit_("Cut keyframes at frame", [&](animation::Action& action) {
    for (const auto& [channel, indices] : groups) {
      auto* keys = action.find_track(channel.first, channel.second);
      if (keys == nullptr) continue;
      for (const std::uint64_t index : indices) {
        if (index < keys->size()) keys->erase(keys->begin() + static_cast<std::ptrdiff_t>(index));
      }
      if (keys->empty()) remove_timeline_channel(action, channel.first, channel.second);
    }
  });
  if (!pushed) return false;
  const animation::Action* action = document_.document().animation.active_action();
  selected_keys.clear();
  for (KeyframeRef ref : remembered) {
    // References to cut keys are dropped, and the others move down by the number of cut keys
    // before them. With 1 and 3 cut, a selected index 5 becomes 3. Channels without cuts keep
    // their indices.
    const auto group = groups.find({ref.entity, ref.property_id});
    if (group != groups.end()) {
      const auto& cut = group->second;
      if (std::find(cut.begin(), cut.end(), ref.index) != cut.end()) continue;
      ref.index -= static_cast<std::uint64_t>(
          std::count_if(cut.begin(), cut.end(), [&](std::uint64_t i) { return i < ref.index; }));
    }
    const auto* keys =
        action == nullptr ? nullptr : action->find_track(ref.entity, ref.property_id);
    // Also drops references whose channel disappeared when its last key was cut.
    if (keys != nullptr && ref.index < keys->size()) selected_keys.insert(ref);
  }
  return true;
}

bool AnimationPanelViewModel::paste_keys() {
  if (clipboard.empty()) return false;
  // Read once, so all pasted keys share one origin: at frame 40, a relative time of 5 lands on 45.
  const float base = playhead_.current_frame();
  std::vector<std::pair<std::uint64_t, float>> noted;
  const bool pushed = run_edit_("Paste keyframes", [&](animation::Action& action) {
    noted.clear();
    for (const ClipboardKey& entry : clipboard) {
      // Locked channels are skipped one by one. If all are locked nothing changes, and the current
      // selection survives.
      if (locked_(entry.entity, entry.property_id)) continue;
      Keyframe key = entry.key;
      key.t = base + entry.relative_time;
      animation::upsert_key(action.track(entry.entity, entry.property_id), key);
      noted.emplace_back(timeline_channel_key(entry.entity, entry.property_id), key.t);
    }
  });
  if (!pushed) return false;
  selected_keys.clear();
  select_first_keys_near_(noted);
  return true;
}

// Copies the tracks so that changes made directly to the live action during a drag can become one
// undo step in commit_action_drag. Calling it again before the commit replaces the starting point.
void AnimationPanelViewModel::begin_action_drag() {
  const animation::Action* action = document_.document().animation.active_action();
  if (action == nullptr) return;
  drag_snapshot = action->tracks;
  drag_active = true;
}

bool AnimationPanelViewModel::commit_action_drag(const std::string& label) {
  if (!drag_active) return false;
  // The snapshot and the flag are cleared before the remaining checks, so the drag is over on
  // every path below, including one that ended where it started.
  animation::TrackMap before = std::exchange(drag_snapshot, {});
  drag_active = false;
  const animation::Action* action = document_.document().animation.active_action();
  if (action == nullptr) return false;
  animation::TrackMap after = action->tracks;
  if (before == after) return false;
  push_mutation_(std::move(before), std::move(after), label);
  return true;
}

// For changes to the set of actions or to the active one. Key edits go through push_mutation_,
// which leaves the name list's dirty flag alone.
void AnimationPanelViewModel::action_edited_() {
  action_names_dirty = true;
  if (on_edited) on_edited();
}

bool AnimationPanelViewModel::add_action(const std::string& name) {
  animation::AnimationData& data = document_.document().animation;
  if (name.empty() || data.actions.count(name) != 0) return false;
  document_.execute(std::make_unique<scene::AddActionCommand>(&data, name));
  action_edited_();
  return true;
}

bool AnimationPanelViewModel::rename_action(const std::string& old_name,
                                            const std::string& new_name) {
  // The default action keeps its name. The new name must be unused, because actions are looked up
  // by name and two cannot share one.
  animation::AnimationData& data = document_.document().animation;
  if (new_name.empty() || new_name == old_name || old_name == animation::kDefaultActionName ||
      data.actions.count(old_name) == 0 || data.actions.count(new_name) != 0) {
    return false;
  }
  document_.execute(std::make_unique<scene::RenameActionCommand>(&data, old_name, new_name));
  action_edited_();
  return true;
}

bool AnimationPanelViewModel::delete_action(const std::string& name) {
  animation::AnimationData& data = document_.document().animation;
  // Refusing the default action means this method can never empty the action list while that
  // action exists.
  if (name == animation::kDefaultActionName || data.actions.count(name) == 0) return false;
  document_.execute(std::make_unique<scene::DeleteActionCommand>(&data, name));
  action_edited_();
  return true;
}

bool AnimationPanelViewModel::switch_action(const std::string& name) {
  animation::AnimationData& data = document_.document().animation;
  // Switching to the action already active would only add an undo step without effect.
  if (name == data.active || data.actions.count(name) == 0) return false;
  // The current name is passed along with the new one, so the command knows both ends of the
  // switch.
  document_.execute(std::make_unique<scene::SwitchActiveActionCommand>(&data, data.active, name));
  action_edited_();
  return true;
}

}  // namespace kv::editor
