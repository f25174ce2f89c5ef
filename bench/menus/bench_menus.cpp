// The mech restriction applied to a mech-selection menu of 28 bays and two
// lists of 28 rows, through the interception and the stand-in's menus: each
// application changes the mask, so every bay and row is marked again. The
// baseline is one pass that reads the same tree's members without changing
// anything, through the same menu script functions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "core/hookmgr/hookmgr.h"
#include "core/modulemgr/modulemgr.h"
#include "modules/client/mechselect_fix_restriction/module.h"
#include "ratio_reporter.h"
#include "sdk/classes/gfx_members.h"
#include "standin/gfx_mechselect.h"
#include "standin_bench_host.h"

namespace {

using namespace tarnivelle;
namespace gfx = Classes::gfx;

constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";

struct Host {
  standin::gfx::MechSelect menu;
  Classes::UFunction* update = nullptr;
  bool ready = false;
};

Host& TheHost() {
  static Host host = [] {
    Host h;
    h.ready = benchhost::StartStandin([](standin::World& world) { world.LoadScriptPackages(); });
    h.ready = h.ready && hookmgr::instance().attach();
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<modules::client::mechselect_fix_restriction::Module>());
    h.ready = h.ready && ModuleManager::instance().IsLoaded("client_mechselect_fix_restriction");
    h.menu = standin::gfx::BuildMechSelect();
    h.update = sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kUpdateData));
    return h;
  }();
  return host;
}

// The members the restriction reads and writes, read once.
void ReadTree(Host& host) {
  auto* garage = sdktest::Sdk<Classes::UGFxObject>(standin::gfx::Wrap(host.menu.garage));
  Classes::UGFxObject* bays = gfx::Object(garage, "mechBays");
  const int32_t count = gfx::Int(bays, "length");
  for (int32_t i = 0; i < count; ++i) benchmark::DoNotOptimize(gfx::Int(gfx::Element(bays, i), "index"));
  for (const standin::gfx::MechList* list : {&host.menu.garage_list, &host.menu.staging_list}) {
    auto* scroll = sdktest::Sdk<Classes::UGFxObject>(standin::gfx::Wrap(list->scroll));
    Classes::UGFxObject* rows = gfx::Object(scroll, "renderers");
    const int32_t length = gfx::Int(rows, "length");
    for (int32_t r = 0; r < length; ++r) {
      Classes::UGFxObject* row = gfx::Element(rows, r);
      Classes::UGFxObject* data = gfx::Object(row, "data");
      benchmark::DoNotOptimize(gfx::Object(data, "mechBayDef"));
      benchmark::DoNotOptimize(gfx::Int(data, "index"));
      benchmark::DoNotOptimize(gfx::Bool(row, "disabled"));
      benchmark::DoNotOptimize(gfx::Bool(row, "tabEnabled"));
      benchmark::DoNotOptimize(gfx::Float(gfx::Object(row, "mechLoader"), "_alpha"));
      benchmark::DoNotOptimize(gfx::Object(row, "mechField")->GetText().IsValid());
    }
  }
}

void BM_ReadTreeOnce(benchmark::State& state) {
  Host& host = TheHost();
  if (!host.ready) {
    state.SkipWithError("the interception or the module could not be set up");
    return;
  }
  for (auto _ : state) ReadTree(host);
}

void BM_ApplyRestriction(benchmark::State& state) {
  Host& host = TheHost();
  if (!host.ready) {
    state.SkipWithError("the interception or the module could not be set up");
    return;
  }
  // Two masks that differ in every class, so each update marks every row.
  const std::int32_t masks[2] = {(1 << 28) | (1 << 12), (1 << 29) | (1 << 30) | (1 << 2)};
  std::int32_t block = 0;
  int turn = 0;
  for (auto _ : state) {
    host.menu.Mask() = masks[turn ^= 1];
    hooktest::CallEvent(sdktest::Sdk(host.menu.menu), host.update, &block);
  }
}

BENCHMARK(BM_ReadTreeOnce)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
BENCHMARK(BM_ApplyRestriction)->Unit(benchmark::kMicrosecond)->MinTime(0.2);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  reporter.PrintRatio("restriction applied to 28 bays and two lists / reading the tree once (no goal yet)",
                      "BM_ApplyRestriction", "BM_ReadTreeOnce");
  return reporter.ExitStatus();
}
