/*
 * Adds a capture-the-flag entry to the versus menu and a sixth matchmaking renderer that shows it,
 * all driven by the engine hooks registered in Init. InitMapAndGameTypeList appends the entry to
 * that menu's game-type array. InitVsMenu and MatchmakingOpened store the main menu in a weak
 * reference and rebuild the versus list. Widget-initialized events send the named widgets to
 * EnsureRenderer or BindRenderer. EnsureRenderer places gametype_6 to the right of gametype_5 and
 * marks the source so later calls stop early. BindRenderer points the renderer at the entry from
 * AddCtfGameType, which reuses an entry with the same class name, so repeated calls append
 * nothing.
 */
#include "modules/client/ctf_add_menu_gametype/module.h"

#include <array>
#include <cstddef>
#include <string>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/utils/field.h"
#include "sdk/classes/ctf.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::ctf_add_menu_gametype {
namespace {

using Classes::FRawString;
using Classes::UGFxMoviePlayer;
using Classes::UGFxObject;

// AddCtfGameType matches entries on this class name, so a second call returns the first entry
// instead of appending another.
constexpr const char* kClassName = "VantorCTF";
constexpr const char* kDisplayName = "CAPTURE THE FLAG";
constexpr const char* kDescription =
    "Work with your team to steal the enemy's flag while protecting your own from capture.\n\nMAX PARTY SIZE: 3";
constexpr const char* kIcon = "UI.Images.icons_gamemodes_explore";
constexpr std::int32_t kMenuIndex = 8;
// HandleWidget matches these instance names both directly and as path segments, so they must stay
// in step with the string literals there.
constexpr const char* kSourceRenderer = "gametype_5";
constexpr const char* kRenderer = "gametype_6";
// Boolean member set on the source renderer only after EnsureRenderer succeeds; while it is unset,
// any later widget event or matchmaking open tries again.
constexpr const char* kAdjustedMark = "__tarnivelleCtfSourceAdjusted";
constexpr std::int32_t kRendererCount = 6;
constexpr std::int32_t kRendererDepth = 55;
// The new renderer sits this far to the right of the source at the same height: a source at (100,
// 40) puts gametype_6 at (408, 40).
constexpr float kRendererSpacing = 308.0f;
// Slot 5 follows the five game types in slots 0 to 4; the renderer's dataIndex uses the same
// number, so the renderer and the list agree.
constexpr std::int32_t kListPosition = 5;
// The self-parent check only catches a one-step loop; this bound also stops longer _parent cycles.
constexpr int kAncestorLimit = 12;

// The game's versus types, by the names GetGameTypeForName knows them.
constexpr std::array<const char*, 5> kVersusTypes = {"", "VantorTDM", "VantorMA", "VantorSG", "VantorDM"};

// Mech menu: the menu's game-type objects.
constexpr std::size_t kMenuGameTypes = 0x2980;

// The main menu of the last InitVsMenu or MatchmakingOpened, until it
// closes; checked against the object array before every use.
Classes::TWeakObject<UGFxMoviePlayer> mainMenu;

// Null once the remembered menu is gone, so every caller checks the result before use.
UGFxMoviePlayer* Menu() { return mainMenu.Get(); }

// An interned engine string: texts passed over and over are built once.
const FRawString& Text(const std::string& text) { return Classes::gfx::Name(text); }

Classes::UClass* ObjectClass() { return UGFxObject::StaticClass(); }

// The second slot of the pair starts null and comes back holding the game's object, so a name the
// game does not know yields null.
UGFxObject* GetGameTypeForName(UGFxMoviePlayer* movie, const char* name) {
  static const Classes::ScriptFunction function("Function VantorGame.R_GFx_MechMenu_Base.GetGameTypeForName",
                                                Classes::ScriptKind::Script);
  return function.Run(movie, Classes::TPairBlock<FRawString, UGFxObject*>{Text(name), nullptr}).Second;
}

std::string TextOf(UGFxObject* object, const char* member) { return Classes::gfx::Text(object, member); }

void OnMenuReady(PostInternalHook& hook) {
  mainMenu = Classes::TWeakObject<UGFxMoviePlayer>(static_cast<UGFxMoviePlayer*>(hook.Caller));
  Module::RefreshGameTypeList();
}

// OnMenuReady runs first so that Menu() is set before the panel lookup. A missing panel or source
// renderer ends the call quietly.
void OnMatchmakingOpened(PostInternalHook& hook) {
  OnMenuReady(hook);
  UGFxMoviePlayer* menu = Menu();
  GUARD_NOASSERT(menu == nullptr);
  UGFxObject* panel = menu->GetVariableObject(Text("UI_Menus.Deploy.VSMatchmaking"), ObjectClass());
  GUARD_NOASSERT(panel == nullptr);
  Module::EnsureRenderer(GetChildObject(panel, kSourceRenderer));
}

// Parameter block: widget name at 0x00, widget path at 0x08, widget object at 0x10.
void OnWidgetInitialized(PreEventHook& hook) {
  if (hook.Params == nullptr) return;
  auto* params = static_cast<std::uint8_t*>(hook.Params);
  Module::HandleWidget(utils::FieldAt<Classes::FName>(params, 0x00), utils::FieldAt<Classes::FName>(params, 0x08),
                       utils::FieldAt<UGFxObject*>(params, 0x10));
}

// Only the remembered movie closing clears the reference; other movies closing leave it in place.
void OnMovieClosed(PostEventHook& hook) {
  if (mainMenu.Is(hook.Caller)) mainMenu.Reset();
}

}  // namespace

void SetIconSource(UGFxObject* loader) {
  if (loader == nullptr) return;
  for (const char* member : {"imageSource", "iconPath", "source"}) loader->SetString(Text(member), Text(kIcon));
  loader->ActionScriptVoid(Text("invalidate"));
}

// Tries a typed member lookup first and falls back to the ActionScript object of that name when
// the lookup gives null.
UGFxObject* GetChildObject(UGFxObject* object, const char* member) {
  if (object == nullptr) return nullptr;
  if (UGFxObject* child = object->GetObject(Text(member), ObjectClass())) return child;
  return object->ActionScriptObject(Text(member));
}

// Example: starting at gametype_6's nameField, the field's own _name does not match, its _parent
// gametype_6 does, and that parent is returned.
UGFxObject* FindAncestorByName(UGFxObject* object, const char* name) {
  UGFxObject* current = object;
  for (int examined = 0; current != nullptr && examined < kAncestorLimit; ++examined) {
    if (TextOf(current, "_name") == name) return current;
    UGFxObject* parent = GetChildObject(current, "_parent");
    if (parent == current) break;
    current = parent;
  }
  return nullptr;
}

// A linear scan of the raw game-type array at its offset, skipping null slots. A failed
// CreateObject returns null and appends nothing.
UGFxObject* Module::AddCtfGameType(UGFxMoviePlayer* menu) {
  GUARD_NOASSERT(menu == nullptr, nullptr);
  auto& types = utils::FieldAt<Classes::TRawArray<UGFxObject*>>(menu, kMenuGameTypes);
  for (std::int32_t i = 0; i < types.Count; ++i) {
    if (types[i] != nullptr && TextOf(types[i], "className") == kClassName) return types[i];
  }
  UGFxObject* ctfGameTypeObject = menu->CreateObject(Text("UI_Data.GameType"), ObjectClass(), {});
  GUARD_NOASSERT(ctfGameTypeObject == nullptr, nullptr);
  ctfGameTypeObject->SetString(Text("displayName"), Text(kDisplayName));
  ctfGameTypeObject->SetString(Text("description"), Text(kDescription));
  ctfGameTypeObject->SetString(Text("className"), Text(kClassName));
  ctfGameTypeObject->SetString(Text("iconPath"), Text(kIcon));
  ctfGameTypeObject->SetString(Text("imageSource"), Text(kIcon));
  ctfGameTypeObject->SetInt(Text("index"), kMenuIndex);
  ctfGameTypeObject->SetBool(Text("locked"), false);
  types.Append(ctfGameTypeObject);
  return ctfGameTypeObject;
}

// Builds a fresh array each time and writes it to both vsList and list. AddCtfGameType runs before
// the null checks, so the entry is added even when the list cannot be built.
void Module::RefreshGameTypeList() {
  UGFxMoviePlayer* menu = Menu();
  GUARD_NOASSERT(menu == nullptr);
  UGFxObject* ctf = AddCtfGameType(menu);
  UGFxObject* gameTypes = menu->GetVariableObject(Text("UI_Data.GameType"), ObjectClass());
  UGFxObject* list = menu->CreateArray();
  GUARD_NOASSERT(ctf == nullptr);
  GUARD_NOASSERT(gameTypes == nullptr);
  GUARD_NOASSERT(list == nullptr);
  for (std::size_t i = 0; i < kVersusTypes.size(); ++i) {
    list->SetElementObject(static_cast<std::int32_t>(i), GetGameTypeForName(menu, kVersusTypes[i]));
  }
  list->SetElementObject(kListPosition, ctf);
  gameTypes->SetObject(Text("vsList"), list);
  gameTypes->SetObject(Text("list"), list);
}

// An existing gametype_6 under the same parent is reused rather than attached twice. When
// GetPosition fails, the _x and _y members supply the position.
void Module::EnsureRenderer(UGFxObject* source) {
  GUARD_NOASSERT(source == nullptr);
  if (Classes::gfx::Bool(source, kAdjustedMark)) return;
  UGFxObject* parent = GetChildObject(source, "_parent");
  GUARD_NOASSERT(parent == nullptr);
  UGFxObject* renderer = GetChildObject(parent, kRenderer);
  if (renderer == nullptr) {
    renderer = parent->AttachMovie(Text("MatchMakingRenderer"), Text(kRenderer), kRendererDepth, ObjectClass());
    if (renderer == nullptr) {
      TARNIVELLE_LOG(spdlog::level::warn, "ctf_add_menu_gametype: could not attach {}.", kRenderer);
      return;
    }
  }
  float x = 0.0f;
  float y = 0.0f;
  if (!source->GetPosition(&x, &y)) {
    x = Classes::gfx::Float(source, "_x");
    y = Classes::gfx::Float(source, "_y");
  }
  parent->SetInt(Text("rendererCount"), kRendererCount);
  renderer->SetPosition(x + kRendererSpacing, y);
  // Menu() may be null here; the renderer is then bound without its data object.
  BindRenderer(Menu(), renderer);
  if (Menu() != nullptr) RefreshGameTypeList();
  if (UGFxObject* scroll = Classes::gfx::Object(parent, "scrollList")) {
    scroll->SetInt(Text("rendererCount"), kRendererCount);
    scroll->ActionScriptVoid(Text("invalidate"));
  }
  parent->ActionScriptVoid(Text("invalidate"));
  // Set last, so any early return above leaves the source unmarked for a retry.
  source->SetBool(Text(kAdjustedMark), true);
  TARNIVELLE_LOG(spdlog::level::debug, "ctf_add_menu_gametype: added {} renderer.", kRenderer);
}

// With a null movie only the data object is skipped; the index, icon and text are still written.
void Module::BindRenderer(UGFxMoviePlayer* movie, UGFxObject* renderer) {
  GUARD_NOASSERT(renderer == nullptr);
  if (movie != nullptr) {
    if (UGFxObject* entry = AddCtfGameType(movie)) renderer->SetObject(Text("data"), entry);
  }
  renderer->SetInt(Text("dataIndex"), kListPosition);
  renderer->SetString(Text("iconLoader.imageSource"), Text(kIcon));
  SetText(renderer);
  SetIconSource(GetChildObject(renderer, "iconLoader"));
  renderer->ActionScriptVoid(Text("invalidate"));
}

// Writes the dotted text member and also sets the field's text directly when the field object is
// reachable.
void Module::SetText(UGFxObject* renderer) {
  GUARD_NOASSERT(renderer == nullptr);
  renderer->SetString(Text(std::string("nameField") + ".text"), Text(kDisplayName));
  if (UGFxObject* field = Classes::gfx::Object(renderer, "nameField")) field->SetText(Text(kDisplayName));
}

// Events are filtered by name first. Then a direct match on the event name or the instance's _name
// is handled. Otherwise the path decides: a child of gametype_5 leads to its ancestor source, and
// a child of gametype_6 is fixed up itself before its ancestor renderer is rebound.
void Module::HandleWidget(Classes::FName widgetName, Classes::FName widgetPath, UGFxObject* widget) {
  GUARD_NOASSERT(widget == nullptr);
  const std::string name = widgetName.ToString();
  if (name != "gametype_5" && name != "gametype_6" && name != "MatchMakingRenderer" && name != "iconLoader" &&
      name != "nameField") {
    return;
  }
  const std::string instance = TextOf(widget, "_name");
  if (name == kSourceRenderer || instance == kSourceRenderer) {
    EnsureRenderer(widget);
    return;
  }
  if (name == kRenderer || instance == kRenderer) {
    BindRenderer(Menu(), widget);
    return;
  }
  const std::string path = widgetPath.ToString();
  if (path.find(".gametype_5.") != std::string::npos) {
    EnsureRenderer(FindAncestorByName(widget, kSourceRenderer));
  } else if (path.find(".gametype_6.") != std::string::npos) {
    if (name == "nameField") widget->SetText(Text(kDisplayName));
    if (name == "iconLoader") SetIconSource(widget);
    BindRenderer(Menu(), FindAncestorByName(widget, kRenderer));
  }
}

// The InitMapAndGameTypeList hook only adds the entry to its caller and does not remember that
// menu.
bool Module::Init() {
  hookmgr& hooks = hookmgr::instance();
  hookIds_.push_back(hooks.HookInternal<PostInternalHook>(
      "Function VantorGame.R_GFx_MechMenu_Base.InitMapAndGameTypeList",
      [](PostInternalHook& hook) { AddCtfGameType(static_cast<UGFxMoviePlayer*>(hook.Caller)); }));
  hookIds_.push_back(hooks.HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.InitVsMenu", &OnMenuReady));
  hookIds_.push_back(
      hooks.HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.MatchmakingOpened", &OnMatchmakingOpened));
  hookIds_.push_back(hooks.HookEvent<PostEventHook>("Function GFxUI.GFxObject.WidgetInitialized", &OnWidgetInitialized));
  hookIds_.push_back(
      hooks.HookEvent<PostEventHook>("Function GFxUI.GFxMoviePlayer.WidgetInitialized", &OnWidgetInitialized));
  // A closed menu is forgotten at once.
  hookIds_.push_back(hooks.HookEvent<PostEventHook>("Function GFxUI.GFxMoviePlayer.OnClose", &OnMovieClosed));
  bInitialized = true;
  return true;
}

void Module::Shutdown() { mainMenu.Reset(); }

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::ctf_add_menu_gametype
