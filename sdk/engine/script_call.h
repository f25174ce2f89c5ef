#pragma once
// The one shape of a script call made by the library: the function looked up
// once by full name, the native bit set only for the call, flags restored.
#include <source_location>

#include <string>
#include <utility>

#include "sdk/engine/object.h"
#include "sdk/engine/object_cache.h"

namespace Classes {

enum class ScriptKind : bool { Script = false, Native = true };

// Runs `function` on `object` through the object's ProcessEvent with the
// parameter block `params`. Native functions get FUNC_Native for the call
// only; the saved flags are written back whatever the call did. A function
// that was never found (or a null object) writes the guard line at the
// caller's site and returns false without calling the engine.
bool CallScriptFunction(UObject* object, UFunction* function, void* params, ScriptKind kind,
                        std::source_location where = std::source_location::current());

// A script function resolved on first use and kept while the object table
// lasts, a failed lookup included. Meant as a function-local static.
class ScriptFunction {
 public:
  ScriptFunction(std::string fullName, ScriptKind kind) : function_(std::move(fullName)), kind_(kind) {}

  UFunction* Function() const { return function_.Get(); }

  bool Call(UObject* object, void* params,
            std::source_location where = std::source_location::current()) const {
    return CallScriptFunction(object, function_.Get(), params, kind_, where);
  }

  // Runs the call on a block and hands the block back for its results.
  template <class Block>
  Block Run(UObject* object, Block params,
            std::source_location where = std::source_location::current()) const {
    Call(object, &params, where);
    return params;
  }

 private:
  KeptObject<UFunction> function_;
  ScriptKind kind_;
};

// The common block shapes: one value, and two values in script order; each
// value is an argument or the result.
template <class T>
struct TValueBlock {
  T Value;
};

template <class A, class B>
struct TPairBlock {
  A First;
  B Second;
};

// The per-class lookup: the class found once per object table by full name,
// null included.
#define SDK_STATIC_CLASS(fullName)                                         \
  static ::Classes::UClass* StaticClass() {                               \
    static const ::Classes::KeptObject<::Classes::UClass> cls(fullName);  \
    return cls.Get();                                                      \
  }

}  // namespace Classes
