#pragma once
// One snapshot of what the status bar and the toast overlay show, composed on demand from six
// services, and a signal when any of them changed. UI thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "kv/runtime/mode_id.h"
#include "services/document_service_interface.h"
#include "services/pipeline_service.h"
#include "services/recording_service.h"
#include "services/scan_stream.h"
#include "services/selection_service.h"
#include "services/signal.h"
#include "services/toast_bus.h"

namespace kv::editor {

struct StatusSnapshot {
  kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
  IRecordingService::Status recording;
  std::uint64_t scan_version = 0;  // 0 without a frame
  std::optional<Toast> toast;
  std::size_t selection_count = 0;
  std::string selection_name;      // the first selected entity's name; empty without one
  std::string document_file_name;  // UTF-8; empty without a path
  std::string document_path;       // UTF-8; empty without a path
  bool dirty = false;
};

class IStatusAggregator {
 public:
  virtual ~IStatusAggregator() = default;
  // Read now; an expired notice is dropped from the toast bus on the way.
  virtual StatusSnapshot compose() = 0;
  virtual void extend_toast(std::uint64_t ms) = 0;
  virtual Signal<>& changed() = 0;
};

class StatusAggregatorImpl final : public IStatusAggregator {
 public:
  // Every service must outlive the aggregator. A new notice alone does not emit changed: the
  // toast bus has no signal.
  StatusAggregatorImpl(IPipelineService& pipeline, IRecordingService& recording,
                       IScanStream& scan_stream, IToastBus& toasts, ISelectionService& selection,
                       IDocumentService& document);

  StatusSnapshot compose() override;
  void extend_toast(std::uint64_t ms) override { toasts_.extend(ms); }
  Signal<>& changed() override { return changed_; }

 private:
  IPipelineService& pipeline_;
  IRecordingService& recording_;
  IScanStream& scan_stream_;
  IToastBus& toasts_;
  ISelectionService& selection_;
  IDocumentService& document_;
  Signal<> changed_;
  Connection mode_;
  Connection recording_changed_;
  Connection frame_;
  Connection selection_changed_;
  Connection document_changed_;
};

}  // namespace kv::editor
