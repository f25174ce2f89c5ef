/*
 * Tests the configuration manager against text files written into its configuration folder: how
 * values parse, how imports chain and fail, which error lines a failed load logs, and whether a
 * load stores the same sections and entries as the system's profile functions would. The cfgmgr
 * and eventmgr singletons are shared by every test, so the fixture empties the folder and the
 * stored configurations before and after each one. Some tests compare with the real profile
 * functions or count system calls through import patches. Others test the parsing helpers and the
 * growing read directly, using a fake list.
 */
#include "core/cfgmgr/cfgmgr.h"

#include <gtest/gtest.h>

// GCC 12 reports std::string concatenation with a literal as overlapping copies.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <windows.h>

#include <bit>
#include <cstdint>
#include <cwchar>
#include <fstream>
#include <string>

#include "cfgmgr/config_files.h"
#include "cfgmgr/import_counter.h"
#include "cfgmgr/profile_read.h"
#include "core/cfgmgr/profile_file.h"
#include "core/cfgmgr/profile_text.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/utils/utils.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;
using namespace tarnivelle::testing;

// The name under which a load stores its configuration. It is the first argument of each
// load_file, get_* and copy_of call, so every test reads back what it loaded under this one name.
constexpr const char* kConfig = "tarnivelle.settings";

// Shared fixture. The folder is cleared before release() so a test never starts with files or
// values from an earlier one. TearDown also releases eventmgr so that subscriptions made in a test
// do not fire in later tests.
class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveConfigFiles();
    cfgmgr::instance().release();
  }
  void TearDown() override {
    cfgmgr::instance().release();
    eventmgr::instance().release();
    RemoveConfigFiles();
  }
  // A reference to the singleton, not a copy. The tests keep using it after release(), which
  // empties the stored values without invalidating the object.
  cfgmgr& config = cfgmgr::instance();
};

struct IntCase {
  const char* value;
  std::int32_t expected;
};

// Each value sits under its own key k0, k1 and so on. The expected results match a 64-bit
// conversion whose low 32 bits are kept: "4294967297" is 2^32 + 1 and gives 1, and "-2147483649"
// gives 2147483647. Leading zeros mean octal, so "08" stops at the 8 and gives 0, and text after
// the digits is ignored.
TEST_F(Configuration, IntegersParseLikeTheCLibrary) {
  const IntCase cases[] = {
      {"2", 2},          {"0x3", 3},       {"0X10", 16},        {"010", 8},
      {"08", 0},         {"-1", -1},       {"  7", 7},          {"12abc", 12},
      {"abc", 0},        {"", 0},          {"4294967297", 1},   {"99999999999999999999", -1},
      {"-2147483649", 2147483647},
  };
  std::string text = "[numbers]\r\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    text += "k" + std::to_string(i) + "=" + cases[i].value + "\r\n";
  }
  WriteConfigFile("numbers.ini", text);
  // Loaded as "numbers" with no extension; ini_file_name adds ".ini".
  ASSERT_TRUE(config.load_file(kConfig, "numbers"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The default 99 is none of the expected values, so a key that failed to load cannot pass by
    // accident.
    EXPECT_EQ(config.get_int(kConfig, "numbers", "k" + std::to_string(i), 99), cases[i].expected)
        << "value \"" << cases[i].value << "\"";
  }
}

// A value is everything after the first '='. A bare key such as "fov" reads as "1". A present but
// unparsable value, or an empty one, gives 0 rather than the caller's default.
TEST_F(Configuration, EntriesKeepEverythingAfterTheFirstEquals) {
  WriteConfigFile("settings.ini",
                  "[vantor.cockpit_fov_fix]\r\nfov\r\n[s]\r\na=b=c\r\nratio=1.25x\r\nempty=\r\n");
  ASSERT_TRUE(config.load_file(kConfig, "settings.ini"));
  EXPECT_EQ(config.get_value(kConfig, "s", "a"), "b=c");
  EXPECT_EQ(config.get_value(kConfig, "vantor.cockpit_fov_fix", "fov"), "1");
  EXPECT_FLOAT_EQ(config.get_float(kConfig, "vantor.cockpit_fov_fix", "fov", 85.0f), 1.0f);
  EXPECT_FLOAT_EQ(config.get_float(kConfig, "s", "ratio", 0.0f), 1.25f);
  EXPECT_FLOAT_EQ(config.get_float(kConfig, "s", "a", 5.0f), 0.0f);
  EXPECT_EQ(config.get_int(kConfig, "s", "empty", 9), 0);
}

// Defaults come back before any load, for a configuration name never loaded, for an unknown
// section, and for a key that differs only in letter case.
TEST_F(Configuration, AbsentKeysGiveTheDefault) {
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", 0), 0);
  EXPECT_FLOAT_EQ(config.get_float(kConfig, "vantor.cockpit_fov_fix", "fov", 85.0f), 85.0f);
  WriteConfigFile("settings.ini", "[s]\r\nk=1\r\n");
  ASSERT_TRUE(config.load_file(kConfig, "settings.ini"));
  EXPECT_EQ(config.get_int("never.loaded", "s", "k", 7), 7);
  EXPECT_EQ(config.get_int(kConfig, "t", "k", 7), 7);
  EXPECT_EQ(config.get_int(kConfig, "s", "K", 7), 7);  // keys are case-sensitive
  EXPECT_EQ(config.get_int(kConfig, "s", "k", 7), 1);
}

// Values from the imported file fill only the keys the importing file lacks. The import section
// itself is also stored as an ordinary section.
TEST_F(Configuration, TheImportingFilesValuesWin) {
  WriteConfigFile("base.ini", "[s]\r\nshared=base\r\nonly_base=base\r\n");
  WriteConfigFile("settings.ini", "[import]\r\nimport=base\r\n[s]\r\nshared=top\r\n");
  ASSERT_TRUE(config.load_file(kConfig, "settings.ini"));
  EXPECT_EQ(config.get_value(kConfig, "s", "shared"), "top");
  EXPECT_EQ(config.get_value(kConfig, "s", "only_base"), "base");
  EXPECT_EQ(config.get_value(kConfig, "import", "import"), "base");
}

struct ImportCase {
  const char* importValue;
  const char* existingFile;
  bool loads;
};

// ini_file_name appends ".ini" unless the name already ends in exactly ".ini", in lower case, so
// "base.INI" becomes "base.INI.ini".
TEST_F(Configuration, ImportNamesFollowTheNamingRule) {
  EXPECT_EQ(cfgmgr::ini_file_name("base"), "base.ini");
  EXPECT_EQ(cfgmgr::ini_file_name("base.ini"), "base.ini");
  EXPECT_EQ(cfgmgr::ini_file_name("base.INI"), "base.INI.ini");

  // "base.INI" fails when only base.ini exists, because the name looked up is base.INI.ini.
  const ImportCase cases[] = {
      {"base.ini", "base.ini", true},
      {"base", "base.ini", true},
      {"base.INI", "base.ini", false},
      {"base.INI", "base.INI.ini", true},
      {"missing", "base.ini", false},
      // Dots that are no parent part stay in the folder.
      {"base..v2", "base..v2.ini", true},
      {"./base", "base.ini", true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder and empty stored values, so no earlier case's file can
    // satisfy an import.
    RemoveConfigFiles();
    config.release();
    WriteConfigFile(c.existingFile, "[b]\r\nk=1\r\n");
    WriteConfigFile("settings.ini", std::string("[import]\r\nimport=") + c.importValue + "\r\n[s]\r\nk=2\r\n");
    EXPECT_EQ(config.load_file(kConfig, "settings.ini"), c.loads) << c.importValue << " with " << c.existingFile;
    // A failed import stops before this file's own sections are read.
    EXPECT_EQ(config.get_int(kConfig, "s", "k", 0), c.loads ? 2 : 0) << c.importValue;
  }
}

// Each case must log exactly one err line. It names the file reached a second time, spelled as the
// import wrote it: in "pair", a.ini imports SETTINGS.ini, which leads back to settings.ini. In
// "three", settings leads to a, a to b, and b back to a.
TEST_F(Configuration, ImportCyclesStopWithAnErrorLine) {
  struct CycleCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* repeated;
  };
  const CycleCase cases[] = {
      {"self", {{"settings.ini", "[import]\r\nimport=settings\r\n[s]\r\nk=1\r\n"}}, "settings.ini"},
      {"pair",
       {{"settings.ini", "[import]\r\nimport=a\r\n"}, {"a.ini", "[import]\r\nimport=SETTINGS.ini\r\n"}},
       "SETTINGS.ini"},
      {"three",
       {{"settings.ini", "[import]\r\nimport=a\r\n"},
        {"a.ini", "[import]\r\nimport=b\r\n"},
        {"b.ini", "[import]\r\nimport=a\r\n"}},
       "a.ini"},
  };
  for (const auto& c : cases) {
    RemoveConfigFiles();
    for (const auto& [name, text] : c.files) WriteConfigFile(name, text);
    LogCapture capture;
    EXPECT_FALSE(config.load_file(kConfig, "settings.ini")) << c.name;
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    // Built the same way the load reports paths: the configuration folder joined with the name.
    const std::string expected = (cfgmgr::config_folder() / c.repeated).string();
    EXPECT_EQ(lines[0].text, "Configuration import leads back to '" + expected + "', which is already being read")
        << c.name;
  }
}

// common.ini is reached twice, once through a.ini and once by a separate load. Neither counts as a
// cycle, because only files on the current import chain are tracked.
TEST_F(Configuration, TheSameFileMayBeImportedTwiceWithoutACycle) {
  WriteConfigFile("common.ini", "[c]\r\nk=1\r\n");
  WriteConfigFile("a.ini", "[import]\r\nimport=common\r\n");
  WriteConfigFile("settings.ini", "[import]\r\nimport=a\r\n");
  EXPECT_TRUE(config.load_file(kConfig, "settings.ini"));
  EXPECT_TRUE(config.load_file(kConfig, "common"));
  EXPECT_EQ(config.get_int(kConfig, "c", "k", 0), 1);
}

// The full path string exactly as log lines show it.
std::string InFolder(const std::string& name) { return (cfgmgr::config_folder() / name).string(); }

// A file name that makes the file's full path `length` characters long.
std::string NameForPathLength(std::size_t length) {
  // Joining "" adds the trailing separator, so folder counts it too. With a 40-character folder, a
  // length of 259 gives 215 'p's plus ".ini". length must exceed folder + 4, or the subtraction
  // wraps.
  const std::size_t folder = (cfgmgr::config_folder() / "").wstring().size();
  return std::string(length - folder - 4, 'p') + ".ini";
}

// A settings file of exactly `bytes` bytes: one section, padded with a comment.
std::string SettingsOfSize(std::size_t bytes) {
  // The 11-byte prefix ends in ';', so the 'x' padding is one comment line and the file still
  // holds just [s] with k=1. Sizes under 11 would cut the prefix.
  std::string text = "[s]\r\nk=1\r\n;";
  text.resize(bytes, 'x');
  return text;
}

// The limits under test are 4194304 bytes per file and 259 path characters. Each limit is tried at
// its boundary and one past it. Failures inside an import add "(imported by ...)" naming the
// importing file.
TEST_F(Configuration, FailedLoadsNameTheFileAndTheReason) {
  struct FailureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string load;
    std::string line;  // empty: the load succeeds
  };
  const std::string settings = InFolder("settings.ini");
  // Exactly at the path limit, which must still load.
  const std::string longest = NameForPathLength(259);
  const std::string tooLong = NameForPathLength(260);
  const FailureCase cases[] = {
      {"missing", {}, "settings.ini", "Configuration file '" + settings + "' does not exist"},
      {"empty", {{"settings.ini", ""}}, "settings.ini", "Configuration file '" + settings + "' is empty"},
      {"no section",
       {{"settings.ini", "no section here\r\n"}},
       "settings.ini",
       "Configuration file '" + settings + "' has no section"},
      {"missing import",
       {{"settings.ini", "[import]\r\nimport=base\r\n[s]\r\nk=1\r\n"}},
       "settings.ini",
       "Configuration file '" + InFolder("base.ini") + "' does not exist (imported by '" + settings + "')"},
      {"empty import",
       {{"settings.ini", "[import]\r\nimport=base\r\n"}, {"base.ini", ""}},
       "settings.ini",
       "Configuration file '" + InFolder("base.ini") + "' is empty (imported by '" + settings + "')"},
      {"largest file", {{"settings.ini", SettingsOfSize(4 * 1024 * 1024)}}, "settings.ini", ""},
      {"too large",
       {{"settings.ini", SettingsOfSize(4 * 1024 * 1024 + 1)}},
       "settings.ini",
       "Configuration file '" + settings + "' holds 4194305 bytes, more than the 4194304 a configuration file may hold"},
      {"too large import",
       {{"settings.ini", "[import]\r\nimport=base\r\n[s]\r\nk=1\r\n"},
        {"base.ini", SettingsOfSize(4 * 1024 * 1024 + 1)}},
       "settings.ini",
       "Configuration file '" + InFolder("base.ini") +
           "' holds 4194305 bytes, more than the 4194304 a configuration file may hold (imported by '" + settings +
           "')"},
      {"longest path", {{longest, "[s]\r\nk=1\r\n"}}, longest, ""},
      {"path too long",
       {{tooLong, "[s]\r\nk=1\r\n"}},
       tooLong,
       "Configuration file '" + InFolder(tooLong) +
           "' has a path of 260 characters, longer than the 259 that the profile functions read"},
  };
  // A case loads exactly when its line is empty. Every captured line must be that one line, and
  // every line must be at err level.
  for (const auto& c : cases) {
    RemoveConfigFiles();
    config.release();
    for (const auto& [name, text] : c.files) WriteConfigFile(name, text);
    LogCapture capture;
    EXPECT_EQ(config.load_file(kConfig, c.load), c.line.empty()) << c.name;
    std::vector<std::string> expected;
    if (!c.line.empty()) expected.push_back(c.line);
    EXPECT_EQ(capture.texts(), expected) << c.name;
    for (const auto& line : capture.lines()) EXPECT_EQ(line.level, spdlog::level::err) << c.name;
  }
}

// The target file is placed in the configuration folder's parent, so any import that escaped would
// make [outside] readable. The checks on "outside" guard against that.
TEST_F(Configuration, ImportsOutsideTheConfigurationFolderAreRefused) {
  // A readable file beside the configuration folder, which no import reaches.
  const std::filesystem::path outside = cfgmgr::config_folder().parent_path() / "outside.ini";
  // Also creates the parent folder, which the file written next needs.
  std::filesystem::create_directories(cfgmgr::config_folder());
  std::ofstream(outside, std::ios::binary) << "[outside]\r\nk=1\r\n";
  const std::string absolute = outside.string();
  // Keeps the path from its first separator on. For example, "C:\x\outside.ini" becomes
  // "\x\outside.ini".
  const std::string rooted = absolute.substr(2);  // without the drive
  const struct {
    std::string value;
    const char* reason;
  } cases[] = {
      {absolute, "it names a drive or a stream"},
      {absolute.substr(0, 2) + "/" + outside.relative_path().generic_string(), "it names a drive or a stream"},
      {absolute.substr(0, 2) + "outside.ini", "it names a drive or a stream"},
      {"settings.ini:stream", "it names a drive or a stream"},
      {rooted, "it is a rooted path"},
      {"/" + outside.relative_path().generic_string(), "it is a rooted path"},
      {"\\\\?\\" + absolute, "it is a rooted path"},
      {"\\\\localhost\\share\\outside.ini", "it is a rooted path"},
      {"..\\outside.ini", "it has a '..' component"},
      {"../outside", "it has a '..' component"},
      {"sub\\..\\..\\outside", "it has a '..' component"},
      {"sub/../settings2", "it has a '..' component"},
      {"..", "it has a '..' component"},
      {"sub\\.. \\..\\outside", "it has a '..' component"},
      // Windows trims trailing dots and blanks, so these are ".." as well.
      {".. \\outside.ini", "it has a '..' component"},
      {".../outside.ini", "it has a '..' component"},
      {"sub\\... \\.. .\\outside", "it has a '..' component"},
  };
  for (const auto& c : cases) {
    WriteConfigFile("settings.ini", "[import]\r\nimport=" + c.value + "\r\n[s]\r\nk=2\r\n");
    // settings.ini is only overwritten between cases, so release() alone resets the stored values.
    config.release();
    LogCapture capture;
    EXPECT_FALSE(config.load_file(kConfig, "settings.ini")) << c.value;
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Configuration import '" + c.value + "' in '" +
                                                        InFolder("settings.ini") + "' refused: " + c.reason});
    EXPECT_EQ(config.get_int(kConfig, "outside", "k", 0), 0) << c.value;
    // A refused import fails the whole load, so the importing file's own [s] is not stored either.
    EXPECT_EQ(config.get_int(kConfig, "s", "k", 0), 0) << c.value;
  }
}

// An import's name is the file's text: the lines that name it, or the path
// made of it, quote it escaped, so it can neither end its line nor forge
// another.
TEST_F(Configuration, LinesQuoteImportNamesEscaped) {
  // A control character, NEL and U+2028; a file name may hold the last two.
  const std::string forged = "ev\xC2\x85il\xE2\x80\xA8name";
  const std::string shown = "ev\\u0085il\\u2028name";
  const struct {
    std::string import;
    std::string line;
  } cases[] = {
      {"..\\\x1B" + forged, "Configuration import '..\\\\x1B" + shown + "' in '" + InFolder("settings.ini") +
                                 "' refused: it has a '..' component"},
      {forged, "Configuration file '" + InFolder("") + shown + ".ini' does not exist (imported by '" +
                   InFolder("settings.ini") + "')"},
  };
  // The first case is refused at the '..' check; the second is looked up and not found. Both must
  // log their name escaped.
  for (const auto& c : cases) {
    // Marked UTF-8, so the name is read as written.
    WriteConfigFile("settings.ini", "\xEF\xBB\xBF[import]\r\nimport=" + c.import + "\r\n[s]\r\nk=2\r\n");
    config.release();
    LogCapture capture;
    EXPECT_FALSE(config.load_file(kConfig, "settings.ini")) << c.line;
    EXPECT_EQ(capture.texts(), std::vector<std::string>{c.line});
  }
}

// settings.ini imports f1, each f<i> imports f<i+1>, and the last file is the leaf. With 16 files
// the chain of 16 imports loads. With 17, f16's import of f17 is refused, and nothing loads, the
// leaf included.
TEST_F(Configuration, ImportChainsEndAtSixteenFiles) {
  const struct {
    int imports;
    bool loads;
  } cases[] = {{16, true}, {17, false}};
  for (const auto& c : cases) {
    RemoveConfigFiles();
    config.release();
    WriteConfigFile("settings.ini", "[import]\r\nimport=f1\r\n[s]\r\nk=1\r\n");
    // Writes f1 to f<imports-1>, each importing the next; the last file is written below as the
    // leaf.
    for (int i = 1; i < c.imports; ++i) {
      WriteConfigFile("f" + std::to_string(i) + ".ini", "[import]\r\nimport=f" + std::to_string(i + 1) + "\r\n");
    }
    WriteConfigFile("f" + std::to_string(c.imports) + ".ini", "[leaf]\r\nk=1\r\n");
    LogCapture capture;
    EXPECT_EQ(config.load_file(kConfig, "settings.ini"), c.loads) << c.imports;
    EXPECT_EQ(config.get_int(kConfig, "leaf", "k", 0), c.loads ? 1 : 0) << c.imports;
    std::vector<std::string> expected;
    if (!c.loads) {
      expected.push_back("Configuration import 'f17' in '" + InFolder("f16.ini") +
                         "' refused: imports nest deeper than 16 files");
    }
    EXPECT_EQ(capture.texts(), expected) << c.imports;
  }
}

// 120 section names of about 28 characters, and 300 entries in section 0, are each far longer than
// a 1024-character first buffer. Both lists must therefore be read across grown buffers.
TEST_F(Configuration, LargeSectionsAndSectionListsAreReadWhole) {
  std::string text;
  for (int section = 0; section < 120; ++section) {
    text += "[section.with.a.long.name." + std::to_string(section) + "]\r\n";
    if (section == 0) {
      for (int key = 0; key < 300; ++key) {
        text += "key" + std::to_string(key) + "=" + std::to_string(key * 3) + "\r\n";
      }
    } else {
      text += "k=" + std::to_string(section) + "\r\n";
    }
  }
  WriteConfigFile("big.ini", text);
  // Named without ".ini"; see ini_file_name.
  ASSERT_TRUE(config.load_file(kConfig, "big"));
  for (int key = 0; key < 300; ++key) {
    ASSERT_EQ(config.get_int(kConfig, "section.with.a.long.name.0", "key" + std::to_string(key), -1), key * 3);
  }
  for (int section = 1; section < 120; ++section) {
    ASSERT_EQ(config.get_int(kConfig, "section.with.a.long.name." + std::to_string(section), "k", -1), section);
  }
}

// What the system's profile functions give for a file, section by section,
// stored by the same rules: a call for the names, then a call per section.
using Stored = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Flattens a Configuration into plain vectors in its own iteration order, so two results compare
// with ==, and gtest can print the difference.
Stored AsStored(const cfgmgr::Configuration& configuration) {
  Stored stored;
  for (const auto& [section, values] : configuration) {
    stored.emplace_back(section, std::vector<std::pair<std::string, std::string>>(values.begin(), values.end()));
  }
  return stored;
}

// `count` texts of up to `maxPieces - 1` pieces each, drawn from `pieces` by a
// fixed sequence, so every run tests the same texts.
std::vector<std::string> RandomTexts(std::initializer_list<const char*> pieces, int count, std::uint32_t maxPieces,
                                     std::uint32_t seed) {
  // Copied into a vector so pieces can be indexed.
  const std::vector<const char*> from(pieces);
  std::vector<std::string> texts;
  std::uint32_t state = seed;
  for (int i = 0; i < count; ++i) {
    std::string text;
    // Taken before the state advances, so a length is 0 to maxPieces - 1. With seed 12345 and
    // maxPieces 40, the first text has 12345 % 40 = 25 pieces.
    const std::uint32_t length = state % maxPieces;
    for (std::uint32_t piece = 0; piece < length; ++piece) {
      // A linear congruential step modulo 2^32. Pieces are picked by the upper bits, because the
      // low bits of such a generator repeat with short periods.
      state = state * 1664525u + 1013904223u;
      text += from[(state >> 16) % from.size()];
    }
    // Advances even when a text had no pieces; otherwise a length of 0 would leave the state
    // unchanged, and every later text would be empty too.
    state = state * 1664525u + 1013904223u;
    texts.push_back(text);
  }
  return texts;
}

// `listed`: whether the file has a section at all.
Stored ReadByProfileCalls(const std::filesystem::path& path, bool& listed) {
  // The profile functions take wide paths.
  const std::wstring file = path.wstring();
  std::vector<wchar_t> names, entries;
  // A nonzero length means the file lists at least one section. The test expects load_file to
  // succeed exactly then.
  listed = cfgdetail::ReadGrowing(names, [&](wchar_t* buffer, std::uint32_t size) {
    return GetPrivateProfileSectionNamesW(buffer, size, file.c_str());
  }) != 0;
  cfgmgr::Configuration configuration;
  // The names arrive as NUL-separated strings, and the loop stops at the empty string that ends
  // the list.
  for (const wchar_t* name = names.data(); *name != L'\0'; name += wcslen(name) + 1) {
    // entries is reused for every section, and ReadGrowing keeps its grown size, so later sections
    // start with the larger buffer.
    if (cfgdetail::ReadGrowing(entries, [&](wchar_t* buffer, std::uint32_t size) {
          return GetPrivateProfileSectionW(name, buffer, size, file.c_str());
        }) == 0) {
      // A section with no entries is left out, so it is not stored.
      continue;
    }
    std::vector<std::wstring> list;
    for (const wchar_t* entry = entries.data(); *entry != L'\0'; entry += wcslen(entry) + 1) list.emplace_back(entry);
    // Entries go through cfgmgr::store_entries, the same rules the loader applies, so only the
    // reading differs between the two sides compared.
    cfgmgr::store_entries(configuration[utils::WideToUtf8(name)], list);
  }
  return AsStored(configuration);
}

// Files whose lines the profile functions read in their own way: blanks,
// comments, headers without "]", repeated sections, odd line ends, byte
// order marks, and random mixtures of all of these.
TEST_F(Configuration, SectionsReadAsTheProfileFunctionsReadThem) {
  // Fixed cases, each a file the loader must read as the profile functions do. They include
  // CR-only and mixed line ends, Ctrl-Z and form feeds, Latin-1 and UTF-8 bytes, embedded NULs
  // (hence the explicit length of 19), duplicate and case-variant keys and sections, and files
  // without any section.
  std::vector<std::string> texts = {
      "[s]\r\nk=v\r\n",
      "  [s]  \r\n  key  =  value with  blanks  \t\r\n\tk2\t=\t\r\n",
      "[s]\r\n; comment=1\r\n;\r\n # hash=2\r\n\r\n\r\nk=1\r\n",
      "k=before any section\r\n[s]\r\nk=1\r\n",
      "[s]\r\nflag\r\n=no key\r\n==\r\na=b=c\r\n\"q\"=\"quoted\"\r\n",
      "[s\r\nk=1\r\n[t]x]y\r\nk=2\r\n[ spaced ]\r\nk=3\r\n[]\r\nk=4\r\n[[n]]\r\nk=5\r\n",
      "[a]\r\nk=1\r\n[b]\r\nk=2\r\n[A]\r\nk=3\r\nj=4\r\n[a]\r\nk=5\r\n",
      "[s]\rk=1\rj=2\r",
      "[s]\nk=1\r\nj=2\rm=3\n",
      "[s]\rk=1\rj=2\n[t]\rk=3\r",
      "[s]\r\nk=1\x1a\r\n\x1a\r\n\x0bv=\x0c" "2\x0c\r\n",
      "[s]\r\nlatin=\xe9t\xe9\r\n[\xc9]\r\nk=1\r\n",
      "\xef\xbb\xbf[s]\r\nutf8=\xc3\xa9\xe2\x82\xac\r\n",
      std::string("[s]\r\nk=a\0b\r\nj\0x=1\r\n", 19),
      "[s]\r\nk=1\r\nk=2\r\nK=3\r\n",
      "[s]\r\n",
      "; only a comment\r\n",
  };
  // UTF-16 in both byte orders.
  for (const bool bigEndian : {false, true}) {
    // The byte order mark for the chosen order, followed by the text's 16-bit units written in
    // that order.
    std::string text = bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (const wchar_t c : std::wstring(L"[s]\r\nwide=\u00e9\u20ac\u3000x\u3000\r\n")) {
      // wchar_t is 16 bits here, so each unit is exactly two bytes.
      const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xff);
      text += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    texts.push_back(text);
  }
  // 300 texts of up to 39 pieces each. The fixed seed gives the same texts on every run, so a
  // failure can be reproduced.
  const std::vector<std::string> mixed =
      RandomTexts({"[", "]", "=", ";", " ", "\t", "\r", "\n", "\r\n", "a", "B", "b", "s", "S", "#", "\"", "\x1a", "\xe9",
                   "\xa0", "[s]", "[S]", "[t]"},
                  300, 40, 12345);
  texts.insert(texts.end(), mixed.begin(), mixed.end());

  // The system reads each file first; then the stored values are released and the loader reads the
  // same file.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A name of its own: the profile functions keep files they read cached.
    const std::string name = "compare" + std::to_string(i) + ".ini";
    WriteConfigFile(name, texts[i]);
    bool listed = false;
    const Stored expected = ReadByProfileCalls(cfgmgr::config_folder() / name, listed);
    config.release();
    LogCapture capture;
    // A load counts as a success exactly when the system found some section.
    EXPECT_EQ(config.load_file(kConfig, name), listed) << i << ": " << ::testing::PrintToString(texts[i]);
    EXPECT_EQ(AsStored(config.copy_of(kConfig)), expected) << i << ": " << ::testing::PrintToString(texts[i]);
  }
}

// Thousands of small sections, as a file of many blocks has them.
TEST_F(Configuration, AFileOfManySmallSectionsLoadsWhole) {
  // Each block, such as "[sec0]\r\nk=0\r\n", is about 20 bytes, so 512 KiB makes tens of thousands
  // of sections.
  std::string text;
  int sections = 0;
  while (text.size() < 512 * 1024) {
    text += "[sec" + std::to_string(sections) + "]\r\nk=" + std::to_string(sections) + "\r\n";
    ++sections;
  }
  WriteConfigFile("settings.ini", text);
  ASSERT_TRUE(config.load_file(kConfig, "settings.ini"));
  // Every section name is distinct, so the stored count must equal the number of blocks.
  EXPECT_EQ(config.copy_of(kConfig).size(), static_cast<std::size_t>(sections));
  // The first, middle and last sections, so an early or late cut shows.
  for (const int section : {0, sections / 2, sections - 1}) {
    EXPECT_EQ(config.get_int(kConfig, "sec" + std::to_string(section), "k", -1), section);
  }
}

// What a load asks of the system: each file is opened for reading once, and
// no profile function is called (each would read the file again, one per
// section). Counted at this program's imports, so no timing is involved.
struct SystemCalls {
  // Static, because the hooks are plain function pointers with no object to carry state. Reset
  // just before the load.
  static inline int profileCalls = 0;
  static inline std::vector<std::wstring> reads;  // files opened for their data

  // Each profile hook counts the call and then forwards it unchanged to the function its patch
  // replaced.
  static DWORD WINAPI SectionNames(LPWSTR buffer, DWORD size, LPCWSTR file) {
    ++profileCalls;
    return reinterpret_cast<decltype(&GetPrivateProfileSectionNamesW)>(names->original())(buffer, size, file);
  }
  static DWORD WINAPI Section(LPCWSTR name, LPWSTR buffer, DWORD size, LPCWSTR file) {
    ++profileCalls;
    return reinterpret_cast<decltype(&GetPrivateProfileSectionW)>(section->original())(name, buffer, size, file);
  }
  static DWORD WINAPI String(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR buffer, DWORD size, LPCWSTR file) {
    ++profileCalls;
    return reinterpret_cast<decltype(&GetPrivateProfileStringW)>(string->original())(section, key, fallback, buffer,
                                                                                     size, file);
  }
  static UINT WINAPI Int(LPCWSTR section, LPCWSTR key, INT fallback, LPCWSTR file) {
    ++profileCalls;
    return reinterpret_cast<decltype(&GetPrivateProfileIntW)>(integer->original())(section, key, fallback, file);
  }
  // Records only opens that ask for read access, and keeps just the file name, so the expected
  // list is independent of the folder.
  static HANDLE WINAPI Open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE pattern) {
    if ((access & (GENERIC_READ | FILE_READ_DATA)) != 0) {
      reads.push_back(std::filesystem::path(path).filename().wstring());
    }
    return reinterpret_cast<decltype(&CreateFileW)>(open->original())(path, access, share, security, disposition,
                                                                      flags, pattern);
  }

  // Set to the test's local patches before the load, so the hooks can reach each original
  // function.
  static inline ImportPatch* names = nullptr;
  static inline ImportPatch* section = nullptr;
  static inline ImportPatch* string = nullptr;
  static inline ImportPatch* integer = nullptr;
  static inline ImportPatch* open = nullptr;
};

// 200 sections in each file plus the [import] section make 401 stored sections. Reading them
// through the profile functions would take a call per section.
TEST_F(Configuration, ALoadReadsEachFileOnceAndCallsNoProfileFunction) {
  std::string base, top = "[import]\r\nimport=base\r\n";
  for (int i = 0; i < 200; ++i) {
    base += "[b" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n";
    top += "[t" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n";
  }
  WriteConfigFile("base.ini", base);
  WriteConfigFile("settings.ini", top);

  ImportPatch names("GetPrivateProfileSectionNamesW", reinterpret_cast<void*>(&SystemCalls::SectionNames));
  ImportPatch section("GetPrivateProfileSectionW", reinterpret_cast<void*>(&SystemCalls::Section));
  ImportPatch string("GetPrivateProfileStringW", reinterpret_cast<void*>(&SystemCalls::String));
  ImportPatch integer("GetPrivateProfileIntW", reinterpret_cast<void*>(&SystemCalls::Int));
  ImportPatch open("CreateFileW", reinterpret_cast<void*>(&SystemCalls::Open));
  // Without a working CreateFileW patch, the list of reads would be empty and prove nothing.
  ASSERT_TRUE(open) << "the program imports CreateFileW";
  SystemCalls::names = &names;
  SystemCalls::section = &section;
  SystemCalls::string = &string;
  SystemCalls::integer = &integer;
  SystemCalls::open = &open;
  // Zeroed immediately before the load, so only calls the load makes are counted.
  SystemCalls::profileCalls = 0;
  SystemCalls::reads.clear();

  const bool loaded = config.load_file(kConfig, "settings.ini");
  // Copied before any assertion, so that later calls made by the test itself cannot change the
  // counts.
  const int profileCalls = SystemCalls::profileCalls;
  const std::vector<std::wstring> reads = SystemCalls::reads;
  ASSERT_TRUE(loaded);
  EXPECT_EQ(profileCalls, 0);
  // The importing file is opened first, then its import, each exactly once.
  EXPECT_EQ(reads, (std::vector<std::wstring>{L"settings.ini", L"base.ini"}));
  EXPECT_EQ(config.copy_of(kConfig).size(), 401u);
  EXPECT_EQ(config.get_int(kConfig, "b199", "k", -1), 199);
}

// The import is taken from the very sections the load stores, as the
// profile string read would give it for the same text: the first section of
// that name and the first key of that name, letter case aside, one pair of
// quotes around the value removed.
TEST_F(Configuration, TheImportIsReadFromTheParsedSections) {
  // Each case names which of a.ini or b.ini should be imported, judged by which file's [from]
  // value arrives.
  struct Case {
    const char* text;
    const char* loaded;  // the imported file whose value arrives, or null for none
  };
  // Cases include: the first [import] section wins even when it lacks the key (the later [Import]
  // is ignored); the first of two import keys wins; one pair of double or single quotes is
  // removed; a commented line or a key without '=' gives no import.
  const Case cases[] = {
      {"[import]\r\nimport=a\r\n[s]\r\nx=1\r\n", "a"},
      {"[IMPORT]\r\nImport=a\r\n", "a"},
      {"[import]\r\nimport=a\r\nimport=b\r\n", "a"},
      {"[import]\r\nother=b\r\n[Import]\r\nimport=a\r\n", nullptr},
      {"[s]\r\nx=1\r\n[import]\r\nimport = \"a\"\r\n", "a"},
      {"[import]\r\nimport='b'\r\n", "b"},
      {"[import]\r\n; import=a\r\nimport\r\n", nullptr},
      {"\xef\xbb\xbf[import]\r\nimport=b\r\n", "b"},
      {"[import]\rimport=a\r", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    RemoveConfigFiles();
    config.release();
    WriteConfigFile("a.ini", "[from]\r\nfile=a\r\n");
    WriteConfigFile("b.ini", "[from]\r\nfile=b\r\n");
    WriteConfigFile("settings.ini", c.text);
    LogCapture capture;
    EXPECT_TRUE(config.load_file(kConfig, "settings.ini"));
    // With no import, [from] must be absent altogether.
    EXPECT_EQ(config.get_value(kConfig, "from", "file"), c.loaded == nullptr ? std::nullopt : std::optional<std::string>(c.loaded));
  }
}

// The import value against the system's own profile string read, over
// random mixtures of the pieces an import line is made of.
TEST_F(Configuration, TheImportIsTheOneTheProfileStringReadGives) {
  // 300 texts of up to 29 pieces; the longest piece has 8 characters, so an import value never
  // exceeds 232 characters and fits the 4096-character buffer.
  const std::vector<std::string> texts = RandomTexts({"[import]", "[IMPORT]", "[s]", "import", "Import", "=", "\"", "'",
                                                      " ", "\t", "\r\n", "\r", "\n", ";", "a", "b", "[", "]"},
                                                     300, 30, 4242);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    const std::string name = "import" + std::to_string(i) + ".ini";  // the profile functions cache by name
    WriteConfigFile(name, text);
    const std::filesystem::path path = cfgmgr::config_folder() / name;
    wchar_t expected[4096] = {};
    // An empty default, so that an absent key compares as an empty string, the same as
    // ImportValue's result.
    GetPrivateProfileStringW(L"import", L"import", L"", expected, 4096, path.c_str());
    // Decoded from bytes the way a load decodes a file, then parsed and searched without the
    // profile functions.
    const std::wstring decoded = cfgdetail::DecodeProfileText(text);
    EXPECT_EQ(cfgdetail::ImportValue(cfgdetail::ParseProfileText(decoded), &cfgdetail::UpperCaseName),
              std::wstring(expected))
        << i << ": " << ::testing::PrintToString(text);
  }
}

// Section names that differ only in letter case name one section, non-ASCII
// letters included: the first of them is the one whose entries count.
TEST_F(Configuration, SectionNamesFoldByTheSystemsCaseTable) {
  // Each pair is one name in lower case and then in upper case: Latin, accented, Cyrillic and
  // Greek letters, including the pair whose capital lies outside Latin-1.
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
  };
  const Case cases[] = {{L"a", L"A"}, {L"\u00e9t\u00e9", L"\u00c9T\u00c9"}, {L"\u0436", L"\u0416"},
                        {L"\u03c9mega", L"\u03a9MEGA"}, {L"\u00ff", L"\u0178"}};
  for (const Case& c : cases) {
    const std::wstring text = std::wstring(L"[") + c.first + L"]\r\nk=1\r\n[" + c.second + L"]\r\nk=2\r\nj=3\r\n";
    SCOPED_TRACE(utils::WideToUtf8(text));
    const std::vector<cfgdetail::ProfileSection> sections = cfgdetail::ParseProfileText(text);
    ASSERT_EQ(sections.size(), 2u);
    // Gives each listed section the entry list that counts for its name. Pointer equality shows
    // both names map to the first section's list.
    const auto entries = cfgdetail::EntriesByListedName(sections, &cfgdetail::UpperCaseName);
    EXPECT_EQ(entries[1], entries[0]);
    // Only the first section's k=1 counts; the second section's k=2 and j=3 are dropped.
    EXPECT_EQ(*entries[1], std::vector<std::wstring>{L"k=1"});
  }
  // Different letters stay apart.
  const auto apart = cfgdetail::ParseProfileText(L"[\u00e9]\r\nk=1\r\n[e]\r\nk=2\r\n");
  const auto entries = cfgdetail::EntriesByListedName(apart, &cfgdetail::UpperCaseName);
  // é and e are different letters, so neither takes the other's entries.
  EXPECT_NE(entries[0], entries[1]);
}

// The profile functions' contract: the list and its closing NUL when they
// fit, else as much as fits and the buffer's size minus 2.
struct FakeProfileList {
  // The list to return, with NULs between entries. calls and offered measure how much work the
  // growing read asked for.
  std::wstring text;
  int calls = 0;
  std::uint64_t offered = 0;
  std::uint32_t operator()(wchar_t* buffer, std::uint32_t size) {
    ++calls;
    offered += size;
    // A list fits only with room to spare. At size 1024, a 1021-character list fits and returns
    // 1021. A 1022-character list also fits, but it returns 1022, which equals size - 2 and so
    // still reads as too small.
    if (text.size() + 1 < size) {
      std::copy(text.begin(), text.end(), buffer);
      buffer[text.size()] = L'\0';
      return static_cast<std::uint32_t>(text.size());
    }
    // Copies as much as fits and ends with two NULs, as the real functions do.
    std::copy(text.begin(), text.begin() + (size - 2), buffer);
    buffer[size - 2] = buffer[size - 1] = L'\0';
    return size - 2;
  }
};

TEST(ProfileRead, ALargeListIsReadWholeInLinearTime) {
  // 1020 and 1021 fit the first 1024 buffer in one call. 1022 returns 1024 - 2 and forces one
  // doubling to 2048. 0 checks an empty list.
  for (const std::size_t length : {0u, 1020u, 1021u, 1022u, 5000u, 300000u}) {
    FakeProfileList list;
    for (std::size_t i = 0; list.text.size() < length; ++i) {
      list.text += L"k" + std::to_wstring(i) + L"=v";
      list.text.push_back(L'\0');
    }
    // Cuts the generated entries to exactly length characters, possibly inside an entry; only the
    // length matters here.
    list.text.resize(length);
    std::vector<wchar_t> buffer;
    // std::ref, because ReadGrowing takes its reader by value: a copy would count calls in the
    // copy, and list.calls would stay 0.
    ASSERT_EQ(cfgdetail::ReadGrowing(buffer, std::ref(list)), length) << length;
    EXPECT_EQ(std::wstring(buffer.data(), length), list.text) << length;
    // Each read copies the whole buffer: the buffer has to double.
    EXPECT_LE(list.calls, 2 + std::bit_width(length / 1024)) << length;
    // For 300000, the calls offer 1024 × (1 + 2 + … + 512) = 1047552 characters, below the bound
    // of 4 × 301024 = 1204096.
    EXPECT_LE(list.offered, 4 * (length + 1024)) << length;
  }
}

// Subscribers record events in order, so the test can check that the second initialize sends reset
// before initialized.
TEST_F(Configuration, InitializeAnnouncesTheLoadAndResetsOnASecondCall) {
  std::vector<std::string> seen;
  eventmgr::instance().subscribe<events::hook_cfgmgr_initialized>(
      [&](const events::hook_cfgmgr_initialized&) { seen.push_back("initialized"); });
  eventmgr::instance().subscribe<events::hook_cfgmgr_reset>(
      [&](const events::hook_cfgmgr_reset&) { seen.push_back("reset"); });

  LogCapture capture;
  // A failed first initialize sends no event and leaves the manager uninitialized.
  EXPECT_FALSE(config.initialize());  // no settings.ini
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(config.initialized());

  WriteConfigFile("settings.ini", "[tarnivelle.logging]\r\nlevel=3\r\n[s]\r\nold=1\r\n");
  EXPECT_TRUE(config.initialize());
  EXPECT_EQ(seen, std::vector<std::string>{"initialized"});
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", 0), 3);

  WriteConfigFile("settings.ini", "[tarnivelle.logging]\r\nlevel=1\r\n");
  // A second initialize logs that it is resetting, sends reset, empties the stored values and
  // loads again. That is why [s] old, present only in the first file, is gone.
  EXPECT_TRUE(config.initialize());
  EXPECT_EQ(seen, (std::vector<std::string>{"initialized", "reset", "initialized"}));
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", 0), 1);
  EXPECT_EQ(config.get_int(kConfig, "s", "old", 0), 0);  // emptied before the second load
  EXPECT_EQ(capture.count("Already initialized! Resetting."), 1u);
  // Logged once for each initialize call, the failed one included.
  EXPECT_EQ(capture.count("Initializing."), 3u);

  // After release, nothing is stored, and reads fall back to the default.
  config.release();
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", -5), -5);
}

}  // namespace

namespace {

// Copies the shipped settings.ini from the game directory into the configuration folder. It must
// initialize and give logging level 2 and a field of view of 85.
TEST_F(Configuration, TheShippedDefaultLoads) {
  const auto shipped = tarnivelle::utils::GetGameDirectory() / "shipped" / "settings.ini";
  std::filesystem::create_directories(cfgmgr::config_folder());
  std::filesystem::copy_file(shipped, cfgmgr::config_folder() / "settings.ini");
  ASSERT_TRUE(config.initialize());
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", -1), 2);
  EXPECT_FLOAT_EQ(config.get_float(kConfig, "vantor.cockpit_fov_fix", "fov", 0.0f), 85.0f);
}

}  // namespace
