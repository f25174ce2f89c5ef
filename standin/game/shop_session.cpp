/*
 * Runs a scripted visit of the shop and the cockpit in six steps. Each step builds its objects
 * through the gfx helpers, drives one game event or function, and prints what resulted. A step
 * that must see what reaches the game registers a native hook for one function, calls it, and
 * removes the hook before returning, because each hook captures that step's locals. Results are
 * reported as shown or hidden, or as numbers formatted by Number.
 */
#include "shop_session.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standin/gfx_mechmenu.h"

namespace standin::game {
namespace {

namespace gfx = standin::gfx;
using gfx::AsRef;

constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";
constexpr const char* kWidgetInitialized = "Function GFxUI.GFxMoviePlayer.WidgetInitialized";
constexpr const char* kPurchase = "Function VantorGame.R_GFx_MechMenu_Base.PurchaseOfferList";
constexpr const char* kSetStrings = "Function VantorGame.R_GFx_MechMenu_Base.SetLocalizedStringsForUI";
constexpr const char* kPilotLevel = "Function VantorGame.R_LocalPlayer.GetPilotLevelForTechUnlock";
constexpr const char* kFirstPerson = "Function VantorGame.R_Pawn.CreateFirstPersonSMCs";
constexpr const char* kPreview = "Function VantorGame.R_PreviewCockpit.SetupCockpit";

void Say(const std::string& line) { SayAs("shop", line); }

// Reads a boolean member as "shown" or "hidden". Clips use the default "_visible", while the
// buttons pass "visible".
std::string Shown(const AsRef& clip, const char* member = "_visible") {
  return clip->Member(member).ToBool() ? "shown" : "hidden";
}

void BuyButtons() {
  const gfx::BuyMenu shop = gfx::BuildBuyMenu();
  // A widget of each group appears beside its drop-down: the drop-downs
  // are watched from then on.
  for (const char* widget : {"hcBuy", "counterMCButton", "holoDropdown"}) {
    // Done before the offers are set and the menu updates.
    gfx::RaiseWidget(shop.menu, kWidgetInitialized, widget, std::string(gfx::kPanelPath) + "." + widget, nullptr);
  }
  struct Offer {
    std::int32_t hp, mp;
  };
  // Group 0 costs both currencies, group 1 costs HC only, and group 2 costs MC only.
  const Offer offers[3] = {{500, 300}, {800, 0}, {0, 40}};
  for (int g = 0; g < 3; ++g) shop.Offer(g, offers[g].hp, offers[g].mp);
  std::int32_t block = 0;
  // The update runs after the offers are in place, and the buttons are read after it, so they show
  // what UpdateDataForUI made of each offer.
  CallProcessEvent(shop.menu, World::Get().FindFunction(kUpdateData), &block);
  for (int g = 0; g < 3; ++g) {
    const gfx::BuyMenu::Group& group = shop.groups[g];
    std::string line = std::string(gfx::kBuyGroupNames[g][0]) + ", an offer of " + std::to_string(offers[g].hp) +
                       " HC and " + std::to_string(offers[g].mp) + " MC: HC button " + Shown(group.hc, "visible") +
                       ", MC button " + Shown(group.mc, "visible") + ", or-sign " + Shown(group.or_sign);
    // Only the first group's line adds the shared backgrounds and the credits button. The other
    // groups list their MC decorations joined by "/", as in "shown/hidden".
    if (g == 0) {
      line += ", HC background " + Shown(shop.hc_background) + ", MC background " + Shown(shop.mc_background) +
              ", credits button " + Shown(shop.credits, "visible") + " with its background " +
              Shown(shop.credits_background);
    } else {
      std::string decorations;
      // GCC 12's own string code, inlined here, warns of an overlapping copy
      // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      for (const AsRef& decoration : group.decorations) decorations += (decorations.empty() ? "" : "/") + Shown(decoration);
#pragma GCC diagnostic pop
      line += ", MC decorations " + decorations;
    }
    Say(line);
  }
}

void BuyMechButton() {
  // Tries two container heights one apart, and prints the button's and background's y against
  // their starting 500 and 480.
  for (const std::int32_t height : {686, 685}) {
    const gfx::BuyButton b = gfx::BuildBuyButton(height);
    for (int i = 0; i < 2; ++i) {  // a second initialisation moves nothing more
      gfx::RaiseWidget(b.movie, kWidgetInitialized, "hcBuy", "_level0.container.hcBuy", gfx::Wrap(b.button));
    }
    Say("HC buy button in a container " + std::to_string(height) + " high: at y " +
        Number(b.button->Member("_y").ToNumber()) + " (was 500), its background at y " +
        Number(b.background->Member("_y").ToNumber()) + " (was 480)");
  }
}

void Purchase() {
  World& world = World::Get();
  std::uint8_t flag = 0xFF;
  // The hook copies byte 12 of the parameters as they reach the game. The block is sent all zero,
  // so a 1 there was written on the way. flag stays 0xFF if the hook never runs, and that prints
  // as "clear".
  world.RegisterNative(kPurchase, [&](UObject*, UFunction*, void* params, void*) { flag = static_cast<std::uint8_t*>(params)[12]; });
  std::uint8_t params[16] = {};
  CallProcessEvent(gfx::BuildMechMenu("FREE"), world.FindFunction(kPurchase), params);
  // The hook captures flag, a local, so it is removed before the function returns.
  world.RegisterNative(kPurchase, nullptr);
  Say("A purchase of an offer list sent without \"buy all\" reaches the game with it " + std::string(flag == 1 ? "set" : "clear"));
}

void Label() {
  World& world = World::Get();
  UObject* menu = gfx::BuildMechMenu("FREE");
  std::string seen = "(not asked)";
  // The hook reads the menu's label field at the moment SetLocalizedStringsForUI reaches it. seen
  // keeps "(not asked)" if the hook never runs.
  world.RegisterNative(kSetStrings, [&](UObject* self, UFunction*, void*, void*) {
    seen = gfx::FromEngineString(gfx::Field<FString>(self, gfx::offsets::kFreeLabel));
  });
  std::uint8_t none[4] = {};
  CallProcessInternal(menu, world.FindFunction(kSetStrings), none);
  world.RegisterNative(kSetStrings, nullptr);
  Say("The mech menu's label, which held \"FREE\", reads \"" + seen + "\" when the menu sets its strings");
}

void PilotLevel() {
  World& world = World::Get();
  world.RegisterNative(kPilotLevel, [](UObject*, UFunction*, void*, void* result) {
    *static_cast<std::int32_t*>(result) = 12;  // the game's answer
  });
  // Asks about tech unlock 7. result starts at -1, so a printed -1 means nothing wrote the answer.
  std::int32_t params[2] = {7, 0};
  std::int32_t result = -1;
  CallProcessInternal(world.AddObject("R_LocalPlayer Transient.LocalPlayer_0"), world.FindFunction(kPilotLevel), params, &result);
  world.RegisterNative(kPilotLevel, nullptr);
  Say("The pilot level tech unlock 7 requires (the game says 12): " + std::to_string(result));
}

void Cockpits() {
  World& world = World::Get();
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{1920, 1080}, {2560, 1280}, {3440, 1440}}) {
    const gfx::Cockpit cockpit = gfx::BuildCockpit(x, y);
    std::uint8_t none[4] = {};
    // Both calls run before any field of view is read, so the report covers what these two calls
    // recorded.
    CallProcessInternal(cockpit.pawn, world.FindFunction(kFirstPerson), none);
    CallProcessInternal(cockpit.preview, world.FindFunction(kPreview), none);
    // Scans every recorded field-of-view call and keeps the last value for this mesh, or
    // "unchanged" if none was recorded.
    const auto fov = [&](UObject* mesh) {
      std::string out = "unchanged";
      for (const auto& [object, value] : gfx::FovCalls()) {
        if (object == mesh) out = Number(value);
      }
      return out;
    };
    Say("A " + std::to_string(x) + " x " + std::to_string(y) + " screen: field of view of the cockpit " +
        fov(cockpit.pawn_cockpit_mesh) + ", of the first-person mech " + fov(cockpit.first_person_mesh) +
        ", of the cockpit preview " + fov(cockpit.preview_cockpit_mesh));
  }
}

void RunSession() {
  Say("The player opens the shop's purchase panel:");
  BuyButtons();
  BuyMechButton();
  Purchase();
  Label();
  PilotLevel();
  Cockpits();
}

}  // namespace

void ScheduleShopSession(const wchar_t* commandLine) {
  // Runs RunSession only when "-shop" is on the command line.
  ScheduleSession(commandLine, L"-shop", &RunSession);
}

}  // namespace standin::game
