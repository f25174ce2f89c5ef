// Elite skins from the built-in table, injected into the stand-in game's
// mech class B when its online subsystem starts, and the display and
// material redirects that make the game use them.
#include "modules/common/content_eliteskins/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "modules/content_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace contenttest;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace elite = tarnivelle::modules::common::content_eliteskins;

// Skin records in a mech class's skin array sit 132 bytes apart, so Skin(32) starts 4224 bytes
// into the array data.
constexpr std::size_t kSkinSize = 132;
// Style records sit 40 bytes apart, so Style(part, 32) starts 1280 bytes into that part's style
// array.
constexpr std::size_t kStyleSize = 40;
// Byte offsets of class B's four per-part style arrays in the setup defaults, indexed by part;
// Style() picks the array by this offset and then the record by kStyleSize.
constexpr std::size_t kStylesOfB[4] = {0x88, 0x94, 0xAC, 0xA0};
// Prefix of the elite textures' object paths; Texture() puts "Texture2D " in front and a short
// name such as "Vusk_Torso_DM" after it before looking the object up in the world.
constexpr const char* kTexturePath = "Tarnivelle.EliteSkins.Vusk.Machine.Texture.";

standin::UObject* MechB() { return Defaults("Class VantorGame.R_MechInfo_B"); }
standin::UObject* MechSetup() { return Defaults("Class VantorGame.R_MechSetup"); }
// The skin array sits at offset 0xA4 of the class B defaults; a later test reads class C's array
// at the same offset.
standin::TArray<std::uint8_t>& Skins() { return At<standin::TArray<std::uint8_t>>(MechB(), 0xA4); }
// Points into the live array data, so a pointer taken before the array grows is not reused after
// it.
std::uint8_t* Skin(int index) { return Skins().Data + kSkinSize * index; }
std::uint8_t* Style(int part, int index) { return At<standin::TArray<std::uint8_t>>(MechSetup(), kStylesOfB[part]).Data + kStyleSize * index; }
standin::UObject* Texture(const std::string& name) { return standin::World::Get().Find("Texture2D " + std::string(kTexturePath) + name); }

// The texture parameters a material received: "name=texture".
std::vector<std::string> TexturesOf(const standin::UObject* material) {
  standin::World& world = standin::World::Get();
  std::vector<std::string> out;
  // Each recorded SetTextureParameterValue call on the material yields one entry, in call order,
  // so ElementsAre below also checks the order in which the module set them.
  for (const auto& call : CallsOf("Function Engine.MaterialInstanceConstant.SetTextureParameterValue", material)) {
    standin::UObject probe{};
    // The first four parameter bytes are a name index; copying it into a zeroed probe object lets
    // world.Name render it as text.
    std::memcpy(&probe.Name.Index, call.parameters.data(), 4);
    // The texture pointer is read at byte 8 of the same parameter block.
    out.push_back(world.Name(&probe) + "=" + world.Name(At<standin::UObject*>(const_cast<std::uint8_t*>(call.parameters.data()), 8)));
  }
  return out;
}

// The script functions called on an object, in order, without their class.
std::vector<std::string> CallsOn(const standin::UObject* object) {
  standin::World& world = standin::World::Get();
  std::vector<std::string> out;
  // Walks every recorded call in order and keeps only the function names, so the retry test can
  // compare the exact sequence made on one material.
  for (const auto& call : world.Calls()) {
    if (call.object == object) out.push_back(world.Name(call.function));
  }
  return out;
}

class EliteSkins : public ::testing::Test {
 protected:
  // The engine is started once for the whole suite with the StaticConstructObject pointer loaded,
  // which the module needs to create materials; objects and rooting therefore persist from test to
  // test.
  static void SetUpTestSuite() { StartEngine({tarnivelle::ptr::unreal_uobject_staticconstructobject}); }
  static void TearDownTestSuite() { StopEngine(); }
  // Each test starts with a fresh manager and empty call and construct logs, so the counts checked
  // below belong to that test alone.
  void SetUp() override {
    ModuleManager::instance().initialize();
    standin::World::Get().ClearCalls();
    standin::content::ConstructCalls().clear();
  }
  void TearDown() override { ModuleManager::instance().release(); }

  // Keeps a reference before ownership moves to the manager; it stays usable until TearDown
  // releases the module.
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
  // The online subsystem's start is what runs the table's injection.
  FireOnlineSubsystemInit();

  // Skins 11 to 31 are empty slots; 32 is the clone.
  ASSERT_EQ(Skins().Count, 33);
  for (int skin = 11; skin < 32; ++skin) {
    EXPECT_TRUE(std::all_of(Skin(skin), Skin(skin) + kSkinSize, [](std::uint8_t b) { return b == 0; })) << skin;
  }
  standin::World& world = standin::World::Get();
  standin::UObject* materialClass = world.FindClass("Class Engine.MaterialInstanceConstant");
  const auto& made = standin::content::ConstructCalls();
  // One material per part: parts 0, 1 and 2 of class B have rows, part 3 has none.
  ASSERT_EQ(made.size(), 3u);
  // All three parts take the torso's Spec_Camo_Decal texture; only Diffuse and Normal differ by
  // part.
  const char* sets[3][3] = {{"Vusk_Torso_DM", "Vusk_Torso_NM", "Vusk_Torso_SCD"},
                            {"Vusk_UpperLeg_DM", "Vusk_UpperLeg_NM", "Vusk_Torso_SCD"},
                            {"Vusk_LowerLeg_DM", "Vusk_LowerLeg_NM", "Vusk_Torso_SCD"}};
  const char* names[3] = {"VUSK FIELD REPAIR UPPER", "VUSK FIELD REPAIR MID", "VUSK FIELD REPAIR LOWER"};
  const char* icons[3] = {"icon_upper", "icon_mid", "icon_lower"};
  for (int part = 0; part < 3; ++part) {
    SCOPED_TRACE(part);
    EXPECT_EQ(made[part].cls, materialClass);
    EXPECT_EQ(made[part].outer, MechB());
    // Every remaining construct argument must be zero.
    EXPECT_THAT(made[part].rest, ::testing::Each(0u));
    standin::UObject* material = made[part].made;
    // Meshes sit at bytes 0, 4 and 8 of a record and are copied from source skin 10; materials
    // follow at 16 + 4 * part, so part 2's is at 24.
    EXPECT_EQ(At<standin::UObject*>(Skin(32), 4 * part), At<standin::UObject*>(Skin(10), 4 * part));  // mesh
    EXPECT_EQ(At<standin::UObject*>(Skin(32), 16 + 4 * part), material);
    const auto parented = CallsOf("Function Engine.MaterialInstanceConstant.SetParent", material);
    ASSERT_EQ(parented.size(), 1u);
    // Each new material's parent is the source skin's material for the same part, so everything
    // not overridden comes from the source.
    EXPECT_EQ(At<standin::UObject*>(const_cast<std::uint8_t*>(parented[0].parameters.data()), 0),
              At<standin::UObject*>(Skin(10), 16 + 4 * part));
    EXPECT_THAT(TexturesOf(material),
                ::testing::ElementsAre(std::string("Diffuse=") + sets[part][0], std::string("Normal=") + sets[part][1],
                                       std::string("Spec_Camo_Decal=") + sets[part][2]));
    // Style record layout as used here: display name FString at 0, an FString at 12 copied from
    // the source style, icon pointer at 36.
    EXPECT_EQ(Text(At<standin::FString>(Style(part, 32), 0)), names[part]);
    EXPECT_EQ(Text(At<standin::FString>(Style(part, 32), 12)), Text(At<standin::FString>(Style(part, 10), 12)));
    EXPECT_EQ(At<standin::UObject*>(Style(part, 32), 36), Texture(icons[part]));
  }
  // What the slots use is kept from the engine's garbage collection.
  for (int part = 0; part < 3; ++part) {
    SCOPED_TRACE(part);
    // Rooting is checked on the new materials and on every icon and texture they reference.
    EXPECT_TRUE(world.IsRooted(made[part].made));
    EXPECT_TRUE(world.IsRooted(Texture(icons[part])));
    for (const char* texture : sets[part]) EXPECT_TRUE(world.IsRooted(Texture(texture))) << texture;
  }
  EXPECT_EQ(At<standin::UObject*>(Skin(32), 32), made[0].made);  // the first part's material takes the shared slot
  // Bytes 72 to 131, the last 60 of the 132-byte record, are copied unchanged from source skin 10.
  EXPECT_EQ(0, std::memcmp(Skin(32) + 72, Skin(10) + 72, 60));

  std::vector<std::uint32_t> itemTypes;
  for (const auto& r : elite::Module::registrations()) itemTypes.push_back(r.itemType);
  // Registrations follow part order, one item type per part.
  EXPECT_THAT(itemTypes, ::testing::ElementsAre(8u, 9u, 11u));

  // Done once: the next start changes nothing.
  FireOnlineSubsystemInit();
  // ConstructCalls was not cleared, so still three means the second start created nothing.
  EXPECT_EQ(standin::content::ConstructCalls().size(), 3u);
  EXPECT_EQ(Skins().Count, 33);
}

TEST_F(EliteSkins, TheGameDescribesTheSourceSkinAndGetsTheSlotsMaterialBack) {
  LoadModule();
  FireOnlineSubsystemInit();
  const auto& registrations = elite::Module::registrations();
  ASSERT_EQ(registrations.size(), 3u);
  standin::World& world = standin::World::Get();

  // The native runs after the module's hook and records the index the game function actually
  // received at byte 4 of the parameters.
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
  // Item type 10 (class B's part 3) has no slot 32 of ours.
  for (const DisplayCase c : {DisplayCase{9, 32, 10}, DisplayCase{8, 33, 33}, DisplayCase{8, 10, 10}, DisplayCase{10, 32, 32}}) {
    // The parameter block is zero-filled; only the item type at byte 0 and the index at byte 4 are
    // set.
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
  // Flag 0 on slot 32 swaps the game's answer for the material passed in; flag 1, or slot 31,
  // leaves the game's answer as it is.
  for (const MaterialCase c : {MaterialCase{0, 32, passed}, MaterialCase{1, 32, registered}, MaterialCase{0, 31, registered}}) {
    std::uint8_t params[16]{};
    // Layout: material passed in at byte 0, skin index at byte 4, flag at byte 8.
    At<standin::UObject*>(params, 0) = passed;
    At<std::int32_t>(params, 4) = c.skin;
    At<std::uint32_t>(params, 8) = c.flag;
    standin::UObject* result = nullptr;
    hooktest::CallInternal(sdktest::Sdk(MechB()),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride")),
                           params, &result);
    EXPECT_EQ(result, c.expected) << c.flag << "/" << c.skin;
  }
  // Another class's slot 32 is not ours, and neither is another material.
  standin::UObject* other = world.AddObject("MaterialInstanceConstant EliteTest.Other");
  struct OwnerCase {
    standin::UObject* object;
    standin::UObject* returned;
  };
  // Class A's slot 32 answered with our material, and class B's slot 32 answered with a material
  // that is not ours, both come back untouched.
  for (const OwnerCase c : {OwnerCase{Defaults("Class VantorGame.R_MechInfo_A"), registered}, OwnerCase{MechB(), other}}) {
    world.RegisterNative("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride",
                         [c](standin::UObject*, standin::UFunction*, void*, void* result) {
                           *static_cast<standin::UObject**>(result) = c.returned;
                         });
    std::uint8_t params[16]{};
    At<standin::UObject*>(params, 0) = passed;
    At<std::int32_t>(params, 4) = 32;
    standin::UObject* result = nullptr;
    hooktest::CallInternal(sdktest::Sdk(c.object),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride")),
                           params, &result);
    EXPECT_EQ(result, c.returned) << world.FullName(c.object);
  }
}

TEST_F(EliteSkins, AMissingTextureIsSkippedAndBadRowsAreRefused) {
  standin::World& world = standin::World::Get();
  standin::UObject* diffuse = Texture("Vusk_Torso_DM");
  // Taking the torso diffuse out of the lookup table before the run makes part 0's first override
  // fail.
  world.RemoveFromTable(diffuse);
  elite::Module& module = LoadModule();
  LogCapture log;
  FireOnlineSubsystemInit();
  // A texture of that name is put back because the world is shared by the whole suite and later
  // tests look it up.
  world.AddObject("Texture2D " + std::string(kTexturePath) + "Vusk_Torso_DM");
  EXPECT_EQ(log.count(std::string("content_eliteskins: texture '") + kTexturePath +
                      "Vusk_Torso_DM' is not loaded; retaining the source texture."), 1u);
  const auto& made = standin::content::ConstructCalls();
  ASSERT_EQ(made.size(), 3u);
  // Part 0's material gets only two textures; its diffuse stays the parent's.
  EXPECT_THAT(TexturesOf(made[0].made), ::testing::ElementsAre("Normal=Vusk_Torso_NM", "Spec_Camo_Decal=Vusk_Torso_SCD"));
  EXPECT_EQ(Skins().Count, 33);  // the slot of an earlier run is reused

  struct Row {
    std::uint32_t source, skin;
    const char* guard;
  };
  // Refused rows: a source equal to its skin (32 and 32), and a skin index of 256, one past the
  // largest one-byte value.
  for (const Row r : {Row{32, 32, "GUARD_NOASSERT: (typeIndex >= 3 || partIndex >= 4 || sourceIndex == skinIndex)"},
                      Row{10, 256, "GUARD_NOASSERT: (skinIndex > 0xffui8)"}}) {
    LogCapture guard;
    // Type index 1, part 0: each row returns false and writes exactly one guard line, matched by
    // its prefix through rfind(..., 0).
    EXPECT_FALSE(module.InjectEliteSkin(1, 0, r.source, r.skin, L"X", "", {}));
    ASSERT_EQ(guard.lines().size(), 1u);
    EXPECT_EQ(guard.lines()[0].text.rfind(r.guard, 0), 0u) << guard.lines()[0].text;
  }
}

// One row called directly, for class C: what it cannot use is logged and
// the source's own is kept, and the new record's values come from the
// source's, each unset one from its shared default.
TEST_F(EliteSkins, ARowKeepsWhatItCannotReplaceFromItsSource) {
  elite::Module& module = LoadModule();
  standin::UObject* mechC = Defaults("Class VantorGame.R_MechInfo_C");
  auto& skins = At<standin::TArray<std::uint8_t>>(mechC, 0xA4);
  // Source record 3 of class C; the new record is created at index 40, which grows the array to
  // 41.
  std::uint8_t* source = skins.Data + kSkinSize * 3;
  // Five values per group: a shared default, then parts 0 to 3, with zero meaning unset, so part
  // 1's zero becomes 0x100 and part 3 keeps 0x113.
  const std::uint32_t valuesA[5] = {0x100, 0, 0x111, 0, 0x113};  // shared, then parts 0 to 3
  const std::uint32_t valuesB[5] = {0x200, 0x210, 0, 0, 0};
  std::memcpy(source + 32, valuesA, sizeof valuesA);
  std::memcpy(source + 52, valuesB, sizeof valuesB);
  const std::string normal = std::string(kTexturePath) + "Vusk_Torso_NM";
  // Four overrides that cannot be used: an empty parameter name, a null texture, an unknown
  // parameter and an unloaded texture, one log line each.
  const elite::TextureOverride unusable[] = {
      {"", normal.c_str()}, {"Normal", nullptr}, {"NoSuchParameterAnywhere", normal.c_str()}, {"Diffuse", "EliteTest.Missing"}};

  LogCapture log;
  // An empty display name and an icon that is not loaded; the row is still accepted.
  EXPECT_TRUE(module.InjectEliteSkin(2, 1, 3, 40, L"", "EliteTest.NoIcon", unusable));
  EXPECT_THAT(ContentLines(log),
              ::testing::ElementsAre(
                  "content_eliteskins: icon 'EliteTest.NoIcon' is not loaded; retaining the source icon.",
                  "content_eliteskins: invalid texture override for skin 40; retaining the source texture.",
                  "content_eliteskins: invalid texture override for skin 40; retaining the source texture.",
                  "content_eliteskins: parameter 'NoSuchParameterAnywhere' is unknown; retaining the source texture.",
                  "content_eliteskins: texture 'EliteTest.Missing' is not loaded; retaining the source texture.",
                  "content_eliteskins: registered skin 40 (source 3) with 0 texture overrides."));
  for (const auto& line : log.lines()) {
    // The final registration line is logged at debug level, and every line that keeps something
    // from the source is logged at critical level.
    EXPECT_EQ(line.level, line.text.find("registered") != std::string::npos ? spdlog::level::debug : spdlog::level::critical)
        << line.text;
  }
  // With no usable override left, no material is constructed.
  EXPECT_THAT(standin::content::ConstructCalls(), ::testing::IsEmpty());

  ASSERT_EQ(skins.Count, 41);
  std::uint8_t* record = skins.Data + kSkinSize * 40;
  // Re-read after the array grew to 41 records, since its data may have moved.
  source = skins.Data + kSkinSize * 3;
  EXPECT_EQ(0, std::memcmp(record, source, 32));  // meshes and materials
  std::uint32_t gotA[5], gotB[5];
  std::memcpy(gotA, record + 32, sizeof gotA);
  std::memcpy(gotB, record + 52, sizeof gotB);
  // For example, part 2's value 0 in group A becomes the shared 0x100, and parts 1 to 3 in group B
  // all take 0x200.
  EXPECT_THAT(gotA, ::testing::ElementsAre(0x100u, 0x100u, 0x111u, 0x100u, 0x113u));
  EXPECT_THAT(gotB, ::testing::ElementsAre(0x200u, 0x210u, 0x200u, 0x200u, 0x200u));
  std::uint8_t* styles = At<standin::TArray<std::uint8_t>>(MechSetup(), 0xC4).Data;
  // An empty name gives the new style record the default text shown here.
  EXPECT_EQ(Text(At<standin::FString>(styles + kStyleSize * 40, 0)), "Mech C skin 3");
  EXPECT_EQ(Text(At<standin::FString>(styles + kStyleSize * 40, 24)), Text(At<standin::FString>(styles + kStyleSize * 3, 24)));
  EXPECT_EQ(At<standin::UObject*>(styles + kStyleSize * 40, 36), At<standin::UObject*>(styles + kStyleSize * 3, 36));
  ASSERT_EQ(elite::Module::registrations().size(), 1u);
  const elite::Registration& registration = elite::Module::registrations()[0];
  EXPECT_EQ(reinterpret_cast<standin::UObject*>(registration.mechDefaults), mechC);
  EXPECT_EQ(registration.itemType, 15u);
  EXPECT_EQ(registration.sourceIndex, 3u);
  EXPECT_EQ(registration.skinIndex, 40u);
  // No material was made, so the registration carries none.
  EXPECT_EQ(registration.material, nullptr);
  // A slot without a material of its own leaves the game's answer alone,
  // even when the game answers with none.
  standin::World& world = standin::World::Get();
  world.RegisterNative("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride",
                       [](standin::UObject*, standin::UFunction*, void*, void* result) {
                         *static_cast<standin::UObject**>(result) = nullptr;
                       });
  std::uint8_t params[16]{};
  At<standin::UObject*>(params, 0) = world.AddObject("MaterialInstanceConstant EliteTest.PassedC");
  At<std::int32_t>(params, 4) = 40;
  standin::UObject* result = nullptr;
  hooktest::CallInternal(sdktest::Sdk(mechC),
                         sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride")),
                         params, &result);
  // The hook leaves the game's null answer in place because this registration has no material.
  EXPECT_EQ(result, nullptr);

  // Without the engine's constructor no material can be made.
  tarnivelle::ptrmgr::instance().clear();
  const elite::TextureOverride usable[] = {{"Normal", normal.c_str()}};
  LogCapture unmade;
  EXPECT_TRUE(module.InjectEliteSkin(2, 2, 3, 41, L"Made", nullptr, usable));
  // Only the constructor's row is loaded back, so later tests can create materials again.
  const std::vector<tarnivelle::ptrmgr::PointerEntry> rows = {
      tarnivelle::ptrmgr::table()[tarnivelle::ptr::row(tarnivelle::ptr::unreal_uobject_staticconstructobject)]};
  ASSERT_TRUE(tarnivelle::ptrmgr::instance().load(rows, 1));
  EXPECT_THAT(ContentLines(unmade),
              ::testing::ElementsAre("content_eliteskins: unable to create material for skin 41; retaining the source material.",
                                     "content_eliteskins: registered skin 41 (source 3) with 0 texture overrides."));
  EXPECT_TRUE(unmade.contains_at(spdlog::level::critical, "unable to create material"));
  // Part 2's material at byte 24 of the new record stays the source's.
  EXPECT_EQ(At<standin::UObject*>(skins.Data + kSkinSize * 41, 16 + 4 * 2), At<standin::UObject*>(skins.Data + kSkinSize * 3, 16 + 4 * 2));
}

// A run that failed for one row is repeated at the next start of the online
// subsystem: the rows done before keep their registration and material
// (cleared and given its textures again), the failed row gets its own.
TEST_F(EliteSkins, ARunAfterAFailedOneReusesEachDoneRowsMaterial) {
  LoadModule();
  standin::UObject* lowerMesh = At<standin::UObject*>(Skin(10), 8);
  // A null part 2 mesh in the source makes the lower row fail its guard while the other two rows
  // go through.
  At<standin::UObject*>(Skin(10), 8) = nullptr;
  LogCapture log;
  FireOnlineSubsystemInit();
  At<standin::UObject*>(Skin(10), 8) = lowerMesh;
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (skins[sourceIndex].*meshFields[partIndex] == nullptr)"), 1u);
  const std::vector<standin::content::ConstructCall> first = standin::content::ConstructCalls();
  // The failed run created materials for parts 0 and 1 and registered only those two.
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(elite::Module::registrations().size(), 2u);

  standin::World::Get().ClearCalls();
  standin::content::ConstructCalls().clear();
  FireOnlineSubsystemInit();
  const auto& made = standin::content::ConstructCalls();
  ASSERT_EQ(made.size(), 1u);
  // Parts 0 and 1 reuse their materials from the first run; only part 2 gets a new one.
  standin::UObject* const materials[3] = {first[0].made, first[1].made, made[0].made};
  const auto& registrations = elite::Module::registrations();
  ASSERT_EQ(registrations.size(), 3u);
  const std::uint32_t itemTypes[3] = {8, 9, 11};
  for (int part = 0; part < 3; ++part) {
    SCOPED_TRACE(part);
    EXPECT_EQ(reinterpret_cast<standin::UObject*>(registrations[part].material), materials[part]);
    EXPECT_EQ(registrations[part].itemType, itemTypes[part]);
    EXPECT_EQ(registrations[part].sourceIndex, 10u);
    EXPECT_EQ(registrations[part].skinIndex, 32u);
    EXPECT_EQ(At<standin::UObject*>(Skin(32), 16 + 4 * part), materials[part]);
    std::vector<std::string> expected = {"SetParent", "SetTextureParameterValue", "SetTextureParameterValue",
                                         "SetTextureParameterValue"};
    // Reused materials are cleared right after SetParent and before their textures are set again;
    // the new one has nothing to clear.
    if (part < 2) expected.insert(expected.begin() + 1, "ClearParameterValues");
    EXPECT_EQ(CallsOn(materials[part]), expected);
    const auto parented = CallsOf("Function Engine.MaterialInstanceConstant.SetParent", materials[part]);
    ASSERT_EQ(parented.size(), 1u);
    EXPECT_EQ(At<standin::UObject*>(const_cast<std::uint8_t*>(parented[0].parameters.data()), 0),
              At<standin::UObject*>(Skin(10), 16 + 4 * part));
    for (const auto& cleared : CallsOf("Function Engine.MaterialInstanceConstant.ClearParameterValues", materials[part])) {
      ASSERT_FALSE(cleared.parameters.empty());
      // The first parameter byte passed to ClearParameterValues must be 1.
      EXPECT_EQ(cleared.parameters[0], 1u);
    }
  }
  EXPECT_EQ(At<standin::UObject*>(Skin(32), 32), materials[0]);  // the shared slot stays with the first material
  EXPECT_EQ(Skins().Count, 33);

  // Every row done: the next start changes nothing.
  standin::World::Get().ClearCalls();
  FireOnlineSubsystemInit();
  // made refers to the live construct log, so a count that stays at 1 means the third start
  // created nothing.
  EXPECT_EQ(made.size(), 1u);
  EXPECT_THAT(CallsOf("Function Engine.MaterialInstanceConstant.SetParent"), ::testing::IsEmpty());
}

// The menu asking for an item of the table runs the injection once, even
// when that run fails; the online subsystem's start still runs it again.
TEST_F(EliteSkins, TheMenuRunsTheInjectionOnceForAnItemOfTheTable) {
  LoadModule();
  standin::World& world = standin::World::Get();
  standin::UObject* menu = world.AddObject("R_GFx_MechMenu_Base Transient.EliteMenu_0");
  // Calls the menu's AddGameItemTypeForUI with the item type at byte 0 and the index at byte 4.
  const auto addItem = [&](std::uint32_t itemType, std::int32_t index) {
    std::uint8_t params[16]{};
    At<std::uint32_t>(params, 0) = itemType;
    At<std::int32_t>(params, 4) = index;
    hooktest::CallInternal(sdktest::Sdk(menu),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_GFx_MechMenu_Base.AddGameItemTypeForUI")),
                           params);
  };
  auto& made = standin::content::ConstructCalls();
  // Not an item of the table: another slot, another class's part, a part
  // the table leaves alone, a negative index.
  for (const auto& [itemType, index] : {std::pair<std::uint32_t, std::int32_t>{8, 33}, {2, 32}, {10, 32}, {8, 31}, {9, -32}}) {
    addItem(itemType, index);
    EXPECT_THAT(made, ::testing::IsEmpty()) << itemType << "/" << index;
  }
  EXPECT_THAT(elite::Module::registrations(), ::testing::IsEmpty());

  // The lower part's run fails; the menu does not try again.
  standin::UObject* lowerMesh = At<standin::UObject*>(Skin(10), 8);
  At<standin::UObject*>(Skin(10), 8) = nullptr;
  // The run the menu starts creates parts 0 and 1 before the lower row fails.
  addItem(11, 32);
  EXPECT_EQ(made.size(), 2u);
  At<standin::UObject*>(Skin(10), 8) = lowerMesh;
  // Even with the mesh restored, a second request from the menu does not run the injection again.
  addItem(8, 32);
  EXPECT_EQ(made.size(), 2u);
  // The online subsystem's start runs it again and completes part 2.
  FireOnlineSubsystemInit();
  EXPECT_EQ(made.size(), 3u);
  EXPECT_EQ(elite::Module::registrations().size(), 3u);
}

}  // namespace
