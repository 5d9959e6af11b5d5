#pragma once
// The project file (*.lmx): one JSON document with the entities and the ProjectDocument.
//
//   write_project_json / read_project_json    text <-> registry + document
//   save_project_file / load_project_file     the same through a file
//   entity_to_json / entity_from_json         one element of "entities"
//   replay_to_json / replay_from_json         the "replay" member

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/animation/animation_model.h"
#include "kv/core/result.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/project_document.h"

namespace kv::scene {

inline constexpr int kProjectFileVersion = 14;

// The file text: two-space indent, raw UTF-8, members in key order, no trailing newline.
// Entities are written in ascending id order so that equal scenes give equal files.
std::string write_project_json(const ecs::Registry& registry, const ProjectDocument& document,
                               const animation::PropertyRegistry& properties);

// Reads the text into a fresh store that replaces `registry` only on success: a failed read
// leaves the caller's scene exactly as it was.
core::Result<ProjectDocument> read_project_json(std::string_view text, ecs::Registry& registry,
                                                const animation::PropertyRegistry& properties);

// read_project_json of the file; with a profile library, sensors whose housing overlaps an
// obstacle are moved out of it before the store is handed back. The obstacles are those the
// first scan sees: with the active action applied at the frame the playhead opens at, so a
// shape the animation hides or moves away then pushes nothing.
core::Result<ProjectDocument> load_project_file(const std::filesystem::path& path,
                                                ecs::Registry& registry,
                                                const devices::profile::ProfileLibrary* profiles,
                                                const animation::PropertyRegistry& properties);

// Writes a temporary file beside the target, reads it back to check it, then renames it over
// the target, so a failed save never damages the file already there.
core::Result<void> save_project_file(const std::filesystem::path& path,
                                     const ecs::Registry& registry, const ProjectDocument& document,
                                     const animation::PropertyRegistry& properties);

nlohmann::json entity_to_json(const ecs::Registry& registry, ecs::Entity entity);
// Creates exactly one entity for any element; throws the component codecs' errors.
ecs::Entity entity_from_json(ecs::Registry& registry, const nlohmann::json& element);

nlohmann::json replay_to_json(const ProjectReplayState& replay);
ProjectReplayState replay_from_json(const nlohmann::json& value);

}  // namespace kv::scene
