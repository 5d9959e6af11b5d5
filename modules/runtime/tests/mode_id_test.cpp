/*
 * Pins both sides of the mode identifiers: parsing takes four exact names without trimming or case
 * folding and gives nullopt for other text, and the enum values stay at 0 to 3.
 */
#include "kv/runtime/mode_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kv::runtime {
namespace {

TEST(ParseModeId, AcceptsOnlyTheExactLowerCaseNames) {
  struct Case {
    std::string_view text;
    std::optional<ModeId> expected;
  };
  // The last row needs its explicit length of 6, because a view made from the plain literal would
  // end at the NUL and match "proxy".
  const std::vector<Case> cases = {
      {"simulation", ModeId::Simulation},
      {"replay", ModeId::Replay},
      {"gateway", ModeId::Gateway},
      {"proxy", ModeId::Proxy},
      {"Simulation", std::nullopt},
      {"proxy ", std::nullopt},
      {" replay", std::nullopt},
      {"GATEWAY", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {std::string_view("proxy\0", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mode_id(c.text), c.expected) << "text '" << c.text << "'";
  }
}

TEST(ModeId, ValuesAreTheSourceIdentifiers) {
  EXPECT_EQ(static_cast<int>(ModeId::Simulation), 0);
  EXPECT_EQ(static_cast<int>(ModeId::Replay), 1);
  EXPECT_EQ(static_cast<int>(ModeId::Gateway), 2);
  EXPECT_EQ(static_cast<int>(ModeId::Proxy), 3);
}

}  // namespace
}  // namespace kv::runtime
