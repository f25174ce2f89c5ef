// The script objects the stand-in engine loads, and the world it creates.
// Adding an object is one line in these tables.
#include <algorithm>

#include "engine/world_state.h"
#include "standin/content.h"
#include "standin/coop.h"
#include "standin/ctf.h"
#include "standin/engine.h"
#include "standin/gameplay.h"
#include "standin/gfx.h"
#include "standin/join.h"
#include "standin/qol.h"

namespace standin {
namespace {

// Classes in dependency order: each super comes before its subclasses.
constexpr World::ClassRow kClasses[] = {
    {"Class Core.Field", "Class Core.Object", 0},
    {"Class Core.Struct", "Class Core.Field", 0},
    {"Class Engine.Actor", "Class Core.Object", 0x400},
    {"Class Engine.Info", "Class Engine.Actor", 0},
    {"Class Engine.ZoneInfo", "Class Engine.Info", 0},
    {"Class Engine.WorldInfo", "Class Engine.ZoneInfo", sizeof(AWorldInfo) + 0x100},
    {"Class Engine.GameInfo", "Class Engine.Info", 0x600},
    {"Class Engine.PlayerReplicationInfo", "Class Engine.Info", 0x600},
    {"Class Engine.Controller", "Class Engine.Actor", 0x800},
    {"Class Engine.PlayerController", "Class Engine.Controller", 0xC00},
    {"Class Engine.HUD", "Class Engine.Actor", 0},
    {"Class Engine.Engine", "Class Core.Object", 0x600},
    {"Class Engine.GameEngine", "Class Engine.Engine", 0},
    {"Class Engine.World", "Class Core.Object", 0},
    {"Class Engine.Level", "Class Core.Object", 0},
    {"Class Engine.SequenceObject", "Class Core.Object", 0x100},
    {"Class Engine.SequenceVariable", "Class Engine.SequenceObject", 0},
    {"Class Engine.SeqVar_Object", "Class Engine.SequenceVariable", 0},
    {"Class Engine.SequenceAction", "Class Engine.SequenceObject", 0},
    {"Class Engine.UIManager", "Class Core.Object", 0x100},
    {"Class Engine.MaterialInstanceConstant", "Class Core.Object", 0x100},
    {"Class Engine.ParticleSystemComponent", "Class Core.Object", 0x200},
    {"Class UDKBase.UDKSkeletalMeshComponent", "Class Core.Object", 0x200},
    {"Class GFxUI.GFxObject", "Class Core.Object", 0x100},
    {"Class GFxUI.GFxMoviePlayer", "Class Core.Object", 0x200},
    {"Class OnlineSubsystemPyxtar.OnlineGameItem", "Class Core.Object", 0x100},
    {"Class OnlineSubsystemPyxtar.OnlinePartyObject", "Class Core.Object", 0x100},
    {"Class VantorGame.R_PlayerController_Base", "Class Engine.PlayerController", 3268},
    {"Class VantorGame.R_PlayerControllerTeam", "Class VantorGame.R_PlayerController_Base", 5836},
    {"Class VantorGame.R_PlayerControllerBotsTDM", "Class VantorGame.R_PlayerControllerTeam", 0},
    {"Class VantorGame.R_PlayerControllerCTF", "Class VantorGame.R_PlayerControllerTeam", 0},
    {"Class VantorGame.R_PlayerControllerCoop", "Class VantorGame.R_PlayerController_Base", 5892},
    {"Class VantorGame.R_PlayerControllerExplore", "Class VantorGame.R_PlayerController_Base", 5844},
    {"Class VantorGame.R_PlayerControllerHorde", "Class VantorGame.R_PlayerController_Base", 5832},
    {"Class VantorGame.R_PlayerControllerMA", "Class VantorGame.R_PlayerController_Base", 5836},
    {"Class VantorGame.R_PlayerControllerSG", "Class VantorGame.R_PlayerController_Base", 5836},
    {"Class VantorGame.R_DemoSpec", "Class VantorGame.R_PlayerController_Base", 5892},
    {"Class VantorGame.R_DebugDemoSpec", "Class VantorGame.R_DemoSpec", 5908},
    {"Class VantorGame.R_PlayerReplicationInfo", "Class Engine.PlayerReplicationInfo", 0},
    {"Class VantorGame.R_HUD", "Class Engine.HUD", 0},
    {"Class VantorGame.R_MechSubType", "Class Core.Object", 0x100},
    {"Class VantorGame.R_MechSubType_B_Sharpshooter", "Class VantorGame.R_MechSubType", 1816},
    {"Class VantorGame.R_PilotEmblems", "Class Core.Object", 0x400},
    {"Class VantorGame.R_Mech_CamoPresets", "Class Core.Object", 0x1D00},
    {"Class VantorGame.R_MechSetup", "Class Core.Object", 0x200},
    {"Class VantorGame.R_GFx_MechMenu_Base", "Class GFxUI.GFxMoviePlayer", 0x3000},
    {"Class VantorGame.R_Gfx_MechSelect", "Class VantorGame.R_GFx_MechMenu_Base", 0},
    {"Class VantorGame.R_Gfx_Visor", "Class GFxUI.GFxMoviePlayer", 0x400},
    {"Class VantorGame.Vantor_SeqAct_MechSettings", "Class Engine.SequenceAction", 0},
};

// Each row is a function's full name and its parameter block size in bytes; AddPackage registers
// them with flags 0. Every function here belongs to a class listed in kClasses, and AddPackage
// adds those classes first, so Make finds each outer package and class by its lower-case name
// instead of creating a bare class. A function whose class is missing from kClasses would get a
// class made on the fly, with no super and the default size.
constexpr World::FunctionRow kFunctions[] = {
    {"Function Engine.WorldInfo.PreBeginPlay", 0},
    {"Function Engine.Actor.PreBeginPlay", 0},
    {"Function Engine.WorldInfo.GetGameSequence", 4},
    {"Function Engine.Actor.Spawn", 52},
    {"Function Engine.Actor.SetHidden", 4},
    {"Function Engine.UIManager.ShowErrorDialog", 60},
    {"Function Engine.UIManager.GetUIManager", 4},
    {"Function Engine.MaterialInstanceConstant.SetVectorParameterValue", 24},
    {"Function Engine.MaterialInstanceConstant.SetTextureParameterValue", 12},
    {"Function Engine.MaterialInstanceConstant.SetScalarParameterValue", 12},
    {"Function Engine.ParticleSystemComponent.SetTemplate", 4},
    {"Function VantorGame.R_PlayerReplicationInfo.SetReadyForSetup", 0},
    {"Function VantorGame.R_GFx_MechMenu_Base.GetLocalPlayerID", 16},
    {"Function VantorGame.R_HUD.PlayVoiceChatter", 1},
    {"Function VantorGame.Vantor_SeqAct_MechSettings.Activated", 0},
    {"Function VantorGame.R_Gfx_Visor.GetLocalPlayerTeamNum", 1},
    {"Function UDKBase.UDKSkeletalMeshComponent.SetFOV", 4},
    {"Function OnlineSubsystemPyxtar.OnlineGameItem.GetAttributeValue", 36},
    {"Function OnlineSubsystemPyxtar.OnlinePartyObject.IsLeader", 20},
    {"Function GFxUI.GFxMoviePlayer.GetPC", 4},
    {"Function GFxUI.GFxMoviePlayer.CreateArray", 4},
    {"Function GFxUI.GFxMoviePlayer.CreateObject", 32},
    {"Function GFxUI.GFxMoviePlayer.GetVariableObject", 20},
    {"Function GFxUI.GFxObject.AttachMovie", 36},
    {"Function GFxUI.GFxObject.ActionScriptObject", 16},
    {"Function GFxUI.GFxObject.ActionScriptVoid", 12},
    {"Function GFxUI.GFxObject.SetElementObject", 8},
    {"Function GFxUI.GFxObject.GetElementObject", 12},
    {"Function GFxUI.GFxObject.SetText", 16},
    {"Function GFxUI.GFxObject.SetPosition", 8},
    {"Function GFxUI.GFxObject.GetPosition", 12},
    {"Function GFxUI.GFxObject.SetObject", 16},
    {"Function GFxUI.GFxObject.SetString", 28},
    {"Function GFxUI.GFxObject.SetInt", 16},
    {"Function GFxUI.GFxObject.SetFloat", 16},
    {"Function GFxUI.GFxObject.SetBool", 16},
    {"Function GFxUI.GFxObject.Set", 40},
    {"Function GFxUI.GFxObject.GetObject", 20},
    {"Function GFxUI.GFxObject.GetString", 24},
    {"Function GFxUI.GFxObject.GetInt", 16},
    {"Function GFxUI.GFxObject.GetFloat", 16},
    {"Function GFxUI.GFxObject.GetBool", 16},
    {"Function GFxUI.GFxObject.Get", 40},
};

}  // namespace

// For a class that is new, AddClass stores the row's size, or its super's recorded size when the
// row says 0. For example, Engine.Info inherits Actor's 0x400, and ZoneInfo inherits 0x400 from
// Info. For a class that already exists, AddClass returns it unchanged. The max step then only
// grows its recorded size: an earlier 0x400 with a row of 0x600 ends at 0x600, and a row of 0
// never shrinks it. Growth affects later AddObject calls, not the default object that is already
// allocated.
void World::AddPackage(std::span<const ClassRow> classes, std::span<const FunctionRow> functions) {
  for (const ClassRow& row : classes) {
    UClass* cls = AddClass(row.full_name, row.super, row.instance_size);
    // AddClass has released the lock by now, so the size update takes it again; the mutex is
    // recursive, so nested locking elsewhere stays legal.
    std::lock_guard lock(state().mutex);
    std::size_t& size = state().class_sizes[cls];
    size = std::max(size, row.instance_size);
  }
  // A duplicate name returns the existing function and keeps its first parameters size. A native
  // already given to RegisterNative under this name is attached here.
  for (const FunctionRow& row : functions) AddFunction(row.full_name, 0, row.parameters_size);
}

// The base tables go in first, so the classes and functions above already exist when each later
// adder runs against this same world.
void World::LoadScriptPackages() {
  AddPackage(kClasses, kFunctions);
  content::AddContent(*this);
  gfx::Load();
  join::AddJoinWorld(*this);
  ctf::AddCtfWorld(*this);
  coop::AddCoopWorld(*this);
  qol::AddQolWorld(*this);
  gameplay::AddMatchScripts(*this);
}

// AddObject resolves "Level", "WorldInfo" and "GameInfo" by short class name, so this needs
// LoadScriptPackages to have run first. Otherwise AddObject returns nullptr. The Level must also
// be made first: Make then finds "PersistentLevel" under the TheWorld package and uses the Level
// as the WorldInfo's outer. Without it, a "Class TheWorld.PersistentLevel" would be created in its
// place.
AWorldInfo* World::CreateWorld() {
  AddObject("Level TheWorld.PersistentLevel");
  // The cast is in bounds because WorldInfo's recorded size is sizeof(AWorldInfo) + 0x100;
  // "WorldInfo_0" is stored as name "WorldInfo" with number 1.
  auto* info = static_cast<AWorldInfo*>(AddObject("WorldInfo TheWorld.PersistentLevel.WorldInfo_0"));
  info->Game = AddObject("GameInfo TheWorld.PersistentLevel.GameInfo_0");
  return info;
}

}  // namespace standin
