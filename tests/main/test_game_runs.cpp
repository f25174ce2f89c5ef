// Whole runs of the stand-in game with version.dll, as a user would start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <vector>

#include "main/game_run.h"
#include "main/hook_probe.h"
#include "main/startup.h"
#include "support/build_tag.h"

namespace {

using tarnivelle::testing::BuildTag;
using tarnivelle::testing::GameRun;
using tarnivelle::testing::RunGame;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The start-up and release lines, leaving out what the module set's loader
// writes inside its bracket besides its two summary lines (that changes as
// modules come and go).
std::vector<std::string> Milestones(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  bool insideSet = false;
  for (const auto& m : messages) {
    if (StartsWith(m, "INSTALL_ENTRYPOINT:    [PREP]")) insideSet = true;
    if (StartsWith(m, "INSTALL_ENTRYPOINT:    [DONE]")) insideSet = false;
    const bool tagged = StartsWith(m, "GUARDED_MAIN:") || StartsWith(m, "INIT_REQUIRED_MANAGER:") ||
                        StartsWith(m, "INSTALL_ENTRYPOINT:") || StartsWith(m, "RELEASE_MANAGER:") ||
                        StartsWith(m, "LOAD_MODULE:") || StartsWith(m, "LOAD_BULK:       [PREP]");
    if (tagged && (!insideSet || !StartsWith(m, "LOAD_MODULE:"))) out.push_back(m);
  }
  return out;
}

std::vector<std::string> ReleaseLines() {
  std::vector<std::string> lines;
  for (const char* step : {"modulemgr", "httpclient", "hookmgr", "patchmgr", "ptrmgr", "cfgmgr", "eventmgr",
                           "proxymgr"}) {
    lines.push_back(std::string("RELEASE_MANAGER: [PREP] (") + step + ") ...");
    lines.push_back(std::string("RELEASE_MANAGER: [DONE] (") + step + ") ");
  }
  lines.push_back("RELEASE_MANAGER: [PREP] (logmgr)");
  return lines;
}

std::vector<std::string> Bracket(const char* step) {
  return {std::string("INIT_REQUIRED_MANAGER: [PREP] (") + step + ")",
          std::string("INIT_REQUIRED_MANAGER: [DONE] (") + step + ")"};
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

std::string Pid(const GameRun& run) { return std::to_string(run.processId); }

// Lines a normal run may write at warning level or above (or with a
// "[FAIL]" or "[ERRR]" mark), each with the reason it is expected. None.
struct ExpectedLine {
  const char* level;
  const char* message;
  const char* reason;
};
constexpr std::array<ExpectedLine, 0> kExpectedLines{};

bool Expected(const std::string& level, const std::string& message) {
  return std::any_of(kExpectedLines.begin(), kExpectedLines.end(),
                     [&](const ExpectedLine& line) { return level == line.level && message == line.message; });
}

TEST(GameRun, WithoutConfigurationStartUpFailsAndEverythingIsReleased) {
  const GameRun run = RunGame("game_without_configuration", std::nullopt);
  EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(-1));

  std::vector<std::string> expected{"GUARDED_MAIN:    [INFO] Installing into PID " + Pid(run)};
  Append(expected, Bracket("eventmgr"));
  Append(expected, Bracket("proxymgr"));
  expected.push_back("INIT_REQUIRED_MANAGER: [PREP] (cfgmgr)");
  expected.push_back("INIT_REQUIRED_MANAGER: [FAIL] (cfgmgr)");
  expected.push_back("GUARDED_MAIN:    [INFO] Uninstalling from PID " + Pid(run));
  Append(expected, ReleaseLines());
  EXPECT_EQ(Milestones(run.messages), expected);


  // The game never ran, so its engine published nothing; logging ended last.
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), "Shutting down logging.");
  EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(), "Logging started."), 1);
}

// The game as a user starts it, in a folder laid out as an install has it
// (the shipped settings and content files, the cooked packages), at trace
// level: every step is written in order, every key of the client's module
// set loads in the game process (a module whose address pattern no longer
// matches, or whose interception is refused, fails its Init here), and
// nothing goes wrong on the way.
TEST(GameRun, AtTraceLevelEveryStepIsWrittenInOrderEveryModuleLoadsAndTheGameRuns) {
  const GameRun run = RunGame("game_at_trace", "[tarnivelle.logging]\r\nlevel=0\r\n");
  EXPECT_EQ(run.exitCode, 0u);  // the stand-in game's own result
  ASSERT_EQ(run.levels.size(), run.messages.size());
  const auto& keys = tarnivelle::ClientPublicKeys();
  EXPECT_EQ(keys.size(), 35u);
  for (const std::string& key : keys) {
    EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(), "LOAD_MODULE:     [DONE] " + key), 1) << key;
  }
  for (std::size_t i = 0; i < run.messages.size(); ++i) {
    const std::string& m = run.messages[i];
    const std::string& level = run.levels[i];
    const bool bad = m.find("[FAIL]") != std::string::npos || m.find("[ERRR]") != std::string::npos ||
                     level == "warning" || level == "error" || level == "critical";
    EXPECT_FALSE(bad && !Expected(level, m)) << level << ": " << m;
  }

  std::vector<std::string> expected{"GUARDED_MAIN:    [INFO] Installing into PID " + Pid(run)};
  for (const char* step : {"eventmgr", "proxymgr", "cfgmgr", "ptrmgr", "patchmgr", "modulemgr"}) {
    Append(expected, Bracket(step));
  }
  Append(expected, {"LOAD_MODULE:     [PREP] common_bootstrap_unreal_sdk",
                    "LOAD_MODULE:     [DONE] common_bootstrap_unreal_sdk",
                    "LOAD_MODULE:     [PREP] common_parity_gengine_version",
                    "LOAD_MODULE:     [DONE] common_parity_gengine_version",
                    "INSTALL_ENTRYPOINT:    [PREP] (CLIENT_PUBLIC)",
                    "LOAD_BULK:       [PREP] ModuleSetLoad: 35 modules",
                    "LOAD_BULK:       [PREP] ModuleSetHash: "
                    "a4beee22ee43da0c13c4fcf888a511a55d0cdd807de543048b60a28293141e70",
                    "INSTALL_ENTRYPOINT:    [DONE] (CLIENT_PUBLIC)"});
  Append(expected, Bracket("hookmgr"));
  expected.push_back("GUARDED_MAIN:    [INFO] Uninstalling from PID " + Pid(run));
  Append(expected, ReleaseLines());
  EXPECT_EQ(Milestones(run.messages), expected);

  // Inside the engine's own initialisation, the object table is found and
  // the hooks asked for before it existed are attached.
  const auto has = [&](const std::string& line) {
    return std::find(run.messages.begin(), run.messages.end(), line) != run.messages.end();
  };
  EXPECT_TRUE(std::any_of(run.messages.begin(), run.messages.end(), [](const std::string& line) {
    return line.starts_with("BOOTSTRAP:       [DONE] Found ") && line.ends_with(" GObjects at UGameEngine::Init");
  }));
  EXPECT_TRUE(has("INIT_LAZY_HOOKS: [DONE] Set up all deferred hooks."));
  EXPECT_TRUE(has("HOOK_IMMEDIATE:  [EVENT] Function Engine.WorldInfo.PreBeginPlay"));

  // The banner follows the first line, with the build tag: the branch and
  // the revision's first seven hexadecimal digits.
  const auto installing = std::find(run.messages.begin(), run.messages.end(), expected[0]);
  ASSERT_GE(run.messages.end() - installing, 7);
  const std::vector<std::string> banner(installing + 1, installing + 7);
  EXPECT_TRUE(std::regex_match(banner[1], std::regex(R"(        \|    \|       \[ TARNIVELLE Hook [^@\s\]]+@[0-9a-f]{7}\])")))
      << banner[1];
  EXPECT_EQ(banner, (std::vector<std::string>{
                        "        .----.                                          ",
                        std::string("        |    |       [ TARNIVELLE Hook ") + BuildTag() + "]",
                        "    -_//^====^\\\\_-     << GEARING UP >>                 ",
                        "         .^^.                                           ",
                        "        ||  ||                                          ",
                        "       ==    ==                                         ",
                    }));
  EXPECT_TRUE(std::count(run.messages.begin(), run.messages.end(),
                         "[PARITY_OVERRIDES]: GEngineVersion && GEngineMinNetVersion == 12179"));
  EXPECT_TRUE(std::count(run.messages.begin(), run.messages.end(), "Set log level from cfgmgr: 0"));

  // Every tag is padded to its width.
  const std::pair<const char*, std::size_t> widths[] = {
      {"GUARDED_MAIN:", 17},          {"LOAD_MODULE:", 17},        {"LOAD_BULK:", 17},
      {"UNLOAD_MODULE:", 17},         {"RELEASE_MANAGER:", 17},    {"INIT_REQUIRED_MANAGER:", 23},
      {"INSTALL_ENTRYPOINT:", 23},
  };
  for (const auto& message : run.messages) {
    for (const auto& [tag, width] : widths) {
      if (StartsWith(message, tag)) {
        EXPECT_EQ(message.find('['), width) << message;
        EXPECT_EQ(message.find_first_not_of(' ', std::string(tag).size()), width) << message;
      }
    }
  }
}

// With the hook probe in the library, the script calls the game makes as
// play begins reach the Pre and Post subscribers of their path, in order:
// the interceptions are attached and the hooks asked for during start-up
// were set up when the engine initialised.
TEST(GameRun, ScriptCallsOnBothPathsReachTheirPreAndPostSubscribers) {
  using tarnivelle::testing::kHookProbeTag;
  const GameRun run = RunGame("game_with_hook_probe", "[tarnivelle.logging]\r\nlevel=2\r\n",
                               tarnivelle::testing::HookProbeLibrary());
  EXPECT_EQ(run.exitCode, 0u);
  std::vector<std::string> probed;
  for (const auto& m : run.messages) {
    if (StartsWith(m, kHookProbeTag)) probed.push_back(m.substr(std::string(kHookProbeTag).size()));
  }
  EXPECT_EQ(probed, (std::vector<std::string>{
                        "PreEvent Function Engine.WorldInfo.PreBeginPlay on WorldInfo_0",
                        "PostEvent Function Engine.WorldInfo.PreBeginPlay on WorldInfo_0",
                        "PreInternal Function Engine.Actor.PreBeginPlay on WorldInfo_0",
                        "PostInternal Function Engine.Actor.PreBeginPlay on WorldInfo_0",
                    }));
}

TEST(GameRun, AtInfoLevelLaterDebugLinesAreLeftOut) {
  const GameRun run = RunGame("game_at_info", "[tarnivelle.logging]\r\nlevel=2\r\n");
  EXPECT_EQ(run.exitCode, 0u);
  const auto has = [&](const std::string& text) {
    return std::count(run.messages.begin(), run.messages.end(), text) != 0;
  };
  EXPECT_TRUE(has("INIT_REQUIRED_MANAGER: [PREP] (cfgmgr)"));  // written before the level applied
  EXPECT_TRUE(has("Set log level from cfgmgr: 2"));
  EXPECT_FALSE(has("INIT_REQUIRED_MANAGER: [DONE] (cfgmgr)"));
  EXPECT_FALSE(has("INIT_REQUIRED_MANAGER: [PREP] (ptrmgr)"));
  EXPECT_FALSE(has("[PARITY_OVERRIDES]: GEngineVersion && GEngineMinNetVersion == 12179"));
  EXPECT_TRUE(has("LOAD_MODULE:     [DONE] common_parity_gengine_version"));
  EXPECT_TRUE(has("GUARDED_MAIN:    [INFO] Uninstalling from PID " + Pid(run)));
}

}  // namespace
