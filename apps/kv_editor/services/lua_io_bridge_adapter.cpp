/*
 * Inverts the service's active-low words for scripts and forwards their output mask, holding the
 * mutex across each service call so that detach() waits for a running one.
 */
#include "services/lua_io_bridge_adapter.h"

namespace kv::editor {
namespace {
constexpr std::uint32_t kIoMask = 0x3FFFF;
}

kv::lua::IoBits LuaIoBridgeAdapter::read_bits() {
  std::lock_guard lock(mutex_);
  if (service_ == nullptr) return {0, 0};
  const IoBits bits = service_->effective_bits();
  // Effective inputs 0x3FFFE read as 0x1.
  return {~bits.inputs & kIoMask, ~bits.outputs & kIoMask};
}

void LuaIoBridgeAdapter::write_output_mask(std::uint32_t outputs) {
  std::lock_guard lock(mutex_);
  if (service_ != nullptr) service_->set_output_mask(outputs & kIoMask);
}

void LuaIoBridgeAdapter::detach() {
  std::lock_guard lock(mutex_);
  service_ = nullptr;
}

}  // namespace kv::editor
