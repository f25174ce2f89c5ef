// The module side of blocking: IModule records what a module blocked, and
// its Shutdown lifts each recorded block through the unblock operations
// installed here.
#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/modulemgr/imodule.h"

namespace tarnivelle {

void IModule::ModuleBlockEvent(const std::string& functionName) {
  GUARD_NOASSERT(!tarnivelle::hookmgr::instance().BlacklistEvent(functionName));
  BlockedEventFunctions.push_back(functionName);
}

void IModule::ModuleBlockInternal(const std::string& functionName) {
  GUARD_NOASSERT(!tarnivelle::hookmgr::instance().BlacklistInternal(functionName));
  BlockedInternalFunctions.push_back(functionName);
}

namespace {

[[maybe_unused]] const bool kBlockReleaseInstalled = [] {
  IModule::block_release() = {
      [](const std::string& name) { return hookmgr::instance().UnregisterEventBlacklist(name); },
      [](const std::string& name) { return hookmgr::instance().UnregisterInternalBlacklist(name); }};
  return true;
}();

}  // namespace

}  // namespace tarnivelle
