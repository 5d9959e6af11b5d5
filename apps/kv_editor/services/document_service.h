#pragma once
// The document service: the editor's implementation of IDocumentService over the shell's
// store, history, document record and scene provider.

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "kv/animation/animation_model.h"
#include "kv/core/result.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/command_history.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service_interface.h"
#include "services/signal.h"

namespace kv::editor {

// `path` with ".lmx" appended unless its file name's extension is exactly ".lmx".
std::filesystem::path with_project_extension(const std::filesystem::path& path);

class DocumentServiceImpl final : public IDocumentService {
 public:
  // Installs the history's change callback (dirty, then changed) and its rebind callback (the
  // animation's tracks follow a re-created entity, then entity_rebound); the service must
  // outlive every execute, undo and redo of that history.
  DocumentServiceImpl(ecs::Registry& registry, scene::CommandHistory& history,
                      scene::ProjectDocument& document, scene::EcsSceneProvider& scene_provider,
                      const animation::PropertyRegistry& properties,
                      const devices::profile::ProfileLibrary* profiles);
  ~DocumentServiceImpl() override;
  DocumentServiceImpl(const DocumentServiceImpl&) = delete;
  DocumentServiceImpl& operator=(const DocumentServiceImpl&) = delete;

  const std::filesystem::path& path() const override { return path_; }
  bool is_dirty() const override { return dirty_; }
  DocumentResult new_document() override;
  DocumentResult open(const std::filesystem::path& path) override;
  DocumentResult save() override;
  DocumentResult save_as(const std::filesystem::path& path) override;
  void mark_dirty() override;
  void execute(std::unique_ptr<scene::ICommand> command) override;
  bool can_undo() const override { return history_.can_undo(); }
  bool can_redo() const override { return history_.can_redo(); }
  void undo() override;
  void redo() override;
  const nlohmann::json& pipeline_spec() const override { return document_.transformers; }
  void set_pipeline_spec(nlohmann::json spec) override;
  scene::ProjectDocument& document() override { return document_; }
  const scene::ProjectDocument& document() const override { return document_; }
  ecs::Registry& registry() override { return registry_; }
  scene::EcsSceneProvider& scene_provider() override { return scene_provider_; }
  Signal<>& changed() override { return changed_; }
  Signal<>& document_replaced() override { return document_replaced_; }
  Signal<>& before_save() override { return before_save_; }
  Signal<>& saved() override { return saved_; }
  Signal<ecs::Entity, ecs::Entity>& entity_rebound() override { return entity_rebound_; }

 private:
  // Emits before_save, then writes the file; the writer's error when it could not.
  kv::core::Result<void> write_(const std::filesystem::path& path);

  ecs::Registry& registry_;
  scene::CommandHistory& history_;
  scene::ProjectDocument& document_;
  scene::EcsSceneProvider& scene_provider_;
  const animation::PropertyRegistry& properties_;
  const devices::profile::ProfileLibrary* profiles_;
  std::filesystem::path path_;
  bool dirty_ = false;
  Signal<> changed_;
  Signal<> document_replaced_;
  Signal<> before_save_;
  Signal<> saved_;
  Signal<ecs::Entity, ecs::Entity> entity_rebound_;
};

}  // namespace kv::editor
