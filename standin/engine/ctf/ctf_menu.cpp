// The versus tab of the stand-in's main menu: the game's own game types,
// its versus list and the matchmaking panel with five renderers.
#include <cstring>

#include "standin/ctf.h"

namespace standin::ctf {
namespace {

using namespace offsets;

// Each row pairs the className stored on a game-type object with the text shown for it and the
// name that TypeFor matches; the "ANY" row's lookup is empty, so only an empty name reaches it.
struct GameType {
  const char* class_name;
  const char* display_name;
  const char* lookup;  // the name GetGameTypeForName answers to
};
// Row order is load-bearing: InitMapAndGameTypeList gives row i the index i, and BuildVersusMenu
// labels renderer i from row i, so the five rows map one-to-one onto indices 0 to 4 and onto the
// kStockRenderers slots.
constexpr GameType kGameTypes[] = {
    {"VantorAny", "ANY", ""},
    {"VantorTDM", "TEAM DEATHMATCH", "VantorTDM"},
    {"VantorMA", "MECH ATTRITION", "VantorMA"},
    {"VantorSG", "SIEGE", "VantorSG"},
    {"VantorDM", "DEATHMATCH", "VantorDM"},
};

// Renderer i sits at x = 40 + 308 * i and y = 120, so the fifth one (i = 4) lands at x = 1272.
constexpr float kRendererX = 40.0f;
constexpr float kRendererY = 120.0f;
constexpr float kRendererSpacing = 308.0f;
constexpr int kStockRenderers = 5;

// Returns a reference into the menu object at kMenuGameTypes, so assignments through it change the
// menu's own array.
TArray<UObject*>& MenuTypes(UObject* menu) { return gfx::Field<TArray<UObject*>>(menu, kMenuGameTypes); }

// Two passes: first the table row whose lookup equals the name, then the first object in the
// menu's array whose className equals that row's class name. Example: "VantorSG" picks the SIEGE
// row, then the object holding "VantorSG", at index 3 once the list is built. The result is null
// for a name no row has, before InitMapAndGameTypeList has filled the array, or when no object
// matches.
gfx::AsRef TypeFor(UObject* menu, const std::string& name) {
  const TArray<UObject*>& types = MenuTypes(menu);
  const GameType* wanted = nullptr;
  for (const GameType& type : kGameTypes) {
    if (name == type.lookup) wanted = &type;
  }
  // Testing wanted here skips the scan entirely for an unknown name.
  for (std::int32_t i = 0; wanted != nullptr && i < types.Count; ++i) {
    // Entries that unwrap to null are passed over, not treated as a match.
    const gfx::AsRef object = gfx::Unwrap(types.Data[i]);
    if (object != nullptr && object->Member("className").ToText() == wanted->class_name) return object;
  }
  return nullptr;
}

// Runs a script function through CallProcessInternal with a zeroed four-byte locals block, the
// size kFunctions registers for the three functions sent this way.
void Call(UObject* menu, const char* function) {
  std::uint8_t block[4] = {};
  CallProcessInternal(menu, World::Get().FindFunction(function), block);
}

// Suffix for each new menu's object name; it only counts up, so a closed menu's name is never
// reused.
int next_menu = 0;

}  // namespace

// InitVsMenu resolves each row through TypeFor, so InitMapAndGameTypeList must run first or the
// versus list holds only null objects.
void BindMenuNatives(World& world) {
  // The game's own list of game types: five, made once per menu.
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.InitMapAndGameTypeList",
                       [](UObject* menu, UFunction*, void*, void*) {
                         TArray<UObject*>& types = MenuTypes(menu);
                         // A filled array returns early, so the five objects are built once per
                         // menu; CloseVersusMenu frees and zeroes the array, which would allow a
                         // rebuild.
                         if (types.Count != 0) return;
                         // Allocated from the engine allocator with alignment 8; CloseVersusMenu
                         // releases it with standin_appFree.
                         types.Data = static_cast<UObject**>(standin_appMalloc(sizeof(UObject*) * kStockRenderers, 8));
                         types.Count = types.Max = kStockRenderers;
                         for (int i = 0; i < kStockRenderers; ++i) {
                           gfx::AsRef type = gfx::NewObject("UI_Data.GameType");
                           type->SetMember("className", gfx::Value::String(kGameTypes[i].class_name));
                           type->SetMember("displayName", gfx::Value::String(kGameTypes[i].display_name));
                           type->SetMember("index", gfx::Value::Number(i));
                           // Stored wrapped as a UObject*; TypeFor and MenuGameTypes unwrap it
                           // again.
                           types.Data[i] = gfx::Wrap(type);
                         }
                       });
  world.RegisterNative("Function VantorGame.R_GFx_MechMenu_Base.GetGameTypeForName",
                       [](UObject* menu, UFunction*, void* p, void*) {
                         // The parameter block holds the name as an FString at offset 0 and the
                         // returned object at offset 12, just past that 12-byte string.
                         gfx::Field<UObject*>(p, 12) = gfx::Wrap(TypeFor(menu, gfx::FromEngineString(gfx::Field<FString>(p, 0))));
                       });
  // The game's versus list: its five types.
  world.RegisterNative("Function VantorGame.R_GFx_MainMenu.InitVsMenu", [](UObject* menu, UFunction*, void*, void*) {
    const gfx::AsRef list = gfx::NewArray();
    // One entry per table row, in table order, so five entries; a row without a matching object
    // still adds an entry, holding a null object.
    for (const GameType& type : kGameTypes) list->elements.push_back(gfx::Value::Object(TypeFor(menu, type.lookup)));
    // The same path BuildVersusMenu stores as game_types, so VersusList reads what is written
    // here.
    const gfx::AsRef classObject = gfx::Root(menu)->Path("UI_Data.GameType", true);
    classObject->SetMember("vsList", gfx::Value::Object(list));
    // Both members refer to one array object, not two copies.
    classObject->SetMember("list", gfx::Value::Object(list));
  });
}

// Builds the menu object and its clip tree, UI_Menus, Deploy, VSMatchmaking, with five renderers
// under the panel; no script function runs here, so the caller drives InitMapAndGameTypeList,
// InitVsMenu and the rest afterwards.
VersusMenu BuildVersusMenu() {
  World& world = World::Get();
  VersusMenu out;
  // The first call names the object "...VersusMenu_0", the next "_1", and so on.
  out.menu = world.AddObject("R_GFx_MainMenu Transient.VersusMenu_" + std::to_string(next_menu++));
  const gfx::AsRef root = gfx::Root(out.menu);
  out.game_types = root->Path("UI_Data.GameType", true);
  out.game_types->class_name = "GameType";
  const gfx::AsRef menus = gfx::NewClip(root, "UI_Menus");
  const gfx::AsRef deploy = gfx::NewClip(menus, "Deploy");
  out.panel = gfx::NewClip(deploy, "VSMatchmaking", "VSMatchmakingPanel");
  // The panel and its scroll list both report five, the number of renderers the loop below
  // creates.
  out.panel->SetMember("rendererCount", gfx::Value::Number(kStockRenderers));
  const gfx::AsRef scroll = gfx::NewObject("ScrollingList");
  scroll->SetMember("rendererCount", gfx::Value::Number(kStockRenderers));
  out.panel->SetMember("scrollList", gfx::Value::Object(scroll));
  for (int i = 0; i < kStockRenderers; ++i) {
    // GCC 12's own string code, inlined here, warns of an overlapping copy
    // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string name = "gametype_" + std::to_string(i + 1);
#pragma GCC diagnostic pop
    gfx::AsRef renderer = gfx::NewClip(out.panel, name, "MatchMakingRenderer");
    renderer->SetMember("_name", gfx::Value::String(name));
    renderer->SetMember("_x", gfx::Value::Number(kRendererX + kRendererSpacing * static_cast<float>(i)));
    renderer->SetMember("_y", gfx::Value::Number(kRendererY));
    gfx::AsRef field = gfx::NewClip(renderer, "nameField", "TextField");
    field->SetMember("_name", gfx::Value::String("nameField"));
    // Renderer i shows row i's display text, so gametype_1 reads "ANY".
    field->SetMember("text", gfx::Value::String(kGameTypes[i].display_name));
    gfx::AsRef icon = gfx::NewClip(renderer, "iconLoader", "UILoader");
    icon->SetMember("_name", gfx::Value::String("iconLoader"));
    // renderers[i] is gametype_{i+1}.
    out.renderers.push_back(renderer);
  }
  return out;
}

// Sends OnClose, frees the game-type buffer and zeroes the array so it neither dangles nor counts
// stale entries, unlists the object, then clears the handle; a second close finds menu null and
// returns at once.
void CloseVersusMenu(VersusMenu& menu) {
  if (menu.menu == nullptr) return;
  // Matches the four-byte parameter size registered for OnClose.
  std::uint8_t none[4] = {};
  CallProcessEvent(menu.menu, World::Get().FindFunction("Function GFxUI.GFxMoviePlayer.OnClose"), none);
  TArray<UObject*>& types = MenuTypes(menu.menu);
  standin_appFree(types.Data);
  types = {};
  World::Get().RemoveFromTable(menu.menu);
  menu = {};
}

void VersusMenu::InitMapAndGameTypeList() const { Call(menu, "Function VantorGame.R_GFx_MechMenu_Base.InitMapAndGameTypeList"); }
void VersusMenu::InitVsMenu() const { Call(menu, "Function VantorGame.R_GFx_MainMenu.InitVsMenu"); }
void VersusMenu::MatchmakingOpened() const { Call(menu, "Function VantorGame.R_GFx_MainMenu.MatchmakingOpened"); }

// Packs the 24-byte event block: two FNames with number 0, the wrapped widget, and a result word
// that starts at 0; it is sent as an event, not as an internal call.
void VersusMenu::WidgetInitialized(const std::string& name, const std::string& path, const gfx::AsRef& widget) const {
  World& world = World::Get();
  struct {
    FName name;
    FName path;
    UObject* widget;
    std::uint32_t result;
  } block{{world.NameIndex(name), 0}, {world.NameIndex(path), 0}, gfx::Wrap(widget), 0};
  // Keeps the block's layout at the 24 bytes the event reads.
  static_assert(sizeof(block) == 24);
  CallProcessEvent(menu, world.FindFunction("Function GFxUI.GFxMoviePlayer.WidgetInitialized"), &block);
}

std::vector<std::string> VersusMenu::VersusList() const {
  std::vector<std::string> out;
  const gfx::Value list = game_types->Member("vsList");
  if (!list.IsObject()) return out;
  for (const gfx::Value& element : list.object->elements) {
    out.push_back(element.IsObject() ? element.object->Member("className").ToText() : "<none>");
  }
  return out;
}

std::vector<std::string> VersusMenu::MenuGameTypes() const {
  std::vector<std::string> out;
  const TArray<UObject*>& types = MenuTypes(menu);
  for (std::int32_t i = 0; i < types.Count; ++i) {
    const gfx::AsRef object = gfx::Unwrap(types.Data[i]);
    out.push_back(object != nullptr ? object->Member("className").ToText() : "<none>");
  }
  return out;
}

}  // namespace standin::ctf
