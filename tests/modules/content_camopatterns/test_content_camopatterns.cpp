// Camo patterns from a content file, through the real interception path:
// the stand-in engine fires the online subsystem's start, runs the blocked
// material function and the display-text function through its script VM,
// and calls its own item-index check, which the module intercepts.
#include "modules/common/content_camopatterns/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/content_fixture.h"
#include "modules/content_heap.h"
#include "sdk/engine/object_index.h"
#include "standin/gfx.h"
#include "support/log_capture.h"

namespace {

using namespace contenttest;
using nlohmann::json;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace camo = tarnivelle::modules::common::content_camopatterns;

constexpr const char* kSetMaterialConstants = "Function VantorGame.R_Mech_CamoPresets.SetMaterialConstants";
constexpr const char* kClamp = "Function VantorGame.R_Mech_CamoPresets.ClampVisualInfoValues";
constexpr const char* kDisplayInfo = "Function VantorGame.R_MechSetup.GetMechPartDisplayInfo";
constexpr const char* kItemCollection = "Function VantorGame.R_GFx_MechMenu_Base.InitializeGameItemTypeCollectionForUI";

// The message the JSON library itself gives for `step`.
std::string LibraryMessage(void (*step)()) {
  try {
    step();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(the library did not throw)";
}

// A pattern whose textures the test makes (unless told not to).
json Pattern(std::uint32_t index, const std::string& name, bool texturesExist = true) {
  const std::string base = "CamoTest.P" + std::to_string(index) + name;
  if (texturesExist) {
    Ensure("Texture2D " + base + "_Icon");
    Ensure("Texture2D " + base);
  }
  return {{"name", name},
          {"lore_text", name + " lore"},
          {"description", name + " description"},
          {"iconId", base + "_Icon"},
          {"textureId", base},
          {"index", index},
          {"camo_mask", 0.3},
          {"rim_light", 2},
          {"spec_intensity", 0.1},
          {"spec_power", 12.5},
          {"scale", 1.7},
          {"rotation", 0.2},
          {"color_base", {0.2, 0.4, 0.6}},
          {"color_bright", {0.9, 0.8, 0.7, 0.6}},
          {"color_dark", nullptr}};
}

// One material parameter as the engine received it.
struct Parameter {
  std::string kind;  // Scalar, Vector, Texture
  std::string name;
  std::vector<std::uint8_t> value;
  bool operator==(const Parameter&) const = default;
};
void PrintTo(const Parameter& p, std::ostream* out) { *out << p.kind << " " << p.name << " (" << p.value.size() << " bytes)"; }

template <class T>
std::vector<std::uint8_t> Bytes(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}
Parameter Scalar(const char* name, float value) { return {"Scalar", name, Bytes(value)}; }
Parameter Vector(const char* name, const float (&rgba)[4]) { return {"Vector", name, Bytes(rgba)}; }
Parameter Texture(const char* name, const void* texture) { return {"Texture", name, Bytes(texture)}; }

// The setter calls the material received, in order.
std::vector<Parameter> ParametersOf(const standin::UObject* material) {
  standin::World& world = standin::World::Get();
  std::vector<Parameter> out;
  for (const auto& call : world.Calls()) {
    if (call.object != material) continue;
    const std::string function = world.FullName(call.function);
    const std::string prefix = "Function Engine.MaterialInstanceConstant.Set";
    if (function.rfind(prefix, 0) != 0) continue;
    const std::string kind = function.substr(prefix.size(), function.find("ParameterValue") - prefix.size());
    std::int32_t nameIndex;
    std::memcpy(&nameIndex, call.parameters.data(), 4);
    standin::UObject probe{};
    probe.Name = {nameIndex, 0};
    out.push_back({kind, world.Name(&probe), {call.parameters.begin() + 8, call.parameters.end()}});
  }
  return out;
}

// The parameter block of SetMaterialConstants.
struct MaterialParams {
  standin::UObject* material = nullptr;
  std::uint8_t hue = 0, saturation = 0, value = 0;
  std::uint8_t unknown07[0x40 - 0x07]{};
  std::uint8_t patternIndex = 0;
  std::uint8_t desaturationStep = 0;
  std::uint8_t scaleStep = 0;
  std::uint8_t unknown43 = 0;
  std::uint32_t decal = 0;
  float scaleFactor = 1.0f;
};
static_assert(offsetof(MaterialParams, patternIndex) == 0x40 && offsetof(MaterialParams, scaleFactor) == 0x48);

class CamoPatterns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartEngine({tarnivelle::ptr::vantor_urmechsetup_isitemindexvalid});
    standin::gfx::Load();
    standin::World& world = standin::World::Get();
    presets_ = Defaults("Class VantorGame.R_Mech_CamoPresets");
    setup_ = Defaults("Class VantorGame.R_MechSetup");
    material_ = world.AddObject("MaterialInstanceConstant CamoTest.Material");
    // The game's own functions say that they ran.
    for (const char* function : {kSetMaterialConstants, kClamp}) {
      world.RegisterNative(function, [function](standin::UObject*, standin::UFunction*, void*, void*) {
        hooktest::Journal().push_back(function);
      });
    }
    // The game's colour conversion: its three inputs and a marker alpha.
    world.RegisterNative("Function VantorGame.R_Mech_CamoPresets.HSVToRGB",
                         [](standin::UObject*, standin::UFunction*, void* params, void*) {
                           auto* p = static_cast<float*>(params);
                           p[3] = p[0], p[4] = p[1], p[5] = p[2], p[6] = 0.25f;
                         });
  }
  static void TearDownTestSuite() { StopEngine(); }

  void SetUp() override {
    ModuleManager::instance().initialize();
    RemoveContentFolder();
    hooktest::Journal().clear();
    standin::World::Get().ClearCalls();
  }
  void TearDown() override {
    ModuleManager::instance().release();
    RemoveContentFolder();
  }

  static void Load(const std::vector<json>& patterns) {
    WriteContentFile(camo::kCamoFile, camo::kCamoKey, patterns);
    ModuleManager::instance().LoadModule(std::make_unique<camo::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("common_content_camopatterns"));
  }

  static standin::TArray<std::uint8_t>& Entries() { return At<standin::TArray<std::uint8_t>>(presets_, 0x40); }
  static std::string EntryName(std::int32_t i) { return Text(At<standin::FString>(Entries().Data + 36 * i, 0)); }

  static void SetMaterial(const MaterialParams& params) {
    MaterialParams copy = params;
    hooktest::CallInternal(sdktest::Sdk(presets_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kSetMaterialConstants)), &copy);
  }

  static bool IndexValid(std::uint8_t type, std::uint32_t index) { return standin_IsItemIndexValid(setup_, type, index); }

  // The player opens the mech menu: it collects its item types.
  static void VisitMenu() {
    hooktest::CallInternal(sdktest::Sdk(setup_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kItemCollection)));
  }
  static void AskDisplayTexts(std::int32_t index) {
    struct {
      std::uint32_t type;
      std::int32_t index;
      standin::FString texts[4];
    } params{1, index, {}};
    hooktest::CallInternal(sdktest::Sdk(setup_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kDisplayInfo)), &params);
  }

  static inline standin::UObject* presets_ = nullptr;
  static inline standin::UObject* setup_ = nullptr;
  static inline standin::UObject* material_ = nullptr;
};

TEST_F(CamoPatterns, AValidFileRegistersEachPatternOnceAndItsMaterialGetsAllThirteenParameters) {
  const std::int32_t before = Entries().Count;
  Load({Pattern(91, "Hexfield"), Pattern(120, "Driftlines")});
  standin::World& world = standin::World::Get();
  const standin::UObject* textures[] = {world.Find("Texture2D CamoTest.P91Hexfield"),
                                        world.Find("Texture2D CamoTest.P120Driftlines")};
  for (const standin::UObject* texture : textures) EXPECT_FALSE(world.IsRooted(texture));
  FireOnlineSubsystemInit();
  // Each pattern texture is kept from the engine's garbage collection.
  for (const standin::UObject* texture : textures) EXPECT_TRUE(world.IsRooted(texture));
  ASSERT_EQ(Entries().Count, before + 2);
  EXPECT_EQ(EntryName(before), "Hexfield");
  EXPECT_EQ(EntryName(before + 1), "Driftlines");
  EXPECT_EQ(Text(At<standin::FString>(Entries().Data + 36 * before, 12)), "Hexfield lore");
  EXPECT_EQ(Text(At<standin::FString>(Entries().Data + 36 * before, 24)), "Hexfield description");

  // The menu's item collection runs the injection again, and so does the
  // module started anew: nothing new.
  hooktest::CallInternal(sdktest::Sdk(setup_), sdktest::Sdk<Classes::UFunction>(world.FindFunction(kItemCollection)));
  FireOnlineSubsystemInit();
  EXPECT_EQ(Entries().Count, before + 2);
  ModuleManager::instance().release();
  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(std::make_unique<camo::Module>());
  FireOnlineSubsystemInit();
  EXPECT_EQ(Entries().Count, before + 2);

  MaterialParams params;
  params.material = material_;
  params.hue = 51;
  params.saturation = 40;
  params.value = 90;
  params.patternIndex = 91;
  params.desaturationStep = 3;
  params.scaleStep = 9;  // past the last multiplier: the last one counts
  params.decal = 1;
  params.scaleFactor = 2.0f;
  SetMaterial(params);

  const float base[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  const float bright[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  const float dark[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float decal[4] = {51.0f / 255.0f * 360.0f, 40.0f / 100.0f, 90.0f / 100.0f, 0.25f};
  const float multiplier = At<float>(presets_, 0x1CBC + 6 * 4);
  EXPECT_THAT(ParametersOf(material_),
              ::testing::ElementsAre(
                  Vector("BaseMechMultiplyColor", base), Vector("Camo_MultiplyColor", bright),
                  Vector("Camo_MultiplyColorDark", dark), Scalar("Camo_Desaturation", 1.0f - 3.0f / 9.0f),
                  Scalar("Camo_Pattern_Scale", 1.7f * 2.0f * multiplier),
                  Texture("Camo_Pattern", standin::World::Get().Find("Texture2D CamoTest.P91Hexfield")),
                  Scalar("Camo_Pattern_Rotate", 0.2f), Scalar("Camo_Mask_value", 0.3f),
                  Scalar("Rimlight_Intensity", 2.0f), Scalar("Spec_Intensity", 0.1f), Scalar("SpecPower", 12.5f),
                  Vector("Decal_Color", decal), Scalar("Decal_Value", 1.0f)));
  // The game's own computation and clamping stay blocked.
  hooktest::CallInternal(sdktest::Sdk(presets_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kClamp)));
  EXPECT_THAT(hooktest::Journal(), ::testing::IsEmpty());
}

TEST_F(CamoPatterns, AStockPatternIsComputedFromItsPresetAndNothingIsSetWithoutASource) {
  // The last stock index stays stock even when the file registers it.
  Load({Pattern(90, "NotStock")});
  FireOnlineSubsystemInit();
  auto* preset = reinterpret_cast<std::uint8_t*>(presets_) + 0x4C + 90 * 80;
  MaterialParams params;
  params.material = material_;
  params.patternIndex = 90;
  params.scaleStep = 2;
  params.scaleFactor = 0.5f;
  SetMaterial(params);
  // Every value of the preset differs from the others, so each field is
  // seen to come from its own offset.
  const auto colour = [preset](std::size_t offset) -> const float(&)[4] {
    return reinterpret_cast<const float(&)[4]>(*(preset + offset));
  };
  EXPECT_THAT(ParametersOf(material_),
              ::testing::ElementsAre(
                  Vector("BaseMechMultiplyColor", colour(4)), Vector("Camo_MultiplyColor", colour(20)),
                  Vector("Camo_MultiplyColorDark", colour(36)), Scalar("Camo_Desaturation", 1.0f),
                  Scalar("Camo_Pattern_Scale", At<float>(preset, 72) * 0.5f * At<float>(presets_, 0x1CBC + 2 * 4)),
                  Texture("Camo_Pattern", At<standin::UObject*>(preset, 0)),
                  Scalar("Camo_Pattern_Rotate", At<float>(preset, 76)), Scalar("Camo_Mask_value", At<float>(preset, 52)),
                  Scalar("Rimlight_Intensity", At<float>(preset, 56)), Scalar("Spec_Intensity", At<float>(preset, 60)),
                  Scalar("SpecPower", At<float>(preset, 64)), Scalar("Decal_Value", 0.0f)));

  // Left alone, with nothing computed (not even the decal colour): a preset
  // without a texture, a custom index nobody registered (with a warning), a
  // call without a material.
  standin::UObject* texture = At<standin::UObject*>(preset, 0);
  struct Case {
    std::uint8_t patternIndex;
    bool texture;
    bool material;
    std::vector<std::string> lines;
  };
  const Case cases[] = {{90, false, true, {}},
                        {200, true, true, {"Failed to find custom camo pattern 200"}},
                        {90, true, false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patternIndex);
    standin::World::Get().ClearCalls();
    At<standin::UObject*>(preset, 0) = c.texture ? texture : nullptr;
    params.patternIndex = c.patternIndex;
    params.material = c.material ? material_ : nullptr;
    params.decal = 1;
    LogCapture log;
    SetMaterial(params);
    At<standin::UObject*>(preset, 0) = texture;
    EXPECT_THAT(ParametersOf(material_), ::testing::IsEmpty());
    EXPECT_THAT(CallsOf("Function VantorGame.R_Mech_CamoPresets.HSVToRGB"), ::testing::IsEmpty());
    EXPECT_EQ(ContentLines(log), c.lines);
    if (!c.lines.empty()) {
      EXPECT_TRUE(log.contains_at(spdlog::level::warn, c.lines[0]));
    }
  }
}

// A name from the file is escaped in its line, whichever texture is missing.
TEST_F(CamoPatterns, AMissingTexturesNameIsEscaped) {
  json noIcon = Pattern(3500, "NoIcon", false);
  noIcon["iconId"] = "Gone\n[critical] forged";
  json noTexture = Pattern(3501, "NoTexture", false);
  Ensure("Texture2D CamoTest.P3501NoTexture_Icon");
  noTexture["textureId"] = "Gone\u2028forged";
  Load({noIcon, noTexture});
  LogCapture log;
  FireOnlineSubsystemInit();
  EXPECT_EQ(ContentLines(log), (std::vector<std::string>{"Failed to find icon asset: Gone\\n[critical] forged",
                                                         "Failed to find texture asset: Gone\\u2028forged"}));
}

// A record whose textures are not loaded yet is skipped with its line and
// registered by the first run that finds them.
TEST_F(CamoPatterns, ARecordWaitsForItsTextures) {
  json late = Pattern(150, "Late", false);
  Ensure("Texture2D CamoTest.P150Late_Icon");
  Load({Pattern(149, "NoIcon", false), late});
  const std::int32_t before = Entries().Count;
  LogCapture log;
  FireOnlineSubsystemInit();
  EXPECT_EQ(Entries().Count, before);
  EXPECT_EQ(ContentLines(log), (std::vector<std::string>{"Failed to find icon asset: CamoTest.P149NoIcon_Icon",
                                                         "Failed to find texture asset: CamoTest.P150Late"}));

  // The menu's item collection is a run of its own.
  standin::UObject* texture = Ensure("Texture2D CamoTest.P150Late");
  LogCapture again;
  hooktest::CallInternal(sdktest::Sdk(setup_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kItemCollection)));
  ASSERT_EQ(Entries().Count, before + 1);
  EXPECT_EQ(EntryName(before), "Late");
  EXPECT_TRUE(standin::World::Get().IsRooted(texture));
  EXPECT_EQ(again.count("Registered new camo pattern: [150] Late"), 1u);
  EXPECT_EQ(again.count("Failed to find icon asset: CamoTest.P149NoIcon_Icon"), 1u);
}

TEST_F(CamoPatterns, TheItemIndexCheckAcceptsEveryCustomIndexAndAsksTheGameForTheRest) {
  struct Case {
    std::uint8_t type;
    std::uint32_t index;
    bool valid;
    bool gameAsked;
  };
  const Case cases[] = {
      {1, 90, true, true},    {1, 91, true, false},  {1, 256, true, false}, {1, 347, true, false},
      {1, 0xFFFFFFFFu, true, false}, {2, 500, false, true}, {2, 10, true, true}, {0, 91, false, true},
  };
  // Without the module the game decides everything.
  EXPECT_FALSE(IndexValid(1, 256));
  Load({});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
    const std::uint32_t asked = standin::content::ItemIndexChecks();
    EXPECT_EQ(IndexValid(c.type, c.index), c.valid);
    EXPECT_EQ(standin::content::ItemIndexChecks() - asked, c.gameAsked ? 1u : 0u);
  }
  ModuleManager::instance().release();
  EXPECT_FALSE(IndexValid(1, 91));
}

TEST_F(CamoPatterns, AnIndexAboveTheMaterialsByteIsAcceptedWithOneWarningAtLoad) {
  LogCapture log;
  Load({Pattern(91, "Low"), Pattern(255, "Byte"), Pattern(512, "Wraps"), Pattern(601, "Over")});
  FireOnlineSubsystemInit();
  FireOnlineSubsystemInit();
  EXPECT_EQ(log.count_containing("is above 255"), 2u);
  EXPECT_TRUE(log.contains_at(spdlog::level::warn,
                              "Camo pattern index 512 in 'camo_patterns.json' is above 255: its material is that of "
                              "pattern 0."));
  EXPECT_TRUE(log.contains_at(spdlog::level::warn,
                              "Camo pattern index 601 in 'camo_patterns.json' is above 255: its material is that of "
                              "pattern 89."));
  EXPECT_TRUE(IndexValid(1, 601));
  EXPECT_EQ(log.count("Registered new camo pattern: [601] Over"), 1u);
}

// A file can hold thousands of such patterns: the first few are named, one
// more line counts the rest, and every pattern is still registered.
TEST_F(CamoPatterns, ThousandsOfIndicesAboveTheByteWriteTheFirstFewLinesAndACount) {
  constexpr std::uint32_t kAbove = 2000;
  std::vector<json> patterns{Pattern(91, "Low")};
  for (std::uint32_t i = 0; i < kAbove; ++i) patterns.push_back(Pattern(256 + i, "Above", i == kAbove - 1));
  LogCapture log;
  Load(patterns);
  FireOnlineSubsystemInit();
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    if (line.level == spdlog::level::warn) lines.push_back(line.text);
  }
  std::vector<std::string> expected;
  for (std::uint32_t index = 256; index < 256 + tarnivelle::utils::json::kNamedRecords; ++index) {
    expected.push_back("Camo pattern index " + std::to_string(index) +
                       " in 'camo_patterns.json' is above 255: its material is that of pattern " +
                       std::to_string(index - 256) + ".");
  }
  expected.push_back("Content file 'camo_patterns.json': " +
                     std::to_string(kAbove - tarnivelle::utils::json::kNamedRecords) +
                     " more patterns have an index above 255, each with the material of its index's low byte");
  EXPECT_EQ(lines, expected);
  const std::uint32_t last = 256 + kAbove - 1;
  EXPECT_TRUE(IndexValid(1, last));
  EXPECT_EQ(log.count("Registered new camo pattern: [" + std::to_string(last) + "] Above"), 1u);
}

TEST_F(CamoPatterns, DisplayTextsComeFromTheWholeIndexAndTheFirstRecordOfAnIndexWins) {
  // 347's low byte is 91; 130 is listed three times; 131 twice, the first
  // without textures, which the second does not stand in for. 90 is
  // registered like any other index, but counts as stock.
  LogCapture loading;
  Load({Pattern(93, "Ninety-three"), Pattern(347, "Three-four-seven"), Pattern(130, "Found"), Pattern(131, "Missing", false),
        Pattern(130, "Late"), Pattern(131, "Present"), Pattern(130, "Later"), Pattern(90, "Ninety")});
  FireOnlineSubsystemInit();
  FireOnlineSubsystemInit();
  EXPECT_THAT(loading.texts(), ::testing::IsSupersetOf({
                                   "Content file 'camo_patterns.json': 'Late' repeats the index 130 of 'Found' and is left out",
                                   "Content file 'camo_patterns.json': 'Present' repeats the index 131 of 'Missing' and is left out",
                                   "Content file 'camo_patterns.json': 'Later' repeats the index 130 of 'Found' and is left out"}));
  EXPECT_EQ(loading.count_containing("repeats the index"), 3u);
  EXPECT_EQ(loading.count("Registered new camo pattern: [130] Found"), 1u);
  EXPECT_EQ(loading.count_containing("Registered new camo pattern: [131]"), 0u);

  struct Case {
    std::uint32_t type;
    std::int32_t index;
    const char* displayName;  // null: the game's text stays
    std::vector<std::string> lines;
  };
  const Case cases[] = {{1, 347, "Three-four-seven", {}}, {1, 93, "Ninety-three", {}}, {1, 130, "Found", {}},
                        {1, 90, nullptr, {}},             {2, 347, nullptr, {}},
                        {1, 131, nullptr, {"Failed to find custom camo pattern 131"}},
                        {1, 200, nullptr, {"Failed to find custom camo pattern 200"}}};
  standin::World& world = standin::World::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // The call's out parameters, each a property of the name the game uses,
    // after two entries without a property or without a value.
    const char* names[] = {"DisplayName", "loreText", "Description", "IconPath"};
    struct {
      std::uint32_t type;
      std::int32_t index;
      standin::FString texts[4];
    } params{c.type, c.index, {}};
    std::vector<standin::UObject> properties(4);
    std::vector<standin::FOutParmRec> outs(6);
    for (int i = 0; i < 4; ++i) {
      properties[i].Name = {world.NameIndex(names[i]), 0};
      outs[i + 2] = {&properties[i], reinterpret_cast<std::uint8_t*>(&params.texts[i]), i < 3 ? &outs[i + 3] : nullptr};
    }
    outs[0] = {nullptr, reinterpret_cast<std::uint8_t*>(&params.texts[0]), &outs[1]};
    outs[1] = {&properties[0], nullptr, &outs[2]};
    standin::FFrame frame{};
    frame.Node = world.FindFunction(kDisplayInfo);
    frame.Object = setup_;
    frame.Locals = reinterpret_cast<std::uint8_t*>(&params);
    frame.OutParms = outs.data();
    LogCapture log;
    standin::standin_ProcessInternal(setup_, &frame, nullptr);
    EXPECT_EQ(ContentLines(log), c.lines);
    if (!c.lines.empty()) {
      EXPECT_TRUE(log.contains_at(spdlog::level::err, c.lines[0]));
    }
    if (c.displayName == nullptr) {
      EXPECT_EQ(params.texts[0].Data, nullptr);
      continue;
    }
    EXPECT_EQ(Text(params.texts[0]), c.displayName);
    EXPECT_EQ(Text(params.texts[1]), std::string(c.displayName) + " lore");
    EXPECT_EQ(Text(params.texts[2]), std::string(c.displayName) + " description");
    EXPECT_EQ(Text(params.texts[3]), "CamoTest.P" + std::to_string(c.index) + c.displayName + "_Icon");
    EXPECT_EQ(params.texts[0].Count, static_cast<std::int32_t>(std::strlen(c.displayName) + 1));
  }
}

TEST_F(CamoPatterns, ABadFileInjectsNothingAndTheModuleStillLoads) {
  std::vector<json> patterns;
  for (std::uint32_t i = 0; i < 10; ++i) patterns.push_back(Pattern(150 + i, "Good"));
  patterns.push_back(Pattern(160, "Bad"));
  patterns.back()["scale"] = "big";
  const std::int32_t before = Entries().Count;
  LogCapture log;
  Load(patterns);
  FireOnlineSubsystemInit();
  EXPECT_EQ(Entries().Count, before);
  EXPECT_EQ(log.count("Skipping content file 'camo_patterns.json': camo parameters must be finite numbers"), 1u);

  // No file at all: the same, with its own reason.
  ModuleManager::instance().release();
  RemoveContentFolder();
  LogCapture missing;
  ModuleManager::instance().LoadModule(std::make_unique<camo::Module>());
  EXPECT_TRUE(ModuleManager::instance().IsLoaded("common_content_camopatterns"));
  FireOnlineSubsystemInit();
  EXPECT_EQ(Entries().Count, before);
  EXPECT_EQ(missing.count_containing("Skipping content file"), 1u);
  EXPECT_EQ(missing.count("Skipping content file 'camo_patterns.json': file is missing or unreadable"), 1u);
}

// Every field the injection reads is checked when the file is loaded, so
// that no record can make the injection throw inside the engine's call.
TEST_F(CamoPatterns, EveryFieldIsCheckedWhenTheFileIsLoaded) {
  const std::string texts = "camo text fields must be strings";
  const std::string numbers = "camo parameters must be finite numbers";
  struct Case {
    const char* field;
    std::optional<json> value;  // none: the field is missing
    std::string why;
  };
  const std::vector<Case> cases = {
      {"name", 7, texts},
      {"lore_text", nullptr, texts},
      {"description", json::array({"a"}), texts},
      {"iconId", true, texts},
      {"textureId", 12, texts},
      {"textureId", json::object(), texts},
      {"camo_mask", "0.3", numbers},
      {"rim_light", nullptr, numbers},
      {"spec_intensity", true, numbers},
      {"spec_power", 1e39, numbers},
      {"scale", json::array({1}), numbers},
      {"rotation", -1e39, numbers},
      {"color_base", std::nullopt, LibraryMessage([] { (void)json::object().at("color_base"); })},
      {"color_bright", std::nullopt, LibraryMessage([] { (void)json::object().at("color_bright"); })},
      {"color_dark", std::nullopt, LibraryMessage([] { (void)json::object().at("color_dark"); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + (c.value ? c.value->dump() : "missing"));
    json bad = Pattern(180, "Checked");
    if (c.value) {
      bad[c.field] = *c.value;
    } else {
      bad.erase(c.field);
    }
    WriteContentFile(camo::kCamoFile, camo::kCamoKey, {Pattern(179, "Fine"), bad});
    LogCapture log;
    EXPECT_TRUE(camo::LoadCamoPatterns().empty());
    EXPECT_THAT(log.texts(), ::testing::ElementsAre("Skipping content file 'camo_patterns.json': " + c.why));
  }
}

TEST_F(CamoPatterns, WithoutTheItemIndexCheckTheModuleIsRefusedAndLeavesNothingBehind) {
  // No engine addresses at all: the check's is missing. (The two script-call
  // functions are intercepted already, so their patterns no longer match.)
  tarnivelle::ptrmgr::instance().clear();
  WriteContentFile(camo::kCamoFile, camo::kCamoKey, {Pattern(170, "Refused")});
  ModuleManager::instance().LoadModule(std::make_unique<camo::Module>());
  const std::vector<tarnivelle::ptrmgr::PointerEntry> rows = {
      tarnivelle::ptrmgr::table()[tarnivelle::ptr::row(tarnivelle::ptr::vantor_urmechsetup_isitemindexvalid)]};
  ASSERT_TRUE(tarnivelle::ptrmgr::instance().load(rows, 1));
  EXPECT_FALSE(ModuleManager::instance().IsLoaded("common_content_camopatterns"));

  // The game's own functions run, nothing is injected, the check is the game's.
  const std::int32_t before = Entries().Count;
  FireOnlineSubsystemInit();
  EXPECT_EQ(Entries().Count, before);
  MaterialParams params;
  params.material = material_;
  params.patternIndex = 5;
  SetMaterial(params);
  hooktest::CallInternal(sdktest::Sdk(presets_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kClamp)));
  EXPECT_THAT(hooktest::Journal(), ::testing::ElementsAre(kSetMaterialConstants, kClamp));
  EXPECT_THAT(ParametersOf(material_), ::testing::IsEmpty());
  EXPECT_FALSE(IndexValid(1, 170));
}

TEST_F(CamoPatterns, ARegisteredPatternGetsItsMenuItem) {
  Load({Pattern(140, "Menu"), Pattern(90, "StockMenu")});  // 90 counts as stock
  FireOnlineSubsystemInit();
  standin::World& world = standin::World::Get();
  standin::UObject* menu = world.AddObject("R_GFx_MechMenu_Base Transient.CamoMenu_0");
  auto& items = At<standin::TArray<standin::UObject*>>(menu, 0x15A0);

  // The item's parameter block: index, its creation argument and its texts.
  struct Block {
    std::int32_t index;
    standin::FString argument, pyxtarName, mechClasses;
    std::int32_t storeOrder;
    float bonusXp;
    standin::FString global;
  };
  static_assert(sizeof(Block) == 0x3C && offsetof(Block, pyxtarName) == 0x10 && offsetof(Block, storeOrder) == 0x28 && offsetof(Block, global) == 0x30);
  struct Case {
    std::int32_t index;
    const char* global;
    bool made;
    bool globalType;
  };
  const Case cases[] = {{140, "0", true, true},   {140, "", true, false}, {140, "00", true, false},
                        {140, "1", true, false},  {90, "0", false, false}, {141, "0", false, false}};

  // The engine's object creation, as the stand-in's, noting what each call
  // was given: the class path, the class object and the argument list.
  struct Creation {
    std::string asClass;
    const void* type;
    std::int32_t count;
    std::uint8_t first[28];  // the first argument, an ActionScript value
  };
  auto creations = std::make_shared<std::vector<Creation>>();
  world.RegisterNative("Function GFxUI.GFxMoviePlayer.CreateObject",
                       [creations](standin::UObject*, standin::UFunction*, void* p, void*) {
                         const auto& arguments = At<standin::TArray<std::uint8_t>>(p, 16);
                         Creation made{Text(At<standin::FString>(p, 0)), At<void*>(p, 12), arguments.Count, {}};
                         if (arguments.Data != nullptr && arguments.Count > 0) std::memcpy(made.first, arguments.Data, 28);
                         creations->push_back(made);
                         At<standin::UObject*>(p, 28) = standin::gfx::Wrap(standin::gfx::NewObject(made.asClass));
                       });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " '" + c.global + "'");
    const std::int32_t before = items.Count;
    creations->clear();
    Block block{c.index, standin::gfx::MakeEngineString("camo_140"), standin::gfx::MakeEngineString("Pyx140"),
                standin::gfx::MakeEngineString("A,B"), 7, 1.5f, standin::gfx::MakeEngineString(c.global)};
    hooktest::CallInternal(sdktest::Sdk(menu),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI")),
                           &block);
    if (!c.made) {
      EXPECT_EQ(items.Count, before);
      EXPECT_THAT(*creations, ::testing::IsEmpty());
      continue;
    }
    ASSERT_EQ(items.Count, before + 1);
    // Made with one argument: a string value holding the call's own
    // creation argument (its buffer, not a copy), every other member zero.
    ASSERT_EQ(creations->size(), 1u);
    const Creation& made = creations->front();
    EXPECT_EQ(made.asClass, "UI_Data.Pattern");
    EXPECT_EQ(made.type, nullptr);
    ASSERT_EQ(made.count, 1);
    EXPECT_EQ(made.first[0], 4);
    EXPECT_TRUE(std::all_of(made.first + 1, made.first + 16, [](std::uint8_t b) { return b == 0; }));
    const auto& text = At<standin::FString>(const_cast<std::uint8_t*>(made.first), 16);
    EXPECT_EQ(text.Data, block.argument.Data);
    EXPECT_EQ(text.Count, block.argument.Count);
    EXPECT_EQ(text.Max, block.argument.Max);
    const standin::gfx::AsRef item = standin::gfx::Unwrap(items.Data[before]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->class_name, "UI_Data.Pattern");
    EXPECT_EQ(item->Member("displayName").ToText(), "Menu");
    EXPECT_EQ(item->Member("iconPath").ToText(), "CamoTest.P140Menu_Icon");
    EXPECT_EQ(item->Member("pyxtarName").ToText(), "Pyx140");
    EXPECT_EQ(item->Member("index").ToNumber(), 140);
    EXPECT_EQ(item->Member("invType").ToNumber(), 1);
    EXPECT_EQ(item->Member("supportedMechClasses").ToText(), "A,B");
    EXPECT_EQ(item->Member("storeOrder").ToNumber(), 7);
    EXPECT_EQ(item->Member("bonusXpMultiplier").ToNumber(), 1.5);
    EXPECT_EQ(item->Member("globalType").kind, standin::gfx::Value::Kind::Boolean);
    EXPECT_EQ(item->Member("globalType").ToBool(), c.globalType);
  }
  standin::gfx::Load();  // the stand-in's own creation again
}

// Records whose textures are missing are looked for in one pass over the
// engine's objects, and not again on the mech menu's visits while those
// objects are as they were; a texture that arrives is found at the next
// visit.
TEST_F(CamoPatterns, MissingTexturesAreLookedForOnceNotOnEachMenuVisit) {
  standin::content::AddFillerObjects(standin::World::Get(), 2000);
  std::vector<json> patterns;
  // Indices no other case registers: the registry lasts as long as the process.
  for (std::uint32_t i = 0; i < 300; ++i) patterns.push_back(Pattern(3000 + i, "Gone", false));
  patterns.push_back(Pattern(2999, "Found"));
  LogCapture log;
  Load(patterns);
  const std::int32_t before = Entries().Count;
  std::uint64_t passes = Classes::NamePasses();
  FireOnlineSubsystemInit();
  EXPECT_LE(Classes::NamePasses() - passes, 1u);
  EXPECT_EQ(Entries().Count, before + 1);

  passes = Classes::NamePasses();
  for (int visit = 0; visit < 20; ++visit) VisitMenu();
  FireOnlineSubsystemInit();
  EXPECT_EQ(Classes::NamePasses() - passes, 0u);
  EXPECT_EQ(Entries().Count, before + 1);

  Ensure("Texture2D CamoTest.P3000Gone_Icon");
  Ensure("Texture2D CamoTest.P3000Gone");
  VisitMenu();
  EXPECT_LE(Classes::NamePasses() - passes, 1u);
  ASSERT_EQ(Entries().Count, before + 2);
  EXPECT_EQ(EntryName(before + 1), "Gone");

  // Each missing record was looked for at the start and once more when the
  // engine's objects had changed.
  ModuleManager::instance().release();
  EXPECT_EQ(Accounted(log, "Failed to find icon asset: ", "The camo patterns' texture lookups"), 300u + 299u);
  ModuleManager::instance().initialize();
}

// The hooks hold the records, not the file's document: a visit of the mech
// menu copies nothing, however many records the file held.
TEST_F(CamoPatterns, AMenuVisitCopiesNoRecords) {
  std::vector<json> patterns;
  for (std::uint32_t i = 0; i < 2000; ++i) patterns.push_back(Pattern(1000 + i, "Many"));
  Load(patterns);
  FireOnlineSubsystemInit();
  standin::World& world = standin::World::Get();
  world.SetRecording(false);
  VisitMenu();
  const std::size_t before = contenttest::Heap().allocatedBytes;
  for (int visit = 0; visit < 20; ++visit) VisitMenu();
  const std::size_t allocated = contenttest::Heap().allocatedBytes - before;
  world.SetRecording(true);
  EXPECT_LT(allocated, 4096u);
}

// A camo pattern that nobody registered can be asked for by another
// player's custom camo as often as the game draws it: the warning and the
// display error each come ten at once, then one a second saying how many
// were held back, and what is still held back is counted when the module
// stops.
TEST_F(CamoPatterns, AnUnknownPatternsLinesComeTenAtOnceThenOneASecond) {
  Load({Pattern(91, "Known")});
  FireOnlineSubsystemInit();
  MaterialParams params;
  params.material = material_;
  params.patternIndex = 200;
  struct Case {
    const char* what;
    std::function<void()> ask;
    spdlog::level::level_enum level;
    std::string owner;
  };
  const Case cases[] = {
      {"material", [&params] { SetMaterial(params); }, spdlog::level::warn, "The camo material handler"},
      {"display texts", [] { AskDisplayTexts(200); }, spdlog::level::err, "The camo display texts"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture lines;
    for (int call = 0; call < 25; ++call) c.ask();
    AdvanceClock(std::chrono::milliseconds(1500));
    c.ask();
    for (int call = 0; call < 3; ++call) c.ask();
    std::vector<std::string> expected(10, "Failed to find custom camo pattern 200");
    expected.push_back("Failed to find custom camo pattern 200 (15 more held back since the last such line.)");
    EXPECT_EQ(ContentLines(lines), expected);
    for (const auto& line : lines.lines()) EXPECT_EQ(line.level, c.level);
  }
  ModuleManager::instance().release();
  EXPECT_EQ(log.count("The camo material handler held back 3 more lines since the last such line."), 1u);
  EXPECT_EQ(log.count("The camo display texts held back 3 more lines since the last such line."), 1u);
  ModuleManager::instance().initialize();
}

}  // namespace
