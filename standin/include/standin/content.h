#pragma once
// The game's content as the content modules meet it: the camo presets with
// their stock patterns, the pilot emblem and taunt lists, the mech classes'
// skins and the setup's styles, textures, particle systems and materials
// found by path name, and the engine functions those modules intercept or
// call (the item-index check, the script-package name list, the object
// constructor).
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace standin::content {

// Stock sizes of the game's lists.
inline constexpr int kStockEmblems = 3;
inline constexpr int kStockTaunts = 16;   // type numbers 0 to 15
inline constexpr int kStockSkins = 11;    // skins 0 to 10 of each mech class

// Adds the content classes, functions and objects to the world and fills
// the stock lists. Part of loading the script packages.
void AddContent(World& world);

// Objects that no content names: `count` of them, a hundred a package.
// AddContent adds as many as "-content-objects=<n>" on the game's command
// line asks for (FillerOption; 0 without it).
void AddFillerObjects(World& world, int count);
int FillerOption(const wchar_t* commandLine);

// A particle system whose first emitter's first level of detail has a
// required module with a material instance ("<path>.Material").
UObject* AddParticleSystem(World& world, const std::string& fullName);

// Starts the online subsystem as the game does once play has begun: its
// Init event, when the online-service library is loaded.
void InitOnlineSubsystem();
// The online subsystem's Init event, whatever is loaded.
void FireOnlineSubsystemInit();

// The engine's own item-index check: (item type, index) valid when the index
// is below the type's stock count (91 camo patterns, 64 of any other item).
inline constexpr std::uint32_t kStockCamoPatterns = 91;
inline constexpr std::uint32_t kStockItemsPerType = 64;
std::uint32_t ItemIndexChecks();  // how often the engine's own check ran

// Names the engine lists as its script packages before anyone adds more.
const std::vector<std::wstring>& StockScriptPackages();

// What StaticConstructObject was called with, and what it made.
struct ConstructCall {
  UClass* cls;
  UObject* outer;
  std::uint32_t rest[8];
  UObject* made;
};
std::vector<ConstructCall>& ConstructCalls();

}  // namespace standin::content

// Entry points behind the patterned code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
extern "C" {
// R_MechSetup::IsItemIndexValid(item type, index), this-call.
bool __attribute__((thiscall)) standin_IsItemIndexValid(standin::UObject* setup, std::uint8_t itemType,
                                                       std::uint32_t index);
// appGetScriptPackageNames(names, two flags), cdecl.
void __cdecl standin_GetScriptPackageNames(standin::TArray<standin::FString>* names, std::uint32_t a,
                                           std::uint32_t b);
// StaticConstructObject(class, outer, name, flags, template, ...), cdecl.
standin::UObject* __cdecl standin_StaticConstructObject(standin::UClass* cls, standin::UObject* outer,
                                                        std::uint32_t r0, std::uint32_t r1, std::uint32_t r2,
                                                        std::uint32_t r3, std::uint32_t r4, std::uint32_t r5,
                                                        std::uint32_t r6, std::uint32_t r7);
}
#pragma GCC diagnostic pop
