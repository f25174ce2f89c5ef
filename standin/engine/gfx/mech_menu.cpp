// The mech menus' purchase controls, label and cockpit (gfx_mechmenu.h).
#include <cstring>

#include "standin/gfx_mechmenu.h"

namespace standin::gfx {
namespace {

// A clip is made and marked visible under the given member name, since some controls here use
// "visible" and not "_visible".
AsRef VisibleClip(const AsRef& parent, const std::string& name, const char* member = "_visible") {
  AsRef clip = NewClip(parent, name);
  clip->SetMember(member, Value::Bool(true));
  return clip;
}

}  // namespace

Cockpit BuildCockpit(std::int32_t resX, std::int32_t resY, bool human) {
  World& world = World::Get();
  // The static serial keeps engine object names unique across calls.
  static int serial = 0;
  const std::string n = std::to_string(serial++);
  Cockpit c;
  c.settings = world.AddObject("ScreenSettings Transient.ScreenSettings_" + n);
  Field<std::int32_t>(c.settings, offsets::kResX) = resX;
  Field<std::int32_t>(c.settings, offsets::kResY) = resY;
  c.controller = world.AddObject((human ? "PlayerController" : "Controller") + std::string(" Transient.Controller_") + n);
  // Only a human controller gets the screen settings linked. The pawn and the preview both point
  // to the same controller.
  if (human) Field<UObject*>(c.controller, offsets::kSettings) = c.settings;
  c.pawn = world.AddObject("R_Pawn Transient.Pawn_" + n);
  c.first_person_mesh = world.AddObject("UDKSkeletalMeshComponent Transient.FirstPersonMesh_" + n);
  c.pawn_cockpit_mesh = world.AddObject("UDKSkeletalMeshComponent Transient.PawnCockpitMesh_" + n);
  Field<UObject*>(c.pawn, offsets::kPawnController) = c.controller;
  Field<UObject*>(c.pawn, offsets::kFirstPersonMechMesh) = c.first_person_mesh;
  Field<UObject*>(c.pawn, offsets::kPawnCockpitMesh) = c.pawn_cockpit_mesh;
  c.preview = world.AddObject("R_PreviewCockpit Transient.PreviewCockpit_" + n);
  c.preview_cockpit_mesh = world.AddObject("UDKSkeletalMeshComponent Transient.PreviewCockpitMesh_" + n);
  Field<UObject*>(c.preview, offsets::kPreviewCockpitMesh) = c.preview_cockpit_mesh;
  Field<UObject*>(c.preview, offsets::kPreviewController) = c.controller;
  // The call record is cleared, so it holds only calls made after setup.
  world.ClearCalls();
  return c;
}

// Recorded SetFOV calls are collected in order. The first four bytes of each stored parameter copy
// are read as the float field of view. memcpy makes no alignment assumption about the byte buffer.
std::vector<std::pair<UObject*, float>> FovCalls() {
  World& world = World::Get();
  const UFunction* setFov = world.FindFunction("Function UDKBase.UDKSkeletalMeshComponent.SetFOV");
  std::vector<std::pair<UObject*, float>> out;
  for (const RecordedCall& call : world.Calls()) {
    if (call.function != setFov) continue;
    float fov = 0;
    std::memcpy(&fov, call.parameters.data(), sizeof(fov));
    out.emplace_back(call.object, fov);
  }
  return out;
}

UObject* BuildMechMenu(const std::string& label) {
  static int serial = 0;
  UObject* menu = World::Get().AddObject("R_GFx_MechMenu_Base Transient.MechMenu_" + std::to_string(serial++));
  Field<FString>(menu, offsets::kFreeLabel) = MakeEngineString(label);
  return menu;
}

BuyMenu BuildBuyMenu() {
  static int serial = 0;
  BuyMenu b;
  b.menu = World::Get().AddObject("R_GFx_MechMenu_Base Transient.BuyMenu_" + std::to_string(serial++));
  // Bit 0 of the movie flags is set; mech_select.cpp does the same for its menu.
  Field<std::uint32_t>(b.menu, offsets::kMovieFlags) |= 1;
  // The panel sits at _level0.itemPanel under the menu's root clip.
  AsRef level = NewClip(Root(b.menu), "_level0");
  b.panel = NewClip(level, "itemPanel", "ItemPanel");
  // The panel's opening animation: its second parameter lists the clips it
  // moves, the MC decorations among them, found by their places.
  std::vector<Value> animated = {Value::Object(VisibleClip(b.panel, "unrelated"))};
  // The unrelated clip leads the animated list at x 5, outside every decoration place.
  animated.back().object->SetMember("_x", Value::Number(5));
  for (int g = 0; g < 3; ++g) {
    BuyMenu::Group& group = b.groups[g];
    group.dropdown = NewClip(b.panel, kBuyGroupNames[g][0], "DropdownMenu");
    group.dropdown->SetMember("selectedIndex", Value::Number(-1));
    group.dropdown->SetMember("dataProvider", Value::Object(NewArray()));
    group.hc = VisibleClip(b.panel, kBuyGroupNames[g][1], "visible");
    group.mc = VisibleClip(b.panel, kBuyGroupNames[g][2], "visible");
    group.or_sign = VisibleClip(b.panel, kBuyGroupNames[g][3]);
    // Group 0 gets only its dropdown, the two visible markers and the or sign. Groups 1 and 2 add
    // three decorations each.
    if (g == 0) continue;
    const float offset = g == 1 ? 144.0f : 656.0f;
    const float places[3][2] = {{0, 312}, {0, 376}, {-16, 320}};
    for (int d = 0; d < 3; ++d) {
      AsRef decoration = VisibleClip(b.panel, std::string(kBuyGroupNames[g][0]) + "_decoration" + std::to_string(d));
      // x is the place plus the group offset. For group 2, decoration 2, that is -16 + 656 = 640
      // with y 320. For group 1, decoration 0, it is 0 + 144 = 144 with y 312.
      decoration->SetMember("_x", Value::Number(places[d][0] + offset));
      decoration->SetMember("_y", Value::Number(places[d][1]));
      group.decorations.push_back(decoration);
      animated.push_back(Value::Object(decoration));
    }
  }
  AsRef parameters = NewArray({Value::Number(0), Value::Object(NewArray(animated))});
  // Path creates the animation and vars objects on the panel. Their parameters array is [0,
  // animated clips].
  b.panel->Path("animation.vars", true)->SetMember("onStartParams", Value::Object(parameters));
  b.hc_background = VisibleClip(b.panel, "hcBuy_bg");
  b.mc_background = VisibleClip(b.panel, "mcBuy_bg");
  b.credits = VisibleClip(b.panel, "buyCreditsButton", "visible");
  b.credits_background = VisibleClip(b.panel, "buyCreditsButton_bg");
  return b;
}

// The group's data provider is replaced with a one-offer array, and that offer is selected. group
// indexes the three groups, so it must be 0, 1 or 2.
void BuyMenu::Offer(int group, std::int32_t priceHP, std::int32_t priceMP, const std::string& type) const {
  AsRef offer = NewObject("Offer");
  offer->SetMember("offerType", Value::String(type));
  offer->SetMember("priceHP", Value::Number(priceHP));
  offer->SetMember("priceMP", Value::Number(priceMP));
  groups[group].dropdown->SetMember("dataProvider", Value::Object(NewArray({Value::Object(offer)})));
  groups[group].dropdown->SetMember("selectedIndex", Value::Number(0));
}

void RaiseWidget(UObject* on, const std::string& function, const std::string& name, const std::string& path,
                 UObject* widget) {
  // The struct follows the script function's parameter layout: two names, each a name-table index
  // with number 0, then the widget, then a result that starts at 0.
  struct {
    FName name;
    FName path;
    UObject* widget;
    std::uint32_t result;
  } params{{World::Get().NameIndex(name), 0}, {World::Get().NameIndex(path), 0}, widget, 0};
  CallProcessEvent(on, World::Get().FindFunction(function), &params);
}

BuyButton BuildBuyButton(std::int32_t containerHeight, const std::string& buttonName) {
  static int serial = 0;
  BuyButton b;
  b.movie = World::Get().AddObject("R_GFx_MechMenu_Base Transient.BuyButtonMenu_" + std::to_string(serial++));
  // The button at (40, 500) and its background at (30, 480) both sit inside a container whose
  // _height is set from the argument.
  b.container = NewClip(Root(b.movie), "container");
  b.container->SetMember("_height", Value::Number(containerHeight));
  b.button = NewClip(b.container, buttonName);
  b.button->SetMember("_x", Value::Number(40));
  b.button->SetMember("_y", Value::Number(500));
  b.background = NewClip(b.container, "hcBuy_bg");
  b.background->SetMember("_x", Value::Number(30));
  b.background->SetMember("_y", Value::Number(480));
  return b;
}

}  // namespace standin::gfx
