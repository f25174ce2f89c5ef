// The game's own host: made at start-up when the settings name a mods
// folder, gone after release, absent otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/cfgmgr/cfgmgr.h"
#include "core/scriptmgr/mods_folder.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/utils.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using tarnivelle::cfgmgr;
using tarnivelle::ModsFolderHost;
using tarnivelle::scriptmgr;
namespace testing = tarnivelle::testing;

// Each test gets an empty "mods" folder beside the configuration folder, the folder that the
// settings line mods=mods names.
class ModsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = cfgmgr::config_folder().parent_path() / "mods";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // The host is stopped before the folder is removed; this also covers tests that ended early at
  // an ASSERT.
  void TearDown() override {
    testing::StopHost();
    std::filesystem::remove_all(folder_);
  }
  // Binary mode writes the text byte for byte, with no newline translation.
  void Write(const char* name, const std::string& text) { std::ofstream(folder_ / name, std::ios::binary) << text; }

  std::filesystem::path folder_;
  testing::LogCapture log_;
};

TEST_F(ModsFolder, EveryLuaFileOfTheNamedFolderIsLoadedAndReleased) {
  const std::string modinfo = "modinfo = { name = 'n', version = '1', author = 'a' }\n";
  // a.lua prints, b.lua loops forever while loading, c.LUA only declares modinfo, and notes.txt is
  // not a mod. The three Lua files count whatever the case of their extension, and b is the one
  // that does not load.
  Write("a.lua", modinfo + "print('hello from a')\n");
  Write("b.lua", modinfo + "while true do end\n");
  Write("c.LUA", modinfo);
  Write("notes.txt", "not a mod");
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=mods\n"}));
  scriptmgr* host = ModsFolderHost();
  ASSERT_NE(host, nullptr);
  std::vector<std::string> names;
  for (const auto& [id, module] : host->modules()) names.push_back(std::filesystem::path(module.path).filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("a.lua", "c.LUA"));
  EXPECT_TRUE(log_.contains_at(spdlog::level::info, "LUA (print): a.lua:2: hello from a "));
  EXPECT_EQ(log_.count_containing(": 2 of 3 mods loaded"), 1u);

  // Once the host is stopped, ModsFolderHost() must return null.
  testing::StopHost();
  EXPECT_EQ(ModsFolderHost(), nullptr);
}

TEST_F(ModsFolder, AModSavedWithAByteOrderMarkLoads) {
  Write("bom.lua", "\xEF\xBB\xBFmodinfo = { name = 'n', version = '1', author = 'a' }\nprint('after the mark')\n");
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=mods\n"}));
  EXPECT_EQ(log_.count_containing(": 1 of 1 mods loaded"), 1u);
  EXPECT_TRUE(log_.contains_at(spdlog::level::info, "LUA (print): bom.lua:2: after the mark "));
}

TEST_F(ModsFolder, AFolderNamedLikeAModIsSkippedWithALine) {
  // The dir.lua folder is not entered: only a.lua counts toward the total, and inner.lua is not
  // loaded.
  std::filesystem::create_directories(folder_ / "dir.lua");
  Write("dir.lua/inner.lua", "modinfo = { name = 'n', version = '1', author = 'a' }\n");
  Write("a.lua", "modinfo = { name = 'n', version = '1', author = 'a' }\n");
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=mods\n"}));
  EXPECT_EQ(log_.count_containing("Mods folder: 'dir.lua' skipped: it is a folder"), 1u);
  EXPECT_EQ(log_.count_containing(": 1 of 1 mods loaded, 1 skipped"), 1u);
}

TEST_F(ModsFolder, ModsNamedOutsideASCIILoad) {
  const std::string modinfo = "modinfo = { name = 'n', version = '1', author = 'a' }\n";
  const wchar_t* names[] = {L"\u00e9_accent.lua", L"\u65e5\u672c.lua", L"\uff46\uff55\uff4c\uff4c.lua"};
  // Written by wide path, so the names reach the file system as Unicode.
  for (const wchar_t* name : names) std::ofstream(folder_ / name, std::ios::binary) << modinfo << "print('hi')\n";
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=mods\n"}));
  EXPECT_EQ(log_.count_containing(": 3 of 3 mods loaded"), 1u);
  EXPECT_EQ(log_.count_containing("Could not open script file"), 0u);
  for (const wchar_t* name : names) {
    EXPECT_TRUE(log_.contains_at(spdlog::level::info, "LUA (print): " + tarnivelle::utils::WideToUtf8(name) + ":2: hi "))
        << tarnivelle::utils::WideToUtf8(name);
  }
}

// A file name may hold characters that end a line or forge another (the
// system takes them all): every line naming the mod, by its path, its
// identifier or its source, shows them escaped; ordinary names as they are.
TEST_F(ModsFolder, ModFileNamesReachEveryLineEscaped) {
  // Each file name and the escaped form it must take in every log line.
  struct Case {
    const wchar_t* name;
    const char* shown;
  };
  const Case cases[] = {{L"plain.lua", "plain.lua"},
                        {L"line\u2028sep.lua", "line\\u2028sep.lua"},
                        {L"para\u2029sep.lua", "para\\u2029sep.lua"},
                        {L"next\u0085line.lua", "next\\u0085line.lua"},
                        {L"del\u007fete.lua", "del\\x7Fete.lua"}};
  // The raw UTF-8 forms of the escaped characters, none of which may appear in any captured line.
  const char* raw[] = {"\u2028", "\u2029", "\u0085", "\x7f"};
  for (const Case& c : cases) {
    std::ofstream(folder_ / c.name, std::ios::binary)
        << "modinfo = { name = 'n', version = '1', author = 'a' }\nprint('hi')\nerror('oops')\n";
  }
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=mods\n"}));
  scriptmgr* host = ModsFolderHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(log_.count_containing(": 5 of 5 mods loaded"), 1u);
  // The folder with a trailing separator, so appending a shown name gives the path as it is
  // logged.
  const std::string folder = tarnivelle::utils::WideToUtf8((folder_ / L"").wstring());
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    const std::string path = tarnivelle::utils::WideToUtf8((folder_ / c.name).wstring());
    const auto loaded = host->ModulesAt(path);
    ASSERT_EQ(loaded.size(), 1u) << c.shown;
    ids.push_back(loaded.front());
    // mods/<name>-<sha-256>-<n>
    const std::string start = std::string("mods/") + c.shown + "-";
    // The identifier must start with "mods/", the escaped name and a dash, followed by 64
    // lowercase hex digits, a dash and at least one digit.
    ASSERT_EQ(ids.back().rfind(start, 0), 0u) << ids.back();
    const std::string sha = ids.back().substr(start.size(), 64);
    const std::string count = ids.back().substr(start.size() + 64);
    EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos) << ids.back();
    EXPECT_TRUE(count.size() > 1 && count[0] == '-' && count.find_first_not_of("0123456789", 1) == std::string::npos)
        << ids.back();
    const std::string shownPath = folder + c.shown;
    EXPECT_EQ(log_.count("LoadMod: " + shownPath), 1u) << c.shown;
    EXPECT_EQ(log_.count("LoadMod: Loaded '" + shownPath + "' - '" + sha + "'"), 1u) << c.shown;
    EXPECT_EQ(log_.count(std::string("LUA (print): ") + c.shown + ":2: hi "), 1u) << c.shown;
    EXPECT_EQ(log_.count(std::string("LUA (error): ") + c.shown + ":3: oops "), 1u) << c.shown;
    // A reload that fails names the path, and the refused mod's identifier.
    std::ofstream(folder_ / c.name, std::ios::binary) << "modinfo = (\n";
    // The broken Lua makes the reload fail; the error line must name the escaped path.
    EXPECT_FALSE(host->LoadMod(path, true));
    EXPECT_EQ(log_.count_containing("LoadMod: Script load error: '" + shownPath + "': "), 1u) << c.shown;
    EXPECT_EQ(log_.count_containing(std::string("UnloadMod: Unloaded 'mods/") + c.shown + "-"), 1u) << c.shown;
  }
  testing::StopHost();
  // By the end, every identifier recorded before the reloads must have exactly one unload line.
  for (const std::string& id : ids) EXPECT_EQ(log_.count("UnloadMod: Unloaded '" + id + "'"), 1u) << id;
  for (const auto& line : log_.texts()) {
    for (const char* bytes : raw) EXPECT_EQ(line.find(bytes), std::string::npos) << line;
  }
}

// The folder the settings name is quoted in its lines, and in the
// identifiers of its mods, whether it is there or not.
TEST_F(ModsFolder, TheFolderNamedBySettingsIsQuoted) {
  // The literal is split in two because "\x7fds" would read d as a further hex digit of the
  // escape.
  const std::string name = "mo\x7f" "ds";
  struct Case {
    bool made;
    const char* line;
  };
  // Without the folder, the line reports it not found; with it, the line gives the count. Both
  // must show DEL as \x7F.
  const Case cases[] = {{false, "mo\\x7Fds' not found: no mods loaded"},
                        {true, "mo\\x7Fds': 1 of 1 mods loaded"}};
  // Made beside folder_, so mods=<name> names it the same way mods=mods names folder_.
  const std::filesystem::path folder = folder_.parent_path() / tarnivelle::utils::Utf8ToWide(name);
  std::filesystem::remove_all(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::LogCapture log;
    if (c.made) {
      std::filesystem::create_directories(folder);
      std::ofstream(folder / L"a.lua", std::ios::binary) << "modinfo = { name = 'n', version = '1', author = 'a' }\n";
    }
    ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.lua]\nmods=" + name + "\n"}));
    EXPECT_EQ(log.count_containing(c.line), 1u);
    if (c.made) {
      ASSERT_NE(ModsFolderHost(), nullptr);
      ASSERT_EQ(ModsFolderHost()->modules().size(), 1u);
      // The identifier must start with the escaped folder name, not the raw byte.
      EXPECT_EQ(ModsFolderHost()->modules().begin()->first.rfind("mo\\x7Fds/a.lua-", 0), 0u);
    }
    testing::StopHost();
    for (const auto& line : log.texts()) EXPECT_EQ(line.find('\x7f'), std::string::npos) << line;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(ModsFolder, TheSettingsBoundWhatModsAddToAMatchAndHoldTogether) {
  struct Case {
    const char* line;
    std::uint32_t additions;
    std::size_t total;
    const char* warned;  // the key of the line written, or null
  };
  // The defaults of a default-built Limits, which every rejected value must leave in place.
  const std::uint32_t additions = scriptmgr::Limits{}.matchAdditions;
  const std::size_t total = scriptmgr::Limits{}.totalMemoryBytes;
  // Rejected values are warned about under their key and keep the default: -1, 12x and 99999999999
  // (above 4,294,967,295) for match_additions, and 4096, 1e3 and -5 for total_memory. total_memory
  // is read in MiB, so 100 becomes 100 << 20, and 4095 is accepted while 4096 is not.
  const Case cases[] = {{"", additions, total, nullptr},
                        {"match_additions=2\n", 2, total, nullptr},
                        {"match_additions=0\n", 0, total, nullptr},
                        {"match_additions=-1\n", additions, total, "match_additions="},
                        {"match_additions=12x\n", additions, total, "match_additions="},
                        {"match_additions=99999999999\n", additions, total, "match_additions="},
                        {"total_memory=100\n", additions, 100u << 20, nullptr},
                        {"total_memory=4095\nmatch_additions=3\n", 3, std::size_t{4095} << 20, nullptr},
                        {"total_memory=4096\n", additions, total, "total_memory="},
                        {"total_memory=1e3\n", additions, total, "total_memory="},
                        {"total_memory=-5\n", additions, total, "total_memory="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::LogCapture log;
    ASSERT_TRUE(testing::StartHost({.settings = std::string("[tarnivelle.lua]\nmods=mods\n") + c.line}));
    ASSERT_NE(ModsFolderHost(), nullptr);
    EXPECT_EQ(ModsFolderHost()->limits().matchAdditions, c.additions);
    EXPECT_EQ(ModsFolderHost()->limits().totalMemoryBytes, c.total);
    for (const char* key : {"match_additions=", "total_memory="}) {
      // Only the key this case names may get a warning line; the other key must have none.
      const bool warned = c.warned != nullptr && key == std::string(c.warned);
      EXPECT_EQ(log.count_containing(std::string("Mods folder: ") + key), warned ? 1u : 0u) << key;
    }
    testing::StopHost();
  }
}

TEST_F(ModsFolder, WithoutTheSettingThereIsNoHost) {
  Write("a.lua", "modinfo = { name = 'n', version = '1', author = 'a' }\n");
  // The settings hold only a logging section with no mods key, so no host is made and no load is
  // attempted.
  ASSERT_TRUE(testing::StartHost({.settings = "[tarnivelle.logging]\nlevel=2\n"}));
  EXPECT_EQ(ModsFolderHost(), nullptr);
  EXPECT_EQ(log_.count_containing("LoadMod"), 0u);
}

}  // namespace
