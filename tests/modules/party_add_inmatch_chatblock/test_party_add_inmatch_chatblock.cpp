// Party messages on a menu during a match: a sender of the other team is
// hidden behind a fixed text, everyone else is shown as sent, and whatever
// the module cannot read leaves the message alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/modulemgr/modulemgr.h"
#include "modules/client/party_add_inmatch_chatblock/module.h"
#include "standin/gfx.h"
#include "standin/qol.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
using ChatBlock = tarnivelle::modules::client::party_add_inmatch_chatblock::Module;
using standin::UObject;

const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

constexpr const char* kHidden = "[NON-TEAM PARTY MSG]";
constexpr const char* kSent = "push left";

UObject*& Slot(UObject* object, std::size_t offset) {
  return *reinterpret_cast<UObject**>(reinterpret_cast<std::uint8_t*>(object) + offset);
}

qol::NetId Id(std::uint8_t seed) {
  qol::NetId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

class InMatchChatBlock : public ::testing::Test {
 protected:
  // One world for the program: the engine's functions are looked up once
  // per process, as in the game.
  static void SetUpTestSuite() { ASSERT_TRUE(tarnivelle::testing::StartHost()); }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  void SetUp() override {
    match_ = qol::BuildMatchMenu("R_GFx_MechMenu_Base");
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<ChatBlock>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_party_add_inmatch_chatblock"));
  }
  void TearDown() override { ModuleManager::instance().release(); }

  qol::MatchMenu match_;
};

TEST_F(InMatchChatBlock, OnlyAnOtherTeamsSenderDuringAMatchIsHidden) {
  struct Case {
    const char* what;
    std::uint32_t play;
    bool senderOnOtherTeam;
    bool senderInMatch;
    std::string shown;
    const char* guard;
  };
  const Case cases[] = {
      {"other team, match running", qol::kPlayRunning, true, true, kHidden, nullptr},
      {"team-mate, match running", qol::kPlayRunning, false, true, kSent, nullptr},
      {"other team, lobby", qol::kPlayLobby, true, true, kSent, nullptr},
      {"other team, match over", qol::kPlayEnded, true, true, kSent, nullptr},
      {"other team, flags 0x06 all set", 0x6, true, true, kSent, nullptr},
      {"sender left the match", qol::kPlayRunning, true, false, kSent, "GUARD_NOASSERT: (senderPRI == nullptr)"},
  };
  std::uint8_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qol::SetPlay(match_, c.play);
    UObject* team = c.senderOnOtherTeam ? match_.other_team : match_.own_team;
    UObject* member = qol::AddPartyMember(Id(seed += 16), c.senderInMatch ? qol::AddPlayerInfo(team) : nullptr);
    LogCapture log;
    const standin::AllocatorStats before = standin::World::Get().Allocations();
    EXPECT_EQ(qol::ReceivePartyMessage(match_.menu, member, kSent), c.shown);
    // The replaced text went back to the engine; the call freed the new one.
    const standin::AllocatorStats after = standin::World::Get().Allocations();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.bad_frees, before.bad_frees);
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT"), c.guard != nullptr ? 1u : 0u);
    if (c.guard != nullptr) {
      EXPECT_TRUE(log.contains_at(spdlog::level::err, c.guard));
    }
  }
}

TEST_F(InMatchChatBlock, WhatCannotBeReadLeavesTheMessageAndNamesWhy) {
  UObject* member = qol::AddPartyMember(Id(200), qol::AddPlayerInfo(match_.other_team));
  namespace at = qol::offsets;
  struct Case {
    const char* guard;
    UObject** link;  // emptied for the case, then put back
  };
  const Case cases[] = {
      {"PC == nullptr", &standin::gfx::MovieOf(match_.menu).player_controller},
      {"PC->WorldInfo == nullptr", &Slot(match_.controller, at::kWorldInfo)},
      {"PC->WorldInfo->GRI == nullptr", &Slot(match_.world_info, at::kGameReplicationInfo)},
      {"PC->PlayerReplicationInfo == nullptr", &Slot(match_.controller, at::kPlayerReplicationInfo)},
      {"PC->PlayerReplicationInfo->Team == nullptr", &Slot(match_.player_info, at::kTeam)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guard);
    UObject* const kept = std::exchange(*c.link, nullptr);
    LogCapture log;
    EXPECT_EQ(qol::ReceivePartyMessage(match_.menu, member, kSent), kSent);
    EXPECT_TRUE(log.contains_at(spdlog::level::err, std::string("GUARD_NOASSERT: (") + c.guard + ") at "));
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT"), 1u);
    *c.link = kept;
    EXPECT_EQ(qol::ReceivePartyMessage(match_.menu, member, kSent), kHidden);
  }

  // No party member in the call's parameters.
  LogCapture log;
  EXPECT_EQ(qol::ReceivePartyMessage(match_.menu, nullptr, kSent), kSent);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (Params->PartyMemberObject == nullptr) at "), 1u);
}

// Other players send party messages as they please: a guard their messages
// reach is written the first few times at once, then at most once a
// second, counting those held back before it; the count still held back is
// written at shut-down.
TEST_F(InMatchChatBlock, GuardLinesThatMessagesRepeatArePaced) {
  UObject* member = qol::AddPartyMember(Id(150), nullptr);  // not in the match
  const std::string guard = "GUARD_NOASSERT: (senderPRI == nullptr) at ";
  LogCapture log;
  tarnivelle::testing::HeldPacing pacing;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(qol::ReceivePartyMessage(match_.menu, member, kSent), kSent);
  EXPECT_EQ(log.count_containing(guard), 10u);
  pacing.Advance(1);
  qol::ReceivePartyMessage(match_.menu, member, kSent);
  EXPECT_EQ(log.count_containing(" (2 more held back since the last such line.)"), 1u);
  for (int i = 0; i < 3; ++i) qol::ReceivePartyMessage(match_.menu, member, kSent);
  EXPECT_EQ(log.count_containing(guard), 11u);
  ModuleManager::instance().release();
  EXPECT_EQ(log.count("The party chat block held back 3 more lines since the last such line."), 1u);
}

TEST_F(InMatchChatBlock, AfterShutdownEveryMessageIsShownAsSent) {
  UObject* member = qol::AddPartyMember(Id(100), qol::AddPlayerInfo(match_.other_team));
  ASSERT_EQ(qol::ReceivePartyMessage(match_.menu, member, kSent), kHidden);
  ModuleManager::instance().release();
  EXPECT_EQ(qol::ReceivePartyMessage(match_.menu, member, kSent), kSent);
}

}  // namespace
