// The capture-the-flag visor's objective indicators in a stand-in map: the
// game spawns flags and bases and draws its objectives; what reached the
// visor's native indicator function, argument by argument, is checked, and
// so are the bases, the effects and the carrier status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "modules/ctf_fixture.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

namespace {

using namespace ctftest;
using standin::ctf::IndicatorCall;
using standin::ctf::Level;
namespace offsets = standin::ctf::offsets;

const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

constexpr const char* kYouHaveIt = "<font color='#FFE600'>YOU</font> HAVE THE FLAG";
constexpr const char* kTheyHaveOurs = "<font color='#D2420A'>THEY HAVE OUR FLAG!</font>";
constexpr const char* kWeHaveTheirs = "WE HAVE THEIR FLAG!";
constexpr const char* kSetHidden = "Function Engine.Actor.SetHidden";

class CtfObjectives : public CtfSuite {
 protected:
  static void SetUpTestSuite() { StartGame({"client_ctf_add_visor_objectives"}); }

  void SetUp() override {
    level_ = standin::ctf::BeginLevel(0);
    standin::ctf::ClearIndicatorCalls();
    standin::World::Get().ClearCalls();
  }
  void TearDown() override { standin::ctf::EndLevel(level_); }

  // The label, side and carrier side of each indicator drawn.
  static std::vector<std::string> Drawn() {
    std::vector<std::string> out;
    for (const IndicatorCall& call : standin::ctf::IndicatorCalls()) {
      out.push_back(call.name + " " + call.label + " " + call.side + " " + call.carrier_side);
    }
    return out;
  }

  Level level_;
};

TEST_F(CtfObjectives, BothFlagsGetAnIndicatorWithTheTwelveArgumentsInOrder) {
  level_.SpawnFlag({0, 100.0f, 200.0f, 300.0f});
  level_.SpawnFlag({1, -4.5f, 5.25f, 6.0f});
  level_.DrawObjectives();
  const std::vector<IndicatorCall> calls = standin::ctf::IndicatorCalls();
  ASSERT_EQ(calls.size(), 2u);
  struct Expected {
    float x, y, z;
    const char* name;
    const char* label;
    const char* side;
  };
  const Expected expected[] = {{100.0f, 200.0f, 300.0f, "R_CTF_Flag_0", "RECOVER FLAG", "friend"},
                               {-4.5f, 5.25f, 6.0f, "R_CTF_Flag_1", "STEAL FLAG", "foe"}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const IndicatorCall& call = calls[i];
    EXPECT_EQ(call.visor, level_.visor);
    EXPECT_EQ(call.x, expected[i].x);
    EXPECT_EQ(call.y, expected[i].y);
    EXPECT_EQ(call.z, expected[i].z);
    EXPECT_EQ(call.name, expected[i].name);
    EXPECT_EQ(call.label, expected[i].label);
    EXPECT_EQ(call.letter, "F");
    EXPECT_EQ(call.kind, "point");
    EXPECT_EQ(call.side, expected[i].side);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(call.scale), std::bit_cast<std::uint32_t>(1.0f));
    EXPECT_EQ(call.one, 1);
    EXPECT_EQ(call.carried, 0);
    EXPECT_EQ(call.width, 100.0f);
    EXPECT_EQ(call.height, 100.0f);
    EXPECT_EQ(call.carrier_side, "neutral");
  }
  // Each flag shows the effect of its side.
  standin::World& world = standin::World::Get();
  EXPECT_EQ(At<standin::UObject*>(At<standin::UObject*>(level_.flags[0], offsets::kFlagEffect), offsets::kEffectTemplate),
            world.Find("ParticleSystem CtfFx.FlagFriend"));
  EXPECT_EQ(At<standin::UObject*>(At<standin::UObject*>(level_.flags[1], offsets::kFlagEffect), offsets::kEffectTemplate),
            world.Find("ParticleSystem CtfFx.FlagFoe"));
  EXPECT_EQ(level_.StatusMark(), 0);
}

enum class Carrier { None, TeamMate, Opponent, You, NotAPawn };

struct FlagCase {
  const char* name;
  std::uint8_t flag_team;  // the local player is on team 0
  Carrier carrier;
  bool home;
  std::optional<std::string> drawn;  // label, side, carrier side
  std::string status;
  std::uint8_t mark;
};
void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

class FlagTable : public CtfObjectives, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTable, LabelSidesAndStatusFollowWhoseFlagItIsAndWhoCarriesIt) {
  const FlagCase& c = GetParam();
  standin::UObject* flag = level_.SpawnFlag({c.flag_team, 1.0f, 2.0f, 3.0f});
  standin::UObject* carrier = nullptr;
  switch (c.carrier) {
    case Carrier::None: break;
    case Carrier::TeamMate: carrier = level_.SpawnPawn(0); break;
    case Carrier::Opponent: carrier = level_.SpawnPawn(1); break;
    case Carrier::You: carrier = level_.pawn; break;
    case Carrier::NotAPawn: carrier = level_.SpawnActor(); break;
  }
  level_.SetCarrier(flag, carrier, c.home);
  level_.DrawObjectives();
  if (c.drawn) {
    ASSERT_EQ(standin::ctf::IndicatorCalls().size(), 1u);
    EXPECT_EQ(Drawn()[0], "R_CTF_Flag_0 " + *c.drawn);
    EXPECT_EQ(standin::ctf::IndicatorCalls()[0].carried, c.carrier != Carrier::None && !c.home ? 1 : 0);
  } else {
    EXPECT_THAT(Drawn(), ::testing::IsEmpty());
  }
  EXPECT_EQ(level_.StatusText(), c.status);
  EXPECT_EQ(level_.StatusMark(), c.mark);
  // Only a carrier that is a pawn lets the game's hiding run; a flag the
  // local player carries is hidden from their own view.
  const auto hidden = CallsOf(kSetHidden);
  if (c.carrier == Carrier::NotAPawn) {
    EXPECT_THAT(hidden, ::testing::IsEmpty());
  } else {
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].object, flag);
    EXPECT_EQ(At<std::uint32_t>(hidden[0].parameters.data(), 0), c.carrier == Carrier::You ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FlagTable,
    ::testing::Values(
        FlagCase{"own_dropped", 0, Carrier::None, false, "RECOVER FLAG friend neutral", "", 0},
        FlagCase{"enemy_dropped", 1, Carrier::None, false, "STEAL FLAG foe neutral", "", 0},
        FlagCase{"own_at_home", 0, Carrier::None, true, std::nullopt, "", 0},
        FlagCase{"own_carried_by_team_mate", 0, Carrier::TeamMate, false, "GUARD RETURN friend friend", "", 0},
        FlagCase{"own_carried_by_opponent", 0, Carrier::Opponent, false, "PREVENT CAPTURE foe foe", kTheyHaveOurs, 0x0F},
        FlagCase{"enemy_carried_by_team_mate", 1, Carrier::TeamMate, false, "ESCORT CAPTURE friend friend", kWeHaveTheirs, 0x0F},
        FlagCase{"enemy_carried_by_opponent", 1, Carrier::Opponent, false, "PREVENT RECOVERY foe foe", "", 0},
        FlagCase{"enemy_carried_by_you", 1, Carrier::You, false, std::nullopt, kYouHaveIt, 0x0F},
        FlagCase{"carried_by_an_actor_not_a_pawn", 1, Carrier::NotAPawn, false, std::nullopt, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The server spawns flags as it pleases: the line each spawn writes is
// paced, the first few at once, then at most one a second, which counts
// those held back before it.
TEST_F(CtfObjectives, SpawnLinesArePaced) {
  tarnivelle::testing::LogCapture log;
  tarnivelle::testing::HeldPacing pacing;
  for (std::uint8_t i = 0; i < 12; ++i) level_.SpawnFlag({static_cast<std::uint8_t>(i % 2), 0, 0, 0});
  EXPECT_EQ(log.count_containing("[hkFlag_PostBeginPlay]: PUSHED FLAG: "), 10u);
  pacing.Advance(1);
  level_.SpawnFlag({0, 0, 0, 0});
  const auto lines = log.texts();
  ASSERT_EQ(log.count_containing("[hkFlag_PostBeginPlay]: PUSHED FLAG: "), 11u);
  EXPECT_THAT(lines.back(), ::testing::EndsWith(" (2 more held back since the last such line.)"));
}

TEST_F(CtfObjectives, TheStatusLineGoesByPriority) {
  standin::UObject* own = level_.SpawnFlag({0, 0, 0, 0});
  standin::UObject* enemy = level_.SpawnFlag({1, 0, 0, 0});
  level_.SetCarrier(own, level_.SpawnPawn(1));
  level_.SetCarrier(enemy, level_.SpawnPawn(0));
  level_.DrawObjectives();
  EXPECT_EQ(level_.StatusText(), kTheyHaveOurs);
  EXPECT_EQ(level_.StatusMark(), 0x0F);

  level_.SetCarrier(enemy, level_.pawn);
  level_.DrawObjectives();
  EXPECT_EQ(level_.StatusText(), kYouHaveIt);

  // Nobody carries anything: the mark clears, the last text stays.
  level_.SetCarrier(own, nullptr, true);
  level_.SetCarrier(enemy, nullptr, true);
  level_.DrawObjectives();
  EXPECT_EQ(level_.StatusText(), kYouHaveIt);
  EXPECT_EQ(level_.StatusMark(), 0);
}

TEST_F(CtfObjectives, TheSecondBaseHandsBothToTheVisorWithTheirTeams) {
  standin::UObject* prosk = level_.SpawnBase(std::bit_cast<float>(0x3ECCCCCDu));
  level_.DrawObjectives();
  EXPECT_THAT(level_.VisorBases(), ::testing::IsEmpty());
  standin::UObject* sentium = level_.SpawnBase(0.5f);
  level_.DrawObjectives();
  EXPECT_THAT(level_.VisorBases(), ::testing::ElementsAre(prosk, sentium));
  EXPECT_EQ(At<std::uint8_t>(prosk, offsets::kBaseTeam), 0);
  EXPECT_EQ(At<std::uint8_t>(sentium, offsets::kBaseTeam), 1);

  // A visor that shows bases takes no more.
  level_.SpawnBase(0.5f);
  level_.SpawnBase(0.5f);
  level_.DrawObjectives();
  EXPECT_EQ(level_.VisorBases().size(), 2u);
}

// Two bases to hand over but no world to find the teams in: the whole pass
// stops for this call, flags included, and the next one with a world does it.
TEST_F(CtfObjectives, BasesDueWithoutAWorldStopTheWholePass) {
  level_.SpawnFlag({0, 1.0f, 2.0f, 3.0f});
  standin::UObject* prosk = level_.SpawnBase(std::bit_cast<float>(0x3ECCCCCDu));
  standin::UObject* sentium = level_.SpawnBase(0.5f);
  for (const bool withPawn : {false, true}) {
    SCOPED_TRACE(withPawn);
    standin::ctf::ClearIndicatorCalls();
    tarnivelle::testing::LogCapture log;
    // Without a pawn, or with a pawn that has no world.
    At<standin::UObject*>(level_.visor, offsets::kVisorPawn) = withPawn ? level_.pawn : nullptr;
    At<standin::UObject*>(level_.pawn, offsets::kWorldInfo) = nullptr;
    level_.DrawObjectives();
    EXPECT_THAT(Drawn(), ::testing::IsEmpty());
    EXPECT_THAT(level_.VisorBases(), ::testing::IsEmpty());
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (CurrentWorldInfo == nullptr)"), 1u);
  }
  At<standin::UObject*>(level_.pawn, offsets::kWorldInfo) = level_.world_info;
  standin::ctf::ClearIndicatorCalls();
  level_.DrawObjectives();
  EXPECT_THAT(Drawn(), ::testing::ElementsAre("R_CTF_Flag_0 RECOVER FLAG friend neutral"));
  EXPECT_THAT(level_.VisorBases(), ::testing::ElementsAre(prosk, sentium));
}

TEST_F(CtfObjectives, ABaseOfAnUnknownScaleKeepsItsTeam) {
  standin::UObject* odd = level_.SpawnBase(0.45f);
  standin::UObject* sentium = level_.SpawnBase(0.5f);
  // A map names its bases: the line quotes the name escaped.
  standin::UObject* forged = level_.SpawnBase(0.45f, "Forged\nline\x1B\xE2\x80\xA8");
  level_.DrawObjectives();
  EXPECT_THAT(level_.VisorBases(), ::testing::ElementsAre(odd, sentium, forged));
  EXPECT_EQ(At<std::uint8_t>(odd, offsets::kBaseTeam), 255);
  EXPECT_EQ(At<std::uint8_t>(sentium, offsets::kBaseTeam), 1);
  EXPECT_EQ(At<std::uint8_t>(forged, offsets::kBaseTeam), 255);
  EXPECT_TRUE(Log().contains_at(spdlog::level::err, "ERROR: COULD NOT GUESS TEAM FOR R_CTF_FlagBase_0"));
  EXPECT_TRUE(Log().contains_at(spdlog::level::err, "ERROR: COULD NOT GUESS TEAM FOR Forged\\nline\\x1B\\u2028"));
}

TEST_F(CtfObjectives, FlagsSpawnedBeforeTheVisorClearsItsCacheGetNoIndicator) {
  level_.SpawnFlag({0, 0, 0, 0});
  level_.ClearVisorCache();
  level_.DrawObjectives();
  EXPECT_THAT(Drawn(), ::testing::IsEmpty());
  level_.SpawnFlag({1, 0, 0, 0});
  level_.DrawObjectives();
  EXPECT_THAT(Drawn(), ::testing::ElementsAre("R_CTF_Flag_1 STEAL FLAG foe neutral"));
}

TEST_F(CtfObjectives, AfterALevelChangeOnlyTheNewMapsFlagsAreDrawn) {
  level_.SpawnFlag({0, 1.0f, 1.0f, 1.0f});
  level_.SpawnFlag({1, 2.0f, 2.0f, 2.0f});
  level_.DrawObjectives();
  ASSERT_EQ(standin::ctf::IndicatorCalls().size(), 2u);

  // The map ends without the visor clearing its cache: the old flags are
  // gone from the object table and their memory is wiped.
  const std::vector<standin::UObject*> oldFlags = level_.flags;
  standin::ctf::EndLevel(level_);
  standin::World::Get().ClearCalls();
  level_ = standin::ctf::BeginLevel(1);
  standin::ctf::ClearIndicatorCalls();
  level_.SpawnFlag({0, 7.0f, 8.0f, 9.0f});
  level_.SpawnFlag({1, 10.0f, 11.0f, 12.0f});
  level_.DrawObjectives();
  const std::vector<IndicatorCall> calls = standin::ctf::IndicatorCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].x, 7.0f);
  EXPECT_EQ(calls[0].label, "STEAL FLAG");  // team 0's flag, seen from team 1
  EXPECT_EQ(calls[1].x, 10.0f);
  EXPECT_EQ(calls[1].label, "RECOVER FLAG");
  for (const IndicatorCall& call : calls) EXPECT_EQ(call.visor, level_.visor);
  // Nothing was asked of the old flags.
  for (const standin::RecordedCall& call : standin::World::Get().Calls()) {
    EXPECT_THAT(oldFlags, ::testing::Not(::testing::Contains(call.object))) << standin::World::Get().FullName(call.function);
  }
}

}  // namespace
