/*
 * Bundles a registry, command history, project document, scene provider and property table, then
 * builds a document service on top of them, so a test can edit entities directly or through
 * undoable commands. Tests fill it through `add` and read the result back from the registry or the
 * history.
 */
#pragma once
// A real document for the scene, properties and animation view models: store, history,
// record, scene provider, property table and the document service over them.

#include <memory>
#include <string>

#include "kv/animation/animation_model.h"
#include "kv/animation/animation_playback_controller.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/command_history.h"
#include "kv/scene/components.h"
#include "kv/scene/project_document.h"
#include "kv/scene/scene_provider.h"
#include "services/document_service.h"

namespace kv::editor::test {

struct SceneModelsDocument {
  SceneModelsDocument() : provider(registry) {
    scene::register_builtin_properties(properties);
    // Declaration order matters: `registry` is built before the `provider` that takes it, and
    // `service` comes last, so it is destroyed before the objects it was made from.
    service = std::make_unique<DocumentServiceImpl>(registry, history, document, provider,
                                                    properties, nullptr);
  }

  ecs::Entity add(const std::string& name, scene::Transform2D transform = {}) {
    const ecs::Entity e = registry.create();
    // An empty name leaves the entity without an EntityName component, rather than with a blank
    // one.
    if (!name.empty()) registry.emplace_or_replace(e, scene::EntityName{name});
    registry.emplace_or_replace(e, transform);
    return e;
  }

  std::string undo_label() const { return history.undo_label(); }

  ecs::Registry registry;
  scene::CommandHistory history;
  scene::ProjectDocument document;
  scene::EcsSceneProvider provider;
  animation::PropertyRegistry properties;
  animation::PlaybackController playhead;
  std::unique_ptr<DocumentServiceImpl> service;
};

}  // namespace kv::editor::test
