// The reader of whole outside files, over a folder that links.py lays out
// before this program runs (the host system makes the links, which Wine
// cannot). Nothing here writes to that folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/utils/whole_file.h"

namespace {

namespace fs = std::filesystem;
using tarnivelle::utils::ReadWholeFile;
using tarnivelle::utils::WholeFileStatus;
using tarnivelle::utils::WithoutUtf8Bom;

// Passing a null module to GetModuleFileNameW gives this program's own path, so the layout folder
// is looked for beside the executable, where links.py puts it.
fs::path Layout() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  return fs::path(module).parent_path() / "layout";
}

TEST(WholeFile, ReadsAFileOfItsFolderWholeAndRefusesTheRest) {
  const fs::path folder = Layout() / "folder";
  ASSERT_TRUE(fs::exists(folder / "five.txt")) << "the test's set-up runs links.py";
  // A refusal still reports the file's size but no bytes: 5 for five.txt against a 4-byte limit,
  // and 7 for the file the outside link leads to. A missing file reports 0.
  const struct {
    const char* name;
    std::uint64_t maxBytes;
    WholeFileStatus status;
    const char* bytes;
    std::uint64_t size;
  } cases[] = {
      {"five.txt", 5, WholeFileStatus::kRead, "ab\r\nc", 5},
      {"five.txt", 4, WholeFileStatus::kTooLarge, "", 5},
      {"empty.txt", 0, WholeFileStatus::kRead, "", 0},
      {"missing.txt", 100, WholeFileStatus::kMissing, "", 0},
      {"inside-link.txt", 100, WholeFileStatus::kRead, "ab\r\nc", 5},
      {"sub/deeper.txt", 100, WholeFileStatus::kRead, "deep", 4},
      {"outside-link.txt", 100, WholeFileStatus::kOutsideFolder, "", 7},
      {"outside-folder/other.txt", 100, WholeFileStatus::kOutsideFolder, "", 5},
      {"up-and-back.txt", 100, WholeFileStatus::kRead, "ab\r\nc", 5},
  };
  for (const auto& c : cases) {
    const auto file = ReadWholeFile(folder / c.name, folder, c.maxBytes);
    EXPECT_EQ(file.status, c.status) << c.name << ": " << file.reason;
    EXPECT_EQ(file.bytes, c.bytes) << c.name;
    EXPECT_EQ(file.size, c.size) << c.name;
    // The result converts to true only for kRead, so a caller may test it directly instead of
    // comparing its status.
    EXPECT_EQ(static_cast<bool>(file), c.status == WholeFileStatus::kRead) << c.name;
  }
}

TEST(WholeFile, ARefusalSaysWhy) {
  const fs::path folder = Layout() / "folder";
  // The reason states the size and the limit. For a link it quotes the target's path, which is
  // checked here only by its prefix and file name because the folder depends on where the
  // executable sits.
  EXPECT_EQ(ReadWholeFile(folder / "five.txt", folder, 4).reason, "holds 5 bytes, more than the 4 allowed");
  EXPECT_EQ(ReadWholeFile(folder / "missing.txt", folder, 4).reason, "does not exist");
  const std::string outside = ReadWholeFile(folder / "outside-link.txt", folder, 100).reason;
  EXPECT_EQ(outside.rfind("leads outside its folder, to '", 0), 0u) << outside;
  EXPECT_NE(outside.find("outside.txt'"), std::string::npos) << outside;
}

// The path and the folder are both named through the same link, so deciding whether a file is
// inside must take that link into account on both sides.
TEST(WholeFile, AFolderReachedThroughALinkHoldsItsOwnFiles) {
  // The folder itself named through a link: its files are still inside.
  const fs::path linked = Layout() / "folder-link";
  const auto file = ReadWholeFile(linked / "five.txt", linked, 100);
  EXPECT_EQ(file.status, WholeFileStatus::kRead) << file.reason;
  EXPECT_EQ(file.bytes, "ab\r\nc");
}

// Only the three BOM bytes at the very start are removed; a BOM later in the text stays, a
// two-byte prefix of it is left as it is, and the empty string stays empty.
TEST(WholeFile, OnlyALeadingByteOrderMarkIsDropped) {
  EXPECT_EQ(WithoutUtf8Bom("\xEF\xBB\xBFtext"), "text");
  EXPECT_EQ(WithoutUtf8Bom("text\xEF\xBB\xBF"), "text\xEF\xBB\xBF");
  EXPECT_EQ(WithoutUtf8Bom("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(WithoutUtf8Bom(""), "");
}

}  // namespace
