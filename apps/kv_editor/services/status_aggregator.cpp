/*
 * Turns the change signals of five services into one signal and gathers their state, with the
 * toast bus as a sixth source, into a snapshot on request. The signal carries no data: a listener
 * calls compose() afterwards, which reads the services anew and keeps nothing between calls. The
 * selected entity's name comes from the document's registry, so the selection and the document are
 * read together.
 */
#include "services/status_aggregator.h"

#include <limits>

#include "kv/ecs/entity.h"
#include "kv/scene/components.h"
#include "services/path_text.h"

namespace kv::editor {

StatusAggregatorImpl::StatusAggregatorImpl(IPipelineService& pipeline, IRecordingService& recording,
                                           IScanStream& scan_stream, IToastBus& toasts,
                                           ISelectionService& selection, IDocumentService& document)
    : pipeline_(pipeline),
      recording_(recording),
      scan_stream_(scan_stream),
      toasts_(toasts),
      selection_(selection),
      document_(document) {
  mode_ = pipeline_.mode_changed().connect([this](kv::runtime::ModeId) { changed_.emit(); });
  recording_changed_ = recording_.changed().connect([this] { changed_.emit(); });
  frame_ = scan_stream_.frame_arrived().connect([this](std::uint64_t) { changed_.emit(); });
  selection_changed_ = selection_.changed().connect([this] { changed_.emit(); });
  document_changed_ = document_.changed().connect([this] { changed_.emit(); });
}

StatusSnapshot StatusAggregatorImpl::compose() {
  StatusSnapshot snapshot;
  snapshot.mode = pipeline_.mode();
  snapshot.recording = recording_.status();
  snapshot.scan_version = scan_stream_.version();
  snapshot.toast = toasts_.current();
  const auto& ids = selection_.selection();
  snapshot.selection_count = ids.size();
  // The range check comes before the cast, since an id above the maximum would change value and
  // could name another entity. Such an id, a dead entity or one without a name leaves
  // selection_name empty, while selection_count still counts it.
  if (!ids.empty() && ids.front() <= std::numeric_limits<kv::ecs::Entity>::max()) {
    const auto entity = static_cast<kv::ecs::Entity>(ids.front());
    const auto& registry = document_.registry();
    if (registry.alive(entity) && registry.has<kv::scene::EntityName>(entity)) {
      snapshot.selection_name = registry.get<kv::scene::EntityName>(entity).name;
    }
  }
  const auto& path = document_.path();
  if (!path.empty()) {
    snapshot.document_file_name = display_file_name(path);
    snapshot.document_path = path.string();
  }
  snapshot.dirty = document_.is_dirty();
  return snapshot;
}

}  // namespace kv::editor
