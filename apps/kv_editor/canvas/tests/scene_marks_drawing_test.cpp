/*
 * Checks the marks laid over a scene: measurements with their labels, fading pulse markers, sensor
 * housings and annotations. Most tests put components into a registry, draw them, and address the
 * resulting line and triangle vertices by index, so the order of emission matters. Text and its
 * selection box go to an ImGui draw list instead, which is why tests that draw measurements or
 * annotations open a headless frame first. World sizes are in metres, and pixel sizes are
 * converted through zoom and canvas height.
 */
#include "canvas/scene_marks_drawing.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <numbers>
#include <string>

#include "canvas/canvas_palette.h"
#include "ui/tests/headless_gui.h"

namespace kv::editor {
namespace {

namespace scene = kv::scene;
using kv::core::Vec2;

// Positions may differ by rounding, but z must be exactly 0 and the colour must match bit for bit.
void expect_vertex(const CanvasVertex& v, float x, float y, std::uint32_t color) {
  EXPECT_NEAR(v.x, x, 1e-6);
  EXPECT_NEAR(v.y, y, 1e-6);
  EXPECT_EQ(v.z, 0.0F);
  EXPECT_EQ(v.color, color);
}

// Drops the anchor points so that a case can compare the whole list at once, including the order
// of the labels and which ones are left out.
std::vector<std::string> texts(const std::vector<MeasurementLabel>& labels) {
  std::vector<std::string> out;
  for (const MeasurementLabel& label : labels) out.push_back(label.text);
  return out;
}

TEST(MeasurementLabels, ShowLongLegsAndTheAngleBetweenThem) {
  const float pixel = 0.02F;  // zoom 1 in a 600-pixel-high canvas
  // A measurement holds point a, the vertex, point b, the length unit and the angle unit, where an
  // empty unit falls back to the default passed in the call. Labels are expected in the order leg
  // a, leg b, angle.
  struct Case {
    const char* what;
    scene::Measurement m;
    const char* default_angle;
    std::vector<std::string> expected;
  };
  // A leg of 0.4 / 0.02 = 20 pixels is too short for a label, one of 30 is not. Without a unit,
  // 0.6 m reads in centimetres and 1 m in metres. In the half-turn case the legs point to about
  // 174.3 and -174.3 deg; the difference of -348.6 plus a full turn gives 11.4. The escaped bytes
  // are the degree sign in UTF-8.
  const Case cases[] = {
      {"20 and 30 pixel legs: only the longer one, no angle",
       {{0.4F, 0.0F}, {0.0F, 0.0F}, {0.0F, 0.6F}, "", ""},
       "",
       {"60.00 cm"}},
      {"a right angle in degrees",
       {{1.0F, 0.0F}, {0.0F, 0.0F}, {0.0F, 2.0F}, "", ""},
       "deg",
       {"1.000 m", "2.000 m", "90.0\xC2\xB0"}},
      {"a right angle in radians from the measurement's own unit",
       {{1.0F, 0.0F}, {0.0F, 0.0F}, {0.0F, 2.0F}, "mm", "rad"},
       "deg",
       {"1000.0 mm", "2000.0 mm", "1.571 rad"}},
      {"any other angle unit shows degrees",
       {{1.0F, 0.0F}, {0.0F, 0.0F}, {0.0F, -2.0F}, "m", "grad"},
       "rad",
       {"1.000 m", "2.000 m", "90.0\xC2\xB0"}},
      {"the sweep is brought within half a turn",
       {{-1.0F, 0.1F}, {0.0F, 0.0F}, {-1.0F, -0.1F}, "", "deg"},
       "",
       {"1.005 m", "1.005 m", "11.4\xC2\xB0"}},
      {"b on the vertex: a plain distance",
       {{3.0F, 4.0F}, {0.0F, 0.0F}, {0.0F, 0.0F}, "cm", ""},
       "",
       {"500.00 cm"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(measurement_labels(c.m, pixel, "", c.default_angle)), c.expected) << c.what;
  }
  const std::vector<MeasurementLabel> labels =
      measurement_labels({{1.0F, 0.0F}, {0.0F, 0.0F}, {0.0F, 2.0F}, "", ""}, pixel, "", "");
  // Length labels are anchored at the middle of their legs, the angle label at the vertex itself.
  EXPECT_EQ(labels[0].at, (Vec2{0.5F, 0.0F}));
  EXPECT_EQ(labels[1].at, (Vec2{0.0F, 1.0F}));
  EXPECT_EQ(labels[2].at, (Vec2{0.0F, 0.0F}));
}

TEST(MeasurementDrawing, LegsVertexDotAndArc) {
  testing::HeadlessGui gui{{.open_frame = true}};
  kv::ecs::Registry registry;
  const auto plain = registry.create();
  registry.emplace_or_replace(plain, scene::Measurement{{1, 0}, {0, 0}, {0, 2}, "", ""});
  const auto distance = registry.create();
  // The vertex and b coincide, so this one is a plain distance with a single leg and no arc.
  registry.emplace_or_replace(distance, scene::Measurement{{5, 5}, {4, 4}, {4, 4}, "", ""});
  registry.emplace_or_replace(distance, scene::Selected{});
  const auto hidden = registry.create();
  registry.emplace_or_replace(hidden, scene::Measurement{{9, 9}, {8, 8}, {7, 7}, "", ""});
  registry.emplace_or_replace(hidden, scene::Hidden{});

  LineList lines;
  LineList triangles;
  const CanvasCamera camera{0.0F, 0.0F, 1.0F};
  draw_measurements(registry, camera, {0, 0, 800, 600}, lines, triangles, "", "");
  // Two legs and a 24-segment arc, then the plain distance's single leg.
  ASSERT_EQ(lines.size(), 2U * (2 + 24) + 2U);
  EXPECT_EQ(lines.vertices[0], (CanvasVertex{1, 0, 0, canvas_palette().measurement}));
  // The first measurement takes vertices 0 to 51, so 52 opens the selected one, which uses the
  // selection colour.
  EXPECT_EQ(lines.vertices[52], (CanvasVertex{5, 5, 0, canvas_palette().selection}));
  // The arc runs 22 pixels (0.44 m) around the vertex from leg a to leg b.
  EXPECT_NEAR(lines.vertices[4].x, 0.44F, 1e-5);
  // The two legs take vertices 0 to 3 and the arc 4 to 51. It ends on leg b, which points along
  // +y, at 22 * 0.02 = 0.44.
  EXPECT_NEAR(lines.vertices[51].y, 0.44F, 1e-5);
  // A 12-triangle dot of 4 pixels at each vertex.
  ASSERT_EQ(triangles.size(), 2U * 36U);
  // Vertex 1 is the dot's first rim point, at angle 0 and 4 * 0.02 = 0.08 m from the centre.
  EXPECT_NEAR(triangles.vertices[1].x, 0.08F, 1e-6);

  LineList none;
  // A canvas of height 0 has no pixel size to convert with, so nothing may be drawn. Passing one
  // list for both lines and triangles lets a single check cover both.
  draw_measurements(registry, camera, {0, 0, 800, 0}, none, none, "", "");
  EXPECT_TRUE(none.empty());
}

TEST(PulseMarkers, GrowAndFadeWithinAFifthOfASecond) {
  PulseMarkerBuffer buffer;
  buffer.record({1.0F, 2.0F}, 10.0);  // exactly now: radius 0, not drawn
  buffer.record({3.0F, 4.0F}, 9.9);   // 0.1 s old
  buffer.record({5.0F, 6.0F}, 9.75);  // 0.25 s old: gone
  buffer.record({7.0F, 8.0F}, 10.5);  // in the future: not drawn
  LineList triangles;
  draw_pulse_markers(buffer, 10.0, triangles);
  // Just the marker that is 0.1 s old shows, as a ring of 24 quads with 6 vertices each.
  ASSERT_EQ(triangles.size(), 24U * 6U);
  // b = 0.5: outer radius (1 - 0.25) x 8 cm = 6 cm, inner 5.4 cm, alpha 127.
  EXPECT_EQ(triangles.vertices[0].color, 0x7FFFFFFFU);
  // Half of the marker's 0.2 s has passed. Vertex 0 lies on the outer rim at 3 + 0.06 and vertex 2
  // on the inner rim at 3 + 0.054.
  EXPECT_NEAR(triangles.vertices[0].x, 3.06F, 1e-5);
  EXPECT_NEAR(triangles.vertices[2].x, 3.054F, 1e-5);
  EXPECT_NEAR(triangles.vertices[0].y, 4.0F, 1e-6);

  buffer.drop_expired(10.0);
  // Only the marker of 0.25 s is removed. The one recorded at this instant and the one in the
  // future stay, although neither was drawn, and the order is kept.
  ASSERT_EQ(buffer.size(), 3U);
  EXPECT_EQ(buffer.markers()[1].point, (Vec2{3.0F, 4.0F}));
}

TEST(PulseMarkers, AFullBufferDropsItsOldestMarker) {
  PulseMarkerBuffer buffer;
  for (std::size_t i = 0; i < PulseMarkerBuffer::kCapacity; ++i) {
    // Markers 5 and 9 share the oldest time, 0.5, while the others are at 1.0.
    buffer.record({static_cast<float>(i), 0.0F}, i == 5 || i == 9 ? 0.5 : 1.0);
  }
  buffer.record({-1.0F, 0.0F}, 2.0);
  ASSERT_EQ(buffer.size(), PulseMarkerBuffer::kCapacity);
  EXPECT_EQ(buffer.markers()[5].point.x, 6.0F);  // the first of the two oldest went
  // Marker 9 has moved down one place to index 8: of two equally old markers one goes, and the
  // rest keep their order.
  EXPECT_EQ(buffer.markers()[8].point.x, 9.0F);
  EXPECT_EQ(buffer.markers().back().point.x, -1.0F);
}

TEST(PulseMarkers, InTimeOrderTheFirstMarkerGivesWay) {
  PulseMarkerBuffer buffer;
  for (std::size_t i = 0; i < PulseMarkerBuffer::kCapacity + 3; ++i) {
    // The integer division gives the times 0, 0, 1, 1, 2, 2 and so on, so neighbours tie while the
    // sequence still does not decrease.
    buffer.record({static_cast<float>(i), 0.0F}, static_cast<double>(i / 2));
  }
  ASSERT_EQ(buffer.size(), PulseMarkerBuffer::kCapacity);
  // Three records beyond the capacity have pushed out markers 0, 1 and 2.
  EXPECT_EQ(buffer.markers().front().point.x, 3.0F);
  EXPECT_EQ(buffer.markers().back().point.x, static_cast<float>(PulseMarkerBuffer::kCapacity + 2));
  // Once the out-of-order marker has expired, the buffer is in time order again.
  buffer.record({-1.0F, 0.0F}, 0.0);
  buffer.drop_expired(1e9);
  EXPECT_EQ(buffer.size(), 0U);
}

TEST(SensorBodies, AnUnknownProfileDrawsAFiveCentimetreBox) {
  kv::ecs::Registry registry;
  const auto sensor = registry.create();
  registry.emplace_or_replace(sensor, scene::Transform2D{1.0F, 2.0F, 0.0F, 1.0F, 1.0F});
  registry.emplace_or_replace(sensor, scene::LidarSensor{"no such scanner", {}, {}});
  registry.emplace_or_replace(sensor, scene::Renderable{0xFF123456U, 0});
  registry.emplace_or_replace(sensor, scene::Selected{});
  // A sensor without a Renderable draws nothing; the 22 vertices expected below belong to the
  // first sensor alone.
  const auto no_renderable = registry.create();
  registry.emplace_or_replace(no_renderable, scene::Transform2D{});
  registry.emplace_or_replace(no_renderable, scene::LidarSensor{});

  // The library is empty, so the sensor's model name finds no profile and the default box is used.
  const kv::devices::profile::ProfileLibrary profiles{std::vector<kv::devices::DeviceProfile>{}};
  LineList lines;
  draw_sensor_bodies(registry, profiles, lines);
  // Box (4 lines), heading (1), two barbs, selection box (4).
  ASSERT_EQ(lines.size(), 22U);
  // Half of 5 cm is 0.025, added to the sensor's position (1, 2). The outline starts at the front
  // left corner and runs counter-clockwise, with each edge starting at an even index.
  expect_vertex(lines.vertices[0], 1.025F, 2.025F, 0xFF123456U);
  expect_vertex(lines.vertices[2], 0.975F, 2.025F, 0xFF123456U);
  expect_vertex(lines.vertices[4], 0.975F, 1.975F, 0xFF123456U);
  // The heading line reaches 2.5 cm + 10 cm ahead.
  EXPECT_EQ(lines.vertices[8], (CanvasVertex{1.0F, 2.0F, 0, 0xFF123456U}));
  EXPECT_NEAR(lines.vertices[9].x, 1.125F, 1e-6);
  // The barb is 6 cm long and leaves the tip at 2.6 rad, about 149 deg from the heading, so it
  // points backwards.
  EXPECT_NEAR(lines.vertices[11].x, 1.125F + 0.06F * std::cos(2.6F), 1e-6);
  EXPECT_NEAR(lines.vertices[11].y, 2.0F + 0.06F * std::sin(2.6F), 1e-6);
  // Box, heading and barbs take 8 + 2 + 4 = 14 vertices, so the selection box starts here. Its
  // half side of 0.04 is the housing's 0.025 plus a margin of 1.5 cm.
  expect_vertex(lines.vertices[14], 1.04F, 2.04F, canvas_palette().selection);
}

TEST(SensorBodies, AKnownProfileGivesTheHousingSize) {
  kv::devices::DeviceProfile profile;
  profile.identity.model = "box";
  // Depth runs along the heading and width across it. Converted to metres and halved, they become
  // 0.05 and 0.03.
  profile.body.depth_mm = 100.0F;
  profile.body.width_mm = 60.0F;
  const kv::devices::profile::ProfileLibrary profiles{
      std::vector<kv::devices::DeviceProfile>{profile}};
  kv::ecs::Registry registry;
  const auto sensor = registry.create();
  const float quarter = std::numbers::pi_v<float> / 2.0F;
  registry.emplace_or_replace(sensor, scene::Transform2D{0.0F, 0.0F, quarter, 1.0F, 1.0F});
  // The sensor finds its profile by this name, which has to match identity.model.
  registry.emplace_or_replace(sensor, scene::LidarSensor{"box", {}, {}});
  registry.emplace_or_replace(sensor, scene::Renderable{});
  LineList lines;
  draw_sensor_bodies(registry, profiles, lines);
  ASSERT_EQ(lines.size(), 14U);
  // Heading up the y axis: depth along y, width along x.
  EXPECT_NEAR(lines.vertices[0].x, -0.03F, 1e-6);
  // The local front left corner (0.05, 0.03), turned by 90 deg, becomes (-0.03, 0.05). The heading
  // line then ends at 0.05 + 0.10 = 0.15.
  EXPECT_NEAR(lines.vertices[0].y, 0.05F, 1e-6);
  EXPECT_NEAR(lines.vertices[9].y, 0.15F, 1e-6);
}

TEST(Annotations, ShapesInTheStyleColourWithSelectionAndArrowHeads) {
  testing::HeadlessGui gui{{.open_frame = true}};
  kv::ecs::Registry registry;
  const auto rect = registry.create();
  registry.emplace_or_replace(rect, scene::Annotation{});
  // The x scale of 2 turns the 1 x 2 rectangle into 2 x 2, so around (1, 1) its first corner falls
  // on (0, 0).
  registry.emplace_or_replace(rect, scene::Transform2D{1.0F, 1.0F, 0.0F, 2.0F, 1.0F});
  registry.emplace_or_replace(rect, scene::ShapeGeometry::rectangle(1.0F, 2.0F));
  registry.emplace_or_replace(rect, scene::Selected{});
  const auto arrow = registry.create();
  registry.emplace_or_replace(arrow, scene::Annotation{});
  registry.emplace_or_replace(arrow, scene::Transform2D{});
  registry.emplace_or_replace(arrow, scene::ShapeGeometry::line({0, 0}, {1, 0}));
  registry.emplace_or_replace(arrow, scene::AnnotationStyle{0xFF0000FFU, 4.0F, 14.0F});
  const auto ellipse = registry.create();
  registry.emplace_or_replace(ellipse, scene::Annotation{});
  registry.emplace_or_replace(ellipse, scene::Transform2D{});
  // The values 2 and 1 are radii, as the first point at (2, 0) shows, and a segment count of 0
  // falls back to 32 edges.
  registry.emplace_or_replace(ellipse, scene::ShapeGeometry::ellipse(2.0F, 1.0F, 0));
  const auto polyline = registry.create();
  registry.emplace_or_replace(polyline, scene::Annotation{});
  registry.emplace_or_replace(polyline, scene::Transform2D{});
  // A polyline annotation adds no vertices: the other three shapes account for the full count
  // below.
  registry.emplace_or_replace(polyline, scene::ShapeGeometry::polyline({{0, 0}, {1, 1}, {2, 0}}));

  LineList lines;
  LineList triangles;
  draw_annotations(registry, CanvasCamera{}, {0, 0, 800, 600}, lines, triangles);
  const std::uint32_t default_color = scene::AnnotationStyle{}.color_abgr;
  // Rectangle twice (style, selection), the arrow's line once, 32 ellipse edges.
  ASSERT_EQ(lines.size(), 8U + 8U + 2U + 64U);
  EXPECT_EQ(lines.vertices[0], (CanvasVertex{0.0F, 0.0F, 0, default_color}));
  EXPECT_EQ(lines.vertices[8].color, canvas_palette().selection);
  EXPECT_EQ(lines.vertices[17], (CanvasVertex{1.0F, 0.0F, 0, 0xFF0000FFU}));
  EXPECT_EQ(lines.vertices[18], (CanvasVertex{2.0F, 0.0F, 0, default_color}));
  // The arrow head: 12 cm long (stroke 4 x 3 cm), 0.45 x size across each way.
  ASSERT_EQ(triangles.size(), 3U);
  EXPECT_EQ(triangles.vertices[0], (CanvasVertex{1.0F, 0.0F, 0, 0xFF0000FFU}));
  // The head reaches back from the tip at x = 1 by 4 * 0.03 = 0.12 to 0.88, and spreads 0.45 *
  // 0.12 = 0.054 to each side.
  EXPECT_NEAR(triangles.vertices[1].x, 0.88F, 1e-6);
  EXPECT_NEAR(triangles.vertices[1].y, 0.054F, 1e-6);
  EXPECT_NEAR(triangles.vertices[2].y, -0.054F, 1e-6);
}

// The rectangle the selection box fill covers, from its opaque vertices.
ImVec4 selection_box(const ImDrawList& list, int from) {
  // The selection colour at alpha 34 is what tells the fill apart from the other vertices on the
  // list.
  const std::uint32_t fill = (canvas_palette().selection & 0x00FFFFFFU) | (34U << 24U);
  // The box starts inside out, so the first matching vertex sets all four sides; without a match
  // it stays inverted.
  ImVec4 box{1e9F, 1e9F, -1e9F, -1e9F};
  for (int i = from; i < list.VtxBuffer.Size; ++i) {
    const ImDrawVert& v = list.VtxBuffer[i];
    // ImGui's anti-aliased fill adds an outer fringe of transparent vertices. Comparing the full
    // colour skips them, which leaves the box half a pixel smaller on each side.
    if (v.col != fill) continue;
    box.x = std::min(box.x, v.pos.x);
    box.y = std::min(box.y, v.pos.y);
    box.z = std::max(box.z, v.pos.x);
    box.w = std::max(box.w, v.pos.y);
  }
  return box;
}

TEST(Annotations, SelectedTextGetsABoxCountingEveryLine) {
  testing::HeadlessGui gui{{.open_frame = true}};
  ImDrawList* list = ImGui::GetForegroundDrawList();
  kv::ecs::Registry registry;
  const auto text = registry.create();
  registry.emplace_or_replace(text, scene::Annotation{});
  registry.emplace_or_replace(text, scene::Transform2D{});
  registry.emplace_or_replace(text, scene::TextLabel{"ab"});
  registry.emplace_or_replace(text, scene::Selected{});
  const CanvasViewport viewport{100, 50, 800, 600};
  LineList lines;

  // Remembers where this draw starts on the shared list, so vertices already there are not
  // measured.
  int before = list->VtxBuffer.Size;
  draw_annotations(registry, CanvasCamera{}, viewport, lines, lines);
  const ImVec4 one_line = selection_box(*list, before);
  // Anchor at the canvas centre; padding max(0.18 x 14, 3) = 3; the fill's opaque vertices sit
  // half a pixel inside.
  EXPECT_NEAR(one_line.x, 500.0F - 3.0F + 0.5F, 0.01F);
  EXPECT_NEAR(one_line.y, 350.0F - 3.0F + 0.5F, 0.01F);
  // One line of 14 pixels plus 3 of padding above and below, less half a pixel at each edge.
  EXPECT_NEAR(one_line.w - one_line.y, 14.0F + 6.0F - 1.0F, 0.01F);
  const float text_width = ImGui::GetFont()->CalcTextSizeA(14.0F, FLT_MAX, 0.0F, "ab").x;
  // Before padding, the box is at least 7 pixels wide, half the font size, even when the text is
  // narrower.
  EXPECT_NEAR(one_line.z - one_line.x, std::max(7.0F, text_width) + 6.0F - 1.0F, 0.01F);

  // A trailing newline counts as a second, empty line, so the text height becomes 2 * 14 = 28.
  registry.emplace_or_replace(text, scene::TextLabel{"ab\n"});
  // The first box is still on the list within the same frame, so the start has to be taken again
  // or both boxes would merge into one.
  before = list->VtxBuffer.Size;
  draw_annotations(registry, CanvasCamera{}, viewport, lines, lines);
  const ImVec4 two_lines = selection_box(*list, before);
  EXPECT_NEAR(two_lines.w - two_lines.y, 28.0F + 6.0F - 1.0F, 0.01F);

  // No font size, an empty text or no canvas: nothing on the list.
  const auto nothing_drawn = [&](const char* what) {
    const int start = list->VtxBuffer.Size;
    draw_annotations(registry, CanvasCamera{}, viewport, lines, lines);
    EXPECT_EQ(list->VtxBuffer.Size, start) << what;
  };
  registry.emplace_or_replace(text, scene::AnnotationStyle{0xFFFFFFFFU, 2.0F, 0.0F});
  nothing_drawn("font size 0");
  // Brings back the default text size, so that the empty text alone is the reason nothing is
  // drawn.
  registry.remove<scene::AnnotationStyle>(text);
  registry.emplace_or_replace(text, scene::TextLabel{""});
  nothing_drawn("empty text");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kv::editor
