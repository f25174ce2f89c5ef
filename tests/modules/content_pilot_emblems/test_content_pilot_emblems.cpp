// Pilot emblems from a content file, appended when the stand-in game starts
// its online subsystem.
#include "modules/common/content_pilot_emblems/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/content_fixture.h"
#include "sdk/engine/object_index.h"
#include "support/log_capture.h"

namespace {

using namespace contenttest;
using nlohmann::json;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace emblems = tarnivelle::modules::common::content_pilot_emblems;

// Makes one emblem record whose tooltips are the name plus " locked" or " unlocked" and whose
// imageId is "EmblemTest." plus the name; the texture object is registered only when textureExists
// is true, so passing false yields a record whose texture lookup fails.
json Emblem(const std::string& name, bool textureExists = true) {
  const std::string image = "EmblemTest." + name;
  if (textureExists) Ensure("Texture2D " + image);
  return {{"name", name}, {"tooltext_locked", name + " locked"}, {"tooltext_unlocked", name + " unlocked"}, {"imageId", image}};
}

class PilotEmblems : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine({}); }
  static void TearDownTestSuite() { StopEngine(); }

  void SetUp() override {
    ModuleManager::instance().initialize();
    RemoveContentFolder();
    // Cuts the game's list back to its stock entries, so that no emblem appended by an earlier
    // test is still counted.
    list().Count = stock_;
  }
  void TearDown() override {
    ModuleManager::instance().release();
    RemoveContentFolder();
  }

  static standin::TArray<std::uint8_t>& list() {
    // The game's emblem list, read at byte offset 0x3B8 of the class's default object, is viewed
    // as raw bytes so that entries can be picked apart by offset.
    return At<standin::TArray<std::uint8_t>>(Defaults("Class VantorGame.R_PilotEmblems"), 0x3B8);
  }
  // Name, both tooltips and image path of each entry after the game's own.
  static std::vector<std::string> Added() {
    std::vector<std::string> out;
    standin::World& world = standin::World::Get();
    // Starts at stock_, so only the entries the module appended are reported, in list order.
    for (std::int32_t i = stock_; i < list().Count; ++i) {
      // Each entry spans 40 bytes, with strings at 0, 12 and 24 and the texture pointer at 36; for
      // example, entry 5 begins 200 bytes into Data.
      std::uint8_t* entry = list().Data + 40 * i;
      out.push_back(Text(At<standin::FString>(entry, 0)) + "|" + Text(At<standin::FString>(entry, 12)) + "|" +
                    Text(At<standin::FString>(entry, 24)) + "|" + world.FullName(At<standin::UObject*>(entry, 36)));
    }
    return out;
  }
  static void LoadModule() {
    ModuleManager::instance().LoadModule(std::make_unique<emblems::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("common_content_pilot_emblems"));
  }

  // Set as the list's length in SetUp; everything past it was added by the module.
  static inline const std::int32_t stock_ = standin::content::kStockEmblems;
};

TEST_F(PilotEmblems, EachEmblemWithATextureIsAppendedOnceInFileOrder) {
  WriteContentFile(emblems::kEmblemFile, emblems::kEmblemKey,
                   {Emblem("Lantern"), Emblem("Ghost", false), Emblem("Compass"), Emblem("Anchor")});
  LogCapture log;
  LoadModule();
  FireOnlineSubsystemInit();
  const std::vector<std::string> expected = {
      "Lantern|Lantern locked|Lantern unlocked|Texture2D EmblemTest.Lantern",
      "Compass|Compass locked|Compass unlocked|Texture2D EmblemTest.Compass",
      "Anchor|Anchor locked|Anchor unlocked|Texture2D EmblemTest.Anchor"};
  EXPECT_EQ(Added(), expected);
  // Only the record whose texture is missing is left out, and that one logs a line; the count line
  // still reports all 4 records read from the file.
  EXPECT_EQ(log.count("Failed to find icon asset: EmblemTest.Ghost"), 1u);
  EXPECT_EQ(log.count("Injecting pilot emblems 4"), 1u);

  // The online subsystem starting again, and the module shut down and
  // started again: each emblem is still there once.
  FireOnlineSubsystemInit();
  // Releasing, reinitializing and reloading the module, then firing again, must neither duplicate
  // nor drop entries already in the list.
  ModuleManager::instance().release();
  ModuleManager::instance().initialize();
  LoadModule();
  FireOnlineSubsystemInit();
  EXPECT_EQ(Added(), expected);
}

TEST_F(PilotEmblems, TwoRecordsWithOneNameAndTextureAreBothAppendedInOrder) {
  json second = Emblem("Twin");
  second["tooltext_locked"] = "Twin locked again";
  // Identical records are not merged: all three entries come back in file order, including the one
  // whose locked tooltip differs.
  WriteContentFile(emblems::kEmblemFile, emblems::kEmblemKey, {Emblem("Twin"), second, Emblem("Twin")});
  LoadModule();
  FireOnlineSubsystemInit();
  const std::vector<std::string> expected = {"Twin|Twin locked|Twin unlocked|Texture2D EmblemTest.Twin",
                                             "Twin|Twin locked again|Twin unlocked|Texture2D EmblemTest.Twin",
                                             "Twin|Twin locked|Twin unlocked|Texture2D EmblemTest.Twin"};
  EXPECT_EQ(Added(), expected);
  FireOnlineSubsystemInit();
  EXPECT_EQ(Added(), expected);
}

TEST_F(PilotEmblems, NothingIsAppendedWithoutRecordsOrWithoutTheGamesOwnList) {
  struct Case {
    const char* what;
    std::optional<std::vector<json>> records;  // none: no file
    std::int32_t listCount;
    std::vector<std::string> lines;
  };
  // A file with an empty array logs nothing, a missing file logs one skip line, and a list count
  // of 0 makes the module report that the game's list is absent; in no case may the count change.
  const std::vector<Case> cases = {
      {"empty array", std::vector<json>{}, stock_, {}},
      {"no file", std::nullopt, stock_, {"Skipping content file 'pilot_emblems.json': file is missing or unreadable"}},
      {"empty game list", std::vector<json>{Emblem("Lantern")}, 0, {"Failed to find UR_PilotEmblems or UR_PilotEmblems::Default"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveContentFolder();
    if (c.records) WriteContentFile(emblems::kEmblemFile, emblems::kEmblemKey, *c.records);
    // A count of 0 stands in for the game's list being empty; the module then appends nothing.
    list().Count = c.listCount;
    LogCapture log;
    LoadModule();
    FireOnlineSubsystemInit();
    EXPECT_EQ(list().Count, c.listCount);
    EXPECT_EQ(ContentLines(log), c.lines);
    // Releasing and reinitializing between cases lets every case load the module afresh.
    ModuleManager::instance().release();
    ModuleManager::instance().initialize();
  }
}

// Looking many names up costs one pass over the engine's objects, however
// many of them are missing, and none while the objects are as they were;
// the lines about the missing ones are paced, the rest counted.
TEST_F(PilotEmblems, ManyMissingTexturesCostOnePassOverTheEnginesObjects) {
  // The 2000 filler objects make a pass over the engine's objects large, so a pass per missing
  // name would show up in NamePasses.
  standin::content::AddFillerObjects(standin::World::Get(), 2000);
  std::vector<json> records;
  for (int i = 0; i < 300; ++i) records.push_back(Emblem("Gone" + std::to_string(i), false));
  records.push_back(Emblem("Found"));
  WriteContentFile(emblems::kEmblemFile, emblems::kEmblemKey, records);
  LogCapture log;
  LoadModule();
  std::uint64_t passes = Classes::NamePasses();
  FireOnlineSubsystemInit();
  // All 301 lookups together may take at most one pass over the objects.
  EXPECT_LE(Classes::NamePasses() - passes, 1u);
  EXPECT_EQ(Added(), std::vector<std::string>{"Found|Found locked|Found unlocked|Texture2D EmblemTest.Found"});

  passes = Classes::NamePasses();
  FireOnlineSubsystemInit();
  // A second firing while the objects are unchanged must take no pass at all and still add
  // nothing.
  EXPECT_EQ(Classes::NamePasses() - passes, 0u);
  EXPECT_EQ(Added().size(), 1u);

  ModuleManager::instance().release();
  // The checks come after release, so any lines written as the module shuts down are included;
  // only kLinesAtOnce lines are written out one by one, and Accounted must total 600 when the
  // written and the counted ones are added together.
  EXPECT_EQ(log.count_containing("Failed to find icon asset: EmblemTest.Gone"), tarnivelle::PacedLines::kLinesAtOnce);
  EXPECT_EQ(Accounted(log, "Failed to find icon asset: ", "The pilot emblems' texture lookups"), 600u);
  ModuleManager::instance().initialize();
}

// A name from the file quoted in a line is escaped and cut short: it can
// neither end the line nor make it long.
TEST_F(PilotEmblems, AMissingTexturesNameIsQuotedEscapedAndShort) {
  const std::pair<std::string, std::string> cases[] = {
      {"Gone\n[critical] forged", "Gone\\n[critical] forged"},
      {"Gone\u2028forged\u0085", "Gone\\u2028forged\\u0085"},
      {std::string(300, 'x'), std::string(200, 'x') + "... (300 bytes)"},
  };
  for (const auto& [imageId, quoted] : cases) {
    SCOPED_TRACE(quoted);
    json emblem = Emblem("Quoted", false);
    emblem["imageId"] = imageId;
    WriteContentFile(emblems::kEmblemFile, emblems::kEmblemKey, {emblem});
    LogCapture log;
    LoadModule();
    FireOnlineSubsystemInit();
    EXPECT_THAT(ContentLines(log), ::testing::Contains("Failed to find icon asset: " + quoted));
    ModuleManager::instance().release();
    ModuleManager::instance().initialize();
  }
}

// Every field the injection reads is checked when the file is loaded, so
// that no record can make the injection throw inside the engine's call.
TEST_F(PilotEmblems, EveryFieldIsCheckedWhenTheFileIsLoaded) {
  // Each case gives one field a non-string value: a number, null, an array, an object or a bool.
  const std::pair<const char*, json> cases[] = {{"name", 1},
                                                {"tooltext_locked", nullptr},
                                                {"tooltext_unlocked", json::array({"Unlocked"})},
                                                {"imageId", json::object()},
                                                {"name", false}};
  for (const auto& [field, value] : cases) {
    SCOPED_TRACE(std::string(field) + " " + value.dump());
    json bad = Emblem("Checked");
    bad[field] = value;
    // A valid record comes ahead of the bad one, and the whole file is still refused: the load
    // returns nothing and logs only the one skip line.
    WriteContentFile(emblems::kEmblemFile, emblems::kEmblemKey, {Emblem("Fine"), bad});
    LogCapture log;
    EXPECT_TRUE(emblems::LoadPilotEmblems().empty());
    EXPECT_THAT(log.texts(),
                ::testing::ElementsAre("Skipping content file 'pilot_emblems.json': emblem fields must be strings"));
  }
}

}  // namespace
