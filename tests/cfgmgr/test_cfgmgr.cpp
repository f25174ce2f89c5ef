#include "core/cfgmgr/cfgmgr.h"

#include <gtest/gtest.h>

// GCC 12 reports std::string concatenation with a literal as overlapping copies.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <bit>
#include <fstream>
#include <string>

#include "cfgmgr/config_files.h"
#include "core/cfgmgr/profile_read.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/utils/utils.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;
using namespace tarnivelle::testing;

constexpr const char* kConfig = "tarnivelle.settings";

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
  cfgmgr& config = cfgmgr::instance();
};

struct IntCase {
  const char* value;
  std::int32_t expected;
};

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
  ASSERT_TRUE(config.load_file(kConfig, "numbers"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(config.get_int(kConfig, "numbers", "k" + std::to_string(i), 99), cases[i].expected)
        << "value \"" << cases[i].value << "\"";
  }
}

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

TEST_F(Configuration, ImportNamesFollowTheNamingRule) {
  EXPECT_EQ(cfgmgr::ini_file_name("base"), "base.ini");
  EXPECT_EQ(cfgmgr::ini_file_name("base.ini"), "base.ini");
  EXPECT_EQ(cfgmgr::ini_file_name("base.INI"), "base.INI.ini");

  const ImportCase cases[] = {
      {"base.ini", "base.ini", true},
      {"base", "base.ini", true},
      {"base.INI", "base.ini", false},
      {"base.INI", "base.INI.ini", true},
      {"missing", "base.ini", false},
  };
  for (const auto& c : cases) {
    RemoveConfigFiles();
    config.release();
    WriteConfigFile(c.existingFile, "[b]\r\nk=1\r\n");
    WriteConfigFile("settings.ini", std::string("[import]\r\nimport=") + c.importValue + "\r\n[s]\r\nk=2\r\n");
    EXPECT_EQ(config.load_file(kConfig, "settings.ini"), c.loads) << c.importValue << " with " << c.existingFile;
    // A failed import stops before this file's own sections are read.
    EXPECT_EQ(config.get_int(kConfig, "s", "k", 0), c.loads ? 2 : 0) << c.importValue;
  }
}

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
    const std::string expected = (cfgmgr::config_folder() / c.repeated).string();
    EXPECT_EQ(lines[0].text, "Configuration import leads back to '" + expected + "', which is already being read")
        << c.name;
  }
}

TEST_F(Configuration, TheSameFileMayBeImportedTwiceWithoutACycle) {
  WriteConfigFile("common.ini", "[c]\r\nk=1\r\n");
  WriteConfigFile("a.ini", "[import]\r\nimport=common\r\n");
  WriteConfigFile("settings.ini", "[import]\r\nimport=a\r\n");
  EXPECT_TRUE(config.load_file(kConfig, "settings.ini"));
  EXPECT_TRUE(config.load_file(kConfig, "common"));
  EXPECT_EQ(config.get_int(kConfig, "c", "k", 0), 1);
}

std::string InFolder(const std::string& name) { return (cfgmgr::config_folder() / name).string(); }

// A file name that makes the file's full path `length` characters long.
std::string NameForPathLength(std::size_t length) {
  const std::size_t folder = (cfgmgr::config_folder() / "").wstring().size();
  return std::string(length - folder - 4, 'p') + ".ini";
}

TEST_F(Configuration, FailedLoadsNameTheFileAndTheReason) {
  struct FailureCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string load;
    std::string line;  // empty: the load succeeds
  };
  const std::string settings = InFolder("settings.ini");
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
      {"longest path", {{longest, "[s]\r\nk=1\r\n"}}, longest, ""},
      {"path too long",
       {{tooLong, "[s]\r\nk=1\r\n"}},
       tooLong,
       "Configuration file '" + InFolder(tooLong) +
           "' has a path of 260 characters, longer than the 259 that the profile functions read"},
  };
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

TEST_F(Configuration, ImportsOutsideTheConfigurationFolderAreRefused) {
  // A readable file beside the configuration folder, which no import reaches.
  const std::filesystem::path outside = cfgmgr::config_folder().parent_path() / "outside.ini";
  std::filesystem::create_directories(cfgmgr::config_folder());
  std::ofstream(outside, std::ios::binary) << "[outside]\r\nk=1\r\n";
  const std::string absolute = outside.string();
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
  };
  for (const auto& c : cases) {
    WriteConfigFile("settings.ini", "[import]\r\nimport=" + c.value + "\r\n[s]\r\nk=2\r\n");
    config.release();
    LogCapture capture;
    EXPECT_FALSE(config.load_file(kConfig, "settings.ini")) << c.value;
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Configuration import '" + c.value + "' in '" +
                                                        InFolder("settings.ini") + "' refused: " + c.reason});
    EXPECT_EQ(config.get_int(kConfig, "outside", "k", 0), 0) << c.value;
    EXPECT_EQ(config.get_int(kConfig, "s", "k", 0), 0) << c.value;
  }
}

TEST_F(Configuration, ImportChainsEndAtSixteenFiles) {
  const struct {
    int imports;
    bool loads;
  } cases[] = {{16, true}, {17, false}};
  for (const auto& c : cases) {
    RemoveConfigFiles();
    config.release();
    WriteConfigFile("settings.ini", "[import]\r\nimport=f1\r\n[s]\r\nk=1\r\n");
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
  ASSERT_TRUE(config.load_file(kConfig, "big"));
  for (int key = 0; key < 300; ++key) {
    ASSERT_EQ(config.get_int(kConfig, "section.with.a.long.name.0", "key" + std::to_string(key), -1), key * 3);
  }
  for (int section = 1; section < 120; ++section) {
    ASSERT_EQ(config.get_int(kConfig, "section.with.a.long.name." + std::to_string(section), "k", -1), section);
  }
}

// The profile functions' contract: the list and its closing NUL when they
// fit, else as much as fits and the buffer's size minus 2.
struct FakeProfileList {
  std::wstring text;
  int calls = 0;
  std::uint64_t offered = 0;
  std::uint32_t operator()(wchar_t* buffer, std::uint32_t size) {
    ++calls;
    offered += size;
    if (text.size() + 1 < size) {
      std::copy(text.begin(), text.end(), buffer);
      buffer[text.size()] = L'\0';
      return static_cast<std::uint32_t>(text.size());
    }
    std::copy(text.begin(), text.begin() + (size - 2), buffer);
    buffer[size - 2] = buffer[size - 1] = L'\0';
    return size - 2;
  }
};

TEST(ProfileRead, ALargeListIsReadWholeInLinearTime) {
  for (const std::size_t length : {0u, 1020u, 1021u, 1022u, 5000u, 300000u}) {
    FakeProfileList list;
    for (std::size_t i = 0; list.text.size() < length; ++i) {
      list.text += L"k" + std::to_wstring(i) + L"=v";
      list.text.push_back(L'\0');
    }
    list.text.resize(length);
    std::vector<wchar_t> buffer;
    ASSERT_EQ(cfgdetail::ReadGrowing(buffer, std::ref(list)), length) << length;
    EXPECT_EQ(std::wstring(buffer.data(), length), list.text) << length;
    // Each read copies the whole buffer: the buffer has to double.
    EXPECT_LE(list.calls, 2 + std::bit_width(length / 1024)) << length;
    EXPECT_LE(list.offered, 4 * (length + 1024)) << length;
  }
}

TEST_F(Configuration, InitializeAnnouncesTheLoadAndResetsOnASecondCall) {
  std::vector<std::string> seen;
  eventmgr::instance().subscribe<events::hook_cfgmgr_initialized>(
      [&](const events::hook_cfgmgr_initialized&) { seen.push_back("initialized"); });
  eventmgr::instance().subscribe<events::hook_cfgmgr_reset>(
      [&](const events::hook_cfgmgr_reset&) { seen.push_back("reset"); });

  LogCapture capture;
  EXPECT_FALSE(config.initialize());  // no settings.ini
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(config.initialized());

  WriteConfigFile("settings.ini", "[tarnivelle.logging]\r\nlevel=3\r\n[s]\r\nold=1\r\n");
  EXPECT_TRUE(config.initialize());
  EXPECT_EQ(seen, std::vector<std::string>{"initialized"});
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", 0), 3);

  WriteConfigFile("settings.ini", "[tarnivelle.logging]\r\nlevel=1\r\n");
  EXPECT_TRUE(config.initialize());
  EXPECT_EQ(seen, (std::vector<std::string>{"initialized", "reset", "initialized"}));
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", 0), 1);
  EXPECT_EQ(config.get_int(kConfig, "s", "old", 0), 0);  // emptied before the second load
  EXPECT_EQ(capture.count("Already initialized! Resetting."), 1u);
  EXPECT_EQ(capture.count("Initializing."), 3u);

  config.release();
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", -5), -5);
}

}  // namespace

namespace {

TEST_F(Configuration, TheShippedDefaultLoads) {
  const auto shipped = tarnivelle::utils::GetGameDirectory() / "shipped" / "settings.ini";
  std::filesystem::create_directories(cfgmgr::config_folder());
  std::filesystem::copy_file(shipped, cfgmgr::config_folder() / "settings.ini");
  ASSERT_TRUE(config.initialize());
  EXPECT_EQ(config.get_int(kConfig, "tarnivelle.logging", "level", -1), 2);
  EXPECT_FLOAT_EQ(config.get_float(kConfig, "vantor.cockpit_fov_fix", "fov", 0.0f), 85.0f);
}

}  // namespace
