/*
 * Makes profile changes undoable by wrapping them in commands that go through the document
 * service. A command owns full copies of the old and new profile, so executing and undoing are
 * both a set_profile call with one of them. A plain swap issues that command alone, while a
 * profile switch bundles it with an update of the primary sensor's model name, so both belong to
 * one command.
 */
#include "services/profile_swap_command.h"

#include <memory>

#include "kv/scene/primary_sensor.h"
#include "kv/scene/scene_commands.h"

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
  // A copy, since profile() returns a reference to the object that the swap will overwrite.
  devices::DeviceProfile before = profile_service.profile();
  if (label.empty()) {
    label = "Modify simulation settings";
  }
  document_service.execute(std::make_unique<ProfileSwapCommand>(&profile_service, std::move(before),
                                                                std::move(next), std::move(label)));
}

void commit_profile_switch(IProfileService& profile_service, IDocumentService& document_service,
                           devices::DeviceProfile next) {
  const std::string label = "Switch profile";
  auto composite = std::make_unique<scene::CompositeCommand>(label);
  ecs::Registry& registry = document_service.registry();
  if (const auto sensor = scene::find_primary_sensor(registry)) {
    const scene::LidarSensor& before = registry.get<scene::LidarSensor>(*sensor);
    // The sensor step is added only when the model name differs. Going from model "A" to "B" gives
    // two steps; a new profile that is also "A", or a scene without a primary sensor, leaves just
    // the profile swap.
    if (before.device_profile != next.identity.model) {
      // The registry's component is not edited here; the change is made on a copy and left to the
      // command.
      scene::LidarSensor after = before;
      after.device_profile = next.identity.model;
      composite->add(std::make_unique<scene::ModifyComponentCommand<scene::LidarSensor>>(
          *sensor, before, std::move(after), label));
    }
  }
  devices::DeviceProfile current = profile_service.profile();
  composite->add(std::make_unique<ProfileSwapCommand>(&profile_service, std::move(current),
                                                      std::move(next), label));
  document_service.execute(std::move(composite));
}

}  // namespace kv::editor
