#include "kv/devices/command_registry.h"

#include <stdexcept>

namespace kv::devices::zeva {

void CommandRegistry::add(std::shared_ptr<ICommand> cmd) {
  if (!cmd) throw std::invalid_argument("CommandRegistry::add: cmd must not be null");
  std::string key(cmd->name());
  commands_.insert_or_assign(std::move(key), std::move(cmd));
}

std::shared_ptr<ICommand> CommandRegistry::find(std::string_view key) const {
  const auto it = commands_.find(key);
  return it == commands_.end() ? nullptr : it->second;
}

std::shared_ptr<CommandRegistry> make_default_command_registry() {
  auto registry = std::make_shared<CommandRegistry>();
  add_info_and_state_commands(*registry);  // VV PP II BM QT RS RT RB TM %S
  add_scan_commands(*registry);            // GD HD GE HE MD ME ND NE GF GG MF MG
  return registry;
}

}  // namespace kv::devices::zeva
