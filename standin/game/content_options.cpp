/*
 * Command-line hooks that drive script functions of the world singleton and report through SayAs
 * as "content". Each hook reads its own option and returns at once when the option is absent or
 * not positive. VisitMechMenu and AskForUnknownCamo run script functions through
 * CallProcessInternal the requested number of times with call recording off, and expect the named
 * classes and functions to be loaded. SayPeakMemory reports the process's peak memory.
 */
#include "content_options.h"
#include "session.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "standin/content.h"

namespace standin::game {
namespace {

void Say(const std::string& line) { SayAs("content", line); }

// The number after `option` on the game's command line, or 0.
long OptionValue(std::wstring_view option) {
  // A negative count is clamped to 0, so it skips the run just as a missing option does.
  const long value = NumberOption(GetCommandLineW(), option, 0);
  return value > 0 ? value : 0;
}

// This needs the class to be loaded: FindClass returns nullptr for an unknown name, and this
// dereferences the result.
UObject* Defaults(const char* className) { return World::Get().FindClass(className)->ClassDefaultObject; }

// The engine's own calls are not recorded meanwhile: thousands of them
// would only grow the record.
class Unrecorded {
 public:
  // The destructor turns recording back on rather than restoring an earlier state.
  Unrecorded() { World::Get().SetRecording(false); }
  ~Unrecorded() { World::Get().SetRecording(true); }
};

}  // namespace

void VisitMechMenu() {
  const long visits = OptionValue(L"-content-menu-visits=");
  if (visits == 0) return;
  World& world = World::Get();
  UObject* menu = world.AddObject("R_GFx_MechMenu_Base Transient.ContentVisitedMenu_0");
  UFunction* collect = world.FindFunction("Function VantorGame.R_GFx_MechMenu_Base.InitializeGameItemTypeCollectionForUI");
  {
    Unrecorded quiet;
    std::uint8_t noParameters = 0;
    // The single zero byte serves as the parameter block of a call that takes none.
    for (long visit = 0; visit < visits; ++visit) CallProcessInternal(menu, collect, &noParameters);
  }
  Say("The player opened the mech menu " + std::to_string(visits) + " times");
}

void AskForUnknownCamo() {
  const long calls = OptionValue(L"-content-camo-calls=");
  if (calls == 0) return;
  World& world = World::Get();
  UObject* presets = Defaults("Class VantorGame.R_Mech_CamoPresets");
  UObject* setup = Defaults("Class VantorGame.R_MechSetup");
  UObject* material = world.AddObject("MaterialInstanceConstant Transient.ContentUnknownCamo_0");
  UFunction* setMaterial = world.FindFunction("Function VantorGame.R_Mech_CamoPresets.SetMaterialConstants");
  UFunction* displayInfo = world.FindFunction("Function VantorGame.R_MechSetup.GetMechPartDisplayInfo");
  {
    Unrecorded quiet;
    for (long call = 0; call < calls; ++call) {
      std::uint8_t params[0x4C] = {};
      *reinterpret_cast<UObject**>(params) = material;
      // The pattern index 250 goes into the parameter block next to the material pointer at its
      // start.
      params[0x40] = 250;
      CallProcessInternal(presets, setMaterial, params);
      std::uint8_t info[56] = {};
      *reinterpret_cast<std::uint32_t*>(info) = 1;        // camo
      *reinterpret_cast<std::int32_t*>(info + 4) = 250;  // the index
      CallProcessInternal(setup, displayInfo, info);
    }
  }
  Say("The engine asked " + std::to_string(calls) + " times for camo pattern 250's material and display texts");
}

void SayPeakMemory() {
  // The option is found as a substring anywhere in the command line and takes no value.
  if (GetCommandLineW() == nullptr || std::wstring_view(GetCommandLineW()).find(L"-content-memory") == std::wstring_view::npos) return;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return;
  constexpr std::size_t kMiB = 1024 * 1024;
  // Sizes are rounded up to whole MiB: a single byte reports 1, and exactly 1 MiB also reports 1.
  Say("The game's peak memory: " + std::to_string((counters.PeakPagefileUsage + kMiB - 1) / kMiB) + " MiB committed, " +
      std::to_string((counters.PeakWorkingSetSize + kMiB - 1) / kMiB) + " MiB in its working set");
}

}  // namespace standin::game
