#include "support/menus/menu_fixture.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"

namespace menutest {

using standin::World;
namespace gfx = standin::gfx;

namespace {

void Load() {
  World& world = World::Get();
  world.Reset();
  world.LoadScriptPackages();
  world.ClearCalls();
}

}  // namespace

void StartEngine() {
  static bool started = false;
  // exchange returns the old flag, so only the first call goes on; later calls return at once.
  if (std::exchange(started, true)) return;
  Load();
  sdktest::BindStandin();
  ASSERT_TRUE(hooktest::ResolveAddresses(
      {tarnivelle::ptr::unreal_uobject_processevent, tarnivelle::ptr::unreal_uobject_processinternal}));
  tarnivelle::eventmgr::instance().initialize();
  ASSERT_TRUE(tarnivelle::hookmgr::instance().attach());
  tarnivelle::hookmgr::instance().NotifyGObjectsLoaded();
}

Classes::UFunction* Function(const std::string& fullName) {
  return Sdk<Classes::UFunction>(World::Get().FindFunction(fullName));
}

void CallEvent(void* object, const std::string& function, void* params, void* result) {
  hooktest::CallEvent(Sdk(object), Function(function), params, result);
}

void CallInternal(void* object, const std::string& function, void* params, void* result) {
  hooktest::CallInternal(Sdk(object), Function(function), params, result);
}

std::vector<standin::RecordedCall> CallsOf(const std::string& function) {
  const standin::UFunction* wanted = World::Get().FindFunction(function);
  std::vector<standin::RecordedCall> calls;
  for (standin::RecordedCall& call : World::Get().Calls()) {
    // Records are matched by the function pointer FindFunction returns.
    if (call.function == wanted) calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace menutest
