#pragma once

#include <string>

#include "kv/devices/device_profile.h"
#include "kv/scene/command.h"
#include "services/document_service_interface.h"
#include "services/profile_service_interface.h"

namespace kv::editor {

// Swaps the simulated sensor's device profile; acts on the profile service, not on the store.
class ProfileSwapCommand final : public scene::ICommand {
 public:
  ProfileSwapCommand(IProfileService* profile_service, devices::DeviceProfile before,
                     devices::DeviceProfile after, std::string label);

  void execute(ecs::Registry& registry) override;
  void undo(ecs::Registry& registry) override;
  std::string label() const override { return label_; }

  const devices::DeviceProfile& before() const { return before_; }
  const devices::DeviceProfile& after() const { return after_; }

 private:
  IProfileService* profile_service_;
  devices::DeviceProfile before_;
  devices::DeviceProfile after_;
  std::string label_;
};

// Makes a profile change undoable: the current profile becomes the before value and the
// command runs through the document's history. An empty label becomes
// "Modify simulation settings". A command is pushed even when nothing changes.
void commit_profile_swap(IProfileService& profile_service, IDocumentService& document_service,
                         devices::DeviceProfile next, std::string label);

// The profile picker's switch of model, "Switch profile": the profile goes into service and the
// primary sensor (when the scene has one) names the new model, in one undo step, so that a save
// keeps the model that is served. A sensor that already names it is left alone.
void commit_profile_switch(IProfileService& profile_service, IDocumentService& document_service,
                           devices::DeviceProfile next);

}  // namespace kv::editor
