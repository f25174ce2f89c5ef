// The stand-in's join road. Every object is plain engine memory at the
// offsets the library reads.
#include <cstring>
#include <mutex>

#include "standin/join.h"

namespace standin::join {
namespace {

// Byte offsets the library reads, each used by AddLocalPlayer. The engine's GamePlayers array sits
// at kGamePlayers, with its data pointer at +0, count at +4 and max at +8. A player's controller
// is at kPlayerActor, and kAccountId is where the 16-byte id lies inside the local player account.
constexpr std::size_t kGamePlayers = 0x4DC;
constexpr std::size_t kPlayerActor = 0x40;
constexpr std::size_t kControllerOss = 0xB38;
constexpr std::size_t kMenuOss = 0x175C;
constexpr std::size_t kOssAccountManager = 0x188;
constexpr std::size_t kOssPartyInterface = 0x178;
constexpr std::size_t kPartyObject = 0x60;
constexpr std::size_t kLocalPlayerAccount = 0x4C;
constexpr std::size_t kAccountId = 0x70;

// The one account id of this world. AddLocalPlayer writes it into the account, GetLocalPlayerID
// returns it, IsLeader compares against it, and AccountIdText formats it.
constexpr std::uint8_t kAccountIdBytes[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};

// The string members of a server listing, by offset.
constexpr std::size_t kListingStrings[] = {0x00, 0x0C, 0x18, 0x24, 0x30, 0x44, 0x60, 0x6C, 0x78, 0x88};

// Shared between the registered natives, which may run on the engine's side, and the functions
// below. Every read and write goes through the mutex except the controller and menu reads in the
// Call helpers. AddLocalPlayer sets controller, menu and manager, and SetParty sets party.
struct State {
  std::mutex mutex;
  Seen seen;
  Party party = Party::None;
  UObject* controller = nullptr;
  UObject* menu = nullptr;
  UObject* manager = nullptr;
};

// A function-local static, so it is built on first use whichever entry point runs first.
State& state() {
  static State s;
  return s;
}

// Copies the FString header out with memcpy, so the offset need not be aligned. The result is
// empty when Data is null or Count is not positive, and it stops at the first null within Count.
// For example, Count 6 over "hello\0" gives "hello".
std::wstring TextOf(const void* stringAt) {
  FString text;
  std::memcpy(&text, stringAt, sizeof text);
  if (text.Data == nullptr || text.Count <= 0) return {};
  return std::wstring(text.Data, wcsnlen(text.Data, static_cast<std::size_t>(text.Count)));
}

// Writes through memcpy so any byte offset works, aligned or not.
template <class T>
void Put(void* object, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(object) + offset, &value, sizeof value);
}

// Does nothing when the object is null or the function was never registered. A call made before
// AddLocalPlayer is therefore silently dropped.
void Call(UObject* object, const char* function, void* parameters, bool internal) {
  UFunction* f = World::Get().FindFunction(function);
  if (object == nullptr || f == nullptr) return;
  if (internal) {
    CallProcessInternal(object, f, parameters);
  } else {
    CallProcessEvent(object, f, parameters);
  }
}

// Each row gives name, super and allocation size.
constexpr World::ClassRow kClasses[] = {
    {"Class Engine.LocalPlayer", "Class Core.Object", 0x200},
    {"Class OnlineSubsystemPyxtar.OnlineSubsystemPyxtar", "Class Core.Object", 0x200},
    {"Class OnlineSubsystemPyxtar.PyxtarAccountManager", "Class Core.Object", 0x100},
    {"Class OnlineSubsystemPyxtar.PyxtarLocalPlayerAccount", "Class Core.Object", 0x100},
    {"Class OnlineSubsystemPyxtar.OnlinePartyInterfacePyxtar", "Class Core.Object", 0x100},
    {"Class VantorGame.R_Util", "Class Core.Object", 0x100},
    {"Class VantorGame.R_GFx_MainMenu", "Class VantorGame.R_GFx_MechMenu_Base", 0x1800},
};

// Each row gives the function and its parameter block size in bytes. JoinOnlineGame's 172 bytes
// are what JoinCall's block copies.
constexpr World::FunctionRow kFunctions[] = {
    {"Function VantorGame.R_Util.OpenURL", 12},
    {"Function VantorGame.R_PlayerController_Base.JoinOnlineGame", 172},
    {"Function VantorGame.R_PlayerController_Base.OnPlayerLoginChanged", 4},
    {"Function Engine.GameInfo.OnLoginChange", 4},
    {"Function VantorGame.R_GFx_MechMenu_Base.OnCalloutFollowUrl", 12},
    {"Function VantorGame.R_GFx_MainMenu.OnFullSyncComplete", 4},
    {"Function VantorGame.R_GFx_MainMenu.SetAllFunctionDelegates", 4},
};

}  // namespace

// Linear search that returns the first text captured at that offset. Only the offsets in
// kListingStrings are captured, so any other offset gives an empty string.
std::wstring JoinCall::Text(std::size_t offset) const {
  for (const auto& [at, text] : texts) {
    if (at == offset) return text;
  }
  return {};
}

// Reads four bytes straight from the copied block, so offset plus 4 must stay within the block's
// size.
std::int32_t JoinCall::Int(std::size_t offset) const {
  std::int32_t value = 0;
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

void AddJoinWorld(World& world) {
  world.AddPackage(kClasses, kFunctions);

  world.RegisterNative("Function VantorGame.R_PlayerController_Base.JoinOnlineGame",
                       [](UObject*, UFunction*, void* parameters, void*) {
                         // Keeps the raw block and also decodes each listing string now, while its
                         // data pointer is the one the caller passed.
                         JoinCall call;
                         std::memcpy(call.block.data(), parameters, call.block.size());
                         for (const std::size_t at : kListingStrings) {
                           call.texts.emplace_back(at, TextOf(static_cast<std::uint8_t*>(parameters) + at));
                         }
                         // The lock is taken only after decoding, so it is held just for the push.
                         std::lock_guard lock(state().mutex);
                         state().seen.joins.push_back(std::move(call));
                       });
  // The URL is the FString at the start of the block.
  world.RegisterNative("Function VantorGame.R_Util.OpenURL", [](UObject*, UFunction*, void* parameters, void*) {
    std::lock_guard lock(state().mutex);
    state().seen.opened.push_back(TextOf(parameters));
  });
}

void AddLocalPlayer(UObject* engine) {
  World& world = World::Get();
  // The player's own answers to the engine's questions about it.
  world.RegisterNative("Function Engine.UIManager.GetUIManager", [](UObject*, UFunction*, void* parameters, void*) {
    std::lock_guard lock(state().mutex);
    std::memcpy(parameters, &state().manager, sizeof(UObject*));
  });
  // The dialog's three strings are consecutive 12-byte FStrings at offsets 0, 12 and 24.
  world.RegisterNative("Function Engine.UIManager.ShowErrorDialog", [](UObject*, UFunction*, void* parameters, void*) {
    const auto* bytes = static_cast<const std::uint8_t*>(parameters);
    std::lock_guard lock(state().mutex);
    state().seen.dialogs.push_back({TextOf(bytes), TextOf(bytes + 12), TextOf(bytes + 24)});
  });
  // The asked id is at offset 0 and the result at 16. The answer is 1 only when the id matches the
  // account's and the party state is anything but Member, so Party::None also reports leader.
  world.RegisterNative("Function OnlineSubsystemPyxtar.OnlinePartyObject.IsLeader",
                       [](UObject*, UFunction*, void* parameters, void*) {
                         std::lock_guard lock(state().mutex);
                         const bool asked = std::memcmp(parameters, kAccountIdBytes, 16) == 0;
                         Put<std::uint32_t>(parameters, 16, asked && state().party != Party::Member ? 1 : 0);
                       });
  // The 16 id bytes go at the start of the block.
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.GetLocalPlayerID",
                       [](UObject*, UFunction*, void* parameters, void*) {
                         std::memcpy(parameters, kAccountIdBytes, 16);
                       });

  // These fixed names are what SetParty, SetUiManager and ChangeLogin later look up with Find.
  UObject* player = world.AddObject("LocalPlayer Transient.LocalPlayer_0");
  UObject* controller =
      world.AddObject("R_PlayerController_Base TheWorld.PersistentLevel.R_PlayerController_Base_0");
  UObject* oss = world.AddObject("OnlineSubsystemPyxtar Transient.OnlineSubsystemPyxtar_1");
  UObject* accounts = world.AddObject("PyxtarAccountManager Transient.PyxtarAccountManager_0");
  UObject* account = world.AddObject("PyxtarLocalPlayerAccount Transient.PyxtarLocalPlayerAccount_0");
  UObject* partyInterface = world.AddObject("OnlinePartyInterfacePyxtar Transient.OnlinePartyInterfacePyxtar_0");
  UObject* menu = world.AddObject("R_GFx_MainMenu Transient.R_GFx_MainMenu_0");
  UObject* manager = world.AddObject("UIManager Transient.UIManager_0");
  world.AddObject("R_Util Transient.R_Util_0");

  // GamePlayers: one local player, in a buffer that lives as long as the
  // process (the engine never frees it either).
  static UObject* players[1];
  // A single static slot, rewritten on every call, so the engine's array always points at the
  // latest player.
  players[0] = player;
  Put<UObject**>(engine, kGamePlayers, players);
  Put<std::int32_t>(engine, kGamePlayers + 4, 1);
  Put<std::int32_t>(engine, kGamePlayers + 8, 1);
  // Builds the pointer chain the library walks: engine, GamePlayers[0], controller, online
  // subsystem, account manager, account, id. The menu reaches the same subsystem through its own
  // field at kMenuOss.
  Put(player, kPlayerActor, controller);
  Put(controller, kControllerOss, oss);
  Put(menu, kMenuOss, oss);
  Put(oss, kOssAccountManager, accounts);
  Put(oss, kOssPartyInterface, partyInterface);
  Put(accounts, kLocalPlayerAccount, account);
  std::memcpy(reinterpret_cast<std::uint8_t*>(account) + kAccountId, kAccountIdBytes, 16);

  // Resets the party state to None and clears the records, so nothing from an earlier world
  // carries over.
  std::lock_guard lock(state().mutex);
  state().controller = controller;
  state().menu = menu;
  state().manager = manager;
  state().party = Party::None;
  state().seen = {};
}

// The party object is created once, on the first non-None state, and reused afterwards. Setting
// None only nulls the interface's pointer; the object stays in the world.
void SetParty(Party party) {
  UObject* partyInterface = World::Get().Find("OnlinePartyInterfacePyxtar Transient.OnlinePartyInterfacePyxtar_0");
  UObject* party_object = World::Get().Find("OnlinePartyObject Transient.OnlinePartyObject_0");
  if (party != Party::None && party_object == nullptr) {
    party_object = World::Get().AddObject("OnlinePartyObject Transient.OnlinePartyObject_0");
  }
  if (partyInterface != nullptr) Put(partyInterface, kPartyObject, party == Party::None ? nullptr : party_object);
  std::lock_guard lock(state().mutex);
  state().party = party;
}

// With false, GetUIManager answers null.
void SetUiManager(bool present) {
  UObject* manager = present ? World::Get().Find("UIManager Transient.UIManager_0") : nullptr;
  std::lock_guard lock(state().mutex);
  state().manager = manager;
}

// Returns a copy taken under the lock, so callers can read it while natives keep recording.
Seen Recorded() {
  std::lock_guard lock(state().mutex);
  return state().seen;
}

void ClearRecorded() {
  std::lock_guard lock(state().mutex);
  state().seen = {};
}

// The four zeroed bytes serve as the parameter block of a function that takes no arguments.
void OpenMainMenu() {
  std::uint8_t none[4] = {};
  Call(state().menu, "Function VantorGame.R_GFx_MainMenu.SetAllFunctionDelegates", none, true);
}

void CompleteFullSync() {
  std::uint8_t none[4] = {};
  Call(state().menu, "Function VantorGame.R_GFx_MainMenu.OnFullSyncComplete", none, true);
}

// The FString borrows the local copy's buffer, so the copy must outlive the call. Count and Max
// include the terminator; for example, "ab" gives 3.
void FollowLink(const std::wstring& url) {
  std::wstring text = url;
  FString parameters{text.data(), static_cast<std::int32_t>(text.size() + 1), static_cast<std::int32_t>(text.size() + 1)};
  Call(state().menu, "Function VantorGame.R_GFx_MechMenu_Base.OnCalloutFollowUrl", &parameters, false);
}

// The controller hears of the change first, then the game info if one exists under that name.
void ChangeLogin() {
  std::uint8_t none[4] = {};
  Call(state().controller, "Function VantorGame.R_PlayerController_Base.OnPlayerLoginChanged", none, true);
  UObject* game = World::Get().Find("GameInfo TheWorld.PersistentLevel.GameInfo_0");
  Call(game, "Function Engine.GameInfo.OnLoginChange", none, false);
}

// Reads the id as four native-endian 32-bit words and prints each as 8 lowercase hex digits, most
// significant first. It then groups the 32 digits 8-4-4-4-12; for example, a word 0x0000ABCD
// contributes "0000abcd".
std::string AccountIdText() {
  static const char* digits = "0123456789abcdef";
  std::uint32_t parts[4];
  std::memcpy(parts, kAccountIdBytes, 16);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    for (int shift = 28; shift >= 0; shift -= 4) text += digits[(parts[i] >> shift) & 0xF];
  }
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
         text.substr(20, 12);
}

}  // namespace standin::join
