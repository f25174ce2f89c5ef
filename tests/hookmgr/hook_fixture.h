#pragma once
// The interception manager's tests run against the stand-in engine: its
// ProcessEvent and ProcessInternal are intercepted for real, at the
// addresses the engine address table finds in this executable.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/hookmgr/hookmgr.h"
#include "sdk/engine_fixture.h"
#include "standin/engine.h"

namespace hooktest {

// Resolves only the named engine addresses, the way start-up resolves all;
// false when one of them is unknown or not found.
bool ResolveAddresses(std::initializer_list<std::string_view> keys);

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

// Lines of the captured log that contain `text`.
int CountLines(const sdktest::LogCapture& log, std::string_view text);

}  // namespace hooktest
