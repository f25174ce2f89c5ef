// The join guide against the stand-in's main menu: the game opens its
// matchmaking menu and runs frames through UpdateDataForUI, and the Deploy
// page is read back from the menu model. The guide shows once per process,
// so the cases run in this order and share it.
#include "modules/client/qol_add_jointutorial/module.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>

#include "core/modulemgr/modulemgr.h"
#include "standin/coop.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using namespace standin::coop;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace gfx = standin::gfx;
using JoinTutorial = tarnivelle::modules::client::qol_add_jointutorial::Module;

// The title the single education card is expected to carry.
constexpr const char* kCardTitle = "QUICK GUIDE: STARTING & JOINING GAMES";

// wcsncpy copies at most one less than the buffer's length, so the last slot is never written; a
// shorter text is padded with zeros, which clears any tail left by a longer command line from an
// earlier case.
void SetCommandLine(const wchar_t* text) {
  std::wcsncpy(standin::standin_GCmdLine, text, std::size(standin::standin_GCmdLine) - 1);
}

// Reads the desc text of one button-bar renderer; at() throws if the index is past the end of the
// element list.
std::string Desc(const DeployPage& page, std::size_t renderer) {
  return page.renderers->elements.at(renderer).object->Get("data.desc").ToText();
}

class JoinGuide : public ::testing::Test {
 protected:
  // The host starts once for the whole suite with only this module, so the guide's
  // once-per-process state carries from one case into the next in the order they are written.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_qol_add_jointutorial"}}));
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }
  // Every case starts without the switch, so only the first test's own command lines turn the
  // guide off.
  void SetUp() override { SetCommandLine(L"VantorGame.exe -seekfreeloading"); }
};

TEST_F(JoinGuide, TheSwitchLeavesTheDeployPageUntouched) {
  const DeployPage page = BuildDeployPage();
  const std::string before = gfx::Snapshot(gfx::Root(page.menu));
  // Both the dash form and the slash form with other letter case must turn the guide off;
  // comparing snapshots after several frames shows that nothing on the page changed and that no
  // card was raised.
  for (const wchar_t* commandLine : {L"VantorGame.exe -nojointutorial", L"VantorGame.exe -seekfreeloading /NoJoinTutorial"}) {
    SetCommandLine(commandLine);
    OpenMatchmaking(page.menu);
    for (int frame = 0; frame < 4; ++frame) UpdateFrame(page.menu, 0.3f);
    EXPECT_EQ(gfx::Snapshot(gfx::Root(page.menu)), before);
  }
  EXPECT_TRUE(EducationCards().empty());
}

TEST_F(JoinGuide, ABrokenButtonBarIsReportedOncePerOpeningAndShutdownStopsTheTries) {
  const DeployPage page = BuildDeployPage();
  // Seventeen renderers push the count past the 16 the guard allows, so each opening logs one
  // guard line no matter how many frames follow.
  page.renderers->elements.resize(17);
  LogCapture log;
  OpenMatchmaking(page.menu);
  for (int frame = 0; frame < 5; ++frame) UpdateFrame(page.menu, 0.3f);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (count < 0 || count > 16)"), 1u);
  OpenMatchmaking(page.menu);
  for (int frame = 0; frame < 5; ++frame) UpdateFrame(page.menu, 0.3f);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (count < 0 || count > 16)"), 2u);

  // After release the module makes no more tries, so the count stays at 2 through another opening.
  ModuleManager::instance().release();
  OpenMatchmaking(page.menu);
  for (int frame = 0; frame < 5; ++frame) UpdateFrame(page.menu, 0.3f);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (count < 0 || count > 16)"), 2u);

  // The module is loaded again so that the later cases in this suite still have it running.
  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(std::make_unique<JoinTutorial>());
  ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_qol_add_jointutorial"));
}

TEST_F(JoinGuide, TheGuideWaitsForTheDeployPageAndItsControlsThenShowsOnce) {
  DeployPage page = BuildDeployPage();
  // On the home page with region 0, the frames after opening must leave the page exactly as it
  // was.
  page.active_nav->SetMember("key", gfx::Value::String("navHome"));
  page.region->SetMember("selectedIndex", gfx::Value::Number(0));
  const std::string before = gfx::Snapshot(gfx::Root(page.menu));
  OpenMatchmaking(page.menu);
  UpdateFrame(page.menu, 0.016f);
  UpdateFrame(page.menu, 0.3f);
  EXPECT_EQ(gfx::Snapshot(gfx::Root(page.menu)), before);

  // On the Deploy page without a region chosen: the browser button is
  // framed and the buttons renamed, but the card waits.
  page.active_nav->SetMember("key", gfx::Value::String("navDeploy"));
  // Once the key is navDeploy, one frame renames the first three buttons and attaches the border,
  // even though no region is chosen yet.
  UpdateFrame(page.menu, 0.3f);
  EXPECT_EQ(Desc(page, 0), "PLAY AGAINST HUMANS");
  EXPECT_EQ(Desc(page, 1), "PLAY AGAINST BOTS");
  EXPECT_EQ(Desc(page, 2), "TRAINING");
  const gfx::Value border = page.loaded_panel->Member("__tarnivelleJoin_browserButton");
  ASSERT_TRUE(border.IsObject());
  EXPECT_EQ(border.object->class_name, "ActiveControlIndicator");
  // The border is attached at the depth the panel reports, under a fixed instance name that the
  // module can look up again.
  EXPECT_EQ(page.loaded_panel->calls, std::vector<std::string>({"getNextHighestDepth()",
                                                                 "attachMovie(ActiveControlIndicator, __tarnivelleJoin_browserButton, 7)"}));
  EXPECT_EQ(border.object->Member("_x").ToNumber(), 97.0);
  EXPECT_EQ(border.object->Member("_y").ToNumber(), 47.0);
  EXPECT_EQ(border.object->Member("_width").ToNumber(), 126.0);
  EXPECT_EQ(border.object->Member("_height").ToNumber(), 36.0);
  EXPECT_FALSE(border.object->Member("tabEnabled").ToBool());
  // Only the kind of tabChildren is checked: it must be a boolean, whatever its value.
  EXPECT_EQ(border.object->Member("tabChildren").kind, gfx::Value::Kind::Boolean);
  // The browser button keeps a link to its own border, the same object attached to the panel.
  EXPECT_EQ(page.browser_button->Member("__tarnivelleJoinBorder").object, border.object);
  EXPECT_TRUE(EducationCards().empty());

  // A tutorial in progress holds the card back.
  page.region->SetMember("selectedIndex", gfx::Value::Number(2));
  page.tutorial_manager->SetMember("inProgress", gfx::Value::Bool(true));
  UpdateFrame(page.menu, 0.3f);
  EXPECT_TRUE(EducationCards().empty());

  // Tries come every 0.25 s of frame time: the third short frame tries.
  page.tutorial_manager->SetMember("inProgress", gfx::Value::Bool(false));
  // The frame times add up to 0.1, then 0.2, both under 0.25, so no try is made; the third frame
  // brings the total to 0.3 and the card appears.
  UpdateFrame(page.menu, 0.1f);
  UpdateFrame(page.menu, 0.1f);
  EXPECT_TRUE(EducationCards().empty());
  UpdateFrame(page.menu, 0.1f);
  ASSERT_EQ(EducationCards().size(), 1u);

  const EducationCard& card = EducationCards()[0];
  EXPECT_EQ(card.menu, page.menu);
  EXPECT_EQ(card.title, kCardTitle);
  EXPECT_EQ(card.kind, 0);
  EXPECT_EQ(card.extra, "");
  ASSERT_NE(card.labels, nullptr);
  ASSERT_EQ(card.labels->elements.size(), 3u);
  struct Label {
    gfx::AsRef control;
    const char* message;
    double x_offset;
    double y_offset;
    double text_width;
  };
  // The first two labels point at the first two renderers and the third at the region control,
  // each with its own offsets and text width.
  const Label expected[] = {
      {page.renderers->elements[0].object, "PLAY AGAINST HUMANS", -190, 24, 180},
      {page.renderers->elements[1].object, "PLAY AGAINST BOTS", -190, 24, 180},
      {page.region, "QUEUE & SERVERLIST IS PER REGION", -240, -104, 280},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].message);
    const gfx::AsRef label = card.labels->elements[i].object;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Member("control").object, expected[i].control);
    EXPECT_EQ(label->Member("message").ToText(), expected[i].message);
    EXPECT_EQ(label->Member("target").ToText(), "");
    EXPECT_EQ(label->Member("xOffset").ToNumber(), expected[i].x_offset);
    EXPECT_EQ(label->Member("yOffset").ToNumber(), expected[i].y_offset);
    EXPECT_EQ(label->Member("textWidth").ToNumber(), expected[i].text_width);
    EXPECT_EQ(label->Member("controlLineOffset").ToNumber(), 0.0);
    EXPECT_EQ(label->Member("textLineOffset").ToNumber(), 0.0);
    EXPECT_TRUE(label->Member("controlLineVertical").ToBool());
    EXPECT_TRUE(label->Member("textLineVertical").ToBool());
  }

  // Never again in this run: not on later frames, not on a new opening.
  for (int frame = 0; frame < 4; ++frame) UpdateFrame(page.menu, 0.3f);
  OpenMatchmaking(page.menu);
  const DeployPage fresh = BuildDeployPage();
  OpenMatchmaking(fresh.menu);
  for (int frame = 0; frame < 4; ++frame) UpdateFrame(fresh.menu, 0.3f);
  EXPECT_EQ(EducationCards().size(), 1u);
  EXPECT_EQ(Desc(fresh, 0), "VERSUS");
}

}  // namespace
