#pragma once
// The left pane's "Scene" view: the scene's groups and entities as rows with search, selection,
// inline rename, visibility and enable toggles, a context menu and drag and drop between
// groups. Every change goes through the scene view model or an undoable scene command.
//
// UI thread only, inside the left pane's open window.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "view_models/scene_view_model.h"

namespace kv::editor {

enum class OutlinerRenameKind : std::int32_t { none = 0, entity = 1, group = 2 };

// The inline rename under way, if any. It outlives the frames of the rename.
struct OutlinerRenameState {
  OutlinerRenameKind kind = OutlinerRenameKind::none;
  std::uint64_t entity = 0;
  std::int32_t group = 0;
  // The whole text; the field grows with it.
  std::string text;
  bool focus_request = false;
  bool was_active = false;
};

// The drag-and-drop record of a row, under the payload type "KV_SCENE_ROW".
enum class OutlinerRowKind : std::uint8_t { none = 0, entity = 1, group = 2 };

struct OutlinerRowPayload {
  OutlinerRowKind kind = OutlinerRowKind::none;
  std::uint64_t entity = 0;
  std::uint32_t group = 0;  // the dragged group, or the dragged entity's parent group (0 none)
};

inline constexpr const char* kOutlinerRowPayloadType = "KV_SCENE_ROW";

// What the outliner keeps across frames and documents: the rename under way and the search
// text. Its owner (the shell, for the whole run) hands it to every draw.
struct SceneOutlinerState {
  OutlinerRenameState rename;
  // The search text the outliner filters by, zero-terminated (127 bytes at most).
  std::array<char, 128> search{};

  // Drops any rename under way without committing it: entity ids start again in a new
  // document, so a pending rename would land on an unrelated entity.
  void reset_rename() { rename = OutlinerRenameState{}; }
  std::string search_text() const;
  // Cut to 127 bytes on a code-point boundary.
  void set_search_text(std::string_view text);
};

void begin_entity_rename(SceneOutlinerState& outliner, const ecs::Registry& registry,
                         std::uint64_t entity);
void begin_group_rename(SceneOutlinerState& outliner, const SceneViewModel& model,
                        std::int32_t group_id);
// Commits the rename under way (a name equal to the present one runs no command) and ends it.
void commit_rename(SceneOutlinerState& outliner, SceneViewModel& model);

void draw_scene_outliner(SceneOutlinerState& outliner, SceneViewModel& model);

}  // namespace kv::editor
