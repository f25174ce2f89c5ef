#pragma once
// The co-op side of the stand-in engine: a level's Kismet sequence (a
// matinee whose outputs lead through toggle-hidden actions to level actors)
// with the engine's USeqAct_Interp::TermInterp as patterned code, AI
// controllers, the co-op map's bot definition and pawn spawning, the post-
// match reward row, the main menu's server list and Deploy page, and the
// engine's switch parser over the command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine.h"
#include "standin/gfx.h"

namespace standin::coop {

template <class T>
T& Field(void* object, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(object) + offset);
}

// Byte offsets in the engine's objects.
namespace offsets {
inline constexpr std::size_t kActorFlagByte = 0xB0;   // bit 0x02 hidden, 0x08 excluded
inline constexpr std::size_t kActorFlags = 0xB4;      // bit 0x200000 excluded
inline constexpr std::size_t kActorWorld = 0xE0;
inline constexpr std::size_t kActorRunning = 0x1C8;   // TArray of sequence actions
inline constexpr std::size_t kWorldGri = 0x484;
inline constexpr std::size_t kWorldNetMode = 0x488;
inline constexpr std::size_t kInterpPosition = 0x18C;
inline constexpr std::size_t kInterpFlags = 0x194;     // 0x01 playing, 0x88 no completion
inline constexpr std::size_t kInterpData = 0x1A4;
inline constexpr std::size_t kInterpGroupInst = 0x1AC;
inline constexpr std::size_t kInterpDataLength = 0x98;
inline constexpr std::size_t kOpInputs = 0xA4;
inline constexpr std::size_t kOpOutputs = 0xB0;
inline constexpr std::size_t kOpVariables = 0xBC;
inline constexpr std::size_t kVarObject = 0x98;
inline constexpr std::size_t kOutputLinkSize = 56;
inline constexpr std::size_t kInputLinkSize = 0x28;
inline constexpr std::size_t kVariableLinkSize = 72;
// Bots.
inline constexpr std::size_t kGameType = 0x3F8;
inline constexpr std::size_t kDefinitionPopulation = 0x3C;
inline constexpr std::size_t kControllerFlagsB0 = 0xB0;
inline constexpr std::size_t kControllerFlagsB4 = 0xB4;
// The stand-in's own: the template a population hands out, the template
// assigned to a controller, the visual presets a template chose, and the
// template a spawned pawn was built from.
inline constexpr std::size_t kPopulationTemplate = 0x40;
inline constexpr std::size_t kControllerTemplate = 0x700;
inline constexpr std::size_t kTemplatePresetsChosen = 0x40;
inline constexpr std::size_t kPawnTemplate = 0x5F0;
// Main menu and server listings.
inline constexpr std::size_t kMenuOnlineSubsystem = 0x175C;
inline constexpr std::size_t kMenuServerItems = 0x3880;
inline constexpr std::size_t kMenuServerList = 0x38B0;
inline constexpr std::size_t kMenuFlagsC8 = 0xC8;
inline constexpr std::size_t kSubsystemListings = 0x4B8;
inline constexpr std::size_t kListingSize = 156;
// Rewards.
inline constexpr std::size_t kSetupStyles = 0x58;
inline constexpr std::size_t kPartStyleSize = 40;
inline constexpr std::size_t kMenuCategoryText = 0x2AB8;
inline constexpr std::size_t kMenuCategoryIcon = 0x2B04;
inline constexpr std::size_t kMenuActionIcon = 0x2B08;
inline constexpr std::size_t kUnlockItemParams = 0x70;
inline constexpr std::size_t kUnlockItemGameItem = 0x68;
}  // namespace offsets

// Loads the co-op classes, functions and native code into the world;
// World::LoadScriptPackages runs it.
void AddCoopWorld(World& world);

// ------------------------------------------------------------ Kismet

// The running world's level and world info ("TheWorld.PersistentLevel").
UObject* Level();
UObject* WorldInfo();

// An actor of the level, in the running world.
UObject* AddActor(const std::string& name);

// A matinee of the level's main sequence with interp data of `length`
// seconds, stopped at `position`, and ready for completion handling.
UObject* AddMatinee(const std::string& name, float length, float position);

struct OutputSpec {
  std::string description = "Completed";
  float delay = 0.0f;
  bool disabled = false;
};
// Adds an output link to a sequence operation; its index.
int AddOutput(UObject* op, const OutputSpec& spec);
// Links output `output` of `from` to input `input` of `to`.
void Link(UObject* from, int output, UObject* to, int input = 0);

struct InputSpec {
  bool disabled = false;
  float delay = 0.0f;
};
// A toggle-hidden action of the main sequence with one input link and one
// variable link named `variableName` (made in the name table).
UObject* AddToggleHidden(const std::string& name, const InputSpec& input = {},
                         const std::string& variableName = "Targets");
// A variable link named by a name-table index, with no variables.
void AddVariableLink(UObject* op, std::int32_t nameIndex);
// An object variable holding `object`, linked to variable link `link`.
void AddObjectVariable(UObject* op, int link, UObject* object);
// A matinee running on the actor (its running actions).
void AddRunningAction(UObject* actor, UObject* action);

// The engine's TermInterp entry (patterned code) and how often it ran.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // thiscall on a free function
extern "C" void __attribute__((thiscall)) standin_TermInterp(UObject* action);
#pragma GCC diagnostic pop
int TermInterpCalls();

// ParseParam(stream, switch, allow quoted): the engine's switch parser.
extern "C" std::uint32_t __cdecl standin_ParseParam(const wchar_t* stream, const wchar_t* param,
                                                    std::uint32_t allowQuoted);

// ------------------------------------------------------------ server browser

struct ListingSpec {
  std::string server;
  std::string game_type;
  std::int32_t users = 0;
  std::int32_t max_users = 0;
  std::uint8_t match_state = 0;
};
// A main menu after a server search: the online subsystem holds the
// listings, and each server-list item (disabled, as the game leaves a
// running match) points at the listing of its "gameSearchIndex".
struct ServerBrowser {
  UObject* menu = nullptr;
  std::vector<UObject*> items;  // menu objects
  UObject* list = nullptr;
};
ServerBrowser BuildServerBrowser(const std::vector<ListingSpec>& listings, const std::vector<int>& searchIndexes);
// The game's handler of a finished search, run by the script VM.
void FindServersCompleted(UObject* menu);

// ------------------------------------------------------------ join guide

// An open main menu on its Deploy page: the navigation's active entry, the
// button bar with its renderers (versus, co-op, training; each 200 wide and
// ready), the loaded panel with the server browser button and the region
// drop-down (region 1 chosen), the tutorial manager (idle) and the header.
struct DeployPage {
  UObject* menu = nullptr;
  gfx::AsRef root;  // "UI_Menus.MainMenu.instance"
  gfx::AsRef active_nav;
  gfx::AsRef button_bar;
  gfx::AsRef renderers;  // the array
  gfx::AsRef loaded_panel;
  gfx::AsRef browser_button;
  gfx::AsRef region;
  gfx::AsRef tutorial_manager;
};
DeployPage BuildDeployPage();
// The game opens its matchmaking menu (script VM), and runs a frame of
// `seconds` through the menu's UpdateDataForUI event.
void OpenMatchmaking(UObject* menu);
void UpdateFrame(UObject* menu, float seconds);

// The education cards the game was asked to add, in order.
struct EducationCard {
  UObject* menu = nullptr;
  std::string title;
  gfx::AsRef labels;
  std::int32_t kind = 0;
  std::string extra;
};
const std::vector<EducationCard>& EducationCards();

// ------------------------------------------------------------ bots

inline constexpr const char* kBotDefinition = "R_BotsTDMDefinition CoOp_TDM.CoOp_TDM_AIManager";

// The co-op map loads (or a map without a bot definition, when `tmplate` is
// empty): the previous map's definition leaves the object table and the new
// one's population hands out a template named `tmplate`. The template.
UObject* LoadBotMap(const std::string& tmplate);
// An AI controller of the game's bot class, or a player's controller.
UObject* AddController(const std::string& name, bool bot);
// The game's login change and pawn spawn for a controller, as the engine's
// script runs them; the spawned pawn.
void ChangeLogin();
UObject* SpawnPawnFor(UObject* controller);

// ------------------------------------------------------------ rewards

// An online game item whose attributes GetAttributeValue answers.
UObject* AddGameItem(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes);

// One reward as the post-match screen sets it up: SetupUnlockItem with the
// item, then CreateNewStatUnlockHelper, whose row (a menu object) is kept.
struct Reward {
  UObject* item = nullptr;
  bool helper = true;  // whether the helper is made for it
};
// Runs AddChallengeRewardsToPostMatch on the menu as the script VM does,
// each reward inside it; returns the rows the helper made (null where none).
std::vector<UObject*> RunPostMatchRewards(UObject* menu, const std::vector<Reward>& rewards);
// CreateNewStatUnlockHelper run from outside the post-match call.
UObject* RunLoneHelper(UObject* menu);

// A body-part style of the mech setup's defaults.
struct PartStyle {
  std::string name;
  std::string lore;
  std::string description;
  UObject* icon = nullptr;
};
// Lays the styles of one slot (0..11) into the R_MechSetup defaults.
void SetPartStyles(int slot, const std::vector<PartStyle>& styles);
// A mech-selection menu with its category text and icons.
UObject* AddRewardMenu(const std::string& category, UObject* categoryIcon, UObject* actionIcon);

}  // namespace standin::coop
