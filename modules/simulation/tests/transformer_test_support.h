#pragma once
// Shared pieces of the transformer and transform-stage tests: frame builders, a reader of the
// log lines a step wrote, and a stand-in for the scripted transformer type.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/core/logging.h"
#include "kv/core/time_source.h"
#include "kv/devices/scan_frame.h"
#include "kv/simulation/transformer.h"
#include "kv/transformers/builtin_transformers.h"
#include "kv/transformers/param_codec_registry.h"
#include "kv/transformers/transformer_registry.h"
#include "lua_placeholder.h"

namespace kv::test {

inline devices::ScanFrame make_frame(std::vector<std::uint16_t> distances) {
  devices::ScanFrame frame;
  frame.result.distances = std::move(distances);
  return frame;
}

// A frame with an intensity and a one-echo record for every step, and the scalars set, so
// that a filter that touches more than it should shows it.
inline devices::ScanFrame make_rich_frame(std::vector<std::uint16_t> distances) {
  devices::ScanFrame frame = make_frame(std::move(distances));
  const std::size_t n = frame.result.distances.size();
  frame.source_id = 7;
  frame.scan_sequence = 42;
  frame.frame_sequence = 9;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t d = frame.result.distances[i];
    frame.result.intensities.push_back(static_cast<std::uint16_t>(100 + i));
    devices::EchoRecord echo;
    echo.distance[0] = d;
    echo.intensity[0] = static_cast<std::uint16_t>(100 + i);
    echo.position[0] = {static_cast<float>(d) / 1000.0f, 0.5f};
    echo.count = 1;
    frame.result.echoes.push_back(echo);
    frame.result.step_times_us.push_back(static_cast<std::uint32_t>(10 * i));
  }
  frame.result.timestamp_ns = 123456789;
  frame.result.sensor_timestamp_ms = 4321;
  frame.result.status = devices::kScanStatusIncomplete;
  return frame;
}

// Evenly spaced beams starting at angle_min_rad.
inline simulation::SensorGeometry make_geometry(std::int32_t steps, float step_angle_rad,
                                                float angle_min_rad = 0.0f) {
  simulation::SensorGeometry geometry;
  geometry.step_count = steps;
  geometry.angle_min_rad = angle_min_rad;
  geometry.step_angle_rad = step_angle_rad;
  geometry.angle_max_rad = angle_min_rad + static_cast<float>(steps - 1) * step_angle_rad;
  geometry.max_range_mm = 30000;
  return geometry;
}

// The messages of the log lines written since construction, without the time and level
// prefix the sink adds.
class LogCapture {
 public:
  LogCapture() : start_(core::LogBuffer::instance()->snapshot().total_pushed) {}

  std::vector<std::string> messages() const {
    const auto snapshot = core::LogBuffer::instance()->snapshot();
    const auto fresh = static_cast<std::size_t>(snapshot.total_pushed - start_);
    std::vector<std::string> result;
    const std::size_t first = snapshot.lines.size() > fresh ? snapshot.lines.size() - fresh : 0;
    for (std::size_t i = first; i < snapshot.lines.size(); ++i) {
      const std::string& text = snapshot.lines[i].text;
      const auto marker = text.find("[kv] ");
      result.push_back(marker == std::string::npos ? text : text.substr(marker + 5));
    }
    return result;
  }

 private:
  std::uint64_t start_;
};

// A scripted transformer with a distinct value in every slot of its status probe.
class FakeLuaTransformer final : public simulation::ITransformer,
                                 public simulation::ILuaStatusProbe {
 public:
  std::string_view type_name() const override { return "lua"; }
  void apply(devices::ScanFrame&) override {}
  std::uint32_t failure_count() const override { return 2; }
  std::string last_error() const override { return "attempt to index a nil value"; }
  std::string info() const override { return "script loaded"; }
  double last_apply_us() const override { return 12.5; }
};

// Registers the built-in types and then "lua", the order the programs use at start-up.
// Every test that reads the registries calls this first, so test-only names come after.
inline void register_transformer_types() {
  transformers::register_builtin_transformers();
  register_lua_placeholder();
}

// A clock the test moves by hand.
class ManualClock final : public core::TimeSource {
 public:
  std::int64_t now() const override { return now_.load(); }
  void advance(std::int64_t ns) { now_ += ns; }

 private:
  std::atomic<std::int64_t> now_{1'000'000'000};
};

}  // namespace kv::test
