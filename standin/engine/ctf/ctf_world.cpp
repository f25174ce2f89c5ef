// The stand-in's capture-the-flag mode: the classes and script functions
// the game holds for it, and the natives of the game's own functions.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "standin/ctf.h"

namespace standin::ctf {

// Defined with the menus and the levels.
void BindMenuNatives(World& world);
void BindLevelNatives(World& world);

namespace {

using namespace offsets;

// Supers first; classes the packages already hold only grow.
constexpr World::ClassRow kClasses[] = {
    {"Class Engine.TeamInfo", "Class Engine.Info", 0x300},
    {"Class Engine.GameReplicationInfo", "Class Engine.Info", 0x600},
    {"Class VantorGame.R_GameReplicationInfo", "Class Engine.GameReplicationInfo", 0x600},
    {"Class VantorGame.R_MPGameBase", "Class Engine.GameInfo", 0x600},
    {"Class VantorGame.R_CTF", "Class VantorGame.R_MPGameBase", 0x600},
    {"Class VantorGame.R_TDM", "Class VantorGame.R_MPGameBase", 0x600},
    {"Class Engine.Pawn", "Class Engine.Actor", 0x600},
    {"Class VantorGame.R_Pawn", "Class Engine.Pawn", 0x1500},
    {"Class VantorGame.R_CTF_Flag", "Class Engine.Actor", 0x400},
    {"Class VantorGame.R_CTF_FlagBase", "Class Engine.Actor", 0x400},
    {"Class VantorGame.R_HUD", "Class Engine.HUD", 0xC00},
    {"Class VantorGame.R_Gfx_Visor", "Class GFxUI.GFxMoviePlayer", 0x400},
    {"Class VantorGame.R_Gfx_Visor_CTF", "Class VantorGame.R_Gfx_Visor", 0xC00},
    {"Class VantorGame.R_GFx_MechMenu_Base", "Class GFxUI.GFxMoviePlayer", 0x3000},
    {"Class VantorGame.R_Gfx_MechSelect", "Class VantorGame.R_GFx_MechMenu_Base", 0x3300},
    {"Class VantorGame.R_GFx_MainMenu", "Class VantorGame.R_GFx_MechMenu_Base", 0x3000},
};

// Each row gives a script function's parameter block size in bytes; Dispatch copies that many
// bytes when recording, and the natives here read only within it, e.g. IsGameModeNameValid's 16
// bytes hold the name at 0 and the result at 0x0C.
constexpr World::FunctionRow kFunctions[] = {
    {"Function VantorGame.R_PlayerController_Base.IsGameModeNameValid", 16},
    {"Function VantorGame.R_GFx_MechMenu_Base.InitMapAndGameTypeList", 4},
    {"Function VantorGame.R_GFx_MechMenu_Base.GetGameTypeForName", 16},
    {"Function VantorGame.R_GFx_MainMenu.InitVsMenu", 4},
    {"Function VantorGame.R_GFx_MainMenu.MatchmakingOpened", 4},
    {"Function VantorGame.R_Gfx_Visor.SetLocalizedStringsForUI", 4},
    {"Function VantorGame.R_Gfx_Visor.ClearCachedClipReferences", 4},
    {"Function VantorGame.R_Gfx_Visor_CTF.DisplayGameSpecificObjectiveIndicators", 4},
    {"Function VantorGame.R_Gfx_MechSelect.AddBigMessage", 44},
    {"Function VantorGame.R_CTF_Flag.PostBeginPlay", 4},
    {"Function VantorGame.R_CTF_FlagBase.PostBeginPlay", 4},
    {"Function VantorGame.R_HUD.ShowAlertMessage", 8},
    {"Function Engine.WorldInfo.GetGameClass", 4},
    {"Function Engine.Actor.GetALocalPlayerController", 4},
    {"Function Engine.Controller.GetTeamNum", 4},
    {"Function Engine.Pawn.GetTeamNum", 4},
    {"Function Core.Object.IsA", 12},
    {"Function GFxUI.GFxMoviePlayer.OnClose", 4},
};

// The game's own mode names; "ctf" is not among them.
constexpr const char* kGameModes[] = {"", "dm", "tdm", "ma", "sg", "botstdm", "coop"};

// One row of the defaults' map table: a map name and its comma-separated mode names, each a
// 12-byte FString; the assert keeps the stride at 24.
struct MapEntry {
  FString map;
  FString types;
};
static_assert(sizeof(MapEntry) == 24);

// Going through unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Empty text gives a zeroed FString with no buffer instead of an allocation.
FString EngineText(const std::string& text) { return text.empty() ? FString{} : gfx::MakeEngineString(text); }

}  // namespace

// AddCtfWorld copies the stock map table into the defaults of each of these eleven classes;
// classes not loaded are skipped there.
const char* const kControllerClasses[11] = {
    "Class VantorGame.R_PlayerController_Base", "Class VantorGame.R_PlayerControllerTeam",
    "Class VantorGame.R_PlayerControllerBotsTDM", "Class VantorGame.R_PlayerControllerCoop",
    "Class VantorGame.R_PlayerControllerCTF",  "Class VantorGame.R_PlayerControllerExplore",
    "Class VantorGame.R_PlayerControllerHorde", "Class VantorGame.R_PlayerControllerMA",
    "Class VantorGame.R_PlayerControllerSG",   "Class VantorGame.R_DemoSpec",
    "Class VantorGame.R_DebugDemoSpec",
};

// Built once on first call and shared; e.g. "VS-Outpost" offers tdm, dm and ma, and no row lists
// ctf.
const std::vector<MapTypes>& StockMaps() {
  static const std::vector<MapTypes> maps = {
      {"VS-Facility", "tdm, dm"},
      {"VS-Outpost", "tdm, dm, ma"},
      {"VS-Ridgeline", "sg, tdm"},
      {"CO-Refinery", "coop"},
      {"EX-Canyon", "explore"},
  };
  return maps;
}

// Copies the defaults' table into std strings, keeping its order.
std::vector<MapTypes> MapTable(UObject* defaults) {
  std::vector<MapTypes> out;
  const auto& table = gfx::Field<TArray<MapEntry>>(defaults, kMapGameTypes);
  for (std::int32_t i = 0; i < table.Count; ++i) {
    out.push_back({gfx::FromEngineString(table.Data[i].map), gfx::FromEngineString(table.Data[i].types)});
  }
  return out;
}

// Points the table at a freshly allocated copy of maps; an empty list leaves Data null with Count
// and Max 0.
void SetMapTable(UObject* defaults, const std::vector<MapTypes>& maps) {
  auto& table = gfx::Field<TArray<MapEntry>>(defaults, kMapGameTypes);
  const auto count = static_cast<std::int32_t>(maps.size());
  // The old buffer stays: a saved copy of the defaults may refer to it.
  table.Data = count == 0 ? nullptr
                          : static_cast<MapEntry*>(standin_appMalloc(static_cast<std::uint32_t>(count * sizeof(MapEntry)), 8));
  // Each string gets its own buffer from EngineText, so no two rows or tables share text.
  for (std::int32_t i = 0; i < count; ++i) table.Data[i] = {EngineText(maps[i].map), EngineText(maps[i].types)};
  table.Count = table.Max = count;
}

// The package has to be added first, since FindClass below looks up the classes it registers; the
// menu and level natives are bound last.
void AddCtfWorld(World& world) {
  world.AddPackage(kClasses, kFunctions);
  world.NameIndex("VS-Facility");
  for (const char* name : kControllerClasses) {
    // Each found class gets its own buffer, since SetMapTable allocates for every call.
    if (UClass* cls = world.FindClass(name)) SetMapTable(cls->ClassDefaultObject, StockMaps());
  }
  // The mode's defaults as the game ships them.
  UObject* ctf = world.FindClass("Class VantorGame.R_CTF")->ClassDefaultObject;
  gfx::Field<std::uint32_t>(ctf, kCtfFlags) = 0x7;
  gfx::Field<float>(ctf, kCtfScoreDelay) = 2.0f;
  // Static, so the array whose address goes into the defaults outlives this call; the next line
  // but two stores its count of 1 beside the pointer.
  static FName maps[1];
  maps[0] = {world.NameIndex("VS-Outpost"), 0};
  gfx::Field<FName*>(ctf, kCtfMaps) = maps;
  gfx::Field<std::int32_t>(ctf, kCtfMaps + 4) = 1;
  gfx::Field<std::int32_t>(world.FindClass("Class VantorGame.R_CTF")->ClassDefaultObject, kGameType) = 8;
  gfx::Field<std::int32_t>(world.FindClass("Class VantorGame.R_TDM")->ClassDefaultObject, kGameType) = 2;

  // The game's own check knows every mode but capture the flag.
  world.RegisterNative("Function VantorGame.R_PlayerController_Base.IsGameModeNameValid",
                       [](UObject*, UFunction*, void* p, void* result) {
                         // Lowercasing makes the check case-blind: "TDM" matches "tdm", while
                         // "CTF" still matches nothing. An empty name matches the "" entry and is
                         // valid.
                         const std::string name = Lower(gfx::FromEngineString(gfx::Field<FString>(p, 0)));
                         std::uint32_t valid = 0;
                         for (const char* mode : kGameModes) valid |= name == mode ? 1u : 0u;
                         // The answer goes both into the parameter block at 0x0C and, when a
                         // result pointer is given, there too.
                         gfx::Field<std::uint32_t>(p, 0x0C) = valid;
                         if (result != nullptr) *static_cast<std::uint32_t*>(result) = valid;
                       });
  // IsA by the short name of the class or one of its supers.
  world.RegisterNative("Function Core.Object.IsA", [](UObject* object, UFunction*, void* p, void*) {
    // Only the name index is compared, never its number; walking from the object's class up
    // through every super makes a base-class name answer true for subclasses. The answer goes to
    // offset 8.
    const FName asked = gfx::Field<FName>(p, 0);
    std::uint32_t is = 0;
    for (UStruct* cls = object->Class; cls != nullptr; cls = cls->SuperField) {
      is |= cls->Name.Index == asked.Index ? 1u : 0u;
    }
    gfx::Field<std::uint32_t>(p, 8) = is;
  });
  BindMenuNatives(world);
  BindLevelNatives(world);
}

}  // namespace standin::ctf
