// A mod that reloads itself sheds none of its bounds: what it added to the
// match, what it sent to the players and how often its calls were stopped
// follow its file into the reloaded mod; and the reloads a mod asks for are
// bounded in number and in the time they hold the game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gamemgr/match_fixture.h"

namespace {

using matchtest::MatchTest;
namespace gameplay = standin::gameplay;

// A mod may ask for one reload in this time.
constexpr std::chrono::seconds kReloadEvery{10};

// The number that ends a module identifier.
int Suffix(const std::string& moduleId) { return std::stoi(moduleId.substr(moduleId.rfind('-') + 1)); }

class Reloads : public MatchTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithHandClock({.instructions = 200'000, .matchAdditions = 4});
  }
  void SetUp() override {
    MatchTest::SetUp();
    handNow += std::chrono::seconds(100);
  }

  // The identifier of the one loaded mod of `path`, "" when there is none.
  std::string Loaded(const std::string& path) {
    const auto ids = host_->ModulesAt(path);
    return ids.size() == 1 ? ids.front() : std::string();
  }
  // Dispatches `trigger` once a reload may be asked for again, and expects
  // the mod of `path` reloaded (a new identifier) by it.
  void DispatchReloading(const std::string& path, const std::string& trigger) {
    handNow += kReloadEvery + std::chrono::seconds(1);
    const std::string before = Loaded(path);
    Dispatch("custom_event", trigger);
    const std::string after = Loaded(path);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);
  }
};

TEST_F(Reloads, WhatAModAddedToTheMatchFollowsItsFile) {
  const std::string path = WriteMod("adder.lua", R"(
vntr.events.register('add', 'add', function()
  for i = 1, 3 do vntr.server.GameAddbot() end
  LUAReload(true)
end)
)");
  ASSERT_FALSE(Load(path).empty());
  gameplay::Record() = {};
  for (int event = 0; event < 4; ++event) DispatchReloading(path, "add");
  EXPECT_EQ(gameplay::Record().spawned.size(), 4u);
  EXPECT_EQ(log_.count_containing("reached its bound of 4 bots, actors and levels added to this match"), 1u);
}

// Its bound for an event counts what the reload it asked for sends, and
// its bound for a second what every load of its file sends.
TEST_F(Reloads, WhatAModSendsToThePlayersFollowsItsFile) {
  const tarnivelle::scriptmgr::Limits limits = Limits();
  const std::string path = WriteMod("sender.lua", R"(
for i = 1, 16 do vntr.server.Broadcast('at load') end
vntr.events.register('send', 'send', function()
  for i = 1, 16 do vntr.server.Broadcast('in the event') end
  LUAReload(true)
end)
)");
  gameplay::Record() = {};
  ASSERT_FALSE(Load(path).empty());
  ASSERT_EQ(gameplay::Record().broadcasts.size(), limits.broadcastsPerEvent);
  gameplay::Record() = {};
  DispatchReloading(path, "send");
  EXPECT_EQ(gameplay::Record().broadcasts.size(), limits.broadcastsPerEvent);
  EXPECT_EQ(log_.count_containing("reached its bound of 16 broadcasts an event and 32 a second"), 1u);
}

// Stopped by its budget on every event, each time after asking for a
// reload: the third stop unloads it, reloads or not.
TEST_F(Reloads, AModsStopsFollowItsFile) {
  const std::string path = WriteMod("spinner.lua", R"(
vntr.events.register('spin', 'spin', function()
  LUAReload(true)
  while true do end
end)
)");
  const std::string first = Load(path);
  ASSERT_FALSE(first.empty());
  for (int event = 0; event < 2; ++event) DispatchReloading(path, "spin");
  handNow += kReloadEvery + std::chrono::seconds(1);
  const std::string last = Loaded(path);
  Dispatch("custom_event", "spin");
  EXPECT_TRUE(host_->ModulesAt(path).empty());
  EXPECT_EQ(log_.count_containing(StoppedTooOften(last)), 1u);
}

// Asked for in every event, a reload runs once in kReloadEvery, with one
// line for the refusals; once that time has passed since it ran, it runs
// again.
TEST_F(Reloads, AModMayAskForOneReloadInAWhile) {
  const std::string path = WriteMod("eager.lua", R"(
vntr.events.register('again', 'again', function() LUAReload(true) end)
)");
  const std::string first = Load(path);
  ASSERT_FALSE(first.empty());
  for (int event = 0; event < 5; ++event) Dispatch("custom_event", "again");
  handNow += kReloadEvery - std::chrono::seconds(1);
  Dispatch("custom_event", "again");
  EXPECT_EQ(Suffix(Loaded(path)), Suffix(first) + 1);
  EXPECT_EQ(log_.count_containing("refused: a mod may ask for one reload every 10 s"), 1u);
  handNow += std::chrono::seconds(1);
  Dispatch("custom_event", "again");
  EXPECT_EQ(Suffix(Loaded(path)), Suffix(first) + 2);
}

// The thread's processor time and the clock as the tests move them: each
// read of one advances it by its step.
struct ReloadClocks {
  static inline std::chrono::milliseconds thread{};
  static inline std::chrono::milliseconds threadStep{};
  static inline std::chrono::milliseconds clockStep{};
  static std::chrono::milliseconds Thread() { return thread += threadStep; }
  static std::chrono::steady_clock::time_point Clock() { return modtest::ModTest::handNow += clockStep; }
};

// The reload a mod asks for is its work: it reloads the asker first, and
// stops once it has used the asker's time allowance for a call (here the
// least, 200 ms) of the thread's processor time, or twice that by the
// clock, leaving the other mods as they are. A stopped reload counts as a
// stopped call of the asker's.
class ChargedReloads : public Reloads {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    tarnivelle::scriptmgr::Limits limits = Reloads::Limits();
    limits.threadTime = &ReloadClocks::Thread;
    limits.clock = &ReloadClocks::Clock;
    return limits;
  }
  void SetUp() override {
    ReloadClocks::threadStep = ReloadClocks::clockStep = std::chrono::milliseconds(0);
    Reloads::SetUp();
    ASSERT_EQ(host_->TimeAllowance(), tarnivelle::scriptmgr::kMinTimeAllowance);
    // The asker loaded first, so that it is not where a walk of the mods
    // would meet it first.
    asker_ = WriteMod("asker.lua", "vntr.events.register('reload', 'reload', function() LUAReload(true) end)\n");
    ASSERT_FALSE(Load(asker_).empty());
    for (int i = 0; i < 40; ++i) {
      others_.push_back(WriteMod("other" + std::to_string(i) + ".lua", ""));
      ASSERT_FALSE(Load(others_.back()).empty());
    }
  }
  // How many of the other mods the call of `reload` reloads.
  std::size_t OthersReloadedBy(const std::function<void()>& reload) {
    std::vector<std::string> before;
    for (const auto& path : others_) before.push_back(Loaded(path));
    reload();
    std::size_t reloaded = 0;
    for (std::size_t i = 0; i < others_.size(); ++i) reloaded += Loaded(others_[i]) != before[i] ? 1 : 0;
    return reloaded;
  }

  std::string asker_;
  std::vector<std::string> others_;
};

// Each load here takes 100 ms of the thread's time: the asker's and two
// more fit in its 200 ms; another would pass them.
TEST_F(ChargedReloads, AReloadAModAskedForIsBoundedByItsAllowanceAndCountsAgainstIt) {
  ReloadClocks::threadStep = std::chrono::milliseconds(100);
  for (int reload = 1; reload <= 3; ++reload) {
    SCOPED_TRACE(reload);
    const tarnivelle::testing::LogCapture log;
    const std::size_t reloaded = OthersReloadedBy([&] {
      if (reload < 3) {
        DispatchReloading(asker_, "reload");
      } else {
        handNow += kReloadEvery + std::chrono::seconds(1);
        Dispatch("custom_event", "reload");
      }
    });
    EXPECT_EQ(reloaded, 2u);
    EXPECT_EQ(log.count_containing("the reload it asked for was stopped after 3 of 41 mods"), 1u);
  }
  // The third stop among its last ten calls.
  EXPECT_TRUE(host_->ModulesAt(asker_).empty());
  for (const auto& path : others_) EXPECT_FALSE(Loaded(path).empty());
}

// The clock also counts what the thread waited for (files read, a busy
// machine), which its processor time leaves out; here each read of the
// clock is 20 ms on, and the thread's time stands still.
TEST_F(ChargedReloads, AReloadAModAskedForEndsAtTwiceItsAllowanceByTheClock) {
  ReloadClocks::clockStep = std::chrono::milliseconds(20);
  const auto before = handNow;
  ASSERT_FALSE(Load(others_[0], true).empty());
  const auto perLoad = handNow - before;  // what one load reads of the clock
  const tarnivelle::testing::LogCapture log;
  const std::size_t reloaded = OthersReloadedBy([&] { DispatchReloading(asker_, "reload"); });
  ReloadClocks::clockStep = std::chrono::milliseconds(0);
  EXPECT_GT(reloaded, 0u);
  EXPECT_LE(reloaded, static_cast<std::size_t>(2 * tarnivelle::scriptmgr::kMinTimeAllowance / perLoad));
  EXPECT_EQ(log.count_containing("the reload it asked for was stopped after"), 1u);
}

}  // namespace
