// The lookup-cache warm-up over an object table of 100,000 objects, against
// a single uncached lookup (the baseline) and against the 21 uncached
// lookups it replaces. The menus' objects come after the others, so every
// lookup reads nearly the whole table, as in the game.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "modules/client/base_add_sdk_cache/module.h"
#include "modules/client/base_add_sdk_cache/warm_up.h"
#include "ratio_reporter.h"
#include "sdk/engine/object.h"
#include "sdk/engine/object_cache.h"
#include "standin/engine.h"

namespace {

namespace cache = tarnivelle::modules::client::base_add_sdk_cache;
using Classes::ObjectCache;
using Classes::UObject;

constexpr int kObjects = 100000;

void BuildTable() {
  static const bool built = [] {
    standin::World& world = standin::World::Get();
    world.Reset();
    world.SetRecording(false);
    // Objects of a game's packages: many share a name, told apart by their
    // instance number and their outer.
    world.AddClass("Class BenchContent.Prop", "", 0x40);
    for (int i = 0; i < kObjects; ++i) {
      world.AddObject("Prop BenchContent.Group" + std::to_string(i / 500) + ".Item_" + std::to_string(i % 500));
    }
    world.LoadScriptPackages();
    Classes::FName::GNames = reinterpret_cast<Classes::TRawArray<Classes::FNameEntry*>*>(&standin::standin_GNames);
    UObject::GObjects = reinterpret_cast<Classes::TRawArray<UObject*>*>(&standin::standin_GObjObjects);
    std::printf("object table: %d objects\n", UObject::GObjects->Count);
    return true;
  }();
  (void)built;
}

void BM_OneUncachedLookup(benchmark::State& state) {
  BuildTable();
  for (auto _ : state) {
    ObjectCache::Instance().Clear();
    benchmark::DoNotOptimize(UObject::FindObject("Function GFxUI.GFxObject.SetInt"));
  }
}
BENCHMARK(BM_OneUncachedLookup)->Unit(benchmark::kMillisecond);

void BM_TwentyOneUncachedLookups(benchmark::State& state) {
  BuildTable();
  for (auto _ : state) {
    ObjectCache::Instance().Clear();
    for (const std::string_view name : cache::kWarmNames) benchmark::DoNotOptimize(UObject::FindObject(std::string(name)));
  }
}
BENCHMARK(BM_TwentyOneUncachedLookups)->Unit(benchmark::kMillisecond);

void BM_WarmUp(benchmark::State& state) {
  BuildTable();
  for (auto _ : state) {
    ObjectCache::Instance().Clear();
    benchmark::DoNotOptimize(cache::WarmObjectCache(cache::kWarmNames));
  }
}
BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  reporter.PrintRatio("warm-up of the 21 names / one uncached lookup (goal: at most 1.5)", "BM_WarmUp",
                      "BM_OneUncachedLookup");
  reporter.PrintRatio("21 uncached lookups / one uncached lookup", "BM_TwentyOneUncachedLookups",
                      "BM_OneUncachedLookup");
  return reporter.ExitStatus();
}
