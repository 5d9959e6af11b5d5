/*
 * Turns the entity registry into the rows of the scene list and turns clicks and edits on those
 * rows back into registry changes. Rows are cached and rebuilt on the next rows() call after
 * rows_dirty is set; a selection change alone only refreshes their flags. Selection lives in the
 * registry's Selected components, and publish_selection copies it to the selection service after
 * they are changed by a click. Grouping, renaming and duplicating go through document commands. A
 * group has no entity of its own: it exists as equal Group records on its members, so group edits
 * write to each member.
 */
#include "view_models/scene_view_model.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "kv/core/strings.h"
#include "kv/scene/components.h"
#include "kv/scene/group_commands.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/scene_provider.h"
#include "kv/scene/snapshot_capture.h"
#include "view_models/component_kind_hooks.h"

namespace kv::editor {
namespace {

using kv::runtime::ModeId;

// A lidar sensor can be selected even without the Selectable component.
bool is_selectable(const ecs::Registry& registry, ecs::Entity e) {
  return registry.has<scene::Selectable>(e) || registry.has<scene::LidarSensor>(e);
}

// Obstacles and weather belong to the simulation; detection areas and notes to every workspace
// that shows a scanner's own output.
bool listed_in_mode(const ecs::Registry& registry, ecs::Entity e, ModeId mode) {
  // The first component that matches decides, so the order of the tests matters for an entity with
  // several of them: a detection area that is also an obstacle is listed in every mode but Proxy.
  if (registry.has<scene::DetectionArea>(e)) return mode != ModeId::Proxy;
  if (registry.has<scene::AtmosphericRegion>(e)) return mode == ModeId::Simulation;
  if (registry.has<scene::Annotation>(e)) return mode != ModeId::Proxy;
  if (registry.has<scene::Obstacle>(e)) return mode == ModeId::Simulation;
  return true;
}

// Returns 0 for an entity without a group, so 0 cannot serve as a real group's id anywhere in
// these functions.
std::int32_t group_of(const ecs::Registry& registry, ecs::Entity e) {
  if (!registry.has<scene::Group>(e)) return 0;
  return static_cast<std::int32_t>(registry.get<scene::Group>(e).id);
}

// Sorting by id keeps the row order independent of the order in which the registry stores its
// entities.
std::vector<ecs::Entity> sorted_live(const ecs::Registry& registry) {
  std::vector<ecs::Entity> entities = registry.entities();
  std::sort(entities.begin(), entities.end());
  return entities;
}

void clear_selected(ecs::Registry& registry) {
  if (auto* pool = registry.find_pool<scene::Selected>()) pool->clear();
}

void set_selected(ecs::Registry& registry, ecs::Entity e, bool on) {
  if (on) {
    // Adds the component only when it is absent, so that setting an already selected entity again
    // changes nothing.
    if (!registry.has<scene::Selected>(e)) registry.emplace<scene::Selected>(e);
  } else {
    registry.remove<scene::Selected>(e);
  }
}

// The needle must already be in lower case; only the text is lowered here. Lowering is ASCII only,
// so other letters have to match exactly.
bool contains_lowered(const std::string& text, const std::string& lowered_needle) {
  return kv::core::to_lower_ascii(text).find(lowered_needle) != std::string::npos;
}

// "Wall 3" -> "Wall"; a name without a trailing number (or that is only one) stays whole.
std::string duplicate_base_name(const std::string& name) {
  const std::size_t space = name.rfind(' ');
  // No space, a leading space or a trailing space leaves no base or no number to split: " 3" and
  // "Wall " stay whole. So does "Wall 3b", by the digit test below.
  if (space == std::string::npos || space == 0 || space + 1 == name.size()) return name;
  for (std::size_t i = space + 1; i < name.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which bytes of UTF-8
    // text can be where char is signed.
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) return name;
  }
  return name.substr(0, space);
}

std::optional<ecs::Entity> live_entity(const ecs::Registry& registry, std::uint64_t id) {
  // Checked before the narrowing cast, which would otherwise cut a too large id down to one that
  // may belong to a different entity.
  if (id > std::numeric_limits<ecs::Entity>::max()) return std::nullopt;
  const auto e = static_cast<ecs::Entity>(id);
  if (!registry.alive(e)) return std::nullopt;
  return e;
}

}  // namespace

std::string scene_row_label(const char* glyph, const std::string& name) {
  std::string label = std::string(glyph == nullptr ? "" : glyph) + "  " + name;
  if (label.size() <= kSceneRowLabelMaxBytes) return label;
  // label[cut] is the first byte to be dropped, and it exists because the label is longer than the
  // limit. If it continues a sequence, the cut moves back to that sequence's first byte, so the
  // whole character goes and the result may be a few bytes under the limit.
  std::size_t cut = kSceneRowLabelMaxBytes;
  // Step back over continuation bytes so that no UTF-8 sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0U) == 0x80U) --cut;
  label.resize(cut);
  return label;
}

SceneViewModel::SceneViewModel(IDocumentService& document, ISelectionService& selection,
                               IPipelineService& pipeline)
    : document_(document), selection_(selection), pipeline_(pipeline) {
  document_changed_ = document_.changed().connect([this] { rows_dirty = true; });
  mode_changed_ = pipeline_.mode_changed().connect([this](ModeId) { rows_dirty = true; });
  selection_changed_ = selection_.changed().connect([this] {
    // With a rebuild already due the flags need no refresh: the rebuild reads them from the
    // registry.
    if (!rows_dirty) refresh_selected_flags_();
  });
}

// The reference is to the cache itself, so its rows change under the caller when a later call
// rebuilds them or a selection change updates their flags.
const std::vector<SceneRow>& SceneViewModel::rows() {
  if (rows_dirty) {
    cached_rows = build_rows_(true);
    rows_dirty = false;
  }
  return cached_rows;
}

// Collects the entities of the current mode into buckets by group, then writes the groups in
// ascending id, each followed by its members, and the ungrouped entities last. filtered_rows
// relies on members standing directly after their group row.
std::vector<SceneRow> SceneViewModel::build_rows_(bool honour_folding) const {
  const ecs::Registry& registry = document_.registry();
  const ModeId mode = pipeline_.mode();
  struct Bucket {
    SceneGroupLabel record;
    std::vector<ecs::Entity> members;
  };
  std::map<std::int32_t, Bucket> buckets;
  std::vector<ecs::Entity> ungrouped;
  for (const ecs::Entity e : sorted_live(registry)) {
    if (!listed_in_mode(registry, e, mode)) continue;
    const std::int32_t group_id = group_of(registry, e);
    if (group_id == 0) {
      ungrouped.push_back(e);
      continue;
    }
    auto [it, created] = buckets.try_emplace(group_id);
    // The listed member with the lowest id supplies the group's name and hidden flag, since
    // entities come in sorted.
    if (created) {
      const scene::Group& group = registry.get<scene::Group>(e);
      it->second.record = {group_id, scene::group_display_name(group), group.hidden};
    }
    it->second.members.push_back(e);
  }

  const auto entity_row = [&](ecs::Entity e, std::int32_t parent) {
    SceneRow row;
    row.kind = SceneRowKind::entity;
    row.entity = e;
    row.parent_group = parent;
    row.name = registry.has<scene::EntityName>(e) ? registry.get<scene::EntityName>(e).name
                                                  : "Entity " + std::to_string(e);
    row.label = scene_row_label(entity_icon_glyph(registry, e), row.name);
    row.is_sensor = registry.has<scene::LidarSensor>(e);
    row.selected = registry.has<scene::Selected>(e);
    row.selectable = is_selectable(registry, e);
    row.is_shape = registry.has<scene::ShapeGeometry>(e);
    row.hidden = registry.has<scene::Hidden>(e);
    row.disabled = registry.has<scene::Disabled>(e);
    row.group_hidden = registry.has<scene::Group>(e) && registry.get<scene::Group>(e).hidden;
    row.is_detection_area = registry.has<scene::DetectionArea>(e);
    return row;
  };

  std::vector<SceneRow> out;
  for (const auto& [group_id, bucket] : buckets) {
    const bool folded = honour_folding && collapsed_groups.count(group_id) != 0;
    SceneRow row;
    row.kind = SceneRowKind::group;
    row.group_id = group_id;
    row.name = bucket.record.display_name;
    row.label = row.name;
    row.selectable = !bucket.members.empty();
    // all_of is true for an empty range, hence the selectable test in front of it.
    row.selected = row.selectable &&
                   std::all_of(bucket.members.begin(), bucket.members.end(),
                               [&](ecs::Entity e) { return registry.has<scene::Selected>(e); });
    row.hidden = bucket.record.hidden;
    row.group_hidden = bucket.record.hidden;
    row.collapsed = folded;
    // Counts the members listed in this mode, also when the group is folded and their rows are
    // left out.
    row.member_count = bucket.members.size();
    out.push_back(std::move(row));
    if (folded) continue;
    for (const ecs::Entity e : bucket.members) out.push_back(entity_row(e, group_id));
  }
  for (const ecs::Entity e : ungrouped) out.push_back(entity_row(e, 0));
  return out;
}

std::vector<SceneRow> SceneViewModel::filtered_rows(const std::string& search) {
  const std::string needle = kv::core::to_lower_ascii(search);
  if (needle.empty()) return rows();
  // Built without folding, so that a match inside a collapsed group is found too. The cache is
  // left alone.
  const std::vector<SceneRow> all = build_rows_(false);
  const auto matches = [&](const SceneRow& row) {
    return contains_lowered(row.name, needle) || contains_lowered(row.label, needle);
  };
  std::vector<SceneRow> out;
  for (std::size_t i = 0; i < all.size();) {
    const SceneRow& row = all[i];
    if (row.kind == SceneRowKind::entity) {
      if (matches(row)) out.push_back(row);
      ++i;
      continue;
    }
    // Finds the end of the group's run of members: with the group at index 4 and its members at 5
    // and 6, end becomes 7, where the outer loop goes on.
    std::size_t end = i + 1;
    while (end < all.size() && all[end].kind == SceneRowKind::entity &&
           all[end].parent_group == row.group_id) {
      ++end;
    }
    // A match on the group keeps all its members; otherwise only matching members stay, with the
    // group row above them as their heading.
    const bool group_matches = matches(row);
    std::vector<SceneRow> members;
    for (std::size_t m = i + 1; m < end; ++m) {
      if (group_matches || matches(all[m])) members.push_back(all[m]);
    }
    if (group_matches || !members.empty()) {
      SceneRow group = row;
      // The members follow in the result, so the copied row must not claim to be collapsed.
      group.collapsed = false;
      out.push_back(std::move(group));
      out.insert(out.end(), members.begin(), members.end());
    }
    i = end;
  }
  return out;
}

// Updates the selected flags in place; the set and order of the rows stay as they are.
void SceneViewModel::refresh_selected_flags_() {
  const ecs::Registry& registry = document_.registry();
  for (SceneRow& row : cached_rows) {
    if (row.kind == SceneRowKind::entity) {
      // The cache may still name an entity that has since been removed, so it is checked for life
      // before its component is asked for.
      row.selected = registry.alive(static_cast<ecs::Entity>(row.entity)) &&
                     registry.has<scene::Selected>(static_cast<ecs::Entity>(row.entity));
      continue;
    }
    const std::vector<ecs::Entity> members = group_members_(row.group_id);
    row.selected = !members.empty() &&
                   std::all_of(members.begin(), members.end(),
                               [&](ecs::Entity e) { return registry.has<scene::Selected>(e); });
  }
}

// Reads the registry rather than the rows, so members hidden by folding or by the mode are
// included. Group 0 gives an empty list instead of all ungrouped entities.
std::vector<ecs::Entity> SceneViewModel::group_members_(std::int32_t group_id) const {
  std::vector<ecs::Entity> members;
  if (group_id == 0) return members;
  const ecs::Registry& registry = document_.registry();
  for (const ecs::Entity e : sorted_live(registry)) {
    if (group_of(registry, e) == group_id) members.push_back(e);
  }
  return members;
}

void select_group_members(ecs::Registry& registry, std::int32_t group_id, bool toggle) {
  std::vector<ecs::Entity> members;
  for (const ecs::Entity e : sorted_live(registry)) {
    if (group_id != 0 && group_of(registry, e) == group_id && is_selectable(registry, e)) {
      members.push_back(e);
    }
  }
  if (toggle) {
    // Toggling treats the group as one: with two of three members selected, the first toggle
    // selects all three and the next clears all three.
    const bool all_selected = std::all_of(members.begin(), members.end(), [&](ecs::Entity e) {
      return registry.has<scene::Selected>(e);
    });
    for (const ecs::Entity e : members) set_selected(registry, e, !all_selected);
    return;
  }
  clear_selected(registry);
  for (const ecs::Entity e : members) set_selected(registry, e, true);
}

void SceneViewModel::select_entity(std::uint64_t entity, bool toggle) {
  ecs::Registry& registry = document_.registry();
  SceneRowKey key;
  key.entity = entity;
  // The anchor for a later range selection moves even when the entity turns out to be gone;
  // select_range copes with an anchor it cannot find.
  anchor = key;
  const auto e = live_entity(registry, entity);
  if (e) {
    const std::int32_t group_id = group_of(registry, *e);
    // Clicking one member selects its whole group.
    if (group_id != 0) {
      select_group_members(registry, group_id, toggle);
    } else if (toggle && registry.has<scene::Selected>(*e)) {
      registry.remove<scene::Selected>(*e);
    } else {
      // A plain click on an entity that cannot be selected still clears the earlier selection.
      if (!toggle) clear_selected(registry);
      if (is_selectable(registry, *e)) set_selected(registry, *e, true);
    }
  }
  // Set before publishing, so a selection change signalled by the service skips the flag refresh
  // and the next rows() rebuilds instead.
  rows_dirty = true;
  publish_selection();
}

// Only adds to the selection, so that select_range can call it row by row. A member row stands for
// its whole group, which means a range touching one member takes in the others, even those outside
// the range.
void SceneViewModel::select_row_(const SceneRow& row) {
  ecs::Registry& registry = document_.registry();
  const std::int32_t group_id = row.kind == SceneRowKind::group ? row.group_id : row.parent_group;
  if (group_id != 0) {
    for (const ecs::Entity e : group_members_(group_id)) {
      if (is_selectable(registry, e)) set_selected(registry, e, true);
    }
    return;
  }
  if (const auto e = live_entity(registry, row.entity)) {
    if (is_selectable(registry, *e)) set_selected(registry, *e, true);
  }
}

void SceneViewModel::select_range(const SceneRowKey& clicked, bool toggle,
                                  const std::string& search) {
  // The range runs over the rows as the user sees them, filtered when a search is active. It is a
  // copy, so it stays valid while the selection changes.
  const std::vector<SceneRow> list = search.empty() ? rows() : filtered_rows(search);
  const auto find = [&](const SceneRowKey& key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].key().names_same_row(key)) return i;
    }
    return std::nullopt;
  };
  const auto from = anchor ? find(*anchor) : std::nullopt;
  const auto to = find(clicked);
  // Without an anchor, or with either end not in the list (folded away or filtered out, say), the
  // click counts as an ordinary one on that row.
  if (!from || !to) {
    if (clicked.kind == SceneRowKind::group) {
      anchor = clicked;
      select_group_members(document_.registry(), clicked.group_id, toggle);
      rows_dirty = true;
      publish_selection();
    } else {
      select_entity(clicked.entity, toggle);
    }
    return;
  }
  if (!toggle) clear_selected(document_.registry());
  // Works in either direction: anchor at 5 and click at 2 select rows 2 to 5, both ends included.
  for (std::size_t i = std::min(*from, *to); i <= std::max(*from, *to); ++i) select_row_(list[i]);
  // The next range starts from this row, not from the old anchor.
  anchor = clicked;
  rows_dirty = true;
  publish_selection();
}

void SceneViewModel::publish_selection() {
  const ecs::Registry& registry = document_.registry();
  std::vector<std::uint64_t> ids;
  if (const auto* pool = registry.find_pool<scene::Selected>()) {
    ids.assign(pool->entities().begin(), pool->entities().end());
  }
  std::sort(ids.begin(), ids.end());
  // Sorted ids make the comparison independent of the order of selecting, so an unchanged
  // selection is not set again.
  if (ids != selection_.selection()) selection_.set_selection(std::move(ids));
}

// Takes the first record found with this id, which is enough because members of a group carry
// equal records. Nothing is returned for a group without members.
std::optional<SceneGroupLabel> SceneViewModel::group_label(std::int32_t group_id) const {
  const ecs::Registry& registry = document_.registry();
  const auto* pool = registry.find_pool<scene::Group>();
  if (pool == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < pool->entities().size(); ++i) {
    const scene::Group& group = pool->values()[i];
    if (static_cast<std::int32_t>(group.id) == group_id) {
      return SceneGroupLabel{group_id, scene::group_display_name(group), group.hidden};
    }
  }
  return std::nullopt;
}

void SceneViewModel::group_selection() {
  const ecs::Registry& registry = document_.registry();
  std::vector<ecs::Entity> members;
  if (const auto* pool = registry.find_pool<scene::Selected>()) {
    for (const ecs::Entity e : pool->entities()) {
      if (is_selectable(registry, e)) members.push_back(e);
    }
  }
  // A group needs at least two selectable entities; with fewer no command is issued.
  if (members.size() < 2) return;
  // Sorted because the pool's order is not by id.
  std::sort(members.begin(), members.end());
  document_.execute(std::make_unique<scene::GroupCreateCommand>(
      std::move(members), scene::next_group_id(registry), std::string()));
  rows_dirty = true;
}

void SceneViewModel::duplicate_entity(std::uint64_t entity) {
  ecs::Registry& registry = document_.registry();
  const auto e = live_entity(registry, entity);
  if (!e) return;
  scene::EntitySnapshot snapshot = scene::capture_snapshot(registry, *e);
  // The copy must not carry the source's id into the add command.
  snapshot.entity = 0;
  if (const auto* transform = snapshot.get<scene::Transform2D>()) {
    // Shifted by half a unit on both axes so that the copy does not lie exactly on the source.
    scene::Transform2D moved = *transform;
    moved.x += 0.5F;
    moved.y += 0.5F;
    snapshot.set(moved);
  }
  // The number is taken off first: a copy of "Wall 3" asks for the next name of "Wall", not of
  // "Wall 3". An unnamed source gives an unnamed copy.
  if (const auto* name = snapshot.get<scene::EntityName>()) {
    snapshot.set(
        scene::EntityName{scene::next_entity_name(registry, duplicate_base_name(name->name))});
  }
  clear_selected(registry);
  // The snapshot carries the Selected component, so the copy arrives selected in place of what was
  // selected before.
  snapshot.set(scene::Selected{});
  document_.execute(
      std::make_unique<scene::AddEntityCommand>(std::move(snapshot), "Duplicate entity"));
  rows_dirty = true;
}

void SceneViewModel::toggle_group_visibility(std::int32_t group_id) {
  const auto label = group_label(group_id);
  std::vector<ecs::Entity> members = group_members_(group_id);
  if (!label || members.empty()) return;
  // Only the hidden flag is flipped. The whole record is written to every member, so their copies
  // stay equal.
  scene::Group target{static_cast<std::uint32_t>(group_id), label->display_name, !label->hidden};
  document_.execute(std::make_unique<scene::GroupSetCommand>(
      std::move(members), target, label->hidden ? "Show group" : "Hide group"));
  rows_dirty = true;
}

void SceneViewModel::rename_group(std::int32_t group_id, const std::string& name) {
  const auto label = group_label(group_id);
  std::vector<ecs::Entity> members = group_members_(group_id);
  if (!label || members.empty()) return;
  // An empty name falls back to the numbered one: group 4 becomes "Group 4".
  const std::string new_name = name.empty() ? "Group " + std::to_string(group_id) : name;
  // Compared with the displayed name, so confirming the text unchanged adds no command.
  if (new_name == label->display_name) return;
  scene::Group target{static_cast<std::uint32_t>(group_id), new_name, label->hidden};
  document_.execute(
      std::make_unique<scene::GroupSetCommand>(std::move(members), target, "Rename group"));
  rows_dirty = true;
}

void SceneViewModel::move_entity_to_group(std::uint64_t entity,
                                          std::optional<std::int32_t> target) {
  const auto e = live_entity(document_.registry(), entity);
  if (!e) return;
  std::optional<scene::Group> record;
  if (target) {
    const auto label = group_label(*target);
    // The target must already have a member to copy the name and hidden flag from; an unknown id
    // moves nothing.
    if (!label) return;
    record = scene::Group{static_cast<std::uint32_t>(*target), label->display_name, label->hidden};
  }
  // Without a target the record stays empty, which takes the entity out of its group.
  document_.execute(std::make_unique<scene::GroupSetCommand>(
      std::vector<ecs::Entity>{*e}, record, target ? "Move to group" : "Ungroup entity"));
  rows_dirty = true;
}

void SceneViewModel::move_group(std::int32_t group_id, std::optional<std::int32_t> target) {
  // Moving a group onto itself would rewrite the same records, so it ends before a command is
  // made.
  if (target && *target == group_id) return;
  std::vector<ecs::Entity> members = group_members_(group_id);
  if (members.empty()) return;
  std::optional<scene::Group> record;
  if (target) {
    const auto label = group_label(*target);
    if (!label) return;
    // All members take on the target's id, name and hidden flag, so the two groups merge and the
    // moved one's name is gone.
    record = scene::Group{static_cast<std::uint32_t>(*target), label->display_name, label->hidden};
  }
  document_.execute(std::make_unique<scene::GroupSetCommand>(std::move(members), record,
                                                             target ? "Move group" : "Ungroup"));
  rows_dirty = true;
}

RenameResult rename_entity(IDocumentService& document, std::uint64_t entity,
                           const std::string& name) {
  ecs::Registry& registry = document.registry();
  const auto e = live_entity(registry, entity);
  if (!e) return {};
  std::optional<scene::EntityName> before;
  if (registry.has<scene::EntityName>(*e)) before = registry.get<scene::EntityName>(*e);
  // Tested before the check for duplicates, so keeping the present name is never refused.
  if (before && before->name == name) return {};
  // The entity itself is left out of the search, and an empty name is not checked, so several
  // entities may have one.
  if (!name.empty() && scene::entity_named(registry, name, *e)) {
    return {false, "Another entity is already named \"" + name + "\"; the name was not changed"};
  }
  if (!before) {
    // Unnamed entities lose their tracks on save and are left out of the timeline, so the new
    // name must really land, and as a step that can be undone.
    if (name.empty()) return {};
    document.execute(std::make_unique<scene::AddComponentCommand<scene::EntityName>>(
        *e, scene::EntityName{name}, "Rename entity"));
    return {};
  }
  // The command gets the old name along with the new one; the copy in before was taken before
  // anything changed.
  document.execute(std::make_unique<scene::ModifyComponentCommand<scene::EntityName>>(
      *e, *before, scene::EntityName{name}, "Rename entity"));
  return {};
}

// Callers may pass no toast bus, in which case a refusal goes unreported here.
void tell_refused_rename(IToastBus* toasts, const RenameResult& result) {
  if (toasts != nullptr && !result.ok) toasts->push(result.reason, ToastLevel::warning, 5000);
}

}  // namespace kv::editor
