// The real kv_editor opening a project whose action keys one property with a step, a linear
// and a bezier key: the animation panel's track area shows the three diamonds in their colours.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "kv/animation/animation_model.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_document.h"
#include "kv/scene/project_file.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;

constexpr int kStripWidth = 48;
constexpr int kListColumn = 240;

struct KeyColour {
  const char* interpolation;
  std::uint32_t rgb;
};
constexpr std::array<KeyColour, 3> kKeyColours{{
    {"step", 0xC48AE2},
    {"linear", 0x8CCEFF},
    {"bezier", 0xE4B266},
}};

class AnimationKeysWindow : public EditorProgramFixture {
 protected:
  // A box whose x is keyed at frames 10 (step), 30 (linear) and 50 (bezier).
  fs::path write_keyed_project() {
    namespace sc = kv::scene;
    namespace an = kv::animation;
    kv::ecs::Registry registry;
    const kv::ecs::Entity box = registry.create();
    registry.emplace_or_replace(box, sc::Transform2D{2.0F, 1.0F, 0.0F, 1.0F, 1.0F});
    registry.emplace_or_replace(box, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
    registry.emplace_or_replace(box, sc::EntityName{"Keyed box"});
    sc::ProjectDocument document;
    document.name = "Keyed";
    document.animation.ensure_active_action();
    auto& keys = document.animation.active_action()->track(box, an::fnv1a_32("position_x"));
    keys.push_back(an::Keyframe{10.0F, 0.0F, an::Interpolation::constant, {}, {}});
    keys.push_back(an::Keyframe{30.0F, 1.0F, an::Interpolation::linear, {}, {}});
    keys.push_back(an::Keyframe{50.0F, 2.0F, an::Interpolation::bezier, {}, {}});
    an::PropertyRegistry properties;
    sc::register_builtin_properties(properties);
    const fs::path path = dir_.path() / "keyed.lmx";
    const auto saved = sc::save_project_file(path, registry, document, properties);
    EXPECT_TRUE(saved.ok()) << saved.error().message;
    return path;
  }
};

// Pixels of the colour (within a small distance, for the diamonds' smoothed edges) in the box.
int count_near(const Grab& g, std::uint32_t rgb, int x0, int y0, int x1, int y1) {
  int hits = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, g.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, g.width); ++x) {
      hits += channel_distance(g.at(x, y), rgb) <= 6 ? 1 : 0;
    }
  }
  return hits;
}

TEST_F(AnimationKeysWindow, TrackAreaShowsEachInterpolationsDiamond) {
  const fs::path project = write_keyed_project();
  std::vector<std::string> args = default_args();
  args.push_back(project.string());
  Started shown = start_shown(args);
  ASSERT_NE(shown.window, 0U) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.first) << shown.run->out() << shown.run->err();
  ASSERT_TRUE(shown.place.has_value());

  // The animation panel is the layout's bottom leaf, between the icon strips and below the
  // canvas's leaf; its track area starts right of the 240-px channel list.
  const int panel_top = shown.place->y + shown.place->height;
  const int track_left = kStripWidth + kListColumn;
  const int track_right = shown.first->width - kStripWidth;
  std::array<int, 3> hits{};
  const auto frame = wait_for_frame(display_.get(), shown.window, 60s, [&](const Grab& g) {
    for (std::size_t i = 0; i < kKeyColours.size(); ++i) {
      hits[i] = count_near(g, kKeyColours[i].rgb, track_left, panel_top, track_right, g.height);
    }
    return std::all_of(hits.begin(), hits.end(), [](int n) { return n >= 12; });
  });
  if (frame) write_png(*frame, "animation-keys-diamonds.png");
  for (std::size_t i = 0; i < kKeyColours.size(); ++i) {
    EXPECT_GE(hits[i], 12) << kKeyColours[i].interpolation << "\n" << shown.run->out();
  }
  close_window(display_.get(), shown.window);
  EXPECT_EQ(shown.run->wait_exit(60s), 0) << shown.run->out() << shown.run->err();
}

}  // namespace
