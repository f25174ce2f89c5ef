// A game build without one of the eleven controller classes: that class is
// skipped and the other ten still list "ctf" for their versus maps.
#include <gtest/gtest.h>

#include "modules/ctf_fixture.h"

namespace {

using namespace ctftest;

constexpr const char* kMissing = "Class VantorGame.R_DebugDemoSpec";
standin::UObject* missingDefaults = nullptr;

class CtfMissingController : public CtfSuite {
 protected:
  static void SetUpTestSuite() {
    StartGame({"common_ctf_add_gamemodestring"}, [](standin::World& world) {
      missingDefaults = Defaults(kMissing);
      world.RemoveFromTable(world.FindClass(kMissing));
    });
  }
};

TEST_F(CtfMissingController, OnlyTheMissingClassIsSkipped) {
  for (const char* cls : standin::ctf::kControllerClasses) {
    SCOPED_TRACE(cls);
    standin::UObject* defaults = std::string(cls) == kMissing ? missingDefaults : Defaults(cls);
    const auto maps = standin::ctf::MapTable(defaults);
    ASSERT_EQ(maps.size(), standin::ctf::StockMaps().size());
    EXPECT_EQ(maps[0].types, std::string(cls) == kMissing ? "tdm, dm" : "tdm, dm, ctf");
  }
  EXPECT_EQ(Log().count("OverrideCDO: UClass validation FAILED!"), 1u);
}

}  // namespace
