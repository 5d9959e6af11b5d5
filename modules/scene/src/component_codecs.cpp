/*
 * Converts scene components to and from JSON, with a write and a read specialization per component
 * type. A read fills a fresh component from the JSON value and hands it to store as its last step,
 * so an exception partway leaves the entity as it was. Bad input meets two policies: shapes and
 * transforms throw std::invalid_argument for values they cannot use, while other readers mostly
 * fall back to a default or clamp, in places with a logged warning. The JSON library's own type
 * errors also escape wherever a member is converted without a type test.
 */
#include "component_codecs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kv/core/logging.h"
#include "kv/core/strings.h"
#include "kv/scene/components.h"
#include "project_json_numbers.h"

namespace kv::scene::codecs {
namespace {

using nlohmann::json;

using detail::narrow_to_float;

// A member read with the library's value-with-default lookup, as a float.
float member_float(const json& object, const char* name, double fallback) {
  // The fallback covers only a missing name. A member that is present but no number, null
  // included, makes value() throw a type error, as does a value that is not an object.
  return narrow_to_float(object.value(name, fallback));
}

// The finite test runs on the narrowed float, so an infinity that arises only in the narrowing is
// refused as well. The context goes into the message to tell which member was bad.
float read_finite_float(const json& value, std::string_view context) {
  const float f = narrow_to_float(value.get<double>());
  if (!std::isfinite(f)) {
    throw std::invalid_argument(fmt::format("{}: expected finite number, got NaN/Inf", context));
  }
  return f;
}

// The strict reader: anything but an array of at least two finite numbers throws. Elements after
// the second are ignored.
Vec2 read_vec2(const json& value, std::string_view context) {
  if (!value.is_array() || value.size() < 2) {
    throw std::invalid_argument(fmt::format("{}: expected [x, y] array", context));
  }
  return {read_finite_float(value[0], context), read_finite_float(value[1], context)};
}

// The lenient counterpart of read_vec2: a wrong form gives the fallback and nothing is thrown. It
// does not test for finite numbers, so the caller has to; read_measurement_point does so through
// round_to_mm.
Vec2 read_vec2_or(const json& value, Vec2 fallback) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) {
    return fallback;
  }
  return {narrow_to_float(value[0].get<double>()), narrow_to_float(value[1].get<double>())};
}

json write_vec2(Vec2 v) { return json::array({v.x, v.y}); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "#rrggbb" into a packed colour with red in the lowest byte and full alpha on top, so the
// byte order is reversed: "#102030" becomes 0xFF302010. Malformed text yields kDefaultRenderColor
// and a warning, so a bad colour does not stop a load.
std::uint32_t parse_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') {
    kv::core::logger()->warn("scene: malformed color '{}' (expected #rrggbb); using grey",
                             kv::core::escape_for_log(text));
    return kDefaultRenderColor;
  }
  std::uint32_t rgb = 0;
  for (const char c : text.substr(1)) {
    const int digit = hex_digit(c);
    if (digit < 0) {
      kv::core::logger()->warn("scene: non-hex digit in color '{}'; using grey",
                               kv::core::escape_for_log(text));
      return kDefaultRenderColor;
    }
    // Four bits per digit, and the length test above admits exactly six digits, so 24 bits are
    // filled and nothing is shifted out.
    rgb = (rgb << 4U) | static_cast<std::uint32_t>(digit);
  }
  const std::uint32_t red = (rgb >> 16U) & 0xFFU;
  const std::uint32_t green = (rgb >> 8U) & 0xFFU;
  const std::uint32_t blue = rgb & 0xFFU;
  return 0xFF000000U | (blue << 16U) | (green << 8U) | red;
}

// The inverse of parse_color for the three colour bytes: 0xFF302010 gives "#102030". The alpha
// byte is not written, and parse_color puts 0xFF back in its place.
std::string format_color(std::uint32_t packed) {
  return fmt::format("#{:02x}{:02x}{:02x}", packed & 0xFFU, (packed >> 8U) & 0xFFU,
                     (packed >> 16U) & 0xFFU);
}

// An integer member as a signed 64-bit value, saturating unsigned values beyond its range, so
// out-of-range numbers clamp instead of wrapping into range. Empty for a non-integer.
std::optional<std::int64_t> integer_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  // The library counts unsigned numbers as integers too, so both kinds get here. Only an unsigned
  // one can exceed the signed range: 18446744073709551615 becomes 9223372036854775807 and then
  // fails the callers' upper limits as it should.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(u > max ? max : u);
  }
  return it->get<std::int64_t>();
}

// The text of an integer member exactly as the file gave it, for warnings.
std::string integer_text(const json& object, const char* name) { return object.at(name).dump(); }

// Keeps the field's present value when the member is missing or not an integer, and says nothing
// about it. Numbers outside the range are pulled to the nearer end with a warning: with lower = 1,
// 0 becomes 1 and 70000 becomes 65535. The comparison is made in 64 bits, before the cast could
// wrap.
void read_u16_clamped(const json& object, const char* name, std::uint16_t lower,
                      std::uint16_t& field) {
  const auto v = integer_member(object, name);
  if (!v) {
    return;
  }
  if (*v < lower) {
    kv::core::logger()->warn("scene: detection_area.{}={} below {}; using {}", name,
                             integer_text(object, name), lower, lower);
    field = lower;
  } else if (*v <= 65535) {
    field = static_cast<std::uint16_t>(*v);
  } else {
    kv::core::logger()->warn("scene: detection_area.{}={} above 65535; clamping to 65535", name,
                             integer_text(object, name));
    field = 65535;
  }
}

// Replaces a component the entity already has, so a read can be applied to an existing entity as
// well as to a new one.
template <typename T>
void store(ecs::Registry& registry, ecs::Entity entity, T value) {
  registry.emplace_or_replace<T>(entity, std::move(value));
}

}  // namespace

// ---- sensor ---------------------------------------------------------------------------------

template <>
json write<LidarSensor>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& s = registry.get<LidarSensor>(entity);
  json out = json::object();
  out["device_profile"] = s.device_profile;
  // An unset angle is left out instead of written as a number, so that reading the result gives an
  // unset angle again.
  if (s.scan_plane_tilt_deg) out["scan_plane_tilt_deg"] = *s.scan_plane_tilt_deg;
  if (s.scan_plane_phase_deg) out["scan_plane_phase_deg"] = *s.scan_plane_phase_deg;
  return out;
}

template <>
void read<LidarSensor>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  LidarSensor s;
  s.device_profile = value.value("device_profile", std::string());
  // An angle that is missing, not a number or not finite counts as unset. This is milder than
  // device_profile above, where a member that is not a string throws.
  const auto optional_angle = [&value](const char* name) -> std::optional<float> {
    const auto it = value.find(name);
    if (it == value.end() || !it->is_number()) {
      return std::nullopt;
    }
    const float f = narrow_to_float(it->get<double>());
    return std::isfinite(f) ? std::optional<float>(f) : std::nullopt;
  };
  s.scan_plane_tilt_deg = optional_angle("scan_plane_tilt_deg");
  s.scan_plane_phase_deg = optional_angle("scan_plane_phase_deg");
  store(registry, entity, std::move(s));
}

// ---- measurement ----------------------------------------------------------------------------

namespace {

float round_to_mm(float v) {
  if (!std::isfinite(v)) {
    return 0.0F;
  }
  // std::round rounds halves away from zero.
  return narrow_to_float(std::round(static_cast<double>(v) * 1000.0) / 1000.0);
}

// A missing or malformed point becomes a default Vec2, so a damaged measurement still loads.
Vec2 read_measurement_point(const json& object, const char* name) {
  const auto it = object.find(name);
  const Vec2 raw = it == object.end() ? Vec2{} : read_vec2_or(*it, Vec2{});
  return {round_to_mm(raw.x), round_to_mm(raw.y)};
}

std::string string_member_or_empty(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

template <>
json write<Measurement>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& m = registry.get<Measurement>(entity);
  json out = json::object();
  out["a"] = write_vec2(m.a);
  out["vertex"] = write_vec2(m.vertex);
  out["b"] = write_vec2(m.b);
  // Empty units are left out; read turns the missing member back into an empty string.
  if (!m.distance_unit.empty()) out["distance_unit"] = m.distance_unit;
  if (!m.angle_unit.empty()) out["angle_unit"] = m.angle_unit;
  return out;
}

template <>
void read<Measurement>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  Measurement m;
  // A value that is not an object still produces a component, with its defaults.
  if (value.is_object()) {
    m.a = read_measurement_point(value, "a");
    m.vertex = read_measurement_point(value, "vertex");
    m.b = read_measurement_point(value, "b");
    m.distance_unit = string_member_or_empty(value, "distance_unit");
    m.angle_unit = string_member_or_empty(value, "angle_unit");
  }
  store(registry, entity, std::move(m));
}

// ---- shape ----------------------------------------------------------------------------------

namespace {

// Accepts a count written with a decimal point, so 12.9 is read as 12. Range checks are left to
// the caller, which is why the result stays 64 bits wide.
std::int64_t read_segments(const json& object) {
  const auto it = object.find("segments");
  if (it != object.end() && it->is_number_float()) {
    // Truncate toward zero like an integer conversion, saturating instead of overflowing.
    const double d = it->get<double>();
    if (std::isnan(d)) return 0;
    // The limit lies just below 2^63, about 9.223e18, so a double that passes both tests fits the
    // cast; converting one that does not fit is undefined.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (const auto v = integer_member(object, "segments")) {
    return *v;
  }
  // Reached when the member is missing, which gives the default count, or when it is no number at
  // all, which makes value() throw.
  return object.value("segments", std::int64_t{kEllipseDefaultSegments});
}

}  // namespace

// These words are part of the stored format: read<ShapeGeometry> compares against the same
// strings, so a word changed here must change there too. The return after the switch covers a kind
// outside the enumerators.
const char* shape_type_word(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::line:
      return "line";
    case ShapeKind::rectangle:
      return "rectangle";
    case ShapeKind::ellipse:
      return "ellipse";
    case ShapeKind::polyline:
      return "polyline";
  }
  return "line";
}

template <>
json write<ShapeGeometry>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& shape = registry.get<ShapeGeometry>(entity);
  json out = json::object();
  out["type"] = shape_type_word(shape.kind);
  // kind must agree with the alternative held in geometry; std::get throws std::bad_variant_access
  // if the two have drifted apart.
  switch (shape.kind) {
    case ShapeKind::line: {
      const auto& line = std::get<LineShape>(shape.geometry);
      out["a"] = write_vec2(line.a);
      out["b"] = write_vec2(line.b);
      break;
    }
    case ShapeKind::rectangle: {
      const auto& rect = std::get<RectangleShape>(shape.geometry);
      out["width"] = rect.width;
      out["height"] = rect.height;
      break;
    }
    case ShapeKind::ellipse: {
      const auto& ellipse = std::get<EllipseShape>(shape.geometry);
      out["semi_major"] = ellipse.semi_major;
      out["semi_minor"] = ellipse.semi_minor;
      out["segments"] = ellipse.segments;
      break;
    }
    case ShapeKind::polyline: {
      const auto& poly = std::get<PolylineShape>(shape.geometry);
      json vertices = json::array();
      for (const Vec2 v : poly.vertices) vertices.push_back(write_vec2(v));
      out["vertices"] = std::move(vertices);
      break;
    }
  }
  return out;
}

template <>
void read<ShapeGeometry>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  // A shape without a type is read as a line, whereas an unknown word throws at the end of the
  // chain.
  const std::string type = value.value("type", std::string("line"));
  ShapeGeometry shape;
  if (type == "line") {
    LineShape line;
    // A missing end point keeps its LineShape default, but one that is present has to be well
    // formed, or read_vec2 throws.
    if (const auto it = value.find("a"); it != value.end()) line.a = read_vec2(*it, "line.a");
    if (const auto it = value.find("b"); it != value.end()) line.b = read_vec2(*it, "line.b");
    shape = {ShapeKind::line, line};
  } else if (type == "rectangle") {
    const float width = member_float(value, "width", 1.0);
    const float height = member_float(value, "height", 1.0);
    // The finite test is not redundant: NaN compares false with 0 and would slip past the two size
    // tests.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0.0F || height <= 0.0F) {
      throw std::invalid_argument("rectangle.width and .height must be finite and > 0");
    }
    shape = ShapeGeometry::rectangle(width, height);
  } else if (type == "ellipse") {
    const float semi_major = member_float(value, "semi_major", 1.0);
    const float semi_minor = member_float(value, "semi_minor", 1.0);
    if (!std::isfinite(semi_major) || !std::isfinite(semi_minor) || semi_major <= 0.0F ||
        semi_minor <= 0.0F) {
      throw std::invalid_argument("ellipse.semi_major/.semi_minor must be finite and > 0");
    }
    // The limits are treated differently: too few segments make no closed figure and throw, while
    // too many are only reduced to the cap.
    std::int64_t segments = read_segments(value);
    if (segments < kEllipseMinSegments) {
      throw std::invalid_argument("ellipse.segments must be >= 3");
    }
    if (segments > kEllipseMaxSegments) {
      kv::core::logger()->warn("scene: ellipse.segments={} exceeds cap {}; clamping", segments,
                               kEllipseMaxSegments);
      segments = kEllipseMaxSegments;
    }
    // The cast to 32 bits comes after both limits, since a count such as 5000000000 would
    // otherwise wrap before it could be compared.
    shape = ShapeGeometry::ellipse(semi_major, semi_minor, static_cast<std::int32_t>(segments));
  } else if (type == "polyline") {
    std::vector<Vec2> vertices;
    // A missing list, or one that is not an array, leaves vertices empty and is then caught by the
    // count check below. A malformed point inside the list throws from read_vec2.
    if (const auto it = value.find("vertices"); it != value.end() && it->is_array()) {
      vertices.reserve(it->size());
      for (const auto& v : *it) vertices.push_back(read_vec2(v, "polyline.vertex"));
    }
    if (vertices.size() < 3) {
      throw std::invalid_argument(
          "polyline.vertices must contain at least 3 points (2-vertex chains are stored as "
          "line)");
    }
    shape = ShapeGeometry::polyline(std::move(vertices));
  } else {
    // The message ends up in logs and dialogs; file text in it is escaped like any log text.
    throw std::invalid_argument("unknown shape type '" + kv::core::escape_for_log(type) + "'");
  }
  store(registry, entity, std::move(shape));
}

// ---- text label -----------------------------------------------------------------------------

template <>
json write<TextLabel>(const ecs::Registry& registry, ecs::Entity entity) {
  // The library reads this nested list of a string and a value as an object with one member, not
  // as an array.
  return json{{"content", registry.get<TextLabel>(entity).content}};
}

template <>
void read<TextLabel>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  TextLabel label;
  if (value.is_object()) label.content = string_member_or_empty(value, "content");
  store(registry, entity, std::move(label));
}

// ---- atmospheric region ---------------------------------------------------------------------

namespace {

// Has to be applied before std::clamp in the callers, because NaN compares false with both limits
// and would come through the clamp unchanged.
float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

template <>
json write<AtmosphericRegion>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& region = registry.get<AtmosphericRegion>(entity);
  json out = json::object();
  // Only the members that belong to the kind are written. Values the region holds for the other
  // kind are not saved, and come back as the reader's defaults.
  if (region.kind == AtmosphericKind::rain) {
    out["kind"] = "rain";
    out["drops_per_m2_per_sec"] = region.drops_per_m2_per_sec;
    out["drop_section_area_mm2"] = region.drop_section_area_mm2;
  } else {
    out["kind"] = "fog";
    out["fog_density"] = region.fog_density;
  }
  return out;
}

template <>
void read<AtmosphericRegion>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  AtmosphericRegion region;
  // A non-finite drop rate means "heavy rain", not the faint default.
  region.drops_per_m2_per_sec = std::clamp(
      finite_or(member_float(value, "drops_per_m2_per_sec", 0.01), 200.0F), 0.0F, 5000.0F);
  // A missing or non-finite area becomes 3, while a finite one outside the limits goes to the
  // nearer end, so 80 becomes 50. The members of both kinds are converted before kind is looked
  // at, so a wrong type in either throws.
  region.drop_section_area_mm2 =
      std::clamp(finite_or(member_float(value, "drop_section_area_mm2", 3.0), 3.0F), 0.0F, 50.0F);
  region.fog_density =
      std::clamp(finite_or(member_float(value, "fog_density", 0.5), 0.5F), 0.0F, 1.0F);
  // Only the exact word "rain" selects rain; a missing, misspelt or non-string kind loads as fog
  // without a warning.
  const auto kind = value.find("kind");
  region.kind = kind != value.end() && kind->is_string() && kind->get<std::string>() == "rain"
                    ? AtmosphericKind::rain
                    : AtmosphericKind::fog;
  store(registry, entity, region);
}

// ---- detection area -------------------------------------------------------------------------

template <>
json write<DetectionArea>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& area = registry.get<DetectionArea>(entity);
  json out = json::object();
  out["output_bit"] = static_cast<std::uint64_t>(area.output_bit);
  out["min_step_count"] = static_cast<std::uint64_t>(area.min_step_count);
  out["on_delay_ms"] = static_cast<std::uint64_t>(area.on_delay_ms);
  out["off_delay_ms"] = static_cast<std::uint64_t>(area.off_delay_ms);
  out["frame"] = area.frame == DetectionFrame::sensor ? "sensor" : "world";
  // The trigger direction is written only for open-line kinds, so the result depends on the
  // entity's ShapeGeometry as well as on the area itself. For other shapes, or with no shape, the
  // comparison is not saved.
  if (registry.has<ShapeGeometry>(entity)) {
    const ShapeKind kind = registry.get<ShapeGeometry>(entity).kind;
    if (kind == ShapeKind::line || kind == ShapeKind::polyline) {
      out["line_trigger"] = area.comparison == DetectionComparison::greater ? "greater" : "less";
    }
  }
  return out;
}

template <>
void read<DetectionArea>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  DetectionArea area;
  if (value.is_object()) {
    // The range is tested on the 64-bit value before the cast to 8 bits, where 300 would otherwise
    // turn into 44. A missing or non-integer member keeps the default in silence.
    if (const auto bit = integer_member(value, "output_bit")) {
      if (*bit >= 0 && *bit <= kMaxOutputBit) {
        area.output_bit = static_cast<std::uint8_t>(*bit);
      } else {
        kv::core::logger()->warn("scene: detection_area.output_bit={} out of range [0,17]; using 0",
                                 integer_text(value, "output_bit"));
      }
    }
    // Anything but the word "greater" keeps the default comparison, without a warning.
    if (const auto it = value.find("line_trigger");
        it != value.end() && it->is_string() && it->get<std::string>() == "greater") {
      area.comparison = DetectionComparison::greater;
    }
    // The step count has a floor of 1, whereas the delays may be 0.
    read_u16_clamped(value, "min_step_count", 1, area.min_step_count);
    read_u16_clamped(value, "on_delay_ms", 0, area.on_delay_ms);
    read_u16_clamped(value, "off_delay_ms", 0, area.off_delay_ms);
    if (const auto it = value.find("frame"); it != value.end() && it->is_string()) {
      const auto text = it->get<std::string>();
      if (text == "sensor") {
        area.frame = DetectionFrame::sensor;
      } else if (text != "world") {
        kv::core::logger()->warn("scene: detection_area.frame={} unknown; using 'world'",
                                 kv::core::escape_for_log(text));
      }
    }
  }
  store(registry, entity, area);
}

// ---- material -------------------------------------------------------------------------------

template <>
json write<SurfaceMaterial>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& m = registry.get<SurfaceMaterial>(entity);
  // A default-constructed material serves as the yardstick, and members equal to it are left out.
  // The literal fallbacks in read<SurfaceMaterial> must therefore match these defaults, or an
  // omitted member would come back with another value.
  const SurfaceMaterial d;
  json out = json::object();
  if (m.reflectivity != d.reflectivity) out["reflectivity"] = m.reflectivity;
  if (m.roughness != d.roughness) out["roughness"] = m.roughness;
  if (m.absorption != d.absorption) out["absorption"] = m.absorption;
  if (m.transmittance != d.transmittance) out["transmittance"] = m.transmittance;
  if (m.scatter_mode != d.scatter_mode) out["scatter_mode"] = "retroreflective";
  if (m.retro_gain != d.retro_gain) out["retro_gain"] = m.retro_gain;
  if (m.retro_cutoff_deg != d.retro_cutoff_deg) out["retro_cutoff_deg"] = m.retro_cutoff_deg;
  if (!m.preset.empty()) out["preset"] = m.preset;
  return out;
}

namespace {

// Float sums depend on the order of addition in the last bit, so scale_fractions uses this one
// function both for its entry test and for its final loop.
float fraction_sum(const SurfaceMaterial& m) {
  return m.absorption + m.reflectivity + m.transmittance;
}

// Fractions that add up to more than 1 are scaled down to add up to 1. The scaling is worked
// out in double, so two fractions near the float limit do not overflow their sum; and since the
// scaled floats can still add up to a hair above 1 (which the next read would scale again, a
// little differently), the largest is lowered by a step until their float sum is at most 1.
void scale_fractions(SurfaceMaterial& m) {
  if (!(fraction_sum(m) > 1.0F)) return;
  const double sum = static_cast<double>(m.absorption) + static_cast<double>(m.reflectivity) +
                     static_cast<double>(m.transmittance);
  // With absorption 0.5, reflectivity 0.8 and transmittance 0.3 the sum is 1.6, and they become
  // about 0.3125, 0.5 and 0.1875. Their proportions stay the same.
  for (float* f : {&m.reflectivity, &m.absorption, &m.transmittance}) {
    *f = static_cast<float>(static_cast<double>(*f) / sum);
  }
  while (fraction_sum(m) > 1.0F) {
    // While the sum is above 1 the largest fraction is positive, so a step towards 0 does lower
    // it. It is also the one whose proportion changes least by such a step.
    float* largest = &m.reflectivity;
    if (m.absorption > *largest) largest = &m.absorption;
    if (m.transmittance > *largest) largest = &m.transmittance;
    *largest = std::nextafter(*largest, 0.0F);
  }
}

}  // namespace

template <>
void read<SurfaceMaterial>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  SurfaceMaterial m;
  // Every numeric read comes first, so a type error is raised before anything is logged.
  m.reflectivity = member_float(value, "reflectivity", 0.8);
  m.roughness = member_float(value, "roughness", 1.0);
  m.absorption = member_float(value, "absorption", 0.0);
  m.transmittance = member_float(value, "transmittance", 0.0);
  m.retro_gain = member_float(value, "retro_gain", 0.0);
  m.retro_cutoff_deg = member_float(value, "retro_cutoff_deg", 45.0);
  const SurfaceMaterial defaults;
  // The fallbacks given to member_float are finite, so a non-finite field can only stem from a
  // member that is in the file; at() therefore finds it.
  const auto repair = [&value](float& field, const char* name, float fallback) {
    if (!std::isfinite(field)) {
      field = detail::finite_or_default(field, std::string("material.") + name, value.at(name),
                                        fallback);
    }
  };
  repair(m.reflectivity, "reflectivity", defaults.reflectivity);
  repair(m.roughness, "roughness", defaults.roughness);
  repair(m.absorption, "absorption", defaults.absorption);
  repair(m.transmittance, "transmittance", defaults.transmittance);
  repair(m.retro_gain, "retro_gain", defaults.retro_gain);
  repair(m.retro_cutoff_deg, "retro_cutoff_deg", defaults.retro_cutoff_deg);
  if (const auto it = value.find("scatter_mode"); it != value.end() && it->is_string()) {
    const auto text = it->get<std::string>();
    if (text == "retroreflective") {
      m.scatter_mode = ScatterMode::retroreflective;
    } else if (text != "diffuse") {
      kv::core::logger()->warn("unknown scatter_mode '{}'; defaulting to Diffuse",
                               kv::core::escape_for_log(text));
    }
  }
  // An unknown preset loses only its name; the numbers read above stay as they were in the file.
  if (const auto it = value.find("preset"); it != value.end() && it->is_string()) {
    const auto text = it->get<std::string>();
    if (find_material_preset(text) != nullptr) {
      m.preset = text;
    } else {
      kv::core::logger()->warn("unknown material preset '{}'; loading as Custom",
                               kv::core::escape_for_log(text));
    }
  }
  // Comes after the repairs, because a NaN fraction would make the sum test false and the
  // remaining ones would go unscaled.
  scale_fractions(m);
  store(registry, entity, std::move(m));
}

// ---- annotation style -----------------------------------------------------------------------

template <>
json write<AnnotationStyle>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& style = registry.get<AnnotationStyle>(entity);
  json out = json::object();
  // The full 32-bit value is written, alpha included, unlike the colour text of Renderable.
  out["color_abgr"] = static_cast<std::uint64_t>(style.color_abgr);
  out["stroke_px"] = style.stroke_px;
  out["font_pt"] = style.font_pt;
  return out;
}

template <>
void read<AnnotationStyle>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  AnnotationStyle style;
  if (value.is_object()) {
    // Zero and negative sizes take the default instead of the lower clamp limit: a stroke of -1
    // becomes 2, whereas 0.2 becomes 0.5 and 100 becomes 64.
    const auto positive_or = [](float v, float fallback) {
      return std::isfinite(v) && v > 0.0F ? v : fallback;
    };
    style.stroke_px =
        std::clamp(positive_or(member_float(value, "stroke_px", 2.0), 2.0F), 0.5F, 64.0F);
    style.font_pt =
        std::clamp(positive_or(member_float(value, "font_pt", 14.0), 14.0F), 4.0F, 256.0F);
    // A number that does not fit 32 bits is no colour; it must not wrap into one.
    if (const auto color = integer_member(value, "color_abgr");
        color && *color >= 0 && *color <= 0xFFFFFFFFLL) {
      style.color_abgr = static_cast<std::uint32_t>(*color);
    }
  }
  store(registry, entity, style);
}

// ---- renderable -----------------------------------------------------------------------------

template <>
json write<Renderable>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& r = registry.get<Renderable>(entity);
  json out = json::object();
  out["color"] = format_color(r.color);
  out["layer"] = static_cast<std::int64_t>(r.layer);
  return out;
}

template <>
void read<Renderable>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  Renderable r;
  // The fallback is itself a json value, so a layer of whatever type is passed on to read_int32
  // and not converted here.
  r.layer = detail::read_int32(value.value("layer", json(0)));
  // A colour that is missing or not a string keeps the component's default; a string that is
  // malformed gets grey from parse_color.
  if (const auto it = value.find("color"); it != value.end() && it->is_string()) {
    r.color = parse_color(it->get<std::string>());
  }
  store(registry, entity, r);
}

// ---- transform ------------------------------------------------------------------------------

template <>
json write<Transform2D>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& t = registry.get<Transform2D>(entity);
  return json{{"x", t.x},
              {"y", t.y},
              {"rotation", t.rotation},
              {"scale_x", t.scale_x},
              {"scale_y", t.scale_y}};
}

template <>
void read<Transform2D>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  // An infinite position or scale would poison every world-space point of the entity.
  const auto finite_member = [&value](const char* name, double fallback) {
    const float f = member_float(value, name, fallback);
    if (!std::isfinite(f)) {
      throw std::invalid_argument(
          fmt::format("transform.{}: expected finite number, got NaN/Inf", name));
    }
    return f;
  };
  // Missing scales default to 1 and not to 0, which would collapse the entity to a point.
  Transform2D t;
  t.x = finite_member("x", 0.0);
  t.y = finite_member("y", 0.0);
  t.rotation = finite_member("rotation", 0.0);
  t.scale_x = finite_member("scale_x", 1.0);
  t.scale_y = finite_member("scale_y", 1.0);
  store(registry, entity, t);
}

// ---- group ----------------------------------------------------------------------------------

template <>
json write<Group>(const ecs::Registry& registry, ecs::Entity entity) {
  const auto& g = registry.get<Group>(entity);
  json out = json::object();
  out["id"] = static_cast<std::uint64_t>(g.id);
  // The written name is never empty: an unnamed group 7 is saved as "Group 7". The reader builds
  // the same name when the member is missing.
  out["name"] = g.name.empty() ? fmt::format("Group {}", g.id) : g.name;
  out["hidden"] = g.hidden;
  return out;
}

template <>
void read<Group>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  // Unlike the other readers, this one stores nothing when the value is unusable, so the entity
  // simply gets no group from it.
  if (!value.is_object()) {
    return;
  }
  // Fractional numbers and strings give no id here, and the saturated result for huge numbers
  // still fails the limit below.
  const auto id = integer_member(value, "id");
  // An id beyond 32 bits would wrap onto another group and merge the two.
  if (!id || *id < 1 || *id > 0xFFFFFFFFLL) {
    return;
  }
  Group g;
  g.id = static_cast<std::uint32_t>(*id);
  g.name = string_member_or_empty(value, "name");
  if (g.name.empty()) {
    g.name = fmt::format("Group {}", g.id);
  }
  if (const auto it = value.find("hidden"); it != value.end() && it->is_boolean()) {
    g.hidden = it->get<bool>();
  }
  store(registry, entity, std::move(g));
}

// ---- z order and name -----------------------------------------------------------------------

template <>
json write<ZOrder>(const ecs::Registry& registry, ecs::Entity entity) {
  // Written as a bare number with no object around it, and the reader expects the same form.
  return json(registry.get<ZOrder>(entity).z);
}

template <>
void read<ZOrder>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  // Anything that is not a number counts as 0, and finite_or_default deals with a number that is
  // not finite.
  const float z = value.is_number() ? narrow_to_float(value.get<double>()) : 0.0F;
  store(registry, entity, ZOrder{detail::finite_or_default(z, "z", value, 0.0F)});
}

template <>
json write<EntityName>(const ecs::Registry& registry, ecs::Entity entity) {
  return json(registry.get<EntityName>(entity).name);
}

template <>
void read<EntityName>(ecs::Registry& registry, ecs::Entity entity, const json& value) {
  // The component is stored even when the value is not a string, with an empty name.
  store(registry, entity, EntityName{value.is_string() ? value.get<std::string>() : std::string()});
}

}  // namespace kv::scene::codecs
