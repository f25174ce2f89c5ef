#include "sdk/engine/script_call.h"

#include <spdlog/spdlog.h>

namespace Classes {

namespace {

// The guard line, attributed to the wrapper that made the call.
void GuardAt(const char* condition, const std::source_location& where) {
  if (auto* logger = spdlog::default_logger_raw()) {
    logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()),
                                   where.function_name()},
                spdlog::level::err, "GUARD_NOASSERT: ({}) at {}:{}", condition, where.file_name(),
                where.line());
  }
}

}  // namespace

bool CallScriptFunction(UObject* object, UFunction* function, void* params, ScriptKind kind,
                        std::source_location where) {
  if (function == nullptr || object == nullptr) {
    GuardAt(function == nullptr ? "function == nullptr" : "object == nullptr", where);
    return false;
  }
  const uint32_t savedFlags = function->FunctionFlags;
  if (kind == ScriptKind::Native) function->FunctionFlags |= FUNC_Native;
  object->ProcessEvent(function, params, nullptr);
  function->FunctionFlags = savedFlags;
  return true;
}

}  // namespace Classes
