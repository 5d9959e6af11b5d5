#pragma once
// Small stand-ins for the services a test does not exercise itself.

#include <filesystem>
#include <vector>

#include "services/document_service.h"
#include "services/signal.h"

namespace kv::editor::testing {

class FakeDocument final : public IDocumentService {
 public:
  DocumentResult open(const std::filesystem::path& path) override {
    opened.push_back(path);
    return open_result;
  }
  DocumentResult save_as(const std::filesystem::path& path) override {
    saved_as.push_back(path);
    return {};
  }
  const std::filesystem::path& path() const override { return path_; }
  bool is_dirty() const override { return dirty_; }
  Signal<>& changed() override { return changed_; }
  Signal<>& document_replaced() override { return replaced_; }
  Signal<>& saved() override { return saved_; }

  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> saved_as;
  DocumentResult open_result;
  std::filesystem::path path_;
  bool dirty_ = false;
  Signal<> changed_;
  Signal<> replaced_;
  Signal<> saved_;
};

}  // namespace kv::editor::testing
