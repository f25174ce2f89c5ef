// A dispatch to one mod callback through the script host, against a direct
// protected call of the same Lua function with the same argument table;
// prints the ratio of the two, both measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/scriptmgr/scriptmgr.h"
#include "ratio_reporter.h"

namespace {

// The host with one mod whose callback counts its calls.
struct OneMod {
  OneMod() {
    path = (std::filesystem::temp_directory_path() / "tarnivelle-bench-mod.lua").string();
    std::ofstream(path, std::ios::binary)
        << "modinfo = { name = 'bench', version = '1', author = 'bench' }\n"
           "calls = 0\n"
           "vntr.events.register('tick', 'count', function(args) calls = calls + 1 end)\n";
    loaded = host.LoadMod(path, false);
  }
  ~OneMod() { std::filesystem::remove(path); }

  sol::protected_function Callback() {
    const auto& module = host.modules().begin()->second;
    return module.callbacksByName.at("count")->function;
  }

  tarnivelle::scriptmgr host;
  std::string path;
  bool loaded = false;
};

OneMod& Fixture() {
  static OneMod fixture;
  return fixture;
}

void DirectProtectedCall(benchmark::State& state) {
  auto& fixture = Fixture();
  if (!fixture.loaded) return state.SkipWithError("the mod did not load");
  sol::protected_function callback = fixture.Callback();
  sol::table arguments = fixture.host.NewTable();
  for (auto _ : state) {
    auto result = callback(arguments);
    benchmark::DoNotOptimize(result.valid());
  }
}
BENCHMARK(DirectProtectedCall);

void HostDispatch(benchmark::State& state) {
  auto& fixture = Fixture();
  if (!fixture.loaded) return state.SkipWithError("the mod did not load");
  sol::table arguments = fixture.host.NewTable();
  for (auto _ : state) fixture.host.DispatchCallback("custom_event", "tick", arguments);
}
BENCHMARK(HostDispatch);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  reporter.PrintRatio("host dispatch / direct protected call (goal: at most 2x)", "HostDispatch",
                      "DirectProtectedCall", "%.2fx");
  return reporter.ExitStatus();
}
