/*
 * Holds one function-local static pointer, returned by reference so that callers can reassign it.
 */
#include "shell/sensor_registry_slot.h"

namespace kv::editor {

kv::scene::EcsSensorRegistry*& sensor_registry_slot() {
  static kv::scene::EcsSensorRegistry* slot = nullptr;
  return slot;
}

}  // namespace kv::editor
