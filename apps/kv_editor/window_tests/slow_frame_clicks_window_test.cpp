// Clicks in the real editor under its own X server while it draws a few frames a second, as a
// machine far too busy for it runs it: a double click is two presses on the same thing, on the
// canvas (a press on a wall and one on a path's edge 23 px away insert no vertex) and in the
// Scene view (quick clicks on two neighbouring rows rename neither); a row pressed as the
// pointer arrives on it is selected; a rename stays open while the pointer goes to the canvas.
// Places come from the editor's logged origins and a headless layout of the same panels.

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "kv/scene/animation_properties.h"
#include "kv/scene/components.h"
#include "kv/scene/project_file.h"
#include "panels/left_icon_strip.h"
#include "ui/theme_palette.h"
#include "window_tests/editor_program_harness.h"
#include "window_tests/scene_panel_replica.h"

namespace {

using namespace kv::test::program;
namespace ed = kv::editor;
namespace sc = kv::scene;

// Two walls and a path, the path's first edge 0.6 m right of the first wall; a sensor at
// the origin, clear of them all.
void write_walls_and_path(const fs::path& path) {
  kv::ecs::Registry registry;
  const auto sensor = registry.create();
  registry.emplace_or_replace(sensor, sc::EntityName{"Sensor"});
  registry.emplace_or_replace(sensor, sc::Transform2D{});
  registry.emplace_or_replace(sensor, sc::LidarSensor{});
  const auto add = [&](const char* name, sc::ShapeGeometry shape) {
    const auto e = registry.create();
    registry.emplace_or_replace(e, sc::EntityName{name});
    registry.emplace_or_replace(e, sc::Transform2D{});
    registry.emplace_or_replace(e, std::move(shape));
    registry.emplace<sc::Obstacle>(e);
    registry.emplace<sc::Selectable>(e);
  };
  add("Wall 1", sc::ShapeGeometry::line({-3.0F, -1.0F}, {-3.0F, 1.0F}));
  add("Wall 2", sc::ShapeGeometry::line({3.0F, -1.0F}, {3.0F, 1.0F}));
  add("Path", sc::ShapeGeometry::polyline({{-2.4F, -1.5F}, {-2.4F, 1.5F}, {-1.0F, 1.5F}}));
  save_scene(path, registry);
}

// The vertex count of the saved path; -1 when the file or the path cannot be read.
int path_vertices(const fs::path& project) {
  kv::ecs::Registry registry;
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  if (!sc::load_project_file(project, registry, nullptr, properties).ok()) return -1;
  for (const auto e : registry.entities()) {
    if (!registry.has<sc::EntityName>(e) || registry.get<sc::EntityName>(e).name != "Path") {
      continue;
    }
    if (!registry.has<sc::ShapeGeometry>(e)) return -1;
    const auto& shape = registry.get<sc::ShapeGeometry>(e);
    if (shape.kind != sc::ShapeKind::polyline) return -1;
    return static_cast<int>(std::get<sc::PolylineShape>(shape.geometry).vertices.size());
  }
  return -1;
}

// The name the saved project gives the second wall, found by its place, which renaming leaves
// alone; empty when there is none.
std::string saved_name_of_wall_2(const fs::path& project) {
  kv::ecs::Registry registry;
  kv::animation::PropertyRegistry properties;
  sc::register_builtin_properties(properties);
  if (!sc::load_project_file(project, registry, nullptr, properties).ok()) return {};
  for (const auto e : registry.entities()) {
    if (!registry.has<sc::ShapeGeometry>(e) || !registry.has<sc::EntityName>(e)) continue;
    const auto& shape = registry.get<sc::ShapeGeometry>(e);
    if (shape.kind == sc::ShapeKind::line && std::get<sc::LineShape>(shape.geometry).a.x == 3.0F) {
      return registry.get<sc::EntityName>(e).name;
    }
  }
  return {};
}

class SlowFrameClicksWindow : public EditorProgramFixture {
 protected:
  // A row of the Scene view: where it is pressed, and a point of it clear of its label and
  // toggles, whose colour tells its state.
  struct Row {
    int x = 0;
    int y = 0;
    int sample_x = 0;
    int sample_y = 0;
  };

  void SetUp() override {
    EditorProgramFixture::SetUp();
    project_ = dir_.path() / "walls.lmx";
    write_walls_and_path(project_);
    ASSERT_NO_FATAL_FAILURE(start_shown_on(project_, shown_));
    input_.emplace(display_.get(), shown_.window);
  }

  // The Scene view in the left pane, and where each row is.
  void open_scene_view() {
    PanelReplica replica(project_, static_cast<float>(shown_.first->width),
                         static_cast<float>(shown_.first->height));
    ASSERT_TRUE(replica.opened());
    // The Scene entry is the strip's second button: below the toolbar rows, under the strip's
    // 10 px top padding, one 38 px button and 4 px of spacing.
    const float fh = replica.frame_height();
    const float strip_top = fh + fh + ImGui::GetStyle().ItemSpacing.y;
    input_->click(static_cast<int>(ed::kIconStripWidth * 0.5F),
                  static_cast<int>(strip_top + 10.0F + ed::kIconStripButton + 4.0F +
                                   ed::kIconStripButton * 0.5F));
    const auto origin = wait_for_logged_origin(*shown_.run, "scene outliner");
    ASSERT_TRUE(origin) << all_output(*shown_.run);
    outliner_ = *origin;
    ed::SceneOutlinerState state;
    for (const char* name : {"Wall 1", "Wall 2"}) {
      const auto e = replica.entity_named(name);
      ASSERT_NE(e, 0U) << name;
      const ImVec2 at =
          replica.find_outliner_row(state, e, static_cast<float>(outliner_[0] + 60), outliner_);
      ASSERT_GE(at.x, 0.0F) << name;
      // find_outliner_row gives 2 px below the row's first hovered line.
      const int top = static_cast<int>(at.y) - 2;
      const int middle = top + static_cast<int>(replica.frame_height() * 0.5F);
      rows_.emplace(name, Row{static_cast<int>(at.x), middle,
                              outliner_[0] + outliner_[2] - 2 * 22 - 12, middle});
    }
    // Below the rows: the outliner's empty part.
    rest_ = {outliner_[0] + 60, rows_.at("Wall 2").y + 80};
  }

  std::uint32_t row_colour(const Grab& g, const char* name) const {
    const Row& r = rows_.at(name);
    return g.at(r.sample_x, r.sample_y);
  }
  // The row's look with the pointer off it: selected (the header colour), the rename field
  // (the frame colour) or neither.
  enum class RowLook { plain, selected, renaming };
  RowLook row_look(const Grab& g, const char* name) const {
    const auto& palette = ed::ui::dark_palette();
    const std::uint32_t c = row_colour(g, name);
    if (channel_distance(c, palette.surface_hover) <= 2) return RowLook::selected;
    if (channel_distance(c, palette.surface_raised) <= 2) return RowLook::renaming;
    return RowLook::plain;
  }
  // Waits until the rows look so, the pointer resting below them.
  bool rows_look(RowLook wall_1, RowLook wall_2, std::chrono::seconds within = 60s) {
    input_->move(rest_.first, rest_.second);
    return wait_for_frame(display_.get(), shown_.window, within,
                          [&](const Grab& g) {
                            last_ = g;
                            return row_look(g, "Wall 1") == wall_1 &&
                                   row_look(g, "Wall 2") == wall_2;
                          })
        .has_value();
  }
  std::string looks() const {
    if (!last_) return "no picture";
    return "Wall 1 " + std::to_string(row_colour(*last_, "Wall 1")) + ", Wall 2 " +
           std::to_string(row_colour(*last_, "Wall 2"));
  }

  // On the slowed editor: the pointer rests at `first` for a few of its frames, is pressed
  // there, then moved to `second` and pressed there 200 ms after the first press; the editor
  // is left a few frames more.
  void slowed_presses_200_ms_apart(std::pair<int, int> first, std::pair<int, int> second) {
    SlowedProgram slowed(shown_.run->pid());
    input_->move(first.first, first.second);
    std::this_thread::sleep_for(600ms);
    input_->left_button_now(true);
    const auto pressed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(40ms);
    input_->left_button_now(false);
    input_->move(second.first, second.second);
    std::this_thread::sleep_until(pressed + 200ms);
    input_->left_button_now(true);
    std::this_thread::sleep_for(40ms);
    input_->left_button_now(false);
    std::this_thread::sleep_for(1500ms);
  }

  void click_row(const char* name) { input_->click(rows_.at(name).x, rows_.at(name).y); }

  fs::path project_;
  Started shown_;
  std::optional<FakeInput> input_;
  std::array<int, 3> outliner_{};
  std::map<std::string, Row> rows_;
  std::pair<int, int> rest_;
  std::optional<Grab> last_;
};

// A press on the first wall and, 200 ms later, one on the path's edge 23 px away: two single
// clicks, and the path keeps its three vertices; a double click on the path's edge inserts one.
TEST_F(SlowFrameClicksWindow, APressOnAnotherShapeEndsTheDoubleClick) {
  const auto place = logged_canvas(all_output(*shown_.run));
  ASSERT_TRUE(place);
  const auto wall = canvas_point(*place, {-3.0F, 0.3F});
  const auto edge = canvas_point(*place, {-2.4F, 0.3F});
  const int apart = edge.first - wall.first;
  std::printf("the presses are %d px apart\n", apart);
  ASSERT_GT(apart, 6);
  ASSERT_LE(apart, 32) << "the window layer would not count them together";
  slowed_presses_200_ms_apart(wall, edge);
  input_->move(place->x + 20, place->y + 20);
  ASSERT_TRUE(save_and_wait(*input_, project_)) << all_output(*shown_.run);
  EXPECT_EQ(path_vertices(project_), 3) << "a vertex was inserted";

  {
    SlowedProgram slowed(shown_.run->pid());
    input_->double_click(edge.first, edge.second);
    std::this_thread::sleep_for(1500ms);
  }
  input_->move(place->x + 20, place->y + 20);
  ASSERT_TRUE(save_and_wait(*input_, project_)) << all_output(*shown_.run);
  EXPECT_EQ(path_vertices(project_), 4) << "the double click on the edge inserted no vertex";

  close_window(display_.get(), shown_.window);
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
}

// A click on one row and, 200 ms later, one on the next: the second row is selected and
// neither row opens its name field.
TEST_F(SlowFrameClicksWindow, QuickClicksOnNeighbouringRowsRenameNothing) {
  ASSERT_NO_FATAL_FAILURE(open_scene_view());
  ASSERT_TRUE(rows_look(RowLook::plain, RowLook::plain)) << looks();
  const Row& one = rows_.at("Wall 1");
  const Row& two = rows_.at("Wall 2");
  std::printf("the rows' presses are %d px apart\n", two.y - one.y);
  slowed_presses_200_ms_apart({one.x, one.y}, {two.x, two.y});
  EXPECT_TRUE(rows_look(RowLook::plain, RowLook::selected)) << looks();
  if (last_) write_png(*last_, "slow-frame-clicks-neighbouring-rows.png");

  close_window(display_.get(), shown_.window);
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
}

// With the first wall's row selected and the pointer resting on it, the pointer moved onto the
// next row and pressed there at once, as one motion of a hand: the frame that takes the press
// is the first to see the pointer on that row, and the row is selected all the same.
TEST_F(SlowFrameClicksWindow, ARowPressedAsThePointerArrivesIsSelected) {
  ASSERT_NO_FATAL_FAILURE(open_scene_view());
  click_row("Wall 1");
  ASSERT_TRUE(rows_look(RowLook::selected, RowLook::plain)) << looks();
  const Row& one = rows_.at("Wall 1");
  const Row& two = rows_.at("Wall 2");
  input_->move(one.x, one.y);
  {
    SlowedProgram slowed(shown_.run->pid());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(slowed.while_stopped([&] {
      input_->move_now(two.x, two.y);
      input_->left_button_now(true);
      input_->left_button_now(false);
    }));
    std::this_thread::sleep_for(1500ms);
  }
  EXPECT_TRUE(rows_look(RowLook::plain, RowLook::selected)) << looks();
  if (last_) write_png(*last_, "slow-frame-clicks-row-as-pointer-arrives.png");

  close_window(display_.get(), shown_.window);
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
}

// A rename opened on the second wall's row stays open while the pointer goes over to the
// canvas and rests there; what is typed then names the wall.
TEST_F(SlowFrameClicksWindow, ARenameStaysOpenWhileThePointerGoesToTheCanvas) {
  ASSERT_NO_FATAL_FAILURE(open_scene_view());
  const auto place = logged_canvas(all_output(*shown_.run));
  ASSERT_TRUE(place);
  bool renaming = false;
  for (int attempt = 0; attempt < 5 && !renaming; ++attempt) {
    input_->double_click(rows_.at("Wall 2").x, rows_.at("Wall 2").y);
    renaming = rows_look(RowLook::plain, RowLook::renaming, 10s);
  }
  ASSERT_TRUE(renaming) << looks();
  {
    SlowedProgram slowed(shown_.run->pid());
    const Row& two = rows_.at("Wall 2");
    const auto canvas = canvas_point(*place, {1.0F, -2.0F});
    for (int i = 1; i <= 8; ++i) {
      input_->move_now(two.x + (canvas.first - two.x) * i / 8,
                       two.y + (canvas.second - two.y) * i / 8);
      std::this_thread::sleep_for(120ms);
    }
    std::this_thread::sleep_for(2500ms);
    const auto seen = grab(display_.get(), shown_.window);
    ASSERT_TRUE(seen);
    last_ = seen;
    write_png(*seen, "slow-frame-clicks-rename-pointer-on-canvas.png");
    EXPECT_EQ(row_look(*seen, "Wall 2"), RowLook::renaming) << looks();
  }
  input_->type_text("Gate");
  input_->key(XK_Return);
  input_->move(place->x + 20, place->y + 20);
  ASSERT_TRUE(save_and_wait(*input_, project_)) << all_output(*shown_.run);
  EXPECT_EQ(saved_name_of_wall_2(project_), "Gate");

  close_window(display_.get(), shown_.window);
  EXPECT_EQ(shown_.run->wait_exit(60s), 0) << shown_.run->out() << shown_.run->err();
}

}  // namespace
