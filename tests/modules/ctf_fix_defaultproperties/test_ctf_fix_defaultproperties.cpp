// The capture-the-flag game class's defaults, set when the stand-in game
// starts its online subsystem, and set again on every start.
#include <gtest/gtest.h>

#include <bit>

#include "modules/ctf_fixture.h"
#include "standin/content.h"

namespace {

using namespace ctftest;
namespace offsets = standin::ctf::offsets;

// CtfDefaults gets its host from CtfSuite, which builds it once per program, so each case here
// edits the one R_CTF defaults object that every other case also sees.
class CtfDefaults : public CtfSuite {
 protected:
  // Starts the host with only the defaults module. If another suite already started the host,
  // StartGame returns at once and this module list is not used.
  static void SetUpTestSuite() { StartGame({"common_ctf_fix_defaultproperties"}); }

  // Looks up the class default object of R_CTF in the world's class table on each call instead of
  // keeping a pointer.
  static standin::UObject* Ctf() { return Defaults("Class VantorGame.R_CTF"); }
};

TEST_F(CtfDefaults, EachStartOfTheOnlineSubsystemSetsTheThreeDefaultsBitExactly) {
  standin::World& world = standin::World::Get();
  const std::int32_t facility = world.NameIndex("VS-Facility");
  // Three flag words: bits on both sides of bit 1, every bit, and no bit. Only the value 2 must be
  // cleared, so 0x7 must read back as 0x5, 0xFFFFFFFF as 0xFFFFFFFD, and 0 as 0.
  for (const std::uint32_t flags : {0x7u, 0xFFFFFFFFu, 0x0u}) {
    SCOPED_TRACE(flags);
    // All three defaults are set to other values before each start, so every start must write them
    // again rather than find them already in place.
    At<std::uint32_t>(Ctf(), offsets::kCtfFlags) = flags;
    At<float>(Ctf(), offsets::kCtfScoreDelay) = 2.0f;
    standin::FName* maps = At<standin::FName*>(Ctf(), offsets::kCtfMaps);
    maps[0] = {world.NameIndex("VS-Outpost"), 3};
    standin::content::FireOnlineSubsystemInit();
    EXPECT_EQ(At<std::uint32_t>(Ctf(), offsets::kCtfFlags), flags & 0xFFFFFFFDu);
    // Compares bits rather than floats, so the stored value must match exactly, not just compare
    // equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(At<float>(Ctf(), offsets::kCtfScoreDelay)), 0x40A00000u);
    // The first map entry must be fully replaced: the index becomes VS-Facility and the number 3
    // written above becomes 0.
    EXPECT_EQ(maps[0].Index, facility);
    EXPECT_EQ(maps[0].Number, 0);
  }
}

TEST_F(CtfDefaults, AMissingMapListIsLeftAlone) {
  auto& maps = At<standin::TArray<standin::FName>>(Ctf(), offsets::kCtfMaps);
  // Swaps the map list for an empty array and puts the old one back at the end. EXPECT failures do
  // not return early, so later cases still get the real list.
  const auto kept = std::exchange(maps, standin::TArray<standin::FName>{});
  At<std::uint32_t>(Ctf(), offsets::kCtfFlags) = 0x7;
  standin::content::FireOnlineSubsystemInit();
  // With no map list the flags are not masked either: 0x7 stays 0x7 instead of becoming 0x5.
  EXPECT_EQ(At<std::uint32_t>(Ctf(), offsets::kCtfFlags), 0x7u);
  maps = kept;
}

}  // namespace
