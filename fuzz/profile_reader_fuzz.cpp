// Profile-file text into the profile reader. Whatever the text, the reader returns a value or
// an error; a profile it accepts passes validation, and every value the simulation derives rays
// and replies from is usable: finite step angles, identity texts that cannot break a reply.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kv/devices/device_profile.h"
#include "kv/devices/profile_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_text(std::string_view text) {
  check(kv::devices::identity_text_problem(text).empty());
  for (const char c : text) check(c != '\n' && c != '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = kv::devices::profile::parse_profile_json(text);
  if (!result.ok()) {
    check(result.error().code == 1);
    // Outside text in a message is cut: the message never grows with the input.
    check(result.error().message.size() <= 512);
    return 0;
  }
  const kv::devices::DeviceProfile& profile = *result;
  check(profile.validate().ok());
  const auto& id = profile.identity;
  for (const auto* field :
       {&id.model, &id.vendor, &id.product, &id.firmware, &id.protocol, &id.serial}) {
    check_text(*field);
  }
  const auto angles = profile.step_angles_rad();
  check(angles.size() == profile.step_count());
  for (const float angle : angles) check(std::isfinite(angle));
  return 0;
}
