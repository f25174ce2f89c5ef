// Camo pattern 79 is made with the taxi pattern's texture: the module puts
// it into the presets' defaults before the game's function reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/modulemgr/modulemgr.h"
#include "modules/client/qol_fix_legacycamos/module.h"
#include "standin/qol.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using standin::UObject;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
using LegacyCamos = tarnivelle::modules::client::qol_fix_legacycamos::Module;

// The game function that the tests call through ProcessInternal to build one camo item.
constexpr const char* kCamoItem = "Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI";

// Returns a reference to a texture pointer at a byte offset inside the class default object of the
// camo presets, so tests can both read and overwrite the defaults that the game's function reads.
UObject*& Texture(std::size_t offset) {
  UObject* defaults = standin::World::Get().FindClass("Class VantorGame.R_Mech_CamoPresets")->ClassDefaultObject;
  return *reinterpret_cast<UObject**>(reinterpret_cast<std::uint8_t*>(defaults) + offset);
}

class LegacyCamoFix : public ::testing::Test {
 protected:
  // One world for the program: the engine's classes are looked up once per
  // process, as in the game.
  static void SetUpTestSuite() {
    // The world and the three objects added here last for the whole suite, and each test reuses
    // them.
    ASSERT_TRUE(tarnivelle::testing::StartHost());
    standin::World& world = standin::World::Get();
    menu_ = world.AddObject("R_GFx_MechMenu_Base Transient.R_GFx_MechMenu_Base_0");
    taxi_ = world.AddObject("Texture2D VantorCamo.Patterns.Taxi");
    other_ = world.AddObject("Texture2D VantorCamo.Patterns.Legacy79");
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  // Both default texture fields are put back before every test, because a pattern-79 call
  // overwrites the legacy field with the taxi texture and one test empties the taxi field.
  void SetUp() override {
    Texture(qol::offsets::kTaxiTexture) = taxi_;
    Texture(qol::offsets::kLegacyCamoTexture) = other_;
    qol::ClearRecorded();
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<LegacyCamos>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_qol_fix_legacycamos"));
  }
  void TearDown() override { ModuleManager::instance().release(); }

  // The menu's script makes the item of one pattern.
  static void MakeItem(std::int32_t index) {
    // The zeroed parameter block is 0x3C bytes long, and the pattern index is copied into its
    // first four bytes.
    std::uint8_t block[0x3C] = {};
    std::memcpy(block, &index, sizeof index);
    standin::CallProcessInternal(menu_, standin::World::Get().FindFunction(kCamoItem), block);
  }

  static inline UObject* menu_ = nullptr;
  static inline UObject* taxi_ = nullptr;
  static inline UObject* other_ = nullptr;
};

TEST_F(LegacyCamoFix, OnlyPattern79GetsTheTaxiTextureBeforeTheGameMakesIt) {
  struct Case {
    std::int32_t index;
    bool changed;
  };
  // The neighbours 78 and 80 and the index 0 must leave the field alone, and only 79 swaps it; the
  // records are cleared on each pass, so exactly one item is expected.
  for (const Case c : {Case{78, false}, Case{80, false}, Case{0, false}, Case{79, true}}) {
    SCOPED_TRACE(c.index);
    qol::ClearRecorded();
    MakeItem(c.index);
    UObject* const expected = c.changed ? taxi_ : other_;
    const auto items = qol::InitialisedCamoItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].index, c.index);
    EXPECT_EQ(items[0].legacy_texture, expected);  // what the game's function saw
    EXPECT_EQ(Texture(qol::offsets::kLegacyCamoTexture), expected);
  }
}

TEST_F(LegacyCamoFix, WithoutATaxiTexturePattern79KeepsItsOwn) {
  // With the taxi field empty, the module logs its guard and leaves pattern 79's texture as it
  // was.
  Texture(qol::offsets::kTaxiTexture) = nullptr;
  LogCapture log;
  MakeItem(79);
  EXPECT_TRUE(log.contains_at(spdlog::level::err, "GUARD_NOASSERT: (taxiPattern.Texture == nullptr) at "));
  EXPECT_EQ(Texture(qol::offsets::kLegacyCamoTexture), other_);
  ASSERT_EQ(qol::InitialisedCamoItems().size(), 1u);  // the game's function still ran
}

TEST_F(LegacyCamoFix, AfterShutdownPattern79KeepsItsOwn) {
  // Once the module is released, nothing swaps the texture before the game's function runs.
  ModuleManager::instance().release();
  MakeItem(79);
  EXPECT_EQ(Texture(qol::offsets::kLegacyCamoTexture), other_);
}

}  // namespace
