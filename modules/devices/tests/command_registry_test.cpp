/*
 * Checks how the command registry looks up, replaces and refuses commands. The first two tests
 * read the default registry; the last fills an empty one with stub commands, whose names serve as
 * their keys.
 */
#include "kv/devices/command_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv::devices::zeva {
namespace {

class Named final : public ICommand {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::vector<char> execute(std::string_view, std::string_view, CommandContext&) override {
    return {};
  }

 private:
  std::string name_;
};

TEST(CommandRegistry, DefaultRegistryHoldsTheTwentyTwoCommands) {
  const auto registry = make_default_command_registry();
  const char* keys[] = {"VV", "PP", "II", "BM", "QT", "RS", "RT", "RB", "TM", "%S", "GD",
                        "HD", "GE", "HE", "MD", "ME", "ND", "NE", "GF", "GG", "MF", "MG"};
  EXPECT_EQ(registry->size(), 22u);
  for (const char* key : keys) {
    const auto cmd = registry->find(key);
    ASSERT_NE(cmd, nullptr) << key;
    EXPECT_EQ(cmd->name(), key);
  }
  // Cutting %ST to its first two characters leaves %S, the key under which the registry holds the
  // command.
  EXPECT_NE(registry->find(std::string_view("%ST").substr(0, 2)), nullptr);
}

TEST(CommandRegistry, LookupIsCaseSensitiveAndUnknownKeysGiveNull) {
  const auto registry = make_default_command_registry();
  for (const char* key : {"vv", "Vv", "XX", "", "V"}) {
    EXPECT_EQ(registry->find(key), nullptr) << key;
  }
}

TEST(CommandRegistry, AddReplacesAndRejectsNull) {
  CommandRegistry registry;
  // Same name, different objects: the pointer comparison below shows which of the two is kept.
  auto first = std::make_shared<Named>("AB");
  auto second = std::make_shared<Named>("AB");
  registry.add(first);
  registry.add(second);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find("AB"), second);

  // Caught by hand because the message is checked too, not just the type.
  try {
    registry.add(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CommandRegistry::add: cmd must not be null");
  }
  // The refused add must leave the earlier entry in place.
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find("AB"), second);
}

}  // namespace
}  // namespace kv::devices::zeva
