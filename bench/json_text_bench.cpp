// The depth-limited reader every outside JSON file goes through, against the library's plain
// parse of the same text: the bound must cost next to nothing, at any size up to the readers' cap.
// Compare bytes_per_second of the two rows of each size (goal: the reader at 0.8x or better).
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "kv/core/json_text.h"

namespace {

// A chain-like document of about `bytes`: an array of stages, each an object with a name,
// numbers, a flag, a small nested parameter object and a short array, as projects and chains are.
std::string document_of(std::size_t bytes) {
  std::string text = "{\"version\": 1, \"entities\": [";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i != 0) text += ",\n";
    const std::string n = std::to_string(i);
    text += "{\"name\": \"Stage " + n + "\", \"id\": " + n +
            ", \"enabled\": true, \"gain\": 0.75, \"offset_mm\": -12.5, "
            "\"params\": {\"window\": 5, \"mode\": \"median\", \"steps\": [0, 270, 540, 1080]}, "
            "\"tags\": [\"a\", \"b\"], \"note\": null}";
  }
  text += "]}";
  return text;
}

const std::string& text_of(std::int64_t megabytes) {
  static std::string cache[3];
  const std::size_t slot = megabytes == 1 ? 0 : megabytes == 4 ? 1 : 2;
  if (cache[slot].empty()) cache[slot] = document_of(static_cast<std::size_t>(megabytes) << 20U);
  return cache[slot];
}

template <class Parse>
void parse_each_iteration(benchmark::State& state, Parse parse) {
  const std::string& text = text_of(state.range(0));
  for (auto _ : state) {
    nlohmann::json value = parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_PlainParse(benchmark::State& state) {
  parse_each_iteration(state, [](const std::string& text) { return nlohmann::json::parse(text); });
}

void BM_DepthLimitedParse(benchmark::State& state) {
  parse_each_iteration(state,
                       [](const std::string& text) { return kv::core::parse_json_text(text); });
}

BENCHMARK(BM_PlainParse)->Arg(1)->Arg(4)->Arg(27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthLimitedParse)->Arg(1)->Arg(4)->Arg(27)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
