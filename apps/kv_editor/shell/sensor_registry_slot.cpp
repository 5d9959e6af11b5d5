#include "shell/sensor_registry_slot.h"

namespace kv::editor {

std::unique_ptr<kv::scene::EcsSensorRegistry>& sensor_registry_slot() {
  static std::unique_ptr<kv::scene::EcsSensorRegistry> slot;
  return slot;
}

}  // namespace kv::editor
