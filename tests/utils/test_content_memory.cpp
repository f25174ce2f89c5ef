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
#include "modules/content_heap.h"
#include "support/log_capture.h"
#include "utils/test_content_records.h"

namespace contentmemory {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace contenttest;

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

TEST(ContentMemory, APaddedFileCostsAboutItsSizeAndKeepsOnlyItsRecord) {
  struct Case {
    const char* what;
    Kind kind;
    json record;
    bool padInRecord;  // else beside the key, in the top-level object
  };
  const Case cases[] = {
      {"emblem, pad in the record", Kind::Emblem, Emblem(), true},
      {"taunt, pad in the record", Kind::Taunt, Taunt(), true},
      {"camo, pad in the record", Kind::Camo, Camo(), true},
      {"camo, pad beside the records", Kind::Camo, Camo(), false},
  };
  const fs::path folder = fs::temp_directory_path() / "tarnivelle-content-memory";
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileKind kind = Of(c.kind);
    const std::string record = c.record.dump();
    const std::string text =
        c.padInRecord
            ? Padded("{\"" + std::string(kind.key) + "\": [" + record.substr(0, record.size() - 1) + ", \"pad\": ", "}]}")
            : Padded("{\"" + std::string(kind.key) + "\": [" + record + "], \"pad\": ", "}");
    ASSERT_LE(text.size(), kLimit);
    ASSERT_GT(text.size(), kLimit - 2000);
    const fs::path path = folder / kind.file;
    std::ofstream(path, std::ios::binary) << text;

    tarnivelle::testing::LogCapture log;
    const std::size_t before = contenttest::Heap().liveBytes;
    contenttest::ResetHeapPeak();
    {
      const json loaded = tarnivelle::utils::json::LoadContentArray(path, kind.shape, kind.validate);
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
