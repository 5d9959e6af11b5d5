/*
 * Makes the built-in transformers available by name, each with a factory and a codec that moves
 * its parameters to and from JSON. The read helpers at the top turn a JSON number into a bounded
 * C++ value or nullopt, and the read and write pair of each class builds on them. A reader fetches
 * and checks its values before it calls a setter, so a refused object leaves the transformer
 * unchanged. The writer must use the same keys as its reader, or a saved chain could not be loaded
 * again.
 */
#include "kv/transformers/builtin_transformers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kv/transformers/average_transformer.h"
#include "kv/transformers/bilateral_transformer.h"
#include "kv/transformers/clamp_range_transformer.h"
#include "kv/transformers/dropout_interp_transformer.h"
#include "kv/transformers/hampel_transformer.h"
#include "kv/transformers/lowpass_transformer.h"
#include "kv/transformers/median_transformer.h"
#include "kv/transformers/nearest_neighbor_transformer.h"
#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/savitzky_golay_transformer.h"
#include "kv/transformers/shadow_transformer.h"
#include "kv/transformers/step_average_transformer.h"
#include "kv/transformers/transformer_registry.h"

namespace kv::transformers {
namespace {

using nlohmann::json;

// The value of a numeric key as a double; nullopt when the key is missing or holds anything
// but a number. NaN cannot come from a parsed file, but a value built in code could hold one,
// and no limit below would catch it.
std::optional<double> read_number(const json& params, const char* key) {
  // The type test comes before the conversion because get would throw on a string, for example. A
  // quoted "5" is therefore refused, not parsed.
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) {
    return std::nullopt;
  }
  const double value = it->get<double>();
  if (std::isnan(value)) {
    return std::nullopt;
  }
  return value;
}

// Truncated toward zero and limited in floating point, so any number converts without
// overflow; the transformer's own limits apply after this.
std::optional<std::int32_t> read_int(const json& params, const char* key) {
  const auto value = read_number(params, key);
  if (!value) {
    return std::nullopt;
  }
  // Casting an out-of-range double to an integer is undefined, hence the limit first: -2.7 becomes
  // -2, and 1e12 becomes 2147483647. Infinities end at the limits too.
  const double limited =
      std::clamp(std::trunc(*value), static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(limited);
}

// Limited before the cast, since a double beyond the float range has no defined conversion: 1e300
// becomes FLT_MAX. The result is finite, as read_number has already dropped NaN.
std::optional<float> read_float(const json& params, const char* key) {
  const auto value = read_number(params, key);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<float>(
      std::clamp(*value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// Millimetre keys are range-tested as read, so 65535.5 is refused rather than truncated in.
std::optional<std::uint16_t> read_mm(const json& params, const char* key) {
  const auto value = read_number(params, key);
  // Unlike read_int, values out of range are refused and not limited. 12.9 passes and becomes 12,
  // while -0.5 fails although it would truncate to 0.
  if (!value || *value < 0.0 || *value > 65535.0) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(std::trunc(*value));
}

// Floats are written as the single-precision value widened, so reading back gives it again.
json float_value(float value) { return json(static_cast<double>(value)); }
// Widened to 64 bits and kept unsigned, so the value is stored as a JSON integer and not as a
// floating-point number.
json mm_value(std::uint16_t value) { return json(static_cast<std::uint64_t>(value)); }
json int_value(std::int32_t value) { return json(static_cast<std::int64_t>(value)); }

// A codec over one concrete class. The checked downcast keeps a codec that meets a transformer
// of another class (a factory re-registered under a built-in name) from touching it.
template <class T>
Codec make_codec(json (*write)(const T&), bool (*read)(T&, const json&)) {
  Codec codec;
  // A transformer of another class yields an empty object, which a reader with a required key
  // refuses later.
  codec.to_json = [write](const simulation::ITransformer& transformer) {
    const auto* typed = dynamic_cast<const T*>(&transformer);
    return typed != nullptr ? write(*typed) : json::object();
  };
  codec.from_json = [read](simulation::ITransformer& transformer, const json& params) {
    auto* typed = dynamic_cast<T*>(&transformer);
    // The order matters: the reader runs only after the class and the object type are confirmed,
    // so the readers below need not check either. A false result covers both a mismatch and bad
    // parameters.
    return typed != nullptr && params.is_object() && read(*typed, params);
  };
  return codec;
}

// Both registries get the same name, because create_from_spec looks up the factory and then the
// codec by the one type string. The factory builds with default parameters and the codec fills
// them in afterwards.
template <class T>
void register_builtin(Codec codec) {
  const std::string name(T::kTypeName);
  TransformerRegistry::instance().register_factory(name, [] { return std::make_unique<T>(); });
  ParamCodecRegistry::instance().register_codec(name, std::move(codec));
}

json write_average(const AverageTransformer& t) {
  return json{{"window", int_value(t.window())}, {"threshold_mm", mm_value(t.threshold_mm())}};
}
// Only the window is required. A missing threshold means 0, which switches off the difference test
// in AverageTransformer::apply, but a threshold that is present and invalid, such as -5, refuses
// the whole object.
bool read_average(AverageTransformer& t, const json& p) {
  const auto window = read_int(p, "window");
  if (!window) {
    return false;
  }
  std::uint16_t threshold = 0;
  if (p.contains("threshold_mm")) {
    const auto value = read_mm(p, "threshold_mm");
    if (!value) {
      return false;
    }
    threshold = *value;
  }
  // The setter clamps, so a window of 0 is accepted here and becomes 1.
  t.set_window(*window);
  t.set_threshold_mm(threshold);
  return true;
}

// An alpha held as 0.1 is written as about 0.10000000149, the widened float, and narrows back to
// the same value.
json write_lowpass(const LowpassTransformer& t) { return json{{"alpha", float_value(t.alpha())}}; }
bool read_lowpass(LowpassTransformer& t, const json& p) {
  const auto alpha = read_float(p, "alpha");
  if (!alpha) {
    return false;
  }
  t.set_alpha(*alpha);
  return true;
}

json write_clamp_range(const ClampRangeTransformer& t) {
  return json{{"min_mm", mm_value(t.min_mm())}, {"max_mm", mm_value(t.max_mm())}};
}
// Both limits are required and go to the setter in one call, so it never sees a new minimum paired
// with an old maximum.
bool read_clamp_range(ClampRangeTransformer& t, const json& p) {
  const auto min_mm = read_mm(p, "min_mm");
  const auto max_mm = read_mm(p, "max_mm");
  if (!min_mm || !max_mm) {
    return false;
  }
  t.set_range(*min_mm, *max_mm);
  return true;
}

json write_nearest_neighbor(const NearestNeighborTransformer& t) {
  return json{{"min_neighbors", int_value(t.min_neighbors())},
              {"radius_pct", float_value(t.radius_pct())},
              {"subset_range", int_value(t.subset_range())}};
}
// The three values are needed together; if one is missing, none is set.
bool read_nearest_neighbor(NearestNeighborTransformer& t, const json& p) {
  const auto min_neighbors = read_int(p, "min_neighbors");
  const auto radius_pct = read_float(p, "radius_pct");
  const auto subset_range = read_int(p, "subset_range");
  if (!min_neighbors || !radius_pct || !subset_range) {
    return false;
  }
  t.set_min_neighbors(*min_neighbors);
  t.set_radius_pct(*radius_pct);
  t.set_subset_range(*subset_range);
  return true;
}

json write_step_average(const StepAverageTransformer& t) {
  return json{{"window", int_value(t.window())}, {"threshold_mm", mm_value(t.threshold_mm())}};
}
// The threshold is required here, while read_average accepts its absence. An object holding only a
// window fails.
bool read_step_average(StepAverageTransformer& t, const json& p) {
  const auto window = read_int(p, "window");
  const auto threshold = read_mm(p, "threshold_mm");
  if (!window || !threshold) {
    return false;
  }
  t.set_window(*window);
  t.set_threshold_mm(*threshold);
  return true;
}

json write_median(const MedianTransformer& t) { return json{{"window", int_value(t.window())}}; }
// The window is truncated by read_int, so 5.9 arrives at the setter as 5.
bool read_median(MedianTransformer& t, const json& p) {
  const auto window = read_int(p, "window");
  if (!window) {
    return false;
  }
  t.set_window(*window);
  return true;
}

json write_hampel(const HampelTransformer& t) {
  return json{{"window", int_value(t.window())}, {"n_sigma", float_value(t.n_sigma())}};
}
// A missing or non-numeric n_sigma refuses the object even when the window is valid, so no default
// is mixed in.
bool read_hampel(HampelTransformer& t, const json& p) {
  const auto window = read_int(p, "window");
  const auto n_sigma = read_float(p, "n_sigma");
  if (!window || !n_sigma) {
    return false;
  }
  t.set_window(*window);
  t.set_n_sigma(*n_sigma);
  return true;
}

json write_shadow(const ShadowTransformer& t) {
  return json{{"min_angle_deg", float_value(t.min_angle_deg())},
              {"neighbors", int_value(t.neighbors())}};
}
// The angle keeps its fraction, while the neighbour count is truncated to an integer.
bool read_shadow(ShadowTransformer& t, const json& p) {
  const auto min_angle = read_float(p, "min_angle_deg");
  const auto neighbors = read_int(p, "neighbors");
  if (!min_angle || !neighbors) {
    return false;
  }
  t.set_min_angle_deg(*min_angle);
  t.set_neighbors(*neighbors);
  return true;
}

json write_bilateral(const BilateralTransformer& t) {
  return json{{"sigma_step", float_value(t.sigma_step())},
              {"sigma_range_mm", float_value(t.sigma_range_mm())}};
}
// Out-of-range sigmas are not refused: the setters clamp them, so a sigma_step of 20 is stored as
// 15.
bool read_bilateral(BilateralTransformer& t, const json& p) {
  const auto sigma_step = read_float(p, "sigma_step");
  const auto sigma_range = read_float(p, "sigma_range_mm");
  if (!sigma_step || !sigma_range) {
    return false;
  }
  t.set_sigma_step(*sigma_step);
  t.set_sigma_range_mm(*sigma_range);
  return true;
}

json write_savitzky_golay(const SavitzkyGolayTransformer& t) {
  return json{{"window", int_value(t.window())}, {"poly_order", int_value(t.poly_order())}};
}
// Window and order are passed together, which lets the setter judge them as a pair.
bool read_savitzky_golay(SavitzkyGolayTransformer& t, const json& p) {
  const auto window = read_int(p, "window");
  const auto order = read_int(p, "poly_order");
  if (!window || !order) {
    return false;
  }
  t.set_params(*window, *order);
  return true;
}

json write_dropout_interp(const DropoutInterpTransformer& t) {
  return json{{"max_gap", int_value(t.max_gap())}};
}
// Only the presence and type of max_gap are checked here; its value is passed on within the 32-bit
// range.
bool read_dropout_interp(DropoutInterpTransformer& t, const json& p) {
  const auto max_gap = read_int(p, "max_gap");
  if (!max_gap) {
    return false;
  }
  t.set_max_gap(*max_gap);
  return true;
}

}  // namespace

// Must run before specs with these names are read, or create_from_spec reports them as unknown
// types. The class in angle brackets has to match the one in the codec functions: the compiler
// does not compare them, and a mismatch would make from_json fail on each object the factory
// creates.
void register_builtin_transformers() {
  register_builtin<AverageTransformer>(make_codec(&write_average, &read_average));
  register_builtin<LowpassTransformer>(make_codec(&write_lowpass, &read_lowpass));
  register_builtin<ClampRangeTransformer>(make_codec(&write_clamp_range, &read_clamp_range));
  register_builtin<NearestNeighborTransformer>(
      make_codec(&write_nearest_neighbor, &read_nearest_neighbor));
  register_builtin<StepAverageTransformer>(make_codec(&write_step_average, &read_step_average));
  register_builtin<MedianTransformer>(make_codec(&write_median, &read_median));
  register_builtin<HampelTransformer>(make_codec(&write_hampel, &read_hampel));
  register_builtin<ShadowTransformer>(make_codec(&write_shadow, &read_shadow));
  register_builtin<BilateralTransformer>(make_codec(&write_bilateral, &read_bilateral));
  register_builtin<SavitzkyGolayTransformer>(
      make_codec(&write_savitzky_golay, &read_savitzky_golay));
  register_builtin<DropoutInterpTransformer>(
      make_codec(&write_dropout_interp, &read_dropout_interp));
}

}  // namespace kv::transformers
