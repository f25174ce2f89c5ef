// The capture-the-flag HUD through whole matches in the stand-in: the
// visor's captions, the end-of-match banner with both scores, the alerts'
// chatter, and a hundred matches in a row that leave the engine's allocator
// where it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/ctf_fixture.h"

namespace {

using namespace ctftest;
using standin::ctf::Level;
namespace offsets = standin::ctf::offsets;

class CtfHudMatch : public CtfSuite {
 protected:
  static void SetUpTestSuite() {
    // Starts four HUD modules together. BannerTable below derives from this suite and shares the
    // same host, because a second StartGame returns early.
    StartGame({"client_ctf_set_visor_hudstrings", "client_ctf_add_victory_message", "client_ctf_add_visor_objectives",
               "client_ctf_add_hud_chatter"});
  }

  // One match as the game plays it: the visor localises, the flags and bases
  // spawn, a flag is picked up and drawn, the match ends and the map changes.
  static Level::Banner PlayMatch(std::uint8_t localTeam) {
    // The other team is computed as 1 - localTeam, so localTeam must be 0 or 1.
    Level level = standin::ctf::BeginLevel(localTeam);
    level.SetVisorStrings();
    standin::UObject* own = level.SpawnFlag({localTeam, 0, 0, 0});
    standin::UObject* enemy = level.SpawnFlag({static_cast<std::uint8_t>(1 - localTeam), 50, 0, 0});
    level.SpawnBase(0.5f);
    level.SpawnBase(0.4f);
    level.DrawObjectives();
    // The local pawn carries the enemy flag, drops it (the true argument), and then a new pawn of
    // the other team takes the local flag. The objectives are drawn after each change.
    level.SetCarrier(enemy, level.pawn);
    level.DrawObjectives();
    level.SetCarrier(enemy, nullptr, true);
    level.SetCarrier(own, level.SpawnPawn(static_cast<std::uint8_t>(1 - localTeam)));
    level.DrawObjectives();
    level.Alert(36);
    level.SetScores(3, 1);
    // Ends with a win. The hundred-match loop expects this to show the captured banner for both
    // local teams.
    const Level::Banner banner = level.EndMatch(true);
    standin::ctf::EndLevel(level);
    // Clears the indicator calls this match recorded, so each match starts with none.
    standin::ctf::ClearIndicatorCalls();
    return banner;
  }
};

TEST_F(CtfHudMatch, TheCaptureTheFlagVisorGetsItsThreeCaptions) {
  Level level = standin::ctf::BeginLevel();
  level.SetVisorStrings();
  struct Caption {
    std::size_t offset;
    const char* text;
    const char* shown;  // the member of the visor's captions
  };
  const Caption captions[] = {{offsets::kCaptionTieBreaker, "TIE BREAKER", "tieBreaker"},
                              {offsets::kCaptionTeamCaptures, "TEAM CAPTURES", "teamCaptures"},
                              {offsets::kCaptionEnemyCaptures, "ENEMY CAPTURES", "enemyCaptures"}};
  for (const Caption& caption : captions) {
    SCOPED_TRACE(caption.text);
    // Reads the engine string the module wrote into the visor at this caption's offset.
    const auto& field = At<standin::FString>(level.visor, caption.offset);
    EXPECT_EQ(level.Caption(caption.offset), caption.text);
    // Count includes the terminator: "TIE BREAKER" has 11 letters, so Count must be 12. Max must
    // equal Count, so the buffer holds nothing more.
    EXPECT_EQ(field.Count, static_cast<std::int32_t>(std::strlen(caption.text) + 1));
    EXPECT_EQ(field.Max, field.Count);
    EXPECT_EQ(field.Data[field.Count - 1], L'\0');
    // The same text must also reach the visor's Gfx root under captions.<member>.
    EXPECT_EQ(standin::gfx::Root(level.visor)->Get(std::string("captions.") + caption.shown).ToText(), caption.text);
  }
  standin::ctf::EndLevel(level);

  // A visor of another mode is left alone.
  standin::UObject* plain = standin::World::Get().AddObject("R_Gfx_Visor TheWorld.PersistentLevel.PlainVisor");
  const std::size_t before = standin::World::Get().Allocations().live_blocks;
  std::uint8_t none[4] = {};
  standin::CallProcessInternal(plain, standin::World::Get().FindFunction("Function VantorGame.R_Gfx_Visor.SetLocalizedStringsForUI"),
                               none);
  EXPECT_EQ(standin::World::Get().Allocations().live_blocks, before);
}

// One banner row: the game class, the local team, both scores in team order (team 0 first),
// whether the match was won, and the banner expected.
struct BannerCase {
  const char* name;
  const char* game;
  std::uint8_t local_team;
  std::int32_t score0, score1;
  bool won;
  Level::Banner shown;
};
// Prints only the row's name, so a failing case is shown by name rather than as raw bytes.
void PrintTo(const BannerCase& c, std::ostream* out) { *out << c.name; }

class BannerTable : public CtfHudMatch, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(BannerTable, TheBannerAndScoresFollowTheMatch) {
  const BannerCase& c = GetParam();
  Level level = standin::ctf::BeginLevel(c.local_team, c.game);
  level.SetScores(c.score0, c.score1);
  // own_score is the local team's score. In lost_as_team_1 the scores 10 and 3 give "3" as own and
  // "10" as other.
  const Level::Banner banner = level.EndMatch(c.won);
  EXPECT_EQ(banner.text, c.shown.text);
  EXPECT_EQ(banner.won, c.shown.won);
  EXPECT_EQ(banner.own_score, c.shown.own_score);
  EXPECT_EQ(banner.other_score, c.shown.other_score);
  // The game showed what it was given.
  const standin::gfx::AsRef shown = standin::gfx::Root(level.mech_select)->Path("bigMessage");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Member("text").ToText(), c.shown.text);
  EXPECT_EQ(shown->Member("ownScore").ToText(), c.shown.own_score);
  standin::ctf::EndLevel(level);
}

INSTANTIATE_TEST_SUITE_P(
    Matches, BannerTable,
    ::testing::Values(BannerCase{"tied_clears_the_win", "R_CTF", 0, 3, 3, true, {"CTF MATCH TIED!", false, "3", "3"}},
                      BannerCase{"tied_lost", "R_CTF", 1, 0, 0, false, {"CTF MATCH TIED!", false, "0", "0"}},
                      BannerCase{"won_as_team_0", "R_CTF", 0, 10, 3, true, {"ALL FLAGS CAPTURED!", true, "10", "3"}},
                      BannerCase{"lost_as_team_1", "R_CTF", 1, 10, 3, false, {"ALL FLAGS LOST!", false, "3", "10"}},
                      BannerCase{"won_as_team_1", "R_CTF", 1, 2, 12, true, {"ALL FLAGS CAPTURED!", true, "12", "2"}},
                      BannerCase{"negative_score", "R_CTF", 0, -1, 4, false, {"ALL FLAGS LOST!", false, "-1", "4"}},
                      BannerCase{"another_mode", "R_TDM", 0, 10, 3, true, {"VICTORY", true, "0", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CtfHudMatch, FlagAlertsPlayTheirChatter) {
  Level level = standin::ctf::BeginLevel();
  struct Alert {
    std::int32_t type;
    std::vector<int> chatter;
  };
  // Each alert type with the chatter it must play. Types 41 and 34 must play none.
  const Alert alerts[] = {{35, {0}}, {36, {30}}, {37, {0}}, {38, {0}}, {39, {25}}, {40, {27}}, {41, {}}, {34, {}}};
  for (const Alert& alert : alerts) {
    SCOPED_TRACE(alert.type);
    // Chatter and recorded calls are cleared for each alert, so each check sees only that alert's
    // effects.
    standin::ctf::ClearChatter();
    standin::World::Get().ClearCalls();
    level.Alert(alert.type);
    EXPECT_EQ(standin::ctf::Chatter(), alert.chatter);
    // The game shows its alert as usual.
    EXPECT_EQ(CallsOf("Function VantorGame.R_HUD.ShowAlertMessage").size(), 1u);
  }
  standin::ctf::EndLevel(level);
}

TEST_F(CtfHudMatch, AHundredMatchesLeaveTheEngineAllocatorWhereItWas) {
  // The first match interns the texts the library keeps for good.
  PlayMatch(0);
  // The snapshot is taken after the first match, so texts the library keeps for good count as the
  // baseline, not as growth.
  const standin::AllocatorStats before = standin::World::Get().Allocations();
  // Recording is off for the loop and back on after it, so the hundred matches add no recorded
  // calls and later cases record again.
  standin::World::Get().SetRecording(false);
  for (int match = 0; match < 100; ++match) {
    // match % 2 alternates the local team between 0 and 1.
    const Level::Banner banner = PlayMatch(static_cast<std::uint8_t>(match % 2));
    // Stops at the first wrong banner and reports that match's index.
    ASSERT_EQ(banner.text, "ALL FLAGS CAPTURED!") << match;
  }
  standin::World::Get().SetRecording(true);
  const standin::AllocatorStats after = standin::World::Get().Allocations();
  // Both the live block count and the bad-free count must equal the snapshot taken after the first
  // match.
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.bad_frees, before.bad_frees);
}

}  // namespace
