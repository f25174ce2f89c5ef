// The capture-the-flag mode name and the versus maps' game types, in the
// stand-in game: the game's own check is replaced, and the controllers'
// defaults are changed once the object table is loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/hookmgr/hookmgr.h"
#include "core/modulemgr/module_registry.h"
#include "modules/ctf_fixture.h"

namespace {

using namespace ctftest;
using standin::ctf::MapTable;
using standin::ctf::MapTypes;

constexpr const char* kIsValid = "Function VantorGame.R_PlayerController_Base.IsGameModeNameValid";
constexpr const char* kModule = "common_ctf_add_gamemodestring";
constexpr const char* kCtfController = "Class VantorGame.R_PlayerControllerCTF";

// The edge cases of one controller's map table, with what each becomes.
const std::vector<MapTypes> kEdgeMaps = {
    {"VS-Facility", "tdm, dm"}, {"vs-Caps", "tdm, CTF"}, {"VS-Empty", ""},  {"VS-Joined", "tdm,ctf"},
    {"CO-Refinery", "coop"},    {"vs_Under", "tdm"},     {"Vs-Mixed", "dm"},
};
const std::vector<MapTypes> kEdgeMapsAfter = {
    {"VS-Facility", "tdm, dm, ctf"}, {"vs-Caps", "tdm, CTF"}, {"VS-Empty", "ctf"}, {"VS-Joined", "tdm,ctf, ctf"},
    {"CO-Refinery", "coop"},         {"vs_Under", "tdm"},     {"Vs-Mixed", "dm, ctf"},
};

// The controller's table before the change.
standin::TArray<std::uint8_t> saved;

class CtfGameModeString : public CtfSuite {
 protected:
  static void SetUpTestSuite() {
    StartGame({kModule}, [](standin::World&) {
      standin::ctf::SetMapTable(Defaults(kCtfController), kEdgeMaps);
      saved = At<standin::TArray<std::uint8_t>>(Defaults(kCtfController), standin::ctf::offsets::kMapGameTypes);
    });
  }

  // The game's script VM asking whether a mode name is valid; the return
  // slot and the result start with garbage.
  static std::uint32_t Ask(const std::string& name, std::uint32_t* slot = nullptr) {
    struct {
      standin::FString name;
      std::uint32_t result;
    } block{standin::gfx::MakeEngineString(name), 0xABABABAB};
    std::uint32_t result = 0xCDCDCDCD;
    standin::CallProcessInternal(Defaults(kCtfController), standin::World::Get().FindFunction(kIsValid), &block, &result);
    standin::standin_appFree(block.name.Data);
    if (slot != nullptr) *slot = block.result;
    return result;
  }

  static std::vector<MapTypes> StockWithCtf() {
    std::vector<MapTypes> maps = standin::ctf::StockMaps();
    for (MapTypes& map : maps) {
      if (map.map.starts_with("VS-")) map.types += ", ctf";
    }
    return maps;
  }
};

TEST_F(CtfGameModeString, ModeNamesAreValidByTheirLowerCaseText) {
  struct Case {
    const char* name;
    std::uint32_t valid;
  };
  const Case cases[] = {{"dm", 1},   {"tdm", 1},  {"ma", 1},   {"sg", 1},      {"botstdm", 1}, {"coop", 1},
                        {"ctf", 1},  {"CTF", 1},  {"Ctf", 1},  {"TDM", 1},     {"", 1},        {"ctf ", 0},
                        {" ctf", 0}, {"koth", 0}, {"ctf2", 0}, {"explore", 0}, {"c", 0}};
  standin::World::Get().ClearCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t slot = 0;
    EXPECT_EQ(Ask(c.name, &slot), c.valid);
    EXPECT_EQ(slot, c.valid);
  }
  // The game's own check, which refuses "ctf", never ran.
  EXPECT_THAT(CallsOf(kIsValid), ::testing::IsEmpty());
}

TEST_F(CtfGameModeString, EveryVersusMapListsCtfOnceAndOtherMapsStayAsTheyWere) {
  for (const char* cls : standin::ctf::kControllerClasses) {
    SCOPED_TRACE(cls);
    if (std::string(cls) == kCtfController) {
      EXPECT_EQ(MapTable(Defaults(cls)), kEdgeMapsAfter);
    } else {
      EXPECT_EQ(MapTable(Defaults(cls)), StockWithCtf());
    }
  }
  EXPECT_EQ(Log().count("OverrideCDO: UClass validation FAILED!"), 0u);

  // The saved copy of the defaults still refers to the old table, unchanged.
  auto& now = At<standin::TArray<std::uint8_t>>(Defaults(kCtfController), standin::ctf::offsets::kMapGameTypes);
  EXPECT_NE(now.Data, saved.Data);
  const auto old = std::exchange(now, saved);
  EXPECT_EQ(MapTable(Defaults(kCtfController)), kEdgeMaps);
  now = old;

  // The object table announced again: still one "ctf" per map.
  tarnivelle::eventmgr::instance().publish(tarnivelle::events::hook_gobjects_loaded{});
  EXPECT_EQ(MapTable(Defaults(kCtfController)), kEdgeMapsAfter);
  EXPECT_EQ(MapTable(Defaults("Class VantorGame.R_PlayerController_Base")), StockWithCtf());
}

// Runs last: the module is released here.
TEST_F(CtfGameModeString, ShutdownGivesTheGameItsOwnCheckBack) {
  tarnivelle::ModuleManager::instance().release();
  const std::int32_t index = standin::World::Get().FindFunction(kIsValid)->ObjectIndex;
  EXPECT_EQ(tarnivelle::hookmgr::instance().InternalBlockCount(index), 0);
  standin::World::Get().ClearCalls();
  EXPECT_EQ(Ask("ctf"), 0u);
  EXPECT_EQ(Ask("tdm"), 1u);
  EXPECT_EQ(CallsOf(kIsValid).size(), 2u);
}

}  // namespace
