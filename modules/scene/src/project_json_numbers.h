#pragma once
// Number reading shared by the project file, its animation section and the component codecs.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/core/logging.h"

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

// Double to float without relying on an out-of-range conversion: anything beyond single
// precision becomes an infinity, which the readers then treat as not finite.
inline float narrow_to_float(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d > static_cast<double>(std::numeric_limits<float>::max())) {
    return std::numeric_limits<float>::infinity();
  }
  if (d < -static_cast<double>(std::numeric_limits<float>::max())) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

// A float field's number: beyond single precision it reads as an infinity. Booleans pass as 0
// or 1; other types throw the JSON library's type error.
inline float read_float(const nlohmann::json& j) {
  if (j.is_boolean()) return j.get<bool>() ? 1.0F : 0.0F;
  return narrow_to_float(j.get<double>());
}

// A float field read from `given` (a number beyond single precision, such as 1e39, is read as
// an infinity): a value that is not finite would be written back as null, which no reader
// takes, so it gives way to `fallback` with a warning naming `what`.
inline float finite_or_default(float value, std::string_view what, const nlohmann::json& given,
                               float fallback) {
  if (std::isfinite(value)) return value;
  core::logger()->warn("scene: {}={} is invalid; using {} default", what, given.dump(), fallback);
  return fallback;
}

// A float field's number that must be finite, `fallback` (with the warning above) otherwise.
inline float read_finite_or(const nlohmann::json& j, std::string_view what, float fallback) {
  return finite_or_default(read_float(j), what, j, fallback);
}

}  // namespace kv::scene::detail
