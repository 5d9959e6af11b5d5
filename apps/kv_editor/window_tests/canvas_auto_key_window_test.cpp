// A crate dragged with the select tool in the real kv_editor under its own X server, with
// auto-key on (the default) while the timeline plays: playback pauses, the new pose is keyed at
// the playhead and so outlives a move of the playhead, undo and redo take the key back and give
// it again, and the key is in the saved project when it is opened again. Where the timeline's
// buttons lie is laid out headless with the editor's own drawing code over a document of its own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/animation/animation_model.h"
#include "kv/ecs/registry.h"
#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_document.h"
#include "kv/scene/project_file.h"
#include "panels/editor_frame_layout.h"
#include "timeline/animation_panel_draw.h"
#include "view_models/animation_panel_view_model.h"
#include "view_models/canvas_camera.h"
#include "view_models/tests/scene_models_fixture.h"
#include "window_tests/editor_program_harness.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;
namespace sc = kv::scene;

constexpr int kCanvasAutoKeyWidth = 1280;
constexpr int kCanvasAutoKeyHeight = 720;
// The crate stands at A, keyed there at frame 1; the drag takes it to B, whole metres away, so
// that both places look alike without it (the grid repeats every metre).
constexpr float kAx = 2.0F;
constexpr float kAy = 1.0F;
constexpr float kBx = -2.0F;
constexpr float kBy = -2.0F;
// Far from the dark canvas and its grid, and not the red of the scan's rays: 0xFFD040 as the
// store packs it.
constexpr std::uint32_t kCrateColour = 0xFF40D0FFU;

// One 1 m crate at A whose position is keyed at frame 1 only, in a range long enough to play
// through the whole test.
void write_keyed_crate(const fs::path& path) {
  namespace an = kv::animation;
  kv::ecs::Registry registry;
  const auto crate = registry.create();
  registry.emplace_or_replace(crate, sc::EntityName{"Crate"});
  registry.emplace_or_replace(crate, sc::Transform2D{kAx, kAy, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(crate, sc::ShapeGeometry::rectangle(1.0F, 1.0F));
  registry.emplace_or_replace(crate, sc::Renderable{kCrateColour, 0});
  registry.emplace<sc::Obstacle>(crate);
  registry.emplace<sc::Selectable>(crate);
  sc::ProjectDocument document;
  document.animation.ensure_active_action();
  auto* action = document.animation.active_action();
  action->track(crate, an::fnv1a_32("position_x"))
      .push_back(an::Keyframe{1.0F, kAx, an::Interpolation::bezier, {}, {}});
  action->track(crate, an::fnv1a_32("position_y"))
      .push_back(an::Keyframe{1.0F, kAy, an::Interpolation::bezier, {}, {}});
  document.animation_settings.start_frame = 1;
  document.animation_settings.end_frame = 100000;
  document.animation_settings.current_frame = 1;
  an::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  ASSERT_TRUE(sc::save_project_file(path, registry, document, properties).ok());
}

// The keys of one of the crate's properties in a saved project, as (time, value).
std::vector<std::pair<float, float>> crate_keys(const std::string& text, const char* property) {
  return saved_keys(text, "Crate", property);
}

// The key after frame 1 of both position tracks, when each has exactly one and they agree on
// the time.
struct MovedKey {
  float t = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
};
std::optional<MovedKey> moved_key(const std::string& text) {
  const auto xs = crate_keys(text, "position_x");
  const auto ys = crate_keys(text, "position_y");
  std::optional<MovedKey> found;
  for (const auto& [t, v] : xs) {
    if (t <= 1.5F) continue;
    if (found) return std::nullopt;
    found = MovedKey{t, v, 0.0F};
  }
  if (!found) return std::nullopt;
  int matching = 0;
  for (const auto& [t, v] : ys) {
    if (t <= 1.5F) continue;
    if (t != found->t) return std::nullopt;
    found->y = v;
    ++matching;
  }
  return matching == 1 ? found : std::nullopt;
}

// The animation panel's header as the editor draws it, over a document of its own: where its
// buttons are in a window of the default size with the default layout.
class AnimationHeaderPane final : public ed::ui::IPanel {
 public:
  AnimationHeaderPane() : model_(*document_.service, document_.playhead, document_.properties) {
    document_.document.animation.ensure_active_action();
    model_.reload_from_document();
  }
  std::string_view id() const override { return "animation"; }
  std::string_view title() const override { return "Animation"; }
  std::string_view icon() const override { return ""; }
  void draw_header() override { ed::draw_animation_header(context_, model_); }
  void draw_body() override {}
  bool is_visible() const override { return true; }
  int window_flags() const override { return 0; }
  int body_flags() const override { return ImGuiWindowFlags_NoScrollbar; }
  float min_width() const override { return 0.0F; }

 private:
  ed::test::SceneModelsDocument document_;
  ed::AnimationPanelViewModel model_;
  ed::AnimationPanelContext context_;
};

struct TimelinePlaces {
  std::pair<int, int> play;
  std::pair<int, int> jump_to_end;
  int pane_top = 0;
  int pane_bottom = 0;
};

std::optional<TimelinePlaces> timeline_places() {
  const EditorGuiMetrics m = editor_gui_metrics();
  const DefaultPanes panes = default_panes(m, static_cast<float>(kCanvasAutoKeyWidth),
                                           static_cast<float>(kCanvasAutoKeyHeight));
  HeadlessEditorGui gui(
      ImVec2(static_cast<float>(kCanvasAutoKeyWidth), static_cast<float>(kCanvasAutoKeyHeight)));
  AnimationHeaderPane pane;
  const float top = panes.top + panes.upper_height + kBar;
  const auto draw = [&] {
    ed::draw_panel_body(pane, ed::LayoutRect{kStrip, top, panes.area_width, panes.animation});
  };
  // The header breaks into rows by the widths its groups took the frame before.
  for (int i = 0; i < 3; ++i) gui.frame(draw);
  const auto play = gui.text_centre(U"\uE037");
  const auto end = gui.text_centre(U"\uE5DD");
  if (!play || !end) return std::nullopt;
  return TimelinePlaces{*play, *end, static_cast<int>(top),
                        static_cast<int>(top + panes.animation)};
}

class CanvasAutoKeyWindow : public EditorProgramFixture {
 protected:
  // The window pixel of a world point under the saved camera (zoom 1 at the origin).
  std::pair<int, int> pixel_of(const CanvasPlace& place, float wx, float wy) const {
    const ed::CanvasCamera camera;
    const auto s = camera.world_to_screen({wx, wy}, static_cast<float>(place.width),
                                          static_cast<float>(place.height));
    return {place.x + static_cast<int>(std::lround(s.x)),
            place.y + static_cast<int>(std::lround(s.y))};
  }
  // How many pixels of the crate lie within 0.7 m of (wx, wy): bright ones that are not the
  // red of the scan's rays (the crate's own colour, or the selection's gizmo once picked).
  int crate_pixels(const Grab& g, const CanvasPlace& place, float wx, float wy) const {
    const auto [x0, y0] = pixel_of(place, wx - 0.7F, wy + 0.7F);
    const auto [x1, y1] = pixel_of(place, wx + 0.7F, wy - 0.7F);
    int hits = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t c = g.at(x, y);
        const int r = static_cast<int>((c >> 16) & 0xFF);
        const int green = static_cast<int>((c >> 8) & 0xFF);
        hits += channel_distance(c, kDarkBackground) > 60 && r <= green + 60 ? 1 : 0;
      }
    }
    return hits;
  }
  // Waits for a frame that shows the crate at (wx, wy) and not at the other place.
  std::optional<Grab> wait_for_crate(const Started& s, bool at_b, std::chrono::seconds within) {
    return wait_for_frame(display_.get(), s.window, within, [&](const Grab& g) {
      const int a = crate_pixels(g, *s.place, kAx, kAy);
      const int b = crate_pixels(g, *s.place, kBx, kBy);
      return at_b ? b >= 40 && a == 0 : a >= 40 && b == 0;
    });
  }
  // Whether the animation pane changes within `within`: the frame field counts on while the
  // timeline plays.
  bool pane_changes(Window w, const TimelinePlaces& at, std::chrono::milliseconds within) {
    const auto first = grab(display_.get(), w);
    if (!first) return false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      const auto now = grab(display_.get(), w);
      if (now && share_changed_within(*first, *now, static_cast<int>(kStrip), at.pane_top,
                                      kCanvasAutoKeyWidth - static_cast<int>(kStrip),
                                      at.pane_bottom) > 0.0) {
        return true;
      }
    }
    return false;
  }
  // Where the pointer rests between steps: bare canvas, clear of its overlays (the tool strip,
  // the view buttons, the pointer's read-out), so that the next press there or nearby is the
  // canvas's whichever frame last saw the pointer.
  static void rest(FakeInput& input, const CanvasPlace& place) {
    input.move(place.x + place.width - 30, place.y + place.height / 2 + 40);
  }
  // Ctrl+S with the pointer over the canvas; the text of the file once it was replaced.
  std::optional<std::string> save(FakeInput& input, const CanvasPlace& place,
                                  const fs::path& path) {
    rest(input, place);
    if (!save_and_wait(input, path)) return std::nullopt;
    return read_all(path);
  }
};

TEST_F(CanvasAutoKeyWindow, ADragKeysThePoseAtThePausedPlayheadAsAnUndoStepThatIsSaved) {
  const fs::path project = dir_.path() / "crate.lmx";
  ASSERT_NO_FATAL_FAILURE(write_keyed_crate(project));
  const auto at = timeline_places();
  ASSERT_TRUE(at) << "the timeline's Play and Jump to end buttons were not laid out";
  auto args = default_args();
  args.push_back(project.string());

  {
    Started shown = start_shown(args, kCanvasAutoKeyWidth);
    auto& run = shown.run;
    ASSERT_NE(shown.window, 0U) << run->out() << run->err();
    ASSERT_TRUE(shown.first) << run->out() << run->err();
    const CanvasPlace place = *shown.place;
    ASSERT_TRUE(wait_for_crate(shown, false, 60s)) << "no crate at its first place";
    FakeInput input(display_.get(), shown.window);
    const auto rest = [&] { CanvasAutoKeyWindow::rest(input, place); };

    // Play: the frame field counts on.
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; ++attempt) {
      input.click(at->play.first, at->play.second);
      rest();
      playing = pane_changes(shown.window, *at, 5s);
    }
    ASSERT_TRUE(playing) << "the timeline did not start playing";

    // The drag: the crate goes to B and stays there while the playhead would run on.
    const auto [ax, ay] = pixel_of(place, kAx, kAy);
    const auto [bx, by] = pixel_of(place, kBx, kBy);
    // A press that a loaded editor took for the GUI's leaves the crate where it was: again.
    std::optional<Grab> moved;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
      input.drag(ax, ay, bx, by, 12);
      rest();
      moved = wait_for_crate(shown, true, 20s);
    }
    if (auto g = grab(display_.get(), shown.window)) write_png(*g, "auto-key-dragged.png");
    ASSERT_TRUE(moved) << "the crate did not stay where it was dropped";
    EXPECT_FALSE(pane_changes(shown.window, *at, 2s)) << "the timeline is still playing";

    // Keyed where the playhead stopped, at B; the key at frame 1 is kept.
    auto saved = save(input, place, project);
    ASSERT_TRUE(saved) << "Ctrl+S wrote nothing";
    const auto key = moved_key(*saved);
    ASSERT_TRUE(key) << "no key of the dragged pose in the saved project:\n" << *saved;
    EXPECT_NEAR(key->x, kBx, 0.3F);
    EXPECT_NEAR(key->y, kBy, 0.3F);
    EXPECT_EQ(crate_keys(*saved, "position_x").front(), std::make_pair(1.0F, kAx));

    // Undo takes the key back (the animation puts the crate back at A), redo gives it again.
    input.key(XK_z, XK_Control_L);
    rest();
    EXPECT_TRUE(wait_for_crate(shown, false, 30s)) << "undo did not take the key back";
    saved = save(input, place, project);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(moved_key(*saved)) << *saved;
    input.key(XK_y, XK_Control_L);
    rest();
    EXPECT_TRUE(wait_for_crate(shown, true, 30s)) << "redo did not give the key back";
    saved = save(input, place, project);
    ASSERT_TRUE(saved);
    const auto again = moved_key(*saved);
    ASSERT_TRUE(again) << *saved;
    EXPECT_EQ(again->t, key->t);

    // The playhead to the range's end: the pose after the last key is the dragged one.
    input.click(at->jump_to_end.first, at->jump_to_end.second);
    rest();
    std::this_thread::sleep_for(1s);
    const auto after_jump = wait_for_crate(shown, true, 30s);
    if (auto g = grab(display_.get(), shown.window)) write_png(*g, "auto-key-at-end.png");
    EXPECT_TRUE(after_jump) << "the dragged pose did not outlive a move of the playhead";
    ASSERT_TRUE(save(input, place, project));

    close_window(display_.get(), shown.window);
    EXPECT_EQ(run->wait_exit(60s), 0) << run->out() << run->err();
  }

  // Opened again: the key is there, and the playhead at the end shows the crate at B.
  const auto key = moved_key(read_all(project));
  ASSERT_TRUE(key) << read_all(project);
  Started reopened = start_shown(args, kCanvasAutoKeyWidth);
  ASSERT_NE(reopened.window, 0U) << reopened.run->out() << reopened.run->err();
  ASSERT_TRUE(reopened.first) << reopened.run->out() << reopened.run->err();
  FakeInput input(display_.get(), reopened.window);
  bool at_b = false;
  for (int attempt = 0; attempt < 3 && !at_b; ++attempt) {
    input.click(at->jump_to_end.first, at->jump_to_end.second);
    rest(input, *reopened.place);
    at_b = wait_for_crate(reopened, true, 20s).has_value();
  }
  if (auto g = grab(display_.get(), reopened.window)) write_png(*g, "auto-key-reopened.png");
  EXPECT_TRUE(at_b) << "the reopened project does not take the crate to its keyed place";
  close_window(display_.get(), reopened.window);
  EXPECT_EQ(reopened.run->wait_exit(60s), 0) << reopened.run->out() << reopened.run->err();
}

}  // namespace
