/*
 * Makes "ctf" usable as a game mode in two ways. The result of IsGameModeNameValid is set by a
 * check against a fixed list of mode names. Once game objects are loaded, the defaults of each
 * listed player-controller class have their per-map game type list rebuilt, with "ctf" added for
 * maps whose name starts with "vs-". The rebuild copies every entry into new engine buffers before
 * any edit is made.
 */
#include "modules/common/ctf_add_gamemodestring/module.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/patchmgr/patchmgr.h"
#include "core/utils/field.h"
#include "core/utils/utils.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::common::ctf_add_gamemodestring {
namespace {

using Classes::FRawString;
using utils::FieldAt;

constexpr const char* kIsGameModeNameValid = "Function VantorGame.R_PlayerController_Base.IsGameModeNameValid";

// Parameter block of IsGameModeNameValid.
constexpr std::size_t kModeName = 0x00;
constexpr std::size_t kReturnValue = 0x0C;

// Player-controller defaults: the per-map game types.
constexpr std::size_t kMapGameTypes = 0xCA0;

struct MapGameTypes {
  FRawString Map;
  FRawString GameTypes;
};
static_assert(sizeof(MapGameTypes) == 24);
static_assert(kMapGameTypes + sizeof(Classes::TRawArray<MapGameTypes>) <= sizeof(Classes::AR_PlayerController_Base));

// Compared in lower case, so "CTF" passes as "ctf".
constexpr std::array<std::string_view, 7> kModeNames = {"dm", "tdm", "ma", "sg", "botstdm", "coop", "ctf"};

bool IsValidModeName(const FRawString& name) {
  const std::string mode = utils::ToLower(name.ToString());
  // An empty name counts as valid.
  if (mode.empty()) return true;
  for (const std::string_view known : kModeNames) {
    if (mode == known) return true;
  }
  return false;
}

void OnIsGameModeNameValid(PostInternalHook& hook) {
  std::uint8_t* params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
  auto* result = static_cast<std::uint32_t*>(hook.Result);
  GUARD_NOASSERT(!params || !result);
  const std::uint32_t valid = IsValidModeName(FieldAt<FRawString>(params, kModeName)) ? 1 : 0;
  // The answer goes into both the return slot of the parameter block and the hook's result.
  FieldAt<std::uint32_t>(params, kReturnValue) = valid;
  *result = valid;
}

// A copy in a buffer of its own: the units up to the first terminator and a
// terminator; a null or empty text gives the null string.
FRawString CopyText(const FRawString& text) {
  FRawString copy{};
  if (text.Data == nullptr || text.Count <= 0) return copy;
  // Count includes the terminator; e.g. "vs-a" with Count 5 gives length 4, a buffer of 5 units
  // and Count = Max = 5.
  const std::size_t length = wcsnlen(text.Data, static_cast<std::size_t>(text.Count));
  if (length == 0) return copy;
  auto* data = static_cast<wchar_t*>(Classes::detail::EngineRealloc(nullptr, (length + 1) * sizeof(wchar_t)));
  if (data == nullptr) return copy;
  std::wmemcpy(data, text.Data, length);
  data[length] = L'\0';
  copy.Data = data;
  copy.Count = copy.Max = static_cast<std::int32_t>(length + 1);
  return copy;
}

// Splits the text on ", " and compares each part case-insensitively; e.g. "dm, CTF" is true, while
// "ctf2" and "" are false.
bool ListsCtf(std::string_view types) {
  constexpr std::string_view kSeparator = ", ";
  while (true) {
    const std::size_t at = types.find(kSeparator);
    if (utils::ToLower(types.substr(0, at)) == "ctf") return true;
    if (at == std::string_view::npos) return false;
    types.remove_prefix(at + kSeparator.size());
  }
}

// An empty list becomes "ctf" and any other gets ", ctf" appended, e.g. "dm, tdm" becomes "dm,
// tdm, ctf"; the old buffer is freed only after the new one exists.
void AddCtf(FRawString& types) {
  const std::string text = types.ToString();
  if (ListsCtf(text)) return;
  FRawString replaced{};
  replaced.CopyFrom(Classes::FString(text.empty() ? std::string("ctf") : text + ", ctf").Raw());
  if (replaced.Data == nullptr) return;
  Classes::detail::EngineFree(types.Data);
  types = replaced;
}

template <class T>
void PatchController() {
  // Each class's default object is passed to AddCtfToVsMapGameTypes.
  PatchManager::instance().OverrideCDO<T>([](T* defaults) { AddCtfToVsMapGameTypes(defaults); });
}

void PatchControllers() {
  PatchController<Classes::AR_PlayerController_Base>();
  PatchController<Classes::AR_PlayerControllerTeam>();
  PatchController<Classes::AR_PlayerControllerBotsTDM>();
  PatchController<Classes::AR_PlayerControllerCoop>();
  PatchController<Classes::AR_PlayerControllerCTF>();
  PatchController<Classes::AR_PlayerControllerExplore>();
  PatchController<Classes::AR_PlayerControllerHorde>();
  PatchController<Classes::AR_PlayerControllerMA>();
  PatchController<Classes::AR_PlayerControllerSG>();
  PatchController<Classes::AR_DemoSpec>();
  PatchController<Classes::AR_DebugDemoSpec>();
}

}  // namespace

// A count of 0 leaves a null buffer with Count and Max both 0.
void AddCtfToVsMapGameTypes(Classes::AR_PlayerController_Base* defaults) {
  auto& maps = FieldAt<Classes::TRawArray<MapGameTypes>>(defaults, kMapGameTypes);
  const std::int32_t count = maps.Count;
  MapGameTypes* copies = nullptr;
  if (count > 0) {
    copies = static_cast<MapGameTypes*>(
        Classes::detail::EngineRealloc(nullptr, static_cast<std::size_t>(count) * sizeof(MapGameTypes)));
    GUARD_NOASSERT(copies == nullptr);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    // Every entry is copied, not only the vs- ones, so the new array owns all of its strings.
    copies[i] = {CopyText(maps[i].Map), CopyText(maps[i].GameTypes)};
    // Map names are compared in lower case, so "VS-a" counts too.
    if (utils::ToLower(copies[i].Map.ToString()).starts_with("vs-")) AddCtf(copies[i].GameTypes);
  }
  // The old buffer is not freed: the saved copy of the defaults refers to it.
  maps.Data = copies;
  maps.Count = maps.Max = count;
}

bool Module::OnInit() {
  ModuleBlockInternal(kIsGameModeNameValid);
  HookInternal<PostInternalHook>(kIsGameModeNameValid, &OnIsGameModeNameValid);
  Subscribe<events::hook_gobjects_loaded>([](const events::hook_gobjects_loaded&) { PatchControllers(); });
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::ctf_add_gamemodestring
