/*
 * Checks how each kind of scene component is read from JSON and written back, and the registry
 * that lists these kinds. Two tables drive most of it: one gives input, resulting component, exact
 * written text and warnings, the other gives input that must raise an exact error and leave the
 * entity unchanged. Both go through the hooks of the registry entry, found by key. Separate tests
 * cover the scaling of material fractions and the line trigger, which depend on several values or
 * components at once.
 */
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec_test_support.h"
#include "kv/scene/components.h"
#include "kv/scene/core_component_registry.h"
#include "kv/scene/snapshot_capture.h"
#include "log_capture.h"

namespace kv::scene {
namespace {

using nlohmann::json;
using testing::ComponentCheck;
using testing::is;
using testing::lacks;
using testing::LogCapture;
using testing::read_kind;
using testing::write_kind;

// The order is part of the contract and is compared as a whole, so a new kind has to be entered
// here in its place by priority.
TEST(CoreComponentRegistry, TwentyKindsInPriorityOrder) {
  const auto& entries = CoreComponentRegistry::instance();
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.emplace_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sensor",
                                            "measurement",
                                            "shape",
                                            "text_label",
                                            "atmospheric_region",
                                            "detection_area",
                                            "material",
                                            "annotation_style",
                                            "renderable",
                                            "transform",
                                            "group",
                                            "z",
                                            "name",
                                            "selectable",
                                            "selected",
                                            "hovered",
                                            "hidden",
                                            "disabled",
                                            "obstacle",
                                            "annotation"}));
  EXPECT_EQ(entries[11].key, "z");
  // The entry holds a pointer to the type_info. It is dereferenced because equality is defined on
  // the objects, while their addresses may differ for the same type.
  EXPECT_EQ(*entries[2].type, typeid(ShapeGeometry));
  EXPECT_EQ(*entries[19].type, typeid(Annotation));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(std::string(entries[i].key));
    // The seven kinds from index 13 on are tags: they carry no value, only presence.
    EXPECT_EQ(entries[i].is_tag, i >= 13);
    // Selectability, selection and hover belong to the running editor session, so these three
    // kinds are the only ones not marked persistent.
    const bool transient = entries[i].key == "selectable" || entries[i].key == "selected" ||
                           entries[i].key == "hovered";
    EXPECT_EQ(entries[i].persistent, !transient);
    if (i > 0) {
      // Equal priorities are allowed; only a rise from one entry to the next is wrong.
      EXPECT_GE(entries[i - 1].priority, entries[i].priority);
    }
  }
  // The same object must come back on each call, since callers keep references and pointers to its
  // entries.
  EXPECT_EQ(&CoreComponentRegistry::instance(), &entries);
  EXPECT_EQ(CoreComponentRegistry::find("visible"), nullptr);
}

// The three escaped bytes are one UTF-8 dash. The space after them matters: a hex digit in its
// place would be read as part of the last escape.
constexpr const char* kDuplicateMessage =
    "CoreComponentRegistry: duplicate registration for key '%s' or type \xE2\x80\x94 aborting.\n";

// Builds the pattern for the death tests from the same format text, so the wording is kept in one
// place. The buffer leaves room for short keys only; snprintf would cut a longer message.
std::string duplicate_message(const char* key) {
  char buf[200];
  std::snprintf(buf, sizeof buf, kDuplicateMessage, key);
  // Death-test output is matched as a regular expression: escape its special characters.
  std::string out;
  for (const char c : std::string(buf)) {
    // Without this the full stop in the message would match any character, and a key with a
    // bracket or a plus would change the pattern's meaning.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(CoreComponentRegistryDeathTest, DuplicateKeyOrTypeAborts) {
  // In this style the child process starts the test program anew and runs only this test, instead
  // of continuing from a fork that may have lost other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Copies a real entry and changes one half of its identity, so only the key collides here and
  // only the type in the second part. The abort happens in the child process, so the registry of
  // this process stays as it was.
  CoreComponentRegistry::Entry same_key = *CoreComponentRegistry::find("shape");
  same_key.type = &typeid(int);
  EXPECT_DEATH(CoreComponentRegistry::add(same_key), duplicate_message("shape"));

  CoreComponentRegistry::Entry same_type = *CoreComponentRegistry::find("shape");
  same_type.key = "outline";
  // When the type is the duplicate, the message still names the key of the entry being added, not
  // the key already registered.
  EXPECT_DEATH(CoreComponentRegistry::add(same_type), duplicate_message("outline"));
}

// One case: read the input through the kind's hook, check the component, write it back and
// check the exact text, and the exact warnings logged on the way.
struct CodecCase {
  const char* name;
  // The registry key of the kind, which selects the hooks to call.
  const char* key;
  const char* input;
  // Looks at the component after reading and before writing, so a wrong value shows up even if the
  // writer would hide it.
  ComponentCheck check;
  const char* written;  // compact JSON text; "null" when the entity ends up without the kind
  // The exact list in the order logged; an empty list demands silence.
  std::vector<std::string> warnings;
};

// Googletest finds this overload through the namespace of the type. Without it a failing case
// would be shown as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class ComponentCodec : public ::testing::TestWithParam<CodecCase> {};

// Runs one row through read, check and write on a fresh entity. Example: the layer -7.9 is read as
// -7, the missing colour becomes grey, and the written text holds both, because renderables write
// their defaults too.
TEST_P(ComponentCodec, ReadsWritesAndWarnsExactly) {
  const CodecCase& c = GetParam();
  ecs::Registry r;
  const auto e = r.create();
  // Must exist before the read, or the warnings of the read would be missed.
  LogCapture log;
  read_kind(r, e, c.key, json::parse(c.input));
  c.check(r, e);
  // Object members come out in alphabetical order because the library sorts them, so the expected
  // texts are sorted too. Floats are written as doubles: 0.01 held as a float therefore appears as
  // 0.009999999776482582.
  EXPECT_EQ(write_kind(r, e, c.key).dump(), c.written);
  // Checked after the write as well, so a warning from the writer would also fail the case.
  EXPECT_EQ(log.warnings(), c.warnings);
}

// The colour is held with alpha in the top byte, then blue, green and red. The text #ffaa00 has
// red ff, green aa and blue 00, and so becomes 0xFF00AAFF; alpha is ff throughout, since the text
// has no place for it.
Renderable renderable(std::uint32_t color, std::int32_t layer = 0) { return {color, layer}; }

// Sets only the fractions, the roughness and the preset. The remaining members keep their
// defaults, so a case that compares with this also proves that reading left those alone.
SurfaceMaterial material(float reflectivity, float roughness, float absorption,
                         std::string preset = "") {
  SurfaceMaterial m;
  m.reflectivity = reflectivity;
  m.roughness = roughness;
  m.absorption = absorption;
  m.preset = std::move(preset);
  return m;
}

// Takes all numbers for both kinds because comparison covers them all: a fog region still holds
// rain values, although only the members of its own kind are written.
AtmosphericRegion region(AtmosphericKind kind, float drops, float area, float fog) {
  return {kind, drops, area, fog};
}

// The defaults equal what an empty object is read as, so a case names only what it changes. The
// argument order differs from the order of the members, which the return statement restores.
DetectionArea area(std::uint8_t bit, std::uint16_t steps = 1, std::uint16_t on = 0,
                   std::uint16_t off = 0, DetectionFrame frame = DetectionFrame::world,
                   DetectionComparison cmp = DetectionComparison::less) {
  return {bit, cmp, steps, on, off, frame};
}

// Many rows probe integers beyond 32 bits. Output bit 4294967299 is 2^32 + 3: cut to 32 bits it
// would be 3, a valid bit, so the range must be checked on the full value. In the same way a delay
// of 4294967296 would wrap to 0 instead of being held at 65535. Measurements round to 0.001 with
// halves away from zero: 1.23456 gives 1.235 and -0.0005 gives -0.001.
const CodecCase kCodecCases[] = {
    // renderable
    {"renderable_mixed_case_colour",
     "renderable",
     R"({"color":"#FFaa00"})",
     is(renderable(0xFF00AAFFU)),
     R"({"color":"#ffaa00","layer":0})",
     {}},
    {"renderable_named_colour",
     "renderable",
     R"({"color":"red","layer":3})",
     is(renderable(0xFF808080U, 3)),
     R"({"color":"#808080","layer":3})",
     {"scene: malformed color 'red' (expected #rrggbb); using grey"}},
    {"renderable_non_hex",
     "renderable",
     R"({"color":"#12345G"})",
     is(renderable(0xFF808080U)),
     R"({"color":"#808080","layer":0})",
     {"scene: non-hex digit in color '#12345G'; using grey"}},
    {"renderable_colour_text_escaped",
     "renderable",
     R"({"color":"#12\n"})",
     is(renderable(0xFF808080U)),
     R"({"color":"#808080","layer":0})",
     {"scene: malformed color '#12\\n' (expected #rrggbb); using grey"}},
    {"renderable_no_colour",
     "renderable",
     R"({"color":5,"layer":-2})",
     is(renderable(0xFF808080U, -2)),
     R"({"color":"#808080","layer":-2})",
     {}},
    // Fractions are cut toward zero; a layer beyond 32 bits is held at the end of the range.
    {"renderable_fractional_layer",
     "renderable",
     R"({"layer":-7.9})",
     is(renderable(0xFF808080U, -7)),
     R"({"color":"#808080","layer":-7})",
     {}},
    {"renderable_layer_beyond_int",
     "renderable",
     R"({"layer":1e99})",
     is(renderable(0xFF808080U, 2147483647)),
     R"({"color":"#808080","layer":2147483647})",
     {}},
    {"renderable_layer_below_int",
     "renderable",
     R"({"layer":-1e99})",
     is(renderable(0xFF808080U, -2147483647 - 1)),
     R"({"color":"#808080","layer":-2147483648})",
     {}},
    {"renderable_integer_layer_beyond_int",
     "renderable",
     R"({"layer":2147483648})",
     is(renderable(0xFF808080U, 2147483647)),
     R"({"color":"#808080","layer":2147483647})",
     {}},
    {"renderable_blue",
     "renderable",
     R"({"color":"#0000ff"})",
     is(renderable(0xFFFF0000U)),
     R"({"color":"#0000ff","layer":0})",
     {}},
    // material
    {"material_default", "material", "{}", is(SurfaceMaterial{}), "{}", {}},
    {"material_roughness_only",
     "material",
     R"({"roughness":0.5})",
     is(material(0.8F, 0.5F, 0.0F)),
     R"({"roughness":0.5})",
     {}},
    {"material_preset_keeps_file_values",
     "material",
     R"({"preset":"black_mat_10"})",
     is(material(0.8F, 1.0F, 0.0F, "black_mat_10")),
     R"({"preset":"black_mat_10"})",
     {}},
    {"material_empty_preset",
     "material",
     R"({"preset":""})",
     is(SurfaceMaterial{}),
     "{}",
     {"unknown material preset ''; loading as Custom"}},
    {"material_preset_wrong_case",
     "material",
     R"({"preset":"Retroreflective"})",
     is(SurfaceMaterial{}),
     "{}",
     {"unknown material preset 'Retroreflective'; loading as Custom"}},
    {"material_non_string_preset", "material", R"({"preset":3})", is(SurfaceMaterial{}), "{}", {}},
    {"material_unknown_scatter",
     "material",
     R"({"scatter_mode":"mirror"})",
     is(SurfaceMaterial{}),
     "{}",
     {"unknown scatter_mode 'mirror'; defaulting to Diffuse"}},
    {"material_retroreflective",
     "material",
     R"({"scatter_mode":"retroreflective","retro_gain":1200,"retro_cutoff_deg":30,"reflectivity":0.5,"transmittance":0.125})",
     [](const ecs::Registry& r, ecs::Entity e) {
       // Checked by hand because the material helper does not set the scatter members.
       // Reflectivity and transmittance are covered by the written text; they add up to 0.625, so
       // no scaling takes place. Roughness and absorption stay at their defaults and are left out
       // of the text.
       const auto& m = r.get<SurfaceMaterial>(e);
       EXPECT_EQ(m.scatter_mode, ScatterMode::retroreflective);
       EXPECT_EQ(m.retro_gain, 1200.0F);
       EXPECT_EQ(m.retro_cutoff_deg, 30.0F);
     },
     R"({"reflectivity":0.5,"retro_cutoff_deg":30.0,"retro_gain":1200.0,"scatter_mode":"retroreflective","transmittance":0.125})",
     {}},
    // A number beyond single precision is an infinity as a float, which would be saved as null
    // (and would turn the scaled fractions into NaN): it reads as the field's default.
    {"material_reflectivity_beyond_float",
     "material",
     R"({"reflectivity":3.5e38})",
     is(SurfaceMaterial{}),
     "{}",
     {"scene: material.reflectivity=3.5e+38 is invalid; using 0.8 default"}},
    {"material_retro_gain_beyond_float",
     "material",
     R"({"scatter_mode":"retroreflective","retro_gain":1e39})",
     [](const ecs::Registry& r, ecs::Entity e) {
       // 1e39 is a finite double but too large for a float, whose limit is about 3.4e38. The gain
       // falls back to 0, and as that is the default, only the scatter mode is written.
       const auto& m = r.get<SurfaceMaterial>(e);
       EXPECT_EQ(m.scatter_mode, ScatterMode::retroreflective);
       EXPECT_EQ(m.retro_gain, 0.0F);
     },
     R"({"scatter_mode":"retroreflective"})",
     {"scene: material.retro_gain=1e+39 is invalid; using 0 default"}},
    {"material_every_number_beyond_float",
     "material",
     R"({"roughness":1e39,"absorption":-1e39,"transmittance":2e222,"retro_cutoff_deg":-3.5e38,"reflectivity":0.25})",
     is(material(0.25F, 1.0F, 0.0F)),
     R"({"reflectivity":0.25})",
     {"scene: material.roughness=1e+39 is invalid; using 1 default",
      "scene: material.absorption=-1e+39 is invalid; using 0 default",
      "scene: material.transmittance=2e+222 is invalid; using 0 default",
      "scene: material.retro_cutoff_deg=-3.5e+38 is invalid; using 45 default"}},
    // atmospheric region
    {"rain_defaults",
     "atmospheric_region",
     R"({"kind":"rain"})",
     is(region(AtmosphericKind::rain, 0.01F, 3.0F, 0.5F)),
     R"({"drop_section_area_mm2":3.0,"drops_per_m2_per_sec":0.009999999776482582,"kind":"rain"})",
     {}},
    {"rain_beyond_float_is_heavy_rain",
     "atmospheric_region",
     R"({"kind":"rain","drops_per_m2_per_sec":1e39})",
     is(region(AtmosphericKind::rain, 200.0F, 3.0F, 0.5F)),
     R"({"drop_section_area_mm2":3.0,"drops_per_m2_per_sec":200.0,"kind":"rain"})",
     {}},
    {"rain_above_cap",
     "atmospheric_region",
     R"({"kind":"rain","drops_per_m2_per_sec":9000})",
     is(region(AtmosphericKind::rain, 5000.0F, 3.0F, 0.5F)),
     R"({"drop_section_area_mm2":3.0,"drops_per_m2_per_sec":5000.0,"kind":"rain"})",
     {}},
    {"region_without_kind_is_fog",
     "atmospheric_region",
     "{}",
     is(region(AtmosphericKind::fog, 0.01F, 3.0F, 0.5F)),
     R"({"fog_density":0.5,"kind":"fog"})",
     {}},
    {"fog_limits",
     "atmospheric_region",
     R"({"kind":"Rain","fog_density":2,"drop_section_area_mm2":-1,"drops_per_m2_per_sec":1e39})",
     is(region(AtmosphericKind::fog, 200.0F, 0.0F, 1.0F)),
     R"({"fog_density":1.0,"kind":"fog"})",
     {}},
    // detection area
    {"area_bit_out_of_range",
     "detection_area",
     R"({"output_bit":18})",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.output_bit=18 out of range [0,17]; using 0"}},
    {"area_negative_bit",
     "detection_area",
     R"({"output_bit":-1})",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.output_bit=-1 out of range [0,17]; using 0"}},
    {"area_bit_beyond_32_bits_does_not_wrap",
     "detection_area",
     R"({"output_bit":4294967299})",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.output_bit=4294967299 out of range [0,17]; using 0"}},
    {"area_float_bit_silently_zero",
     "detection_area",
     R"({"output_bit":3.0})",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {}},
    {"area_step_count_below_bound",
     "detection_area",
     R"({"min_step_count":0})",
     is(area(0, 1)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.min_step_count=0 below 1; using 1"}},
    {"area_delay_above_16_bits",
     "detection_area",
     R"({"on_delay_ms":70000})",
     is(area(0, 1, 65535)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":65535,"output_bit":0})",
     {"scene: detection_area.on_delay_ms=70000 above 65535; clamping to 65535"}},
    {"area_delay_beyond_32_bits_clamps",
     "detection_area",
     R"({"off_delay_ms":4294967296})",
     is(area(0, 1, 0, 65535)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":65535,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.off_delay_ms=4294967296 above 65535; clamping to 65535"}},
    {"area_huge_unsigned_clamps",
     "detection_area",
     R"({"min_step_count":18446744073709551615})",
     is(area(0, 65535)),
     R"({"frame":"world","min_step_count":65535,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.min_step_count=18446744073709551615 above 65535; clamping to 65535"}},
    {"area_negative_delay",
     "detection_area",
     R"({"on_delay_ms":-5,"off_delay_ms":65535})",
     is(area(0, 1, 0, 65535)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":65535,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.on_delay_ms=-5 below 0; using 0"}},
    {"area_non_integer_counts_leave_defaults",
     "detection_area",
     R"({"min_step_count":2.5,"on_delay_ms":"9","off_delay_ms":true})",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {}},
    {"area_frame_wrong_case",
     "detection_area",
     R"({"frame":"Sensor"})",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {"scene: detection_area.frame=Sensor unknown; using 'world'"}},
    {"area_all_members",
     "detection_area",
     R"({"frame":"sensor","line_trigger":"greater","output_bit":17,"min_step_count":3,"on_delay_ms":250,"off_delay_ms":10})",
     is(area(17, 3, 250, 10, DetectionFrame::sensor, DetectionComparison::greater)),
     R"({"frame":"sensor","min_step_count":3,"off_delay_ms":10,"on_delay_ms":250,"output_bit":17})",
     {}},
    {"area_not_an_object",
     "detection_area",
     R"("zone")",
     is(area(0)),
     R"({"frame":"world","min_step_count":1,"off_delay_ms":0,"on_delay_ms":0,"output_bit":0})",
     {}},
    // shape
    {"ellipse_segments_capped",
     "shape",
     R"({"type":"ellipse","segments":1000})",
     is(ShapeGeometry::ellipse(1, 1, 512)),
     R"({"segments":512,"semi_major":1.0,"semi_minor":1.0,"type":"ellipse"})",
     {"scene: ellipse.segments=1000 exceeds cap 512; clamping"}},
    {"ellipse_segments_beyond_32_bits_clamp",
     "shape",
     R"({"type":"ellipse","segments":4294967299})",
     is(ShapeGeometry::ellipse(1, 1, 512)),
     R"({"segments":512,"semi_major":1.0,"semi_minor":1.0,"type":"ellipse"})",
     {"scene: ellipse.segments=4294967299 exceeds cap 512; clamping"}},
    {"ellipse_defaults",
     "shape",
     R"({"type":"ellipse"})",
     is(ShapeGeometry::ellipse(1, 1, 32)),
     R"({"segments":32,"semi_major":1.0,"semi_minor":1.0,"type":"ellipse"})",
     {}},
    {"ellipse_float_segments_truncate",
     "shape",
     R"({"type":"ellipse","segments":3.9,"semi_major":2.5,"semi_minor":0.5})",
     is(ShapeGeometry::ellipse(2.5F, 0.5F, 3)),
     R"({"segments":3,"semi_major":2.5,"semi_minor":0.5,"type":"ellipse"})",
     {}},
    {"empty_shape_is_a_point_line",
     "shape",
     "{}",
     is(ShapeGeometry::line({0, 0}, {0, 0})),
     R"({"a":[0.0,0.0],"b":[0.0,0.0],"type":"line"})",
     {}},
    {"line_extra_coordinates_ignored",
     "shape",
     R"({"type":"line","a":[1,2,3],"b":[-1.5,0]})",
     is(ShapeGeometry::line({1, 2}, {-1.5F, 0})),
     R"({"a":[1.0,2.0],"b":[-1.5,0.0],"type":"line"})",
     {}},
    {"rectangle",
     "shape",
     R"({"type":"rectangle","width":2,"height":0.5})",
     is(ShapeGeometry::rectangle(2, 0.5F)),
     R"({"height":0.5,"type":"rectangle","width":2.0})",
     {}},
    {"polyline",
     "shape",
     R"({"type":"polyline","vertices":[[0,0],[1,0],[1,1,9]]})",
     is(ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}})),
     R"({"type":"polyline","vertices":[[0.0,0.0],[1.0,0.0],[1.0,1.0]]})",
     {}},
    // measurement
    {"measurement_rounds_to_millimetres",
     "measurement",
     R"({"a":[1.23456,2]})",
     is(Measurement{{1.235F, 2}, {}, {}, "", ""}),
     R"({"a":[1.2350000143051147,2.0],"b":[0.0,0.0],"vertex":[0.0,0.0]})",
     {}},
    {"measurement_bad_points_and_units",
     "measurement",
     R"({"a":"x","vertex":[1],"b":[-0.0005,1e39],"distance_unit":"mm","angle_unit":7})",
     is(Measurement{{0, 0}, {0, 0}, {-0.001F, 0}, "mm", ""}),
     R"({"a":[0.0,0.0],"b":[-0.0010000000474974513,0.0],"distance_unit":"mm","vertex":[0.0,0.0]})",
     {}},
    {"measurement_not_an_object",
     "measurement",
     "[1,2]",
     is(Measurement{}),
     R"({"a":[0.0,0.0],"b":[0.0,0.0],"vertex":[0.0,0.0]})",
     {}},
    // group
    {"group_zero_id", "group", R"({"id":0,"name":"A"})", lacks<Group>(), "null", {}},
    {"group_without_id", "group", R"({"name":"A"})", lacks<Group>(), "null", {}},
    {"group_float_id", "group", R"({"id":3.0})", lacks<Group>(), "null", {}},
    {"group_id_beyond_32_bits", "group", R"({"id":4294967296})", lacks<Group>(), "null", {}},
    {"group_not_an_object", "group", "3", lacks<Group>(), "null", {}},
    {"group_unnamed",
     "group",
     R"({"id":3})",
     is(Group{3, "Group 3", false}),
     R"({"hidden":false,"id":3,"name":"Group 3"})",
     {}},
    {"group_named_hidden",
     "group",
     R"({"id":4294967295,"name":"Walls","hidden":true})",
     is(Group{4294967295U, "Walls", true}),
     R"({"hidden":true,"id":4294967295,"name":"Walls"})",
     {}},
    {"group_non_boolean_hidden",
     "group",
     R"({"id":2,"name":5,"hidden":1})",
     is(Group{2, "Group 2", false}),
     R"({"hidden":false,"id":2,"name":"Group 2"})",
     {}},
    // tags
    {"tag_false", "hidden", "false", lacks<Hidden>(), "null", {}},
    {"tag_one", "hidden", "1", lacks<Hidden>(), "null", {}},
    {"tag_true", "obstacle", "true", is(Obstacle{}), "true", {}},
    // sensor
    {"sensor_defaults", "sensor", "{}", is(LidarSensor{}), R"({"device_profile":""})", {}},
    {"sensor_angles",
     "sensor",
     R"({"device_profile":"LX-10","scan_plane_tilt_deg":1.5,"scan_plane_phase_deg":true})",
     is(LidarSensor{"LX-10", 1.5F, std::nullopt}),
     R"({"device_profile":"LX-10","scan_plane_tilt_deg":1.5})",
     {}},
    {"sensor_non_finite_angle_dropped",
     "sensor",
     R"({"scan_plane_tilt_deg":1e39,"scan_plane_phase_deg":-90})",
     is(LidarSensor{"", std::nullopt, -90.0F}),
     R"({"device_profile":"","scan_plane_phase_deg":-90.0})",
     {}},
    // annotation style
    {"style_limits",
     "annotation_style",
     R"({"color_abgr":-1,"stroke_px":100,"font_pt":0})",
     is(AnnotationStyle{0xFFFFD54FU, 64.0F, 14.0F}),
     R"({"color_abgr":4294956367,"font_pt":14.0,"stroke_px":64.0})",
     {}},
    {"style_colour_beyond_32_bits",
     "annotation_style",
     R"({"color_abgr":4294967296,"stroke_px":0.1,"font_pt":300})",
     is(AnnotationStyle{0xFFFFD54FU, 0.5F, 256.0F}),
     R"({"color_abgr":4294956367,"font_pt":256.0,"stroke_px":0.5})",
     {}},
    {"style_colour_taken",
     "annotation_style",
     R"({"color_abgr":305419896})",
     is(AnnotationStyle{0x12345678U, 2.0F, 14.0F}),
     R"({"color_abgr":305419896,"font_pt":14.0,"stroke_px":2.0})",
     {}},
    {"style_not_an_object",
     "annotation_style",
     "7",
     is(AnnotationStyle{}),
     R"({"color_abgr":4294956367,"font_pt":14.0,"stroke_px":2.0})",
     {}},
    // transform, z, name, text label
    {"transform_zero_scale_accepted",
     "transform",
     R"({"x":1,"scale_x":0})",
     is(Transform2D{1, 0, 0, 0, 1}),
     R"({"rotation":0.0,"scale_x":0.0,"scale_y":1.0,"x":1.0,"y":0.0})",
     {}},
    {"z_number", "z", "2.5", is(ZOrder{2.5F}), "2.5", {}},
    {"z_beyond_float",
     "z",
     "-1e39",
     is(ZOrder{0}),
     "0.0",
     {"scene: z=-1e+39 is invalid; using 0 default"}},
    {"z_not_a_number", "z", R"("top")", is(ZOrder{0}), "0.0", {}},
    {"name_string", "name", R"("wall \"A\"")", is(EntityName{"wall \"A\""}), R"("wall \"A\"")", {}},
    {"name_not_a_string", "name", "5", is(EntityName{""}), R"("")", {}},
    {"text_label",
     "text_label",
     R"({"content":"Exit"})",
     is(TextLabel{"Exit"}),
     R"({"content":"Exit"})",
     {}},
    {"text_label_not_a_string",
     "text_label",
     R"({"content":3})",
     is(TextLabel{}),
     R"({"content":""})",
     {}},
};

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ComponentCodec, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComponentCodecMaterial, OverfullFractionsAreScaledToOne) {
  ecs::Registry r;
  const auto e = r.create();
  read_kind(r, e, "material", json::parse(R"({"reflectivity":0.6,"absorption":0.6})"));
  const auto& m = r.get<SurfaceMaterial>(e);
  EXPECT_FLOAT_EQ(m.reflectivity, 0.5F);
  EXPECT_FLOAT_EQ(m.absorption, 0.5F);
  EXPECT_EQ(m.transmittance, 0.0F);
  // The small allowance is for rounding in this sum. The next test is stricter and fixes the order
  // of the addition.
  EXPECT_LE(m.reflectivity + m.absorption + m.transmittance, 1.0F + 1e-6F);
}

// Scaled fractions add up to at most 1 as floats, so a saved material reads back as it was
// instead of being scaled again, a little differently, on every reopening.
TEST(ComponentCodecMaterial, ScaledFractionsAddUpToAtMostOneAndReadBackUnchanged) {
  // The first rows have fractions whose digits make rounding matter after the division. The last
  // row adds up to 9e38, beyond the float range: dividing by an infinite sum would turn all three
  // into 0, so the sum needs a wider type or another way round.
  const char* const cases[] = {
      R"({"reflectivity":0.440267682,"absorption":0.708266914})",
      R"({"reflectivity":1.75316739,"absorption":0.16008763,"transmittance":1.69773602})",
      R"({"reflectivity":1.91350937,"absorption":2.17799401,"transmittance":0.378944635})",
      R"({"reflectivity":2,"absorption":-0.5})",
      // Each finite as a float, but their sum is not.
      R"({"reflectivity":3e38,"absorption":3e38,"transmittance":3e38})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ecs::Registry r;
    const auto e = r.create();
    read_kind(r, e, "material", json::parse(text));
    const auto& m = r.get<SurfaceMaterial>(e);
    // The order of the additions counts, because float sums round after each step and another
    // order may end just above 1. A change of the order in the reader has to be followed here.
    EXPECT_LE(m.absorption + m.reflectivity + m.transmittance, 1.0F);
    // The lower bound catches a reader that keeps the sum under 1 by shrinking the fractions too
    // far.
    EXPECT_GT(m.absorption + m.reflectivity + m.transmittance, 0.9999F);
    // Goes through text and a second registry, as saving and reopening would, so the digits chosen
    // by the writer are part of the check.
    const json written = write_kind(r, e, "material");
    ecs::Registry back;
    const auto b = back.create();
    read_kind(back, b, "material", json::parse(written.dump()));
    // Exact equality, not nearness: a difference in the last bit would be repeated and could grow
    // with each save.
    EXPECT_TRUE(back.get<SurfaceMaterial>(b) == m);
  }
  // Many random overfull fractions, the way a hand-edited file might hold them.
  std::mt19937 rng(7);
  // Three values up to 3 mostly exceed 1 in total. The few sums that do not are left in, as the
  // limit holds for them as well.
  std::uniform_real_distribution<float> fraction(0.0F, 3.0F);
  for (int i = 0; i < 2000; ++i) {
    // A third of the rounds leave transmittance at 0, so that sums of two fractions are tried as
    // well as sums of three.
    const json text{{"reflectivity", fraction(rng)},
                    {"absorption", fraction(rng)},
                    {"transmittance", i % 3 == 0 ? 0.0F : fraction(rng)}};
    ecs::Registry r;
    const auto e = r.create();
    read_kind(r, e, "material", text);
    const auto& m = r.get<SurfaceMaterial>(e);
    // Stops at the first failure and shows the input, which can then be added to the fixed rows
    // above.
    ASSERT_LE(m.absorption + m.reflectivity + m.transmittance, 1.0F) << text.dump();
  }
}

// The trigger tells on which side of a line something is detected, so the writer looks at the
// entity's shape as well and leaves the member out for closed shapes and for entities without a
// shape.
TEST(ComponentCodecDetectionArea, LineTriggerIsWrittenOnlyForLinesAndPolylines) {
  struct Case {
    const char* name;
    std::optional<ShapeGeometry> shape;
    bool written;
  };
  const Case cases[] = {
      {"line", ShapeGeometry::line({0, 0}, {1, 0}), true},
      {"polyline", ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}}), true},
      {"rectangle", ShapeGeometry::rectangle(1, 1), false},
      {"ellipse", ShapeGeometry::ellipse(1, 1), false},
      {"no shape", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::Registry r;
    const auto e = r.create();
    // The shape has to be on the entity before the write, since the writer consults it then.
    if (c.shape) r.emplace_or_replace(e, *c.shape);
    // Greater is not the default comparison, so finding it after the round trip proves that it was
    // read and not merely filled in.
    r.emplace_or_replace(e, area(2, 1, 0, 0, DetectionFrame::world, DetectionComparison::greater));
    const json written = write_kind(r, e, "detection_area");
    EXPECT_EQ(written.contains("line_trigger"), c.written);
    if (c.written) {
      EXPECT_EQ(written["line_trigger"], "greater");
      // The second entity has no shape at all: reading takes the trigger regardless, and only
      // writing depends on the shape. The order in which the two components are read therefore
      // does not matter.
      ecs::Registry back;
      const auto b = back.create();
      read_kind(back, b, "detection_area", json::parse(written.dump()));
      EXPECT_EQ(back.get<DetectionArea>(b).comparison, DetectionComparison::greater);
    }
  }
}

// A failing read raises before the entity is touched and logs nothing.
struct ErrorCase {
  const char* name;
  // Must name a kind that carries a value and is not group, or a group, which the test adds
  // itself; the comparison below writes this kind before and after.
  const char* key;
  const char* input;
  int json_error_id;  // 0: std::invalid_argument
  // Compared in full. The texts of type errors come from the JSON library, so an update of the
  // library that rewords them needs new texts here.
  const char* message;
};

// Serves the same purpose as the overload for the other table: failures show the row name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ComponentCodecError : public ::testing::TestWithParam<ErrorCase> {};

// Proves that the reader checks the whole input before it stores or logs anything. Example: the
// row with x 1 and scale_y -1e300 has a usable x, but the transform must stay as it was because
// the later member fails.
TEST_P(ComponentCodecError, RaisesTheExactErrorAndLeavesTheEntityAlone) {
  const ErrorCase& c = GetParam();
  ecs::Registry r;
  const auto e = r.create();
  // Qualified because the plain name is not among the using declarations at the top.
  const auto& kind = testing::entry(c.key);
  // Give the entity a component of every value kind first, to see that none changes.
  for (const auto& k : CoreComponentRegistry::instance()) {
    // An empty object gives these kinds their defaults. It would not do for a tag, which needs
    // true, nor for a group, which is not created without an id; the group is therefore added
    // directly below.
    if (!k.is_tag && k.key != "group") k.from_json(r, e, json::object());
  }
  r.emplace_or_replace(e, Group{9, "Nine", false});
  // Compared later by the number of components only, which shows that the failed read neither
  // added nor removed one. The content of the kind under test is compared through its JSON.
  const EntitySnapshot before = capture_snapshot(r, e);
  const json before_json = kind.to_json(r, e);
  // Starts after the setup, so only messages from the failing read are collected.
  LogCapture log;
  try {
    kind.from_json(r, e, json::parse(c.input));
    // Reached only if the read returns normally. The failure is recorded and the checks below
    // still run.
    ADD_FAILURE() << "no error raised";
  } catch (const json::type_error& err) {
    // Id 302 is a member of the wrong type, 306 a value that is not an object where one is needed.
    EXPECT_EQ(err.id, c.json_error_id);
    EXPECT_STREQ(err.what(), c.message);
  } catch (const std::invalid_argument& err) {
    // Both kinds of error can carry a matching text, so the row must also say that it expects this
    // one: a row with a JSON error id fails here. An exception of any other type is not caught and
    // fails the test.
    EXPECT_EQ(0, c.json_error_id);
    EXPECT_STREQ(err.what(), c.message);
  }
  EXPECT_EQ(kind.to_json(r, e), before_json);
  EXPECT_EQ(capture_snapshot(r, e).blobs.size(), before.blobs.size());
  // Two rows rely on this: the preset 'none' and the colour 'red' would each cause a warning, but
  // another member of the same input has the wrong type. The error must win, without a warning
  // about a component that was never stored.
  EXPECT_TRUE(log.warnings().empty());
}

// Shapes and transforms refuse values that other kinds repair. A radius of 1e39 is infinite as a
// float and raises an error here, while a material number that large falls back to its default.
// Limits are also one-sided: too many ellipse segments are cut to 512 with a warning, but fewer
// than 3 raise an error, since no outline can be drawn from them.
const ErrorCase kErrorCases[] = {
    {"sensor_array", "sensor", "[]", 306,
     "[json.exception.type_error.306] cannot use value() with array"},
    {"sensor_profile_number", "sensor", R"({"device_profile":3})", 302,
     "[json.exception.type_error.302] type must be string, but is number"},
    {"shape_string", "shape", R"("line")", 306,
     "[json.exception.type_error.306] cannot use value() with string"},
    {"shape_type_number", "shape", R"({"type":3})", 302,
     "[json.exception.type_error.302] type must be string, but is number"},
    {"shape_unknown_type", "shape", R"({"type":"triangle"})", 0, "unknown shape type 'triangle'"},
    {"shape_unknown_type_escaped", "shape", R"({"type":"tri\nangle"})", 0,
     "unknown shape type 'tri\\nangle'"},
    {"ellipse_too_few_segments", "shape", R"({"type":"ellipse","segments":2})", 0,
     "ellipse.segments must be >= 3"},
    {"ellipse_segments_wrap_would_hide", "shape", R"({"type":"ellipse","segments":-4294967294})", 0,
     "ellipse.segments must be >= 3"},
    {"ellipse_segments_string", "shape", R"({"type":"ellipse","segments":"8"})", 302,
     "[json.exception.type_error.302] type must be number, but is string"},
    {"ellipse_flat", "shape", R"({"type":"ellipse","semi_minor":0})", 0,
     "ellipse.semi_major/.semi_minor must be finite and > 0"},
    {"ellipse_infinite", "shape", R"({"type":"ellipse","semi_major":1e39})", 0,
     "ellipse.semi_major/.semi_minor must be finite and > 0"},
    {"rectangle_zero_width", "shape", R"({"type":"rectangle","width":0})", 0,
     "rectangle.width and .height must be finite and > 0"},
    {"rectangle_negative_height", "shape", R"({"type":"rectangle","height":-2})", 0,
     "rectangle.width and .height must be finite and > 0"},
    {"polyline_two_points", "shape", R"({"type":"polyline","vertices":[[0,0],[1,0]]})", 0,
     "polyline.vertices must contain at least 3 points (2-vertex chains are stored as line)"},
    {"polyline_vertices_not_array", "shape", R"({"type":"polyline","vertices":{}})", 0,
     "polyline.vertices must contain at least 3 points (2-vertex chains are stored as line)"},
    {"polyline_short_vertex", "shape", R"({"type":"polyline","vertices":[[0,0],[1],[2,2]]})", 0,
     "polyline.vertex: expected [x, y] array"},
    {"polyline_text_coordinate", "shape", R"({"type":"polyline","vertices":[[0,0],["1",0],[2,2]]})",
     302, "[json.exception.type_error.302] type must be number, but is string"},
    {"line_short_point", "shape", R"({"type":"line","a":[1]})", 0, "line.a: expected [x, y] array"},
    {"line_point_object", "shape", R"({"type":"line","b":{"x":1,"y":2}})", 0,
     "line.b: expected [x, y] array"},
    {"line_infinite_point", "shape", R"({"type":"line","a":[1e39,0]})", 0,
     "line.a: expected finite number, got NaN/Inf"},
    {"region_array", "atmospheric_region", "[]", 306,
     "[json.exception.type_error.306] cannot use value() with array"},
    {"region_text_density", "atmospheric_region", R"({"fog_density":"thick"})", 302,
     "[json.exception.type_error.302] type must be number, but is string"},
    {"material_number", "material", "3", 306,
     "[json.exception.type_error.306] cannot use value() with number"},
    {"material_text_roughness_before_preset_warning", "material",
     R"({"preset":"none","roughness":"x"})", 302,
     "[json.exception.type_error.302] type must be number, but is string"},
    {"renderable_null", "renderable", "null", 306,
     "[json.exception.type_error.306] cannot use value() with null"},
    {"renderable_text_layer_before_colour_warning", "renderable",
     R"({"color":"red","layer":"top"})", 302,
     "[json.exception.type_error.302] type must be number, but is string"},
    {"transform_array", "transform", "[0,0]", 306,
     "[json.exception.type_error.306] cannot use value() with array"},
    {"transform_infinite_x", "transform", R"({"x":1e39})", 0,
     "transform.x: expected finite number, got NaN/Inf"},
    {"transform_infinite_scale", "transform", R"({"x":1,"scale_y":-1e300})", 0,
     "transform.scale_y: expected finite number, got NaN/Inf"},
    {"style_text_stroke", "annotation_style", R"({"stroke_px":"2"})", 302,
     "[json.exception.type_error.302] type must be number, but is string"},
};

// Same prefix as the other table, which is allowed because the suites differ; the names have to be
// unique within this table only.
INSTANTIATE_TEST_SUITE_P(Cases, ComponentCodecError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::scene
