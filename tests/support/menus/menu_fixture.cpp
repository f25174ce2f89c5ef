#include "support/menus/menu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"

namespace menutest {

using standin::World;
namespace gfx = standin::gfx;

namespace {

void Load() {
  World& world = World::Get();
  world.Reset();
  world.LoadScriptPackages();
  gfx::Load();
  world.ClearCalls();
}

template <class T>
T* Engine(std::size_t bytes) {
  return static_cast<T*>(standin::standin_appMalloc(static_cast<std::uint32_t>(bytes), 8));
}

MechList BuildList(const std::vector<AsRef>& items, const std::string& label) {
  MechList list;
  list.panel = gfx::NewClip(nullptr, {}, label);
  list.panel->SetMember("status", Value::Number(1));
  list.list = gfx::NewClip(list.panel, "mechList", "MechList");
  list.scroll = gfx::NewClip(list.list, "scrollList", "ScrollingList");
  list.scroll->SetMember("disabled", Value::Bool(false));
  list.scroll->SetMember("_selectedIndex", Value::Number(0));
  list.list->SetMember("selectedIndex", Value::Number(0));
  // The list selects in its scroll list, as the menu's component does.
  std::weak_ptr<gfx::AsObject> scroll = list.scroll;
  list.list->setters["selectedIndex"] = [scroll](gfx::AsObject&, const std::vector<Value>& value) {
    if (const AsRef target = scroll.lock()) target->SetMember("_selectedIndex", value.at(0));
    return Value::Undefined();
  };
  std::vector<Value> provided;
  std::vector<Value> renderers;
  for (std::size_t i = 0; i < items.size(); ++i) {
    provided.push_back(Value::Object(items[i]));
    AsRef row = gfx::NewClip(list.scroll, "row" + std::to_string(i), "MechRow");
    row->SetMember("data", Value::Object(items[i]));
    row->SetMember("disabled", Value::Bool(false));
    row->SetMember("tabEnabled", Value::Bool(true));
    row->SetMember("selected", Value::Bool(i == 0));
    AsRef field = gfx::NewClip(row, "mechField", "TextField");
    field->SetMember("text", items[i]->Member("displayName"));
    AsRef icon = gfx::NewClip(row, "mechLoader", "UILoader");
    icon->SetMember("_alpha", Value::Number(100));
    list.rows.push_back(row);
    renderers.push_back(Value::Object(row));
  }
  list.provider = gfx::NewArray(provided);
  list.list->SetMember("dataProvider", Value::Object(list.provider));
  list.scroll->SetMember("renderers", Value::Object(gfx::NewArray(renderers)));

  // The menu's own handler: the panel's "handleMechChange".
  auto handled = list.handled;
  list.panel->SetMember("handleMechChange", Value::Function([handled](gfx::AsObject&, const std::vector<Value>& args) {
    handled->push_back(args.empty() || !args[0].IsObject() ? -100 : static_cast<int>(args[0].object->Member("index").ToNumber()));
    return Value::Undefined();
  }));
  list.handlerEntry = gfx::NewObject();
  list.handlerEntry->SetMember("listenerObject", Value::Object(list.panel));
  list.handlerEntry->SetMember("listenerFunction", Value::String("handleMechChange"));
  list.listeners = gfx::NewArray({Value::Object(list.handlerEntry)});
  AsRef byType = gfx::NewObject();
  byType->SetMember("change", Value::Object(list.listeners));
  list.list->SetMember("_listeners", Value::Object(byType));
  return list;
}

}  // namespace

void StartEngine() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  Load();
  sdktest::BindStandin();
  ASSERT_TRUE(hooktest::ResolveAddresses(
      {tarnivelle::ptr::unreal_uobject_processevent, tarnivelle::ptr::unreal_uobject_processinternal}));
  tarnivelle::eventmgr::instance().initialize();
  ASSERT_TRUE(tarnivelle::hookmgr::instance().attach());
  tarnivelle::hookmgr::instance().NotifyGObjectsLoaded();
}

Classes::UFunction* Function(const std::string& fullName) {
  return Sdk<Classes::UFunction>(World::Get().FindFunction(fullName));
}

void CallEvent(void* object, const std::string& function, void* params, void* result) {
  hooktest::CallEvent(Sdk(object), Function(function), params, result);
}

void CallInternal(void* object, const std::string& function, void* params, void* result) {
  hooktest::CallInternal(Sdk(object), Function(function), params, result);
}

std::vector<standin::RecordedCall> CallsOf(const std::string& function) {
  const standin::UFunction* wanted = World::Get().FindFunction(function);
  std::vector<standin::RecordedCall> calls;
  for (standin::RecordedCall& call : World::Get().Calls()) {
    if (call.function == wanted) calls.push_back(std::move(call));
  }
  return calls;
}

void MechList::Change(int index, int lastIndex) const {
  AsRef event = gfx::NewObject();
  event->SetMember("type", Value::String("change"));
  event->SetMember("target", Value::Object(list));
  event->SetMember("index", Value::Number(index));
  event->SetMember("lastIndex", Value::Number(lastIndex));
  gfx::DispatchEvent(list, "change", event);
}

Cockpit BuildCockpit(std::int32_t resX, std::int32_t resY, bool human) {
  World& world = World::Get();
  static int serial = 0;
  const std::string n = std::to_string(serial++);
  Cockpit c;
  c.settings = world.AddObject("ScreenSettings Transient.ScreenSettings_" + n);
  Field<std::int32_t>(c.settings, offsets::kResX) = resX;
  Field<std::int32_t>(c.settings, offsets::kResY) = resY;
  c.controller = world.AddObject((human ? "PlayerController" : "Controller") + std::string(" Transient.Controller_") + n);
  if (human) Field<standin::UObject*>(c.controller, offsets::kSettings) = c.settings;
  c.pawn = world.AddObject("R_Pawn Transient.Pawn_" + n);
  c.first_person_mesh = world.AddObject("UDKSkeletalMeshComponent Transient.FirstPersonMesh_" + n);
  c.pawn_cockpit_mesh = world.AddObject("UDKSkeletalMeshComponent Transient.PawnCockpitMesh_" + n);
  Field<standin::UObject*>(c.pawn, offsets::kPawnController) = c.controller;
  Field<standin::UObject*>(c.pawn, offsets::kFirstPersonMechMesh) = c.first_person_mesh;
  Field<standin::UObject*>(c.pawn, offsets::kPawnCockpitMesh) = c.pawn_cockpit_mesh;
  c.preview = world.AddObject("R_PreviewCockpit Transient.PreviewCockpit_" + n);
  c.preview_cockpit_mesh = world.AddObject("UDKSkeletalMeshComponent Transient.PreviewCockpitMesh_" + n);
  Field<standin::UObject*>(c.preview, offsets::kPreviewCockpitMesh) = c.preview_cockpit_mesh;
  Field<standin::UObject*>(c.preview, offsets::kPreviewController) = c.controller;
  world.ClearCalls();
  return c;
}

std::vector<std::pair<standin::UObject*, float>> FovCalls() {
  std::vector<std::pair<standin::UObject*, float>> out;
  for (const standin::RecordedCall& call : CallsOf("Function UDKBase.UDKSkeletalMeshComponent.SetFOV")) {
    float fov = 0;
    std::memcpy(&fov, call.parameters.data(), sizeof(fov));
    out.emplace_back(call.object, fov);
  }
  return out;
}

standin::UObject* BuildMechMenu(const std::string& label) {
  static int serial = 0;
  standin::UObject* menu = World::Get().AddObject("R_GFx_MechMenu_Base Transient.MechMenu_" + std::to_string(serial++));
  Field<standin::FString>(menu, offsets::kFreeLabel) = gfx::MakeEngineString(label);
  return menu;
}

namespace {

const char* const kGroupNames[3][4] = {
    {"buyDropdown", "hcBuy", "mcBuy", "orIndicator"},
    {"counterDropdown", "counterHCButton", "counterMCButton", "counterOrIndicator"},
    {"holoDropdown", "holoHCButton", "holoMCButton", "holoOrIndicator"},
};

AsRef VisibleClip(const AsRef& parent, const std::string& name, const char* member = "_visible") {
  AsRef clip = gfx::NewClip(parent, name);
  clip->SetMember(member, Value::Bool(true));
  return clip;
}

}  // namespace

BuyMenu BuildBuyMenu() {
  static int serial = 0;
  BuyMenu b;
  b.menu = World::Get().AddObject("R_GFx_MechMenu_Base Transient.BuyMenu_" + std::to_string(serial++));
  Field<std::uint32_t>(b.menu, offsets::kMovieFlags) |= 1;
  AsRef level = gfx::NewClip(gfx::Root(b.menu), "_level0");
  b.panel = gfx::NewClip(level, "itemPanel", "ItemPanel");
  // The panel's opening animation: its second parameter lists the clips it
  // moves, the MC decorations among them, found by their places.
  std::vector<Value> animated = {Value::Object(VisibleClip(b.panel, "unrelated"))};
  animated.back().object->SetMember("_x", Value::Number(5));
  for (int g = 0; g < 3; ++g) {
    BuyMenu::Group& group = b.groups[g];
    group.dropdown = gfx::NewClip(b.panel, kGroupNames[g][0], "DropdownMenu");
    group.dropdown->SetMember("selectedIndex", Value::Number(-1));
    group.dropdown->SetMember("dataProvider", Value::Object(gfx::NewArray()));
    group.hc = VisibleClip(b.panel, kGroupNames[g][1], "visible");
    group.mc = VisibleClip(b.panel, kGroupNames[g][2], "visible");
    group.or_sign = VisibleClip(b.panel, kGroupNames[g][3]);
    if (g == 0) continue;
    const float offset = g == 1 ? 144.0f : 656.0f;
    const float places[3][2] = {{0, 312}, {0, 376}, {-16, 320}};
    for (int d = 0; d < 3; ++d) {
      AsRef decoration = VisibleClip(b.panel, std::string(kGroupNames[g][0]) + "_decoration" + std::to_string(d));
      decoration->SetMember("_x", Value::Number(places[d][0] + offset));
      decoration->SetMember("_y", Value::Number(places[d][1]));
      group.decorations.push_back(decoration);
      animated.push_back(Value::Object(decoration));
    }
  }
  AsRef parameters = gfx::NewArray({Value::Number(0), Value::Object(gfx::NewArray(animated))});
  b.panel->Path("animation.vars", true)->SetMember("onStartParams", Value::Object(parameters));
  b.hc_background = VisibleClip(b.panel, "hcBuy_bg");
  b.mc_background = VisibleClip(b.panel, "mcBuy_bg");
  b.credits = VisibleClip(b.panel, "buyCreditsButton", "visible");
  b.credits_background = VisibleClip(b.panel, "buyCreditsButton_bg");
  return b;
}

void BuyMenu::Offer(int group, std::int32_t priceHP, std::int32_t priceMP, const std::string& type) const {
  AsRef offer = gfx::NewObject("Offer");
  offer->SetMember("offerType", Value::String(type));
  offer->SetMember("priceHP", Value::Number(priceHP));
  offer->SetMember("priceMP", Value::Number(priceMP));
  groups[group].dropdown->SetMember("dataProvider", Value::Object(gfx::NewArray({Value::Object(offer)})));
  groups[group].dropdown->SetMember("selectedIndex", Value::Number(0));
}

void RaiseWidget(void* on, const std::string& function, const std::string& name, const std::string& path,
                 standin::UObject* widget) {
  struct {
    standin::FName name;
    standin::FName path;
    standin::UObject* widget;
    std::uint32_t result;
  } params{{World::Get().NameIndex(name), 0}, {World::Get().NameIndex(path), 0}, widget, 0};
  CallEvent(on, function, &params);
}

BuyButton BuildBuyButton(std::int32_t containerHeight, const std::string& buttonName) {
  static int serial = 0;
  BuyButton b;
  b.movie = World::Get().AddObject("R_GFx_MechMenu_Base Transient.BuyButtonMenu_" + std::to_string(serial++));
  b.container = gfx::NewClip(gfx::Root(b.movie), "container");
  b.container->SetMember("_height", Value::Number(containerHeight));
  b.button = gfx::NewClip(b.container, buttonName);
  b.button->SetMember("_x", Value::Number(40));
  b.button->SetMember("_y", Value::Number(500));
  b.background = gfx::NewClip(b.container, "hcBuy_bg");
  b.background->SetMember("_x", Value::Number(30));
  b.background->SetMember("_y", Value::Number(480));
  return b;
}

std::vector<PresetSpec> DefaultPresets() {
  std::vector<PresetSpec> presets;
  for (std::int32_t i = 0; i < 28; ++i) presets.push_back({i / 10, i});
  return presets;
}

std::string MechSelect::Snapshot() const { return gfx::Snapshot(root, "__tarnivelle"); }

MechSelect BuildMechSelect(const std::vector<PresetSpec>& presets) {
  World& world = World::Get();
  static int serial = 0;
  const std::string n = std::to_string(serial++);
  MechSelect m;
  m.menu = world.AddObject("R_Gfx_MechSelect Transient.MechSelect_" + n);
  Field<std::uint32_t>(m.menu, offsets::kMovieFlags) |= 1;

  // The player's mech setup, reached from the menu through two links and
  // the online account.
  m.setup = world.AddObject("R_MechSetup Transient.MechSetup_" + n);
  auto& array = Field<standin::TArray<PresetLayout>>(m.setup, offsets::kPresets);
  array.Data = Engine<PresetLayout>(sizeof(PresetLayout) * std::max<std::size_t>(presets.size(), 1));
  array.Count = array.Max = static_cast<std::int32_t>(presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    std::memset(&array.Data[i], 0, sizeof(PresetLayout));
    array.Data[i].class_index = presets[i].class_index;
    array.Data[i].mech_index = presets[i].mech_index;
  }
  standin::UObject* account = world.AddObject("R_OnlineAccountObject Transient.Account_" + n);
  Field<standin::UObject*>(account, offsets::kMechSetup) = m.setup;
  standin::UObject* second = world.AddObject("Link Transient.AccountHolder_" + n);
  Field<standin::UObject*>(second, offsets::kAccount) = account;
  standin::UObject* first = world.AddObject("Link Transient.AccountLink_" + n);
  Field<standin::UObject*>(first, offsets::kLinkNext) = second;
  Field<standin::UObject*>(m.menu, offsets::kAccountLink) = first;

  // The player and the server's restriction mask.
  m.controller = world.AddObject("PlayerController Transient.PlayerController_" + n);
  m.world_info = world.AddObject("WorldInfo Transient.WorldInfo_" + n);
  m.game_info = world.AddObject("R_GameReplicationInfo Transient.GameReplicationInfo_" + n);
  Field<standin::UObject*>(m.controller, offsets::kWorldInfo) = m.world_info;
  Field<standin::UObject*>(m.world_info, offsets::kGameReplicationInfo) = m.game_info;
  gfx::MovieOf(m.menu).player_controller = m.controller;

  // The UI manager shows this menu.
  m.ui_manager = world.AddObject("R_UIManager Transient.UIManager_" + n);
  Field<standin::UObject*>(m.ui_manager, offsets::kUIManagerMovie) = m.menu;
  gfx::SetUIManager(m.ui_manager);

  // The garage and its bays; the bay items the lists show.
  m.root = gfx::Root(m.menu);
  m.garage = gfx::NewClip(m.root, "garage", "Garage");
  std::vector<Value> bays;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    AsRef bay = gfx::NewClip(m.garage, "bay" + std::to_string(i), "MechBay");
    bay->SetMember("index", Value::Number(static_cast<double>(i)));
    bay->SetMember("locked", Value::Bool(false));
    m.bays.push_back(bay);
    bays.push_back(Value::Object(bay));
    AsRef item = gfx::NewObject("MechBayItem");
    AsRef definition = gfx::NewObject("MechBayDef");
    definition->SetMember("mechIndex", Value::Number(presets[i].mech_index));
    item->SetMember("mechBayDef", Value::Object(definition));
    item->SetMember("index", Value::Number(static_cast<double>(i)));
    item->SetMember("displayName", Value::String("Mech " + std::to_string(presets[i].mech_index)));
    m.items.push_back(item);
  }
  m.garage->SetMember("mechBays", Value::Object(gfx::NewArray(bays)));
  Field<standin::UObject*>(m.menu, offsets::kGarage) = gfx::Wrap(m.garage);

  m.garage_list = BuildList(m.items, "GarageNav");
  m.staging_list = BuildList(m.items, "Staging");
  m.root->Path("UI_Menus.Garage.GarageNav", true)->SetMember("instance", Value::Object(m.garage_list.panel));
  AsRef nav = m.root->Path("UI_Menus.InGameMenu.instance.navPanel", true);
  AsRef cached = gfx::NewObject();
  cached->SetMember("Panels/Staging.swf", Value::Object(m.staging_list.panel));
  nav->SetMember("cachedPanels", Value::Object(cached));
  m.preset = m.root->Path("UI_Data.Preset", true);
  if (!m.items.empty()) m.preset->SetMember("activeBay", Value::Object(m.items[0]));
  world.ClearCalls();
  return m;
}

}  // namespace menutest
