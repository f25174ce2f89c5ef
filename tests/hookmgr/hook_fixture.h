#pragma once
// The interception manager's tests run against the stand-in engine: its
// ProcessEvent and ProcessInternal are intercepted for real, at the
// addresses the engine address table finds in this executable.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/hookmgr/hookmgr.h"
#include "core/ptrmgr/ptrmgr.h"
#include "sdk/engine_fixture.h"
#include "standin/engine.h"

namespace hooktest {

// Resolves only the named engine addresses, the way start-up resolves all;
// false when one of them is not found.
bool ResolveAddresses(std::initializer_list<tarnivelle::ptr::Key> keys);

// A script function of the stand-in whose native code appends its name to
// the journal (and runs `body`, if any).
Classes::UFunction* DefineFunction(const std::string& fullName,
                                   std::function<void(void* params, void* result)> body = nullptr);

// What ran, in order: native code and hook subscribers write here.
std::vector<std::string>& Journal();

// A script call as native code makes it, through the object's virtual table.
void CallEvent(Classes::UObject* object, Classes::UFunction* function, void* params = nullptr,
               void* result = nullptr);
// A script call as the script virtual machine makes it, with a frame whose
// Node is `function`.
void CallInternal(Classes::UObject* object, Classes::UFunction* function, void* locals = nullptr,
                  void* result = nullptr);

// One of the two script-call paths, so that a test can run over both.
struct CallPath {
  const char* tag;   // "EVENT" or "INTRN", as the log lines show it
  const char* kind;  // "Event" or "Internal", as the bus keys show it
  // CallEvent or CallInternal.
  void (*call)(Classes::UObject* object, Classes::UFunction* function, void* params, void* result);
  // Subscribes to the path's Pre or Post event of a function; the callback
  // gets the call's parameter block.
  std::uint32_t (*hook)(bool pre, const std::string& functionName, std::function<void(void* params)> callback);
  // Subscribes to the path's Pre event; the callback gets the record's
  // BlockThisCall and the parameter block.
  std::uint32_t (*hookPre)(const std::string& functionName,
                           std::function<void(const std::function<bool()>& blockThisCall, void* params)> callback);
  std::int32_t (tarnivelle::hookmgr::*count)(std::int32_t objectIndex);
  std::int32_t (tarnivelle::hookmgr::*block)(const std::string&);
  std::int32_t (tarnivelle::hookmgr::*unblock)(const std::string&);
  // Blocks now, or once the object table loads.
  bool (tarnivelle::hookmgr::*blockByName)(const std::string&);
};
extern const CallPath kCallPaths[2];
inline void PrintTo(const CallPath& path, std::ostream* out) { *out << path.tag; }

}  // namespace hooktest
