#include "sdk/engine/script_call.h"

#include "core/logmgr/log.h"

namespace Classes {

bool CallScriptFunction(UObject* object, UFunction* function, void* params, ScriptKind kind,
                        std::source_location where) {
  // The guard line names the wrapper that made the call.
  GUARD_NOASSERT_AT(where, function == nullptr, false);
  GUARD_NOASSERT_AT(where, object == nullptr, false);
  const uint32_t savedFlags = function->FunctionFlags;
  if (kind == ScriptKind::Native) function->FunctionFlags |= FUNC_Native;
  object->ProcessEvent(function, params, nullptr);
  function->FunctionFlags = savedFlags;
  return true;
}

}  // namespace Classes
