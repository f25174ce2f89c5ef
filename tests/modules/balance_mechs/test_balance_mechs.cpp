// The sharpshooter mech type's balance value: 88 in its class defaults
// before every start of the online subsystem, with the defaults as they
// were kept as a backup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/modulemgr/modulemgr.h"
#include "core/patchmgr/patchmgr.h"
#include "sdk/classes/vantor.h"
#include "standin/content.h"
#include "standin/qol.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using tarnivelle::PatchManager;
using tarnivelle::testing::LogCapture;

std::int32_t& Value(void* defaults) {
  return *reinterpret_cast<std::int32_t*>(static_cast<std::uint8_t*>(defaults) + qol::offsets::kSharpshooterValue);
}

TEST(BalanceMechs, TheSharpshooterDefaultsHold88AfterEachSubsystemStart) {
  ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"common_balance_mechs"}}));
  standin::UClass* cls = standin::World::Get().FindClass("Class VantorGame.R_MechSubType_B_Sharpshooter");
  ASSERT_NE(cls, nullptr);
  standin::UObject* defaults = cls->ClassDefaultObject;
  ASSERT_EQ(Value(defaults), qol::kSharpshooterStockValue);
  // The bytes around the value are the game's and stay.
  const std::int32_t before = Value(defaults) - 1;
  std::memcpy(reinterpret_cast<std::uint8_t*>(defaults) + qol::offsets::kSharpshooterValue - 4, &before, 4);

  LogCapture log;
  standin::content::FireOnlineSubsystemInit();
  EXPECT_EQ(Value(defaults), 88);
  EXPECT_TRUE(log.contains_at(spdlog::level::debug, "OverrideCDO: Default__R_MechSubType_B_Sharpshooter"));
  const auto& backups = PatchManager::instance().Backups();
  const auto backup = backups.find(reinterpret_cast<const Classes::UClass*>(cls));
  ASSERT_NE(backup, backups.end());
  EXPECT_EQ(Value(backup->second), qol::kSharpshooterStockValue);
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(backup->second) + qol::offsets::kSharpshooterValue - 4, &before, 4), 0);

  // The game puts its value back; the next start sets it again.
  Value(defaults) = qol::kSharpshooterStockValue;
  standin::content::FireOnlineSubsystemInit();
  EXPECT_EQ(Value(defaults), 88);
  EXPECT_EQ(log.count_containing("OverrideCDO: Default__R_MechSubType_B_Sharpshooter"), 2u);
  EXPECT_EQ(sizeof(Classes::UR_MechSubType_B_Sharpshooter), 1816u);
  tarnivelle::testing::StopHost();
}

}  // namespace
