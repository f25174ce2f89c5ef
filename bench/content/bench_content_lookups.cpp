// Looking up the textures of many content records in an object table of
// 20,000 objects, none of which they name: through the name index (built
// once, or only checked when the table is as it was) against one uncached
// search of the table for one missing name (the baseline), and against a
// search per name as the content modules made before.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "sdk/engine/object.h"
#include "sdk/engine/object_cache.h"
#include "sdk/engine/object_index.h"
#include "standin/content.h"
#include "standin/engine.h"

namespace {

using Classes::ObjectCache;
using Classes::ObjectNameIndex;
using Classes::UObject;

constexpr int kObjects = 20000;
constexpr int kNames = 1000;

const std::vector<std::string>& MissingNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kNames; ++i) out.push_back("Texture2D BenchContent.Missing.Texture" + std::to_string(i));
    return out;
  }();
  return names;
}

void BuildTable() {
  static const bool built = [] {
    standin::World& world = standin::World::Get();
    world.Reset();
    world.SetRecording(false);
    world.LoadScriptPackages();
    standin::content::AddFillerObjects(world, kObjects - standin::standin_GObjObjects.Count);
    Classes::FName::GNames = reinterpret_cast<Classes::TRawArray<Classes::FNameEntry*>*>(&standin::standin_GNames);
    UObject::GObjects = reinterpret_cast<Classes::TRawArray<UObject*>*>(&standin::standin_GObjObjects);
    std::printf("object table: %d objects; %d names, none of them there\n", UObject::GObjects->Count, kNames);
    return true;
  }();
  static_cast<void>(built);
}

void BM_OneMissingNameSearched(benchmark::State& state) {
  BuildTable();
  for (auto _ : state) benchmark::DoNotOptimize(UObject::FindObject(MissingNames().front()));
}
BENCHMARK(BM_OneMissingNameSearched)->Unit(benchmark::kMillisecond);

void BM_IndexBuiltThenNamesLookedUp(benchmark::State& state) {
  BuildTable();
  for (auto _ : state) {
    ObjectCache::Instance().Clear();  // the engine's objects as if loaded anew: the index is built again
    ObjectNameIndex::Instance().Refresh();
    for (const std::string& name : MissingNames()) benchmark::DoNotOptimize(ObjectNameIndex::Instance().Find(name));
  }
}
BENCHMARK(BM_IndexBuiltThenNamesLookedUp)->Unit(benchmark::kMillisecond);

void BM_IndexCheckedThenNamesLookedUp(benchmark::State& state) {
  BuildTable();
  ObjectNameIndex::Instance().Refresh();
  for (auto _ : state) {
    ObjectNameIndex::Instance().Refresh();
    for (const std::string& name : MissingNames()) benchmark::DoNotOptimize(ObjectNameIndex::Instance().Find(name));
  }
}
BENCHMARK(BM_IndexCheckedThenNamesLookedUp)->Unit(benchmark::kMillisecond);

// A tenth of the names, one search each: the rest would only take longer.
void BM_OneSearchPerName(benchmark::State& state) {
  BuildTable();
  for (auto _ : state) {
    for (int i = 0; i < kNames / 10; ++i) benchmark::DoNotOptimize(UObject::FindObject(MissingNames()[i]));
  }
}
BENCHMARK(BM_OneSearchPerName)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  reporter.PrintRatio("1,000 missing names, index built / one missing name searched (goal: at most 6)",
                      "BM_IndexBuiltThenNamesLookedUp", "BM_OneMissingNameSearched");
  reporter.PrintRatio("1,000 missing names, index checked / one missing name searched (goal: at most 1.5)",
                      "BM_IndexCheckedThenNamesLookedUp", "BM_OneMissingNameSearched");
  reporter.PrintRatio("100 missing names searched one by one / one missing name searched", "BM_OneSearchPerName",
                      "BM_OneMissingNameSearched");
  return reporter.ExitStatus();
}
