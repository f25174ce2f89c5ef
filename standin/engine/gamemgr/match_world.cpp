// The stand-in's match: the classes and script functions the game actions
// reach, natives that do what the engine does for them, and a journal of
// what they did.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "standin/gameplay.h"

namespace standin::gameplay {
namespace {

// Supers first; classes the packages already hold only grow.
constexpr World::ClassRow kClasses[] = {
    {"Class Engine.GameReplicationInfo", "Class Engine.Info", 0x600},
    {"Class Engine.Pawn", "Class Engine.Actor", 0x600},
    {"Class VantorGame.R_Pawn", "Class Engine.Pawn", 0x600},
    {"Class VantorGame.R_BotController", "Class Engine.Controller", 0xC00},
    {"Class VantorGame.R_NPC_Template", "Class Core.Object", 0x100},
    {"Class VantorGame.R_TeamDeathmatch", "Class Engine.GameInfo", 0x600},
    {"Class Engine.CheatManager", "Class Core.Object", 0x100},
    {"Class VantorGame.R_CheatManager", "Class Engine.CheatManager", 0x100},
    {"Class Engine.SequenceOp", "Class Engine.SequenceObject", 0x100},
    {"Class Engine.Sequence", "Class Engine.SequenceOp", 0x200},
    {"Class Engine.SeqAct_LevelStreaming", "Class Engine.SequenceAction", 0x200},
    {"Class VantorGame.Vantor_SeqAct_MechSettings", "Class Engine.SequenceAction", 0x200},
    {"Class Engine.SeqVar_Object", "Class Engine.SequenceVariable", 0x100},
    {"Class Engine.DynamicSMActor", "Class Engine.Actor", 0x400},
    {"Class Engine.DynamicSMActor_Spawnable", "Class Engine.DynamicSMActor", 0x400},
    {"Class Engine.ActorComponent", "Class Core.Object", 0x100},
    {"Class Engine.MeshComponent", "Class Engine.ActorComponent", 0x200},
    {"Class Engine.StaticMeshComponent", "Class Engine.MeshComponent", 0x200},
    {"Class Engine.StaticMesh", "Class Core.Object", 0x100},
    {"Class Engine.MaterialInterface", "Class Core.Object", 0x100},
    {"Class Engine.Material", "Class Engine.MaterialInterface", 0x100},
    {"Class Engine.Emitter", "Class Engine.Actor", 0x400},
};

// Each row gives the parameter bytes Dispatch records and the natives read: Broadcast's 24 bytes
// hold the text at 4 and the type name at 16, and StartMatch's 0 records no bytes.
constexpr World::FunctionRow kFunctions[] = {
    {"Function VantorGame.R_PlayerReplicationInfo.GetRP", 8},
    {"Function Engine.SequenceOp.ForceActivateInput", 4},
    {"Function Engine.GameInfo.GetNextPlayerID", 4},
    {"Function VantorGame.R_TeamDeathmatch.ChangeTeam", 16},
    {"Function Engine.GameInfo.ChangeName", 20},
    {"Function Engine.GameInfo.Broadcast", 24},
    {"Function Core.Object.DynamicLoadObject", 24},
    {"Function Engine.DynamicSMActor.SetStaticMesh", 40},
    {"Function Engine.MeshComponent.SetMaterial", 8},
    {"Function VantorGame.R_CheatManager.SetMechType", 8},
    {"Function VantorGame.R_CheatManager.SetMechAppearance", 24},
    {"Function VantorGame.R_CheatManager.SetTaunt", 8},
    {"Function VantorGame.R_TeamDeathmatch.StartMatch", 0},
};

// The layout of Actor.Spawn's parameter block; the assert keeps it at 52 bytes, with the spawned
// actor returned at offset 48.
struct SpawnBlock {
  UClass* SpawnClass;
  UObject* SpawnOwner;
  FName SpawnTag;
  float SpawnLocation[3];
  std::int32_t SpawnRotation[3];
  UObject* ActorTemplate;
  std::uint32_t bNoCollisionFail;
  UObject* ReturnValue;
};
static_assert(sizeof(SpawnBlock) == 52 && offsetof(SpawnBlock, ReturnValue) == 48);

// Knobs steer the natives' behaviour, the journal collects what they did, loadable maps a package
// name to the full object names DynamicLoadObject creates, and serial numbers new level objects.
struct State {
  Knobs knobs;
  Journal journal;
  std::map<std::string, std::vector<std::string>> loadable;
  std::size_t serial = 0;
};

// A single instance; AddMatch resets it by assignment, so references held from Settings or Record
// stay valid and see the reset values.
State& TheState() {
  static State state;
  return state;
}

// An unchecked cast; the caller must already know the object's real type.
template <class T>
T* As(UObject* object) {
  return static_cast<T*>(object);
}

// Compares class pointers from the object's class up through its supers. A null object, or a class
// name FindClass does not know, gives false, because the loop stops before a null class is
// compared.
bool IsA(const UObject* object, const char* classFullName) {
  const UClass* wanted = World::Get().FindClass(classFullName);
  for (const UStruct* cls = object != nullptr ? object->Class : nullptr; cls != nullptr; cls = cls->SuperField) {
    if (cls == wanted) return true;
  }
  return false;
}

// A new object of the class in the running level, as the engine names it.
UObject* MakeInLevel(UClass* cls) {
  World& world = World::Get();
  const std::string name = world.Name(cls);
  // Serials start at 100 and advance on every call; if Name gives "R_Pawn", the first object is
  // "R_Pawn TheWorld.PersistentLevel.R_Pawn_100".
  return world.AddObject(name + " TheWorld.PersistentLevel." + name + "_" + std::to_string(100 + TheState().serial++));
}

// Widens each byte as unsigned into a new wide buffer with a terminator; Count and Max include
// that terminator, so "ab" gives 3 units. The caller owns the buffer, and SetName frees the one it
// replaces.
FString EngineText(const std::string& text) {
  const auto units = static_cast<std::int32_t>(text.size() + 1);
  auto* data = static_cast<wchar_t*>(standin_appMalloc(units * sizeof(wchar_t), 8));
  for (std::size_t i = 0; i < text.size(); ++i) data[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  data[text.size()] = L'\0';
  return {data, units, units};
}

// Stops at Count or the first null unit, whichever comes first, and keeps only the low byte of
// each unit.
std::string Narrow(const FString& text) {
  std::string out;
  for (std::int32_t i = 0; text.Data != nullptr && i < text.Count && text.Data[i] != L'\0'; ++i) {
    out += static_cast<char>(text.Data[i]);
  }
  return out;
}

// The name-table text of a name; "None" for the empty name.
std::string NameText(const FName& name) {
  // Any index outside the name table also reads "None" rather than being looked up.
  if ((name.Index == 0 && name.Number == 0) || name.Index < 0 || name.Index >= standin_GNames.Count) return "None";
  return standin_GNames.Data[name.Index]->Text;
}

// Grows the engine array by exactly one slot per call, keeping Max equal to Count.
void AddToPlayerList(UObject* pri) {
  GameReplicationInfo* gri = Replication();
  TArray<UObject*>& list = gri->PRIArray;
  list.Data = static_cast<UObject**>(standin_appRealloc(list.Data, (list.Count + 1) * sizeof(UObject*), 8));
  list.Data[list.Count] = pri;
  list.Max = ++list.Count;
}

// Each call makes a new level object, links it to the world info and appends it to the player
// list.
PlayerReplicationInfo* NewReplicationInfo() {
  auto* pri = As<PlayerReplicationInfo>(MakeInLevel(World::Get().FindClass("Class VantorGame.R_PlayerReplicationInfo")));
  pri->WorldInfo = WorldInfo();
  AddToPlayerList(pri);
  return pri;
}

void BindNatives(World& world) {
  world.RegisterNative("Function Engine.Actor.Spawn", [](UObject*, UFunction*, void* p, void*) {
    auto& block = *static_cast<SpawnBlock*>(p);
    State& state = TheState();
    // Cleared first, so every early exit returns null.
    block.ReturnValue = nullptr;
    // A failed spawn is not journaled.
    if (state.knobs.spawn_fails || block.SpawnClass == nullptr) return;
    auto* actor = As<Actor>(MakeInLevel(block.SpawnClass));
    actor->WorldInfo = WorldInfo();
    // Controllers get a replication info of their own unless spawn_without_pri is set.
    if (IsA(actor, "Class Engine.Controller") && !state.knobs.spawn_without_pri) {
      // A controller's replication info comes with it, named as the engine
      // names a new player.
      PlayerReplicationInfo* pri = NewReplicationInfo();
      SetName(pri, "Player");
      As<Controller>(actor)->PlayerReplicationInfo = pri;
    }
    // Static-mesh actors get a component unless spawn_without_component is set.
    if (IsA(actor, "Class Engine.DynamicSMActor") && !state.knobs.spawn_without_component) {
      As<StaticMeshActor>(actor)->StaticMeshComponent = MakeInLevel(World::Get().FindClass("Class Engine.StaticMeshComponent"));
    }
    state.journal.spawned.push_back(actor);
    block.ReturnValue = actor;
  });
  // Returns Main_Sequence, creating it on first request, so later calls get the same object; with
  // no_game_sequence set, null is written instead.
  world.RegisterNative("Function Engine.WorldInfo.GetGameSequence", [](UObject*, UFunction*, void* p, void*) {
    UObject* sequence = nullptr;
    if (!TheState().knobs.no_game_sequence) {
      sequence = World::Get().Find("Sequence TheWorld.PersistentLevel.Main_Sequence");
      if (sequence == nullptr) sequence = World::Get().AddObject("Sequence TheWorld.PersistentLevel.Main_Sequence");
    }
    *static_cast<UObject**>(p) = sequence;
  });
  // Scans every object for a pawn whose replication info is self. Class defaults are skipped, as
  // are pawns with bit 0x8 of FlagsA or bit 0x200000 of FlagsB set. The first match goes to the
  // block's second pointer slot, and null when none matches.
  world.RegisterNative("Function VantorGame.R_PlayerReplicationInfo.GetRP", [](UObject* self, UFunction*, void* p, void*) {
    // The game's own search: a live pawn whose replication info is this one.
    UObject* found = nullptr;
    const auto& objects = standin_GObjObjects;
    for (std::int32_t i = 0; i < objects.Count && found == nullptr; ++i) {
      UObject* object = objects.Data[i];
      if (object != nullptr && IsA(object, kPawnClass) && As<Pawn>(object)->PlayerReplicationInfo == self &&
          object != object->Class->ClassDefaultObject && (As<Pawn>(object)->FlagsA & 0x8u) == 0 &&
          (As<Pawn>(object)->FlagsB & 0x200000u) == 0) {
        found = object;
      }
    }
    static_cast<UObject**>(p)[1] = found;
  });
  // Post-increment hands out IDs in sequence: with the knob at 5, calls return 5, then 6.
  world.RegisterNative("Function Engine.GameInfo.GetNextPlayerID", [](UObject*, UFunction*, void* p, void*) {
    *static_cast<std::int32_t*>(p) = TheState().knobs.next_player_id++;
  });
  // Reads the controller pointer at 0 and the new name at 4; a null controller, or one without
  // replication info, leaves everything unchanged.
  world.RegisterNative("Function Engine.GameInfo.ChangeName", [](UObject*, UFunction*, void* p, void*) {
    auto* controller = *static_cast<Controller**>(p);
    const auto& name = *reinterpret_cast<const FString*>(static_cast<std::uint8_t*>(p) + 4);
    if (controller != nullptr && controller->PlayerReplicationInfo != nullptr) {
      SetName(As<PlayerReplicationInfo>(controller->PlayerReplicationInfo), Narrow(name));
    }
  });
  world.RegisterNative("Function Engine.GameInfo.Broadcast", [](UObject*, UFunction*, void* p, void*) {
    const auto& text = *reinterpret_cast<const FString*>(static_cast<std::uint8_t*>(p) + 4);
    const auto& type = *reinterpret_cast<const FName*>(static_cast<std::uint8_t*>(p) + 16);
    const std::string typeText = NameText(type);
    // Records "type: text"; an empty type name gives e.g. "None: hi".
    TheState().journal.broadcasts.push_back(typeText + ": " + Narrow(text));
  });
  // Every request is journaled, known or not. An unknown package returns null at offset 20. A
  // known one creates any of its listed objects still missing, then returns "World
  // <package>.TheWorld", created on its first request.
  world.RegisterNative("Function Core.Object.DynamicLoadObject", [](UObject*, UFunction*, void* p, void*) {
    const std::string package = Narrow(*static_cast<const FString*>(p));
    auto** result = reinterpret_cast<UObject**>(static_cast<std::uint8_t*>(p) + 20);
    State& state = TheState();
    state.journal.loaded_packages.push_back(package);
    const auto found = state.loadable.find(package);
    if (found == state.loadable.end()) {
      *result = nullptr;
      return;
    }
    World& world = World::Get();
    for (const std::string& object : found->second) {
      if (world.Find(object) == nullptr) world.AddObject(object);
    }
    const std::string worldName = "World " + package + ".TheWorld";
    *result = world.Find(worldName) != nullptr ? world.Find(worldName) : world.AddObject(worldName);
  });
  world.RegisterNative("Function Engine.SequenceOp.ForceActivateInput", [](UObject* self, UFunction*, void*, void*) {
    const auto* action = As<LevelStreamingAction>(self);
    const FName name = action->LevelName;
    const std::string text = NameText(name);
    // Journals the level name with whether bit 0 of the action's Flags is set.
    TheState().journal.streamed.push_back({text, (action->Flags & 1u) != 0});
  });
}

}  // namespace

// Only registers the script side and repairs the Material super link; natives and state are left
// to AddMatch.
void AddMatchScripts(World& world) {
  world.AddPackage(kClasses, kFunctions);
  // Materials are material interfaces, whichever package made their class
  // first.
  UClass* material = world.FindClass("Class Engine.Material");
  UClass* materialInterface = world.FindClass("Class Engine.MaterialInterface");
  if (material != nullptr && material->SuperField != materialInterface) material->SuperField = materialInterface;
  world.NameIndex("System");  // the type of a broadcast line
}

// Scripts, natives and a state reset come first; without the WorldInfo object the call stops after
// that reset, so the world-info wiring below needs that object in place.
void AddMatch(World& world) {
  AddMatchScripts(world);
  BindNatives(world);
  TheState() = State{};
  MatchWorldInfo* info = WorldInfo();
  if (info == nullptr) return;
  // The world info's own WorldInfo field points at itself.
  info->WorldInfo = info;
  // Creates the replication info only when none is set, so a second AddMatch reuses it.
  if (info->GRI == nullptr) info->GRI = world.AddObject("GameReplicationInfo TheWorld.PersistentLevel.GameReplicationInfo_0");
  As<Actor>(info->GRI)->WorldInfo = info;
  if (info->Game != nullptr) As<Actor>(info->Game)->WorldInfo = info;
  // A fresh match: nobody playing, no gravity set, not a team game.
  Replication()->PRIArray.Count = 0;
  info->Gravity = 0.0f;
  info->FlagsA = info->FlagsB = 0;
  if (Game() != nullptr) Game()->Flags = 0;

  // A new bot's controller class, and the link that the mech-settings
  // action's defaults give every action of its class.
  As<NpcTemplate>(world.FindClass("Class VantorGame.R_NPC_Template")->ClassDefaultObject)->ControllerType =
      world.FindClass(kBotControllerClass);
  // A zeroed link allocated on each AddMatch and set on the class defaults.
  auto* link = static_cast<SeqVarLink*>(standin_appMalloc(sizeof(SeqVarLink), 8));
  std::memset(link, 0, sizeof(SeqVarLink));
  As<MechSettingsAction>(world.FindClass("Class VantorGame.Vantor_SeqAct_MechSettings")->ClassDefaultObject)
      ->VariableLinks = link;
}

// Looked up by full name on each call; null when no such object exists.
MatchWorldInfo* WorldInfo() {
  return As<MatchWorldInfo>(World::Get().Find("WorldInfo TheWorld.PersistentLevel.WorldInfo_0"));
}
GameInfo* Game() { return WorldInfo() != nullptr ? As<GameInfo>(WorldInfo()->Game) : nullptr; }
GameReplicationInfo* Replication() {
  return WorldInfo() != nullptr ? As<GameReplicationInfo>(WorldInfo()->GRI) : nullptr;
}

// A replication info is always made; controller and pawn are optional, and the links between them
// are filled in both directions. Without a controller the pawn's Controller stays null.
Player AddPlayer(const std::string& name, const PlayerOptions& options) {
  World& world = World::Get();
  Player player{NewReplicationInfo(), nullptr, nullptr};
  SetName(player.pri, name);
  player.pri->UniqueId = options.unique_id;
  // Bots set bit 0x40 of the replication info's Flags.
  if (options.bot) player.pri->Flags |= 0x40u;
  if (options.controller) {
    player.controller = As<Controller>(MakeInLevel(world.FindClass("Class VantorGame.R_PlayerController_Base")));
    player.controller->WorldInfo = WorldInfo();
    player.controller->PlayerReplicationInfo = player.pri;
    player.pri->Owner = player.controller;
  }
  if (options.pawn) {
    player.pawn = As<Pawn>(MakeInLevel(world.FindClass(kPawnClass)));
    player.pawn->WorldInfo = WorldInfo();
    player.pawn->PlayerReplicationInfo = player.pri;
    player.pawn->Controller = player.controller;
    if (player.controller != nullptr) player.controller->Pawn = player.pawn;
  }
  return player;
}

void SetName(PlayerReplicationInfo* pri, const std::string& name) {
  // The old name buffer is released before the new one is assigned, and the replication info owns
  // the new one.
  standin_appFree(pri->PlayerName.Data);
  pri->PlayerName = EngineText(name);
}

std::string NameOf(const PlayerReplicationInfo* pri) { return Narrow(pri->PlayerName); }

Knobs& Settings() { return TheState().knobs; }
Journal& Record() { return TheState().journal; }

// Replaces any earlier list for that package.
void AddLoadablePackage(const std::string& package, const std::vector<std::string>& objects) {
  TheState().loadable[package] = objects;
}

void SetEmblemCount(std::int32_t count) {
  // Only Count changes; the array's buffer and Max are left as they are.
  As<PilotEmblems>(World::Get().FindClass("Class VantorGame.R_PilotEmblems")->ClassDefaultObject)->Emblems.Count = count;
}

}  // namespace standin::gameplay
