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
  world.ClearCalls();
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

}  // namespace menutest
