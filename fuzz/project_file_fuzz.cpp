// Project-file text into the project reader, as the editor opens a *.lmx file: the document,
// every component codec and the animation reader, then the sensor placement a load with a
// profile library runs and the animation applied at a few frames. Whatever the text, reading
// ends in a project or one error, and a failed read leaves the caller's scene as it was. A
// project that was read (and one that was loaded, its sensors placed) is written again, and
// that text reads back to the same document and scene and is written again byte for byte:
// what the editor saves from an opened project is what it opens the next time. The loaded one
// is opened again through the loader with the same library, as the editor's next Open does, so
// that a sensor the first Open left standing clear is never moved by the second.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kv/animation/animation_model.h"
#include "kv/core/error.h"
#include "kv/core/result.h"
#include "kv/core/vec2.h"
#include "kv/core/logging.h"
#include "kv/devices/profile_library.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "kv/scene/sensor_placement.h"
#include "kv/transformers/builtin_transformers.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;

void check(bool condition) {
  if (!condition) std::abort();
}

animation::PropertyRegistry& properties() {
  static animation::PropertyRegistry registry;
  return registry;
}

const devices::profile::ProfileLibrary& profiles() {
  static const devices::profile::ProfileLibrary library;
  return library;
}

// A private folder in memory when the machine has one: the file is written once an input.
fs::path& project_path() {
  static fs::path path;
  return path;
}

// A scene that a failed read must leave exactly as it was.
void fill_before(ecs::Registry& registry) {
  const auto e = registry.create();
  registry.emplace_or_replace(e, scene::EntityName{"before"});
}

bool is_before(const ecs::Registry& registry) {
  const auto live = registry.entities();
  return live.size() == 1 && registry.has<scene::EntityName>(live[0]) &&
         registry.get<scene::EntityName>(live[0]).name == "before";
}

// Every component kind, saved or not, compared by value: the same live ids with the same
// components.
template <typename... T>
bool same_components(const ecs::Registry& a, const ecs::Registry& b, ecs::Entity e) {
  return ((a.has<T>(e) == b.has<T>(e) && (!a.has<T>(e) || a.get<T>(e) == b.get<T>(e))) && ...);
}

bool same_scene(const ecs::Registry& a, const ecs::Registry& b) {
  std::vector<ecs::Entity> ids = a.entities();
  std::vector<ecs::Entity> other = b.entities();
  std::sort(ids.begin(), ids.end());
  std::sort(other.begin(), other.end());
  if (ids != other) return false;
  return std::all_of(ids.begin(), ids.end(), [&](ecs::Entity e) {
    using namespace kv::scene;
    return same_components<Transform2D, ShapeGeometry, SurfaceMaterial, LidarSensor, Measurement,
                           DetectionArea, AtmosphericRegion, AnnotationStyle, Renderable, TextLabel,
                           EntityName, Group, ZOrder, Visible, Obstacle, Annotation, Selectable,
                           Selected, Hovered, Hidden, Disabled>(a, b, e);
  });
}

bool same_document(const scene::ProjectDocument& a, const scene::ProjectDocument& b) {
  return a.name == b.name && a.grid == b.grid && a.transformers == b.transformers &&
         a.replay == b.replay && a.vertical_guides == b.vertical_guides &&
         a.horizontal_guides == b.horizontal_guides &&
         a.animation_settings == b.animation_settings && a.animation.active == b.animation.active &&
         a.animation.actions == b.animation.actions;
}

// The text opened as the editor opens a file: written to disk, then loaded with the library.
core::Result<scene::ProjectDocument> open_text(std::string_view text, ecs::Registry& registry) {
  {
    std::ofstream out(project_path(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  return scene::load_project_file(project_path(), registry, &profiles(), properties());
}

// Whether the placement leaves every sensor it knows the model of where it stands. Each sensor's
// own correction ends free or where it was, so the next Open leaves it there; only a sensor that
// carries an obstacle shape of its own can move an outline another sensor was corrected against,
// and the next Open may correct that one again.
bool sensors_at_rest(const ecs::Registry& registry) {
  const auto* sensors = registry.find_pool<scene::LidarSensor>();
  if (sensors == nullptr) return true;
  return std::all_of(sensors->entities().begin(), sensors->entities().end(), [&](ecs::Entity e) {
    if (!registry.has<scene::Transform2D>(e)) return true;
    const auto profile = profiles().find(registry.get<scene::LidarSensor>(e).device_profile);
    if (!profile) return true;
    const auto& t = registry.get<scene::Transform2D>(e);
    const core::Vec2 p = scene::resolve_sensor_overlap(
        registry, e, {t.x, t.y}, t.rotation, profile->body.width_mm, profile->body.depth_mm);
    return p.x == t.x && p.y == t.y;
  });
}

enum class Reopen { read, open };

// Saved and read (or opened) again, the project is the same, and a second save writes the same
// text.
void check_reopens_unchanged(const ecs::Registry& registry, const scene::ProjectDocument& document,
                             Reopen how) {
  const std::string saved = scene::write_project_json(registry, document, properties());
  ecs::Registry again;
  const auto reread = how == Reopen::read ? scene::read_project_json(saved, again, properties())
                                          : open_text(saved, again);
  check(reread.ok());
  check(same_document(document, *reread));
  check(same_scene(registry, again));
  check(scene::write_project_json(again, *reread, properties()) == saved);
}

// What playback does at a frame: every track of the active action sampled and set.
void apply_animation(ecs::Registry& registry, const animation::AnimationData& data, float frame) {
  const animation::Action* action = data.active_action();
  if (action == nullptr) return;
  for (const auto& [entity, tracks] : action->tracks) {
    if (!registry.alive(entity)) continue;
    for (const auto& track : tracks) {
      const auto* property = properties().find(track.property_id);
      if (property == nullptr || !property->applies_to(registry, entity)) continue;
      property->set(registry, entity, animation::sample_keys(track.keys, frame));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core::logger()->set_level(spdlog::level::off);
  transformers::register_builtin_transformers();
  scene::register_builtin_properties(properties());
  std::error_code ec;
  fs::path root = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  root /= "kv_fuzz_project_" + std::to_string(::getpid());
  fs::create_directories(root, ec);
  project_path() = root / "project.lmx";
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(project_path().parent_path(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ecs::Registry registry;
  fill_before(registry);
  const auto read = scene::read_project_json(text, registry, properties());
  if (!read.ok()) {
    check(read.error().code == core::kParseError);
    check(!read.error().message.empty() && read.error().message.size() <= 512);
    check(is_before(registry));
    return 0;
  }

  check_reopens_unchanged(registry, *read, Reopen::read);

  // The editor opens files through the loader, which also moves sensors off obstacles.
  ecs::Registry loaded;
  const auto load = open_text(text, loaded);
  check(load.ok());
  check_reopens_unchanged(loaded, *load, sensors_at_rest(loaded) ? Reopen::open : Reopen::read);

  const auto& settings = load->animation_settings;
  for (const auto frame : {settings.start_frame, settings.current_frame, settings.end_frame}) {
    apply_animation(loaded, load->animation, static_cast<float>(frame));
  }
  return 0;
}
