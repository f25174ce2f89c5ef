#pragma once
// What the script-call interceptions hand to their subscribers. Each
// subscriber gets its own copy of the record, so it changes a call only
// through what the pointers designate: parameters, stack frame, result.
#include "sdk/engine/object.h"

namespace tarnivelle {

class BaseHook {
 public:
  virtual ~BaseHook() = default;

  Classes::UObject* Caller = nullptr;  // the object the function runs on
};

class PreEventHook : public BaseHook {
 public:
  Classes::UFunction* Function = nullptr;
  void* Params = nullptr;  // the call's parameter block
};

class PostEventHook : public PreEventHook {
 public:
  // The result pointer given to ProcessEvent; the library's own wrappers pass
  // null and read their result from the parameter block.
  void* Result = nullptr;
};

class PreInternalHook : public BaseHook {
 public:
  Classes::FFrame* Stack = nullptr;  // its Node is the running function
};

class PostInternalHook : public PreInternalHook {
 public:
  void* Result = nullptr;
};

}  // namespace tarnivelle
