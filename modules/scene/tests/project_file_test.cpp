/*
 * Checks that a scene and its document survive being written as project JSON, read back and
 * written again. The fixture gives the tests a registry, the animation properties and a scratch
 * folder; they write or spell out a project, read it into a registry and compare scene, document,
 * log warnings or the raw text. A recurring rule is that one read may correct its input, after
 * which further saves and reads must change nothing. The later tests load with a profile library,
 * which lets the loader push a sensor's housing off obstacles it overlaps.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "kv/devices/builtin_profiles.h"
#include "kv/devices/device_profile.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "kv/scene/selectable_kinds.h"
#include "kv/scene/snapshot_capture.h"
#include "kv/transformers/builtin_transformers.h"
#include "log_capture.h"
#include "scene_compare.h"

namespace kv::scene {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened gives an empty string rather than an error, so a caller that cares has to check
// for that.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream closes when the function returns, so the text is on
// hand for a load straight after the call.
void spill(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no particular order, so the names are sorted before tests
  // compare them with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a fresh registry and an empty folder of its own. GoogleTest builds a new fixture
// object per test, so ids start at 0 every time and files never carry over.
class ProjectFileTest : public ::testing::Test {
 protected:
  ProjectFileTest() {
    // Both registrations come before any read or write: the properties go with each call as
    // props_, while the transformers are registered outside the fixture and this call is made
    // again for each test.
    register_builtin_properties(props_);
    transformers::register_builtin_transformers();
    // Process id and test name together keep test processes that run side by side out of each
    // other's folder. The folder is removed before it is made, in case an earlier run with the
    // same process id left one behind.
    dir_ = fs::temp_directory_path() /
           ("kv_project_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ProjectFileTest() override { fs::remove_all(dir_); }

  core::Result<ProjectDocument> read(const std::string& text) {
    // Reads into reg_, so a successful read replaces the scene the test has built, and a failed
    // one must leave it as it was.
    return read_project_json(text, reg_, props_);
  }

  ecs::Entity add(const std::string& name) {
    // Ids follow the order of the calls, starting at 0 after a reset. Several tests rely on this
    // to find an entity again by its id after a load.
    const auto e = reg_.create();
    reg_.emplace_or_replace(e, EntityName{name});
    return e;
  }

  // A library that knows one model, "bench_model", with a 50 mm x 50 mm housing.
  static devices::profile::ProfileLibrary bench_library() {
    devices::DeviceProfile profile;
    profile.identity.model = "bench_model";
    // Half of this housing is 25 mm. A sensor placed 10 mm from a wall therefore overlaps it, and
    // the load that knows this model is expected to move it to 25.6 mm.
    profile.body.width_mm = 50.0F;
    profile.body.depth_mm = 50.0F;
    return devices::profile::ProfileLibrary(std::vector<devices::DeviceProfile>{profile});
  }

  // Passed to each read and write. In memory a track is keyed by entity id and a hash of the
  // property name, while the file spells out the names of both.
  animation::PropertyRegistry props_;
  ecs::Registry reg_;
  fs::path dir_;
};

// The whole text of a small project, pinned byte for byte: key order, indentation, float
// widening, and no newline at the end.
constexpr const char* kGoldenSmallProject = R"({
  "animation": {
    "actions": {},
    "active_action": "Default",
    "current_frame": 1,
    "end_frame": 250,
    "fps": 40.0,
    "loop": false,
    "mode": "wall",
    "panel": {
      "collapsed_obstacles": [],
      "collapsed_properties": [],
      "group_mode": "by_obstacle",
      "hidden": [],
      "locked": [],
      "muted": [],
      "only_selected_filter": false,
      "search_query": "",
      "solo": []
    },
    "start_frame": 1
  },
  "entities": [
    {
      "name": "Wall 1"
    },
    {
      "name": "Ünïcode"
    }
  ],
  "grid": {
    "cluster_min_steps": 3,
    "cluster_show_noise": true,
    "cluster_split_mm": 300.0,
    "data_view": "dots",
    "polar_cap_default_m": 100.0,
    "polar_radials": false,
    "polar_visible": true,
    "scan_color_filter_max_t": 1.0,
    "scan_color_filter_min_t": 0.30000001192092896,
    "scan_color_legend_visible": true,
    "scan_color_scale_policy": "auto_session",
    "scan_color_scheme": "echo_number",
    "scan_color_theme": "greyscale",
    "scan_distance_max_mm": 100000.0,
    "scan_distance_min_mm": 0.0,
    "scan_intensity_max": 62500.0,
    "scan_intensity_min": 0.0,
    "show_obstacle_labels": false,
    "snap": true,
    "step_select_on_click": true
  },
  "guides": {
    "horizontal": [],
    "vertical": [
      0.30000001192092896
    ]
  },
  "name": "Lab",
  "version": 14
})";

TEST_F(ProjectFileTest, SmallProjectIsWrittenExactly) {
  add("Wall 1");
  // The literal is split because a hex escape takes in all hex digits that follow it: \xaf joined
  // to the c of "code" would become one oversized escape.
  add("\xc3\x9c"
      "n\xc3\xaf"
      "code");
  ProjectDocument doc;
  doc.name = "Lab";
  // 0.3F is not exactly 0.3. Widened to double it is 0.30000001192092896, which is how the
  // expected text shows it here and in the guides.
  doc.grid.scan_color_filter_min_t = 0.3F;
  doc.grid.data_view = DataView::dots;
  doc.grid.scan_color_theme = ScanColorTheme::greyscale;
  doc.vertical_guides = {0.3F};
  // The entities have nothing but a name, so no "components" member appears. One guide is enough
  // to bring in the whole "guides" object, including the empty horizontal list.
  EXPECT_EQ(write_project_json(reg_, doc, props_), kGoldenSmallProject);
}

// A scene that uses every part of the file.
ProjectDocument build_rich_project(ecs::Registry& reg, const animation::PropertyRegistry& props) {
  ProjectDocument doc;
  doc.name = "Warehouse \xe2\x80\x94 east";
  // These four grid values differ from the defaults seen in the small project's text, so a setting
  // lost on the way would show up as a difference after the reload.
  doc.grid.polar_radials = true;
  doc.grid.cluster_min_steps = 7;
  doc.grid.scan_color_scheme = ScanColorScheme::cluster;
  doc.grid.scan_color_scale_policy = ScanColorScalePolicy::fixed;
  // The window is odd on purpose of the comparison: the reader turns an even window of 4 into 5,
  // and the chain read back would then no longer equal this one.
  doc.transformers =
      json::parse(R"([{"type": "median", "params": {"window": 5}, "enabled": false}])");
  doc.vertical_guides = {1.5F, -2.25F};
  doc.horizontal_guides = {0.1F};
  doc.replay.recording = "recordings/run 1.lwr";
  doc.replay.last_frame = 42;
  doc.replay.loop_enabled = true;
  // The loop runs forwards and the bookmark frames are distinct and not negative. The reader swaps
  // a reversed loop and drops repeated or negative bookmarks, so other values would not come back
  // unchanged.
  doc.replay.loop_start = 3;
  doc.replay.loop_end = 9;
  doc.replay.bookmarks = {{5, "door"}, {8, ""}};

  const auto scrap = reg.create();  // leaves a gap in the ids
  // In a fresh registry the wall gets id 1, and the sensor, area and fog get 2, 3 and 4. Ids are
  // not stored, so the loaded entities are 0 to 3, and a track has to find its entity by name.
  const auto wall = reg.create();
  reg.emplace_or_replace(wall, EntityName{"Wall 1"});
  reg.emplace_or_replace(wall, Transform2D{1.0F, 2.0F, 0.5F, 1.0F, 2.0F});
  reg.emplace_or_replace(wall, ShapeGeometry::rectangle(4.0F, 0.3F));
  reg.emplace_or_replace(wall,
                         SurfaceMaterial{0.4F, 0.9F, 0.1F, 0.0F, ScatterMode::diffuse, 0, 45, ""});
  reg.emplace<Obstacle>(wall);
  const auto sensor = reg.create();
  reg.emplace_or_replace(sensor, EntityName{"Scanner"});
  reg.emplace_or_replace(sensor, Transform2D{-3.0F, 0.0F, 1.0F, 1.0F, 1.0F});
  reg.emplace_or_replace(sensor, LidarSensor{"msr1a", 1.5F, std::nullopt});
  const auto area = reg.create();
  reg.emplace_or_replace(area, EntityName{"Zone"});
  reg.emplace_or_replace(area, Transform2D{});
  reg.emplace_or_replace(area, ShapeGeometry::polyline({{0, 0}, {1, 0}, {1, 1}}));
  reg.emplace_or_replace(
      area, DetectionArea{3, DetectionComparison::greater, 2, 10, 20, DetectionFrame::sensor});
  const auto fog = reg.create();
  reg.emplace_or_replace(fog, EntityName{"Fog"});
  reg.emplace_or_replace(fog, Transform2D{5, 5, 0, 1, 1});
  reg.emplace_or_replace(fog, ShapeGeometry::rectangle(2, 2));
  reg.emplace_or_replace(fog, AtmosphericRegion{AtmosphericKind::fog, 0.01F, 3.0F, 0.25F});
  reg.emplace<Disabled>(fog);
  reg.destroy(scrap);

  // Must come before the lookup below, since at() throws when there is no "Default" action yet.
  doc.animation.ensure_active_action();
  auto& act = doc.animation.actions.at("Default");
  // The first key is a Bezier key and carries an outgoing tangent, the second is linear and has
  // none. A tangent on a key that is not Bezier would not survive a save and reload.
  act.track(wall, animation::fnv1a_32("position_x")) = {
      {0, 1, animation::Interpolation::bezier, {}, {2, 0.5F}},
      {30, 4, animation::Interpolation::linear, {}, {}}};
  act.track(fog, animation::fnv1a_32("fog_density")) = {
      {10, 0.3F, animation::Interpolation::constant, {}, {}}};
  // An action without tracks is kept in the file too: the reload expects two actions.
  doc.animation.actions["Alt"] = animation::Action{"Alt", {}};
  doc.animation_settings.muted = {{"Wall 1", "position_x"}};
  doc.animation_settings.fps = 24.0F;
  (void)props;
  return doc;
}

TEST_F(ProjectFileTest, GoldenFileReadBackAndSavedAgainIsIdentical) {
  const ProjectDocument doc = build_rich_project(reg_, props_);
  const fs::path first = dir_ / "golden.lmx";
  ASSERT_TRUE(save_project_file(first, reg_, doc, props_).ok());
  const std::string golden = slurp(first);
  ASSERT_FALSE(golden.empty());
  EXPECT_NE(golden.back(), '\n');

  ecs::Registry loaded;
  // No profile library is given, so the load moves no sensor. A push would change the scanner's
  // transform and with it the second text.
  auto result = load_project_file(first, loaded, nullptr, props_);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const fs::path second = dir_ / "again.lmx";
  // Saves the reloaded scene with the reloaded document. Using doc here would hide whatever the
  // reader lost.
  ASSERT_TRUE(save_project_file(second, loaded, *result, props_).ok());
  EXPECT_EQ(slurp(second), golden);

  // What came back is the same document, not only the same text.
  EXPECT_EQ(result->name, doc.name);
  EXPECT_EQ(result->grid, doc.grid);
  EXPECT_EQ(result->replay, doc.replay);
  EXPECT_EQ(result->vertical_guides, doc.vertical_guides);
  EXPECT_EQ(result->horizontal_guides, doc.horizontal_guides);
  EXPECT_EQ(result->transformers, doc.transformers);
  EXPECT_EQ(result->animation_settings, doc.animation_settings);
  // Just the count is compared, because tracks are keyed by entity id and the ids have shifted:
  // the wall was 1 when saved and is 0 now. The tracks themselves are covered by the identical
  // text.
  EXPECT_EQ(result->animation.actions.size(), 2U);
  // Five entities were created, but the destroyed one leaves no element in the file.
  EXPECT_EQ(loaded.entities().size(), 4U);
}

// Actions compare by entity id, so both documents must come from registries that number their
// entities alike. Two fresh reads do, as each element takes the next id from 0.
void expect_same_document(const ProjectDocument& a, const ProjectDocument& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.grid, b.grid);
  EXPECT_EQ(a.transformers, b.transformers);
  EXPECT_EQ(a.replay, b.replay);
  EXPECT_EQ(a.vertical_guides, b.vertical_guides);
  EXPECT_EQ(a.horizontal_guides, b.horizontal_guides);
  EXPECT_EQ(a.animation_settings, b.animation_settings);
  EXPECT_EQ(a.animation.active, b.animation.active);
  EXPECT_TRUE(a.animation.actions == b.animation.actions);
}

// Opened, saved and opened again, a project is the same document and scene, and a second save
// writes the same text: what the editor opens is what it saves and opens the next time.
void expect_reopens_unchanged(const std::string& text,
                              const animation::PropertyRegistry& properties) {
  // The first read may drop or correct much of the text, so its result, not the input, is the
  // reference for what follows. Comparing with the input would fail for each case that needs a
  // correction.
  ecs::Registry opened;
  const auto first = read_project_json(text, opened, properties);
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string saved = write_project_json(opened, *first, properties);
  ecs::Registry reopened;
  const auto second = read_project_json(saved, reopened, properties);
  // Printing the saved text shows what the writer produced when its own reader refuses it, for
  // instance a number that turned into null.
  ASSERT_TRUE(second.ok()) << second.error().message << "\n" << saved;
  expect_same_document(*first, *second);
  testing::expect_same_scene(opened, reopened);
  // Equal scenes could still be written differently, for example with another rounding, so the
  // text is compared as well.
  EXPECT_EQ(write_project_json(reopened, *second, properties), saved);
}

TEST_F(ProjectFileTest, HostileProjectsReopenAsTheSameProjectAfterASave) {
  // Each text must be accepted by the reader, however odd its values. Single precision ends near
  // 3.4028e38, so 3.5e38 and 1e39 fit a double but overflow a float. JSON has no infinity and the
  // library writes null for it, so such a value has to be replaced or dropped while reading.
  const char* const cases[] = {
      // A weather region on anything but a rectangle, or on no shape.
      R"({"entities":[{"components":{"atmospheric_region":{},"shape":{}}}]})",
      R"({"entities":[{"components":{"atmospheric_region":{"kind":"rain"},"shape":{"type":"ellipse"}}}]})",
      R"({"entities":[{"components":{"atmospheric_region":{},"shape":{"type":"polyline","vertices":[[0,0],[1,0],[1,1]]}}}]})",
      R"({"entities":[{"components":{"atmospheric_region":{"kind":"rain"}}}]})",
      R"({"entities":[{"components":{"atmospheric_region":{"drops_per_m2_per_sec":1e39},"shape":{"type":"rectangle"}}}]})",
      // Grid numbers and guides beyond single precision.
      R"({"grid":{"scan_intensity_max":2e222}})",
      R"({"grid":{"cluster_split_mm":1e39}})",
      R"({"grid":{"scan_distance_min_mm":-1e39,"scan_distance_max_mm":1e39,"scan_intensity_min":-2e222,
                  "polar_cap_default_m":1e39,"scan_color_filter_min_t":-1e39,"scan_color_filter_max_t":1e39,
                  "cluster_min_steps":1e99}})",
      R"({"guides":{"vertical":[1e39,2,-1e39],"horizontal":[-3.5e38]}})",
      // Integers out of their field's range.
      R"({"entities":[{"components":{"renderable":{"layer":1e99}}}]})",
      R"({"entities":[{"components":{"renderable":{"layer":-1e99}}},{"components":{"renderable":{"layer":2147483648}}},
                      {"components":{"renderable":{"layer":-7.9}}}]})",
      R"({"entities":[{"components":{"shape":{"type":"ellipse","segments":1e99},"detection_area":{"output_bit":1e99,"min_step_count":1e99}}},
                      {"components":{"group":{"id":1e99}}},{"components":{"group":{"id":4294967296}}}],
          "replay":{"last_frame":1e99,"loop":{"start":1e99}}})",
      // Material numbers beyond single precision, alone and in the scaling of the fractions.
      R"({"entities":[{"components":{"material":{"reflectivity":3.5e38}}}]})",
      R"({"entities":[{"components":{"material":{"scatter_mode":"retroreflective","retro_gain":1e39}}}]})",
      R"({"entities":[{"components":{"material":{"absorption":1e39,"transmittance":-1e39,"roughness":1e39,"retro_cutoff_deg":-1e39}}}]})",
      R"({"entities":[{"components":{"material":{"reflectivity":3e38,"absorption":3e38}}}]})",
      R"({"entities":[{"components":{"material":{"reflectivity":0.440267682,"absorption":0.708266914}}},
                      {"components":{"material":{"reflectivity":1.75316739,"absorption":0.16008763,"transmittance":1.69773602}}},
                      {"components":{"material":{"reflectivity":2,"absorption":-0.5}}}]})",
      // Parts of a detection area that its file form does not keep.
      R"({"entities":[{"components":{"shape":{"type":"rectangle"},"detection_area":{},"obstacle":true,"material":{"reflectivity":0.1}}}]})",
      R"({"entities":[{"components":{"shape":{"type":"ellipse"},"detection_area":{"line_trigger":"greater"}}},
                      {"components":{"detection_area":{"line_trigger":"greater"}}},
                      {"components":{"shape":{"type":"line","b":[1,0]},"detection_area":{"line_trigger":"greater"}}}]})",
      // Other numbers beyond single precision.
      R"({"entities":[{"components":{"z":1e39}},{"components":{"z":-3.5e38}}]})",
      R"({"entities":[{"components":{"measurement":{"a":[3.4028234e38,-3.4028234e38],"vertex":[1e39,0],"b":[123456.789,0.0005]}}}]})",
      R"({"entities":[{"components":{"sensor":{"scan_plane_tilt_deg":1e39},"annotation_style":{"stroke_px":1e39,"font_pt":-1e39}}}]})",
      // The animation: settings and keys beyond single precision, tangents of keys that are not
      // Bezier keys.
      R"({"entities":[{"name":"W","components":{"transform":{}}}],
          "animation":{"fps":1e39,"start_frame":1e99,"end_frame":-1e99,"current_frame":2.5,
            "actions":{"Default":{"entries":{"W":{
              "position_x":{"keys":[{"t":0,"v":1,"rt":[2,1e39]},{"t":1e39,"v":-1e39,"interp":"linear","lt":[1,1]},
                                    {"t":30,"v":4,"interp":"constant","lt":[3,3],"rt":[1,1]}]},
              "position_y":{"keys":[{"t":0,"v":0,"rt":[1,1]},{"t":10,"v":1,"interp":"linear","lt":[-4,2]},{"t":20,"v":0}]},
              "visibility":{"keys":[{"t":0,"v":1,"lt":[1,1],"rt":[2,2]}]}}}}}}})",
      // Tracks without a key, which playback would still apply.
      R"({"entities":[{"name":"W","components":{"transform":{"x":4}}}],
          "animation":{"actions":{"Default":{"entries":{"W":{"position_x":{"keys":[]},"position_y":{"keys":[7,"k"]}}}}}}})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    expect_reopens_unchanged(text, props_);
  }
}

TEST_F(ProjectFileTest, TopLevelMembersAndWhatIsLeftOut) {
  ProjectDocument doc;
  // An empty scene with a default document. Guides, replay and transformers are left out when they
  // hold nothing, while the entity list is written even if empty.
  const json bare = json::parse(write_project_json(reg_, doc, props_));
  std::vector<std::string> keys;
  // Parsed objects keep their members sorted by key, so this list shows which members exist but
  // cannot prove the order in which they were written.
  for (const auto& [k, v] : bare.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"animation", "entities", "grid", "name", "version"}));
  EXPECT_EQ(bare["entities"], json::array());

  const ProjectDocument rich = build_rich_project(reg_, props_);
  const std::string text = write_project_json(reg_, rich, props_);
  std::vector<std::size_t> positions;
  // Searches the raw text, where the written order is still visible. The newline and exactly two
  // spaces before each key limit the match to top-level members; a nested "name" is indented
  // further. The last entry also requires the closing brace straight after the version.
  for (const char* k :
       {"\n  \"animation\"", "\n  \"entities\"", "\n  \"grid\"", "\n  \"guides\"", "\n  \"name\"",
        "\n  \"replay\"", "\n  \"transformers\"", "\n  \"version\": 14\n}"}) {
    positions.push_back(text.find(k));
    EXPECT_NE(positions.back(), std::string::npos) << k;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(json::parse(text)["replay"],
            json::parse(R"({"recording": "recordings/run 1.lwr", "last_frame": 42,
                            "loop": {"enabled": true, "start": 3, "end": 9},
                            "bookmarks": [{"frame": 5, "label": "door"}, {"frame": 8, "label": ""}]})"));
}

TEST_F(ProjectFileTest, NameThatIsNotUtf8IsSavedWithReplacementCharacters) {
  // The byte 0xff can never occur in UTF-8. The JSON library's default output mode throws on such
  // a byte, yet this save has to succeed.
  add(std::string("Bad \xff") + "name");
  const fs::path file = dir_ / "bad.lmx";
  ASSERT_TRUE(save_project_file(file, reg_, ProjectDocument{}, props_).ok());
  // Loads into the registry that was just saved, so finding one entity also shows that a load
  // replaces the scene instead of adding to it.
  const auto loaded = load_project_file(file, reg_, nullptr, props_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_EQ(reg_.entities().size(), 1U);
  // The bytes ef bf bd are U+FFFD, the replacement character. One bad byte gives one such
  // character and the rest of the name stays.
  EXPECT_EQ(reg_.get<EntityName>(reg_.entities()[0]).name, "Bad \xef\xbf\xbdname");
}

TEST_F(ProjectFileTest, EntitiesAreWrittenInAscendingIdOrder) {
  // Ids grow with each creation and the name carries the loop index, so element i must be named
  // "E" followed by i if the writer goes by ascending id.
  for (int i = 0; i < 50; ++i) add("E" + std::to_string(i));
  const json out = json::parse(write_project_json(reg_, ProjectDocument{}, props_));
  ASSERT_EQ(out["entities"].size(), 50U);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(out["entities"][i]["name"], "E" + std::to_string(i));
}

TEST_F(ProjectFileTest, EntityComponentsThatAreNotWritten) {
  const auto area = add("Area");
  reg_.emplace_or_replace(area, ShapeGeometry::rectangle(1, 1));
  reg_.emplace_or_replace(area, DetectionArea{});
  // A detection area keeps no material, so this component must vanish from the JSON while the area
  // itself stays.
  reg_.emplace_or_replace(area,
                          SurfaceMaterial{0.1F, 0.2F, 0.3F, 0.0F, ScatterMode::diffuse, 0, 45, ""});
  const auto oval = add("Oval");
  // Weather regions belong to rectangles. On an ellipse the region is left out when writing, as
  // the reader would refuse it anyway.
  reg_.emplace_or_replace(oval, ShapeGeometry::ellipse(1, 1));
  reg_.emplace_or_replace(oval, AtmosphericRegion{});
  // With a name as its sole component, the entity has no "components" member. The empty name is
  // still written, although reading an empty name gives the entity no EntityName.
  const auto blank = reg_.create();
  reg_.emplace_or_replace(blank, EntityName{""});

  const json a = entity_to_json(reg_, area);
  EXPECT_TRUE(a["components"].contains("detection_area"));
  EXPECT_FALSE(a["components"].contains("material"));
  EXPECT_FALSE(entity_to_json(reg_, oval)["components"].contains("atmospheric_region"));
  EXPECT_EQ(entity_to_json(reg_, blank), json::parse(R"({"name": ""})"));
}

TEST_F(ProjectFileTest, ReadingEmptyObjectGivesTheDefaultDocument) {
  // Even an empty object is a valid project, so this entity must be gone after the read.
  add("stale");
  const auto result = read("{}");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->name, "Untitled");
  EXPECT_EQ(result->grid, GridSettings{});
  EXPECT_TRUE(result->vertical_guides.empty());
  EXPECT_TRUE(result->replay.is_empty());
  EXPECT_EQ(result->transformers, json::array());
  // The reader adds a "Default" action when the file has none, so that the active action can be
  // used without a null check.
  ASSERT_EQ(result->animation.actions.size(), 1U);
  EXPECT_EQ(result->animation.active_action()->name, "Default");
  EXPECT_TRUE(reg_.entities().empty());
}

TEST_F(ProjectFileTest, ReadFailuresCarryExactMessagesAndLeaveTheSceneAlone) {
  struct Case {
    const char* text;
    std::int16_t code;
    const char* message;
  };
  // The cases go from text that does not parse, through a root of the wrong kind, to single
  // members of the wrong type. In the last two the entities are read before the failure is met,
  // which tests that nothing reaches the registry until the whole project is accepted.
  const Case cases[] = {
      {"", 4,
       "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 1: "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"{} // note", 4,
       "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 4: "
       "syntax error while parsing value - invalid literal; last read: '{} /'; expected end of "
       "input"},
      {"[]", 4, "Root JSON value is not an object"},
      {R"({"version": "14"})", 4,
       "JSON shape error: [json.exception.type_error.302] type must be number, but is string"},
      {R"({"name": 5})", 4,
       "JSON shape error: [json.exception.type_error.302] type must be string, but is number"},
      {R"({"grid": {"snap": 1}})", 4,
       "JSON shape error: [json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"grid": {"data_view": 1}})", 4,
       "JSON shape error: [json.exception.type_error.302] type must be string, but is number"},
      {R"({"entities": [{"name": "ok"}, {"components": {"shape": {"type": "blob"}}}]})", 4,
       "Invalid scene geometry: unknown shape type 'blob'"},
      {R"({"entities": [], "animation": {"fps": "fast"}})", 4,
       "JSON shape error: [json.exception.type_error.302] type must be number, but is string"},
  };
  for (const auto& c : cases) {
    // Starts each case from the same scene with id 0, so one case that damages the registry cannot
    // affect the next.
    reg_.reset();
    const auto keep = add("Keep me");
    // Five different numbers, so that a transform that was reset or had its fields mixed up cannot
    // pass for the old one.
    reg_.emplace_or_replace(keep, Transform2D{1, 2, 3, 4, 5});
    const auto result = read(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().code, c.code) << c.text;
    // Comparing the whole list catches additions as well as losses: the valid entity "ok" that
    // precedes the bad shape must not have been left in the scene.
    ASSERT_EQ(reg_.entities(), std::vector<ecs::Entity>{keep}) << c.text;
    EXPECT_EQ(reg_.get<EntityName>(keep).name, "Keep me");
    EXPECT_EQ(reg_.get<Transform2D>(keep), (Transform2D{1, 2, 3, 4, 5}));
  }
}

TEST_F(ProjectFileTest, VersionAcceptsAnyNumberOrBoolean) {
  // The value is not checked against the current version 14, so 99 opens too. The library converts
  // a boolean to a number, which is why true passes while the string "14" fails in the test above.
  for (const char* text : {R"({"version": 99})", R"({"version": 14})", R"({"version": 1.5})",
                           R"({"version": true})"}) {
    EXPECT_TRUE(read(text).ok()) << text;
  }
}

TEST_F(ProjectFileTest, GridValuesAreCorrected) {
  struct Case {
    const char* grid;
    GridSettings expected;
    std::vector<std::string> warnings;
  };
  // Starts from the defaults and changes what the case names, so each comparison also checks that
  // the other settings stayed untouched.
  const auto with = [](auto change) {
    GridSettings g;
    change(g);
    return g;
  };
  // Two kinds of correction appear. A value merely outside its range is brought to the nearest
  // limit without a word, such as a step count of 99999999999, which becomes 2147483647. A polar
  // cap of zero or less, or a number too large for a float, falls back to its default and is
  // logged.
  const Case cases[] = {
      {R"({"cluster_split_mm": 0.2, "cluster_min_steps": 0, "scan_color_filter_min_t": 0.8, "scan_color_filter_max_t": 0.3})",
       with([](GridSettings& g) {
         // 0.2 and 0 both rise to the lower limit of 1, and the colour filter's ends, given as 0.8
         // and 0.3, are swapped.
         g.cluster_split_mm = 1.0F;
         g.cluster_min_steps = 1;
         g.scan_color_filter_min_t = 0.3F;
         g.scan_color_filter_max_t = 0.8F;
       }),
       {}},
      {R"({"scan_color_filter_min_t": -2, "scan_color_filter_max_t": 7})",
       with([](GridSettings& g) {
         g.scan_color_filter_min_t = 0.0F;
         g.scan_color_filter_max_t = 1.0F;
       }),
       {}},
      // Each end is brought into 0..1 before they are ordered: a low end above 1 must not
      // become a high end above 1 (which the next read would then cut).
      {R"({"scan_color_filter_min_t": 5.3, "scan_color_filter_max_t": 1.0})",
       with([](GridSettings& g) {
         g.scan_color_filter_min_t = 1.0F;
         g.scan_color_filter_max_t = 1.0F;
       }),
       {}},
      {R"({"scan_color_filter_min_t": 1.5, "scan_color_filter_max_t": -2})",
       with([](GridSettings& g) {
         // 1.5 and -2 are first held at 1 and 0 and then swapped, which gives the full range from
         // 0 to 1.
         g.scan_color_filter_min_t = 0.0F;
         g.scan_color_filter_max_t = 1.0F;
       }),
       {}},
      {R"({"polar_cap_default_m": 0})",
       GridSettings{},
       {"scene: grid.polar_cap_default_m=0 is invalid; using 100 default"}},
      {R"({"polar_cap_default_m": -4.5})",
       GridSettings{},
       {"scene: grid.polar_cap_default_m=-4.5 is invalid; using 100 default"}},
      {R"({"polar_cap_default_m": 0.001})",
       with([](GridSettings& g) { g.polar_cap_default_m = 0.001F; }),
       {}},
      {R"({"data_view": "Dots", "scan_color_theme": "rainbow", "scan_color_scheme": "nope"})",
       with([](GridSettings& g) { g.scan_color_theme = ScanColorTheme::rainbow; }),
       {}},
      {R"({"snap": false, "scan_intensity_max": true, "scan_distance_min_mm": 500, "scan_distance_max_mm": 10})",
       with([](GridSettings& g) {
         g.snap = false;
         // A boolean is taken for a number, so true reads as 1. The other way round is an error:
         // "snap" does not accept 1.
         g.scan_intensity_max = 1.0F;
         // Unlike the colour filter, the distance limits are not put in order: 500 and 10 stay as
         // given.
         g.scan_distance_min_mm = 500.0F;
         g.scan_distance_max_mm = 10.0F;
       }),
       {}},
      // Numbers beyond single precision would be saved as null, which no reader takes back.
      {R"({"scan_intensity_max": 2e222, "cluster_split_mm": 1e39})",
       GridSettings{},
       {"scene: grid.scan_intensity_max=2e+222 is invalid; using 62500 default",
        "scene: grid.cluster_split_mm=1e+39 is invalid; using 300 default"}},
      {R"({"scan_distance_min_mm": -1e39, "scan_color_filter_max_t": 1e39, "polar_cap_default_m": 1e39})",
       GridSettings{},
       {"scene: grid.polar_cap_default_m=1e+39 is invalid; using 100 default",
        "scene: grid.scan_distance_min_mm=-1e+39 is invalid; using 0 default",
        "scene: grid.scan_color_filter_max_t=1e+39 is invalid; using 1 default"}},
      {R"({"cluster_min_steps": 99999999999})",
       with([](GridSettings& g) { g.cluster_min_steps = 2147483647; }),
       {}},
  };
  for (const auto& c : cases) {
    // Must be constructed before the read, because it reports the lines logged after its
    // construction.
    testing::LogCapture log;
    const auto result = read(std::string(R"({"grid": )") + c.grid + "}");
    ASSERT_TRUE(result.ok()) << c.grid << ": " << result.error().message;
    EXPECT_EQ(result->grid, c.expected) << c.grid;
    // The order counts as well. Warnings follow the reader's own sequence of settings, not the
    // text: the polar cap stands last in one case but is reported first.
    EXPECT_EQ(log.warnings(), c.warnings) << c.grid;
  }
}

TEST_F(ProjectFileTest, EnumerationTexts) {
  // Numbers that match no enumerator still give a valid text, the same one as the default, so a
  // bad value in memory cannot produce a file that fails to load.
  EXPECT_EQ(to_string(static_cast<DataView>(9)), "lines");
  EXPECT_EQ(to_string(static_cast<ScanColorTheme>(-1)), "red_lava");
  EXPECT_EQ(to_string(ScanColorScalePolicy::auto_frame), "auto_frame");
  EXPECT_EQ(parse_scan_color_theme("blue_green_yellow_red"), ScanColorTheme::blue_green_yellow_red);
  // Texts must match exactly. The trailing blank makes this one unknown, and an unknown text gives
  // the default rather than an error.
  EXPECT_EQ(parse_scan_color_scale_policy("fixed "), ScanColorScalePolicy::auto_session);
  EXPECT_EQ(parse_data_view("polylines"), DataView::polylines);
  for (int i = 0; i < 4; ++i) {
    const auto v = static_cast<ScanColorScheme>(i);
    // A round trip over the values 0 to 3 would fail if two of them shared a text or if one had
    // none of its own.
    EXPECT_EQ(parse_scan_color_scheme(to_string(v)), v);
  }
}

TEST_F(ProjectFileTest, EntitiesGetOneIdPerElementAndTheirTags) {
  const auto result = read(R"({"entities": [
      {"name": "Box", "components": {"shape": {"type": "rectangle", "width": 1, "height": 1}, "unknown": 3}},
      7,
      {"name": 5, "components": {"shape": {"type": "rectangle", "width": 1, "height": 1}, "detection_area": {}}},
      {"name": "", "components": null}]})");
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto ids = reg_.entities();
  std::sort(ids.begin(), ids.end());
  // The element 7 is no object, yet it takes id 1 as a bare entity. An entity's id thus equals its
  // place in the list, whatever stands before it.
  EXPECT_EQ(ids, (std::vector<ecs::Entity>{0, 1, 2, 3}));
  // The file names no obstacle tag for this box: a plain shape gets it while reading. The same
  // shape with a detection area, entity 2, does not.
  EXPECT_TRUE(reg_.has<Obstacle>(0));
  EXPECT_TRUE(reg_.has<Selectable>(0));
  EXPECT_EQ(reg_.get<EntityName>(0).name, "Box");
  EXPECT_FALSE(reg_.has<EntityName>(1));
  EXPECT_FALSE(reg_.has<ShapeGeometry>(1));
  // A name that is not a string is ignored on an entity, whereas the project's own name fails the
  // whole read in that case.
  EXPECT_FALSE(reg_.has<EntityName>(2));
  EXPECT_FALSE(reg_.has<Obstacle>(2));
  EXPECT_TRUE(reg_.has<Selectable>(2));
  EXPECT_FALSE(reg_.has<EntityName>(3));
}

// The selectable tag is not stored: every kind of entity a tool makes selectable gets it back,
// a text note (a label with none of the other five kinds) as well; what no tool makes
// selectable does not. The tools and the reader give the tag by one rule, asked here of the
// entity and of its snapshot alike.
TEST_F(ProjectFileTest, EverythingAToolMakesSelectableIsSelectableAfterASave) {
  struct Case {
    const char* name;
    // Adds what makes up the kind. The entity already has its name and transform by then, so an
    // empty function stands for an entity with nothing more.
    std::function<void(ecs::Registry&, ecs::Entity)> make;
    bool selectable;
  };
  const Case cases[] = {
      {"note",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, TextLabel{"Look here"});
         r.emplace<Annotation>(e);
         r.emplace_or_replace(e, AnnotationStyle{});
       },
       true},
      {"shape",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, ShapeGeometry::rectangle(1.0F, 1.0F));
       },
       true},
      {"arrow",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, ShapeGeometry::line({-1.0F, 0.0F}, {1.0F, 0.0F}));
         r.emplace<Annotation>(e);
         r.emplace_or_replace(e, AnnotationStyle{});
       },
       true},
      {"detection area",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, ShapeGeometry::rectangle(1.0F, 1.0F));
         r.emplace_or_replace(e, DetectionArea{});
       },
       true},
      {"fog region",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, ShapeGeometry::rectangle(1.0F, 1.0F));
         r.emplace_or_replace(e, AtmosphericRegion{});
       },
       true},
      {"sensor", [](ecs::Registry& r, ecs::Entity e) { r.emplace_or_replace(e, LidarSensor{}); },
       true},
      {"measurement",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, Measurement{{0, 0}, {1, 0}, {1, 1}, "", ""});
       },
       true},
      {"transform only", [](ecs::Registry&, ecs::Entity) {}, false},
      {"style and group only",
       [](ecs::Registry& r, ecs::Entity e) {
         r.emplace_or_replace(e, AnnotationStyle{});
         r.emplace_or_replace(e, Group{1, "g", false});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A registry of its own, so that reg_ can serve as the target of the load and the two scenes
    // stay apart.
    ecs::Registry saved;
    const ecs::Entity e = saved.create();
    saved.emplace_or_replace(e, EntityName{c.name});
    saved.emplace_or_replace(e, Transform2D{2.0F, 1.0F, 0.0F, 1.0F, 1.0F});
    c.make(saved, e);
    EXPECT_EQ(is_selectable_kind(saved, e), c.selectable);
    // Taken before the entity in the registry is tagged. A tag found in the snapshot can then come
    // from marking the snapshot alone.
    EntitySnapshot snapshot = capture_snapshot(saved, e);
    EXPECT_EQ(is_selectable_kind(snapshot), c.selectable);
    mark_selectable(snapshot);
    EXPECT_EQ(snapshot.has<Selectable>(), c.selectable);
    mark_selectable(saved, e);
    EXPECT_EQ(saved.has<Selectable>(e), c.selectable);
    const fs::path file = dir_ / (std::string(c.name) + ".lmx");
    ASSERT_TRUE(save_project_file(file, saved, ProjectDocument{}, props_).ok());
    const auto opened = load_project_file(file, reg_, nullptr, props_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // Each load replaces the scene of the previous case, so the count stays at one and front() is
    // the entity just read.
    ASSERT_EQ(reg_.entities().size(), 1U);
    EXPECT_EQ(reg_.has<Selectable>(reg_.entities().front()), c.selectable);
  }
}

// A weather region fills a rectangle; on any other shape (or none) the file holds what a save
// would not write again, and the entity would come back as something else.
TEST_F(ProjectFileTest, AWeatherRegionIsTakenOnlyOnARectangle) {
  struct Case {
    const char* components;
    bool region;
    bool obstacle;
    std::vector<std::string> warnings;
  };
  // A refused region takes nothing else with it: the shape stays and then counts as an ordinary
  // obstacle. An empty shape object reads as a line, hence "not line" in the first warning, and
  // without any shape the entity is left with neither.
  const Case cases[] = {
      {R"({"atmospheric_region": {}, "shape": {}})",
       false,
       true,
       {"scene: atmospheric_region needs a rectangle shape, not line; skipping"}},
      {R"({"atmospheric_region": {"kind": "rain"}, "shape": {"type": "ellipse"}})",
       false,
       true,
       {"scene: atmospheric_region needs a rectangle shape, not ellipse; skipping"}},
      {R"({"atmospheric_region": {}, "shape": {"type": "polyline", "vertices": [[0, 0], [1, 0], [1, 1]]}})",
       false,
       true,
       {"scene: atmospheric_region needs a rectangle shape, not polyline; skipping"}},
      {R"({"atmospheric_region": {"kind": "rain"}})",
       false,
       false,
       {"scene: atmospheric_region needs a rectangle shape, not none; skipping"}},
      {R"({"atmospheric_region": {"kind": "rain"}, "shape": {"type": "rectangle"}})",
       true,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components);
    testing::LogCapture log;
    const auto result =
        read(std::string(R"({"entities": [{"components": )") + c.components + "}]}");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(reg_.has<AtmosphericRegion>(0), c.region);
    EXPECT_EQ(reg_.has<Obstacle>(0), c.obstacle);
    // The entity can be selected exactly when a region or a shape is left. The case with a region
    // and no shape ends up with nothing to select.
    EXPECT_EQ(reg_.has<Selectable>(0), c.region || c.obstacle);
    EXPECT_EQ(log.warnings(), c.warnings);
  }
}

// The parts of an entity that its file form leaves out are not taken from a file either.
TEST_F(ProjectFileTest, WhatASaveLeavesOutIsNotTakenFromAFile) {
  testing::LogCapture log;
  const auto result = read(R"({"entities": [
      {"components": {"shape": {"type": "rectangle"}, "detection_area": {"line_trigger": "greater"},
                      "obstacle": true, "material": {"reflectivity": 0.1}}},
      {"components": {"shape": {"type": "ellipse"}, "detection_area": {"line_trigger": "greater"}}},
      {"components": {"detection_area": {"line_trigger": "greater"}}},
      {"components": {"shape": {"type": "line"}, "detection_area": {"line_trigger": "greater"}}},
      {"components": {"shape": {"type": "rectangle"}, "atmospheric_region":
                        {"kind": "fog", "fog_density": 0.25, "drops_per_m2_per_sec": 9, "drop_section_area_mm2": 7}}},
      {"components": {"shape": {"type": "rectangle"}, "atmospheric_region":
                        {"kind": "rain", "fog_density": 0.25, "drops_per_m2_per_sec": 9, "drop_section_area_mm2": 7}}}]})");
  ASSERT_TRUE(result.ok()) << result.error().message;
  // A detection area's material: no save keeps it, even on an area that is also an obstacle.
  EXPECT_FALSE(reg_.has<SurfaceMaterial>(0));
  // The list has a single entry, so the dropped comparisons and the numbers of the other weather
  // kind must pass without a warning.
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{"scene: material of a detection_area is not kept; skipping"});
  // Only line and polyline areas compare distances, and only theirs keep the comparison.
  EXPECT_EQ(reg_.get<DetectionArea>(0).comparison, DetectionComparison::less);
  EXPECT_EQ(reg_.get<DetectionArea>(1).comparison, DetectionComparison::less);
  EXPECT_EQ(reg_.get<DetectionArea>(2).comparison, DetectionComparison::less);
  // The same text as on the other three areas, but this shape is a line, so here the comparison
  // counts.
  EXPECT_EQ(reg_.get<DetectionArea>(3).comparison, DetectionComparison::greater);
  // A region keeps the numbers of its own kind; the others read as a new region's.
  EXPECT_EQ(reg_.get<AtmosphericRegion>(4),
            (AtmosphericRegion{AtmosphericKind::fog, 0.01F, 3.0F, 0.25F}));
  // The rain region takes 9 and 7 from the file and the density 0.5 from a new region. The fog
  // region above takes 0.25 from the file and leaves 9 and 7 aside.
  EXPECT_EQ(reg_.get<AtmosphericRegion>(5),
            (AtmosphericRegion{AtmosphericKind::rain, 9.0F, 7.0F, 0.5F}));
}

TEST_F(ProjectFileTest, ReplayStateIsReadLeniently) {
  struct Case {
    const char* json_text;
    ProjectReplayState expected;
  };
  // Bad parts fall back one by one instead of failing the read. The loop 40 to 10 becomes 10 to
  // 40, a start of -1 becomes 0, and 2.5 is no frame number and gives 0. Of two bookmarks at frame
  // 7 the first, "x", stays; one without a label gets an empty label; and the order of the list is
  // kept, 7 before 2.
  const Case cases[] = {
      {R"({"last_frame": -5, "loop": {"start": 40, "end": 10}})", {{}, 0, false, 10, 40, {}}},
      {R"({"last_frame": 2.5, "loop": {"enabled": "yes", "start": -1, "end": 3}})",
       {{}, 0, false, 0, 3, {}}},
      {R"({"recording": "a/b.lwr", "bookmarks": [{"frame": 7, "label": "x"}, {"frame": 7, "label": "y"},
           {"frame": 2}, {"frame": -1}, 3]})",
       {"a/b.lwr", 0, false, 0, 0, {{7, "x"}, {2, ""}}}},
      {R"([1, 2])", {}},
      {R"({"recording": 5})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replay_from_json(json::parse(c.json_text)), c.expected) << c.json_text;
  }
  // A default state gives an empty object, in line with the project text having no "replay" member
  // when there is nothing to store.
  EXPECT_EQ(replay_to_json(ProjectReplayState{}), json::object());
}

TEST_F(ProjectFileTest, TransformerChainIsNormalised) {
  const auto result = read(
      R"({"transformers": [{"type": "median", "params": {"window": 4}}, {"type": "no_such_filter"}]})");
  ASSERT_TRUE(result.ok());
  // The unknown type is dropped without failing the read, and the chain goes on with what is left.
  ASSERT_EQ(result->transformers.size(), 1U);
  EXPECT_EQ(result->transformers[0]["type"], "median");
  // The text does not say whether the step is enabled, so it is taken as enabled and the member is
  // filled in. The even window 4 goes up to 5.
  EXPECT_EQ(result->transformers[0]["enabled"], true);
  EXPECT_EQ(result->transformers[0]["params"], json::parse(R"({"window": 5})"));
}

TEST_F(ProjectFileTest, GuidesKeepOnlyNumbers) {
  const auto result =
      read(R"({"guides": {"vertical": [1, "x", 2.5, null, 1e39], "horizontal": 3}})");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->vertical_guides, (std::vector<float>{1.0F, 2.5F}));
  // A guide list that is not an array counts as empty, and does not spoil the vertical list beside
  // it.
  EXPECT_TRUE(result->horizontal_guides.empty());
  // A guide beyond single precision is no place on the canvas: skipped like a non-number.
  const auto far = read(R"({"guides": {"vertical": [-3.5e38], "horizontal": [2e222, 3]}})");
  ASSERT_TRUE(far.ok());
  EXPECT_TRUE(far->vertical_guides.empty());
  EXPECT_EQ(far->horizontal_guides, std::vector<float>{3.0F});
}

TEST_F(ProjectFileTest, SaveCreatesMissingFoldersAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "a" / "b" / "p.lmx";
  ASSERT_TRUE(save_project_file(target, reg_, ProjectDocument{}, props_).ok());
  EXPECT_TRUE(fs::is_regular_file(target));
  // Listing the folder would reveal any helper file that the save had left beside the project.
  EXPECT_EQ(folder_listing(target.parent_path()), std::vector<std::string>{"p.lmx"});
}

TEST_F(ProjectFileTest, SaveAndLoadFailures) {
  spill(dir_ / "plain", "x");
  fs::create_directories(dir_ / "folder.lmx");
  // "plain" is a regular file, so no folder can be made below it, whatever rights the test runs
  // with. The save must fail while creating folders, before it opens anything.
  const fs::path under_file = dir_ / "plain" / "sub" / "p.lmx";
  const auto blocked = save_project_file(under_file, reg_, ProjectDocument{}, props_);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, 3);
  EXPECT_EQ(blocked.error().message,
            "Failed to create directories for " + under_file.string() + ": " +
                std::make_error_code(std::errc::not_a_directory).message());

  const auto onto_folder = save_project_file(dir_ / "folder.lmx", reg_, ProjectDocument{}, props_);
  EXPECT_EQ(onto_folder.error(), core::make_io_error("Could not open file for writing: " +
                                                     (dir_ / "folder.lmx").string()));

  // A folder that takes no new file, whoever asks: the system's reason follows the path.
  const fs::path refused = "/proc/self/p.lmx";
  const auto not_taken = save_project_file(refused, reg_, ProjectDocument{}, props_);
  ASSERT_FALSE(not_taken.ok());
  EXPECT_EQ(not_taken.error().code, 3);
  // The start of the message is pinned, and after it any text will do, because the system's reason
  // may differ from one machine to the next.
  const std::string prefix = "Could not open file for writing: " + refused.string() + ": ";
  EXPECT_EQ(not_taken.error().message.rfind(prefix, 0), 0U) << not_taken.error().message;
  EXPECT_GT(not_taken.error().message.size(), prefix.size()) << not_taken.error().message;

  // A FIFO would block the editor in open, /dev/zero never ends, a huge file would be read
  // into memory whole. A file that is there but refused says why; a missing one is only named.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.lmx").c_str(), 0600), 0);
  spill(dir_ / "huge.lmx", "{");
  // The limit of 64 MiB is 67,108,864 bytes, so 70,000,000 lies just above it. The loader has to
  // refuse the file by its size, before it looks at the text.
  fs::resize_file(dir_ / "huge.lmx", 70u * 1000u * 1000u);  // sparse: costs no disk
  const struct {
    fs::path path;
    // What follows the path in the message. It is empty for the missing file, whose error names
    // the path and no more.
    std::string why;
  } unread[] = {
      {dir_ / "missing.lmx", ""},
      {dir_ / "folder.lmx", ": not a regular file"},
      {dir_ / "fifo.lmx", ": not a regular file"},
      {"/dev/zero", ": not a regular file"},
      {dir_ / "huge.lmx", ": larger than 64 MiB"},
  };
  for (const auto& c : unread) {
    const auto loaded = load_project_file(c.path, reg_, nullptr, props_);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(),
              core::make_io_error("Could not open file for reading: " + c.path.string() + c.why));
  }
}

TEST_F(ProjectFileTest, AFailedSaveKeepsTheFileAlreadyThere) {
  const fs::path target = dir_ / "keep.lmx";
  spill(target, "previous contents");
  // The names alone come to more than 6,000 characters, well over the 4096 bytes allowed below, so
  // the write cannot finish within the limit.
  for (int i = 0; i < 200; ++i) add("Entity with a long enough name " + std::to_string(i));

  // A file-size limit makes the write fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a file passes the limit. Ignored, it lets the
  // write return an error, which is the failure the test wants the save to handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The soft limit alone is lowered. Lowering the hard limit as well would keep an ordinary user
  // from raising it again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = save_project_file(target, reg_, ProjectDocument{}, props_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  // Checked after the limit and the signal handler are back: a failed ASSERT leaves the test at
  // once, and the tests that follow in this process would inherit the small limit.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            core::make_io_error("Failed to write project file: " + target.string()));
  EXPECT_EQ(slurp(target), "previous contents");
  // The old file must be the sole entry, so a partly written helper file has to be cleaned up
  // after the failure too.
  EXPECT_EQ(folder_listing(dir_), std::vector<std::string>{"keep.lmx"});
}

TEST_F(ProjectFileTest, LoadingPushesSensorsOutOfObstaclesWhenTheProfileIsKnown) {
  const auto wall = add("Wall");
  reg_.emplace_or_replace(wall, Transform2D{});
  reg_.emplace_or_replace(wall, ShapeGeometry::line({-10, 0}, {10, 0}));
  reg_.emplace<Obstacle>(wall);
  const auto known = add("Known");
  // The wall runs along y = 0. At 10 mm above it, a housing that reaches 25 mm to each side lies
  // across the wall and has to be moved.
  reg_.emplace_or_replace(known, Transform2D{0.0F, 0.010F, 0.0F, 1, 1});
  reg_.emplace_or_replace(known, LidarSensor{"bench_model", std::nullopt, std::nullopt});
  const auto unknown = add("Unknown");
  reg_.emplace_or_replace(unknown, Transform2D{1.0F, 0.010F, 0.0F, 1, 1});
  // The library has no profile of this name, hence no housing size, and the sensor stays although
  // it sits just as close to the wall.
  reg_.emplace_or_replace(unknown, LidarSensor{"other_model", std::nullopt, std::nullopt});
  const fs::path file = dir_ / "sensors.lmx";
  ASSERT_TRUE(save_project_file(file, reg_, ProjectDocument{}, props_).ok());

  const auto library = bench_library();

  const auto y_of = [](const ecs::Registry& r, const std::string& name) {
    for (const auto e : r.entities()) {
      if (r.has<EntityName>(e) && r.get<EntityName>(e).name == name) return r.get<Transform2D>(e).y;
    }
    // Stands for "not found". The expected heights are all positive, so a missing sensor fails the
    // comparison instead of passing for one.
    return -1.0F;
  };
  ecs::Registry with_library;
  ASSERT_TRUE(load_project_file(file, with_library, &library, props_).ok());
  EXPECT_NEAR(y_of(with_library, "Known"), 0.0256F, 1e-5F);
  EXPECT_FLOAT_EQ(y_of(with_library, "Unknown"), 0.010F);

  ecs::Registry without_library;
  // The same file without a library: no model has a known size, so even the sensor that was pushed
  // above stays at 10 mm.
  ASSERT_TRUE(load_project_file(file, without_library, nullptr, props_).ok());
  EXPECT_FLOAT_EQ(y_of(without_library, "Known"), 0.010F);
}

// A rectangle or an ellipse is a room to a sensor inside it: the scan sees only the outline, so
// a housing that touches no part of it opens where it was saved.
TEST_F(ProjectFileTest, ASensorInsideARectangleOrAnEllipseOpensWhereItWasSaved) {
  const auto square = ShapeGeometry::rectangle(4.0F, 4.0F);
  const auto oval = ShapeGeometry::ellipse(1.0F, 0.6F);
  struct Room {
    const char* name;
    const ShapeGeometry* shape;
    Transform2D sensor;
  };
  // The closest of these still has room. At 1.5 m from the centre the wall is 0.5 m away, while
  // the 50 mm housing reaches about 35 mm from its middle to a corner.
  const Room rooms[] = {
      {"4 x 4 m rectangle, sensor at its centre", &square, Transform2D{0, 0, 0, 1, 1}},
      {"4 x 4 m rectangle, sensor 1.5 m off its centre", &square, Transform2D{1.5F, 0, 0.3F, 1, 1}},
      {"2 x 1.2 m ellipse, sensor at its centre", &oval, Transform2D{0, 0, 0, 1, 1}},
  };
  const auto library = bench_library();
  for (const Room& room : rooms) {
    SCOPED_TRACE(room.name);
    // Ids restart at 0, so the shape is 0 and the sensor 1, in this registry and in the loaded
    // one. That is why the id of the sensor can be used on "opened" below.
    reg_.reset();
    const auto shape = add("Room");
    reg_.emplace_or_replace(shape, Transform2D{});
    reg_.emplace_or_replace(shape, *room.shape);
    reg_.emplace<Obstacle>(shape);
    const auto sensor = add("Sensor");
    reg_.emplace_or_replace(sensor, room.sensor);
    reg_.emplace_or_replace(sensor, LidarSensor{"bench_model", std::nullopt, std::nullopt});
    const fs::path file = dir_ / "room.lmx";
    ASSERT_TRUE(save_project_file(file, reg_, ProjectDocument{}, props_).ok());

    ecs::Registry opened;
    const auto loaded = load_project_file(file, opened, &library, props_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    ASSERT_TRUE(opened.has<Transform2D>(sensor));
    // Compared exactly, not within a tolerance: a push, however small, would count as a failure.
    EXPECT_EQ(opened.get<Transform2D>(sensor), room.sensor);
  }
}

// An obstacle whose extent overflows single precision gives a push of infinite depth; the sensor
// must not be moved to a position that would be saved as null and fail the next load.
TEST_F(ProjectFileTest, APushOutOfAnObstacleBeyondSinglePrecisionLeavesTheSensorWhereItIs) {
  const auto library = bench_library();
  // The stored sizes fit a float, and it is the transform that carries them over the edge: a width
  // of 3e38 scaled by 3 is 9e38, beyond the limit near 3.4e38. The reader has no reason to refuse
  // the numbers, so the overflow first shows up while the push is worked out.
  const char* const cases[] = {
      R"({"entities": [{"components": {"shape": {"type": "rectangle", "width": 3e38, "height": 1},
                                        "transform": {"scale_x": 3}}},
                       {"components": {"sensor": {"device_profile": "bench_model"}, "transform": {"x": 1}}}]})",
      R"({"entities": [{"components": {"shape": {"type": "line", "a": [-3e38, 0], "b": [3e38, 0]},
                                        "transform": {"scale_x": 2, "scale_y": 2}}},
                       {"components": {"sensor": {"device_profile": "bench_model"}, "transform": {"y": 0.01}}}]})",
      R"({"entities": [{"components": {"shape": {"type": "ellipse", "semi_major": 3e38},
                                        "transform": {"scale_y": -3}}},
                       {"components": {"sensor": {"device_profile": "bench_model"}, "transform": {"y": 0.01}}}]})",
  };
  const fs::path file = dir_ / "far.lmx";
  const auto check = [&](const char* text) {
    spill(file, text);
    ecs::Registry loaded;
    const auto opened = load_project_file(file, loaded, &library, props_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // Entity 1 is the sensor, the second element in each text.
    const Transform2D& sensor = loaded.get<Transform2D>(1);
    EXPECT_TRUE(std::isfinite(sensor.x) && std::isfinite(sensor.y));
    // Writes over the input, so the second load reads what the editor would have saved. An
    // infinite coordinate would stand there as null and make that load fail.
    ASSERT_TRUE(save_project_file(file, loaded, *opened, props_).ok());
    ecs::Registry reopened;
    const auto again = load_project_file(file, reopened, &library, props_);
    ASSERT_TRUE(again.ok()) << again.error().message;
    testing::expect_same_scene(loaded, reopened);
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    check(text);
  }
}

// A sensor and the shapes around it, as the editor's tools leave them: each shape named, with a
// material, a colour and the obstacle and selectable tags; the sensor as the editor adds one.
struct Wedge {
  struct Shape {
    ShapeGeometry geometry;
    Transform2D transform;
    bool disabled = false;
    bool hidden = false;
  };
  const char* name;
  std::vector<Shape> shapes;
  // Has to match a model in the library the test loads with; without a profile the sensor would
  // have no housing and would stay put for the wrong reason.
  const char* model;
  Transform2D sensor;
  // What the first Open does to the sensor; no later Open moves it.
  enum class FirstOpen { keeps, moves } first_open;

  void build(ecs::Registry& r) const {
    for (const Shape& s : shapes) {
      const auto e = r.create();
      r.emplace_or_replace(e, EntityName{"Shape " + std::to_string(e + 1)});
      r.emplace_or_replace(e, s.transform);
      r.emplace_or_replace(e, s.geometry);
      r.emplace_or_replace(e, SurfaceMaterial{});
      r.emplace_or_replace(e, Renderable{});
      r.emplace<Obstacle>(e);
      r.emplace<Selectable>(e);
      // The two flags lead to different results. A Disabled shape does not push the sensor, while
      // one that is merely Hidden still does, as the expected first Opens of the two rectangle
      // cases show.
      if (s.disabled) r.emplace<Disabled>(e);
      if (s.hidden) r.emplace<Hidden>(e);
    }
    // Created last, so in a fresh registry its id equals the number of shapes. The test counts on
    // this when it looks the sensor up.
    const auto e = r.create();
    r.emplace_or_replace(e, EntityName{"LiDAR Sensor"});
    r.emplace_or_replace(e, sensor);
    r.emplace_or_replace(e, LidarSensor{model, std::nullopt, std::nullopt});
    r.emplace_or_replace(e, Renderable{0xFF78C850U, 10});
    r.emplace<Selectable>(e);
  }
};

// Saved and opened ten times, the way the editor opens a file (with the library of the built-in
// models): a sensor moves on the first Open at most, one the pushes cannot free never moves, and
// after the first Open each save and Open gives back the scene exactly, and the same text.
TEST_F(ProjectFileTest, ASensorMovesOnTheFirstOpenAtMostAndAWedgedOneNever) {
  const devices::profile::ProfileLibrary library(std::vector<devices::DeviceProfile>{
      devices::profile::builtin_msr1a(), devices::profile::builtin_msr3a(),
      devices::profile::builtin_mwr4c_xt()});
  // A 30 mm room: every way out of one wall runs into the opposite one.
  std::vector<Wedge::Shape> room;
  // Four walls as pairs of corners, going once round the square. The centre is 15 mm from each
  // wall, while an MSR-1A pushed clear of an edge ends up 25.6 mm from it, so no place in the room
  // is free.
  for (const auto& [a, b] : {std::pair<Vec2, Vec2>{{-0.015F, -0.015F}, {0.015F, -0.015F}},
                             {{0.015F, -0.015F}, {0.015F, 0.015F}},
                             {{0.015F, 0.015F}, {-0.015F, 0.015F}},
                             {{-0.015F, 0.015F}, {-0.015F, -0.015F}}}) {
    room.push_back({ShapeGeometry::line(a, b), {}});
  }
  const Wedge wedges[] = {
      // Once moved 7.5, 54.1, 51.6 and 4.1 mm on the first four Opens, then the same three again.
      {"an MWR-4C-XT between a rectangle and an 11-segment ellipse",
       {{ShapeGeometry::rectangle(0.07657F, 0.07889F), {-0.04294F, -0.01171F, 3.12123F, 1, 1}},
        {ShapeGeometry::ellipse(0.06453F, 0.03537F, 11), {-0.03914F, -0.02960F, -1.72339F, 1, 1}}},
       "MWR-4C-XT",
       {-0.0094056F, 0.0018686F, -1.46782F, 1, 1},
       Wedge::FirstOpen::keeps},
      {"an MSR-1A in a 30 mm room", room, "MSR-1A", {0, 0, 0, 1, 1}, Wedge::FirstOpen::keeps},
      {"an MSR-1A straddling a Disabled rectangle's edge",
       {{ShapeGeometry::rectangle(1.0F, 1.0F), {}, true}},
       "MSR-1A",
       {0.5F, 0, 0, 1, 1},
       Wedge::FirstOpen::keeps},
      {"an MSR-3A straddling the edge of a rectangle hidden in the outliner",
       {{ShapeGeometry::rectangle(1.0F, 1.0F), {}, false, true}},
       "MSR-3A",
       {0.5F, 0.1F, 0.3F, 1, 1},
       Wedge::FirstOpen::moves},
      {"an MSR-1A 10 mm over a wall",
       {{ShapeGeometry::line({-10, 0}, {10, 0}), {}}},
       "MSR-1A",
       {0, 0.01F, 0, 1, 1},
       Wedge::FirstOpen::moves},
  };
  const fs::path file = dir_ / "wedge.lmx";
  for (const Wedge& wedge : wedges) {
    SCOPED_TRACE(wedge.name);
    reg_.reset();
    wedge.build(reg_);
    ASSERT_TRUE(save_project_file(file, reg_, ProjectDocument{}, props_).ok());
    // Takes the scene over as the reference for the first Open. reg_ is reset at the top of the
    // next round before it is used again.
    ecs::Registry previous = std::move(reg_);
    std::string previous_text;
    for (int open = 1; open <= 10; ++open) {
      SCOPED_TRACE(open);
      ecs::Registry opened;
      const auto loaded = load_project_file(file, opened, &library, props_);
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      // From the second Open on, nothing may change for any wedge. On the first, the sensors
      // expected to keep their place must already match the scene as built.
      if (open > 1 || wedge.first_open == Wedge::FirstOpen::keeps) {
        testing::expect_same_scene(previous, opened);
      } else {
        const ecs::Entity sensor = static_cast<ecs::Entity>(wedge.shapes.size());
        EXPECT_NE(opened.get<Transform2D>(sensor), previous.get<Transform2D>(sensor));
      }
      // Overwrites the file with the scene just opened, so the next Open starts from the moved
      // sensor. Opening the first file ten times would not show a sensor that creeps a little
      // further each time.
      ASSERT_TRUE(save_project_file(file, opened, *loaded, props_).ok());
      const std::string text = slurp(file);
      // The first Open may move the sensor and so change the text, and there is no earlier text to
      // compare it with yet.
      if (open > 1) {
        EXPECT_EQ(text, previous_text);
      }
      previous_text = text;
      previous = std::move(opened);
    }
  }
}

// A 1 x 1 m box with an MSR-1A straddling its right edge: an Open pushes the sensor 25.6 mm off
// the edge only when the box is there for the first scan, that is with the active action applied
// at the frame the playhead opens at (its saved frame, held within the playback range).
TEST_F(ProjectFileTest, AnOpenPushesASensorOnlyOffAShapeTheAnimationShowsAtTheOpeningFrame) {
  namespace an = animation;
  using Keys = std::vector<an::Keyframe>;
  const auto key = [](float t, float v) {
    return an::Keyframe{t, v, an::Interpolation::linear, {}, {}};
  };
  struct Case {
    const char* what;
    const char* property;
    Keys keys;
    std::int32_t current_frame;
    bool in_another_action;
    // Whether the Open should move the sensor, which is the case when the box stands at its saved
    // place and is shown at the opening frame.
    bool pushed;
  };
  // Visibility does not fade in between keys. A linear blend from 0 to 1 would give about 0.44 at
  // frame 5 of 1 to 10 and 0.83 at frame 250 of 1 to 300, yet both cases expect the box to be off
  // still. It appears at the key that turns it on.
  const Case cases[] = {
      {"no key: the box is there", "visibility", {}, 1, false, true},
      {"visibility keyed off", "visibility", {key(1, 0)}, 1, false, false},
      {"visibility keyed on", "visibility", {key(1, 1)}, 1, false, true},
      {"off until frame 10, opened at 5", "visibility", {key(1, 0), key(10, 1)}, 5, false, false},
      {"off until frame 10, opened at 20", "visibility", {key(1, 0), key(10, 1)}, 20, false, true},
      // The saved frame lies past the range's end (250): the playhead opens at 250.
      {"off until frame 300, saved at 400",
       "visibility",
       {key(1, 0), key(300, 1)},
       400,
       false,
       false},
      {"enabled keyed off", "enabled", {key(1, 0)}, 1, false, false},
      {"moved 5 m away", "position_x", {key(1, 5)}, 1, false, false},
      {"visibility keyed off in an action that is not active",
       "visibility",
       {key(1, 0)},
       1,
       true,
       true},
  };
  const devices::profile::ProfileLibrary library(
      std::vector<devices::DeviceProfile>{devices::profile::builtin_msr1a()});
  const fs::path file = dir_ / "animated_box.lmx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg_.reset();
    const auto box = add("Box");
    reg_.emplace_or_replace(box, Transform2D{});
    reg_.emplace_or_replace(box, ShapeGeometry::rectangle(1.0F, 1.0F));
    reg_.emplace<Obstacle>(box);
    const auto sensor = add("LiDAR Sensor");
    reg_.emplace_or_replace(sensor, Transform2D{0.5F, 0.0F, 0.0F, 1, 1});
    reg_.emplace_or_replace(sensor, LidarSensor{"MSR-1A", std::nullopt, std::nullopt});
    ProjectDocument doc;
    // Makes the "Default" action before active_action() is dereferenced below. It stays the active
    // one even when the keys go into "Walk".
    doc.animation.ensure_active_action();
    an::Action& action =
        c.in_another_action ? doc.animation.actions["Walk"] : *doc.animation.active_action();
    // Looking up "Walk" creates an action that has no name of its own yet, so it is named after
    // its key in the map.
    action.name = c.in_another_action ? "Walk" : action.name;
    // Without keys no track is asked for at all, since a track that exists but is empty would be a
    // different case from a box that is not animated.
    if (!c.keys.empty()) action.track(box, an::fnv1a_32(c.property)) = c.keys;
    doc.animation_settings.current_frame = c.current_frame;
    ASSERT_TRUE(save_project_file(file, reg_, doc, props_).ok());

    ecs::Registry opened;
    const auto loaded = load_project_file(file, opened, &library, props_);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    const Transform2D& placed = opened.get<Transform2D>(sensor);
    // The edge the sensor straddles runs along y, so a push goes along x and leaves y at exactly
    // 0.
    EXPECT_EQ(placed.y, 0.0F);
    if (c.pushed) {
      // The edge is at x = 0.5. The distance is taken without its sign, because a push into the
      // box and one away from it both clear the edge.
      EXPECT_NEAR(std::fabs(placed.x - 0.5F), 0.0256F, 1e-5F);
    } else {
      EXPECT_EQ(placed.x, 0.5F);
    }
    // The Open changes nothing but the sensor's place: the box is stored as it was saved.
    EXPECT_EQ(opened.get<Transform2D>(box), Transform2D{});
    // The loader has to work out the opening frame to decide on the push, but what the animation
    // sets there must not stay behind as components that the next save would write.
    EXPECT_FALSE(opened.has<Visible>(box));
    EXPECT_FALSE(opened.has<Disabled>(box));
  }
}

// A file may hold a shape that reaches beyond the scene's bounds. The loader keeps it, so that a
// save writes it back as it was, and the log says that the scan leaves it out.
TEST_F(ProjectFileTest, AShapeBeyondTheScenesBoundsIsKeptAndTheLogSaysTheScanLeavesItOut) {
  const fs::path file = dir_ / "far.lmx";
  spill(file, R"({"entities": [
      {"name": "Far wall",
       "components": {"shape": {"type": "line", "a": [-1e38, 2], "b": [1e38, 2]},
                      "transform": {}}},
      {"components": {"shape": {"type": "rectangle", "width": 4, "height": 4},
                      "transform": {"x": 99999}}},
      {"name": "Near wall",
       "components": {"shape": {"type": "line", "a": [-10, 2], "b": [10, 2]}, "transform": {}}},
      {"name": "Far note",
       "components": {"shape": {"type": "line", "a": [-1e38, 2], "b": [1e38, 2]},
                      "annotation": true, "transform": {}}}]})");
  // Starts after the file is written and before the load, so it holds the warnings of this first
  // load and not those of the later one.
  const testing::LogCapture log;
  const auto loaded = load_project_file(file, reg_, nullptr, props_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  // The 4 m rectangle at x = 99999 spans 99997 to 100001. Its right, top and bottom sides touch
  // the far end and are left out, and the left side remains: 3 of 4. Having no name, it is
  // reported by its id. The near wall is within bounds, and the far note is an annotation, for
  // which no warning is expected.
  EXPECT_EQ(log.warnings(),
            (std::vector<std::string>{
                "scene: shape 'Far wall' reaches beyond 100000 m; the simulation leaves 1 of its 1 "
                "segment(s) out",
                "scene: shape entity 1 reaches beyond 100000 m; the simulation leaves 3 of its 4 "
                "segment(s) out"}));
  ASSERT_TRUE(reg_.has<ShapeGeometry>(0));
  // The coordinates must come back unclamped. Cutting the wall to the bounds would change the
  // user's file on the next save.
  EXPECT_EQ(reg_.get<ShapeGeometry>(0), ShapeGeometry::line({-1e38F, 2}, {1e38F, 2}));

  ASSERT_TRUE(save_project_file(file, reg_, *loaded, props_).ok());
  // A second registry keeps the first scene for the comparison, which shows that a save and
  // another load preserve the oversized shapes too.
  ecs::Registry reopened;
  ASSERT_TRUE(load_project_file(file, reopened, nullptr, props_).ok());
  testing::expect_same_scene(reg_, reopened);
}

}  // namespace
}  // namespace kv::scene
