/*
 * Claims a numbered slot for this process in the current workspace and keeps the nickname stored
 * under that workspace and slot. Both constructors end up in adopt_mode, which the pipeline's
 * signal calls again when the mode changes; it replaces slot, mode and nickname together, then
 * emits changed_. set_nickname edits only the nickname and writes it through to the preferences.
 */
#include "services/instance_identity_service.h"

#include <system_error>
#include <utility>

#include "settings/editor_prefs.h"

namespace kv::editor {

std::string InstanceIdentity::tag() const {
  char letter = 'U';
  switch (mode) {
    case kv::runtime::ModeId::Simulation:
      letter = 'S';
      break;
    case kv::runtime::ModeId::Replay:
      letter = 'R';
      break;
    case kv::runtime::ModeId::Gateway:
      letter = 'G';
      break;
    case kv::runtime::ModeId::Proxy:
      letter = 'P';
      break;
  }
  return std::string(1, letter) + std::to_string(index);
}

std::string InstanceIdentityServiceImpl::nickname_key(kv::runtime::ModeId mode, std::int32_t slot) {
  return "instance_nickname." + std::string(mode_word(mode)) + "." + std::to_string(slot);
}

InstanceIdentityServiceImpl::InstanceIdentityServiceImpl(kv::runtime::ModeId mode,
                                                         IPreferencesStore* prefs,
                                                         std::filesystem::path instances_folder,
                                                         int pid, SlotAllocator::Liveness is_alive)
    : prefs_(prefs), allocator_(std::move(instances_folder), std::move(is_alive)), pid_(pid) {
  identity_.mode = mode;
  adopt_mode(mode);
}

InstanceIdentityServiceImpl::InstanceIdentityServiceImpl(IPipelineService& pipeline,
                                                         IPreferencesStore& prefs,
                                                         std::filesystem::path instances_folder,
                                                         int pid, SlotAllocator::Liveness is_alive)
    : InstanceIdentityServiceImpl(pipeline.mode(), &prefs, std::move(instances_folder), pid,
                                  std::move(is_alive)) {
  mode_changed_ =
      pipeline.mode_changed().connect([this](kv::runtime::ModeId mode) { adopt_mode(mode); });
}

InstanceIdentityServiceImpl::~InstanceIdentityServiceImpl() {
  // Disconnected first, since the connected lambda holds a bare this; a mode change arriving later
  // must not reach it.
  mode_changed_.disconnect();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(allocator_.file_for(pid_), ec);
}

void InstanceIdentityServiceImpl::adopt_mode(kv::runtime::ModeId mode) {
  // Index 0 means nothing is claimed yet, so the constructor's call gets past this test although
  // it has already stored the same mode.
  if (mode == identity_.mode && identity_.index != 0) return;
  identity_.index = allocator_.acquire(pid_, mode, "editor");
  identity_.mode = mode;
  identity_.nickname.clear();
  if (prefs_ != nullptr) {
    identity_.nickname = prefs_->get_string(nickname_key(mode, identity_.index)).value_or("");
  }
  changed_.emit();
}

void InstanceIdentityServiceImpl::set_nickname(std::string nickname) {
  if (nickname == identity_.nickname) return;
  identity_.nickname = std::move(nickname);
  if (prefs_ != nullptr) {
    const auto key = nickname_key(identity_.mode, identity_.index);
    // An empty nickname is stored as no key at all; adopt_mode reads a missing key back as empty.
    if (identity_.nickname.empty()) {
      prefs_->erase(key);
    } else {
      prefs_->set_string(key, identity_.nickname);
    }
  }
  changed_.emit();
}

}  // namespace kv::editor
