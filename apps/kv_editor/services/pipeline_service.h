#pragma once
// The pipeline service as far as the editor's identity needs it: the active workspace and its
// changes. The full service (workspace switching, the transformer chain) builds on this.

#include "kv/runtime/mode_id.h"
#include "services/signal.h"

namespace kv::editor {

class IPipelineService {
 public:
  virtual ~IPipelineService() = default;
  virtual kv::runtime::ModeId mode() const = 0;
  virtual Signal<kv::runtime::ModeId>& mode_changed() = 0;
};

}  // namespace kv::editor
