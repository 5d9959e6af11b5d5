#pragma once
// The pure rules of "Loading workspace…": which workspace the editor opens in, the canvas view
// preferences, the file named on the command line, and the sole sensor's range.
//
//   choose_startup_workspace     command line, else the last workspace, else the default
//   apply_canvas_view_prefs      editor_prefs.json's canvas view keys into the view settings
//   store_canvas_view_prefs      and back, for the save at exit
//   lowercase_extension          ".LMX" -> ".lmx"
//   open_startup_file            a project or a recording, by extension; failures toasted
//   sole_sensor_max_range_m      the range of the scene's only LiDAR sensor, in metres

#include <filesystem>
#include <optional>
#include <string>

#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/runtime/mode_id.h"
#include "kv/scene/project_document.h"
#include "services/document_service_interface.h"
#include "services/replay_service.h"
#include "services/toast_bus.h"
#include "settings/editor_prefs.h"
#include "shell/editor_startup.h"

namespace kv::editor {

// A workspace named on the command line wins when this build offers it (otherwise the default
// stays, the last one is not consulted); without one the last workspace is restored when the
// restore flag is on and the build offers it.
kv::runtime::ModeId choose_startup_workspace(const EditorCapabilities& capabilities,
                                             std::optional<kv::runtime::ModeId> named,
                                             kv::runtime::ModeId last_active);

// The seventeen "canvas.*" view keys; the cluster settings are the project's alone.
void apply_canvas_view_prefs(const EditorPrefs& prefs, kv::scene::GridSettings& settings);
void store_canvas_view_prefs(const kv::scene::GridSettings& settings, EditorPrefs& prefs);

// The file name's extension in ASCII lower case, with its dot; empty without one.
std::string lowercase_extension(const std::filesystem::path& path);

// ".lmx" opens a project, ".lwr" a recording; any other extension, an empty path or a missing
// service does nothing. A failed open is toasted and leaves what was open as it was.
void open_startup_file(const std::filesystem::path& path, IDocumentService* document,
                       IReplayService* replay, IToastBus& toasts);

// None unless the scene has exactly one LiDAR sensor whose model the library knows with a
// non-zero maximum range.
std::optional<float> sole_sensor_max_range_m(const kv::ecs::Registry& registry,
                                             const kv::devices::profile::ProfileLibrary& profiles);

}  // namespace kv::editor
