#pragma once
// The document service as far as the window title and the recent files need it: the open
// project's path and unsaved state and the signals that announce their changes.

#include <cstdint>
#include <filesystem>

#include "services/signal.h"

namespace kv::editor {

// On failure a code: 0 invalid path, 1 read failed, 2 write failed; on success the code means
// nothing.
struct DocumentResult {
  std::int32_t code = 0;
  bool ok = true;
};

class IDocumentService {
 public:
  virtual ~IDocumentService() = default;
  virtual DocumentResult open(const std::filesystem::path& path) = 0;
  virtual DocumentResult save_as(const std::filesystem::path& path) = 0;
  // Empty for a document never saved or opened.
  virtual const std::filesystem::path& path() const = 0;
  virtual bool is_dirty() const = 0;
  virtual Signal<>& changed() = 0;
  // The whole document was replaced (new or opened), before `changed`.
  virtual Signal<>& document_replaced() = 0;
  // After a successful save or save-as.
  virtual Signal<>& saved() = 0;
};

}  // namespace kv::editor
