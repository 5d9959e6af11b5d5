/*
 * Draws a scene of world-space segments, sensor data and a scan into a byte buffer on the CPU.
 * render_scene_thumbnail first collects the points that must fit in a Box, derives one scale and
 * one centre from it, and then draws through col and row into an Image, which clips pixel by
 * pixel. Later drawing overwrites earlier drawing, so the order of outlines, sensor bodies, scan
 * points and sensor mark decides what stays visible. Sensor reaches and pulse marks only widen the
 * fit.
 */
#include "platform/scene_thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace kv::editor {
namespace {

// A world box that starts empty and grows with each finite point.
struct Box {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  // Tells unset bounds from real ones; without it the zeros above would pull the world origin into
  // each box.
  bool empty = true;

  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (empty) {
      min_x = max_x = x;
      min_y = max_y = y;
      empty = false;
      return;
    }
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
};

class Image {
 public:
  Image(int w, int h, std::uint32_t background)
      : w_(w), h_(h), bytes_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
    for (std::size_t i = 0; i < bytes_.size(); i += 4) write(i, background);
  }

  void set(long long x, long long y, std::uint32_t rgb) {
    // Clips here, before the casts to size_t, so callers may pass coordinates far outside the
    // image or negative ones.
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    write(
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)) *
            4,
        rgb);
  }

  // Integer Bresenham walk, both end points included.
  void line(long long x0, long long y0, long long x1, long long y1, std::uint32_t rgb) {
    // dy is kept negative so that a single error term serves both axes. From (0,0) to (2,1), dx is
    // 2, dy is -1 and err starts at 1; the walk sets (0,0), (1,1) and (2,1).
    const long long dx = std::llabs(x1 - x0);
    const long long dy = -std::llabs(y1 - y0);
    const long long sx = x0 < x1 ? 1 : -1;
    const long long sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    for (;;) {
      set(x0, y0, rgb);
      if (x0 == x1 && y0 == y1) break;
      // Taken once before both tests, so that a diagonal step judges x and y by the same error.
      const long long e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

  // Moves the pixels out, so it must be the last call on an image: set would then index an empty
  // vector.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  void write(std::size_t at, std::uint32_t rgb) {
    // Lowest byte first turns 0x00RRGGBB into blue, green, red: 0x1F7BFF is stored as FF 7B 1F,
    // followed by an opaque alpha.
    bytes_[at + 0] = static_cast<std::uint8_t>(rgb & 0xFF);
    bytes_[at + 1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
    bytes_[at + 2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
    bytes_[at + 3] = 0xFF;
  }

  int w_, h_;
  std::vector<std::uint8_t> bytes_;
};

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

std::optional<std::vector<std::uint8_t>> render_scene_thumbnail(const SceneThumbnailInput& in,
                                                                int width, int height) {
  if (width < 1 || height < 1) return std::nullopt;
  Image image(width, height, in.colors.background);

  Box box;
  for (const auto& reach : in.sensor_reaches) {
    // An unknown range adds nothing, not even the sensor's position.
    if (reach.max_range_mm == 0) continue;
    // The range is a radius, so 4000 mm gives 4.0 and a square 8 metres wide around the sensor.
    const double half = reach.max_range_mm / 1000.0;
    box.add(reach.x - half, reach.y - half);
    box.add(reach.x + half, reach.y + half);
  }
  for (const auto* list : {&in.entity_outlines, &in.pulse_marks, &in.sensor_bodies}) {
    for (const auto& s : *list) {
      box.add(s.x0, s.y0);
      box.add(s.x1, s.y1);
    }
  }
  if (in.sensor_pose) box.add(in.sensor_pose->x, in.sensor_pose->y);
  if (in.scan != nullptr) {
    for (const auto& record : in.scan->echoes) {
      // Bounded by both the echo count and the size of the position container, so a larger count
      // cannot read past its end.
      for (std::size_t e = 0; e < record.count && e < record.position.size(); ++e) {
        box.add(record.position[e].first, record.position[e].second);
      }
    }
  }
  // With no finite point there is nothing to fit, and the result is a plain background image
  // rather than nullopt.
  if (box.empty) return image.take();

  const double w = width;
  const double h = height;
  const double box_w = box.max_x - box.min_x;
  const double box_h = box.max_y - box.min_y;
  // Pixels per metre, the smaller of the two fits so that both sides stay inside 90% of the image.
  // A 4 by 1 metre box in 200 by 100 pixels gives min(90, 45) = 45. The floor of 0.5 metres
  // prevents a division by zero when the box is a single point.
  const double k = std::min(h * 0.9 / std::max(0.5, box_h), w * 0.9 / std::max(0.5, box_w));
  const double cx = (box.min_x + box.max_x) / 2.0;
  const double cy = (box.min_y + box.max_y) / 2.0;
  // Cut toward zero like a cast; held inside a range a cast can take, far outside the image.
  const auto to_pixel = [](double v) {
    return static_cast<long long>(std::clamp(v, -1.0e12, 1.0e12));
  };
  const auto col = [&](double x) { return to_pixel(x * k + w / 2.0 - cx * k); };
  // World y grows upward and rows grow downward, hence the subtraction. With h = 100 and k = 45, a
  // point one metre above the centre lands in row 5.
  const auto row = [&](double y) { return to_pixel(h / 2.0 + cy * k - y * k); };

  const auto draw_segments = [&](const std::vector<ThumbnailSegment>& list, std::uint32_t rgb) {
    for (const auto& s : list) {
      // One bad end drops the whole segment, although its finite end has already counted towards
      // the box.
      if (!finite(s.x0, s.y0) || !finite(s.x1, s.y1)) continue;
      image.line(col(s.x0), row(s.y0), col(s.x1), row(s.y1), rgb);
    }
  };
  draw_segments(in.entity_outlines, in.colors.entity_default);
  draw_segments(in.sensor_bodies, in.colors.text);

  const auto block = [&](double x, double y) {
    if (!finite(x, y)) return;
    const long long px = col(x);
    const long long py = row(y);
    image.set(px, py, in.colors.echo_first);
    image.set(px + 1, py, in.colors.echo_first);
    image.set(px, py + 1, in.colors.echo_first);
    image.set(px + 1, py + 1, in.colors.echo_first);
  };
  // Without a sensor pose no scan point is drawn, not even echoes that carry their own positions.
  if (in.scan != nullptr && in.sensor_pose &&
      (!in.scan->distances.empty() || !in.scan->echoes.empty())) {
    const auto& scan = *in.scan;
    const auto& pose = *in.sensor_pose;
    const std::size_t steps = std::max(scan.distances.size(), scan.echoes.size());
    for (std::size_t j = 0; j < steps; ++j) {
      // An echo's first position is already in world metres and wins over the distance of the same
      // step.
      if (j < scan.echoes.size() && scan.echoes[j].count != 0) {
        block(scan.echoes[j].position[0].first, scan.echoes[j].position[0].second);
        continue;
      }
      const std::uint16_t d = j < scan.distances.size() ? scan.distances[j] : 0;
      if (d == 0) continue;
      // Degrees from the sensor's front. With first_step 0, front_step 540 and 0.25 degrees a
      // step, j = 100 gives -440 * 0.25 = -110.
      const double step_deg = (in.steps.first_step + static_cast<double>(j) - in.steps.front_step) *
                              in.steps.angular_step_deg;
      const double angle = pose.rotation + step_deg * std::numbers::pi / 180.0;
      block(pose.x + d / 1000.0 * std::cos(angle), pose.y + d / 1000.0 * std::sin(angle));
    }
  }

  if (in.sensor_pose && finite(in.sensor_pose->x, in.sensor_pose->y)) {
    const long long px = col(in.sensor_pose->x);
    const long long py = row(in.sensor_pose->y);
    // A white square of 5 by 5 pixels whatever the scale, drawn last so that it stays on top.
    for (long long dy = -2; dy <= 2; ++dy) {
      for (long long dx = -2; dx <= 2; ++dx) image.set(px + dx, py + dy, 0xFFFFFF);
    }
  }
  return image.take();
}

}  // namespace kv::editor
