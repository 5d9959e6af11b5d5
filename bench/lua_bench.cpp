// The scripted "lua" stage on a three-echo scan of 1081 steps (270 degrees).
//
//   pass_through      apply() that does nothing: the stage's own cost per frame (parameter
//                     write, frame backup, view set-up, the protected call and the budget
//                     hook). "x_target" is 20 us divided by the measured time (1 or more meets
//                     it).
//   read_write_loop   a Lua loop that reads and writes every distance; "ns_per_element" is the
//                     time per element of that loop, the stage's own cost included.
//   builtin/<name>    the built-in filters written as scripts, as a user would port them;
//                     "budget_used" is the time as a fraction of the 10 ms default budget
//                     (below 1 fits).
//   hostile/<name>    stages that fail every frame, as hostile or broken scripts do: each
//                     frame's apply is timed on its own; "p50_ms" and "max_ms" are over the
//                     frames and "x_budget" is the median as a multiple of the 10 ms budget
//                     (near 1 is a stage that stops at its budget, far below 1 a failure
//                     reported without running anything).
//
// Every run but the hostile ones checks that the script succeeded, so a failing script cannot
// look fast; the hostile ones check that every frame failed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>
#include <string>

#include "kv/devices/scan_frame.h"
#include "kv/lua/lua_transformer.h"
#include "kv/lua/time_budget.h"

namespace {

using kv::devices::ScanFrame;
using kv::lua::LuaTransformer;

constexpr std::size_t kSteps = 1081;
constexpr double kPassThroughTargetSeconds = 20e-6;
constexpr double kDefaultBudgetSeconds = 10e-3;

ScanFrame make_scan() {
  std::mt19937 rng(1081);
  std::normal_distribution<double> noise(0.0, 8.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ScanFrame frame;
  frame.source_id = 1;
  for (std::size_t i = 0; i < kSteps; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(kSteps);
    double range = 4000.0 + 1500.0 * std::sin(6.0 * t * 3.14159) + noise(rng);
    const double draw = unit(rng);
    auto d = static_cast<std::uint16_t>(range);
    if (draw < 0.02) d = 0;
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

// Runs the script on a fresh copy of the scan per iteration, the copy outside the timing;
// returns the mean seconds of one apply.
double run_script(benchmark::State& state, const std::string& script) {
  LuaTransformer stage;
  stage.set_script(script);
  const ScanFrame input = make_scan();
  ScanFrame work = input;
  for (int warm = 0; warm < 20; ++warm) {
    work = input;
    stage.apply(work);
  }
  if (stage.error_count() != 0) {
    state.SkipWithError(stage.last_error().c_str());
    return 0.0;
  }
  std::chrono::steady_clock::duration applying{};
  for (auto _ : state) {
    state.PauseTiming();
    work.result.distances = input.result.distances;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    stage.apply(work);
    applying += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(work.result.distances.data());
  }
  if (stage.error_count() != 0) state.SkipWithError(stage.last_error().c_str());
  return std::chrono::duration<double>(applying).count() /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_PassThrough(benchmark::State& state) {
  const double seconds = run_script(state, "return {apply = function(self, frame) end}");
  state.counters["x_target"] = seconds > 0 ? kPassThroughTargetSeconds / seconds : 0.0;
}
BENCHMARK(BM_PassThrough);

void BM_ReadWriteLoop(benchmark::State& state) {
  const double seconds = run_script(state, R"(
    return {apply = function(self, frame)
      local d = frame.distances
      for i = 1, #d do d[i] = d[i] end
    end})");
  state.counters["ns_per_element"] = seconds * 1e9 / static_cast<double>(kSteps);
}
BENCHMARK(BM_ReadWriteLoop);

struct LuaFilter {
  const char* name;
  const char* script;
};

const LuaFilter kFilters[] = {
    {"clamp_range", R"(
      return {params = {min_mm = {type = "int", default = 100}, max_mm = {type = "int", default = 20000}},
        apply = function(self, frame)
          kv.buffer.clamp(frame.distances, self.params.min_mm, self.params.max_mm)
        end})"},
    {"average", R"(
      return {apply = function(self, frame)
        local d = frame.distances
        local src = kv.buffer.clone(d)
        local n, w = #d, 2
        for i = 1, n do
          local sum, count = 0, 0
          for j = math.max(1, i - w), math.min(n, i + w) do
            local v = src[j]
            if v ~= 0 then sum = sum + v count = count + 1 end
          end
          d[i] = count > 0 and sum // count or 0
        end
      end})"},
    {"median", R"(
      return {apply = function(self, frame)
        local d = frame.distances
        local src = kv.buffer.clone(d)
        local n, w, window = #d, 2, {}
        for i = 1, n do
          local m = 0
          for j = math.max(1, i - w), math.min(n, i + w) do m = m + 1 window[m] = src[j] end
          for j = m + 1, #window do window[j] = nil end
          table.sort(window)
          d[i] = window[(m + 1) // 2]
        end
      end})"},
    {"lowpass", R"(
      return {apply = function(self, frame)
        local d = frame.distances
        self.prev = self.prev or kv.buffer.clone(d)
        local prev = self.prev
        for i = 1, #d do
          local v = 0.5 * d[i] + 0.5 * prev[i]
          prev[i] = v
          d[i] = v
        end
      end})"},
    {"dropout_interp", R"(
      return {apply = function(self, frame)
        local d = frame.distances
        local n, i = #d, 1
        while i <= n do
          if d[i] == 0 then
            local j = i
            while j <= n and d[j] == 0 do j = j + 1 end
            if i > 1 and j <= n and j - i <= 20 then
              local a, b = d[i - 1], d[j]
              for k = i, j - 1 do d[k] = a + (b - a) * (k - i + 1) / (j - i + 1) end
            end
            i = j
          else
            i = i + 1
          end
        end
      end})"},
    {"echo_mean", R"(
      return {apply = function(self, frame)
        local e = frame.echoes
        kv.buffer.mean_into(frame.distances, {e:distance(1), e:distance(2), e:distance(3)},
                            {skip_zero = true})
      end})"},
};

void register_filters() {
  for (const auto& filter : kFilters) {
    const std::string script = filter.script;
    benchmark::RegisterBenchmark(
        (std::string("builtin/") + filter.name).c_str(), [script](benchmark::State& state) {
          state.counters["budget_used"] = run_script(state, script) / kDefaultBudgetSeconds;
        });
  }
}

// Stages that fail every frame; every frame's apply is timed alone. A stage that sets itself
// up first is given one untimed frame with a budget of seconds for it.
struct Hostile {
  const char* name;
  std::string script;
  bool sets_up = false;
};

// 15 MB of distinct number constants: the parser's constant table outgrows the memory cap.
std::string constant_flood() {
  std::string source = "local t = {";
  source.reserve(15'000'000);
  for (long i = 1'000'000'000; source.size() < 15'000'000; ++i) {
    source += std::to_string(i);
    source += ".5,";
  }
  source += "}\nreturn {apply = function(self, frame) end}\n";
  return source;
}

std::vector<Hostile> hostile_stages() {
  return {
      // Two 16 MiB strings of NUL bytes, ordered every frame: each NUL-separated piece is one
      // collation call inside a single instruction.
      {"order_long_strings", R"(
        return {apply = function(self, frame)
          if not self.t then
            local z = ("\0"):rep(1 << 16)
            self.s, self.t = z:rep(1 << 8), z:rep(1 << 8)
            error("set up")
          end
          local _ = self.s < self.t
          error("ordered")
        end})",
       true},
      // A 32 MiB string by doubling, every frame.
      {
          "doubling_concat",
          R"(
        return {apply = function(self, frame)
          local s = "x" for i = 1, 25 do s = s .. s end
        end})",
      },
      // The control: a plain endless loop.
      {"endless_loop", "return {apply = function(self, frame) while true do end end}"},
      // Stages whose compilation fails: an endless loop at the top level, and a source that
      // reaches the memory cap while it is parsed.
      {"compile_endless_top_level", "while true do end\nreturn {apply = function() end}"},
      {"compile_memory_cap", constant_flood()},
  };
}

void register_hostile() {
  for (auto& stage : hostile_stages()) {
    benchmark::RegisterBenchmark(
        (std::string("hostile/") + stage.name).c_str(),
        [stage](benchmark::State& state) {
          LuaTransformer lua;
          lua.set_script(stage.script);
          const ScanFrame input = make_scan();
          ScanFrame work = input;
          if (stage.sets_up) {
            lua.set_time_budget_ms(5000);
            lua.apply(work);
            lua.set_time_budget_ms(kv::lua::kDefaultTimeBudgetMs);
          }
          const std::int32_t failures_before = lua.error_count();
          std::vector<double> ms;
          for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            lua.apply(work);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
          }
          if (lua.error_count() - failures_before != static_cast<std::int32_t>(ms.size())) {
            state.SkipWithError("a hostile stage ran a frame without failing");
            return;
          }
          std::sort(ms.begin(), ms.end());
          const double p50 = ms[ms.size() / 2];
          state.counters["p50_ms"] = p50;
          state.counters["max_ms"] = ms.back();
          state.counters["x_budget"] = p50 / (kDefaultBudgetSeconds * 1e3);
        })
        ->Iterations(30)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_filters();
  register_hostile();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
