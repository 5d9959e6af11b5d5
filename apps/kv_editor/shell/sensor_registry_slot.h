#pragma once
// The process-wide owner of the sensor registry the pipeline composition creates. The pipeline
// holds only a pointer into it, so the shutdown destroys it after the pipeline.

#include <memory>

#include "kv/scene/scene_provider.h"

namespace kv::editor {

std::unique_ptr<kv::scene::EcsSensorRegistry>& sensor_registry_slot();

}  // namespace kv::editor
