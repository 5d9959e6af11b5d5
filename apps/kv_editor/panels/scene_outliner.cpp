/*
 * Draws the scene's rows on each call and turns clicks, menu choices, drops and typed text into
 * edits of the document. The rows come from the view model, and each is drawn either as a rename
 * field or as a normal row; a menu choice ends the list for that frame. The rename and the search
 * text live in the SceneOutlinerState passed in, as nothing here is kept between calls. Edits go
 * to the view model's methods or to document commands built here, and the code that runs such a
 * command sets rows_dirty itself.
 */
#include "panels/scene_outliner.h"

#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <optional>
#include <memory>
#include <vector>

#include "kv/scene/components.h"
#include "kv/scene/scene_commands.h"
#include "kv/scene/snapshot_capture.h"
#include "panels/chrome_tooltip.h"
#include "platform/gui_keys.h"
#include "ui/string_text_field.h"
#include "ui/utf8_cut.h"
#include "widgets/editor_widgets.h"

namespace kv::editor {
namespace {

// One icon slot at a row's right edge, in px; draw_row reserves whole multiples of it.
constexpr float kSlotWidth = 22.0F;
constexpr float kMemberIndent = 18.0F;
// A click within this many px of a group row's left edge folds or unfolds the group.
constexpr float kChevronWidth = 20.0F;
// Packed in ImGui's default order, alpha first: alpha 0xE6, blue 0x91, green 0xD2, red 0x5A.
constexpr ImU32 kDetectionMarkerColor = 0xE691D25AU;

// Turns a row's 64-bit id into an entity that is alive now. The range check must come before the
// cast, as narrowing a too-large id could yield the id of some other entity.
std::optional<ecs::Entity> live(const ecs::Registry& registry, std::uint64_t id) {
  if (id > std::numeric_limits<ecs::Entity>::max()) return std::nullopt;
  const auto e = static_cast<ecs::Entity>(id);
  if (!registry.alive(e)) return std::nullopt;
  return e;
}

// Counts selected entities that are selectable or a lidar sensor. It stops at two because the
// caller only asks whether there are at least two, so a large selection costs no more.
std::size_t count_selected_up_to_two(const ecs::Registry& registry) {
  const auto* pool = registry.find_pool<scene::Selected>();
  if (pool == nullptr) return 0;
  std::size_t count = 0;
  for (const ecs::Entity e : pool->entities()) {
    if (registry.has<scene::Selectable>(e) || registry.has<scene::LidarSensor>(e)) {
      if (++count == 2) break;
    }
  }
  return count;
}

// Group id 0 means no group, so an entity that has the component with id 0 does not count.
bool any_grouped(const ecs::Registry& registry) {
  const auto* pool = registry.find_pool<scene::Group>();
  if (pool == nullptr) return false;
  for (const scene::Group& group : pool->values()) {
    if (group.id != 0) return true;
  }
  return false;
}

// Acts on a row dropped here; `target` none is the "Ungrouped" zone.
void accept_row_drop(SceneViewModel& model, std::optional<std::int32_t> target) {
  if (!ImGui::BeginDragDropTarget()) return;
  const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kOutlinerRowPayloadType);
  // The size is checked before the bytes are copied into a typed record. A record of kind none
  // passes the check but changes nothing.
  if (payload != nullptr && payload->DataSize == static_cast<int>(sizeof(OutlinerRowPayload))) {
    OutlinerRowPayload row;
    std::memcpy(&row, payload->Data, sizeof(row));
    if (row.kind == OutlinerRowKind::entity) {
      model.move_entity_to_group(row.entity, target);
    } else if (row.kind == OutlinerRowKind::group) {
      // draw_row stored the signed group id as unsigned, so it is cast back here.
      model.move_group(static_cast<std::int32_t>(row.group), target);
    }
  }
  ImGui::EndDragDropTarget();
}

// Does nothing for an entity that is gone or for a lidar sensor. The snapshot is taken while the
// entity still exists and is handed to the command.
void delete_entity(SceneViewModel& model, std::uint64_t entity) {
  IDocumentService& document = model.document();
  const auto e = live(document.registry(), entity);
  if (!e || document.registry().has<scene::LidarSensor>(*e)) return;
  document.execute(std::make_unique<scene::RemoveEntityCommand>(
      scene::capture_snapshot(document.registry(), *e), "Delete entity"));
  model.rows_dirty = true;
}

void begin_row_rename(SceneOutlinerState& outliner, SceneViewModel& model, const SceneRow& row) {
  if (row.kind == SceneRowKind::group) {
    begin_group_rename(outliner, model, row.group_id);
  } else {
    begin_entity_rename(outliner, model.document().registry(), row.entity);
  }
}

// Tells whether the rename under way belongs to this row. The kind is compared as well as the id,
// because a group and an entity can have the same number.
bool names_row(const OutlinerRenameState& state, const SceneRow& row) {
  if (state.kind == OutlinerRenameKind::entity) {
    return row.kind == SceneRowKind::entity && row.entity == state.entity;
  }
  if (state.kind == OutlinerRenameKind::group) {
    return row.kind == SceneRowKind::group && row.group_id == state.group;
  }
  return false;
}

// Draws the text field in place of the row. Enter or loss of focus commits the text, and Escape
// drops it.
void draw_rename_field(SceneOutlinerState& outliner, SceneViewModel& model, const SceneRow& row) {
  OutlinerRenameState& state = outliner.rename;
  const bool indented = row.kind == SceneRowKind::entity && row.parent_group != 0;
  if (indented) ImGui::Indent(kMemberIndent);
  // Focus is asked for once. Asking on every frame would pull it back each time the user clicked
  // elsewhere, and the commit on focus loss would not work.
  if (state.focus_request) {
    ImGui::SetKeyboardFocusHere();
    state.focus_request = false;
  }
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool entered = ui::string_text_field(
      "##rename", state.text,
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
  const bool active = ImGui::IsItemActive();
  if (indented) ImGui::Unindent(kMemberIndent);
  // Checked before the commit below: Escape also makes the field inactive, which would otherwise
  // count as focus loss and commit the text.
  if (ImGui::IsKeyPressed(static_cast<int>(GuiKey::Escape), true)) {
    outliner.reset_rename();
    return;
  }
  // The field may not be active yet on its first frame, so inactivity commits only after an
  // earlier frame saw it active: false then false does nothing, true then false commits.
  if (entered || (state.was_active && !active)) {
    commit_rename(outliner, model);
    return;
  }
  // Both exits above have reset the state this reference names, so it is written only while the
  // rename goes on.
  state.was_active = active;
}

// The row's trailing toggle at `right_offset` px from the remembered right edge.
bool trailing_button(const char* id, float start_x, float avail, float right_offset,
                     const char* tooltip, const char* glyph, bool faint) {
  const float h = ImGui::GetFrameHeight();
  ImGui::SameLine();
  // Placed from the row's own start, not from the previous item: start 8, 200 px available and an
  // offset of 44 put the button at 164.
  ImGui::SetCursorPosX(start_x + avail - right_offset);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(kSlotWidth, h));
  chrome_item_tooltip(tooltip);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 size = ImGui::CalcTextSize(glyph);
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(min.x + (kSlotWidth - size.x) * 0.5F, min.y + (h - size.y) * 0.5F),
      ImGui::GetColorU32(faint ? ImGuiCol_TextDisabled : ImGuiCol_Text), glyph);
  return clicked;
}

// Draws one row in normal mode; false when a menu item was chosen and the list ends.
bool draw_row(SceneOutlinerState& outliner, SceneViewModel& model, const SceneRow& row) {
  IDocumentService& document = model.document();
  const ImGuiIO& io = ImGui::GetIO();
  const bool is_group = row.kind == SceneRowKind::group;
  const bool dim = row.hidden || row.group_hidden;
  // A group has one toggle, a shape two and other entities none; a detection area adds a slot for
  // its marker. A shape that is a detection area thus reserves 3 * 22 = 66 px.
  int slots = is_group ? 1 : (row.is_shape ? 2 : 0);
  if (row.is_detection_area) ++slots;
  const float reserved = static_cast<float>(slots) * kSlotWidth;
  const float h = ImGui::GetFrameHeight();

  // The start and the available width are measured before the selectable moves the cursor, because
  // trailing_button places the toggles from them.
  const float start_x = ImGui::GetCursorPosX();
  // The row's highlight reaches a little left of the line; its text starts on the line.
  const float line_left = ImGui::GetCursorScreenPos().x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // The selectable spans the row, and AllowItemOverlap lets the toggles submitted later on top of
  // it receive the pointer.
  const bool clicked = ImGui::Selectable(
      "##row", row.selected,
      ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_AllowItemOverlap,
      ImVec2(0.0F, h));
  const bool row_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const ImVec2 rmin = ImGui::GetItemRectMin();
  const ImVec2 rmax = ImGui::GetItemRectMax();

  const float indent = !is_group && row.parent_group != 0 ? kMemberIndent : 0.0F;
  std::string text;
  if (is_group) {
    text = std::string(row.collapsed ? "\uE5CC" : "\uE5CF") + "  \uE2C7  " + row.name + " (" +
           std::to_string(row.member_count) + ")";
  } else {
    text = row.label;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Clipping ends the text 2 px before the reserved slots, so a long name does not run under the
  // icons.
  draw->PushClipRect(rmin, ImVec2(rmax.x - reserved - 2.0F, rmax.y), true);
  draw->AddText(ImVec2(std::max(rmin.x, line_left) + indent + 2.0F,
                       rmin.y + (h - ImGui::GetFontSize()) * 0.5F),
                ImGui::GetColorU32(dim ? ImGuiCol_TextDisabled : ImGuiCol_Text), text.c_str());
  draw->PopClipRect();

  // Without reserved slots there is no icon strip, and the whole row counts as its text.
  const bool over_icons = reserved > 0.0F && io.MousePos.x >= rmax.x - reserved;
  // The order of the cases matters: the chevron and the icon strip come first so that they do not
  // select the row, and a double click comes before Shift so that it renames whatever keys are
  // held.
  if (clicked) {
    const bool ctrl = io.KeyCtrl;
    if (is_group && io.MousePos.x - rmin.x < kChevronWidth && !over_icons) {
      // erase returns 0 when the group was not collapsed, and only then is it inserted, so each
      // click flips the state.
      if (model.collapsed_groups.erase(row.group_id) == 0) {
        model.collapsed_groups.insert(row.group_id);
      }
      model.rows_dirty = true;
    } else if (over_icons) {
      // The toggles take their own clicks.
    } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      begin_row_rename(outliner, model, row);
    } else if (io.KeyShift) {
      model.select_range(row.key(), ctrl, outliner.search_text());
    } else if (is_group) {
      // A group row stands for its members: the click selects them all, while the group itself
      // becomes the anchor.
      model.anchor = row.key();
      select_group_members(document.registry(), row.group_id, ctrl);
      model.rows_dirty = true;
      model.publish_selection();
    } else {
      model.select_entity(row.entity, ctrl);
    }
  }

  if (ImGui::BeginPopupContextItem("##row_menu")) {
    bool chosen = false;
    if (ImGui::MenuItem("\uE3C9  Rename")) {
      begin_row_rename(outliner, model, row);
      chosen = true;
    }
    if (is_group) {
      if (ImGui::MenuItem(row.hidden ? "\uE8F4  Show group" : "\uE8F5  Hide group")) {
        model.toggle_group_visibility(row.group_id);
        chosen = true;
      }
      if (ImGui::MenuItem("\uE53B  Ungroup")) {
        model.move_group(row.group_id, std::nullopt);
        chosen = true;
      }
    } else {
      if (ImGui::MenuItem("\uE14D  Duplicate")) {
        model.duplicate_entity(row.entity);
        chosen = true;
      }
      // The sensor's row offers no Delete; delete_entity checks for a sensor again.
      if (!row.is_sensor && ImGui::MenuItem("\uE92E  Delete")) {
        delete_entity(model, row.entity);
        chosen = true;
      }
      if (row.parent_group != 0 && ImGui::MenuItem("\uE53B  Ungroup")) {
        model.move_entity_to_group(row.entity, std::nullopt);
        chosen = true;
      }
    }
    // The popup is closed and ended before the early return, as ImGui needs each opened popup to
    // be ended. Returning false skips the remaining rows, which were built before the action and
    // may no longer match the scene.
    if (chosen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (chosen) return false;
  }

  // Drag source and drop target attach to the last item, here the row's selectable, so they must
  // come before the toggles submit items of their own.
  if (ImGui::BeginDragDropSource()) {
    OutlinerRowPayload payload;
    payload.kind = is_group ? OutlinerRowKind::group : OutlinerRowKind::entity;
    payload.entity = is_group ? 0 : row.entity;
    payload.group = static_cast<std::uint32_t>(is_group ? row.group_id : row.parent_group);
    // ImGui copies these bytes, so the local record may go out of scope while the drag continues.
    ImGui::SetDragDropPayload(kOutlinerRowPayloadType, &payload, sizeof(payload));
    ImGui::TextUnformatted(row.name.c_str());
    ImGui::EndDragDropSource();
  }
  if (is_group) accept_row_drop(model, row.group_id);

  if (row.is_detection_area) {
    // Gives the same number as `slots` above, and the two must change together. The marker takes
    // the leftmost slot: 44 px from the right edge on a group, 66 on a shape, 22 on other rows.
    const float slot_count =
        1.0F + (is_group ? 1.0F : 0.0F) + (!is_group && row.is_shape ? 2.0F : 0.0F);
    const float left = rmax.x - kSlotWidth * slot_count;
    const char* glyph = "\uF04E";
    const ImVec2 size = ImGui::CalcTextSize(glyph);
    draw->AddText(ImVec2(left + (kSlotWidth - size.x) * 0.5F, rmin.y + (h - size.y) * 0.5F),
                  kDetectionMarkerColor, glyph);
    // The marker is only drawn and is no item of its own, so its tooltip answers to the whole row.
    if (row_hovered && ImGui::IsMouseHoveringRect(rmin, rmax)) {
      chrome_item_tooltip("Detection area", ImGuiHoveredFlags_AllowWhenDisabled);
    }
  }

  if (!is_group && row.is_shape) {
    if (trailing_button("##disable", start_x, avail, 2.0F * kSlotWidth,
                        row.disabled ? "Enable object" : "Disable object", "\uE8AC",
                        row.disabled)) {
      const auto e = live(document.registry(), row.entity);
      if (e && document.registry().has<scene::ShapeGeometry>(*e)) {
        // The present state is read from the registry, not from the row, and the command gets it
        // with its opposite: an enabled object gives false, then true.
        const bool before = document.registry().has<scene::Disabled>(*e);
        document.execute(std::make_unique<scene::SetDisabledCommand>(
            *e, before, !before, before ? "Enable entity" : "Disable entity"));
        model.rows_dirty = true;
      }
    }
  }
  if (is_group || row.is_shape) {
    const char* tooltip = is_group ? (row.hidden ? "Show group" : "Hide group")
                                   : (row.hidden ? "Show on canvas" : "Hide on canvas");
    if (trailing_button("##vis", start_x, avail, kSlotWidth, tooltip,
                        row.hidden ? "\uE8F5" : "\uE8F4", row.hidden)) {
      // A group's visibility goes through the view model; a single shape gets its own command
      // here.
      if (is_group) {
        model.toggle_group_visibility(row.group_id);
      } else if (const auto e = live(document.registry(), row.entity)) {
        const bool before = document.registry().has<scene::Hidden>(*e);
        document.execute(std::make_unique<scene::SetHiddenCommand>(
            *e, before, !before, before ? "Show entity" : "Hide entity"));
        model.rows_dirty = true;
      }
    }
  }
  return true;
}

}  // namespace

std::string SceneOutlinerState::search_text() const { return std::string(search.data()); }

void SceneOutlinerState::set_search_text(std::string_view text) {
  // One byte is kept back for the terminating zero.
  const std::size_t n = ui::utf8_cut_length(text, search.size() - 1);
  std::memcpy(search.data(), text.data(), n);
  // Bytes of a longer earlier text may remain behind this zero; search_text stops at it.
  search[n] = '\0';
}

// Replaces any rename under way without committing it. If the entity is gone or has no name, the
// field starts empty.
void begin_entity_rename(SceneOutlinerState& outliner, const ecs::Registry& registry,
                         std::uint64_t entity) {
  OutlinerRenameState& state = outliner.rename;
  state = OutlinerRenameState{};
  state.kind = OutlinerRenameKind::entity;
  state.entity = entity;
  const auto e = live(registry, entity);
  if (e && registry.has<scene::EntityName>(*e)) {
    // The field holds the whole name: a cut start would commit the cut text on focus loss.
    state.text = registry.get<scene::EntityName>(*e).name;
  }
  state.focus_request = true;
}

// The group counterpart of begin_entity_rename; a group without a label starts with an empty
// field.
void begin_group_rename(SceneOutlinerState& outliner, const SceneViewModel& model,
                        std::int32_t group_id) {
  OutlinerRenameState& state = outliner.rename;
  state = OutlinerRenameState{};
  state.kind = OutlinerRenameKind::group;
  state.group = group_id;
  if (const auto label = model.group_label(group_id)) {
    state.text = label->display_name;
  }
  state.focus_request = true;
}

void commit_rename(SceneOutlinerState& outliner, SceneViewModel& model) {
  // A copy is needed because the reset clears the kind, id and text used below. With no rename
  // under way, nothing is changed.
  const OutlinerRenameState state = outliner.rename;
  outliner.reset_rename();
  if (state.kind == OutlinerRenameKind::entity) {
    tell_refused_rename(model.toasts, rename_entity(model.document(), state.entity, state.text));
    model.rows_dirty = true;
  } else if (state.kind == OutlinerRenameKind::group) {
    model.rename_group(state.group, state.text);
  }
}

void draw_scene_outliner(SceneOutlinerState& outliner, SceneViewModel& model) {
  const ecs::Registry& registry = model.document().registry();
  // An empty scene shows only the note, without the toolbar and search field.
  if (registry.entities().empty()) {
    ui::draw_empty_state("\uE156", "No entities yet.", "Add an obstacle from the Library.");
    return;
  }

  ImGui::PushID("scene-toolbar");
  const bool can_group = count_selected_up_to_two(registry) >= 2;
  const float side = ImGui::GetFrameHeight();
  ImGui::BeginDisabled(!can_group);
  if (ImGui::Button("\uE145", ImVec2(side, side))) model.group_selection();
  ImGui::EndDisabled();
  // The flag keeps the tooltip working while the button is disabled, when fewer than two entities
  // are selected.
  chrome_item_tooltip("Create group from selection", ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  (void)ui::input_text_with_fitted_hint("##scene_search", "\uE8B6 Search scene...",
                                        outliner.search.data(), outliner.search.size());
  ImGui::PopID();
  ImGui::Spacing();

  const std::string search = outliner.search_text();
  // The loop runs over its own vector, so an action that changes the scene does not disturb the
  // rows being drawn.
  const std::vector<SceneRow> rows = search.empty() ? model.rows() : model.filtered_rows(search);
  if (rows.empty()) {
    ui::draw_empty_state("\uE8B6", "No matching entities.", "Try a different search.");
    return;
  }

  for (const SceneRow& row : rows) {
    const bool is_group = row.kind == SceneRowKind::group;
    // Two id levels, kind and number, keep group 3 and entity 3 apart in ImGui.
    ImGui::PushID(is_group ? "group" : "entity");
    ImGui::PushID(is_group ? row.group_id : static_cast<int>(row.entity));
    bool go_on = true;
    if (names_row(outliner.rename, row)) {
      draw_rename_field(outliner, model, row);
    } else {
      go_on = draw_row(outliner, model, row);
    }
    ImGui::PopID();
    ImGui::PopID();
    // Leaves only after both ids are popped, so the id stack stays balanced.
    if (!go_on) break;
  }

  // The drop zone appears only while some entity is in a group.
  if (any_grouped(registry)) {
    ImGui::Spacing();
    ImGui::PushID("ungrouped-drop");
    ImGui::Selectable("\uE53B  Ungrouped", false, ImGuiSelectableFlags_AllowItemOverlap);
    accept_row_drop(model, std::nullopt);
    chrome_item_tooltip("Drop here to remove from group");
    ImGui::PopID();
  }
}

}  // namespace kv::editor
