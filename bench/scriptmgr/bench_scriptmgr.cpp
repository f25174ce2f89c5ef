// The script host: a dispatch to one mod callback against a direct protected
// call of the same Lua function with the same argument table, and a dispatch
// to two mods' callbacks (one of them given its own copy of the arguments,
// made in a protected call of the host's) against calling both directly;
// and loading many small mods into one host against loading a tenth as many
// into each of ten hosts, which shows whether a load costs more the more mods
// are loaded. Prints the ratios, both sides of each measured in this run.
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

// The host with `count` mods, each with a callback that counts its calls.
struct TickMods {
  explicit TickMods(int count) {
    for (int i = 0; i < count; ++i) {
      paths.push_back((std::filesystem::temp_directory_path() /
                       ("tarnivelle-bench-mod-" + std::to_string(count) + "-" + std::to_string(i) + ".lua"))
                          .string());
      std::ofstream(paths.back(), std::ios::binary)
          << "modinfo = { name = 'bench', version = '1', author = 'bench' }\n"
             "calls = 0\n"
             "vntr.events.register('tick', 'count', function(args) calls = calls + 1 end)\n";
      loaded = host.LoadMod(paths.back(), false) && loaded;
    }
  }
  ~TickMods() {
    for (const std::string& path : paths) std::filesystem::remove(path);
  }

  std::vector<sol::protected_function> Callbacks() {
    std::vector<sol::protected_function> callbacks;
    for (const auto& [id, module] : host.modules()) callbacks.push_back(module.callbacksByName.at("count")->function);
    return callbacks;
  }

  tarnivelle::scriptmgr host;
  std::vector<std::string> paths;
  bool loaded = true;
};

TickMods& Ticking(int count) {
  static TickMods one(1);
  static TickMods two(2);
  return count == 1 ? one : two;
}

// Calls each mod's callback directly, with the same table.
void DirectProtectedCalls(benchmark::State& state, int count) {
  auto& fixture = Ticking(count);
  if (!fixture.loaded) return state.SkipWithError("a mod did not load");
  const std::vector<sol::protected_function> callbacks = fixture.Callbacks();
  sol::table arguments = fixture.host.NewTable();
  for (auto _ : state) {
    for (const sol::protected_function& callback : callbacks) {
      auto result = callback(arguments);
      benchmark::DoNotOptimize(result.valid());
    }
  }
}
void DirectProtectedCall(benchmark::State& state) { DirectProtectedCalls(state, 1); }
void TwoDirectProtectedCalls(benchmark::State& state) { DirectProtectedCalls(state, 2); }
BENCHMARK(DirectProtectedCall);
BENCHMARK(TwoDirectProtectedCalls);

void HostDispatches(benchmark::State& state, int count) {
  auto& fixture = Ticking(count);
  if (!fixture.loaded) return state.SkipWithError("a mod did not load");
  sol::table arguments = fixture.host.NewTable();
  for (auto _ : state) fixture.host.DispatchCallback("custom_event", "tick", arguments);
}
void HostDispatch(benchmark::State& state) { HostDispatches(state, 1); }
void HostDispatchToTwoMods(benchmark::State& state) { HostDispatches(state, 2); }
BENCHMARK(HostDispatch);
BENCHMARK(HostDispatchToTwoMods);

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

// Seconds of this thread's processor time that loading mods `first` to
// `first + count` into a new host takes (the host made and released outside
// the time); false when one did not load. Processor time, not the clock:
// the loads read thousands of files, and the clock would also count waits
// for the disk and for other work on the machine.
bool TimeLoads(int first, int count, double& seconds) {
  auto host = std::make_unique<tarnivelle::scriptmgr>();
  const auto start = tarnivelle::scriptmgr::ThreadTime();
  bool loaded = true;
  for (int i = first; i < first + count; ++i) loaded = host->LoadMod(Mods().paths[i], false) && loaded;
  seconds += std::chrono::duration<double>(tarnivelle::scriptmgr::ThreadTime() - start).count();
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
  reporter.PrintRatio("host dispatch to two mods, one given a copy / two direct protected calls",
                      "HostDispatchToTwoMods", "TwoDirectProtectedCalls", "%.2fx");
  reporter.PrintRatio("loading 4,000 small mods / ten times loading 400 (goal: at most 1.2)", "LoadManyMods",
                      "LoadATenthTenTimes", "%.2f");
  return reporter.ExitStatus();
}
