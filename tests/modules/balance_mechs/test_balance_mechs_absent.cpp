// A game without the sharpshooter mech type: each start of the online
// subsystem reports the failed validation and writes nothing. Its own
// program, since the class is looked up once per process.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/modulemgr/modulemgr.h"
#include "standin/content.h"
#include "standin/qol.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using tarnivelle::testing::LogCapture;

TEST(BalanceMechsWithoutTheClass, EachStartReportsItAndWritesNothing) {
  standin::UObject* defaults = nullptr;
  ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"common_balance_mechs"}, .loaded = [&](standin::World& world) {
                                                standin::UClass* cls = world.FindClass("Class VantorGame.R_MechSubType_B_Sharpshooter");
                                                defaults = cls->ClassDefaultObject;
                                                world.RemoveFromTable(cls);
                                              }}));
  LogCapture log;
  standin::content::FireOnlineSubsystemInit();
  standin::content::FireOnlineSubsystemInit();
  EXPECT_EQ(log.count("ValidateUClass: UClass is NULL!"), 2u);
  EXPECT_EQ(log.count("OverrideCDO: UClass validation FAILED!"), 2u);
  EXPECT_TRUE(log.contains_at(spdlog::level::err, "OverrideCDO: UClass validation FAILED!"));
  EXPECT_EQ(log.count_containing("OverrideCDO: Default__"), 0u);
  EXPECT_EQ(*reinterpret_cast<std::int32_t*>(reinterpret_cast<std::uint8_t*>(defaults) + qol::offsets::kSharpshooterValue),
            qol::kSharpshooterStockValue);
  tarnivelle::testing::StopHost();
}

}  // namespace
