// The entity store's hot paths: the dense view that the ray-cast scene rebuild and the canvas
// walk every frame, hashed lookups, swap-with-last removal, and whole-entity snapshots for undo.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "kv/ecs/registry.h"
#include "kv/ecs/view.h"
#include "kv/scene/components.h"
#include "kv/scene/snapshot_capture.h"

namespace {

using kv::ecs::Entity;
using kv::ecs::Registry;
using namespace kv::scene;

// A scene of n entities: two thirds obstacles, the rest annotations without the tag.
std::vector<Entity> build_scene(Registry& r, std::int64_t n) {
  std::vector<Entity> out;
  for (std::int64_t i = 0; i < n; ++i) {
    const Entity e = r.create();
    r.emplace_or_replace(e, Transform2D{static_cast<float>(i), 0, 0, 1, 1});
    r.emplace_or_replace(e, ShapeGeometry::line({0, 0}, {1, 0}));
    if (i % 3 != 0) r.emplace<Obstacle>(e);
    r.emplace_or_replace(e, EntityName{"entity"});
    out.push_back(e);
  }
  return out;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(kv::bench::allocation_count() - before) /
                         static_cast<double>(state.iterations()));
}

// Iterating the obstacles: dense, no allocation.
void BM_ViewObstacles(benchmark::State& state) {
  Registry r;
  build_scene(r, state.range(0));
  const auto before = kv::bench::allocation_count();
  for (auto _ : state) {
    kv::ecs::View<Transform2D, ShapeGeometry, Obstacle> view(r);
    float sum = 0;
    for (const Entity e : view) sum += view.get<Transform2D>(e).x;
    benchmark::DoNotOptimize(sum);
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ViewObstacles)->Arg(1000)->Arg(100000);

// Random-order lookups through the pool's hash index: about constant time per lookup.
void BM_GetTransform(benchmark::State& state) {
  Registry r;
  auto entities = build_scene(r, state.range(0));
  std::shuffle(entities.begin(), entities.end(), std::mt19937(7));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.get<Transform2D>(entities[i]).x);
    i = (i + 1) % entities.size();
  }
}
BENCHMARK(BM_GetTransform)->Arg(1000)->Arg(100000);

// Removing and re-adding one component: constant time, the pool never shifts.
void BM_RemoveAndReplace(benchmark::State& state) {
  Registry r;
  const auto entities = build_scene(r, state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    const Entity e = entities[i];
    r.remove<Transform2D>(e);
    r.emplace_or_replace(e, Transform2D{});
    i = (i + 7919) % entities.size();
  }
}
BENCHMARK(BM_RemoveAndReplace)->Arg(1000)->Arg(100000);

// Capturing and restoring one whole entity, as a delete and its undo do.
void BM_SnapshotRoundTrip(benchmark::State& state) {
  Registry r;
  const auto entities = build_scene(r, 1000);
  for (auto _ : state) {
    const EntitySnapshot snap = capture_snapshot(r, entities[1]);
    restore_snapshot(r, snap);
    benchmark::DoNotOptimize(snap.blobs.size());
  }
}
BENCHMARK(BM_SnapshotRoundTrip);

}  // namespace

BENCHMARK_MAIN();
