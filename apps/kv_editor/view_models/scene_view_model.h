#pragma once
// The model behind the scene outliner: the store as a flat list of group and entity rows for
// the current workspace, the search over it, row clicks turned into selections, and the
// outliner's edits as undoable commands. UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kv/ecs/registry.h"
#include "services/document_service_interface.h"
#include "services/pipeline_service.h"
#include "services/selection_service.h"
#include "services/signal.h"
#include "services/toast_bus.h"

namespace kv::editor {

enum class SceneRowKind : std::int32_t { entity = 0, group = 1 };

// The outliner label's limit in bytes.
inline constexpr std::size_t kSceneRowLabelMaxBytes = 191;

struct SceneRowKey {
  SceneRowKind kind = SceneRowKind::entity;
  std::uint64_t entity = 0;
  std::int32_t group_id = 0;
  std::int32_t parent_group = 0;

  // Group rows are named by their group, entity rows by their entity.
  bool names_same_row(const SceneRowKey& other) const {
    if (kind != other.kind) return false;
    return kind == SceneRowKind::group ? group_id == other.group_id : entity == other.entity;
  }
};

struct SceneRow {
  SceneRowKind kind = SceneRowKind::entity;
  std::uint64_t entity = 0;
  std::int32_t group_id = 0;
  std::int32_t parent_group = 0;
  std::string name;
  std::string label;
  bool is_sensor = false;
  bool selected = false;
  bool selectable = false;
  bool is_shape = false;
  bool hidden = false;
  bool disabled = false;
  bool group_hidden = false;
  bool is_detection_area = false;
  bool collapsed = false;
  std::uint64_t member_count = 0;

  SceneRowKey key() const { return {kind, entity, group_id, parent_group}; }
};

struct SceneGroupLabel {
  std::int32_t id = 0;
  std::string display_name;
  bool hidden = false;
};

class SceneViewModel {
 public:
  SceneViewModel(IDocumentService& document, ISelectionService& selection,
                 IPipelineService& pipeline);
  SceneViewModel(const SceneViewModel&) = delete;
  SceneViewModel& operator=(const SceneViewModel&) = delete;

  const std::vector<SceneRow>& rows();
  std::vector<SceneRow> filtered_rows(const std::string& search);

  void select_entity(std::uint64_t entity, bool toggle);
  void select_range(const SceneRowKey& clicked, bool toggle, const std::string& search);
  void group_selection();
  void duplicate_entity(std::uint64_t entity);
  void toggle_group_visibility(std::int32_t group_id);
  void rename_group(std::int32_t group_id, const std::string& name);
  void move_entity_to_group(std::uint64_t entity, std::optional<std::int32_t> target);
  void move_group(std::int32_t group_id, std::optional<std::int32_t> target);
  void publish_selection();
  std::optional<SceneGroupLabel> group_label(std::int32_t group_id) const;
  // The document the rows come from; the outliner's own edits go through it.
  IDocumentService& document() const { return document_; }

  std::vector<SceneRow> cached_rows;
  bool rows_dirty = true;
  std::optional<SceneRowKey> anchor;
  std::unordered_set<std::int32_t> collapsed_groups;
  // Where the outliner tells a refused rename; null tells nothing.
  IToastBus* toasts = nullptr;

 private:
  std::vector<SceneRow> build_rows_(bool honour_folding) const;
  void refresh_selected_flags_();
  std::vector<ecs::Entity> group_members_(std::int32_t group_id) const;
  void select_row_(const SceneRow& row);

  IDocumentService& document_;
  ISelectionService& selection_;
  IPipelineService& pipeline_;
  Connection document_changed_;
  Connection selection_changed_;
  Connection mode_changed_;
};

// Selects the group's selectable members; with `toggle` flips them as a whole, without it
// replaces the scene's selection. Writes the tags directly.
void select_group_members(ecs::Registry& registry, std::int32_t group_id, bool toggle);

// A rename refused, with the words that tell the user why; ok when it went through or had
// nothing to do.
struct RenameResult {
  bool ok = true;
  std::string reason;
};

// Renames through an undoable step; an entity without a name gets one (undo takes it away). A
// name that another live entity holds is refused and the old name stays: a file binds animation
// tracks by name, so the two would trade their keys on the next Open.
RenameResult rename_entity(IDocumentService& document, std::uint64_t entity,
                           const std::string& name);
// A refused rename's reason as a warning notice over the status bar; nothing without a bus or
// for a rename that went through.
void tell_refused_rename(IToastBus* toasts, const RenameResult& result);

// The outliner row label: glyph, two spaces, name, cut to the byte limit on a code-point
// boundary.
std::string scene_row_label(const char* glyph, const std::string& name);

}  // namespace kv::editor
