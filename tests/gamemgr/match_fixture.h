#pragma once
// A script host over the stand-in's match: the engine started once per
// program (the game actions keep their class and function lookups for the
// life of the process), a fresh match for every test, the engine globals
// pointing at it, and the engine's construction function resolved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/gamemgr/gamemgr.h"
#include "core/ptrmgr/ptrmgr.h"
#include "hookmgr/hook_fixture.h"
#include "scriptmgr/mod_fixture.h"
#include "standin/gameplay.h"

namespace matchtest {

namespace gameplay = standin::gameplay;

class MatchTest : public modtest::ModTest {
 protected:
  static void SetUpTestSuite() {
    static const bool started = [] {
      standin::StartEngine(L"");
      return true;
    }();
    (void)started;
    sdktest::BindStandin();
    ASSERT_TRUE(hooktest::ResolveAddresses({tarnivelle::ptr::unreal_uobject_staticconstructobject}));
  }

  void SetUp() override {
    ModTest::SetUp();
    gameplay::AddMatch(standin::World::Get());
    gameplay::SetEmblemCount(0);
    Classes::globals::world_info = sdktest::Sdk<Classes::AWorldInfo>(gameplay::WorldInfo());
    Classes::globals::game_info = sdktest::Sdk(gameplay::Game());
    standin::World::Get().ClearCalls();
  }
  void TearDown() override {
    Classes::globals::world_info = nullptr;
    Classes::globals::game_info = nullptr;
    ModTest::TearDown();
  }

  static tarnivelle::gamemgr& Game() { return tarnivelle::gamemgr::instance(); }

  // The calls of one script function, in order.
  static std::vector<standin::RecordedCall> CallsOf(const std::string& fullName) {
    const standin::UFunction* function = standin::World::Get().FindFunction(fullName);
    std::vector<standin::RecordedCall> out;
    for (const auto& call : standin::World::Get().Calls()) {
      if (call.function == function) out.push_back(call);
    }
    return out;
  }
  template <class T>
  static T Read(const standin::RecordedCall& call, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= call.parameters.size()) std::memcpy(&value, call.parameters.data() + offset, sizeof(T));
    return value;
  }
  // Whether a guard line names this condition.
  bool Guarded(const std::string& condition) const { return log_.count_containing("GUARD_NOASSERT: (" + condition + ")") > 0; }

  static std::string Id(const gameplay::Player& player) {
    return tarnivelle::gamemgr::PlayerId(sdktest::Sdk(player.pri));
  }
};

}  // namespace matchtest
