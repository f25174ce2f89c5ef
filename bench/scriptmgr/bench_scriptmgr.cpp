// The script host: a dispatch to one mod callback against a direct protected
// call of the same Lua function with the same argument table; and loading
// many small mods into one host against loading a tenth as many into each of
// ten hosts, which shows whether a load costs more the more mods are loaded.
// Prints the ratios, both sides of each measured in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/logmgr/log.h"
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

// ------------------------------------------------------------ loading

constexpr int kManyMods = 4000;
constexpr int kHosts = 10;

// A folder of small mods, each with one handler and one game event, as a
// mods folder of many small mods holds them.
struct SmallMods {
  SmallMods() {
    folder = std::filesystem::temp_directory_path() / "tarnivelle-bench-mods";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kManyMods; ++i) {
      const std::string name = "mod" + std::to_string(i) + ".lua";
      std::ofstream(folder / name, std::ios::binary)
          << "modinfo = { name = '" << name << "', version = '1', author = 'bench' }\n"
             "local count = 0\n"
             "vntr.events.register('tick', 'count', function() count = count + 1 end)\n"
             "vntr.server.on('player_spawn', function() count = count + 1 end)\n";
      paths.push_back((folder / name).string());
    }
  }
  ~SmallMods() { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::vector<std::string> paths;
};

SmallMods& Mods() {
  static SmallMods mods;
  return mods;
}

// Seconds that loading mods `first` to `first + count` into a new host
// takes (the host made and released outside the time); false when one did
// not load.
bool TimeLoads(int first, int count, double& seconds) {
  auto host = std::make_unique<tarnivelle::scriptmgr>();
  const auto start = std::chrono::steady_clock::now();
  bool loaded = true;
  for (int i = first; i < first + count; ++i) loaded = host->LoadMod(Mods().paths[i], false) && loaded;
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  host.reset();
  return loaded;
}

void LoadManyMods(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    if (!TimeLoads(0, kManyMods, seconds)) return state.SkipWithError("a mod did not load");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(LoadManyMods)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void LoadATenthTenTimes(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    for (int host = 0; host < kHosts; ++host) {
      if (!TimeLoads(host * (kManyMods / kHosts), kManyMods / kHosts, seconds)) {
        return state.SkipWithError("a mod did not load");
      }
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(LoadATenthTenTimes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each load writes its lines; the ratios are of the host's own work.
  spdlog::set_level(spdlog::level::warn);
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  reporter.PrintRatio("host dispatch / direct protected call (goal: at most 2x)", "HostDispatch",
                      "DirectProtectedCall", "%.2fx");
  reporter.PrintRatio("loading 4,000 small mods / ten times loading 400 (goal: at most 1.2)", "LoadManyMods",
                      "LoadATenthTenTimes", "%.2f");
  return reporter.ExitStatus();
}
