// The sniper value of the weapon class's defaults: (3 / first value) * 1.4
// in single precision, written each time the game sets a sniper's defaults.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/modulemgr/modulemgr.h"
#include "standin/qol.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using standin::UObject;
using tarnivelle::testing::LogCapture;

constexpr const char* kSetDefaults = "Function VantorGame.R_Weap_Sniper.SetWeaponDefaults";

std::uint32_t DefaultBits() {
  UObject* defaults = standin::World::Get().FindClass("Class VantorGame.R_Weap_Sniper")->ClassDefaultObject;
  return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(defaults) + qol::offsets::kSniperDefault);
}

void ResetDefault() {
  UObject* defaults = standin::World::Get().FindClass("Class VantorGame.R_Weap_Sniper")->ClassDefaultObject;
  *reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(defaults) + qol::offsets::kSniperDefault) = qol::kSniperStockDefault;
}

// The game sets a weapon's defaults from its script.
void SetDefaults(UObject* weapon) {
  std::uint8_t none[4] = {};
  standin::CallProcessInternal(weapon, standin::World::Get().FindFunction(kSetDefaults), none);
}

class WeaponBalance : public ::testing::Test {
 protected:
  // The module's hook lives as long as the process, so the program starts
  // the game once.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_weapon_balance"}}));
    ASSERT_TRUE(tarnivelle::ModuleManager::instance().IsLoaded("client_weapon_balance"));
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }
  void SetUp() override { ResetDefault(); }
};

TEST_F(WeaponBalance, TheClassDefaultsGetTheValueOfTheWeaponsFirstElementBitExact) {
  struct Case {
    std::vector<float> values;
    std::uint32_t bits;  // the single-precision result
  };
  const Case cases[] = {
      {{2.0f, 9.0f}, 0x40066666},  // 2.1
      {{0.5f}, 0x41066666},        // 8.4
      {{3.0f}, 0x3FB33333},        // the factor itself
      {{0.7f}, 0x40BFFFFF},        // just under 6: the quotient is rounded before the product
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[0]);
    ResetDefault();
    SetDefaults(qol::AddSniper(c.values));
    EXPECT_EQ(DefaultBits(), c.bits);
  }
}

TEST_F(WeaponBalance, TheLastSniperWhoseDefaultsAreSetWins) {
  UObject* first = qol::AddSniper({2.0f});
  UObject* second = qol::AddSniper({0.5f});
  SetDefaults(first);
  SetDefaults(second);
  EXPECT_EQ(DefaultBits(), 0x41066666u);
  SetDefaults(first);
  EXPECT_EQ(DefaultBits(), 0x40066666u);
}

TEST_F(WeaponBalance, AWeaponWithoutUsableDataLeavesTheDefaults) {
  const std::uint32_t stock = std::bit_cast<std::uint32_t>(qol::kSniperStockDefault);
  struct Case {
    std::vector<float> values;
    const char* guard;
  };
  const Case cases[] = {{{0.0f, 2.0f}, "values[0] == 0.0f"}, {{}, "values == nullptr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guard);
    LogCapture log;
    SetDefaults(qol::AddSniper(c.values));
    EXPECT_EQ(DefaultBits(), stock);
    EXPECT_TRUE(log.contains_at(spdlog::level::err, std::string("GUARD_NOASSERT: (") + c.guard + ") at "));
  }

  // A class without defaults.
  standin::UClass* sniperClass = standin::World::Get().FindClass("Class VantorGame.R_Weap_Sniper");
  UObject* defaults = std::exchange(sniperClass->ClassDefaultObject, nullptr);
  LogCapture log;
  SetDefaults(qol::AddSniper({2.0f}));
  sniperClass->ClassDefaultObject = defaults;
  EXPECT_EQ(DefaultBits(), stock);
  EXPECT_TRUE(log.contains_at(spdlog::level::err, "GUARD_NOASSERT: (defaults == nullptr) at "));
}

}  // namespace
