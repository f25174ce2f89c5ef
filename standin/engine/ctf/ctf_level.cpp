// A capture-the-flag map in the stand-in: its actors come and go with the
// level, the visor's native indicator call is recorded as it arrived, and
// the game's own HUD functions keep what they were given.
#include <cstring>
#include <mutex>

#include "engine/world_state.h"
#include "standin/ctf.h"

namespace standin::ctf {
namespace {

using namespace offsets;

// Shared by the registered natives, the indicator hook at the end of the file and the accessor
// functions below; every access to its members takes mutex first.
struct State {
  std::mutex mutex;
  // One entry per DisplayObjectiveIndicator call, in arrival order, kept until
  // ClearIndicatorCalls.
  std::vector<IndicatorCall> indicators;
  // Holds the byte argument of each PlayVoiceChatter call, widened to int.
  std::vector<int> chatter;
  // BeginLevel sets this and EndLevel clears it, so GetALocalPlayerController yields null outside
  // a level.
  UObject* local_controller = nullptr;
  // Only ever incremented, so each BeginLevel gets a fresh suffix: the first level tags its names
  // "_L0" and the next "_L1", keeping object paths distinct between levels.
  int next_level = 0;
};

// A function-local static is built on first use, whatever order static initialisation runs in
// across files.
State& state() {
  static State s;
  return s;
}

// Indexed by team number: BeginLevel gives Team0 the first name and kTeamIndex 0.
constexpr const char* kTeamNames[2] = {"PROSK", "SENTIUM"};
constexpr const char* kFriendEffect = "ParticleSystem CtfFx.FlagFriend";
constexpr const char* kFoeEffect = "ParticleSystem CtfFx.FlagFoe";

// A null pointer becomes the literal "<null>", so a missing argument still shows in a recorded
// call.
std::string TextAt(const FString* text) { return text != nullptr ? gfx::FromEngineString(*text) : "<null>"; }

// Frees the string's buffer, then resets the field to an empty FString so no later read or free
// sees the old pointer.
void FreeString(void* object, std::size_t offset) {
  FString& text = gfx::Field<FString>(object, offset);
  standin_appFree(text.Data);
  text = {};
}

// Looks the function up by its full name on every call and runs it with the caller's parameter
// block.
void Run(UObject* object, const char* function, void* block) {
  CallProcessInternal(object, World::Get().FindFunction(function), block);
}

// A null controller reports team 255, the same value SpawnBase gives bases.
std::uint8_t ControllerTeam(UObject* controller) {
  return controller != nullptr ? gfx::Field<std::uint8_t>(controller, kControllerTeam) : 255;
}

// Wipes an actor out of the world as a map change does: its slot emptied and
// its fields no longer what they were.
void Destroy(UObject* object) {
  if (object == nullptr) return;
  World& world = World::Get();
  // Falls back to sizeof(UObject) when the class has no recorded size, so at least the base fields
  // are cleared.
  std::size_t size = sizeof(UObject);
  {
    // class_sizes is read under the world's lock, held only for the lookup.
    std::lock_guard lock(world.state().mutex);
    const auto found = world.state().class_sizes.find(object->Class);
    if (found != world.state().class_sizes.end()) size = found->second;
  }
  // Taken out of the table before its memory is cleared, so name lookups stop finding it.
  world.RemoveFromTable(object);
  std::memset(object, 0, size);
  // Still callable, so that a call on it is recorded instead of crashing.
  object->VTable = standin_UObject_VTable;
}

}  // namespace

// Each native is keyed by the function's full path; lambdas that return a value write it at offset
// 0 of the parameter block p.
void BindLevelNatives(World& world) {
  // The two effect templates exist once per world, and SpawnFlag finds them again by these names.
  world.AddObject(kFriendEffect);
  world.AddObject(kFoeEffect);
  world.RegisterNative("Function Engine.WorldInfo.GetGameClass", [](UObject* info, UFunction*, void* p, void*) {
    UObject* game = static_cast<AWorldInfo*>(info)->Game;
    // Writes null instead of reading through a missing game.
    gfx::Field<UObject*>(p, 0) = game != nullptr ? game->Class : nullptr;
  });
  world.RegisterNative("Function Engine.Actor.GetALocalPlayerController", [](UObject*, UFunction*, void* p, void*) {
    std::lock_guard lock(state().mutex);
    gfx::Field<UObject*>(p, 0) = state().local_controller;
  });
  world.RegisterNative("Function Engine.Controller.GetTeamNum", [](UObject* controller, UFunction*, void* p, void*) {
    gfx::Field<std::uint8_t>(p, 0) = ControllerTeam(controller);
  });
  world.RegisterNative("Function Engine.Pawn.GetTeamNum", [](UObject* pawn, UFunction*, void* p, void*) {
    gfx::Field<std::uint8_t>(p, 0) = gfx::Field<std::uint8_t>(pawn, kPawnTeam);
  });
  world.RegisterNative("Function VantorGame.R_Gfx_Visor.GetLocalPlayerTeamNum", [](UObject* visor, UFunction*, void* p, void*) {
    // The team comes from the controller attached to the visor's movie, which BeginLevel sets to
    // the level's own controller.
    gfx::Field<std::uint8_t>(p, 0) = ControllerTeam(gfx::MovieOf(visor).player_controller);
  });
  world.RegisterNative("Function Engine.ParticleSystemComponent.SetTemplate", [](UObject* component, UFunction*, void* p, void*) {
    // Copies the template argument straight into the component's template field.
    gfx::Field<UObject*>(component, kEffectTemplate) = gfx::Field<UObject*>(p, 0);
  });
  world.RegisterNative("Function VantorGame.R_HUD.PlayVoiceChatter", [](UObject*, UFunction*, void* p, void*) {
    std::lock_guard lock(state().mutex);
    state().chatter.push_back(gfx::Field<std::uint8_t>(p, 0));
  });
  // The game's visor shows its captions as they are when it localises.
  world.RegisterNative("Function VantorGame.R_Gfx_Visor.SetLocalizedStringsForUI", [](UObject* visor, UFunction*, void*, void*) {
    // Only the CTF visor subclass fills in captions; any other visor returns with nothing written.
    if (visor->Class != World::Get().FindClass("Class VantorGame.R_Gfx_Visor_CTF")) return;
    // Captions are copied from the visor's FString fields at call time, so later edits to those
    // fields appear only after another call such as SetVisorStrings.
    const gfx::AsRef captions = gfx::Root(visor)->Path("captions", true);
    captions->SetMember("teamCaptures", gfx::Value::String(gfx::FromEngineString(gfx::Field<FString>(visor, kCaptionTeamCaptures))));
    captions->SetMember("enemyCaptures", gfx::Value::String(gfx::FromEngineString(gfx::Field<FString>(visor, kCaptionEnemyCaptures))));
    captions->SetMember("tieBreaker", gfx::Value::String(gfx::FromEngineString(gfx::Field<FString>(visor, kCaptionTieBreaker))));
  });
  // The mech-select menu shows the banner and the two scores it is given.
  world.RegisterNative("Function VantorGame.R_Gfx_MechSelect.AddBigMessage", [](UObject* menu, UFunction*, void* p, void*) {
    const gfx::AsRef banner = gfx::Root(menu)->Path("bigMessage", true);
    // Offsets 0x00, 0x10, 0x14 and 0x20 match the block layout that EndMatch asserts.
    banner->SetMember("text", gfx::Value::String(gfx::FromEngineString(gfx::Field<FString>(p, 0x00))));
    banner->SetMember("won", gfx::Value::Bool(gfx::Field<std::uint8_t>(p, 0x10) != 0));
    banner->SetMember("ownScore", gfx::Value::String(gfx::FromEngineString(gfx::Field<FString>(p, 0x14))));
    banner->SetMember("otherScore", gfx::Value::String(gfx::FromEngineString(gfx::Field<FString>(p, 0x20))));
  });
}

// Returns a copy taken under the lock, so the caller can inspect it while new calls are still
// being recorded.
std::vector<IndicatorCall> IndicatorCalls() {
  std::lock_guard lock(state().mutex);
  return state().indicators;
}

void ClearIndicatorCalls() {
  std::lock_guard lock(state().mutex);
  state().indicators.clear();
}

std::vector<int> Chatter() {
  std::lock_guard lock(state().mutex);
  return state().chatter;
}

void ClearChatter() {
  std::lock_guard lock(state().mutex);
  state().chatter.clear();
}

// Builds one level's objects, links them together, records the local controller and then starts
// play; the returned Level holds everything EndLevel later frees.
Level BeginLevel(std::uint8_t localTeam, const std::string& gameClass) {
  World& world = World::Get();
  Level level;
  {
    std::lock_guard lock(state().mutex);
    // The number is taken under the lock and used for the "_L<n>" tag on every name below.
    level.number = state().next_level++;
  }
  const std::string at = "TheWorld.PersistentLevel.";
  const std::string tag = "_L" + std::to_string(level.number);
  level.world_info = world.AddObject("WorldInfo " + at + "WorldInfo" + tag);
  level.game = world.AddObject(gameClass + " " + at + gameClass + tag);
  level.replication = world.AddObject("R_GameReplicationInfo " + at + "GRI" + tag);
  static_cast<AWorldInfo*>(level.world_info)->Game = level.game;
  gfx::Field<UObject*>(level.world_info, kGameReplicationInfo) = level.replication;

  auto& teams = gfx::Field<TArray<UObject*>>(level.replication, kTeams);
  // Allocated with the engine allocator at 8-byte alignment, because EndLevel releases it with
  // standin_appFree.
  teams.Data = static_cast<UObject**>(standin_appMalloc(2 * sizeof(UObject*), 8));
  teams.Count = teams.Max = 2;
  for (int i = 0; i < 2; ++i) {
    level.teams[i] = world.AddObject("TeamInfo " + at + "Team" + std::to_string(i) + tag);
    gfx::Field<FString>(level.teams[i], kTeamName) = gfx::MakeEngineString(kTeamNames[i]);
    gfx::Field<std::int32_t>(level.teams[i], kTeamIndex) = i;
    teams.Data[i] = level.teams[i];
  }

  level.controller = world.AddObject("R_PlayerControllerCTF " + at + "PlayerController" + tag);
  level.hud = world.AddObject("R_HUD " + at + "HUD" + tag);
  level.pawn = world.AddObject("R_Pawn " + at + "Pawn" + tag);
  level.visor = world.AddObject("R_Gfx_Visor_CTF " + at + "Visor" + tag);
  level.mech_select = world.AddObject("R_Gfx_MechSelect " + at + "MechSelect" + tag);
  // Only the controller, hud and pawn get a WorldInfo link; the visor and menu reach the level
  // through their pawn and owner fields.
  for (UObject* actor : {level.controller, level.hud, level.pawn}) gfx::Field<UObject*>(actor, kWorldInfo) = level.world_info;
  gfx::Field<std::uint8_t>(level.controller, kControllerTeam) = localTeam;
  gfx::Field<UObject*>(level.controller, kControllerHud) = level.hud;
  gfx::Field<UObject*>(level.hud, kHudReplicationInfo) = level.replication;
  gfx::Field<std::uint8_t>(level.pawn, kPawnTeam) = localTeam;
  gfx::Field<UObject*>(level.visor, kVisorPawn) = level.pawn;
  gfx::Field<UObject*>(level.mech_select, kMechSelectOwner) = level.controller;
  // Lets GetLocalPlayerTeamNum on this visor reach localTeam through the controller.
  gfx::MovieOf(level.visor).player_controller = level.controller;
  // The visor's own captions, as its defaults hold them.
  gfx::Field<FString>(level.visor, kCaptionTeamCaptures) = gfx::MakeEngineString("TEAM SCORE");
  gfx::Field<FString>(level.visor, kCaptionEnemyCaptures) = gfx::MakeEngineString("ENEMY SCORE");
  gfx::Field<FString>(level.visor, kCaptionTieBreaker) = gfx::MakeEngineString("SUDDEN DEATH");
  {
    std::lock_guard lock(state().mutex);
    // Published before PreBeginPlay, so natives called while play starts already find this
    // controller.
    state().local_controller = level.controller;
  }

  // Play begins on the new world.
  std::uint8_t none[4] = {};
  // The four zero bytes serve as the parameter block for PreBeginPlay.
  CallProcessEvent(level.world_info, world.FindFunction("Function Engine.WorldInfo.PreBeginPlay"), none);
  return level;
}

// Order matters: engine-allocated arrays and strings are freed first, because Destroy zeroes the
// objects and would lose the only pointers to them.
void EndLevel(Level& level) {
  auto& teams = gfx::Field<TArray<UObject*>>(level.replication, kTeams);
  standin_appFree(teams.Data);
  teams = {};
  for (UObject* team : level.teams) FreeString(team, kTeamName);
  auto& bases = gfx::Field<TArray<UObject*>>(level.visor, kVisorBases);
  standin_appFree(bases.Data);
  bases = {};
  for (const std::size_t caption : {kCaptionTeamCaptures, kCaptionEnemyCaptures, kCaptionTieBreaker}) {
    FreeString(level.visor, caption);
  }
  FreeString(level.pawn, kPawnStatusText);
  for (UObject* pawn : level.pawns) FreeString(pawn, kPawnStatusText);
  // Effects go before their flags, since destroying a flag clears the kFlagEffect field that leads
  // to them.
  for (UObject* flag : level.flags) Destroy(gfx::Field<UObject*>(flag, kFlagEffect));
  for (std::vector<UObject*>* actors : {&level.flags, &level.bases, &level.pawns}) {
    for (UObject* actor : *actors) Destroy(actor);
  }
  // Each object goes before the objects it points at, ending with world_info, which the others
  // reference.
  for (UObject* object : {level.visor, level.mech_select, level.pawn, level.hud, level.controller, level.teams[0],
                          level.teams[1], level.replication, level.game, level.world_info}) {
    Destroy(object);
  }
  {
    std::lock_guard lock(state().mutex);
    state().local_controller = nullptr;
  }
  // Resets the Level so its pointers to destroyed objects cannot be used afterwards.
  level = {};
}

UObject* Level::SpawnFlag(const FlagSpec& spec) {
  World& world = World::Get();
  // The index comes from the flag count: the third flag gets R_CTF_Flag_2 and FlagEffect_2. These
  // names carry no level tag.
  const std::string index = std::to_string(flags.size());
  UObject* flag = world.AddObject("R_CTF_Flag TheWorld.PersistentLevel.R_CTF_Flag_" + index);
  UObject* effect = world.AddObject("ParticleSystemComponent TheWorld.PersistentLevel.FlagEffect_" + index);
  // The location is stored as three consecutive floats starting at kLocation.
  gfx::Field<float>(flag, kLocation) = spec.x;
  gfx::Field<float>(flag, kLocation + 4) = spec.y;
  gfx::Field<float>(flag, kLocation + 8) = spec.z;
  gfx::Field<UObject*>(flag, kWorldInfo) = world_info;
  gfx::Field<std::uint8_t>(flag, kFlagTeam) = spec.team;
  // Starts in state 0; SetCarrier later switches it between 0 and 1.
  gfx::Field<std::uint32_t>(flag, kFlagState) = 0;
  gfx::Field<UObject*>(flag, kFlagFriendEffect) = world.Find(kFriendEffect);
  gfx::Field<UObject*>(flag, kFlagFoeEffect) = world.Find(kFoeEffect);
  gfx::Field<UObject*>(flag, kFlagEffect) = effect;
  flags.push_back(flag);
  std::uint8_t none[4] = {};
  // PostBeginPlay runs only after every field is set, so the game script sees the location, team
  // and effect references.
  Run(flag, "Function VantorGame.R_CTF_Flag.PostBeginPlay", none);
  return flag;
}

UObject* Level::SpawnBase(float drawScale, const std::string& name) {
  UObject* base = World::Get().AddObject("R_CTF_FlagBase TheWorld.PersistentLevel." +
                                         (name.empty() ? "R_CTF_FlagBase_" + std::to_string(bases.size()) : name));
  gfx::Field<float>(base, kDrawScale) = drawScale;
  gfx::Field<UObject*>(base, kWorldInfo) = world_info;
  // Team 255 is the same value ControllerTeam reports when there is no controller.
  gfx::Field<std::uint8_t>(base, kBaseTeam) = 255;
  bases.push_back(base);
  std::uint8_t none[4] = {};
  Run(base, "Function VantorGame.R_CTF_FlagBase.PostBeginPlay", none);
  return base;
}

UObject* Level::SpawnPawn(std::uint8_t team) {
  // The name joins the per-level count and the level number, e.g. OtherPawn1_L0.
  UObject* pawn = World::Get().AddObject("R_Pawn TheWorld.PersistentLevel.OtherPawn" + std::to_string(pawns.size()) + "_L" +
                                         std::to_string(number));
  gfx::Field<std::uint8_t>(pawn, kPawnTeam) = team;
  gfx::Field<UObject*>(pawn, kWorldInfo) = world_info;
  pawns.push_back(pawn);
  return pawn;
}

UObject* Level::SpawnActor() {
  // Shares the pawns vector with SpawnPawn, so the numbering and EndLevel's teardown cover both
  // kinds.
  UObject* actor = World::Get().AddObject("Actor TheWorld.PersistentLevel.Crate" + std::to_string(pawns.size()) + "_L" +
                                          std::to_string(number));
  pawns.push_back(actor);
  return actor;
}

// home true writes state 1 and false writes 0; carrier may be null.
void Level::SetCarrier(UObject* flag, UObject* carrier, bool home) const {
  gfx::Field<UObject*>(flag, kFlagCarrier) = carrier;
  gfx::Field<std::uint32_t>(flag, kFlagState) = home ? 1u : 0u;
}

void Level::SetScores(std::int32_t team0, std::int32_t team1) const {
  gfx::Field<std::int32_t>(teams[0], kTeamScore) = team0;
  gfx::Field<std::int32_t>(teams[1], kTeamScore) = team1;
}

void Level::SetVisorStrings() const {
  std::uint8_t none[4] = {};
  Run(visor, "Function VantorGame.R_Gfx_Visor.SetLocalizedStringsForUI", none);
}

void Level::DrawObjectives() const {
  std::uint8_t none[4] = {};
  Run(visor, "Function VantorGame.R_Gfx_Visor_CTF.DisplayGameSpecificObjectiveIndicators", none);
}

void Level::ClearVisorCache() const {
  std::uint8_t none[4] = {};
  Run(visor, "Function VantorGame.R_Gfx_Visor.ClearCachedClipReferences", none);
}

void Level::Alert(std::int32_t type) const {
  // The type is followed by a zeroed second int32.
  std::int32_t block[2] = {type, 0};
  Run(hud, "Function VantorGame.R_HUD.ShowAlertMessage", block);
}

// Runs the game's AddBigMessage on a block laid out as the engine passes it, then returns what the
// block holds afterwards.
Level::Banner Level::EndMatch(bool won) const {
  // The game's call: its own texts, freed once the call returns.
  struct {
    FString banner;
    std::uint32_t unknown;
    std::uint8_t won;
    std::uint8_t pad[3];
    FString own;
    FString other;
  } block{gfx::MakeEngineString(won ? "VICTORY" : "DEFEAT"), 0, static_cast<std::uint8_t>(won ? 1 : 0), {},
          gfx::MakeEngineString("0"), gfx::MakeEngineString("0")};
  // Pins the layout to the offsets the AddBigMessage native reads: won at 0x10, own at 0x14, other
  // at 0x20, 44 bytes in all.
  static_assert(sizeof(block) == 44 && offsetof(decltype(block), won) == 0x10 && offsetof(decltype(block), own) == 0x14 && offsetof(decltype(block), other) == 0x20);
  Run(mech_select, "Function VantorGame.R_Gfx_MechSelect.AddBigMessage", &block);
  // Read after the call, so any change the game function made to the block shows in the result.
  Banner out{gfx::FromEngineString(block.banner), block.won != 0, gfx::FromEngineString(block.own),
             gfx::FromEngineString(block.other)};
  // Each buffer came from MakeEngineString and is freed here once its text has been copied out.
  for (FString* text : {&block.banner, &block.own, &block.other}) standin_appFree(text->Data);
  return out;
}

// offset selects one of the visor's FString fields, such as kCaptionTieBreaker.
std::string Level::Caption(std::size_t offset) const { return gfx::FromEngineString(gfx::Field<FString>(visor, offset)); }
std::string Level::StatusText() const { return gfx::FromEngineString(gfx::Field<FString>(pawn, kPawnStatusText)); }
std::uint8_t Level::StatusMark() const { return gfx::Field<std::uint8_t>(pawn, kPawnStatusMark); }

std::vector<UObject*> Level::VisorBases() const {
  const auto& bases = gfx::Field<TArray<UObject*>>(visor, kVisorBases);
  // Copies Count pointers out of the engine array into a vector the caller owns.
  return std::vector<UObject*>(bases.Data, bases.Data + bases.Count);
}

}  // namespace standin::ctf

// DisplayObjectiveIndicator's body: the twelve arguments as they lie on the
// caller's stack.
extern "C" __attribute__((force_align_arg_pointer)) void __cdecl standin_display_objective_indicator_body(
    standin::UObject* visor, const std::uint8_t* arguments) {
  using standin::FString;
  // memcpy reads each 4-byte slot without assuming any alignment.
  const auto arg = [arguments](std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, arguments + offset, sizeof value);
    return value;
  };
  const auto real = [arguments](std::size_t offset) {
    float value = 0;
    std::memcpy(&value, arguments + offset, sizeof value);
    return value;
  };
  const auto text = [&arg](std::size_t offset) {
    // Text arguments are 32-bit pointers to FString; a zero slot becomes "<null>".
    return standin::ctf::TextAt(reinterpret_cast<const FString*>(static_cast<std::uintptr_t>(arg(offset))));
  };
  // Slots are read every 4 bytes from 0 to 52, in the order IndicatorCall declares its fields.
  standin::ctf::IndicatorCall call{visor,     real(0),  real(4),   real(8),  text(12), text(16),
                                   text(20),  text(24), text(28),  real(32), static_cast<std::int32_t>(arg(36)),
                                   static_cast<std::uint8_t>(arg(40)), real(44), real(48), text(52)};
  // This is the same mutex IndicatorCalls takes, so a reader never sees a half-appended vector.
  std::lock_guard lock(standin::ctf::state().mutex);
  standin::ctf::state().indicators.push_back(std::move(call));
}
