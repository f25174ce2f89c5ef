// The co-op objects of the stand-in engine and their native code: the
// level's Kismet sequence, matinee termination, bots, the post-match reward
// row and the engine's switch parser.
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <unordered_map>

#include "engine/world_state.h"
#include "standin/coop.h"
#include "standin/gfx.h"

#pragma GCC diagnostic ignored "-Wattributes"
// The entry bodies have C linkage and realign the stack on entry, because their callers are not
// assumed to keep the alignment the compiler expects.
#define STANDIN_ENTRY extern "C" __attribute__((force_align_arg_pointer))

namespace standin::coop {
namespace {

using namespace offsets;

// AddCoopWorld registers these classes, together with kFunctions, each time the world is rebuilt.
constexpr World::ClassRow kClasses[] = {
    {"Class Engine.SequenceOp", "Class Engine.SequenceObject", 0x100},
    {"Class Engine.Sequence", "Class Engine.SequenceOp", 0x200},
    {"Class Engine.SeqAct_Interp", "Class Engine.SequenceAction", 0x200},
    {"Class Engine.SeqAct_ToggleHidden", "Class Engine.SequenceAction", 0x100},
    {"Class Engine.InterpData", "Class Core.Object", 0x100},
    {"Class VantorGame.R_CoopGRI", "Class VantorGame.R_GameReplicationInfo", 0x600},
    {"Class Engine.AIController", "Class Engine.Controller", 0x800},
    {"Class VantorGame.VantorAi_ControllerBase", "Class Engine.AIController", 0x800},
    {"Class VantorGame.VantorAi_ControllerCoop", "Class VantorGame.VantorAi_ControllerBase", 0x800},
    {"Class VantorGame.R_BotsTDMDefinition", "Class Core.Object", 0x100},
    {"Class VantorGame.R_BotPopulationDefinition", "Class Core.Object", 0x100},
    {"Class VantorGame.R_NPC_Template", "Class Core.Object", 0x100},
    {"Class OnlineSubsystemPyxtar.OnlineSubsystemPyxtar", "Class Core.Object", 0x600},
    {"Class VantorGame.R_GFx_MechMenu_Base", "Class GFxUI.GFxMoviePlayer", 0x3900},
    {"Class VantorGame.R_Gfx_MechSelect", "Class VantorGame.R_GFx_MechMenu_Base", 0x3900},
    {"Class VantorGame.R_GFx_MainMenu", "Class VantorGame.R_GFx_MechMenu_Base", 0x3900},
    {"Class Engine.Texture2D", "Class Core.Object", 0x100},
};

// SetupUnlockItem's size, kUnlockItemParams, is also the size of the block the reward native
// builds for it, so the two stay equal by construction.
constexpr World::FunctionRow kFunctions[] = {
    {"Function Engine.SequenceObject.GetWorldInfo", 4},
    {"Function Engine.GameInfo.OnLoginChange", 4},
    {"Function Engine.GameInfo.SpawnDefaultPawnFor", 12},
    {"Function VantorGame.R_BotPopulationDefinition.ChooseRandomTemplate", 4},
    {"Function VantorGame.R_NPC_Template.ChooseRandomVisualPreset", 1},
    {"Function VantorGame.VantorAi_ControllerBase.AssignTemplate", 4},
    {"Function VantorGame.R_GFx_MainMenu.OnFindOnlineGameServersCompleted", 4},
    {"Function VantorGame.R_GFx_MainMenu.MatchmakingOpened", 0},
    {"Function VantorGame.R_GFx_MechMenu_Base.AddEducationCard", 0x20},
    {"Function GFxUI.GFxObject.ActionScriptInt", 16},
    {"Function VantorGame.R_Gfx_MechSelect.SetupUnlockItem", kUnlockItemParams},
    {"Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper", 4},
    {"Function VantorGame.R_Gfx_MechSelect.AddChallengeRewardsToPostMatch", 4},
};

// Holds every piece of co-op state for the current world. AddCoopWorld frees the array buffers and
// resets the rest, so pointers into the old arrays die with the world.
struct Coop {
  // Every buffer Grow allocates, freed together by AddCoopWorld.
  std::vector<void*> blocks;  // array storage of the current world
  // Counts matinee terminations since the last reset.
  int term_interp_calls = 0;
  // Suffix for generated object names. Every builder shares it, so names do not repeat within one
  // world.
  int serial = 0;
  // The definition LoadBotMap added last; it is removed from the object table before any new load.
  UObject* definition = nullptr;
  // The post-match call in progress.
  FFrame* reward_frame = nullptr;
  const std::vector<Reward>* rewards = nullptr;
  // One entry per reward processed, null where no helper row was made.
  std::vector<UObject*> rows;
  // Attributes per game item, read by the GetAttributeValue native.
  std::unordered_map<const UObject*, std::vector<std::pair<std::string, std::string>>> attributes;
  std::vector<EducationCard> cards;
};

Coop& State() {
  static Coop coop;
  return coop;
}

// Post-increment: the first call after a reset gives "0", the next "1".
std::string Serial() { return std::to_string(State().serial++); }

// Array storage for the world's lifetime; a stand-in array never grows past
// its first capacity.
template <class T>
TArray<T>& Grow(void* object, std::size_t offset, std::size_t elementSize = sizeof(T)) {
  // Appends one zeroed element and returns the array; the caller fills the last element. The first
  // call allocates 16 elements with calloc. The 17th append aborts instead of reallocating, so
  // pointers to earlier elements stay valid.
  auto& array = Field<TArray<T>>(object, offset);
  if (array.Data == nullptr) {
    constexpr std::int32_t kCapacity = 16;
    array.Data = static_cast<T*>(std::calloc(kCapacity, elementSize));
    array.Max = kCapacity;
    State().blocks.push_back(array.Data);
  }
  if (array.Count >= array.Max) std::abort();
  ++array.Count;
  return array;
}

// Returns the element just appended: with size 8 and Count 3 after growth, that is Data + 16.
std::uint8_t* Element(void* object, std::size_t offset, std::size_t size) {
  auto& array = Grow<std::uint8_t>(object, offset, size);
  return array.Data + size * (array.Count - 1);
}

FString Text(const std::string& text) { return gfx::MakeEngineString(text); }

UFunction* Function(const char* name) { return World::Get().FindFunction(name); }

// Runs `function` on `object` from script, as the VM does, with a calling frame.
void RunInternal(UObject* object, UFunction* function, void* locals, void* result, FFrame* caller) {
  // The frame starts zeroed, and only the node, object, locals and caller are set. The callee
  // therefore sees caller as its previous frame, as it would in a call from script.
  FFrame frame{};
  frame.Node = function;
  frame.Object = object;
  frame.Locals = static_cast<std::uint8_t*>(locals);
  frame.PreviousFrame = caller;
  standin_ProcessInternal(object, &frame, result);
}

// Each native gets the object, the function, the parameter block p and a result pointer. Outputs
// go into p at the offsets of the function's parameter layout.
void BindNatives(World& world) {
  world.RegisterNative("Function Engine.SequenceObject.GetWorldInfo",
                       [](UObject*, UFunction*, void* p, void*) { Field<UObject*>(p, 0) = WorldInfo(); });
  world.RegisterNative("Function Engine.Actor.SetHidden", [](UObject* actor, UFunction*, void* p, void*) {
    // Bit 0x02 of the actor's flag byte follows bit 0 of the parameter, and the other bits are
    // kept.
    auto& flags = Field<std::uint8_t>(actor, kActorFlagByte);
    flags = (Field<std::uint32_t>(p, 0) & 1) != 0 ? flags | 0x02 : flags & ~0x02;
  });

  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.AddEducationCard",
                       [](UObject* menu, UFunction*, void* p, void*) {
                         // Records the call in order, with the string at 0, the unwrapped object
                         // at 0x0C, the int at 0x10 and the string at 0x14.
                         State().cards.push_back({menu, gfx::FromEngineString(Field<FString>(p, 0)),
                                                  gfx::Unwrap(Field<UObject*>(p, 0x0C)), Field<std::int32_t>(p, 0x10),
                                                  gfx::FromEngineString(Field<FString>(p, 0x14))});
                       });
  // Calls the ActionScript member named by the string at 0 with no arguments and stores its number
  // as an int at 12. If object does not unwrap to a value, the output is left untouched.
  world.RegisterNative("Function GFxUI.GFxObject.ActionScriptInt", [](UObject* object, UFunction*, void* p, void*) {
    const gfx::AsRef self = gfx::Unwrap(object);
    if (self != nullptr) {
      Field<std::int32_t>(p, 12) =
          static_cast<std::int32_t>(self->Call(gfx::FromEngineString(Field<FString>(p, 0)), {}).ToNumber());
    }
  });
  world.RegisterNative("Function VantorGame.R_BotPopulationDefinition.ChooseRandomTemplate",
                       [](UObject* population, UFunction*, void* p, void*) {
                         // Not random: it always returns the population's stored template, which
                         // LoadBotMap sets.
                         Field<UObject*>(p, 0) = Field<UObject*>(population, kPopulationTemplate);
                       });
  world.RegisterNative("Function VantorGame.R_NPC_Template.ChooseRandomVisualPreset",
                       [](UObject* tmplate, UFunction*, void*, void*) { ++Field<std::int32_t>(tmplate, kTemplatePresetsChosen); });
  world.RegisterNative("Function VantorGame.VantorAi_ControllerBase.AssignTemplate",
                       [](UObject* controller, UFunction*, void* p, void*) {
                         Field<UObject*>(controller, kControllerTemplate) = Field<UObject*>(p, 0);
                       });
  // Each call makes a new pawn, copies the controller's assigned template onto it, and returns the
  // pawn at offset 8, after the controller and start pointers, matching SpawnPawnFor's block.
  world.RegisterNative("Function Engine.GameInfo.SpawnDefaultPawnFor", [](UObject*, UFunction*, void* p, void*) {
    UObject* controller = Field<UObject*>(p, 0);
    UObject* pawn = World::Get().AddObject("Pawn TheWorld.PersistentLevel.Pawn_" + Serial());
    if (controller != nullptr) Field<UObject*>(pawn, kPawnTemplate) = Field<UObject*>(controller, kControllerTemplate);
    Field<UObject*>(p, 8) = pawn;
  });

  // Looks up the item's attributes by the name at 0 and writes the value as a new engine string at
  // 24. An unknown item or name leaves the output as it was. If a key repeats, the later value
  // wins.
  world.RegisterNative("Function OnlineSubsystemPyxtar.OnlineGameItem.GetAttributeValue",
                       [](UObject* item, UFunction*, void* p, void*) {
                         const std::string name = gfx::FromEngineString(Field<FString>(p, 0));
                         const auto found = State().attributes.find(item);
                         if (found == State().attributes.end()) return;
                         for (const auto& [key, value] : found->second) {
                           if (key == name) Field<FString>(p, 24) = gfx::MakeEngineString(value);
                         }
                       });
  // For each reward in order, it runs SetupUnlockItem with the item at kUnlockItemGameItem, then
  // creates a helper row if the reward asks for one. Both calls take the post-match frame as their
  // caller. Every reward adds exactly one row.
  world.RegisterNative("Function VantorGame.R_Gfx_MechSelect.AddChallengeRewardsToPostMatch",
                       [](UObject* menu, UFunction*, void*, void*) {
                         Coop& coop = State();
                         if (coop.rewards == nullptr) return;
                         for (const Reward& reward : *coop.rewards) {
                           std::uint8_t block[kUnlockItemParams] = {};
                           Field<UObject*>(block, kUnlockItemGameItem) = reward.item;
                           RunInternal(menu, Function("Function VantorGame.R_Gfx_MechSelect.SetupUnlockItem"), block, nullptr,
                                       coop.reward_frame);
                           UObject* row = nullptr;
                           if (reward.helper) {
                             std::uint8_t none[4] = {};
                             RunInternal(menu, Function("Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper"),
                                         none, &row, coop.reward_frame);
                           }
                           coop.rows.push_back(row);
                         }
                       });
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper",
                       [](UObject*, UFunction*, void*, void* result) {
                         // The new wrapped object is the row; a null result pointer discards it.
                         if (result != nullptr) *static_cast<UObject**>(result) = gfx::Wrap(gfx::NewObject());
                       });
}

}  // namespace

void AddCoopWorld(World& world) {
  Coop& coop = State();
  // Buffers are freed before the reset, because the reset drops the list that records them.
  // Natives are then bound again for the new world.
  for (void* block : coop.blocks) std::free(block);
  coop = Coop{};
  world.AddPackage(kClasses, kFunctions);
  BindNatives(world);
}

// ------------------------------------------------------------ Kismet

UObject* Level() { return World::Get().Find("Level TheWorld.PersistentLevel"); }
// Both lookups return null until the level objects exist under these exact names.
UObject* WorldInfo() { return World::Get().Find("WorldInfo TheWorld.PersistentLevel.WorldInfo_0"); }

namespace {
// Creates the main sequence on first use, so matinees and toggles can be added in any order.
UObject* MainSequence() {
  World& world = World::Get();
  constexpr const char* kName = "Sequence TheWorld.PersistentLevel.Main_Sequence";
  UObject* sequence = world.Find(kName);
  return sequence != nullptr ? sequence : world.AddObject(kName);
}
}  // namespace

UObject* AddActor(const std::string& name) {
  UObject* actor = World::Get().AddObject("Actor TheWorld.PersistentLevel." + name);
  // The actor points back at WorldInfo, or at null if WorldInfo has not been added yet.
  Field<UObject*>(actor, kActorWorld) = WorldInfo();
  return actor;
}

// The action starts playing, with flag bit 0x01 set at the given position.
// standin_term_interp_body later clears that bit and rewinds the position to 0.
UObject* AddMatinee(const std::string& name, float length, float position) {
  World& world = World::Get();
  // Called only so the sequence exists before a child is named under it.
  MainSequence();
  UObject* action = world.AddObject("SeqAct_Interp TheWorld.PersistentLevel.Main_Sequence." + name);
  UObject* data = world.AddObject("InterpData TheWorld.PersistentLevel.Main_Sequence." + name + "_Data");
  Field<float>(data, kInterpDataLength) = length;
  Field<UObject*>(action, kInterpData) = data;
  Field<UObject*>(action, kInterpGroupInst) = data;  // any object: the engine's group instances
  Field<float>(action, kInterpPosition) = position;
  Field<std::uint32_t>(action, kInterpFlags) = 0x01;
  return action;
}

// Appends an output link and returns its index, so the first call on an op returns 0. A disabled
// output sets bit 0x02 of the link's flags word.
int AddOutput(UObject* op, const OutputSpec& spec) {
  std::uint8_t* link = Element(op, kOpOutputs, kOutputLinkSize);
  Field<FString>(link, 0x0C) = Text(spec.description);
  Field<std::uint32_t>(link, 0x18) = spec.disabled ? 0x02 : 0;
  Field<float>(link, 0x20) = spec.delay;
  return Field<TArray<std::uint8_t>>(op, kOpOutputs).Count - 1;
}

// Appends a pair of target op and input index to the output link's own array, which sits at offset
// 0 of the link. output must be an index AddOutput returned for from.
void Link(UObject* from, int output, UObject* to, int input) {
  std::uint8_t* link = Field<TArray<std::uint8_t>>(from, kOpOutputs).Data + kOutputLinkSize * output;
  std::uint8_t* entry = Element(link, 0, 8);
  Field<UObject*>(entry, 0) = to;
  Field<std::int32_t>(entry, 4) = input;
}

// Adds one input link, disabled through bit 0x01, and one variable link named variableName. On a
// new toggle that variable link has index 0, the index AddObjectVariable takes.
UObject* AddToggleHidden(const std::string& name, const InputSpec& input, const std::string& variableName) {
  MainSequence();
  UObject* toggle = World::Get().AddObject("SeqAct_ToggleHidden TheWorld.PersistentLevel.Main_Sequence." + name);
  std::uint8_t* link = Element(toggle, kOpInputs, kInputLinkSize);
  Field<std::uint32_t>(link, 0x14) = input.disabled ? 0x01 : 0;
  Field<float>(link, 0x24) = input.delay;
  AddVariableLink(toggle, World::Get().NameIndex(variableName));
  return toggle;
}

void AddVariableLink(UObject* op, std::int32_t nameIndex) {
  std::uint8_t* link = Element(op, kOpVariables, kVariableLinkSize);
  // Stores the name's index, not its text.
  Field<std::int32_t>(link, 0x24) = nameIndex;
}

void AddObjectVariable(UObject* op, int link, UObject* object) {
  // Wraps object in a new SeqVar_Object and appends it to the variable list of variable link
  // `link`, which must already exist.
  UObject* variable = World::Get().AddObject("SeqVar_Object TheWorld.PersistentLevel.Main_Sequence.SeqVar_Object_" + Serial());
  Field<UObject*>(variable, kVarObject) = object;
  std::uint8_t* variableLink = Field<TArray<std::uint8_t>>(op, kOpVariables).Data + kVariableLinkSize * link;
  Field<UObject*>(Element(variableLink, 0x04, sizeof(UObject*)), 0) = variable;
}

void AddRunningAction(UObject* actor, UObject* action) {
  // Like every Grow array, an actor's running actions stop at 16.
  Field<UObject*>(Element(actor, kActorRunning, sizeof(UObject*)), 0) = action;
}

int TermInterpCalls() { return State().term_interp_calls; }

// ------------------------------------------------------------ server browser

ServerBrowser BuildServerBrowser(const std::vector<ListingSpec>& listings, const std::vector<int>& searchIndexes) {
  // Each call makes its own menu and subsystem with a fresh serial. Listings keep their given
  // order, and each search index becomes a disabled list item marked as a match in progress.
  World& world = World::Get();
  const std::string serial = Serial();
  ServerBrowser browser;
  browser.menu = world.AddObject("R_GFx_MainMenu Transient.CoopMainMenu_" + serial);
  UObject* subsystem = world.AddObject("OnlineSubsystemPyxtar Transient.CoopSubsystem_" + serial);
  Field<UObject*>(browser.menu, kMenuOnlineSubsystem) = subsystem;
  for (const ListingSpec& spec : listings) {
    std::uint8_t* listing = Element(subsystem, kSubsystemListings, kListingSize);
    Field<FString>(listing, 0x0C) = Text(spec.server);
    Field<FString>(listing, 0x24) = Text(spec.game_type);
    Field<std::int32_t>(listing, 0x3C) = spec.users;
    Field<std::int32_t>(listing, 0x40) = spec.max_users;
    Field<std::uint8_t>(listing, 0x98) = spec.match_state;
  }
  for (const int index : searchIndexes) {
    gfx::AsRef item = gfx::NewObject("ServerListItem");
    item->SetMember("gameSearchIndex", gfx::Value::Number(index));
    item->SetMember("disabled", gfx::Value::Bool(true));
    item->SetMember("disabledText", gfx::Value::String("MATCH IN PROGRESS"));
    UObject* wrapped = gfx::Wrap(item);
    Field<UObject*>(Element(browser.menu, kMenuServerItems, sizeof(UObject*)), 0) = wrapped;
    browser.items.push_back(wrapped);
  }
  browser.list = gfx::Wrap(gfx::NewObject("ServerList"));
  Field<UObject*>(browser.menu, kMenuServerList) = browser.list;
  return browser;
}

// Runs the completion handler from native code with a zeroed 4-byte block.
void FindServersCompleted(UObject* menu) {
  std::uint8_t block[4] = {};
  CallProcessInternal(menu, Function("Function VantorGame.R_GFx_MainMenu.OnFindOnlineGameServersCompleted"), block);
}

// ------------------------------------------------------------ join guide

namespace {
// Creates a UIComponent clip with its name, position and size set. It is marked initialized with a
// valid size.
gfx::AsRef Control(const gfx::AsRef& parent, const std::string& name, double x, double y, double width, double height) {
  gfx::AsRef control = gfx::NewClip(parent, name, "UIComponent");
  control->SetMember("_name", gfx::Value::String(name));
  control->SetMember("_x", gfx::Value::Number(x));
  control->SetMember("_y", gfx::Value::Number(y));
  control->SetMember("_width", gfx::Value::Number(width));
  control->SetMember("_height", gfx::Value::Number(height));
  control->SetMember("initialized", gfx::Value::Bool(true));
  control->SetMember("sizeIsInvalid", gfx::Value::Bool(false));
  return control;
}
}  // namespace

DeployPage BuildDeployPage() {
  DeployPage page;
  page.menu = World::Get().AddObject("R_GFx_MainMenu Transient.CoopDeployMenu_" + Serial());
  // The flags word is set to 1 before the movie root is taken.
  Field<std::uint32_t>(page.menu, kMenuFlagsC8) = 1;
  const gfx::AsRef movie = gfx::Root(page.menu);
  page.root = gfx::NewClip(movie->Path("UI_Menus.MainMenu", true), "instance", "MainMenu");
  page.active_nav = gfx::NewObject();
  page.active_nav->SetMember("key", gfx::Value::String("navDeploy"));
  page.root->Path("navPanel", true)->SetMember("_activeNav", gfx::Value::Object(page.active_nav));

  const gfx::AsRef deploy = gfx::NewClip(page.root, "deployPanel", "DeployPanel");
  page.button_bar = gfx::NewClip(deploy, "buttonBar", "ButtonBar");
  page.button_bar->SetMember("reflowing", gfx::Value::Bool(false));
  page.renderers = gfx::NewArray();
  // Three buttons are placed 220 apart: renderer0 at x 0, renderer1 at 220 and renderer2 at 440.
  // Each one carries its key and text in a data object.
  const std::pair<const char*, const char*> buttons[] = {
      {"$Deploy.VSMatch", "VERSUS"}, {"$Deploy.CoopMatch", "CO-OP"}, {"$Deploy.Training", "TRAINING"}};
  for (const auto& [key, desc] : buttons) {
    const gfx::AsRef renderer = Control(page.button_bar, "renderer" + std::to_string(page.renderers->elements.size()),
                                        220.0 * static_cast<double>(page.renderers->elements.size()), 0, 200, 40);
    gfx::AsRef data = gfx::NewObject();
    data->SetMember("key", gfx::Value::String(key));
    data->SetMember("desc", gfx::Value::String(desc));
    renderer->SetMember("data", gfx::Value::Object(data));
    page.renderers->elements.push_back(gfx::Value::Object(renderer));
  }
  page.button_bar->SetMember("renderers", gfx::Value::Object(page.renderers));

  page.loaded_panel = gfx::NewClip(deploy, "loadedPanel", "ServerPanel");
  // Always reports depth 7.
  page.loaded_panel->SetMember("getNextHighestDepth", gfx::Value::Function([](gfx::AsObject&, const std::vector<gfx::Value>&) {
                                 return gfx::Value::Number(7);
                               }));
  page.browser_button = Control(page.loaded_panel, "browserButton", 100, 50, 120, 30);
  page.region = Control(page.loaded_panel, "regionDropDown", 400, 50, 200, 30);
  // The second entry of the region drop-down is selected.
  page.region->SetMember("selectedIndex", gfx::Value::Number(1));

  page.tutorial_manager = movie->Path("Managers.TutorialManager", true);
  page.tutorial_manager->SetMember("inProgress", gfx::Value::Bool(false));
  gfx::NewClip(movie->Path("UI_Menus.Navbar.Header", true), "instance", "Header");
  return page;
}

void OpenMatchmaking(UObject* menu) {
  std::uint8_t none[4] = {};
  CallProcessInternal(menu, Function("Function VantorGame.R_GFx_MainMenu.MatchmakingOpened"), none);
}

void UpdateFrame(UObject* menu, float seconds) {
  // Passes the elapsed seconds as the parameter block through ProcessEvent, so hooks on
  // UpdateDataForUI see the call.
  CallProcessEvent(menu, Function("Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI"), &seconds);
}

const std::vector<EducationCard>& EducationCards() { return State().cards; }

// ------------------------------------------------------------ bots

UObject* LoadBotMap(const std::string& tmplate) {
  // Each load removes the previous definition first, so at most one exists, and an empty template
  // name only unloads. Otherwise the template object is named from tmplate and the serial: "Scout"
  // with serial 4 gives "CoOp_TDM.Scout_4".
  World& world = World::Get();
  Coop& coop = State();
  if (coop.definition != nullptr) world.RemoveFromTable(coop.definition);
  coop.definition = nullptr;
  if (tmplate.empty()) return nullptr;
  const std::string serial = Serial();
  coop.definition = world.AddObject(kBotDefinition);
  UObject* population = world.AddObject("R_BotPopulationDefinition CoOp_TDM.CoOp_TDM_AIManager.Population_" + serial);
  UObject* result = world.AddObject("R_NPC_Template CoOp_TDM." + tmplate + "_" + serial);
  Field<UObject*>(coop.definition, kDefinitionPopulation) = population;
  Field<UObject*>(population, kPopulationTemplate) = result;
  return result;
}

UObject* AddController(const std::string& name, bool bot) {
  // Bots get the co-op AI controller class, and everyone else a player controller.
  return World::Get().AddObject((bot ? "VantorAi_ControllerCoop" : "PlayerController") +
                                std::string(" TheWorld.PersistentLevel.") + name);
}

namespace {
// Game is read without a check, so WorldInfo must exist with its Game set before ChangeLogin or
// SpawnPawnFor is called.
UObject* GameInfo() { return static_cast<AWorldInfo*>(WorldInfo())->Game; }
}  // namespace

void ChangeLogin() {
  std::uint8_t block[4] = {};
  CallProcessEvent(GameInfo(), Function("Function Engine.GameInfo.OnLoginChange"), block);
}

UObject* SpawnPawnFor(UObject* controller) {
  // Mirrors SpawnDefaultPawnFor's 12-byte parameters, with the controller at 0, the start at 4 and
  // the returned pawn at 8.
  struct {
    UObject* controller;
    UObject* start;
    UObject* pawn;
  } block{controller, nullptr, nullptr};
  CallProcessInternal(GameInfo(), Function("Function Engine.GameInfo.SpawnDefaultPawnFor"), &block);
  return block.pawn;
}

// ------------------------------------------------------------ rewards

UObject* AddGameItem(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes) {
  UObject* item = World::Get().AddObject("OnlineGameItem Transient." + name);
  // Calling it again for the same item replaces its earlier attributes.
  State().attributes[item] = attributes;
  return item;
}

// Runs the post-match function with its own frame, which nested calls see as their caller. The
// rewards and the frame are published only for the duration of the call and cleared afterwards.
// Rows are emptied first, and a copy is returned.
std::vector<UObject*> RunPostMatchRewards(UObject* menu, const std::vector<Reward>& rewards) {
  Coop& coop = State();
  coop.rows.clear();
  FFrame frame{};
  frame.Node = Function("Function VantorGame.R_Gfx_MechSelect.AddChallengeRewardsToPostMatch");
  frame.Object = menu;
  std::uint8_t block[4] = {};
  frame.Locals = block;
  coop.reward_frame = &frame;
  coop.rewards = &rewards;
  standin_ProcessInternal(menu, &frame, nullptr);
  coop.reward_frame = nullptr;
  coop.rewards = nullptr;
  return coop.rows;
}

UObject* RunLoneHelper(UObject* menu) {
  UObject* row = nullptr;
  std::uint8_t none[4] = {};
  // No caller frame is given, unlike the helper calls made inside the post-match function.
  RunInternal(menu, Function("Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper"), none, &row, nullptr);
  return row;
}

void SetPartStyles(int slot, const std::vector<PartStyle>& styles) {
  UObject* defaults = World::Get().FindClass("Class VantorGame.R_MechSetup")->ClassDefaultObject;
  // The old header is overwritten without being freed, so the next append allocates a new buffer.
  // Slots lie 12 bytes apart, so slot 2 starts at kSetupStyles + 24.
  Field<TArray<std::uint8_t>>(defaults, kSetupStyles + 12 * static_cast<std::size_t>(slot)) = {};
  for (const PartStyle& style : styles) {
    std::uint8_t* entry = Element(defaults, kSetupStyles + 12 * static_cast<std::size_t>(slot), kPartStyleSize);
    Field<FString>(entry, 0x00) = Text(style.name);
    Field<FString>(entry, 0x0C) = Text(style.lore);
    Field<FString>(entry, 0x18) = Text(style.description);
    Field<UObject*>(entry, 0x24) = style.icon;
  }
}

UObject* AddRewardMenu(const std::string& category, UObject* categoryIcon, UObject* actionIcon) {
  // Each menu gets a new serial and stores the category text and both icons for the reward code to
  // read.
  UObject* menu = World::Get().AddObject("R_Gfx_MechSelect Transient.RewardMenu_" + Serial());
  Field<FString>(menu, kMenuCategoryText) = Text(category);
  Field<UObject*>(menu, kMenuCategoryIcon) = categoryIcon;
  Field<UObject*>(menu, kMenuActionIcon) = actionIcon;
  return menu;
}

}  // namespace standin::coop

using namespace standin;
using namespace standin::coop;

// The engine's termination stops playback and rewinds the matinee, so what
// its completion reaches must be read before it runs.
STANDIN_ENTRY void __attribute__((thiscall)) standin_term_interp_body(UObject* action) {
  // Counts the call, rewinds the position and clears bit 0x01, undoing the playing state that
  // AddMatinee sets.
  ++State().term_interp_calls;
  Field<float>(action, offsets::kInterpPosition) = 0.0f;
  Field<std::uint32_t>(action, offsets::kInterpFlags) &= ~0x01u;
}

// "-name" or "/name" as a whole word of the stream, ignoring case.
STANDIN_ENTRY std::uint32_t __cdecl standin_parse_param_body(const wchar_t* stream, const wchar_t* param, std::uint32_t) {
  // The switch must start the stream or follow whitespace, and whitespace or the end must follow
  // it. For param "log", "-LOG -x" gives 1, while "-logfile" and "a-log" give 0.
  if (stream == nullptr || param == nullptr) return 0;
  const std::size_t length = std::wcslen(param);
  for (const wchar_t* at = stream; *at != L'\0'; ++at) {
    if ((*at != L'-' && *at != L'/') || (at != stream && !std::iswspace(at[-1]))) continue;
    if (_wcsnicmp(at + 1, param, length) != 0) continue;
    const wchar_t after = at[1 + length];
    if (after == L'\0' || std::iswspace(after)) return 1;
  }
  return 0;
}
