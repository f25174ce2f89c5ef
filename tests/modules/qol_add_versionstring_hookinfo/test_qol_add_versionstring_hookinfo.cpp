// The menus' version text: the game's own version, three blanks, a dash,
// three blanks and this build's tag.
#include <gtest/gtest.h>

#include <string>

#include "core/modulemgr/modulemgr.h"
#include "standin/gfx.h"
#include "standin/qol.h"
#include "support/build_tag.h"
#include "support/standin_host.h"

namespace {

namespace qol = standin::qol;
using standin::FString;
using standin::UObject;

constexpr const char* kVersion = "Function VantorGame.R_GFx_MechMenu_Base.GetVersionString";

class VersionText : public ::testing::Test {
 protected:
  // The module's hook lives as long as the process, so the program starts
  // the game once.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_qol_add_versionstring_hookinfo"}}));
    ASSERT_TRUE(tarnivelle::ModuleManager::instance().IsLoaded("client_qol_add_versionstring_hookinfo"));
    menu_ = standin::World::Get().AddObject("R_GFx_MechMenu_Base Transient.R_GFx_MechMenu_Base_0");
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }
  void TearDown() override { qol::SetVersionText(qol::kStockVersionText); }

  // The menu's script asks for the text, with a place for the result or
  // without one (the result then stays in the call's block).
  static std::string Ask(bool withResult) {
    FString block[1] = {};
    FString result{};
    standin::CallProcessInternal(menu_, standin::World::Get().FindFunction(kVersion), block,
                                 withResult ? &result : nullptr);
    FString& text = withResult ? result : block[0];
    const std::string out = standin::gfx::FromEngineString(text);
    standin::standin_appFree(text.Data);
    return out;
  }

  static inline UObject* menu_ = nullptr;
};

TEST_F(VersionText, TheGamesVersionIsFollowedByTheBuildTag) {
  const std::string tag = tarnivelle::testing::BuildTag();
  ASSERT_FALSE(tag.empty());
  struct Case {
    const char* game;
    std::string shown;
  };
  const Case cases[] = {
      {"1.2", "1.2   -   " + tag},
      {"", "   -   " + tag},
      {"12179 (a much longer version text than the tag)", "12179 (a much longer version text than the tag)   -   " + tag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    qol::SetVersionText(c.game);
    EXPECT_EQ(Ask(true), c.shown);
    EXPECT_EQ(Ask(true), c.shown);  // once per call, never twice
  }
}

TEST_F(VersionText, WithoutAResultThereIsNothingToChange) {
  EXPECT_EQ(Ask(false), "1.2");
}

}  // namespace
