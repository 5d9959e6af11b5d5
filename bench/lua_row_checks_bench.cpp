// What a Lua row runs on the UI thread after each pause in typing: the declaration scan and
// the static check of the whole script, here on a 2,000-line script. Our own target: under
// 10 ms for both together.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lua/api_annotations.h"
#include "lua/local_declarations.h"
#include "lua/script_checker.h"

namespace {

std::string script(int lines) {
  static const char* const kBody[] = {
      "  local input = kv.buffer.clone(frame.distances)",
      "  for i = 1, frame.step_count do",
      "    local d = input[i]",
      "    if d ~= 0 and d > self.params.max_mm then frame.distances[i] = 0 end",
      "  end",
      "  kv.buffer.clamp(frame.distances, self.params.min_mm, self.params.max_mm)",
      "  local unused_here = math.floor(frame.step_count / 2)",
      "  kv.log.info(\"steps\", frame.step_count)",
  };
  std::string out =
      "local M = {}\nM.params = {\n"
      "  min_mm = { type = \"int\", default = 60, min = 0, max = 65535 },\n"
      "  max_mm = { type = \"int\", default = 30000, min = 0, max = 65535 },\n}\n";
  int written = 5;
  int function_index = 0;
  while (written + 10 < lines) {
    out += "function M.step" + std::to_string(function_index++) + "(self, frame)\n";
    for (const char* line : kBody) out += std::string(line) + "\n";
    out += "end\n";
    written += 10;
  }
  out += "function M.apply(self, frame) end\nreturn M\n";
  return out;
}

void BM_LuaRowChecksAfterAPause(benchmark::State& state) {
  const std::string text = script(2000);
  const auto& api = kv::lua::builtin_api_annotations();
  const nlohmann::json schema = {
      {"min_mm", {{"type", "int"}, {"default", 60}, {"min", 0}, {"max", 65535}}},
      {"max_mm", {{"type", "int"}, {"default", 30000}, {"min", 0}, {"max", 65535}}}};
  std::vector<kv::lua::LocalDeclaration> declarations;
  for (auto _ : state) {
    kv::lua::scan_local_declarations(declarations, text);
    auto diagnostics = kv::lua::check_script(text, declarations, api, schema);
    benchmark::DoNotOptimize(diagnostics);
  }
}
BENCHMARK(BM_LuaRowChecksAfterAPause)->Unit(benchmark::kMillisecond);

// The two halves on their own, to see which one a regression is in.
void BM_LuaRowDeclarationScan(benchmark::State& state) {
  const std::string text = script(2000);
  std::vector<kv::lua::LocalDeclaration> declarations;
  for (auto _ : state) {
    kv::lua::scan_local_declarations(declarations, text);
    benchmark::DoNotOptimize(declarations);
  }
}
BENCHMARK(BM_LuaRowDeclarationScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
