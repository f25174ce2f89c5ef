// Holo taunts from a content file: appended to the game's taunt list when
// the stand-in game starts its online subsystem, and shown when the game
// sets a taunt of their type.
#include "modules/common/content_holotaunts/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "modules/content_fixture.h"
#include "sdk/engine/object_index.h"
#include "standin/gfx.h"
#include "support/log_capture.h"

namespace {

using namespace contenttest;
using nlohmann::json;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace taunts = tarnivelle::modules::common::content_holotaunts;

constexpr const char* kSetType = "Function VantorGame.R_Taunt.SetType";

// A taunt whose icon and particle system the test makes (unless told not to).
json Taunt(int index, const std::string& name, bool iconExists = true, bool systemExists = true) {
  standin::World& world = standin::World::Get();
  const std::string base = "TauntTest." + name;
  if (iconExists) Ensure("Texture2D " + base + "_Icon");
  if (systemExists && world.Find("ParticleSystem " + base) == nullptr) standin::content::AddParticleSystem(world, "ParticleSystem " + base);
  return {{"name", name}, {"iconPath", base + "_Icon"}, {"particleSystemPath", base}, {"index", index}};
}

class HoloTaunts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartEngine({});
    standin::gfx::Load();
    standin::World& world = standin::World::Get();
    taunt_ = world.AddObject("R_Taunt TheWorld.PersistentLevel.R_Taunt_0");
    At<standin::UObject*>(taunt_, 0x1E0) = world.AddObject("ParticleSystemComponent TheWorld.PersistentLevel.R_Taunt_0.Particles");
    At<standin::UObject*>(taunt_, 0x224) = world.AddObject("SoundCue TauntTest.Cue");
    At<float>(taunt_, 0x264) = 2.5f;
    At<float>(taunt_, 0x88) = 100.0f;
    At<float>(taunt_, 0x8C) = -200.0f;
    At<float>(taunt_, 0x90) = 300.0f;
  }
  static void TearDownTestSuite() { StopEngine(); }

  void SetUp() override {
    ModuleManager::instance().initialize();
    RemoveContentFolder();
    list().Count = standin::content::kStockTaunts;
    standin::World::Get().ClearCalls();
  }
  void TearDown() override {
    ModuleManager::instance().release();
    RemoveContentFolder();
  }

  static standin::TArray<std::uint8_t>& list() {
    return At<standin::TArray<std::uint8_t>>(Defaults("Class VantorGame.R_MechSetup"), 0x13C);
  }
  // Name and icon of each entry after the game's own.
  static std::vector<std::string> Added() {
    std::vector<std::string> out;
    for (std::int32_t i = standin::content::kStockTaunts; i < list().Count; ++i) {
      std::uint8_t* entry = list().Data + 28 * i;
      out.push_back(Text(At<standin::FString>(entry, 0)) + "|" +
                    standin::World::Get().FullName(At<standin::UObject*>(entry, 12)));
      EXPECT_EQ(At<std::uint32_t>(entry, 16) | At<std::uint32_t>(entry, 20) | At<std::uint32_t>(entry, 24), 0u);
    }
    return out;
  }
  static void LoadWith(const std::vector<json>& records) {
    WriteContentFile(taunts::kTauntFile, taunts::kTauntKey, records);
    ModuleManager::instance().LoadModule(std::make_unique<taunts::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("common_content_holotaunts"));
  }
  static void SetType(std::int32_t type) {
    std::int32_t params = type;
    hooktest::CallInternal(sdktest::Sdk(taunt_), sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kSetType)), &params);
  }

  static inline standin::UObject* taunt_ = nullptr;
};

const std::string kPlaceholder = "DUMMY|Texture2D UI_Emblems.Images.icons_emblems_defaultPilot";

TEST_F(HoloTaunts, ATauntIsListedAfterThePlaceholderAndShownWhenItsTypeIsSet) {
  LoadWith({Taunt(20, "Beacon")});
  LogCapture log;
  FireOnlineSubsystemInit();
  EXPECT_THAT(Added(), ::testing::ElementsAre(kPlaceholder, "Beacon|Texture2D TauntTest.Beacon_Icon"));
  EXPECT_THAT(ContentLines(log), ::testing::ElementsAre("Injecting 1 holo taunts",
                                                        "Registered new holo taunt: [20] ParticleSystem TauntTest.Beacon"));

  standin::World& world = standin::World::Get();
  standin::UObject* system = world.Find("ParticleSystem TauntTest.Beacon");
  const auto reparented = CallsOf("Function Engine.MaterialInstance.SetParent", world.Find("MaterialInstanceConstant TauntTest.Beacon.Material"));
  ASSERT_EQ(reparented.size(), 1u);
  EXPECT_EQ(At<standin::UObject*>(const_cast<std::uint8_t*>(reparented[0].parameters.data()), 0),
            world.Find("Material VFXItem_Holotaunt.Materials.HoloTaunt_Master"));

  world.ClearCalls();
  SetType(20);
  EXPECT_EQ(At<std::uint8_t>(taunt_, 0x1D4), 20);
  standin::UObject* particles = At<standin::UObject*>(taunt_, 0x1E0);
  const auto hidden = CallsOf("Function Engine.PrimitiveComponent.SetHidden", particles);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(At<std::uint32_t>(const_cast<std::uint8_t*>(hidden[0].parameters.data()), 0), 0u);
  const auto templated = CallsOf("Function Engine.ParticleSystemComponent.SetTemplate", particles);
  ASSERT_EQ(templated.size(), 1u);
  EXPECT_EQ(At<standin::UObject*>(const_cast<std::uint8_t*>(templated[0].parameters.data()), 0), system);
  const auto lifetime = CallsOf("Function Engine.ParticleSystemComponent.SetFloatParameter", particles);
  ASSERT_EQ(lifetime.size(), 1u);
  auto* lifetimeParams = const_cast<std::uint8_t*>(lifetime[0].parameters.data());
  EXPECT_EQ(At<std::int32_t>(lifetimeParams, 0), world.NameIndex("Lifetime"));
  EXPECT_EQ(At<float>(lifetimeParams, 8), 10.0f - 2.5f);
  // The sound: the cue, not replicated (1), to the owner too (0), not
  // stopped on destruction (0), at the taunt's location, volume unchanged (0).
  const auto sound = CallsOf("Function Engine.Actor.PlaySound", taunt_);
  ASSERT_EQ(sound.size(), 1u);
  ASSERT_GE(sound[0].parameters.size(), 32u);
  auto* soundParams = const_cast<std::uint8_t*>(sound[0].parameters.data());
  EXPECT_EQ(At<standin::UObject*>(soundParams, 0), world.Find("SoundCue TauntTest.Cue"));
  const std::uint32_t flags[3] = {At<std::uint32_t>(soundParams, 4), At<std::uint32_t>(soundParams, 8),
                                  At<std::uint32_t>(soundParams, 12)};
  EXPECT_THAT(flags, ::testing::ElementsAre(1u, 0u, 0u));
  const float location[3] = {At<float>(soundParams, 16), At<float>(soundParams, 20), At<float>(soundParams, 24)};
  EXPECT_THAT(location, ::testing::ElementsAre(100.0f, -200.0f, 300.0f));
  EXPECT_EQ(At<std::uint32_t>(soundParams, 28), 0u);
}

// Without the particle component nothing is set; without the sound the
// effect is set and shown, and no sound plays.
TEST_F(HoloTaunts, ATauntWithoutItsComponentOrItsSoundStopsAtItsGuard) {
  LoadWith({Taunt(22, "Guarded")});
  FireOnlineSubsystemInit();
  struct Case {
    std::size_t offset;
    const char* guard;
    std::size_t templates;
  };
  const Case cases[] = {{0x1E0, "GUARD_NOASSERT: (taunt->TauntParticles == nullptr)", 0},
                        {0x224, "GUARD_NOASSERT: (taunt->TauntSounds[0] == nullptr)", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guard);
    standin::UObject* kept = At<standin::UObject*>(taunt_, c.offset);
    At<standin::UObject*>(taunt_, c.offset) = nullptr;
    At<std::uint8_t>(taunt_, 0x1D4) = 0;
    standin::World::Get().ClearCalls();
    LogCapture log;
    SetType(22);
    At<standin::UObject*>(taunt_, c.offset) = kept;
    EXPECT_EQ(log.count_containing(c.guard), 1u);
    EXPECT_TRUE(log.contains_at(spdlog::level::err, c.guard));
    EXPECT_EQ(CallsOf("Function Engine.ParticleSystemComponent.SetTemplate").size(), c.templates);
    EXPECT_EQ(At<std::uint8_t>(taunt_, 0x1D4), c.templates == 1 ? 22 : 0);
    EXPECT_THAT(CallsOf("Function Engine.Actor.PlaySound"), ::testing::IsEmpty());
  }
}

// Every text the injection reads is checked when the file is loaded, so
// that no record can make the injection throw inside the engine's call.
TEST_F(HoloTaunts, EveryTextFieldIsCheckedWhenTheFileIsLoaded) {
  const std::pair<const char*, json> cases[] = {
      {"name", 5}, {"iconPath", nullptr}, {"particleSystemPath", json::array({"TauntTest.Fx"})}, {"name", true}};
  for (const auto& [field, value] : cases) {
    SCOPED_TRACE(std::string(field) + " " + value.dump());
    json bad = Taunt(24, "Checked");
    bad[field] = value;
    WriteContentFile(taunts::kTauntFile, taunts::kTauntKey, {Taunt(23, "Fine"), bad});
    LogCapture log;
    EXPECT_TRUE(taunts::LoadHoloTaunts().empty());
    EXPECT_THAT(log.texts(),
                ::testing::ElementsAre("Skipping content file 'holo_taunts.json': holotaunt fields must be strings"));
  }
}

TEST_F(HoloTaunts, OnlyTypesWithAParticleSystemAreShown) {
  LoadWith({Taunt(21, "Ripple")});
  FireOnlineSubsystemInit();
  struct Case {
    std::int32_t type;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {16, {}},
      {200, {"Failed to find particle system for holo taunt type 200"}},
      {21, {"Setting taunt type to ParticleSystem TauntTest.Ripple"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    At<std::uint8_t>(taunt_, 0x1D4) = 0;
    standin::World::Get().ClearCalls();
    LogCapture log;
    SetType(c.type);
    EXPECT_EQ(ContentLines(log), c.lines);
    EXPECT_EQ(CallsOf("Function Engine.ParticleSystemComponent.SetTemplate").size(), c.lines.size() == 1 && c.type == 21 ? 1u : 0u);
    EXPECT_EQ(At<std::uint8_t>(taunt_, 0x1D4), c.type == 21 ? 21 : 0);
  }
}

TEST_F(HoloTaunts, EachRecordIsListedOnceHoweverOftenTheModuleAndTheSubsystemStart) {
  const std::vector<json> records = {Taunt(30, "Flare"), Taunt(31, "NoIcon", false), Taunt(32, "NoSystem", true, false)};
  LoadWith(records);
  LogCapture log;
  FireOnlineSubsystemInit();
  const std::vector<std::string> expected = {kPlaceholder, "Flare|Texture2D TauntTest.Flare_Icon",
                                             "NoSystem|Texture2D TauntTest.NoSystem_Icon"};
  EXPECT_EQ(Added(), expected);
  EXPECT_EQ(log.count("Failed to find icon asset: TauntTest.NoIcon_Icon"), 1u);
  EXPECT_EQ(log.count("Failed to find particle system: TauntTest.NoSystem"), 1u);

  FireOnlineSubsystemInit();
  ModuleManager::instance().release();
  ModuleManager::instance().initialize();
  LoadWith(records);
  FireOnlineSubsystemInit();
  EXPECT_EQ(Added(), expected);
}

// Looking many names up costs one pass over the engine's objects, however
// many of them are missing; the lines about the missing ones are paced.
TEST_F(HoloTaunts, ManyMissingAssetsCostOnePassOverTheEnginesObjects) {
  standin::content::AddFillerObjects(standin::World::Get(), 2000);
  std::vector<json> records;
  for (int index = 17; index < 217; ++index) records.push_back(Taunt(index, "Gone" + std::to_string(index), false, false));
  for (int index = 217; index < 237; ++index) records.push_back(Taunt(index, "NoFx" + std::to_string(index), true, false));
  records.push_back(Taunt(240, "Shown"));
  LoadWith(records);
  LogCapture log;
  std::uint64_t passes = Classes::NamePasses();
  FireOnlineSubsystemInit();
  EXPECT_LE(Classes::NamePasses() - passes, 1u);
  EXPECT_EQ(Added().size(), 1u + 20u + 1u);
  passes = Classes::NamePasses();
  FireOnlineSubsystemInit();
  EXPECT_EQ(Classes::NamePasses() - passes, 0u);

  ModuleManager::instance().release();
  EXPECT_EQ(log.count_containing("Failed to find icon asset: TauntTest.Gone"), tarnivelle::PacedLines::kLinesAtOnce);
  EXPECT_EQ(Accounted(log, "Failed to find ", "The holo taunts' asset lookups"), 2u * (200u + 20u));
  ModuleManager::instance().initialize();
}

// A name from the file is escaped in its line; a taunt type that any player
// can set writes its line ten times at once, then one a second, the rest
// counted when the module stops.
TEST_F(HoloTaunts, LinesQuoteNamesEscapedAndTauntTypesArePaced) {
  json broken = Taunt(60, "Broken", false, false);
  broken["iconPath"] = "Gone\n[critical] forged";
  LoadWith({broken});
  LogCapture log;
  FireOnlineSubsystemInit();
  EXPECT_THAT(ContentLines(log), ::testing::Contains("Failed to find icon asset: Gone\\n[critical] forged"));
  for (int call = 0; call < 14; ++call) SetType(201);
  AdvanceClock(std::chrono::seconds(2));
  SetType(201);
  ModuleManager::instance().release();
  EXPECT_EQ(log.count("Failed to find particle system for holo taunt type 201"), 10u);
  EXPECT_EQ(log.count("Failed to find particle system for holo taunt type 201 (4 more held back since the last such line.)"), 1u);
  EXPECT_EQ(log.count_containing("The holo taunts' types set held back"), 0u);
  ModuleManager::instance().initialize();
}

// Two records of one type number: the first is the one listed, named in the
// menu and played, and the second is named once in a warning when the file
// is loaded, so what the menu shows is what plays.
TEST_F(HoloTaunts, OfTwoRecordsWithOneTypeTheFirstIsListedNamedAndPlayed) {
  LogCapture log;
  LoadWith({Taunt(17, "Beacon"), Taunt(17, "Ripple"), Taunt(18, "Glow")});
  EXPECT_EQ(ContentLines(log), std::vector<std::string>{
                                   "Content file 'holo_taunts.json': 'Ripple' repeats the index 17 of 'Beacon' and is left out"});
  FireOnlineSubsystemInit();
  FireOnlineSubsystemInit();
  EXPECT_THAT(Added(), ::testing::ElementsAre(kPlaceholder, "Beacon|Texture2D TauntTest.Beacon_Icon",
                                              "Glow|Texture2D TauntTest.Glow_Icon"));
  EXPECT_EQ(log.count_containing("repeats the index"), 1u);
  LogCapture shown;
  SetType(17);
  EXPECT_EQ(shown.count("Setting taunt type to ParticleSystem TauntTest.Beacon"), 1u);
}

// The engine may rebuild its taunt list, freeing the buffers of the entries
// this module appended; one of its own names can then sit in a buffer at the
// address one of ours had. Such an entry is not ours: the record is listed
// again.
TEST_F(HoloTaunts, AListTheEngineRebuiltGetsItsRecordsAgain) {
  LoadWith({Taunt(20, "Beacon")});
  FireOnlineSubsystemInit();
  ASSERT_EQ(list().Count, standin::content::kStockTaunts + 2);
  auto& ours = At<standin::FString>(list().Data + 28 * (standin::content::kStockTaunts + 1), 0);
  ASSERT_EQ(Text(ours), "Beacon");
  // The rebuilt list: the game's own entries, the first now named in the
  // buffer that held "Beacon".
  const wchar_t stock[] = L"Stock";
  std::copy(std::begin(stock), std::end(stock), ours.Data);
  At<standin::FString>(list().Data, 0) = {ours.Data, 6, ours.Max};
  list().Count = standin::content::kStockTaunts;

  FireOnlineSubsystemInit();
  EXPECT_THAT(Added(), ::testing::ElementsAre(kPlaceholder, "Beacon|Texture2D TauntTest.Beacon_Icon"));
}

// Two records alike in name and icon but of different types each get their
// entry, in file order, so every later entry keeps the name of its type.
TEST_F(HoloTaunts, RecordsAlikeInNameAndIconKeepTheirOwnEntries) {
  LoadWith({Taunt(17, "Twin"), Taunt(18, "Twin"), Taunt(19, "Third")});
  FireOnlineSubsystemInit();
  const std::vector<std::string> expected = {kPlaceholder, "Twin|Texture2D TauntTest.Twin_Icon",
                                             "Twin|Texture2D TauntTest.Twin_Icon",
                                             "Third|Texture2D TauntTest.Third_Icon"};
  EXPECT_EQ(Added(), expected);
  FireOnlineSubsystemInit();
  EXPECT_EQ(Added(), expected);
  ASSERT_EQ(list().Count, 20);
  EXPECT_EQ(Text(At<standin::FString>(list().Data + 28 * 19, 0)), "Third");
}

// A content file larger than 4 MiB is refused before it is read, with one
// line naming it and its size; one of exactly 4 MiB loads. The largest is
// beyond what this 32-bit process could hold, so reading it would fail.
TEST_F(HoloTaunts, AFileAbove4MiBIsRefusedUnreadWithItsSize) {
  const std::string records = json{{taunts::kTauntKey, json::array({Taunt(20, "Sized")})}}.dump();
  struct Case {
    std::uint64_t size;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {4u << 20, {}},
      {(4u << 20) + 1,
       {"Skipping content file 'holo_taunts.json': file holds 4194305 bytes, more than the 4194304 allowed"}},
      {5ull << 30,
       {"Skipping content file 'holo_taunts.json': file holds 5368709120 bytes, more than the 4194304 allowed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ModuleManager::instance().release();
    ModuleManager::instance().initialize();
    list().Count = standin::content::kStockTaunts;
    // The records, then blanks up to the size: written where the file is
    // small, extended (without writing) where it is large.
    const std::filesystem::path path = tarnivelle::utils::ContentFilePath(taunts::kTauntFile);
    const std::uint64_t written = std::min<std::uint64_t>(c.size, 8u << 20);
    WriteContentFile(taunts::kTauntFile, records + std::string(written - records.size(), ' '));
    std::filesystem::resize_file(path, c.size);
    LogCapture log;
    ModuleManager::instance().LoadModule(std::make_unique<taunts::Module>());
    FireOnlineSubsystemInit();
    std::vector<std::string> loaderLines;
    for (const std::string& line : ContentLines(log)) {
      if (line.rfind("Skipping", 0) == 0) loaderLines.push_back(line);
    }
    EXPECT_EQ(loaderLines, c.lines);
    EXPECT_EQ(Added().size(), c.lines.empty() ? 2u : 1u);
    std::filesystem::remove(path);
  }
}

TEST_F(HoloTaunts, AnEmptyFileStillListsThePlaceholder) {
  LogCapture log;
  LoadWith({});
  FireOnlineSubsystemInit();
  EXPECT_THAT(Added(), ::testing::ElementsAre(kPlaceholder));
  EXPECT_EQ(ContentLines(log), std::vector<std::string>{"Injecting 0 holo taunts"});
}

TEST_F(HoloTaunts, WithoutTheGamesOwnTauntsNothingIsListed) {
  LoadWith({Taunt(25, "Unlisted")});
  list().Count = 0;
  LogCapture log;
  FireOnlineSubsystemInit();
  EXPECT_EQ(list().Count, 0);
  EXPECT_EQ(ContentLines(log), std::vector<std::string>{"Failed to find R_MechSetup or R_MechSetup::Default"});
}

// A particle system whose effect chain is broken anywhere is still
// registered; only its re-parenting is left out.
TEST_F(HoloTaunts, ASystemWithoutAnEffectMaterialIsStillShown) {
  // The links from the system to the effect's material, each cut in one
  // system: the emitter array, its first emitter, the level array, its
  // first level, the required module, the material.
  std::vector<json> records;
  for (int link = 0; link < 6; ++link) {
    const std::string name = "Cut" + std::to_string(link);
    records.push_back(Taunt(40 + link, name));
    standin::UObject* system = standin::World::Get().Find("ParticleSystem TauntTest." + name);
    standin::UObject* emitter = At<standin::UObject**>(system, 0x50)[0];
    standin::UObject* lod = At<standin::UObject**>(emitter, 0x50)[0];
    switch (link) {
      case 0: At<standin::UObject**>(system, 0x50) = nullptr; break;
      case 1: At<standin::UObject**>(system, 0x50)[0] = nullptr; break;
      case 2: At<standin::UObject**>(emitter, 0x50) = nullptr; break;
      case 3: At<standin::UObject**>(emitter, 0x50)[0] = nullptr; break;
      case 4: At<standin::UObject*>(lod, 0x44) = nullptr; break;
      default: At<standin::UObject*>(At<standin::UObject*>(lod, 0x44), 0x48) = nullptr; break;
    }
  }
  LoadWith(records);
  FireOnlineSubsystemInit();
  EXPECT_THAT(CallsOf("Function Engine.MaterialInstance.SetParent"), ::testing::IsEmpty());
  for (int link = 0; link < 6; ++link) {
    LogCapture log;
    SetType(40 + link);
    EXPECT_EQ(log.count("Setting taunt type to ParticleSystem TauntTest.Cut" + std::to_string(link)), 1u);
  }
}

TEST_F(HoloTaunts, ATauntsMenuItemGetsTheNameListedAtItsIndex) {
  LoadWith({Taunt(17, "Glow"), Taunt(18, "Pulse")});
  FireOnlineSubsystemInit();
  ASSERT_GE(list().Count, 19);
  standin::World& world = standin::World::Get();

  // The menu reaches the game's item collection through two links; the
  // collection's items carry their inventory type as an attribute.
  standin::UObject* menu = world.AddObject("R_GFx_MechMenu_Base Transient.TauntMenu_0");
  standin::UObject* link = world.AddObject("OnlineSubsystemPyxtar Transient.TauntLink_0");
  standin::UObject* inner = world.AddObject("OnlineSubsystemPyxtar Transient.TauntLink_1");
  standin::UObject* collection = world.AddObject("OnlineGameItemTypeCollection Transient.Items_0");
  At<standin::UObject*>(menu, 0x175C) = link;
  At<standin::UObject*>(link, 0x198) = inner;
  At<standin::UObject*>(inner, 0x48) = collection;
  std::string invType;
  world.AddClass("Class OnlineSubsystemPyxtar.OnlineGameItem");
  standin::UObject* gameItem = world.AddObject("OnlineGameItem Transient.TauntItem_0");
  world.RegisterNative("Function OnlineSubsystemPyxtar.OnlineGameItemTypeCollection.GetItem",
                       [gameItem](standin::UObject*, standin::UFunction*, void* params, void*) {
                         const bool known = Text(At<standin::FString>(params, 0)) == "taunt_item";
                         At<standin::UObject*>(params, 12) = known ? gameItem : nullptr;
                       });
  world.RegisterNative("Function OnlineSubsystemPyxtar.OnlineGameItem.GetAttributeValue",
                       [&invType](standin::UObject*, standin::UFunction*, void* params, void*) {
                         At<standin::FString>(params, 24) = standin::gfx::MakeEngineString(invType);
                       });
  // The menu's taunt items, by index.
  std::vector<standin::gfx::AsRef> models;
  auto** items = static_cast<standin::UObject**>(standin::standin_appMalloc(20 * sizeof(standin::UObject*), 8));
  for (int i = 0; i < 20; ++i) {
    models.push_back(standin::gfx::NewObject());
    items[i] = standin::gfx::Wrap(models.back());
  }
  At<standin::UObject**>(menu, 0x15E8) = items;
  At<std::int32_t>(menu, 0x15EC) = 20;

  struct Case {
    std::int32_t index;
    const char* id;
    const char* invType;
    const char* name;  // null: left alone
    std::int32_t menuItems = 20;
    bool linked = true;  // the second link to the collection is there
  };
  const Case cases[] = {{18, "taunt_item", "37", "Pulse"},  {17, "taunt_item", "37", "Glow"},
                        {18, "taunt_item", "36", nullptr},   {16, "taunt_item", "37", nullptr},
                        {18, "other_item", "37", nullptr},   {18, "taunt_item", "x37", nullptr},
                        {19, "taunt_item", "37", nullptr},   {18, "taunt_item", "37", nullptr, 18},
                        {18, "taunt_item", "37", "Pulse", 19}, {18, "taunt_item", "37", nullptr, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.id + " " + c.invType + " of " + std::to_string(c.menuItems));
    for (const auto& model : models) model->members.erase("displayName");
    invType = c.invType;
    At<std::int32_t>(menu, 0x15EC) = c.menuItems;
    At<standin::UObject*>(link, 0x198) = c.linked ? inner : nullptr;
    world.ClearCalls();
    struct {
      std::int32_t index;
      standin::FString id;
    } params{c.index, standin::gfx::MakeEngineString(c.id)};
    hooktest::CallInternal(sdktest::Sdk(menu),
                           sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_GFx_MechMenu_Base.InitializeTauntGameItemForUI")),
                           &params);
    At<std::int32_t>(menu, 0x15EC) = 20;
    At<standin::UObject*>(link, 0x198) = inner;
    EXPECT_EQ(CallsOf("Function OnlineSubsystemPyxtar.OnlineGameItemTypeCollection.GetItem").size(), c.linked ? 1u : 0u);
    const standin::gfx::Value name = models[c.index]->Member("displayName");
    if (c.name == nullptr) {
      EXPECT_EQ(name.kind, standin::gfx::Value::Kind::Undefined);
    } else {
      EXPECT_EQ(name.ToText(), c.name);
    }
  }

  // An identifier the collection does not hold is named, escaped, in its line.
  LogCapture log;
  struct {
    std::int32_t index;
    standin::FString id;
  } params{18, standin::gfx::MakeEngineString("other\n[critical] forged")};
  hooktest::CallInternal(sdktest::Sdk(menu),
                         sdktest::Sdk<Classes::UFunction>(world.FindFunction("Function VantorGame.R_GFx_MechMenu_Base.InitializeTauntGameItemForUI")),
                         &params);
  EXPECT_EQ(ContentLines(log), std::vector<std::string>{"Failed to find item for taunt other\\n[critical] forged"});
}

}  // namespace
