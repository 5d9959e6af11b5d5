#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/devices/command_context.h"

namespace kv::devices::zeva {

// One Zeva command. A single instance serves every session of every device that shares the
// registry; handlers are only ever called from the network thread.
class ICommand {
 public:
  virtual ~ICommand() = default;
  // The registry key: always two characters ("%S" for the status command %ST).
  virtual std::string_view name() const = 0;
  // `line` is the frame as received (line end included); `args` the text after the two
  // command letters without trailing CR, LF and spaces. Returns the whole reply.
  virtual std::vector<char> execute(std::string_view line, std::string_view args,
                                    CommandContext& context) = 0;
};

class CommandRegistry {
 public:
  // Stores the handler under its name, replacing an earlier one. Throws std::invalid_argument
  // for a null handler.
  void add(std::shared_ptr<ICommand> cmd);
  // The handler for a key (case-sensitive), or null.
  std::shared_ptr<ICommand> find(std::string_view key) const;
  std::size_t size() const { return commands_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, std::shared_ptr<ICommand>, Hash, std::equal_to<>> commands_;
};

// A registry holding the 22 built-in commands.
std::shared_ptr<CommandRegistry> make_default_command_registry();

// Handler factories, one per command family (each family lives in its own source file).
void add_info_and_state_commands(CommandRegistry& registry);
void add_scan_commands(CommandRegistry& registry);

}  // namespace kv::devices::zeva
