// The menus' small script functions, the match around a menu, and the
// weapon and mech-type defaults. Every object is plain engine memory at the
// offsets the game uses.
#include <cstring>
#include <map>
#include <mutex>

#include "standin/gfx.h"
#include "standin/qol.h"

namespace standin::qol {
namespace {

using namespace offsets;

// Reinterprets the bytes at the offset as T in place, unlike join's Put, so the offset must suit
// T's alignment.
template <class T>
T& At(void* object, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(object) + offset);
}

constexpr World::ClassRow kClasses[] = {
    {"Class Engine.TeamInfo", "Class Engine.Info", 0x400},
    {"Class OnlineSubsystemPyxtar.PartyMemberObject", "Class Core.Object", 0x100},
    {"Class VantorGame.R_Weap_Sniper", "Class Engine.Actor", 0x600},
};

constexpr World::FunctionRow kFunctions[] = {
    {"Function VantorGame.R_GFx_MechMenu_Base.OnPartyMessageReceived", 16},
    {"Function VantorGame.R_GFx_MainMenu.ASOpenDeployPanel", 0},
    {"Function VantorGame.R_Gfx_MechSelect.UpdateAuthorizedMode", 0},
    {"Function VantorGame.R_GFx_MechMenu_Base.GetVersionString", 12},
    {"Function VantorGame.R_GFx_MechMenu_Base.GetAchievementIconPath", 24},
    {"Function Engine.PlayerController.GetPRIFromNetId", 20},
    {"Function VantorGame.R_Weap_Sniper.SetWeaponDefaults", 0},
};

// Guarded by its mutex. players_by_id answers GetPRIFromNetId, shown and camo_items record what
// natives saw, version feeds GetVersionString, and next numbers object names.
struct State {
  std::mutex mutex;
  std::map<NetId, UObject*> players_by_id;
  std::vector<std::string> shown;
  std::vector<CamoItem> camo_items;
  std::string version = kStockVersionText;
  int next = 0;
};

State& state() {
  static State s;
  return s;
}

// Each call takes the next number, so object names never repeat within a process. For example,
// BuildMatchMenu takes "0" and its AddPlayerInfo takes "1".
std::string Suffix() {
  std::lock_guard lock(state().mutex);
  return std::to_string(state().next++);
}

// A string result goes where the caller asked for it: the result pointer
// of a script call, else the block's return slot.
void ReturnText(void* parameters, std::size_t slot, void* result, const std::string& text) {
  FString* target = result != nullptr ? static_cast<FString*>(result) : &At<FString>(parameters, slot);
  *target = gfx::MakeEngineString(text);
}

void BindNatives(World& world) {
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.OnPartyMessageReceived",
                       [](UObject*, UFunction*, void* p, void*) {
                         // The block holds a 4-byte member pointer followed by the message FString
                         // at offset 4, 16 bytes in all.
                         const std::string text = gfx::FromEngineString(At<FString>(p, 4));
                         std::lock_guard lock(state().mutex);
                         state().shown.push_back(text);
                       });
  // In a party the game offers the server browser to nobody.
  world.RegisterNative("Function VantorGame.R_GFx_MainMenu.ASOpenDeployPanel", [](UObject* menu, UFunction*, void*, void*) {
    // If the menu tree has no server browser at that path, nothing is changed.
    const gfx::AsRef browser = gfx::Root(menu)->Path("UI_Menus.Deploy.ServerBrowser");
    if (browser == nullptr) return;
    browser->Set("disableBrowser", gfx::Value::Bool(true));
    browser->Set("disabledToolTip", gfx::Value::String("Not available in a party"));
  });
  world.RegisterNative("Function VantorGame.R_Gfx_MechSelect.UpdateAuthorizedMode", [](UObject* menu, UFunction*, void*, void*) {
    gfx::Root(menu)->Set("UI_Menus.InGameMenu.bAuthorizedAccount", gfx::Value::Bool(false));
  });
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI",
                       [&world](UObject*, UFunction*, void* p, void*) {
                         // When the presets class is absent the texture is recorded as null. The
                         // camo id is the int32 at offset 0.
                         UClass* presets = world.FindClass("Class VantorGame.R_Mech_CamoPresets");
                         UObject* legacy = presets != nullptr ? At<UObject*>(presets->ClassDefaultObject, kLegacyCamoTexture) : nullptr;
                         std::lock_guard lock(state().mutex);
                         state().camo_items.push_back({At<std::int32_t>(p, 0), legacy});
                       });
  // The text is copied under the lock, then written outside it.
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.GetVersionString", [](UObject*, UFunction*, void* p, void* result) {
    std::string text;
    {
      std::lock_guard lock(state().mutex);
      text = state().version;
    }
    ReturnText(p, 0, result, text);
  });
  // The icon name is at offset 0, and the result slot is at 12 when no result pointer is given.
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.GetAchievementIconPath", [](UObject*, UFunction*, void* p, void* result) {
    ReturnText(p, 12, result, StockIconPath(gfx::FromEngineString(At<FString>(p, 0))));
  });
  // The 16-byte id is at offset 0 and the result pointer at 16. An id never added by
  // AddPartyMember gives null.
  world.RegisterNative("Function Engine.PlayerController.GetPRIFromNetId", [](UObject*, UFunction*, void* p, void*) {
    NetId id;
    std::memcpy(id.data(), p, id.size());
    std::lock_guard lock(state().mutex);
    const auto found = state().players_by_id.find(id);
    At<UObject*>(p, 16) = found != state().players_by_id.end() ? found->second : nullptr;
  });
}

}  // namespace

// Both FindClass results are dereferenced unchecked. The sniper class comes from kClasses here,
// but the Sharpshooter class must already be loaded.
void AddQolWorld(World& world) {
  world.AddPackage(kClasses, kFunctions);
  BindNatives(world);
  At<float>(world.FindClass("Class VantorGame.R_Weap_Sniper")->ClassDefaultObject, kSniperDefault) = kSniperStockDefault;
  At<std::int32_t>(world.FindClass("Class VantorGame.R_MechSubType_B_Sharpshooter")->ClassDefaultObject, kSharpshooterValue) =
      kSharpshooterStockValue;
  // Records, players and the version text return to their stock state for each new world.
  std::lock_guard lock(state().mutex);
  state().players_by_id.clear();
  state().shown.clear();
  state().camo_items.clear();
  state().version = kStockVersionText;
}

// Wires the pointers controller to world info to replication info, and controller to its player
// info on the own team. It also makes the controller the menu's movie player controller, and play
// starts as running.
MatchMenu BuildMatchMenu(const std::string& menuClass) {
  World& world = World::Get();
  const std::string n = Suffix();
  MatchMenu m;
  m.menu = world.AddObject(menuClass + " Transient.QolMenu_" + n);
  m.controller = world.AddObject("R_PlayerController_Base TheWorld.PersistentLevel.QolController_" + n);
  m.world_info = world.AddObject("WorldInfo TheWorld.PersistentLevel.QolWorldInfo_" + n);
  m.replication = world.AddObject("R_GameReplicationInfo TheWorld.PersistentLevel.QolReplication_" + n);
  m.own_team = world.AddObject("TeamInfo TheWorld.PersistentLevel.QolTeamA_" + n);
  m.other_team = world.AddObject("TeamInfo TheWorld.PersistentLevel.QolTeamB_" + n);
  m.player_info = AddPlayerInfo(m.own_team);
  At<UObject*>(m.controller, kWorldInfo) = m.world_info;
  At<UObject*>(m.world_info, kGameReplicationInfo) = m.replication;
  At<UObject*>(m.controller, kPlayerReplicationInfo) = m.player_info;
  gfx::MovieOf(m.menu).player_controller = m.controller;
  SetPlay(m, kPlayRunning);
  return m;
}

// Only bits 1 and 2 come from flags, and 0x101 is always set. For example, word 0xF0 with flags
// 0x2 gives 0xF0 | 0x2 | 0x101 = 0x1F3.
void SetPlay(const MatchMenu& match, std::uint32_t flags) {
  // The other bits are the game's own and stay as they are.
  std::uint32_t& word = At<std::uint32_t>(match.replication, kReplicationFlags);
  word = (word & ~0x6u) | (flags & 0x6u) | 0x101u;
}

UObject* AddPlayerInfo(UObject* team) {
  UObject* info = World::Get().AddObject("PlayerReplicationInfo TheWorld.PersistentLevel.QolPlayer_" + Suffix());
  At<UObject*>(info, kTeam) = team;
  return info;
}

// The id is written into the member at kNetId. The id-to-player mapping is only stored with a
// non-null playerInfo, and a repeated id replaces the earlier entry.
UObject* AddPartyMember(const NetId& id, UObject* playerInfo) {
  UObject* member = World::Get().AddObject("PartyMemberObject Transient.QolPartyMember_" + Suffix());
  std::memcpy(reinterpret_cast<std::uint8_t*>(member) + kNetId, id.data(), id.size());
  std::lock_guard lock(state().mutex);
  if (playerInfo != nullptr) state().players_by_id[id] = playerInfo;
  return member;
}

std::string ReceivePartyMessage(UObject* menu, UObject* member, const std::string& text) {
  struct {
    UObject* member;
    FString message;
  } block{member, gfx::MakeEngineString(text)};
  // A 4-byte pointer plus a 12-byte FString, matching the registered 16-byte block.
  static_assert(sizeof block == 16);
  // Comparing the count before and after tells whether the native recorded anything during this
  // call.
  std::size_t before = 0;
  {
    std::lock_guard lock(state().mutex);
    before = state().shown.size();
  }
  CallProcessInternal(menu, World::Get().FindFunction("Function VantorGame.R_GFx_MechMenu_Base.OnPartyMessageReceived"), &block);
  // The block's string is the call's, whichever string it holds now.
  standin_appFree(block.message.Data);
  // An empty string means no message was recorded.
  std::lock_guard lock(state().mutex);
  return state().shown.size() > before ? state().shown.back() : std::string{};
}

std::vector<CamoItem> InitialisedCamoItems() {
  std::lock_guard lock(state().mutex);
  return state().camo_items;
}

void ClearRecorded() {
  std::lock_guard lock(state().mutex);
  state().shown.clear();
  state().camo_items.clear();
}

void SetVersionText(const std::string& text) {
  std::lock_guard lock(state().mutex);
  state().version = text;
}

std::string StockIconPath(const std::string& iconName) { return "img://UI_Achievements.Icons." + iconName; }

UObject* AddSniper(const std::vector<float>& values) {
  UObject* sniper = World::Get().AddObject("R_Weap_Sniper TheWorld.PersistentLevel.R_Weap_Sniper_" + Suffix());
  // Allocates one float more than given, so the size is never zero. For empty input the array is
  // null with count 0, and the buffer is freed right after.
  auto* data = static_cast<float*>(standin_appMalloc(static_cast<std::uint32_t>((values.size() + 1) * sizeof(float)), 8));
  std::memcpy(data, values.data(), values.size() * sizeof(float));
  const auto count = static_cast<std::int32_t>(values.size());
  At<TArray<float>>(sniper, kSniperValues) = {values.empty() ? nullptr : data, count, count};
  if (values.empty()) standin_appFree(data);
  return sniper;
}

}  // namespace standin::qol
