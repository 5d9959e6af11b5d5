// Every built-in filter on a three-echo scan of 1081 steps (270 degrees) and of 4320 steps
// (360 degrees), at its default parameters and at its most expensive ones, and the whole
// default chain.
//
// Reports, per scan: the time, "x_target" (the 50 us reference for one filter at its defaults
// on a 1081-step scan divided by the measured time; 1 or more meets it) and "allocs", the heap
// allocations per scan once the filter has warmed up (the reference is 0). The time includes
// copying the input distances into the working frame, which allocates nothing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "allocation_counter.h"
#include "kv/devices/scan_frame.h"
#include "kv/transformers/builtin_transformers.h"
#include "kv/transformers/chain_spec.h"
#include "kv/transformers/transformer_registry.h"

namespace {

using kv::devices::ScanFrame;
using nlohmann::json;

constexpr double kTargetSeconds = 50e-6;

struct ScanShape {
  std::size_t steps;
  double field_of_view_deg;
};

// A room seen from inside: walls at varying range with noise, a few dropouts and spikes, and
// three echoes a step.
ScanFrame make_scan(const ScanShape& shape) {
  std::mt19937 rng(static_cast<std::uint32_t>(shape.steps));
  std::normal_distribution<double> noise(0.0, 8.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ScanFrame frame;
  frame.source_id = 1;
  frame.scan_sequence = 1;
  for (std::size_t i = 0; i < shape.steps; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(shape.steps);
    double range = 4000.0 + 1500.0 * std::sin(6.0 * t * 3.14159) + noise(rng);
    if (i % 97 > 90) range += 2500.0;  // an obstacle edge every so often
    const double draw = unit(rng);
    std::uint16_t d = static_cast<std::uint16_t>(range);
    if (draw < 0.02)
      d = 0;
    else if (draw < 0.03)
      d = static_cast<std::uint16_t>(range * 1.8);
    frame.result.distances.push_back(d);
    frame.result.intensities.push_back(static_cast<std::uint16_t>(3000 + i % 500));
    kv::devices::EchoRecord echo;
    echo.count = 3;
    for (std::size_t k = 0; k < 3; ++k) {
      echo.distance[k] = static_cast<std::uint16_t>(d + 300 * k);
      echo.intensity[k] = static_cast<std::uint16_t>(3000 - 500 * k);
    }
    frame.result.echoes.push_back(echo);
  }
  return frame;
}

kv::simulation::SensorGeometry geometry_of(const ScanShape& shape) {
  const float step =
      static_cast<float>(shape.field_of_view_deg / static_cast<double>(shape.steps)) * 0.017453292f;
  kv::simulation::SensorGeometry geometry;
  geometry.step_count = static_cast<std::int32_t>(shape.steps);
  geometry.step_angle_rad = step;
  geometry.angle_min_rad = -step * static_cast<float>(shape.steps / 2);
  geometry.angle_max_rad = geometry.angle_min_rad + step * static_cast<float>(shape.steps - 1);
  geometry.max_range_mm = 30000;
  return geometry;
}

void set_geometry(std::vector<std::unique_ptr<kv::simulation::ITransformer>>& chain,
                  const ScanShape& shape) {
  for (auto& transformer : chain) {
    if (auto* aware = dynamic_cast<kv::simulation::ISensorAware*>(transformer.get())) {
      aware->set_sensor(geometry_of(shape));
    }
  }
}

void run_chain(benchmark::State& state, const json& specs, const ScanShape& shape) {
  auto chain = kv::transformers::build_chain(specs);
  if (chain.empty()) {
    state.SkipWithError("chain did not build");
    return;
  }
  set_geometry(chain, shape);
  const ScanFrame input = make_scan(shape);
  ScanFrame work = input;
  for (int warm = 0; warm < 200; ++warm) {
    work.result.distances.assign(input.result.distances.begin(), input.result.distances.end());
    for (auto& t : chain) t->apply(work);
  }
  const std::uint64_t allocations_before = kv::bench::allocation_count();
  for (auto _ : state) {
    work.result.distances.assign(input.result.distances.begin(), input.result.distances.end());
    for (auto& t : chain) t->apply(work);
    benchmark::DoNotOptimize(work.result.distances.data());
  }
  const auto allocations = kv::bench::allocation_count() - allocations_before;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs"] = static_cast<double>(allocations) / iterations;
  state.counters["x_target"] =
      benchmark::Counter(kTargetSeconds * iterations, benchmark::Counter::kIsRate);
}

const ScanShape kShapes[] = {{1081, 270.0}, {4320, 360.0}};

// The most expensive parameters each type accepts.
const char* const kMaximumParams[][2] = {
    {"average", R"({"window": 100, "threshold_mm": 0})"},
    {"lowpass", R"({"alpha": 0.5})"},
    {"clamp_range", R"({"min_mm": 100, "max_mm": 20000})"},
    {"nearest_neighbor",
     R"({"min_neighbors": 2147483647, "radius_pct": 100, "subset_range": 2147483647})"},
    {"step_average", R"({"window": 2147483647, "threshold_mm": 65535})"},
    {"median", R"({"window": 21})"},
    {"hampel", R"({"window": 21, "n_sigma": 1})"},
    {"shadow", R"({"min_angle_deg": 1, "neighbors": 4})"},
    {"bilateral", R"({"sigma_step": 15, "sigma_range_mm": 500})"},
    {"savitzky_golay", R"({"window": 31, "poly_order": 4})"},
    {"dropout_interp", R"({"max_gap": 20})"},
};

// Built with append: GCC 12 at -O3 warns falsely about a literal + std::string.
std::string benchmark_name(const std::string& group, const std::string& type, std::size_t steps) {
  std::string name = group;
  name.append("/").append(type);
  if (!type.empty()) name.append("/");
  name.append(std::to_string(steps));
  return name;
}

void register_all() {
  kv::transformers::register_builtin_transformers();
  json default_chain = json::array();
  for (const auto& name : kv::transformers::TransformerRegistry::instance().type_names()) {
    auto stage = kv::transformers::spec_to_json(
        *kv::transformers::TransformerRegistry::instance().create(name));
    for (const auto& shape : kShapes) {
      benchmark::RegisterBenchmark(benchmark_name("default", name, shape.steps).c_str(),
                                   [stage, shape](benchmark::State& state) {
                                     run_chain(state, json::array({stage}), shape);
                                   });
    }
    default_chain.push_back(stage);
  }
  for (const auto& [name, params] : kMaximumParams) {
    const json stage = {{"type", name}, {"params", json::parse(params)}};
    for (const auto& shape : kShapes) {
      benchmark::RegisterBenchmark(benchmark_name("maximum", name, shape.steps).c_str(),
                                   [stage, shape](benchmark::State& state) {
                                     run_chain(state, json::array({stage}), shape);
                                   });
    }
  }
  for (const auto& shape : kShapes) {
    benchmark::RegisterBenchmark(benchmark_name("default_chain", "", shape.steps).c_str(),
                                 [default_chain, shape](benchmark::State& state) {
                                   run_chain(state, default_chain, shape);
                                 });
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
