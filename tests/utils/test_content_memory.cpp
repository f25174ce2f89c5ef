// A content file costs what its records hold, not what it holds: a file of
// one record padded to the size limit with values no record uses (as deep
// as the nesting limit allows) is read with memory near the file's size,
// and what stays afterwards is the record. Counted by the program's own
// operator new (content_heap.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/utils/content-json.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "modules/common/content_holotaunts/taunt_record.h"
#include "modules/common/content_pilot_emblems/emblem_record.h"
#include "modules/content_heap.h"
#include "support/log_capture.h"

namespace contentmemory {

namespace fs = std::filesystem;
using nlohmann::json;
namespace camo = tarnivelle::modules::common::content_camopatterns;
namespace taunts = tarnivelle::modules::common::content_holotaunts;
namespace emblems = tarnivelle::modules::common::content_pilot_emblems;

constexpr std::size_t kLimit = tarnivelle::utils::json::kMaxContentBytes;

// `head` + pad + `tail`, the pad a list of 500-deep empty arrays filling
// the file to the size limit.
std::string Padded(const std::string& head, const std::string& tail) {
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  std::string text = head + "[";
  const std::size_t room = kLimit - head.size() - tail.size() - 2;
  for (bool first = true; text.size() + deep.size() + 1 <= head.size() + room; first = false) {
    if (!first) text += ",";
    text += deep;
  }
  return text + "]" + tail;
}

json Emblem() {
  return {{"name", "Fang"}, {"tooltext_locked", "Win a match"}, {"tooltext_unlocked", "Yours"}, {"imageId", "P.Fang"}};
}
json Taunt() { return {{"name", "Wave"}, {"iconPath", "P.WaveIcon"}, {"particleSystemPath", "P.WaveFx"}, {"index", 20}}; }
json Camo() {
  return {{"name", "Hex"},          {"lore_text", "Old"},   {"description", "Hexes"},  {"iconId", "P.HexIcon"},
          {"textureId", "P.Hex"},   {"index", 91},          {"camo_mask", 0.5},        {"rim_light", 1},
          {"spec_intensity", 0.25}, {"spec_power", 8},      {"scale", 1.5},            {"rotation", 0},
          {"color_base", {0.2, 0.4, 0.6}}, {"color_bright", {1, 1, 1, 1}}, {"color_dark", nullptr}};
}

TEST(ContentMemory, APaddedFileCostsAboutItsSizeAndKeepsOnlyItsRecord) {
  struct Case {
    const char* what;
    const char* file;
    const char* key;
    tarnivelle::utils::json::ContentShape shape;
    void (*validate)(const json&);
    json record;
    bool padInRecord;  // else beside the key, in the top-level object
  };
  const Case cases[] = {
      {"emblem, pad in the record", emblems::kEmblemFile, emblems::kEmblemKey, emblems::kEmblemShape, &emblems::ValidatePilotEmblem, Emblem(), true},
      {"taunt, pad in the record", taunts::kTauntFile, taunts::kTauntKey, taunts::kTauntShape, &taunts::ValidateHoloTaunt, Taunt(), true},
      {"camo, pad in the record", camo::kCamoFile, camo::kCamoKey, camo::kCamoShape, &camo::ValidateCamoPattern, Camo(), true},
      {"camo, pad beside the records", camo::kCamoFile, camo::kCamoKey, camo::kCamoShape, &camo::ValidateCamoPattern, Camo(), false},
  };
  const fs::path folder = fs::temp_directory_path() / "tarnivelle-content-memory";
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = c.record.dump();
    const std::string text =
        c.padInRecord
            ? Padded("{\"" + std::string(c.key) + "\": [" + record.substr(0, record.size() - 1) + ", \"pad\": ", "}]}")
            : Padded("{\"" + std::string(c.key) + "\": [" + record + "], \"pad\": ", "}");
    ASSERT_LE(text.size(), kLimit);
    ASSERT_GT(text.size(), kLimit - 2000);
    const fs::path path = folder / c.file;
    std::ofstream(path, std::ios::binary) << text;

    tarnivelle::testing::LogCapture log;
    const std::size_t before = contenttest::Heap().liveBytes;
    contenttest::ResetHeapPeak();
    {
      const json loaded = tarnivelle::utils::json::LoadContentArray(path, c.shape, c.validate);
      ASSERT_EQ(loaded.size(), 1u) << (log.lines().empty() ? "" : log.lines()[0].text);
      EXPECT_EQ(loaded[0].at("name"), c.record.at("name"));
      // What stays is the record, not the pad.
      EXPECT_LT(contenttest::Heap().liveBytes - before, 64u * 1024);
    }
    // Reading takes the file's text and little more; the pad's two million
    // values are never built.
    EXPECT_LT(contenttest::Heap().peakBytes - before, 3 * kLimit);
  }
  fs::remove_all(folder);
}

}  // namespace contentmemory
