/*
 * Keeps one open project consistent across the scene registry, the undo history, the document
 * record and the scene provider, all of which it borrows, and adds a file path and a dirty flag of
 * its own. Edits run through the history, whose change callback raises the flag and emits changed.
 * New and open replace the record, clear the history and lower the flag before listeners hear of
 * it. Both kinds of save share one writer, and a failed open or write returns before path or flag
 * is assigned.
 */
#include "services/document_service.h"

#include <string>
#include <utility>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/scene/project_file.h"

namespace kv::editor {

std::filesystem::path with_project_extension(const std::filesystem::path& path) {
  // Judged on the file name alone, so a dotted folder ("v1.lmx/plan") does not count.
  const std::string name = path.filename().string();
  // The last dot counts and the comparison is case-sensitive: "plan.lmx" stays, "plan.v2" becomes
  // "plan.v2.lmx" and "plan.LMX" becomes "plan.LMX.lmx".
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && name.compare(dot, std::string::npos, ".lmx") == 0) return path;
  std::filesystem::path out = path;
  out += ".lmx";
  return out;
}

DocumentServiceImpl::DocumentServiceImpl(ecs::Registry& registry, scene::CommandHistory& history,
                                         scene::ProjectDocument& document,
                                         scene::EcsSceneProvider& scene_provider,
                                         const animation::PropertyRegistry& properties,
                                         const devices::profile::ProfileLibrary* profiles)
    : registry_(registry),
      history_(history),
      document_(document),
      scene_provider_(scene_provider),
      properties_(properties),
      profiles_(profiles) {
  // The flag goes up before the signal, so a listener that asks is_dirty() already reads true.
  history_.on_change = [this] {
    dirty_ = true;
    changed_.emit();
  };
  // The tracks are keyed by entity: an entity that an undo or redo re-created would otherwise
  // come back without its animation, in every action.
  history_.on_rebind = [this](ecs::Entity from, ecs::Entity to) {
    for (auto& [name, action] : document_.animation.actions) {
      animation::rebind_tracks(action.tracks, from, to);
    }
    entity_rebound_.emit(from, to);
  };
}

DocumentServiceImpl::~DocumentServiceImpl() {
  // Both callbacks capture this, and the history is only borrowed: left in place, they would run
  // on a destroyed service at the next edit.
  history_.on_change = nullptr;
  history_.on_rebind = nullptr;
}

DocumentResult DocumentServiceImpl::new_document() {
  registry_.reset();
  // Old commands belong to the scene just emptied, so they go with it. The dirty flag is lowered
  // further down, after this call, so a change callback raised on the way cannot leave the new
  // document dirty.
  history_.clear();
  document_ = scene::ProjectDocument{};
  document_.animation.ensure_active_action();
  scene_provider_.mark_dirty();
  path_.clear();
  dirty_ = false;
  document_replaced_.emit();
  changed_.emit();
  return {};
}

DocumentResult DocumentServiceImpl::open(const std::filesystem::path& path) {
  if (path.empty()) return DocumentResult::failure(DocumentError::invalid_path);
  // The loader works on the live registry but hands the record back as a value, so record, history
  // and path are replaced only past the error check.
  auto loaded = scene::load_project_file(path, registry_, profiles_, properties_);
  if (!loaded.ok()) {
    return DocumentResult::failure(DocumentError::read_failed, loaded.error().message);
  }
  document_ = std::move(loaded).value();
  document_.animation.ensure_active_action();
  history_.clear();
  scene_provider_.mark_dirty();
  path_ = path;
  dirty_ = false;
  document_replaced_.emit();
  changed_.emit();
  // The system's list of recent documents has no counterpart on this platform.
  return {};
}

kv::core::Result<void> DocumentServiceImpl::write_(const std::filesystem::path& path) {
  before_save_.emit();
  return scene::save_project_file(path, registry_, document_, properties_);
}

DocumentResult DocumentServiceImpl::save() {
  if (path_.empty()) return DocumentResult::failure(DocumentError::invalid_path);
  if (auto written = write_(path_); !written.ok()) {
    return DocumentResult::failure(DocumentError::write_failed, written.error().message);
  }
  // Lowered after the write, so a before_save listener that marks the document dirty does not
  // leave it dirty once its state is in the file.
  dirty_ = false;
  saved_.emit();
  return {};
}

DocumentResult DocumentServiceImpl::save_as(const std::filesystem::path& path) {
  if (path.empty()) return DocumentResult::failure(DocumentError::invalid_path);
  auto target = with_project_extension(path);
  if (auto written = write_(target); !written.ok()) {
    return DocumentResult::failure(DocumentError::write_failed, written.error().message);
  }
  // Adopted only after a successful write: when it fails, the next save() still goes to the former
  // path. The path is new to listeners, hence changed as well as saved.
  path_ = std::move(target);
  dirty_ = false;
  saved_.emit();
  changed_.emit();
  return {};
}

void DocumentServiceImpl::mark_dirty() {
  dirty_ = true;
  changed_.emit();
}

namespace {

// Every step through the history by its undo label, with the depth it leaves: what an edit
// session did, when the log is turned up to debug.
void log_history_step(const char* step, const std::string& label, std::size_t depth) {
  kv::core::logger()->debug("{}: {} (undo depth {})", step, kv::core::escape_for_log(label), depth);
}

}  // namespace

void DocumentServiceImpl::execute(std::unique_ptr<scene::ICommand> command) {
  if (!command) return;
  // Copied first, because the command is moved into the history on the next line.
  const std::string label = command->label();
  history_.execute(std::move(command), registry_);
  log_history_step("edit", label, history_.undo_depth());
}

void DocumentServiceImpl::undo() {
  if (!history_.can_undo()) return;
  // Read before the step: afterwards the top of the undo stack is a different command.
  const std::string label = history_.undo_label();
  history_.undo(registry_);
  log_history_step("undo", label, history_.undo_depth());
}

void DocumentServiceImpl::redo() {
  if (!history_.can_redo()) return;
  const std::string label = history_.redo_label();
  history_.redo(registry_);
  log_history_step("redo", label, history_.undo_depth());
}

// Bypasses the history, so the replacement cannot be undone and the history's callback does not
// run; flag and signal are handled here instead.
void DocumentServiceImpl::set_pipeline_spec(nlohmann::json spec) {
  document_.transformers = std::move(spec);
  dirty_ = true;
  changed_.emit();
}

}  // namespace kv::editor
