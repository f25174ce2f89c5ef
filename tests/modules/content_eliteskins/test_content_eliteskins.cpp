// Elite skins from the built-in table, injected into the stand-in game's
// mech class B when its online subsystem starts, and the display and
// material redirects that make the game use them.
#include "modules/common/content_eliteskins/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/content_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace contenttest;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace elite = tarnivelle::modules::common::content_eliteskins;

constexpr std::size_t kSkinSize = 132;
constexpr std::size_t kStyleSize = 40;
constexpr std::size_t kStylesOfB[4] = {0x88, 0x94, 0xAC, 0xA0};
constexpr const char* kTexturePath = "Tarnivelle.EliteSkins.Vusk.Machine.Texture.";

standin::UObject* MechB() { return Defaults("Class VantorGame.R_MechInfo_B"); }
standin::UObject* MechSetup() { return Defaults("Class VantorGame.R_MechSetup"); }
standin::TArray<std::uint8_t>& Skins() { return At<standin::TArray<std::uint8_t>>(MechB(), 0xA4); }
std::uint8_t* Skin(int index) { return Skins().Data + kSkinSize * index; }
std::uint8_t* Style(int part, int index) { return At<standin::TArray<std::uint8_t>>(MechSetup(), kStylesOfB[part]).Data + kStyleSize * index; }
standin::UObject* Texture(const std::string& name) { return standin::World::Get().Find("Texture2D " + std::string(kTexturePath) + name); }

// The texture parameters a material received: "name=texture".
std::vector<std::string> TexturesOf(const standin::UObject* material) {
  standin::World& world = standin::World::Get();
  std::vector<std::string> out;
  for (const auto& call : CallsOf("Function Engine.MaterialInstanceConstant.SetTextureParameterValue", material)) {
    standin::UObject probe{};
    std::memcpy(&probe.Name.Index, call.parameters.data(), 4);
    out.push_back(world.Name(&probe) + "=" + world.Name(At<standin::UObject*>(const_cast<std::uint8_t*>(call.parameters.data()), 8)));
  }
  return out;
}

class EliteSkins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine({tarnivelle::ptr::unreal_uobject_staticconstructobject}); }
  static void TearDownTestSuite() { StopEngine(); }
  void SetUp() override {
    ModuleManager::instance().initialize();
    standin::World::Get().ClearCalls();
    standin::content::ConstructCalls().clear();
  }
  void TearDown() override { ModuleManager::instance().release(); }

  static elite::Module& LoadModule() {
    auto module = std::make_unique<elite::Module>();
    elite::Module& loaded = *module;
    ModuleManager::instance().LoadModule(std::move(module));
    EXPECT_TRUE(ModuleManager::instance().IsLoaded("common_content_eliteskins"));
    return loaded;
  }
};

TEST_F(EliteSkins, TheTablesSkinIsClonedFromItsSourceWithAMaterialOfItsOwnPerPart) {
  LoadModule();
  FireOnlineSubsystemInit();

  // Skins 11 to 31 are empty slots; 32 is the clone.
  ASSERT_EQ(Skins().Count, 33);
  for (int skin = 11; skin < 32; ++skin) {
    EXPECT_TRUE(std::all_of(Skin(skin), Skin(skin) + kSkinSize, [](std::uint8_t b) { return b == 0; })) << skin;
  }
  standin::World& world = standin::World::Get();
  standin::UObject* materialClass = world.FindClass("Class Engine.MaterialInstanceConstant");
  const auto& made = standin::content::ConstructCalls();
  ASSERT_EQ(made.size(), 3u);
  const char* sets[3][3] = {{"Vusk_Torso_DM", "Vusk_Torso_NM", "Vusk_Torso_SCD"},
                            {"Vusk_UpperLeg_DM", "Vusk_UpperLeg_NM", "Vusk_Torso_SCD"},
                            {"Vusk_LowerLeg_DM", "Vusk_LowerLeg_NM", "Vusk_Torso_SCD"}};
  const char* names[3] = {"VUSK FIELD REPAIR UPPER", "VUSK FIELD REPAIR MID", "VUSK FIELD REPAIR LOWER"};
  const char* icons[3] = {"icon_upper", "icon_mid", "icon_lower"};
  for (int part = 0; part < 3; ++part) {
    SCOPED_TRACE(part);
    EXPECT_EQ(made[part].cls, materialClass);
    EXPECT_EQ(made[part].outer, MechB());
    EXPECT_THAT(made[part].rest, ::testing::Each(0u));
    standin::UObject* material = made[part].made;
    EXPECT_EQ(At<standin::UObject*>(Skin(32), 4 * part), At<standin::UObject*>(Skin(10), 4 * part));  // mesh
    EXPECT_EQ(At<standin::UObject*>(Skin(32), 16 + 4 * part), material);
    const auto parented = CallsOf("Function Engine.MaterialInstanceConstant.SetParent", material);
    ASSERT_EQ(parented.size(), 1u);
    EXPECT_EQ(At<standin::UObject*>(const_cast<std::uint8_t*>(parented[0].parameters.data()), 0),
              At<standin::UObject*>(Skin(10), 16 + 4 * part));
    EXPECT_THAT(TexturesOf(material),
                ::testing::ElementsAre(std::string("Diffuse=") + sets[part][0], std::string("Normal=") + sets[part][1],
                                       std::string("Spec_Camo_Decal=") + sets[part][2]));
    EXPECT_EQ(Text(At<standin::FString>(Style(part, 32), 0)), names[part]);
    EXPECT_EQ(Text(At<standin::FString>(Style(part, 32), 12)), Text(At<standin::FString>(Style(part, 10), 12)));
    EXPECT_EQ(At<standin::UObject*>(Style(part, 32), 36), Texture(icons[part]));
  }
  EXPECT_EQ(At<standin::UObject*>(Skin(32), 32), made[0].made);  // the first part's material takes the shared slot
  EXPECT_EQ(0, std::memcmp(Skin(32) + 72, Skin(10) + 72, 60));

  std::vector<std::uint32_t> itemTypes;
  for (const auto& r : elite::Module::registrations()) itemTypes.push_back(r.itemType);
  EXPECT_THAT(itemTypes, ::testing::ElementsAre(8u, 9u, 11u));

  // Done once: the next start changes nothing.
  FireOnlineSubsystemInit();
  EXPECT_EQ(standin::content::ConstructCalls().size(), 3u);
  EXPECT_EQ(Skins().Count, 33);
}

TEST_F(EliteSkins, TheGameDescribesTheSourceSkinAndGetsTheSlotsMaterialBack) {
  LoadModule();
  FireOnlineSubsystemInit();
  const auto& registrations = elite::Module::registrations();
  ASSERT_EQ(registrations.size(), 3u);
  standin::World& world = standin::World::Get();

  std::int32_t seenIndex = -1;
  world.RegisterNative("Function VantorGame.R_MechSetup.GetMechPartDisplayInfo",
                       [&seenIndex](standin::UObject*, standin::UFunction*, void* params, void*) {
                         seenIndex = At<std::int32_t>(params, 4);
                       });
  struct DisplayCase {
    std::uint32_t itemType;
    std::int32_t index;
    std::int32_t seen;
  };
  for (const DisplayCase c : {DisplayCase{9, 32, 10}, DisplayCase{8, 33, 33}, DisplayCase{8, 10, 10}}) {
    std::uint8_t params[56]{};
    At<std::uint32_t>(params, 0) = c.itemType;
    At<std::int32_t>(params, 4) = c.index;
    hooktest::CallInternal(sdktest::Sdk(MechSetup()),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_MechSetup.GetMechPartDisplayInfo")), params);
    EXPECT_EQ(seenIndex, c.seen) << c.itemType << "/" << c.index;
  }

  // The game answers with the slot's own material; the module gives back the
  // material the game passed in, unless the flag says otherwise.
  auto* registered = reinterpret_cast<standin::UObject*>(registrations[0].material);
  world.RegisterNative("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride",
                       [registered](standin::UObject*, standin::UFunction*, void*, void* result) {
                         *static_cast<standin::UObject**>(result) = registered;
                       });
  standin::UObject* passed = world.AddObject("MaterialInstanceConstant EliteTest.Passed");
  struct MaterialCase {
    std::uint32_t flag;
    std::int32_t skin;
    standin::UObject* expected;
  };
  for (const MaterialCase c : {MaterialCase{0, 32, passed}, MaterialCase{1, 32, registered}, MaterialCase{0, 31, registered}}) {
    std::uint8_t params[16]{};
    At<standin::UObject*>(params, 0) = passed;
    At<std::int32_t>(params, 4) = c.skin;
    At<std::uint32_t>(params, 8) = c.flag;
    standin::UObject* result = nullptr;
    hooktest::CallInternal(sdktest::Sdk(MechB()),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride")),
                           params, &result);
    EXPECT_EQ(result, c.expected) << c.flag << "/" << c.skin;
  }
}

TEST_F(EliteSkins, AMissingTextureIsSkippedAndBadRowsAreRefused) {
  standin::World& world = standin::World::Get();
  standin::UObject* diffuse = Texture("Vusk_Torso_DM");
  world.RemoveFromTable(diffuse);
  elite::Module& module = LoadModule();
  LogCapture log;
  FireOnlineSubsystemInit();
  world.AddObject("Texture2D " + std::string(kTexturePath) + "Vusk_Torso_DM");
  EXPECT_EQ(log.count(std::string("content_eliteskins: texture '") + kTexturePath +
                      "Vusk_Torso_DM' is not loaded; retaining the source texture."), 1u);
  const auto& made = standin::content::ConstructCalls();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_THAT(TexturesOf(made[0].made), ::testing::ElementsAre("Normal=Vusk_Torso_NM", "Spec_Camo_Decal=Vusk_Torso_SCD"));
  EXPECT_EQ(Skins().Count, 33);  // the slot of an earlier run is reused

  struct Row {
    std::uint32_t source, skin;
    const char* guard;
  };
  for (const Row r : {Row{32, 32, "GUARD_NOASSERT: (typeIndex >= 3 || partIndex >= 4 || sourceIndex == skinIndex)"},
                      Row{10, 256, "GUARD_NOASSERT: (skinIndex > 255)"}}) {
    LogCapture guard;
    EXPECT_FALSE(module.InjectEliteSkin(1, 0, r.source, r.skin, L"X", "", {}));
    ASSERT_EQ(guard.lines().size(), 1u);
    EXPECT_EQ(guard.lines()[0].text.rfind(r.guard, 0), 0u) << guard.lines()[0].text;
  }
}

}  // namespace
