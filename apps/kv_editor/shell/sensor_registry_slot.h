#pragma once
// The process-wide place where the sensor registry of the pipeline composition can be found.
// The shell that made the registry owns it and destroys it after its pipeline; the slot only
// points at it, so a second shell in the same process never frees the first one's registry.

#include "kv/scene/scene_provider.h"

namespace kv::editor {

// The registry of the shell that composed its pipeline last; null when none is alive.
kv::scene::EcsSensorRegistry*& sensor_registry_slot();

}  // namespace kv::editor
