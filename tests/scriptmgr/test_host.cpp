// The host's records and callbacks through loads, reloads and unloads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utils/utils.h"
#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;
using HostRecords = ModTest;

// The number that ends a module identifier.
int Suffix(const std::string& moduleId) { return std::stoi(moduleId.substr(moduleId.rfind('-') + 1)); }

// A mod that counts its calls of the custom event "tick" in the global `hits`.
const std::string kCounter = "hits = 0\nvntr.events.register('tick', 'count', function() hits = hits + 1 end)\n";

int Hits(ModTest& test, const std::string& id) { return test.Global(id, "hits").as<int>(); }

TEST_F(HostRecords, TheIdentifierNamesFolderFileHashAndCounter) {
  const std::string text = "modinfo = { name = 'n', version = 'v', author = 'a' }\n";
  const std::string path = Write("fly.lua", text);
  const std::string id = Load(path);
  const std::string folder = folder_.filename().string();
  EXPECT_EQ(id, folder + "/fly.lua-" + tarnivelle::utils::Sha256Hex(text) + "-1");
  const auto& module = host_->modules().at(id);
  EXPECT_EQ(module.state, 1);
  EXPECT_EQ(module.path, path);
  EXPECT_EQ(module.name + module.version + module.author, "nva");
  EXPECT_TRUE(log_.contains("LoadMod: Loaded '" + path + "' - '" + module.sha256 + "'"));
}

// The host keeps a mod's name, version and author for its whole life:
// each is kept as a short escaped prefix, whatever the mod wrote.
TEST_F(HostRecords, ModinfoFieldsAreKeptCappedAndEscaped) {
  const std::string id =
      Load(Write("big.lua", "local big = ('n'):rep(1 << 20)\n"
                            "modinfo = { name = 'line\\nbreak' .. big, version = big, author = 'a\\r' }\n"));
  ASSERT_FALSE(id.empty());
  const auto& module = host_->modules().at(id);
  EXPECT_EQ(module.name, "line\\nbreak" + std::string(246, 'n') + "... (1048586 bytes)");
  EXPECT_EQ(module.version, std::string(256, 'n') + "... (1048576 bytes)");
  EXPECT_EQ(module.author, "a\\r");
}

TEST_F(HostRecords, AnUnchangedFileLoadsOnceAndForceReplacesIt) {
  const std::string path = WriteMod("fly.lua", kCounter);
  const std::string first = Load(path);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(host_->LoadMod(path, false));
  EXPECT_THAT(host_->modules(), SizeIs(1));

  // The same file through another spelling of its path.
  const std::string other = (folder_ / "a" / ".." / "." / "fly.lua").string();
  EXPECT_TRUE(host_->LoadMod(other, false));
  EXPECT_THAT(host_->modules(), SizeIs(1));

  const std::string second = Load(path, true);
  EXPECT_EQ(Suffix(second), Suffix(first) + 1);
  EXPECT_FALSE(host_->modules().contains(first));
  EXPECT_EQ(host_->IndexedCallbacks(), 1u);
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Hits(*this, second), 1);
}

TEST_F(HostRecords, AChangedFileThatFailsLeavesTheOldModWorking) {
  const std::string path = WriteMod("fly.lua", kCounter);
  const std::string old = Load(path);
  WriteMod("fly.lua", kCounter + "error_is_not_raised = nil + 1\n");
  EXPECT_FALSE(host_->LoadMod(path, false));
  EXPECT_THAT(host_->modules(), SizeIs(1));
  EXPECT_EQ(host_->IndexedCallbacks(), 1u);
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Hits(*this, old), 1);
}

// Every way a load can fail: false, the line that says why, and nothing left.
struct FailedLoad {
  const char* what;
  std::string text;
  std::string line;
};

TEST_F(HostRecords, AFailedLoadLeavesNoRecordAndNoCallback) {
  const std::string register_ = "vntr.events.register('tick', 'count', function() end)\n";
  const FailedLoad cases[] = {
      {"syntax error", register_ + "this is not lua", "LoadMod: Script load error: '"},
      {"run-time error", register_ + "local x = nil + 1", "LoadMod: Script load error: '"},
      {"no modinfo", register_, "LoadMod: Script has no 'modinfo' table: '"},
      {"modinfo a number", register_ + "modinfo = 3", "LoadMod: Script has no 'modinfo' table: '"},
      {"no name", register_ + "modinfo = { version = '1', author = 'a' }",
       "LoadMod: modinfo table requires 'name' property: '"},
      {"no version", register_ + "modinfo = { name = 'n', author = 'a' }",
       "LoadMod: modinfo table requires 'version' property: '"},
      {"no author", register_ + "modinfo = { name = 'n', version = '1' }",
       "LoadMod: modinfo table requires 'author' property: '"},
      {"name not a string", register_ + "modinfo = { name = {}, version = '1', author = 'a' }",
       "LoadMod: Invalid metadata for '"},
      {"precompiled chunk", std::string("\x1bLua\x54\x00", 6) + register_,
       "precompiled chunks are not accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("bad.lua", c.text);
    EXPECT_FALSE(host_->LoadMod(path, false));
    EXPECT_TRUE(host_->modules().empty());
    EXPECT_EQ(host_->IndexedCallbacks(), 0u);
    EXPECT_TRUE(log_.contains_at(spdlog::level::err, c.line));
  }
  EXPECT_FALSE(host_->LoadMod((folder_ / "missing.lua").string(), false));
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "LoadMod: Could not open script file: "));
}

TEST_F(HostRecords, AReloadAskedForDuringALoadRunsWhenTheLoadEnds) {
  const std::string first = Load(WriteMod("a.lua", kCounter));
  const std::string second = Load(WriteMod("b.lua", "answer = LUAReload(true)\n"));
  // Both were reloaded with force before LoadMod returned: neither the
  // first identifier nor the one b.lua had while loading is left.
  std::vector<int> suffixes;
  for (const auto& [id, module] : host_->modules()) suffixes.push_back(Suffix(id));
  EXPECT_THAT(suffixes, UnorderedElementsAre(3, 4));
  EXPECT_FALSE(host_->modules().contains(first));
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(Global(second, "answer").as<bool>());
}

TEST_F(HostRecords, ReloadRequestsDuringADispatchMergeIntoOneForcedReload) {
  const std::string path = WriteMod(
      "r.lua", "vntr.events.register('tick', 'a', function() LUAReload() end)\n"
               "vntr.events.register('tick', 'b', function() vntr.server.LUAReload(true) end)\n"
               "vntr.events.register('tick', 'c', function() LUAReload(1) end)\n");
  const std::string before = Load(path);
  Dispatch("custom_event", "tick");
  const auto ids = host_->ModulesAt(path);
  ASSERT_THAT(ids, SizeIs(1));
  EXPECT_EQ(Suffix(ids.front()), Suffix(before) + 1);  // forced: new identifier, once
  // Without force an unchanged file stays as it is.
  const std::string now = ids.front();
  Run(now, "LUAReload(1)");
  EXPECT_TRUE(host_->modules().contains(now));
}

TEST_F(HostRecords, ACallbackErrorIsLoggedAndTheOthersRun) {
  const std::string id = Load(WriteMod(
      "e.lua", "hits = 0\n"
               "vntr.events.register('tick', 'bad', function() local x = nil .. 'x' end)\n"
               "vntr.events.register('tick', 'good', function() hits = hits + 1 end)\n"));
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Hits(*this, id), 1);
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "DispatchCallback: LUA ERROR: Callback 'bad' for event 'tick'"));
}

TEST_F(HostRecords, ANameReusedUnderAnotherTriggerLeavesNoStaleEntry) {
  const std::string id = Load(WriteMod(
      "m.lua", "hits = 0\n"
               "vntr.events.register('old', 'cb', function() hits = hits + 100 end)\n"
               "vntr.events.register('new', 'cb', function() hits = hits + 1 end)\n"));
  EXPECT_EQ(host_->IndexedCallbacks(), 1u);
  EXPECT_FALSE(host_->HasCallbacks("custom_event", "old"));
  Dispatch("custom_event", "old");
  Dispatch("custom_event", "new");
  EXPECT_EQ(Hits(*this, id), 1);
  // Clearing by name, whatever event is named, removes it from the index.
  Run(id, "vntr.events.unregister('anything', 'cb')");
  EXPECT_FALSE(host_->HasCallbacksForType("custom_event"));
}

TEST_F(HostRecords, CallbacksMayChangeTheCallbacksOfTheRunningDispatch) {
  // Each callback clears the others and registers new ones: the dispatch
  // goes on over what it found, skipping what is gone.
  const std::string id = Load(WriteMod(
      "d.lua", "calls = 0\n"
               "for i = 1, 5 do\n"
               "  vntr.events.register('tick', 'cb' .. i, function()\n"
               "    calls = calls + 1\n"
               "    for j = 1, 5 do vntr.events.unregister('tick', 'cb' .. j) end\n"
               "    for j = 1, 20 do vntr.events.register('tick', 'late' .. j, function() end) end\n"
               "  end)\n"
               "end\n"));
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Global(id, "calls").as<int>(), 1);
  EXPECT_EQ(host_->IndexedCallbacks(), 20u);
}

// A handler may unload its own mod; what runs of its code after that is no
// mod's: its calls of the game API neither reach the gone mod's books nor
// are refused.
TEST_F(HostRecords, AModUnloadedByItsOwnCallbackEndsCleanly) {
  const std::string path = WriteMod("self.lua", "local function last() unload() vntr.server.Broadcast('after its unload') end\n"
                                                "vntr.events.register('tick', 'a', last)\n"
                                                "vntr.events.register('tick', 'b', last)\n");
  const std::string id = Load(path);
  const std::string other = Load(WriteMod("other.lua", kCounter));
  sol::table environment = host_->modules().at(id).environment;
  environment.set_function("unload", [this, id] { host_->UnloadMod(id); });
  Dispatch("custom_event", "tick");
  EXPECT_FALSE(host_->modules().contains(id));
  EXPECT_EQ(log_.count_containing("LUABIND - Broadcast: after its unload"), 1u);
  EXPECT_EQ(Hits(*this, other), 1);
  EXPECT_EQ(host_->IndexedCallbacks(), 1u);
  host_->UnloadMod(id);
  EXPECT_TRUE(log_.contains_at(spdlog::level::warn, "UnloadMod: No module '" + id + "' - nothing to do."));
}

// A handler that unloads its own mod frees the mod's record, and the mod
// loaded next may be given that memory: what the ended call spent on the
// event must reach no other mod's books.
TEST_F(HostRecords, ACallThatUnloadsItsOwnModTouchesNoOtherModsBooks) {
  const std::string self = Load(WriteMod("self.lua", "vntr.events.register('tick', 'a', function()\n"
                                                     "  for i = 1, 20000 do end\n"
                                                     "  unload()\n"
                                                     "end)\n"));
  ASSERT_FALSE(self.empty());
  std::vector<std::string> next;
  for (int i = 0; i < 4; ++i) next.push_back(WriteMod("next" + std::to_string(i) + ".lua", kCounter));
  sol::table environment = host_->modules().at(self).environment;
  environment.set_function("unload", [this, self, &next] {
    host_->UnloadMod(self);
    for (const auto& path : next) EXPECT_TRUE(host_->LoadMod(path, false));
  });
  Dispatch("custom_event", "tick");
  EXPECT_FALSE(host_->modules().contains(self));
  for (const auto& path : next) {
    SCOPED_TRACE(path);
    const tarnivelle::ModLedger* ledger = host_->LedgerAt(path);
    ASSERT_NE(ledger, nullptr);
    EXPECT_EQ(ledger->spent.event, 0u);
    EXPECT_EQ(ledger->spent.instructions, 0u);
    EXPECT_EQ(ledger->stoppedCalls, 0u);
  }
  // They run with a whole budget.
  Dispatch("custom_event", "tick");
  for (const auto& path : next) EXPECT_EQ(Hits(*this, host_->ModulesAt(path).front()), 1);
}

}  // namespace
