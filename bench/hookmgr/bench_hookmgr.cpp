// The script-call interception against the stand-in engine's ProcessEvent on
// a native function that does nothing: an unhooked call and a call with one
// Pre and one Post subscriber, each as a ratio to the same call made before
// the interception is attached, with heap allocations per call counted.
// Also FindObject of a cached name, and of an uncached one over a
// 100,000-object table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "hookmgr/hook_fixture.h"
#include "ratio_reporter.h"
#include "standin_bench_host.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_allocations{0};

}  // namespace

// Every heap allocation of the process passes here; only those made while
// counting is on are counted. The replacements pair malloc with free, which
// the compiler cannot see where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace tarnivelle;

constexpr int kTableObjects = 100000;
const std::string kHooked = "Function Bench.Target.Hooked";
const std::string kUncached = "Thing Bench.Thing_99999";

struct Host {
  Classes::UObject* subject = nullptr;
  Classes::UFunction* unhooked = nullptr;
  Classes::UFunction* hooked = nullptr;
  bool ready = false;
};

Host& TheHost() {
  static Host host = [] {
    Host h;
    h.ready = benchhost::StartStandin([&h](standin::World& world) {
      world.AddClass("Class Bench.Target");
      world.AddClass("Class Bench.Thing");
      auto nothing = [](standin::UObject*, standin::UFunction*, void*, void*) {};
      world.RegisterNative("Function Bench.Target.Unhooked", nothing);
      world.RegisterNative(kHooked, nothing);
      h.unhooked = sdktest::Sdk<Classes::UFunction>(world.AddFunction("Function Bench.Target.Unhooked", 0, 4));
      h.hooked = sdktest::Sdk<Classes::UFunction>(world.AddFunction(kHooked, 0, 4));
      h.subject = sdktest::Sdk(world.AddObject("Target Bench.Subject"));
      for (int i = 0; i < kTableObjects; ++i) world.AddObject("Thing Bench.Thing_" + std::to_string(i));
    });
    hookmgr::instance().HookEvent<PreEventHook>(kHooked, [](PreEventHook& hook) { benchmark::DoNotOptimize(hook.Params); });
    hookmgr::instance().HookEvent<PostEventHook>(kHooked, [](PostEventHook& hook) { benchmark::DoNotOptimize(hook.Result); });
    return h;
  }();
  return host;
}

std::map<std::string, double> g_allocationsPerCall;

void Calls(benchmark::State& state, const char* name, Classes::UFunction* function, bool attached) {
  Host& host = TheHost();
  bool ready = host.ready;
  if (ready && attached) ready = hookmgr::instance().attach();
  if (ready && !attached) hookmgr::instance().release();
  if (!ready) {
    state.SkipWithError("the interception could not be set up");
    return;
  }
  int params = 0;
  g_allocations = 0;
  g_counting = true;
  for (auto _ : state) {
    hooktest::CallEvent(host.subject, function, &params);
    benchmark::ClobberMemory();
  }
  g_counting = false;
  g_allocationsPerCall[name] = static_cast<double>(g_allocations) / static_cast<double>(state.iterations());
  hookmgr::instance().release();
}

void BM_EngineCall(benchmark::State& state) { Calls(state, "engine", TheHost().unhooked, false); }
void BM_UnhookedCall(benchmark::State& state) { Calls(state, "unhooked", TheHost().unhooked, true); }
void BM_HookedCallPrePost(benchmark::State& state) { Calls(state, "hooked", TheHost().hooked, true); }

void BM_FindObjectCached(benchmark::State& state) {
  TheHost();
  for (auto _ : state) benchmark::DoNotOptimize(Classes::UObject::FindObject(kHooked));
}

void BM_FindObjectUncached100k(benchmark::State& state) {
  TheHost();
  for (auto _ : state) benchmark::DoNotOptimize(Classes::UObject::FindObject(kUncached));
}

// The calls are compared by the fastest of repetitions run in random
// interleaving (ratio_reporter.h), nine of each here: the three are close,
// and a change of the machine's load during the run must weigh on each alike.
BENCHMARK(BM_EngineCall)->Repetitions(9)->MinTime(0.1);
BENCHMARK(BM_UnhookedCall)->Repetitions(9)->MinTime(0.1);
BENCHMARK(BM_HookedCallPrePost)->Repetitions(9)->MinTime(0.1);

BENCHMARK(BM_FindObjectCached);
BENCHMARK(BM_FindObjectUncached100k)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  const bool unhooked = reporter.PrintRatio("unhooked call through the interception / engine call (goal <= 1.5)",
                                            "BM_UnhookedCall", "BM_EngineCall");
  const bool hooked = reporter.PrintRatio("hooked call, one Pre and one Post subscriber / engine call",
                                          "BM_HookedCallPrePost", "BM_EngineCall");
  if (unhooked && hooked) {
    std::printf("heap allocations per hooked call: %.3f (goal 0); per engine call: %.3f\n",
                g_allocationsPerCall["hooked"], g_allocationsPerCall["engine"]);
  }
  reporter.PrintRatio("FindObject, cached name / engine call", "BM_FindObjectCached", "BM_EngineCall");
  reporter.PrintRatio("FindObject, uncached name over 100000 objects / engine call", "BM_FindObjectUncached100k",
                      "BM_EngineCall", "%.0f");
  return reporter.ExitStatus();
}
