// Scenario text into the scenario loader. Whatever the text, loading returns a scenario or one
// error value (nothing is thrown), messages stay bounded, and an accepted scenario carries a
// valid profile.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kv/core/logging.h"
#include "kv/headless/scenario.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kv::core::logger()->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = kv::headless::parse_scenario_text(text, {});
  if (!result.ok()) {
    check(result.error().code == 1);
    check(result.error().message.size() <= 1024);
    return 0;
  }
  check(result->profile.validate().ok());
  check(result->registry.entities().size() >= 1);  // the sensor at least
  return 0;
}
