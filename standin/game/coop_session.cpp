/*
 * Runs the "-coop" session: RunSession calls five steps in turn. Each step builds game objects
 * with the standin/coop.h helpers, drives the game's own code on them and prints what a player
 * would see. All steps share World::Get's world and the world info. Nothing here undoes the game
 * type written in Bots or the net mode and replication info written in MatineeEnds, so later steps
 * run with them.
 */
#include "coop_session.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standin/coop.h"

namespace standin::game {
namespace {

using namespace coop;

void Say(const std::string& line) { SayAs("coop", line); }

std::string TemplateName(UObject* pawn) {
  // Reads the pawn's template field. A null pawn or an empty field gives "the game's own".
  UObject* npcTemplate = pawn != nullptr ? Field<UObject*>(pawn, offsets::kPawnTemplate) : nullptr;
  return npcTemplate != nullptr ? World::Get().Name(npcTemplate) : "the game's own";
}

void Bots() {
  // The game type is written into the game object before either map loads, so both maps run under
  // it.
  Field<std::int32_t>(static_cast<AWorldInfo*>(WorldInfo())->Game, offsets::kGameType) = 0;
  for (const char* map : {"Raider", "Warden"}) {
    LoadBotMap(map);
    ChangeLogin();
    // Each map gets its own controller, "BotRaider" or "BotWarden", and its pawn's template is
    // printed.
    Say(std::string("A co-op map whose bots are ") + map + "s loads; a bot spawns with template " +
        TemplateName(SpawnPawnFor(AddController(std::string("Bot") + map, true))) + ".");
  }
}

void ServerBrowser() {
  const coop::ServerBrowser browser = BuildServerBrowser(
      {{"Open Co-op", "VantorCoOp", 3, 4, 1}, {"Full Co-op", "VantorCoOp", 4, 4, 1}, {"Versus", "VantorTDM", 2, 8, 1}},
      {0, 1, 2});
  // The menu handles a finished search over the built listings. Each item's "disabled" member then
  // tells locked from joinable.
  FindServersCompleted(browser.menu);
  // The labels match the listings by position: 3 of 4, 4 of 4 and 2 of 8 players. Both lists must
  // keep the same order, and the items must be no more than three.
  const char* names[] = {"Open Co-op (3 of 4, running)", "Full Co-op (4 of 4, running)", "Versus (2 of 8, running)"};
  for (std::size_t i = 0; i < browser.items.size(); ++i) {
    Say(std::string("Server browser: ") + names[i] + ": " +
        (gfx::Unwrap(browser.items[i])->Member("disabled").ToBool() ? "locked" : "can be joined"));
  }
}

void JoinGuide() {
  const DeployPage page = BuildDeployPage();
  OpenMatchmaking(page.menu);
  // Four updates of 0.1 seconds, 0.4 seconds in all, pass before the page is read.
  for (int frame = 0; frame < 4; ++frame) UpdateFrame(page.menu, 0.1f);
  // Only the first two renderer elements are read, so the page must have at least two.
  for (std::size_t i = 0; i < 2; ++i) {
    Say("Deploy page button " + std::to_string(i + 1) + ": \"" + page.renderers->elements[i].object->Get("data.desc").ToText() + "\"");
  }
  Say(std::string("Server browser button framed: ") +
      (page.browser_button->Member("__tarnivelleJoinBorder").IsObject() ? "yes" : "no"));
  for (const EducationCard& card : EducationCards()) {
    Say("Education card \"" + card.title + "\":");
    for (const gfx::Value& label : card.labels->elements) Say("  " + label.object->Member("message").ToText());
  }
}

void MatineeEnds() {
  // The net mode byte is set to 3 and a replication info object is put on the world info before
  // the matinee is built.
  Field<std::uint8_t>(WorldInfo(), offsets::kWorldNetMode) = 3;
  Field<UObject*>(WorldInfo(), offsets::kWorldGri) = World::Get().AddObject("R_CoopGRI TheWorld.PersistentLevel.R_CoopGRI_0");
  UObject* matinee = AddMatinee("OpenBunker", 12.0f, 12.0f);
  UObject* toggle = AddToggleHidden("HideBarricades");
  UObject* barricade = AddActor("Barricade_0");
  AddObjectVariable(toggle, 0, barricade);
  // The matinee's new output is linked to the toggle, whose object variable 0 is the barricade.
  Link(matinee, AddOutput(matinee, {}), toggle);
  standin_TermInterp(matinee);
  // After the matinee ends, bit 0x02 of the barricade's flag byte decides between "hidden" and
  // "still shown".
  Say(std::string("A joining client's bunker matinee ends: the barricade is ") +
      ((Field<std::uint8_t>(barricade, offsets::kActorFlagByte) & 0x02) != 0 ? "hidden" : "still shown") + ".");
}

// After a co-op match the post-match screen lists a challenge's rewards:
// a body part (legs of a class-C mech, style 2) and a weapon.
void Rewards() {
  World& world = World::Get();
  std::vector<PartStyle> styles;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    styles.push_back({"Strider Legs Mk" + n, "Built for the long haul " + n, "Legs of a class-C mech " + n,
                      world.AddObject("Texture2D UI_Parts.Icons.StriderLegs_" + n)});
  }
  // Three numbered styles, each with its own icon, are set for part list 8.
  SetPartStyles(8, styles);
  UObject* menu = AddRewardMenu("LEGS", world.AddObject("Texture2D UI_Menus.Icons.Legs"), world.AddObject("Texture2D UI_Menus.Icons.Equip"));
  // Two reward groups of one item each. The rows returned are matched to what[] by position.
  const std::vector<UObject*> rows = RunPostMatchRewards(
      menu, {{AddGameItem("RewardLegs", {{"invType", "14"}, {"index", "2"}})}, {AddGameItem("RewardWeapon", {{"invType", "20"}, {"index", "0"}})}});
  const char* const what[] = {"legs (item type 14, index 2)", "a weapon (item type 20)"};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const gfx::AsRef row = gfx::Unwrap(rows[r]);
    std::string shown;
    for (const char* member : {"displayName", "iconPath", "loreText", "description", "category", "categoryIconPath", "actionIconPath"}) {
      // Members a row lacks (undefined) are skipped. A null row, or one with none of them, prints
      // "as the game made it".
      if (row == nullptr || row->Member(member).kind == gfx::Value::Kind::Undefined) continue;
      shown += std::string(shown.empty() ? "" : ", ") + member + " \"" + row->Member(member).ToText() + "\"";
    }
    Say(std::string("Post-match reward row for ") + what[r] + ": " + (shown.empty() ? std::string("as the game made it") : shown));
  }
}

void RunSession() {
  Bots();
  ServerBrowser();
  JoinGuide();
  MatineeEnds();
  Rewards();
}

}  // namespace

void ScheduleCoopSession(const wchar_t* commandLine) {
  ScheduleSession(commandLine, L"-coop", &RunSession);
}

}  // namespace standin::game
