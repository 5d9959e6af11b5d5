#pragma once
// Number reading shared by the project file and its animation section.

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace kv::scene::detail {

// A 32-bit integer field: fractions are cut toward zero, and values beyond the 32-bit range
// are held at its ends rather than overflowing the conversion. Booleans pass as 0 or 1; other
// types throw the JSON library's type error.
inline std::int32_t read_int32(const nlohmann::json& j) {
  if (!j.is_number()) return j.get<std::int32_t>();
  const double d = j.get<double>();
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (d <= lo) return std::numeric_limits<std::int32_t>::min();
  if (d >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(d);
}

}  // namespace kv::scene::detail
