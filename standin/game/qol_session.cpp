/*
 * Runs a scripted pass over several menu behaviours and balance values, each step a separate
 * function run in a fixed order by RunSession. Every step builds or finds the objects it needs,
 * calls a game script function by its full name through Call or AskText, and prints what resulted.
 * Engine strings handed back by the calls are converted to std::string and then freed here.
 * DeployPanel sets the party back to None, so the later steps run without a party.
 */
#include "qol_session.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "standin/gfx.h"
#include "standin/join.h"
#include "standin/qol.h"

namespace standin::game {
namespace {

namespace gfx = standin::gfx;
namespace qol = standin::qol;

void Say(const std::string& line) { SayAs("qol", line); }

template <class T>
T& At(void* base, std::size_t offset) {
  // Reads or writes a T at a raw byte offset of an object. The offsets come from qol::offsets and
  // must match the object's layout.
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(base) + offset);
}

void Call(UObject* object, const char* function, void* params = nullptr, void* result = nullptr) {
  // A function called without parameters still gets a pointer to a zeroed 4-byte block, never
  // null.
  std::uint8_t none[4] = {};
  CallProcessInternal(object, World::Get().FindFunction(function), params != nullptr ? params : none, result);
}

void PartyMessages() {
  const qol::MatchMenu match = qol::BuildMatchMenu("R_GFx_MechMenu_Base");
  std::uint8_t seed = 0;
  // Each call adds 16 to seed and fills the id with seed, seed+1, and so on. The first member's
  // bytes start at 16 and the second's at 32, so the three cases' members get different ids. seed
  // is a byte, so it wraps after sixteen calls.
  const auto member = [&](UObject* team) {
    qol::NetId id{};
    seed += 16;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
    return qol::AddPartyMember(id, qol::AddPlayerInfo(team));
  };
  struct Case {
    const char* what;
    std::uint32_t play;
    bool other_team;
  };
  // Each case sets the match's play state first, so ReceivePartyMessage runs under that state.
  for (const Case& c : {Case{"an opponent in the party, during the match", qol::kPlayRunning, true},
                        Case{"a team-mate, during the match", qol::kPlayRunning, false},
                        Case{"an opponent in the party, in the lobby", qol::kPlayLobby, true}}) {
    qol::SetPlay(match, c.play);
    Say(std::string("A party message \"push left\" from ") + c.what + " shows \"" +
        qol::ReceivePartyMessage(match.menu, member(c.other_team ? match.other_team : match.own_team), "push left") +
        "\"");
  }
}

void DeployPanel() {
  join::AddLocalPlayer(standin_GEngine);
  UObject* menu = World::Get().Find("R_GFx_MainMenu Transient.R_GFx_MainMenu_0");
  // The browser is resolved once, before the loop, and its members are read after each opening of
  // the panel.
  const gfx::AsRef browser = gfx::Root(menu)->Path("UI_Menus.Deploy.ServerBrowser", true);
  for (const join::Party party : {join::Party::Leader, join::Party::Member}) {
    join::SetParty(party);
    Call(menu, "Function VantorGame.R_GFx_MainMenu.ASOpenDeployPanel");
    Say(std::string("The deploy panel opened by the party's ") + (party == join::Party::Leader ? "leader" : "member") +
        ": server browser " + (browser->Get("disableBrowser").ToBool() ? "disabled" : "enabled") + ", tool tip \"" +
        browser->Get("disabledToolTip").ToText() + "\"");
  }
  // Resets the party so the later steps run with none.
  join::SetParty(join::Party::None);
}

void InGameMenu() {
  UObject* menu = World::Get().AddObject("R_Gfx_MechSelect Transient.QolMechSelect_0");
  gfx::Root(menu)->Path("UI_Menus.InGameMenu", true);
  // bAuthorizedAccount is read after this call, so it shows the state UpdateAuthorizedMode left.
  Call(menu, "Function VantorGame.R_Gfx_MechSelect.UpdateAuthorizedMode");
  Say("The in-game menu after the game updates its authorised mode: bAuthorizedAccount " +
      gfx::Root(menu)->Get("UI_Menus.InGameMenu.bAuthorizedAccount").ToText());
}

void LegacyCamo() {
  World& world = World::Get();
  // Both textures are stored in the camo presets' class defaults before any camo item is
  // initialised.
  UObject* defaults = world.FindClass("Class VantorGame.R_Mech_CamoPresets")->ClassDefaultObject;
  At<UObject*>(defaults, qol::offsets::kTaxiTexture) = world.AddObject("Texture2D VantorCamo.Patterns.Taxi");
  At<UObject*>(defaults, qol::offsets::kLegacyCamoTexture) = world.AddObject("Texture2D VantorCamo.Patterns.Legacy79");
  UObject* menu = world.AddObject("R_GFx_MechMenu_Base Transient.QolCamoMenu_0");
  // Clears earlier records so the report lists only the items made by the two calls below.
  qol::ClearRecorded();
  for (std::int32_t index : {78, 79}) {
    // Each call's parameter block is 0x3C zeroed bytes, with the pattern index in its first four
    // bytes.
    std::uint8_t block[0x3C] = {};
    std::memcpy(block, &index, sizeof index);
    Call(menu, "Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI", block);
  }
  // An item with no legacy texture prints "none".
  for (const qol::CamoItem& item : qol::InitialisedCamoItems()) {
    Say("The menu makes camo pattern " + std::to_string(item.index) + " with the legacy texture " +
        (item.legacy_texture != nullptr ? world.Name(item.legacy_texture) : std::string("none")));
  }
}

std::string AskText(UObject* menu, const char* function, const std::string& argument = {}) {
  // This is the called function's parameter block: the argument string, then a result slot.
  struct {
    FString argument;
    FString result;
  } block{gfx::MakeEngineString(argument), {}};
  // The result comes back through the separate result pointer. Its buffer and the argument's are
  // both freed here after the text is copied out, so the caller gets a plain std::string and owns
  // nothing.
  FString result{};
  Call(menu, function, &block, &result);
  const std::string text = gfx::FromEngineString(result);
  standin_appFree(result.Data);
  standin_appFree(block.argument.Data);
  return text;
}

void Texts() {
  UObject* menu = World::Get().AddObject("R_GFx_MechMenu_Base Transient.QolTextMenu_0");
  // GetVersionString takes no argument, so a zeroed one-string block is passed as its parameters.
  FString none[1] = {};
  FString version{};
  Call(menu, "Function VantorGame.R_GFx_MechMenu_Base.GetVersionString", none, &version);
  Say("The menus' version text: \"" + gfx::FromEngineString(version) + "\"");
  // Frees the version string's buffer once its text has been copied.
  standin_appFree(version.Data);
  // Asks for the same icon twice, once by full path and once by bare name.
  for (const char* icon : {"TarnivelleContent.Achievements.FirstBlood", "FirstBlood"}) {
    Say(std::string("The icon of achievement icon \"") + icon + "\": \"" +
        AskText(menu, "Function VantorGame.R_GFx_MechMenu_Base.GetAchievementIconPath", icon) + "\"");
  }
}

void Balance() {
  World& world = World::Get();
  // The sniper is made with {2.0, 9.0}, and SetWeaponDefaults then writes the class default that
  // is read back below.
  Call(qol::AddSniper({2.0f, 9.0f}), "Function VantorGame.R_Weap_Sniper.SetWeaponDefaults");
  const float sniper = At<float>(world.FindClass("Class VantorGame.R_Weap_Sniper")->ClassDefaultObject, qol::offsets::kSniperDefault);
  std::uint32_t bits = 0;
  // The float's raw bits are copied with memcpy and printed beside the value, so the stored value
  // can be compared bit for bit with the stock one.
  std::memcpy(&bits, &sniper, sizeof bits);
  char text[96];
  std::snprintf(text, sizeof text, "%.9g (0x%08X; the game's own %g)", static_cast<double>(sniper), static_cast<unsigned>(bits),
                static_cast<double>(qol::kSniperStockDefault));
  Say(std::string("A sniper whose first value is 2 sets its class defaults: ") + text);
  // Read straight from the class defaults; nothing in this step writes it.
  const std::int32_t sharpshooter =
      At<std::int32_t>(world.FindClass("Class VantorGame.R_MechSubType_B_Sharpshooter")->ClassDefaultObject,
                       qol::offsets::kSharpshooterValue);
  Say("The sharpshooter's class defaults, once the online subsystem started: " + std::to_string(sharpshooter) +
      " (the game's own " + std::to_string(qol::kSharpshooterStockValue) + ")");
}

void RunSession() {
  PartyMessages();
  DeployPanel();
  InGameMenu();
  LegacyCamo();
  Texts();
  Balance();
}

}  // namespace

void ScheduleQolSession(const wchar_t* commandLine) {
  // Runs RunSession only when "-qol" is on the command line.
  ScheduleSession(commandLine, L"-qol", &RunSession);
}

}  // namespace standin::game
