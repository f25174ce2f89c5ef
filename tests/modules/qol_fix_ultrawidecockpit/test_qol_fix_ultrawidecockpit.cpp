// The cockpit's field of view on wide screens: which cockpit is changed for
// which aspect, and the configured value kept within its bounds.
#include "modules/client/qol_fix_ultrawidecockpit/module.h"

#include <gtest/gtest.h>

#include <optional>

#include "cfgmgr/config_files.h"
#include "core/cfgmgr/cfgmgr.h"
#include "core/modulemgr/modulemgr.h"
#include "support/log_capture.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;
using tarnivelle::cfgmgr;

// The two hook targets, one on the pawn's first-person mesh creation and one on the preview
// cockpit's setup; the tests expect each to apply the field of view through its own hook.
constexpr const char* kCreateMeshes = "Function VantorGame.R_Pawn.CreateFirstPersonSMCs";
constexpr const char* kSetupPreview = "Function VantorGame.R_PreviewCockpit.SetupCockpit";

class UltrawideCockpit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine(); }
  void TearDown() override {
    ModuleManager::instance().release();
    cfgmgr::instance().release();
    tarnivelle::testing::RemoveConfigFiles();
  }

  // The module as start-up loads it, with "fov" set to `fov` (or absent).
  static void Load(std::optional<std::string> fov) {
    // Files and config from an earlier Load are removed before writing, so one case's value cannot
    // leak into the next.
    tarnivelle::testing::RemoveConfigFiles();
    cfgmgr::instance().release();
    // When fov is absent the file still exists but holds only an unrelated section, so the module
    // sees the key missing rather than the file; the absent case expects 85.
    tarnivelle::testing::WriteConfigFile(
        "settings.ini", fov ? "[vantor.cockpit_fov_fix]\r\nfov=" + *fov + "\r\n" : "[vantor.other]\r\nfov=1\r\n");
    ASSERT_TRUE(cfgmgr::instance().load_file("tarnivelle.settings", "settings.ini"));
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(
        std::make_unique<tarnivelle::modules::client::qol_fix_ultrawidecockpit::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_qol_fix_ultrawidecockpit"));
  }

  // Both cockpits set up as the game does; what each mesh got.
  static std::vector<std::pair<standin::UObject*, float>> SetUpCockpits(const Cockpit& c) {
    // Clearing recorded calls first means FovCalls returns only what these two setups produced.
    standin::World::Get().ClearCalls();
    CallInternal(c.pawn, kCreateMeshes);
    CallInternal(c.preview, kSetupPreview);
    return FovCalls();
  }
};

struct ScreenCase {
  const char* name;
  std::int32_t resX, resY;
  std::optional<std::string> fov;
  std::optional<float> firstPerson;  // nothing: not touched
  std::optional<float> preview;
};
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class Screens : public UltrawideCockpit, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(Screens, GivesTheClampedFieldOfViewToTheCockpitsOfWideScreens) {
  const ScreenCase& c = GetParam();
  Load(c.fov);
  const Cockpit cockpit = BuildCockpit(c.resX, c.resY);
  std::vector<std::pair<standin::UObject*, float>> expected;
  // A changed first-person cockpit gives two calls with the same value, the pawn's cockpit mesh
  // first and then its first-person mesh; the vector comparison also checks this order, with the
  // preview mesh last.
  if (c.firstPerson) {
    expected.emplace_back(cockpit.pawn_cockpit_mesh, *c.firstPerson);
    expected.emplace_back(cockpit.first_person_mesh, *c.firstPerson);
  }
  if (c.preview) expected.emplace_back(cockpit.preview_cockpit_mesh, *c.preview);
  EXPECT_EQ(SetUpCockpits(cockpit), expected);
}

// Worked cases: 1920/1080 is about 1.78, below 2, so nothing changes; 2560/1280 is exactly 2 and
// only the first-person cockpit gets 90; 3440/1440 is about 2.39, clamped into 70..95; 3840/1280
// is exactly 3 and still clamps 100 to 95; 5760/1080 is about 5.33 and clamps 110 to 105.
INSTANTIATE_TEST_SUITE_P(
    Aspects, Screens,
    ::testing::Values(ScreenCase{"below_2", 1920, 1080, "110", std::nullopt, std::nullopt},
                      ScreenCase{"exactly_2", 2560, 1280, "90", 90.0f, std::nullopt},
                      ScreenCase{"between_2_and_3_above_clamp", 3440, 1440, "110", 95.0f, 95.0f},
                      ScreenCase{"between_2_and_3_below_clamp", 3440, 1440, "60", 70.0f, 70.0f},
                      ScreenCase{"between_2_and_3_inside", 3440, 1440, "80.5", 80.5f, 80.5f},
                      ScreenCase{"between_2_and_3_absent", 3440, 1440, std::nullopt, 85.0f, 85.0f},
                      ScreenCase{"exactly_3", 3840, 1280, "100", 95.0f, 95.0f},
                      ScreenCase{"above_3_above_clamp", 5760, 1080, "110", 105.0f, 105.0f},
                      ScreenCase{"above_3_inside", 5760, 1080, "100", 100.0f, 100.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UltrawideCockpit, AScreenWithoutHeightLogsAndChangesNothing) {
  Load("90");
  // A height of zero gives no aspect; each hook hits the guard, so the line is logged twice and no
  // mesh gets a value.
  const Cockpit cockpit = BuildCockpit(3440, 0);
  tarnivelle::testing::LogCapture capture;
  EXPECT_TRUE(SetUpCockpits(cockpit).empty());
  EXPECT_EQ(capture.count_containing("GUARD_NOASSERT: (settings->CurrentResY <= 0)"), 2u);
}

TEST_F(UltrawideCockpit, APawnNotControlledByAPlayerIsNeverChanged) {
  Load("90");
  // Built with false, as the test name describes a pawn not controlled by a player; the hook asks
  // IsHumanControlled exactly once and stops before any field of view call.
  const Cockpit cockpit = BuildCockpit(3440, 1440, false);
  standin::World::Get().ClearCalls();
  CallInternal(cockpit.pawn, kCreateMeshes);
  EXPECT_TRUE(FovCalls().empty());
  EXPECT_EQ(CallsOf("Function Engine.Pawn.IsHumanControlled").size(), 1u);
}

TEST_F(UltrawideCockpit, ShutdownCancelsBothHooks) {
  Load("90");
  // After release neither hook fires, so both setups leave every mesh untouched.
  ModuleManager::instance().release();
  EXPECT_TRUE(SetUpCockpits(BuildCockpit(3440, 1440)).empty());
}

}  // namespace
