#pragma once
// The state behind the animation timeline: the playback and panel settings mirrored from the
// document, the dope sheet's rows, the key selection and clipboard, and every key and action
// edit, each one undoable step through the document service.
//
//   timeline_channel_key         entity + property id as one 64-bit channel name
//   KeyframeRef, ClipboardKey    a key of the active action; a copied key
//   TimelineRow                  one row of the dope sheet
//   AnimationPanelState          muted / solo / locked / hidden / collapsed sets
//   AnimationPanelViewModel      the model; its edits live in animation_panel_edits.cpp
//
// UI thread only. The playback controller is shared with the frame loop: each access takes its
// mutex for that access alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/ecs/registry.h"
#include "services/document_service_interface.h"
#include "services/signal.h"

namespace kv::editor {

// The entity in the low 32 bits, the property id in the high 32 bits.
constexpr std::uint64_t timeline_channel_key(std::uint32_t entity, std::uint32_t property_id) {
  return (static_cast<std::uint64_t>(property_id) << 32U) | entity;
}

struct KeyframeRef {
  std::uint32_t entity = 0;
  std::uint32_t property_id = 0;
  std::uint64_t index = 0;  // position in the channel's key list, valid until the list changes

  friend bool operator==(const KeyframeRef&, const KeyframeRef&) = default;
};

struct KeyframeRefHash {
  std::size_t operator()(const KeyframeRef& ref) const noexcept {
    std::uint64_t h = timeline_channel_key(ref.entity, ref.property_id);
    h ^= ref.index + 0x9E3779B97F4A7C15ULL + (h << 6U) + (h >> 2U);
    return static_cast<std::size_t>(h);
  }
};

using KeyframeSelection = std::unordered_set<KeyframeRef, KeyframeRefHash>;

struct ClipboardKey {
  std::uint32_t entity = 0;
  std::uint32_t property_id = 0;
  float relative_time = 0.0F;  // the key's time minus the earliest copied key's time
  animation::Keyframe key;
};

// One key of the active action as the playhead finds it.
struct KeyAtFrame {
  std::uint32_t entity = 0;
  std::uint32_t property_id = 0;
  std::uint64_t index = 0;
  animation::Keyframe key;
};

enum class TimelineRowKind : std::int32_t { summary = 0, obstacle = 1, property = 2, channel = 3 };
enum class TimelineGroupMode : std::int32_t { by_obstacle = 0, by_property = 1 };

struct TimelineRow {
  TimelineRowKind kind = TimelineRowKind::summary;
  std::int32_t entity = -1;
  std::uint32_t property_id = 0;
  std::string label;
  std::int32_t depth = 0;
  bool selected = false;
  animation::Interpolation key_color = animation::Interpolation::bezier;
  std::vector<std::uint64_t> children;  // group rows: the channel keys listed under them
};

enum class TimelineChannelSet : std::int32_t { muted = 0, solo = 1, locked = 2, hidden = 3 };

struct AnimationPanelState {
  std::unordered_set<std::uint64_t> muted;
  std::unordered_set<std::uint64_t> solo;
  std::unordered_set<std::uint64_t> locked;
  std::unordered_set<std::uint64_t> hidden;
  std::unordered_set<std::uint32_t> collapsed_obstacles;
  std::unordered_set<std::uint32_t> collapsed_properties;

  bool is_muted(std::uint64_t channel) const { return muted.count(channel) != 0; }
  bool is_solo(std::uint64_t channel) const { return solo.count(channel) != 0; }
  bool is_locked(std::uint64_t channel) const { return locked.count(channel) != 0; }
  bool is_hidden(std::uint64_t channel) const { return hidden.count(channel) != 0; }
  bool is_obstacle_collapsed(std::uint32_t entity) const {
    return collapsed_obstacles.count(entity) != 0;
  }
  bool is_property_collapsed(std::uint32_t property_id) const {
    return collapsed_properties.count(property_id) != 0;
  }
  void toggle_obstacle_collapsed(std::uint32_t entity);
  void toggle_property_collapsed(std::uint32_t property_id);
  void toggle(TimelineChannelSet set, std::uint64_t channel);
  void set_member(TimelineChannelSet set, std::uint64_t channel, bool member);
  std::unordered_set<std::uint64_t>& channels(TimelineChannelSet set);
  // An entity that came back under a new id keeps its muted, solo, locked, hidden and collapsed
  // rows.
  void rebind_entity(std::uint32_t from, std::uint32_t to);
  void clear();
};

class AnimationPanelViewModel {
 public:
  AnimationPanelViewModel(IDocumentService& document, animation::PlaybackController& playhead,
                          const animation::PropertyRegistry& properties);
  AnimationPanelViewModel(const AnimationPanelViewModel&) = delete;
  AnimationPanelViewModel& operator=(const AnimationPanelViewModel&) = delete;

  void reload_from_document();
  // Writes the record directly: no command, no dirty mark.
  void commit_to_document();
  void set_collapsed(bool collapsed_now);
  void rebuild_rows();
  void toggle_key_selection(const KeyframeRef& ref);
  // 0 plain click, 1 Ctrl (toggle), 2 Shift (add). No command.
  void select_obstacle(std::uint32_t entity, std::int32_t mode);
  bool copy_selected_keys();
  std::vector<KeyAtFrame> keys_at_frame(float frame) const;
  std::size_t count_keys_at_frame(float frame) const;
  // The active action first, then the others in byte order.
  const std::vector<std::string>& action_names();

  // Key edits: true exactly when a command was pushed.
  bool auto_key_transform(const std::string& label, ecs::Registry& registry, std::uint32_t entity,
                          float frame);
  bool insert_keys_for_selection(const std::string& label, ecs::Registry& registry, float frame,
                                 bool with_state);
  bool insert_keyframe(std::uint32_t entity, std::uint32_t property_id);
  bool insert_key_on_curve(const std::string& label, std::uint32_t entity,
                           std::uint32_t property_id, float time, float value,
                           animation::Interpolation interp);
  bool cycle_selected_interpolation(const std::string& label);
  bool delete_selected_keys();
  bool move_key(std::uint32_t entity, std::uint32_t property_id, std::uint64_t index, float time,
                float value);
  bool move_keys(const std::vector<std::pair<KeyframeRef, float>>& moves);
  bool set_key_state(std::uint32_t entity, std::uint32_t property_id, std::uint64_t index,
                     bool state);
  bool delete_channel(const std::string& label, std::uint32_t entity, std::uint32_t property_id);
  bool delete_entity_keys(const std::string& label, std::uint32_t entity);
  bool cut_keys_at_frame();
  bool paste_keys();
  void begin_action_drag();
  bool commit_action_drag(const std::string& label);

  // Action edits: true exactly when a command was pushed.
  bool add_action(const std::string& name);
  bool rename_action(const std::string& old_name, const std::string& new_name);
  bool delete_action(const std::string& name);
  bool switch_action(const std::string& name);

  // What the timeline's panels draw and drive besides the model's own edits.
  IDocumentService& document_service() { return document_; }
  animation::PlaybackController& playhead() { return playhead_; }
  const animation::PropertyRegistry& properties() const { return properties_; }

  bool auto_key = true;
  bool collapsed = false;
  std::function<void(bool)> on_collapsed_changed;
  std::vector<TimelineRow> rows;
  KeyframeSelection selected_keys;
  std::function<void()> on_edited;
  std::function<void()> on_insert_requested;
  AnimationPanelState state;
  TimelineGroupMode group_mode = TimelineGroupMode::by_obstacle;
  std::string search;
  bool only_selected = false;
  animation::TrackMap drag_snapshot;
  bool drag_active = false;
  std::vector<ClipboardKey> clipboard;
  std::vector<std::string> cached_action_names;
  bool action_names_dirty = true;

 private:
  // Runs `body` on the active action; pushes one command when the channel map changed. A body
  // that throws leaves the action as it was.
  template <typename Body>
  bool run_edit_(const std::string& label, Body&& body);
  void push_mutation_(animation::TrackMap before, animation::TrackMap after,
                      const std::string& label);
  bool locked_(std::uint32_t entity, std::uint32_t property_id) const;
  void select_first_keys_near_(const std::vector<std::pair<std::uint64_t, float>>& noted);
  void action_edited_();
  // What the timeline keeps by entity (row state, key selection, clipboard, a drag's baseline)
  // follows an entity that an undo or redo re-created.
  void follow_rebound_entity_(ecs::Entity from, ecs::Entity to);

  IDocumentService& document_;
  animation::PlaybackController& playhead_;
  const animation::PropertyRegistry& properties_;
  Connection changed_connection_;
  Connection rebound_connection_;
};

// Removes the channel; the entity's entry goes with its last channel. False when it was absent.
bool remove_timeline_channel(animation::Action& action, std::uint32_t entity,
                             std::uint32_t property_id);

}  // namespace kv::editor
