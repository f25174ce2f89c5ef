// Mods are strangers to each other: what one mod's handler writes into the
// arguments of a hooked script call never reaches another mod's handler of
// the same call, through the real script-call interception.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scriptmgr/hooked_world.h"
#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;

constexpr const char* kHookedMenuFunction = "Function VantorGame.R_GFx_MainMenu.InitVsMenu";

class Isolation : public ModTest {
 protected:
  static void SetUpTestSuite() {
    modtest::MakeHookedWorld([](standin::World& world) {
      world.AddClass("Class VantorGame.R_GFx_MainMenu");
      menu_ = sdktest::Sdk(world.AddObject("R_GFx_MainMenu IsolationTest.Menu"));
      initVsMenu_ = hooktest::DefineFunction(kHookedMenuFunction);
    });
  }
  static void TearDownTestSuite() { modtest::ReleaseHookedWorld(); }

  tarnivelle::scriptmgr::Limits Limits() const override { return WithoutTimeBound({.instructions = 200'000}); }

  // A mod's list `seen` as one text, entries separated by '|'.
  std::string Seen(const std::string& id) {
    sol::table seen = Global(id, "seen");
    std::string text;
    for (std::size_t i = 1; i <= seen.size(); ++i) text += seen.get<std::string>(i) + "|";
    return text;
  }

  // Three mods of the same body; fewer ids when one failed to load.
  std::vector<std::string> LoadThree(const std::string& body) {
    std::vector<std::string> ids;
    for (const char* name : {"a.lua", "b.lua", "c.lua"}) {
      const std::string id = Load(WriteMod(name, body));
      EXPECT_FALSE(id.empty()) << name;
      if (!id.empty()) ids.push_back(id);
    }
    return ids;
  }

  static inline Classes::UObject* menu_ = nullptr;
  static inline Classes::UFunction* initVsMenu_ = nullptr;
};

// Each mod reads the arguments and then plants its own in them, as a hostile
// mod running first would: whichever runs later, in whatever order the host
// calls them, reads only what the game gave. A planted GetName that never
// returns would stop the reader's call and, repeated, unload it.
TEST_F(Isolation, NoModReadsWhatAnotherWroteIntoAHooksArguments) {
  const std::string body = R"(
seen = {}
vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'read_then_plant', function(args)
  seen[#seen + 1] = args.object:GetName() .. ' ' .. tostring(args.caller) .. ' ' .. tostring(args.planted)
  args.object = {GetName = function() while true do end end}
  args.caller = 'forged'
  args.planted = 'yes'
end)
)";
  const std::vector<std::string> ids = LoadThree(body);
  ASSERT_EQ(ids.size(), 3u);
  for (int call = 0; call < 3; ++call) hooktest::CallInternal(menu_, initVsMenu_);
  const std::string real = "Menu R_GFx_MainMenu IsolationTest.Menu nil|";
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(host_->modules().contains(id));
    EXPECT_EQ(Seen(id), real + real + real);
  }
  EXPECT_EQ(log_.count_containing("instruction limit exceeded"), 0u);
  EXPECT_EQ(log_.count_containing("LUA ERROR"), 0u);
}

// Tables inside the arguments are each mod's own too, in the same shape: a
// table reached twice, or from inside itself (the arguments' own table
// too), is one table in each copy.
TEST_F(Isolation, TablesInsideTheArgumentsAreEachModsOwn) {
  const std::string body = R"(
seen = {}
vntr.events.register('tick', 'read_then_plant', function(args)
  local inner = args.inner
  seen[#seen + 1] = tostring(inner.value) .. ' ' .. tostring(inner.planted) .. ' ' ..
                    tostring(args.again == inner and inner.self == inner and args[inner] == 'keyed' and
                             inner.top == args)
  inner.value = 'forged'
  inner.planted = 'yes'
  args[inner] = 'forged'
end)
)";
  const std::vector<std::string> ids = LoadThree(body);
  ASSERT_EQ(ids.size(), 3u);
  for (int call = 0; call < 2; ++call) {
    sol::table arguments = host_->NewTable();
    sol::table inner = host_->NewTable();
    inner["value"] = "real";
    inner["self"] = inner;
    inner["top"] = arguments;
    arguments["inner"] = inner;
    arguments["again"] = inner;
    arguments[inner] = "keyed";
    host_->DispatchCallback("custom_event", "tick", arguments);
  }
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Seen(id), "real nil true|real nil true|");
  }
}

// What a mod's handlers of one call write stays the mod's own: its later
// handler of the call sees it, and another mod does not.
TEST_F(Isolation, AModsOwnHandlersOfOneCallShareItsArguments) {
  const std::string id = Load(WriteMod("own.lua", R"(
seen = {}
vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'one', function(args)
  seen[#seen + 1] = tostring(args.note)
  args.note = 'mine'
end)
vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'two', function(args)
  seen[#seen + 1] = tostring(args.note)
  args.note = 'mine'
end)
)"));
  const std::string other = Load(WriteMod("other.lua", R"(
seen = {}
vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'look', function(args) seen[#seen + 1] = tostring(args.note) end)
)"));
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(other.empty());
  hooktest::CallInternal(menu_, initVsMenu_);
  // One of its two handlers ran first and found nothing; the other found its note.
  EXPECT_EQ(Seen(id), "nil|mine|");
  EXPECT_EQ(Seen(other), "nil|");
}

}  // namespace
