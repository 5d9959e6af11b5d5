#pragma once
// This window's identity among the running editors: its workspace, the slot it claimed in that
// workspace and the nickname remembered for that workspace and slot. UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kv/runtime/mode_id.h"
#include "services/pipeline_service.h"
#include "services/preferences_store.h"
#include "services/signal.h"
#include "services/slot_allocator.h"

namespace kv::editor {

struct InstanceIdentity {
  kv::runtime::ModeId mode = kv::runtime::ModeId::Simulation;
  std::int32_t index = 0;  // the slot, from 1; 0 before the first claim
  std::string nickname;

  // The workspace's capital letter and the slot: "G2"; "U" for an unknown workspace.
  std::string tag() const;
};

class IInstanceIdentityService {
 public:
  virtual ~IInstanceIdentityService() = default;
  virtual const InstanceIdentity& identity() const = 0;
  virtual void set_nickname(std::string nickname) = 0;
  virtual Signal<>& changed() = 0;
};

class InstanceIdentityServiceImpl final : public IInstanceIdentityService {
 public:
  // Claims a slot for `mode` at once. `prefs` may be null (no nicknames then); an empty
  // liveness test selects the default one.
  InstanceIdentityServiceImpl(kv::runtime::ModeId mode, IPreferencesStore* prefs,
                              std::filesystem::path instances_folder, int pid,
                              SlotAllocator::Liveness is_alive);
  // Follows the pipeline's workspace: adopts its current mode and every mode it changes to.
  InstanceIdentityServiceImpl(IPipelineService& pipeline, IPreferencesStore& prefs,
                              std::filesystem::path instances_folder, int pid,
                              SlotAllocator::Liveness is_alive);
  // Removes this process's claim file.
  ~InstanceIdentityServiceImpl() override;

  InstanceIdentityServiceImpl(const InstanceIdentityServiceImpl&) = delete;
  InstanceIdentityServiceImpl& operator=(const InstanceIdentityServiceImpl&) = delete;

  const InstanceIdentity& identity() const override { return identity_; }
  void set_nickname(std::string nickname) override;
  Signal<>& changed() override { return changed_; }

  // A workspace change: claims a slot in the new workspace (the same file is rewritten).
  void adopt_mode(kv::runtime::ModeId mode);

  // "instance_nickname.<workspace>.<slot>"
  static std::string nickname_key(kv::runtime::ModeId mode, std::int32_t slot);

 private:
  IPreferencesStore* prefs_;
  SlotAllocator allocator_;
  int pid_;
  InstanceIdentity identity_;
  Signal<> changed_;
  Connection mode_changed_;
};

}  // namespace kv::editor
