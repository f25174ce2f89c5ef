/*
 * A mech selection menu is built as engine objects linked through fields, plus an ActionScript
 * tree under the menu's root. The engine side is the menu, a mech setup reached through two links
 * and an account, a controller with world and game info, and the UI manager. The tree holds a
 * garage of bays, plus two lists showing the same bay items, each list wired with a change
 * listener that records the index it receives. MechList::Change builds a change event and sends it
 * through DispatchEvent, so calls show up in the panel's handler log. The call record is cleared
 * when setup ends, and Snapshot prints the root tree without members that start with a fixed
 * prefix.
 */
#include "standin/gfx_mechselect.h"

#include <algorithm>
#include <cstring>

namespace standin::gfx {
namespace {

template <class T>
T* Engine(std::size_t bytes) {
  // The bytes come from the engine allocator and are not initialised, so callers must fill each
  // entry.
  return static_cast<T*>(standin_appMalloc(static_cast<std::uint32_t>(bytes), 8));
}

MechList BuildList(const std::vector<AsRef>& items, const std::string& label) {
  MechList list;
  // The panel has no parent and takes label as its class name.
  list.panel = NewClip(nullptr, {}, label);
  list.panel->SetMember("status", Value::Number(1));
  list.list = NewClip(list.panel, "mechList", "MechList");
  list.scroll = NewClip(list.list, "scrollList", "ScrollingList");
  list.scroll->SetMember("disabled", Value::Bool(false));
  list.scroll->SetMember("_selectedIndex", Value::Number(0));
  list.list->SetMember("selectedIndex", Value::Number(0));
  // The list selects in its scroll list, as the menu's component does.
  std::weak_ptr<AsObject> scroll = list.scroll;
  // Writing selectedIndex on the list mirrors the value into the scroll list's _selectedIndex. If
  // the scroll list is gone, nothing is mirrored. The earlier write of 0 ran before this setter
  // existed, so it was not mirrored.
  list.list->setters["selectedIndex"] = [scroll](AsObject&, const std::vector<Value>& value) {
    if (const AsRef target = scroll.lock()) target->SetMember("_selectedIndex", value.at(0));
    return Value::Undefined();
  };
  std::vector<Value> provided;
  std::vector<Value> renderers;
  for (std::size_t i = 0; i < items.size(); ++i) {
    provided.push_back(Value::Object(items[i]));
    AsRef row = NewClip(list.scroll, "row" + std::to_string(i), "MechRow");
    row->SetMember("data", Value::Object(items[i]));
    row->SetMember("disabled", Value::Bool(false));
    row->SetMember("tabEnabled", Value::Bool(true));
    // Only the first row starts selected. Each row's text field copies its item's displayName.
    row->SetMember("selected", Value::Bool(i == 0));
    AsRef field = NewClip(row, "mechField", "TextField");
    field->SetMember("text", items[i]->Member("displayName"));
    AsRef icon = NewClip(row, "mechLoader", "UILoader");
    icon->SetMember("_alpha", Value::Number(100));
    list.rows.push_back(row);
    renderers.push_back(Value::Object(row));
  }
  list.provider = NewArray(provided);
  list.list->SetMember("dataProvider", Value::Object(list.provider));
  list.scroll->SetMember("renderers", Value::Object(NewArray(renderers)));

  // The menu's own handler: the panel's "handleMechChange".
  auto handled = list.handled;
  list.panel->SetMember("handleMechChange", Value::Function([handled](AsObject&, const std::vector<Value>& args) {
    // An event without an object argument records -100. Otherwise the event's index is recorded,
    // so Change(3, 0) records 3.
    handled->push_back(args.empty() || !args[0].IsObject() ? -100 : static_cast<int>(args[0].object->Member("index").ToNumber()));
    return Value::Undefined();
  }));
  list.handlerEntry = NewObject();
  list.handlerEntry->SetMember("listenerObject", Value::Object(list.panel));
  list.handlerEntry->SetMember("listenerFunction", Value::String("handleMechChange"));
  // This is the layout DispatchEvent reads: _listeners.change is an array of entries naming the
  // panel and "handleMechChange".
  list.listeners = NewArray({Value::Object(list.handlerEntry)});
  AsRef byType = NewObject();
  byType->SetMember("change", Value::Object(list.listeners));
  list.list->SetMember("_listeners", Value::Object(byType));
  return list;
}

}  // namespace

// The event carries type, target, index and lastIndex, and it is dispatched at once to the list's
// change listeners.
void MechList::Change(int index, int lastIndex) const {
  AsRef event = NewObject();
  event->SetMember("type", Value::String("change"));
  event->SetMember("target", Value::Object(list));
  event->SetMember("index", Value::Number(index));
  event->SetMember("lastIndex", Value::Number(lastIndex));
  DispatchEvent(list, "change", event);
}

std::vector<PresetSpec> DefaultPresets() {
  std::vector<PresetSpec> presets;
  // This makes 28 presets, where preset i gets i/10 and i. Presets 0–9 get 0, 10–19 get 1, and
  // 20–27 get 2, so preset 27 gets 2 and 27.
  for (std::int32_t i = 0; i < 28; ++i) presets.push_back({i / 10, i});
  return presets;
}

// Members whose names start with the given prefix are left out of the text.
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
  auto& array = Field<TArray<PresetLayout>>(m.setup, offsets::kPresets);
  // At least one entry is allocated, so an empty preset list still gets a buffer, while Count and
  // Max stay 0.
  array.Data = Engine<PresetLayout>(sizeof(PresetLayout) * std::max<std::size_t>(presets.size(), 1));
  array.Count = array.Max = static_cast<std::int32_t>(presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Each entry is zeroed before its two indices are set, because Engine returns uninitialised
    // memory.
    std::memset(&array.Data[i], 0, sizeof(PresetLayout));
    array.Data[i].class_index = presets[i].class_index;
    array.Data[i].mech_index = presets[i].mech_index;
  }
  UObject* account = world.AddObject("R_OnlineAccountObject Transient.Account_" + n);
  Field<UObject*>(account, offsets::kMechSetup) = m.setup;
  UObject* second = world.AddObject("Link Transient.AccountHolder_" + n);
  Field<UObject*>(second, offsets::kAccount) = account;
  UObject* first = world.AddObject("Link Transient.AccountLink_" + n);
  Field<UObject*>(first, offsets::kLinkNext) = second;
  // The chain runs menu → first link → second link → account → mech setup.
  Field<UObject*>(m.menu, offsets::kAccountLink) = first;

  // The player and the server's restriction mask.
  m.controller = world.AddObject("PlayerController Transient.PlayerController_" + n);
  m.world_info = world.AddObject("WorldInfo Transient.WorldInfo_" + n);
  m.game_info = world.AddObject("R_GameReplicationInfo Transient.GameReplicationInfo_" + n);
  Field<UObject*>(m.controller, offsets::kWorldInfo) = m.world_info;
  Field<UObject*>(m.world_info, offsets::kGameReplicationInfo) = m.game_info;
  // This creates the menu's movie entry, so GetPC on the menu returns this controller.
  MovieOf(m.menu).player_controller = m.controller;

  // The UI manager shows this menu.
  m.ui_manager = world.AddObject("R_UIManager Transient.UIManager_" + n);
  Field<UObject*>(m.ui_manager, offsets::kUIManagerMovie) = m.menu;
  // This replaces the shared registry's manager, so GetUIManager returns the most recently built
  // menu's manager.
  SetUIManager(m.ui_manager);

  // The garage and its bays; the bay items the lists show.
  m.root = Root(m.menu);
  m.garage = NewClip(m.root, "garage", "Garage");
  std::vector<Value> bays;
  for (std::size_t i = 0; i < presets.size(); ++i) {
    AsRef bay = NewClip(m.garage, "bay" + std::to_string(i), "MechBay");
    bay->SetMember("index", Value::Number(static_cast<double>(i)));
    bay->SetMember("locked", Value::Bool(false));
    m.bays.push_back(bay);
    bays.push_back(Value::Object(bay));
    AsRef item = NewObject("MechBayItem");
    AsRef definition = NewObject("MechBayDef");
    definition->SetMember("mechIndex", Value::Number(presets[i].mech_index));
    item->SetMember("mechBayDef", Value::Object(definition));
    item->SetMember("index", Value::Number(static_cast<double>(i)));
    item->SetMember("displayName", Value::String("Mech " + std::to_string(presets[i].mech_index)));
    m.items.push_back(item);
  }
  m.garage->SetMember("mechBays", Value::Object(NewArray(bays)));
  // Wrapping registers the garage, so natives called on the menu's garage field reach this clip.
  Field<UObject*>(m.menu, offsets::kGarage) = Wrap(m.garage);

  m.garage_list = BuildList(m.items, "GarageNav");
  // Both lists share the same item objects. A snapshot therefore prints the second list's items as
  // "@" references to the first.
  m.staging_list = BuildList(m.items, "Staging");
  // Path creates any missing UI_Menus, Garage and GarageNav objects.
  m.root->Path("UI_Menus.Garage.GarageNav", true)->SetMember("instance", Value::Object(m.garage_list.panel));
  AsRef nav = m.root->Path("UI_Menus.InGameMenu.instance.navPanel", true);
  AsRef cached = NewObject();
  // This member name contains a dot. Get still finds "cachedPanels.Panels/Staging.swf", because a
  // whole name is tried before splitting at dots.
  cached->SetMember("Panels/Staging.swf", Value::Object(m.staging_list.panel));
  nav->SetMember("cachedPanels", Value::Object(cached));
  m.preset = m.root->Path("UI_Data.Preset", true);
  // With no presets, activeBay is left unset.
  if (!m.items.empty()) m.preset->SetMember("activeBay", Value::Object(m.items[0]));
  // The call record is cleared, so it starts with the calls made after setup.
  world.ClearCalls();
  return m;
}

}  // namespace standin::gfx
