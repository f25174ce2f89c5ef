// Achievement icons: a name that is already a package path (it holds a dot)
// is the icon path; any other name gets the game's own path.
#include <gtest/gtest.h>

#include <string>

#include "core/modulemgr/modulemgr.h"
#include "standin/gfx.h"
#include "standin/qol.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using standin::FString;
using standin::UObject;

constexpr const char* kIconPath = "Function VantorGame.R_GFx_MechMenu_Base.GetAchievementIconPath";

class AchievementIconPath : public ::testing::Test {
 protected:
  // The module's hook lives as long as the process, so the program starts
  // the game once.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_achievements_iconpath"}}));
    ASSERT_TRUE(tarnivelle::ModuleManager::instance().IsLoaded("client_achievements_iconpath"));
    menu_ = standin::World::Get().AddObject("R_GFx_MechMenu_Base Transient.R_GFx_MechMenu_Base_0");
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  // The menu's script asks for an icon's path, with a place for the result
  // or without one (the result then stays in the call's block).
  static std::string Ask(const std::string& name, bool withResult = true) {
    struct {
      FString name;
      FString result;
    } block{standin::gfx::MakeEngineString(name), {}};
    FString result{};
    standin::CallProcessInternal(menu_, standin::World::Get().FindFunction(kIconPath), &block,
                                 withResult ? &result : nullptr);
    FString& text = withResult ? result : block.result;
    const std::string out = standin::gfx::FromEngineString(text);
    standin::standin_appFree(text.Data);
    standin::standin_appFree(block.name.Data);
    return out;
  }

  static inline UObject* menu_ = nullptr;
};

TEST_F(AchievementIconPath, ADottedNameIsThePathAndAnyOtherGetsTheGames) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"TarnivelleContent.Achievements.FirstBlood", "TarnivelleContent.Achievements.FirstBlood"},
      {"a.b", "a.b"},
      {".", "."},
      {"FirstBlood", "img://UI_Achievements.Icons.FirstBlood"},
      {"Icons/First", "img://UI_Achievements.Icons.Icons/First"},
      {"", "img://UI_Achievements.Icons."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(c.name), c.path);
  }
}

TEST_F(AchievementIconPath, WithoutAResultTheGamesPathStays) {
  const std::string name = "TarnivelleContent.Achievements.FirstBlood";
  EXPECT_EQ(Ask(name, false), qol::StockIconPath(name));
}

}  // namespace
