#pragma once
// What Lua scripts see of the IO state: the effective words inverted, so that 1 means an
// active channel, and the output mask they may force.

#include <cstdint>
#include <mutex>

#include "kv/lua/frame_view.h"
#include "services/io_state_service.h"

namespace kv::editor {

class LuaIoBridgeAdapter final : public kv::lua::ILuaIoBridge {
 public:
  // `service` may be null: scripts then read nothing active and their writes go nowhere.
  explicit LuaIoBridgeAdapter(IIoStateService* service) : service_(service) {}

  // Both words inverted and cut to 18 bits; both 0 without a service.
  kv::lua::IoBits read_bits() override;
  // set_output_mask with the low 18 bits.
  void write_output_mask(std::uint32_t outputs) override;

  // Cuts the adapter from its service before the service goes: scripts run on the pipeline
  // worker and may still hold the adapter. Returns once no call into the service is running.
  void detach();

 private:
  // Recursive: without a dispatcher a mask write emits `changed` right here, and a subscriber
  // may read the bits back through this adapter.
  std::recursive_mutex mutex_;
  IIoStateService* service_;
};

}  // namespace kv::editor
