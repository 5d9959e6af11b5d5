#include "services/profile_swap_command.h"

#include <memory>

namespace kv::editor {

ProfileSwapCommand::ProfileSwapCommand(IProfileService* profile_service,
                                       devices::DeviceProfile before, devices::DeviceProfile after,
                                       std::string label)
    : profile_service_(profile_service),
      before_(std::move(before)),
      after_(std::move(after)),
      label_(std::move(label)) {}

void ProfileSwapCommand::execute(ecs::Registry& /*registry*/) {
  if (profile_service_ != nullptr) {
    (void)profile_service_->set_profile(after_);
  }
}

void ProfileSwapCommand::undo(ecs::Registry& /*registry*/) {
  if (profile_service_ != nullptr) {
    (void)profile_service_->set_profile(before_);
  }
}

void commit_profile_swap(IProfileService& profile_service, IDocumentService& document_service,
                         devices::DeviceProfile next, std::string label) {
  devices::DeviceProfile before = profile_service.profile();
  if (label.empty()) {
    label = "Modify simulation settings";
  }
  document_service.execute(std::make_unique<ProfileSwapCommand>(&profile_service, std::move(before),
                                                                std::move(next), std::move(label)));
}

}  // namespace kv::editor
